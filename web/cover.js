// The cover dialog: an instance's cover or a save's background, from an
// uploaded picture (picker or drop) or one of the instance's screenshots.
import { openDialog } from './dialogs.js';
import { $, setText } from './dom.js';
import { refresh, render } from './render.js';
import { api, call, coverUpload, coverURL, shotURL } from './rpc.js';
import { loadSavesTab } from './saves.js';
import { findInst } from './state.js';
import { toast } from './toast.js';
import { thumbFor } from './views_cards.js';
import { curInst, curTab } from './views_instance.js';

// The target lives until the next opening: {kind: "inst" | "world", inst, world, title}.
let cvTarget = null;
let cvSeq = 0;

export async function openCover(kind, inst, world, title) {
  if (kind !== 'inst' && kind !== 'world') return;
  const seq = ++cvSeq;
  if (kind === 'inst') {
    world = '';
    if (!title) {
      const i = findInst(inst);
      title = '实例封面 · ' + (i ? i.name : inst);
    }
  }
  cvTarget = { kind, inst, world: world || '', title: title || '' };
  setText($('cvTitle'), cvTarget.title);
  $('cvDrop').classList.remove('over');
  openDialog('dlg-cover');
  updateCoverPreview();

  const box = $('cvShots');
  box.textContent = '';
  setText($('cvCount'), '');
  let shots;
  try {
    shots = await api('screenshots', { instance: inst });
  } catch {
    shots = null;
  }
  if (seq !== cvSeq) return;
  shots = Array.isArray(shots) ? shots : [];
  setText($('cvCount'), shots.length + ' 张');
  if (!shots.length) {
    const p = document.createElement('p');
    p.className = 'empty dim';
    p.textContent = '这个实例还没有截图。游戏里按 F2 截图，之后就能在这里选。';
    box.append(p);
    return;
  }
  for (const s of shots) {
    const file = String(s.file ?? '');
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'cv-shot';
    b.dataset.file = file;
    b.title = file;
    b.setAttribute('aria-label', '用截图 ' + file);
    const img = document.createElement('img');
    img.alt = '';
    img.loading = 'lazy';
    img.decoding = 'async';
    img.src = shotURL(inst, file);
    b.append(img);
    box.append(b);
  }
}

// The preview shows the target's cover by its version stamp: the instance's
// from a fresh state, a save's from the saves list.
async function updateCoverPreview() {
  const t = cvTarget;
  if (!t) return;
  let stamp = 0;
  try {
    if (t.kind === 'inst') {
      await refresh();
      const i = findInst(t.inst);
      stamp = i ? Number(i.cover) || 0 : 0;
    } else {
      const list = await api('worlds', { instance: t.inst });
      const w = Array.isArray(list) ? list.find((x) => x.folder === t.world) : null;
      stamp = w ? Number(w.cover) || 0 : 0;
    }
  } catch {
    return; // the preview stays as it was
  }
  if (t !== cvTarget) return;
  const box = $('cvPreview');
  if (stamp) {
    let img = box.querySelector('img');
    if (!img) {
      img = document.createElement('img');
      img.alt = '';
      box.replaceChildren(img);
    }
    const url = coverURL(t.kind, t.inst, t.world, stamp);
    if (img.getAttribute('src') !== url) img.src = url;
    box.classList.add('has');
  } else {
    const s = document.createElement('span');
    s.className = 'dim';
    s.textContent = '预览';
    box.replaceChildren(s);
    box.classList.remove('has');
  }
  $('cvReset').disabled = !stamp;
}

// After a new cover: say so, show it, and bring the places that show it up to date.
async function coverChanged(t) {
  toast(t.kind === 'inst' ? '封面已更新' : '存档背景已更新');
  await updateCoverPreview();
  coverShownElsewhere(t);
}

function coverShownElsewhere(t) {
  const dlg = $('dlg-inst');
  if (t.kind === 'inst') {
    const i = findInst(t.inst);
    if (dlg.open && curInst && curInst.id === t.inst && i) $('instThumb').src = thumbFor(i);
  } else if (dlg.open && curInst && curInst.id === t.inst && curTab === 'world') {
    loadSavesTab(curInst);
  }
  render();
}

async function coverFromFile(file) {
  const t = cvTarget;
  if (!t || !file) return;
  try {
    await coverUpload(t.kind, t.inst, t.world, file);
  } catch (e) {
    toast(e.message, true);
    return;
  }
  await coverChanged(t);
}

async function coverFromScreenshot(file) {
  const t = cvTarget;
  if (!t) return;
  try {
    await api('coverFromShot', { kind: t.kind, instance: t.inst, world: t.world, file });
  } catch (e) {
    toast(e.message, true);
    return;
  }
  await coverChanged(t);
}

async function coverToDefault() {
  const t = cvTarget;
  if (!t) return;
  try {
    await call('coverReset', { kind: t.kind, instance: t.inst, world: t.world }, '已恢复默认');
  } catch {
    return;
  }
  await updateCoverPreview();
  coverShownElsewhere(t);
}

const draggingFiles = (e) => !!e.dataTransfer && [...e.dataTransfer.types].includes('Files');

function setupCoverDialog() {
  const pick = $('cvPick');
  pick.addEventListener('change', () => {
    const f = pick.files && pick.files[0];
    // Reset first, so choosing the same file again still counts as a choice.
    pick.value = '';
    if (f) coverFromFile(f);
  });
  const drop = $('cvDrop');
  drop.addEventListener('dragenter', (e) => {
    if (!draggingFiles(e)) return;
    e.preventDefault();
    drop.classList.add('over');
  });
  drop.addEventListener('dragover', (e) => {
    if (!draggingFiles(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
    drop.classList.add('over');
  });
  drop.addEventListener('dragleave', (e) => {
    if (!drop.contains(e.relatedTarget)) drop.classList.remove('over');
  });
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    const f = e.dataTransfer && e.dataTransfer.files[0];
    if (f) coverFromFile(f);
  });
  $('cvShots').addEventListener('click', (e) => {
    const b = e.target.closest('.cv-shot');
    if (b) coverFromScreenshot(b.dataset.file);
  });
  $('cvReset').addEventListener('click', coverToDefault);
}
setupCoverDialog();
