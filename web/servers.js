// The servers tab of the instance dialog: the game's own server list, pinged all at once.
//
// Everything a server sends (MOTD, version, player names, favicon) is outside
// input: it goes into the page as text nodes and code-built styles only, and a
// favicon is used only when it is a plain PNG data URL.
import { confirmTwice } from './controls.js';
import { $, BIN_ICON, button, el, iconButton } from './dom.js';
import { patchList } from './list.js';
import { api, call } from './rpc.js';
import { S } from './state.js';
import { toast } from './toast.js';
import { thumbFor } from './views_cards.js';
import { contentSeq, curInst, curTab, loadTab } from './views_instance.js';
import { joinServer } from './join_server.js';

// The sixteen colour codes of the game's formatting.
const MC_COL = {
  0: '#000', 1: '#00a', 2: '#0a0', 3: '#0aa', 4: '#a00', 5: '#a0a', 6: '#fa0', 7: '#aaa',
  8: '#555', 9: '#55f', a: '#5f5', b: '#5ff', c: '#f55', d: '#f5f', e: '#ff5', f: '#fff',
};
const MC_FORMAT = { l: 'bold', o: 'italic', n: 'underline', m: 'strike', k: '' };
const MOTD_TOKEN = /§(#[0-9a-fA-F]{6}|[0-9a-fk-orA-FK-OR])/;
const SERVER_EXAMPLE = 'mc.example.com';

// Control characters other than line breaks would be invisible or move text
// around; a server's text shows without them (a tab becomes a space).
// Bidirectional overrides are dropped too, so a name cannot turn the rest of
// the row backwards.
const srvText = (s) => String(s ?? '').replace(/\t/g, ' ').replace(/[\u0000-\u0009\u000b-\u001f\u007f-\u009f\u202a-\u202e\u2066-\u2069]/g, '');

// The MOTD as styled spans: the formatting codes turn into classes and colours
// set by code; the text itself only ever becomes text nodes.
export function motdNodes(text) {
  const out = document.createDocumentFragment();
  const parts = srvText(text).split(MOTD_TOKEN);
  let style = { color: '', bold: false, italic: false, underline: false, strike: false };
  for (let i = 0; i < parts.length; i++) {
    const piece = parts[i];
    if (i % 2 === 1) {
      const code = piece.toLowerCase();
      if (code[0] === '#') style = { color: code, bold: false, italic: false, underline: false, strike: false };
      else if (Object.hasOwn(MC_COL, code)) style = { color: MC_COL[code], bold: false, italic: false, underline: false, strike: false };
      else if (code === 'r') style = { color: '', bold: false, italic: false, underline: false, strike: false };
      else if (MC_FORMAT[code]) style = { ...style, [MC_FORMAT[code]]: true };
      continue;
    }
    if (!piece) continue;
    const span = document.createElement('span');
    if (style.color) span.style.color = style.color;
    for (const f of ['bold', 'italic', 'underline', 'strike']) if (style[f]) span.classList.add('mc-' + f);
    piece.split('\n').forEach((line, n) => {
      if (n) span.append(document.createElement('br'));
      if (line) span.append(line);
    });
    out.append(span);
  }
  return out;
}

// The version text without its formatting codes.
const srvVersion = (v) => srvText(v).replace(/§[\s\S]?/gu, '').trim();

// Lit bars for a round trip: five below 80 ms, down to one from 600 ms.
export function signalBars(ping) {
  const ms = Number(ping) || 0;
  return ms < 80 ? 5 : ms < 150 ? 4 : ms < 300 ? 3 : ms < 600 ? 2 : 1;
}

const PNG_DATA = 'data:image/png;base64,';
const BASE64 = /^[A-Za-z0-9+/]+={0,2}$/;
// A favicon is used only as a PNG data URL of plain base64, and not a huge one.
export function srvFavicon(f) {
  if (typeof f !== 'string' || f.length >= 204800 || !f.startsWith(PNG_DATA)) return '';
  return BASE64.test(f.slice(PNG_DATA.length)) ? f : '';
}
// The list stores the icon as bare base64 PNG.
function srvStoredIcon(icon) {
  if (typeof icon !== 'string') return '';
  const b = icon.replace(/\s+/g, '');
  return b && BASE64.test(b) ? PNG_DATA + b : '';
}

function srvTools(inst) {
  const tools = $('tabTools');
  tools.textContent = '';
  const box = el('div', 'srv-tools');
  const name = el('input', 'field srv-name');
  name.type = 'text';
  name.maxLength = 40;
  name.placeholder = '名称（可选）';
  name.setAttribute('aria-label', '服务器名称');
  const addr = el('input', 'field grow srv-addr');
  addr.type = 'text';
  addr.maxLength = 260;
  addr.placeholder = '服务器地址，例如 ' + SERVER_EXAMPLE;
  addr.setAttribute('aria-label', '服务器地址');
  addr.spellcheck = false;
  addr.autocomplete = 'off';
  const add = button('btn primary', '添加');
  const submit = () => srvAdd(inst, name, addr, add);
  add.addEventListener('click', submit);
  addr.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      submit();
    }
  });
  box.append(name, addr, add);
  tools.append(box);
}

async function srvAdd(inst, nameInput, addrInput, btn) {
  const ip = addrInput.value.trim();
  if (!ip) {
    addrInput.focus();
    return;
  }
  btn.disabled = true;
  try {
    await api('addServer', { instance: inst.id, name: nameInput.value.trim(), ip });
  } catch (e) {
    btn.disabled = false;
    toast(e.message, true);
    return;
  }
  toast('已添加，游戏的多人游戏列表里也能看到');
  if (curInst === inst && curTab === 'server') loadTab();
}

export async function loadServersTab(inst) {
  if (!inst) return;
  const seq = contentSeq;
  const still = () => seq === contentSeq && curInst === inst && curTab === 'server';
  srvTools(inst);
  let list;
  try {
    list = (await api('servers', { instance: inst.id })) || [];
  } catch (e) {
    if (still()) toast(e.message, true);
    list = [];
  }
  if (!still()) return;
  if (!Array.isArray(list)) list = [];
  const box = $('tabList');
  patchList(box, list.map((s, i) => ({ key: String(s.ip ?? ''), data: s, build: () => srvRow(inst, s, i) })),
    () => el('p', 'empty dim', '还没有服务器。在上面添加一个，或在游戏的「多人游戏」里添加，这里会同步显示。'));
  // Every server at once; each row fills in as its own answer comes.
  list.forEach((s) => {
    const row = [...box.children].find((r) => r.dataset.key === String(s.ip ?? ''));
    if (row) srvPing(row, s, still);
  });
}

function srvRow(inst, s, i) {
  const ip = String(s.ip ?? '');
  const row = el('div', 'c-row srv-row');
  row.style.animationDelay = i * 35 + 'ms';
  const stored = srvStoredIcon(s.icon);
  const icon = el('img', 'ic srv-icon');
  icon.alt = '';
  icon.src = stored || thumbFor(inst);
  row._qvStoredIcon = !!stored;

  const text = el('div', 'c-text');
  const name = el('b', 'srv-title', srvText(s.name) || ip);
  const motd = el('small', 'srv-motd');
  motd.append(el('span', 'motd', ip));
  text.append(name, motd);

  const status = el('span', 'srv-status', '正在连接…');
  const join = button('btn small', '加入');
  join.setAttribute('aria-label', '加入 ' + (srvText(s.name) || ip));
  join.addEventListener('click', () => joinServer(inst.id, ip));
  const del = iconButton('icon-btn srv-del', '删除', '删除 ' + (srvText(s.name) || ip), BIN_ICON);
  del.addEventListener('click', () => srvRemove(inst, ip, del));
  row.append(icon, text, status, join, del);
  return row;
}

async function srvRemove(inst, ip, btn) {
  if (!confirmTwice(btn, '删?')) return;
  try {
    await call('removeServer', { instance: inst.id, ip });
  } catch {
    return; // the toast said why
  }
  if (curInst === inst && curTab === 'server') loadTab();
}

async function srvPing(row, s, still) {
  let st;
  try {
    st = await api('pingServer', { addr: s.ip });
  } catch {
    return; // the call failed: the row keeps saying it is connecting
  }
  if (!still() || !st || typeof st !== 'object') return;
  srvFill(row, s, st);
}

function srvFill(row, s, st) {
  const status = row.querySelector('.srv-status');
  status.textContent = '';
  status.removeAttribute('title');
  if (!st.online) {
    row.classList.add('down');
    status.textContent = srvText(st.error) || '离线';
    return;
  }
  row.classList.remove('down');
  const count = el('span', 'srv-players', (Number(st.players) || 0) + ' / ' + (Number(st.max) || 0));
  const sample = Array.isArray(st.sample) ? st.sample.map(srvText).filter(Boolean) : [];
  if (sample.length) status.title = sample.join('、');
  status.append(count, srvBars(st.ping));

  const line = row.querySelector('.srv-motd');
  line.textContent = '';
  const motd = el('span', 'motd');
  motd.append(motdNodes(st.motd));
  if (!motd.textContent.trim()) motd.replaceChildren(String(s.ip ?? ''));
  line.append(motd);
  const version = srvVersion(st.version);
  if (version) line.append(el('span', 'srv-ver', version));

  const fav = srvFavicon(st.favicon);
  if (fav && !row._qvStoredIcon) row.querySelector('.srv-icon').src = fav;
}

function srvBars(ping) {
  const ms = Math.max(0, Math.round(Number(ping) || 0));
  const lit = signalBars(ms);
  const bars = el('span', 'bars');
  bars.setAttribute('role', 'img');
  bars.setAttribute('aria-label', '延迟 ' + ms + ' ms');
  bars.title = ms + ' ms';
  for (let i = 0; i < 5; i++) {
    const b = el('i', i < lit ? 'on' : '');
    b.style.height = 5 + i * 2 + 'px';
    bars.append(b);
  }
  bars.dataset.lit = String(lit);
  return bars;
}
