// The resource centre: search the catalogue and install into the selected instance.
'use strict';

const res = { offset: 0, total: 0, timer: 0, seq: 0, kind: 'mod' };

VIEWS.resources = {
  render() {
    const inst = selectedInst();
    setText($('resTarget'), '来自 Modrinth，一键安装到 ' +
      (inst ? inst.name + '（' + inst.game + ' ' + loaderName(inst.loader) + '）' : '当前实例'));
    if (segVal($('resKind')) !== res.kind) setSeg($('resKind'), res.kind);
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

async function searchRes(reset, query) {
  const list = $('resList');
  if (query !== undefined) $('resQuery').value = query;
  const kind = res.kind;
  const cur = selectedInst();
  if (reset) {
    res.offset = 0;
    list.textContent = '';
    for (let i = 0; i < 6; i++) {
      const sk = document.createElement('div');
      sk.className = 'res-row skeleton';
      sk.setAttribute('aria-hidden', 'true');
      list.append(sk);
    }
    $('resMore').hidden = true;
  }
  const seq = ++res.seq;
  const params = { query: $('resQuery').value.trim(), kind, offset: res.offset };
  const filtered = !!cur && kind !== 'modpack';
  if (filtered) {
    params.game = cur.game;
    if (kind === 'mod' && cur.loader) params.loader = cur.loader;
  }
  let r;
  try {
    r = await api('search', params);
  } catch (e) {
    if (seq !== res.seq) return;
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
  if (seq !== res.seq) return;
  const hits = r && Array.isArray(r.hits) ? r.hits : [];
  if (reset) list.textContent = '';
  res.total = Number(r && r.total_hits) || 0;
  res.offset += hits.length;
  const vanillaMod = kind === 'mod' && !!cur && !cur.loader;
  if (reset && vanillaMod) {
    list.append(resNote('「' + cur.name + '」是原版实例，模组需要加载器才能运行。去 ', '实例库',
      ' 新建一个 Fabric / Forge / NeoForge 实例吧。', 'instances'));
  }
  const t = document.createElement('template');
  t.innerHTML = hits.map((h, i) => resRowHTML(h, kind, cur, vanillaMod, i)).join('');
  for (const img of t.content.querySelectorAll('img')) {
    img.addEventListener('error', () => { if (!img.src.endsWith('logo.png')) img.src = 'logo.png'; }, { once: true });
  }
  list.append(t.content);
  if (!res.offset) {
    const p = document.createElement('p');
    p.className = 'res-note dim';
    p.textContent = '没有找到结果' + (filtered ? '（已按 ' + cur.game + ' ' + loaderName(cur.loader) + ' 筛选）' : '');
    list.append(p);
  }
  $('resMore').hidden = res.offset >= res.total;
}

function resRowHTML(h, kind, cur, vanillaMod, i) {
  const lds = (Array.isArray(h.categories) ? h.categories : []).filter((c) => LOADER_IDS.includes(c));
  const fits = !cur || !cur.loader || lds.includes(cur.loader) || (cur.loader === 'quilt' && lds.includes('fabric'));
  const blocked = vanillaMod || (kind === 'mod' && !fits);
  const badges = kind === 'mod' || kind === 'modpack'
    ? lds.map((l) => '<span class="badge' + (cur && cur.loader === l ? ' on' : '') + '">' + esc(loaderName(l)) + '</span>').join('')
    : '';
  const icon = h.icon_url ? imgURL(h.icon_url) : 'logo.png';
  let btn;
  if (vanillaMod) btn = '<button type="button" class="btn ghost" disabled title="原版实例不能装模组">需要加载器</button>';
  else if (blocked) btn = '<button type="button" class="btn ghost" disabled title="加载器不匹配">不兼容</button>';
  else btn = '<button type="button" class="btn primary" data-install="' + esc(h.project_id) + '" data-title="' + esc(h.title) + '">' +
    (kind === 'modpack' ? '安装' : '一键安装') + '</button>';
  return '<div class="res-row" style="animation-delay:' + (i % 20) * 25 + 'ms">' +
    '<img class="ic" src="' + esc(icon) + '" alt="" loading="lazy">' +
    '<span class="c-text"><span class="res-title"><b>' + esc(h.title) + '</b>' + badges + '</span>' +
    '<small class="desc">' + esc(h.description) + '</small>' +
    '<small>' + esc((h.author || '') + ' · ' + fmtCount(h.downloads) + ' 次下载') + '</small></span>' + btn + '</div>';
}

async function installHit(btn) {
  const project = btn.dataset.install;
  const title = btn.dataset.title;
  try {
    if (res.kind === 'modpack') {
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
function resourceSearch(query) {
  go('resources');
  searchRes(true, query);
}

function setupResources() {
  for (const b of $('resKind').querySelectorAll('button')) {
    b.addEventListener('click', () => {
      res.kind = b.dataset.v;
      setSeg($('resKind'), res.kind);
      searchRes(true);
    });
  }
  $('resQuery').addEventListener('input', () => {
    clearTimeout(res.timer);
    res.timer = setTimeout(() => searchRes(true), 350);
  });
  $('resQuery').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      clearTimeout(res.timer);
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
