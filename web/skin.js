// The role page: the skin figure, the skin card and the pixel heads used as avatars.
//
// The figure is built from plain elements with 3-D transforms; each face is a
// small pre-shaded picture cut from the skin, so the browser only composites
// (no per-face filters, no graphics library). The shell calls `skinPreload`,
// `skinViewerActive` and `paintAvatars`; the account card calls
// `enterSkinPage` and `renderSkinCard`.
import { segVal, setSeg } from './controls.js';
import { el } from './dom.js';
import { api, skinUpload, skinURL } from './rpc.js';
import { curPage, S, selectedAccount } from './state.js';
import { toast } from './toast.js';

const SRC = { custom: '自定义皮肤', official: '正版皮肤', default: '默认皮肤' };

// Skin info per account id ("" for none): {url, img, slim, legacy, source}.
export const skinCache = new Map();
export let viewer = null;
export let preloadedFor = null;
let skinSeq = 0;

// ------------------------------------------------------------------ skin data

async function fetchSkin(id, force) {
  id = id || '';
  if (!force && skinCache.has(id)) return skinCache.get(id);
  const res = await fetch(skinURL(id));
  if (!res.ok) throw new Error('读取皮肤失败');
  const blob = await res.blob();
  const url = URL.createObjectURL(blob);
  const img = new Image();
  img.src = url;
  try {
    await img.decode();
  } catch {
    URL.revokeObjectURL(url);
    throw new Error('皮肤图片无法读取');
  }
  const info = {
    url, img,
    slim: res.headers.get('X-Skin-Model') === 'slim',
    legacy: img.naturalWidth === img.naturalHeight * 2,
    source: res.headers.get('X-Skin-Source') || 'default',
  };
  const old = skinCache.get(id);
  skinCache.set(id, info);
  if (old && old.url !== url) URL.revokeObjectURL(old.url);
  return info;
}

// ------------------------------------------------------------------ the figure

// Faces of a box: texture rectangle relative to the origin (u, v) for a box of
// w × h × d, the face's size, its placement and its baked shade.
const FACES = [
  { name: 'front', rect: (w, h, d) => [d, d, w, h], size: (w, h) => [w, h], place: (w, h, d) => 'translateZ(' + d / 2 + 'px)', shade: 1 },
  { name: 'back', rect: (w, h, d) => [2 * d + w, d, w, h], size: (w, h) => [w, h], place: (w, h, d) => 'rotateY(180deg) translateZ(' + d / 2 + 'px)', shade: 0.72 },
  { name: 'right', rect: (w, h, d) => [0, d, d, h], size: (w, h, d) => [d, h], place: (w) => 'rotateY(-90deg) translateZ(' + w / 2 + 'px)', shade: 0.86 },
  { name: 'left', rect: (w, h, d) => [d + w, d, d, h], size: (w, h, d) => [d, h], place: (w) => 'rotateY(90deg) translateZ(' + w / 2 + 'px)', shade: 0.86 },
  { name: 'top', rect: (w, h, d) => [d, 0, w, d], size: (w, h, d) => [w, d], place: (w, h) => 'rotateX(90deg) translateZ(' + h / 2 + 'px)', shade: 1.08 },
  { name: 'bottom', rect: (w, h, d) => [d + w, 0, w, d], size: (w, h, d) => [w, d], place: (w, h) => 'rotateX(-90deg) translateZ(' + h / 2 + 'px) scaleY(-1)', shade: 0.6 },
];

// Body parts in skin pixels: position, size, depth, pivot, inner and outer texture origins.
function skinParts(slim, legacy) {
  const a = slim ? 3 : 4;
  const limbPivot = (x, y, w) => [x + w / 2, y + 2];
  return [
    { cls: 'head', x: 4, y: 0, w: 8, h: 8, d: 8, pivot: [8, 8], inner: [0, 0], outer: [32, 0], n: 1 },
    { cls: 'body', x: 4, y: 8, w: 8, h: 12, d: 4, pivot: [8, 14], inner: [16, 16], outer: legacy ? null : [16, 32], n: 0.5 },
    { cls: 'ra', x: 4 - a, y: 8, w: a, h: 12, d: 4, pivot: limbPivot(4 - a, 8, a), inner: [40, 16], outer: legacy ? null : [40, 32], n: 0.5 },
    { cls: 'la', x: 12, y: 8, w: a, h: 12, d: 4, pivot: limbPivot(12, 8, a), inner: legacy ? [40, 16] : [32, 48], mirror: legacy, outer: legacy ? null : [48, 48], n: 0.5 },
    { cls: 'rl', x: 4, y: 20, w: 4, h: 12, d: 4, pivot: limbPivot(4, 20, 4), inner: [0, 16], outer: legacy ? null : [0, 32], n: 0.5 },
    { cls: 'll', x: 8, y: 20, w: 4, h: 12, d: 4, pivot: limbPivot(8, 20, 4), inner: legacy ? [0, 16] : [16, 48], mirror: legacy, outer: legacy ? null : [0, 48], n: 0.5 },
  ];
}

const PITCH_MIN = -40;
const PITCH_MAX = 30;
const clampPitch = (p) => Math.max(PITCH_MIN, Math.min(PITCH_MAX, p));

class SkinViewer {
  constructor(stage) {
    this.stage = stage;
    this.s = 9;
    this.yaw = -28;
    this.pitch = -8;
    this.anim = 'idle';
    this.spin = !matchMedia('(prefers-reduced-motion: reduce)').matches;
    this.dragging = false;
    this.active = false;
    this.key = '';
    this.texFor = '';
    this.tex = new Map();
    this.raf = 0;
    this.resume = 0;
    this.shown = '';
    this.frames = 0;
    this.fig = document.createElement('div');
    this.fig.className = 'sk-fig';
    this.fig.dataset.anim = this.anim;
    stage.append(this.fig);
    stage.classList.add('paused');
    this.frame = this.frame.bind(this);
    this.wire();
  }

  isBuilt(info) {
    return !!info && this.key === info.url + '|' + !!info.slim;
  }

  load(url, legacy, slim, img) {
    const key = url + '|' + !!slim;
    if (key === this.key) return;
    if (this.texFor !== url) {
      this.tex.clear();
      this.texFor = url;
      this.pixels = readPixels(img);
    }
    this.k = img.naturalWidth / 64;
    const made = document.createDocumentFragment();
    for (const p of skinParts(slim, legacy)) made.append(this.part(p));
    this.fig.replaceChildren(made);
    this.fig.dataset.model = slim ? 'slim' : 'classic';
    this.fig.dataset.legacy = legacy ? '1' : '';
    this.key = key;
  }

  setActive(on) {
    on = !!on;
    this.active = on;
    this.stage.classList.toggle('paused', !on);
    if (on && !this.raf) this.raf = requestAnimationFrame(this.frame);
    if (!on && this.raf) {
      cancelAnimationFrame(this.raf);
      this.raf = 0;
    }
  }

  setAnim(name) {
    this.anim = name;
    this.fig.dataset.anim = name;
  }

  // One body part: a pivot the animations turn, holding the inner box and its outer layer.
  part(p) {
    const s = this.s;
    const wrap = document.createElement('div');
    wrap.className = 'sk-part';
    wrap.style.transform = 'translate3d(' + (p.pivot[0] - 8) * s + 'px,' + (p.pivot[1] - 16) * s + 'px,0)';
    const joint = document.createElement('div');
    joint.className = 'sk-j sk-' + p.cls;
    wrap.append(joint);
    const cx = (p.x + p.w / 2 - p.pivot[0]) * s;
    const cy = (p.y + p.h / 2 - p.pivot[1]) * s;
    joint.append(this.box(p, p.inner, 'translate3d(' + cx + 'px,' + cy + 'px,0)', 'sk-in'));
    if (p.outer) {
      const sc = 'scale3d(' + (p.w + p.n) / p.w + ',' + (p.h + p.n) / p.h + ',' + (p.d + p.n) / p.d + ')';
      const outer = this.box(p, p.outer, 'translate3d(' + cx + 'px,' + cy + 'px,0) ' + sc, 'sk-out');
      if (outer.childElementCount) joint.append(outer);
    }
    return wrap;
  }

  box(p, [u, v], transform, cls) {
    const s = this.s;
    const el = document.createElement('div');
    el.className = 'sk-box ' + cls;
    el.style.transform = transform;
    const W = p.w * s;
    const H = p.h * s;
    const D = p.d * s;
    for (const f of FACES) {
      // A mirrored box (the legacy left limbs) swaps its sides and flips every face.
      let src = f;
      if (p.mirror && f.name === 'right') src = FACES[3];
      else if (p.mirror && f.name === 'left') src = FACES[2];
      const [ru, rv, rw, rh] = src.rect(p.w, p.h, p.d);
      const url = this.texture(u + ru, v + rv, rw, rh, f.shade, !!p.mirror);
      if (!url) continue;
      const [fw, fh] = f.size(W, H, D);
      const face = document.createElement('i');
      face.className = 'sk-face';
      // One property at a time: the page's policy refuses a whole style text.
      face.style.width = (fw + 1.2) + 'px';
      face.style.height = (fh + 1.2) + 'px';
      face.style.margin = (-fh / 2 - 0.6) + 'px 0 0 ' + (-fw / 2 - 0.6) + 'px';
      face.style.transform = f.place(W, H, D);
      face.style.backgroundImage = 'url("' + url + '")';
      face.dataset.face = f.name;
      el.append(face);
    }
    return el;
  }

  // A face's picture, shaded once and kept; null when every pixel is transparent.
  texture(u, v, w, h, shade, flip) {
    const key = u + ',' + v + ',' + w + ',' + h + ',' + shade + ',' + flip;
    if (this.tex.has(key)) return this.tex.get(key);
    const url = cutFace(this.pixels, this.k, u, v, w, h, shade, flip);
    this.tex.set(key, url);
    return url;
  }

  wire() {
    const st = this.stage;
    let x0 = 0, y0 = 0, yaw0 = 0, pitch0 = 0;
    st.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      e.preventDefault();
      this.dragging = true;
      x0 = e.clientX;
      y0 = e.clientY;
      yaw0 = this.yaw;
      pitch0 = this.pitch;
      st.setPointerCapture?.(e.pointerId);
      st.classList.add('grabbing');
    });
    st.addEventListener('pointermove', (e) => {
      if (!this.dragging) return;
      this.yaw = yaw0 + (e.clientX - x0) * 0.6;
      this.pitch = clampPitch(pitch0 - (e.clientY - y0) * 0.3);
      this.kick();
    });
    const release = () => {
      if (!this.dragging) return;
      this.dragging = false;
      st.classList.remove('grabbing');
      this.pauseSpin();
    };
    st.addEventListener('pointerup', release);
    st.addEventListener('pointercancel', release);
    st.addEventListener('lostpointercapture', release);
    // The keyboard turns the figure too, in 15° (sideways) and 6° (up and down) steps.
    st.addEventListener('keydown', (e) => {
      const step = { ArrowLeft: [-15, 0], ArrowRight: [15, 0], ArrowUp: [0, 6], ArrowDown: [0, -6] }[e.key];
      if (!step) return;
      e.preventDefault();
      this.yaw += step[0];
      this.pitch = clampPitch(this.pitch + step[1]);
      this.pauseSpin();
      this.kick();
    });
  }

  // Each release restarts the 4 s wait before the figure spins again.
  pauseSpin() {
    this.spin = false;
    clearTimeout(this.resume);
    if (matchMedia('(prefers-reduced-motion: reduce)').matches) return;
    this.resume = setTimeout(() => {
      this.spin = true;
      this.kick();
    }, 4000);
  }

  kick() {
    if (this.active && !this.raf) this.raf = requestAnimationFrame(this.frame);
  }

  frame() {
    this.raf = 0;
    if (!this.active) return;
    this.frames++;
    if (this.spin && !this.dragging) this.yaw = (this.yaw + 0.12) % 360;
    const t = 'rotateX(' + this.pitch.toFixed(2) + 'deg) rotateY(' + this.yaw.toFixed(2) + 'deg)';
    if (t !== this.shown) {
      this.fig.style.transform = t;
      this.shown = t;
    }
    this.raf = requestAnimationFrame(this.frame);
  }
}

function readPixels(img) {
  const c = document.createElement('canvas');
  c.width = img.naturalWidth;
  c.height = img.naturalHeight;
  const ctx = c.getContext('2d', { willReadFrequently: true });
  ctx.drawImage(img, 0, 0);
  return ctx.getImageData(0, 0, c.width, c.height);
}

// Cuts one rectangle of skin pixels (scaled by k), bakes the shade into the
// opaque pixels (black over them to darken, white to lighten) and returns a
// picture URL, or null when the rectangle is fully transparent.
function cutFace(px, k, u, v, w, h, shade, flip) {
  const W = Math.round(w * k);
  const H = Math.round(h * k);
  const X = Math.round(u * k);
  const Y = Math.round(v * k);
  const src = px.data;
  const dst = new Uint8ClampedArray(W * H * 4);
  let any = false;
  for (let y = 0; y < H; y++) {
    const sy = Y + y;
    if (sy >= px.height) break;
    for (let x = 0; x < W; x++) {
      const sx = X + (flip ? W - 1 - x : x);
      if (sx >= px.width) continue;
      const i = (sy * px.width + sx) * 4;
      const a = src[i + 3];
      if (!a) continue;
      any = true;
      const o = (y * W + x) * 4;
      for (let c = 0; c < 3; c++) {
        const val = src[i + c];
        dst[o + c] = shade <= 1 ? val * shade : val + (255 - val) * (shade - 1);
      }
      dst[o + 3] = a;
    }
  }
  return any ? pngURL(W, H, dst) : null;
}

// ------------------------------------------------------------------ tiny pictures as PNG

// A face is a few hundred bytes of pixels; encoding it here (stored, not
// compressed) costs microseconds, where a canvas round trip through
// putImageData and toDataURL cost over a millisecond per face.
const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(bytes, start, end) {
  let c = 0xffffffff;
  for (let i = start; i < end; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// An RGBA picture (w × h, straight alpha) as a PNG data URL.
function pngURL(w, h, rgba) {
  const row = w * 4 + 1;
  const raw = h * row;
  const blocks = Math.max(1, Math.ceil(raw / 65535));
  // zlib stream: header, stored deflate blocks (5 bytes each + data), Adler-32.
  const zlen = 2 + blocks * 5 + raw + 4;
  const out = new Uint8Array(8 + 25 + 12 + zlen + 12);
  const view = new DataView(out.buffer);
  out.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  let p = 8;
  const chunk = (type, len, fill) => {
    view.setUint32(p, len);
    for (let i = 0; i < 4; i++) out[p + 4 + i] = type.charCodeAt(i);
    fill(p + 8);
    view.setUint32(p + 8 + len, crc32(out, p + 4, p + 8 + len));
    p += 12 + len;
  };
  chunk('IHDR', 13, (q) => {
    view.setUint32(q, w);
    view.setUint32(q + 4, h);
    out.set([8, 6, 0, 0, 0], q + 8); // 8 bits per channel, RGBA, no interlace
  });
  chunk('IDAT', zlen, (q) => {
    out[q++] = 0x78;
    out[q++] = 0x01;
    let a = 1, b = 0;
    let left = raw;
    let y = 0, x = 0; // position in the filtered rows: x 0 is the filter byte
    while (left > 0) {
      const n = Math.min(65535, left);
      left -= n;
      out[q++] = left ? 0 : 1;
      view.setUint16(q, n, true);
      view.setUint16(q + 2, ~n & 0xffff, true);
      q += 4;
      for (let i = 0; i < n; i++) {
        const byte = x ? rgba[y * w * 4 + x - 1] : 0;
        out[q++] = byte;
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
        if (++x === row) {
          x = 0;
          y++;
        }
      }
    }
    view.setUint32(q, ((b << 16) | a) >>> 0);
  });
  chunk('IEND', 0, () => {});
  let bin = '';
  for (let i = 0; i < out.length; i += 8192) bin += String.fromCharCode.apply(null, out.subarray(i, i + 8192));
  return 'data:image/png;base64,' + btoa(bin);
}

// ------------------------------------------------------------------ heads and avatars

function drawHead(canvas, info) {
  canvas.width = 64;
  canvas.height = 64;
  const ctx = canvas.getContext('2d');
  ctx.imageSmoothingEnabled = false;
  const k = info.img.naturalWidth / 64;
  ctx.clearRect(0, 0, 64, 64);
  ctx.drawImage(info.img, 8 * k, 8 * k, 8 * k, 8 * k, 4, 4, 56, 56);
  ctx.drawImage(info.img, 40 * k, 8 * k, 8 * k, 8 * k, 0, 0, 64, 64);
}

// Puts an account's head into an element, unless the same skin is already there.
export async function paintHead(el, id) {
  let info;
  try {
    info = await fetchSkin(id);
  } catch {
    return; // the letter placeholder stays
  }
  if (!el.isConnected || el._qvHead === info.url) return;
  const c = document.createElement('canvas');
  drawHead(c, info);
  el.replaceChildren(c);
  el._qvHead = info.url;
}

export function paintAvatars() {
  if (typeof S === 'undefined' || !S) return;
  const chip = document.getElementById('acctAvatar');
  const a = selectedAccount();
  if (chip) {
    if (!a) {
      chip._qvHead = '';
      if (chip.textContent !== '?' || chip.firstElementChild) chip.textContent = '?';
    } else {
      paintHead(chip, a.id);
    }
  }
  for (const el of document.querySelectorAll('[data-acct]')) paintHead(el, el.dataset.acct);
}

// ------------------------------------------------------------------ the role page

const skinEl = {};

function buildSkinPage() {
  const body = document.getElementById('skin-body');
  if (!body || skinEl.stage) return;
  const sub = document.querySelector('#page-skin .page-head');
  if (sub && !sub.querySelector('p')) {
    const p = document.createElement('p');
    p.textContent = '账户与皮肤 · 拖动模型旋转';
    sub.append(p);
  }
  body.classList.add('sk-layout');
  const t = document.createElement('template');
  t.innerHTML = `
<div class="card sk-viewer" id="card-viewer">
  <div class="sk-stage" id="skinStage" tabindex="0" role="img" aria-roledescription="3D 模型" aria-label="皮肤模型：拖动或用方向键旋转"></div>
  <div class="sk-ctrls">
    <div class="seg" id="skinAnim" role="group" aria-label="动作">
      <button type="button" data-v="idle">站立</button><button type="button" data-v="walk">行走</button><button type="button" data-v="run">奔跑</button>
    </div>
    <div class="seg" id="skinModelSeg" role="group" aria-label="手臂模型">
      <button type="button" data-v="classic">经典</button><button type="button" data-v="slim">纤细</button>
    </div>
  </div>
</div>
<div class="card sk-card" id="card-skin">
  <h2 id="h-skincard">皮肤 <span class="dim" id="skinSource"></span></h2>
  <div class="sk-row">
    <button type="button" class="btn primary" id="skinUploadBtn">上传皮肤</button>
    <input type="file" id="skinFile" accept="image/png,.png" hidden>
    <label class="sk-check" id="skinOfficialRow"><input type="checkbox" id="skinOfficial">同步到正版</label>
    <button type="button" class="btn" id="skinReset">恢复默认</button>
  </div>
  <div class="sk-row">
    <input type="text" class="sk-field" id="skinPlayer" maxlength="16" placeholder="正版玩家名，例如 Notch" aria-label="正版玩家名" autocomplete="off" spellcheck="false">
    <button type="button" class="btn" id="skinImport">导入皮肤</button>
  </div>
  <p class="sk-hint" id="skinHint"></p>
</div>`;
  const [viewerCard, skinCard] = t.content.children;
  body.prepend(viewerCard);
  body.append(skinCard);
  for (const id of ['skinStage', 'skinAnim', 'skinModelSeg', 'skinSource', 'skinUploadBtn', 'skinFile', 'skinOfficialRow',
    'skinOfficial', 'skinReset', 'skinPlayer', 'skinImport', 'skinHint']) {
    skinEl[id] = document.getElementById(id);
  }
  skinEl.stage = skinEl.skinStage;
  setSeg(skinEl.skinAnim, 'idle');
  wireSkinPage();
}

function ensureViewer() {
  buildSkinPage();
  if (!viewer && skinEl.stage) viewer = new SkinViewer(skinEl.stage);
  return viewer;
}

function skinAccount() {
  return typeof S !== 'undefined' && S ? selectedAccount() : null;
}

function applyAccountState() {
  const a = skinAccount();
  const msa = !!a && a.type === 'msa';
  skinEl.skinOfficialRow.hidden = !msa;
  if (!msa) skinEl.skinOfficial.checked = false;
  for (const el of [skinEl.skinFile, skinEl.skinUploadBtn, skinEl.skinImport, skinEl.skinReset, skinEl.skinPlayer]) el.disabled = !a;
  const hint = !a ? '先添加一个账户，就能给它换皮肤。'
    : msa ? '勾选「同步到正版」后上传，会直接修改你的正版皮肤，所有服务器都能看到。'
      : '离线账户的皮肤只在启动器里显示；实例里装了 CustomSkinLoader 模组的话，游戏内也能看到。';
  if (skinEl.skinHint.textContent !== hint) skinEl.skinHint.textContent = hint;
  if (!a) skinEl.skinSource.textContent = '';
}

const nextFrame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));

// The skin card is busy (aria-busy) while a load of the page is under way,
// which also tells a watcher when the page has settled after an action.
let skinLoads = 0;
export async function loadSkinPage(force) {
  const card = document.getElementById('card-skin');
  skinLoads++;
  card?.setAttribute('aria-busy', 'true');
  try {
    await showSkin(force);
  } finally {
    if (--skinLoads === 0) document.getElementById('card-skin')?.removeAttribute('aria-busy');
  }
}

async function showSkin(force) {
  const seq = ++skinSeq;
  if (!ensureViewer()) return;
  applyAccountState();
  viewer.setActive(curPage === 'skin');
  const a = skinAccount();
  const id = a ? a.id : '';
  let info;
  try {
    info = await fetchSkin(id, force);
  } catch (e) {
    if (seq === skinSeq) toast(e.message, true);
    return;
  }
  if (seq !== skinSeq) return;
  if (!viewer.isBuilt(info)) {
    // Let the page's fade-in start before the build takes the main thread.
    await nextFrame();
    if (seq !== skinSeq) return;
    viewer.load(info.url, info.legacy, info.slim, info.img);
  }
  if (a) preloadedFor = id;
  setSeg(skinEl.skinModelSeg, info.slim ? 'slim' : 'classic');
  skinEl.skinSource.textContent = a ? '· ' + (SRC[info.source] || SRC.default) : '';
  if (force) paintAvatars();
}

async function skinAction(run) {
  const a = skinAccount();
  if (!a) return;
  try {
    await run(a.id);
  } catch (e) {
    toast(e.message, true);
    return;
  }
  await loadSkinPage(true);
}

function wireSkinPage() {
  for (const b of skinEl.skinAnim.querySelectorAll('button')) {
    b.addEventListener('click', () => {
      setSeg(skinEl.skinAnim, b.dataset.v);
      viewer?.setAnim(b.dataset.v);
    });
  }
  for (const b of skinEl.skinModelSeg.querySelectorAll('button')) {
    b.addEventListener('click', () => skinAction((id) => api('skinModel', { id, model: b.dataset.v })));
  }
  skinEl.skinUploadBtn.addEventListener('click', () => skinEl.skinFile.click());
  skinEl.skinFile.addEventListener('change', () => {
    const file = skinEl.skinFile.files[0];
    skinEl.skinFile.value = '';
    if (!file) return;
    const official = skinEl.skinOfficial.checked && !skinEl.skinOfficialRow.hidden;
    const model = segVal(skinEl.skinModelSeg) || 'classic';
    skinAction(async (id) => {
      await skinUpload(id, model, official ? 1 : 0, file.name, file);
      toast(official ? '已同步到正版皮肤' : '皮肤已更换');
    });
  });
  skinEl.skinReset.addEventListener('click', () => skinAction(async (id) => {
    await api('skinReset', { id });
    toast('已恢复');
  }));
  const importSkin = async () => {
    const name = skinEl.skinPlayer.value.trim();
    if (!name || skinEl.skinImport.disabled) return;
    skinEl.skinImport.disabled = true;
    await skinAction(async (id) => {
      await api('skinImport', { id, player: name });
      toast('已导入 ' + name + ' 的皮肤');
      skinEl.skinPlayer.value = '';
    });
    skinEl.skinImport.disabled = !skinAccount();
  };
  skinEl.skinImport.addEventListener('click', importSkin);
  skinEl.skinPlayer.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') importSkin();
  });
}

// ------------------------------------------------------------------ what the shell and the account card call

export function skinViewerActive(on) {
  viewer?.setActive(on);
}

// Builds the figure ahead of time while the player is elsewhere, so that
// opening the role page is instant.
export function skinPreload() {
  const run = async () => {
    const a = skinAccount();
    const id = a ? a.id : '';
    if (preloadedFor === id) return;
    preloadedFor = id;
    try {
      if (!ensureViewer()) return;
      const info = await fetchSkin(id);
      if (!viewer.isBuilt(info)) viewer.load(info.url, info.legacy, info.slim, info.img);
      viewer.setActive(curPage === 'skin');
    } catch {
      preloadedFor = null;
    }
  };
  if (typeof requestIdleCallback === 'function') requestIdleCallback(run, { timeout: 1500 });
  else setTimeout(run, 200);
}

// The role page's own part; the account card's view (views_account.js) calls these.
export function enterSkinPage() {
  loadSkinPage(false);
}
export function renderSkinCard() {
  // After the account rows of this render are in place.
  queueMicrotask(paintAvatars);
}
