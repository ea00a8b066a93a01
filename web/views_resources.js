// The resource centre: search the catalogue and install into the selected instance.
import { segVal, setSeg } from './controls.js';
import { $, button, el, setText } from './dom.js';
import { fmtCount, loaderName } from './format.js';
import { go } from './nav.js';
import { api, call, imgURL, query } from './rpc.js';
import { selectedInst, VIEWS } from './state.js';
import { toast } from './toast.js';
import { LOADER_IDS } from './views_cards.js';

const resState = { offset: 0, total: 0, timer: 0, seq: 0, kind: 'mod' };

VIEWS.resources = {
  render() {
    const inst = selectedInst();
    setText($('resTarget'), '来自 Modrinth，一键安装到 ' +
      (inst ? inst.name + '（' + inst.game + ' ' + loaderName(inst.loader) + '）' : '当前实例'));
    if (segVal($('resKind')) !== resState.kind) setSeg($('resKind'), resState.kind);
  },
  enter() {
    if (!$('resList').children.length) searchRes(true);
  },
};

function resNote(text, linkLabel, tail, goto) {
  const p = document.createElement('p');
  p.className = 'res-note';
  p.append(text);
  const a = document.createElement('button');
  a.type = 'button';
  a.className = 'link';
  a.dataset.goto = goto;
  a.textContent = linkLabel;
  p.append(a, tail);
  return p;
}

export async function searchRes(reset, query) {
  const list = $('resList');
  if (query !== undefined) $('resQuery').value = query;
  const kind = resState.kind;
  const cur = selectedInst();
  if (reset) {
    resState.offset = 0;
    list.textContent = '';
    for (let i = 0; i < 6; i++) {
      const sk = document.createElement('div');
      sk.className = 'res-row skeleton';
      sk.setAttribute('aria-hidden', 'true');
      list.append(sk);
    }
    $('resMore').hidden = true;
  }
  const seq = ++resState.seq;
  const params = { query: $('resQuery').value.trim(), kind, offset: resState.offset };
  const filtered = !!cur && kind !== 'modpack';
  if (filtered) {
    params.game = cur.game;
    if (kind === 'mod' && cur.loader) params.loader = cur.loader;
  }
  let r;
  try {
    r = await api('search', params);
  } catch (e) {
    if (seq !== resState.seq) return;
    list.textContent = '';
    const p = document.createElement('p');
    p.className = 'res-note';
    p.textContent = e.message + ' ';
    const retry = document.createElement('button');
    retry.type = 'button';
    retry.className = 'btn';
    retry.textContent = '重试';
    retry.addEventListener('click', () => searchRes(true));
    p.append(retry);
    list.append(p);
    return;
  }
  if (seq !== resState.seq) return;
  const hits = r && Array.isArray(r.hits) ? r.hits : [];
  if (reset) list.textContent = '';
  resState.total = Number(r && r.total_hits) || 0;
  resState.offset += hits.length;
  const vanillaMod = kind === 'mod' && !!cur && !cur.loader;
  if (reset && vanillaMod) {
    list.append(resNote('「' + cur.name + '」是原版实例，模组需要加载器才能运行。去 ', '实例库',
      ' 新建一个 Fabric / Forge / NeoForge 实例吧。', 'instances'));
  }
  list.append(...hits.map((h, i) => resRow(h, kind, cur, vanillaMod, i)));
  if (!resState.offset) {
    const p = document.createElement('p');
    p.className = 'res-note dim';
    p.textContent = '没有找到结果' + (filtered ? '（已按 ' + cur.game + ' ' + loaderName(cur.loader) + ' 筛选）' : '');
    list.append(p);
  }
  $('resMore').hidden = resState.offset >= resState.total;
}

function resRow(h, kind, cur, vanillaMod, i) {
  const lds = (Array.isArray(h.categories) ? h.categories : []).filter((c) => LOADER_IDS.includes(c));
  const fits = !cur || !cur.loader || lds.includes(cur.loader) || (cur.loader === 'quilt' && lds.includes('fabric'));
  const blocked = vanillaMod || (kind === 'mod' && !fits);
  const row = el('div', 'res-row');
  row.style.animationDelay = (i % 20) * 25 + 'ms';
  const icon = el('img', 'ic');
  icon.src = h.icon_url ? imgURL(h.icon_url) : 'logo.png';
  icon.alt = '';
  icon.loading = 'lazy';
  icon.addEventListener('error', () => { if (!icon.src.endsWith('logo.png')) icon.src = 'logo.png'; }, { once: true });
  const title = el('span', 'res-title');
  title.append(el('b', '', h.title));
  if (kind === 'mod' || kind === 'modpack') {
    for (const l of lds) title.append(el('span', cur && cur.loader === l ? 'badge on' : 'badge', loaderName(l)));
  }
  const text = el('span', 'c-text');
  text.append(title, el('small', 'desc', h.description), el('small', '', (h.author || '') + ' · ' + fmtCount(h.downloads) + ' 次下载'));
  let btn;
  if (blocked) {
    btn = button('btn ghost', vanillaMod ? '需要加载器' : '不兼容');
    btn.disabled = true;
    btn.title = vanillaMod ? '原版实例不能装模组' : '加载器不匹配';
  } else {
    btn = button('btn primary', kind === 'modpack' ? '安装' : '一键安装');
    btn.dataset.install = h.project_id;
    btn.dataset.title = h.title;
  }
  row.append(icon, text, btn);
  return row;
}

async function installHit(btn) {
  const project = btn.dataset.install;
  const title = btn.dataset.title;
  try {
    if (resState.kind === 'modpack') {
      await call('installPack', { project, title });
    } else {
      const cur = selectedInst();
      if (!cur) {
        toast('先新建一个实例', true);
        return;
      }
      await call('installProject', { project, title, instance: cur.id });
    }
  } catch {
    return;
  }
  btn.textContent = '安装中…';
  btn.disabled = true;
}

// The command palette's search item lands here.
export function resourceSearch(query) {
  go('resources');
  searchRes(true, query);
}

function setupResources() {
  for (const b of $('resKind').querySelectorAll('button')) {
    b.addEventListener('click', () => {
      resState.kind = b.dataset.v;
      setSeg($('resKind'), resState.kind);
      searchRes(true);
    });
  }
  $('resQuery').addEventListener('input', () => {
    clearTimeout(resState.timer);
    resState.timer = setTimeout(() => searchRes(true), 350);
  });
  $('resQuery').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      clearTimeout(resState.timer);
      searchRes(true);
    }
  });
  $('resMore').addEventListener('click', () => searchRes(false));
  $('resList').addEventListener('click', (e) => {
    const b = e.target.closest('[data-install]');
    if (b) installHit(b);
  });
}
setupResources();
