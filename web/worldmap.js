// The world map dialog: a save seen from above, one 512 × 512 tile per region
// file (one map pixel per block), with pan, zoom, dimensions and markers.
//
// Panning only moves one transformed layer, so a frame costs a compositor
// update; tiles are fetched only for the regions in view (plus one of margin)
// and a fetch still running when its region scrolls out of view is aborted,
// so a fast pan never queues a backlog of renders. A loaded tile stays while
// the dimension stays: panning back costs nothing.
import { setSeg } from './controls.js';
import { closeDialog, onDialogClose, openDialog } from './dialogs.js';
import { $, el, setText } from './dom.js';
import { api, mapTileURL } from './rpc.js';
import { paintHead } from './skin.js';
import { selectedAccount } from './state.js';
import { toast } from './toast.js';

const REGION = 512;
const MAP_MIN_SCALE = 0.125;
const MAP_MAX_SCALE = 8;
const MAP_TILE_LIMIT = 400;

export const MAP = {
  seq: 0,
  inst: '',
  world: '',
  info: null,
  dim: 'overworld',
  s: 1,
  ox: 0,
  oy: 0,
  regions: new Set(),
  tiles: new Map(),
  markers: [],
  markerScale: 0,
  pending: false,
  drag: null,
};

const regionKey = (rx, rz) => rx + ',' + rz;

function mapView() {
  return $('mapView');
}

export async function openMap(inst, world, name) {
  const seq = ++MAP.seq;
  MAP.inst = inst;
  MAP.world = world;
  MAP.info = null;
  MAP.regions = new Set();
  clearTiles();
  clearMarkers();
  $('mapEmpty').hidden = true;
  setText($('mapTitle'), name || world);
  setText($('mapSub'), '正在读取…');
  setText($('mapCoord'), '');
  for (const b of $('mapDims').querySelectorAll('button')) b.disabled = true;
  openDialog('dlg-map');
  let info;
  try {
    info = await api('mapInfo', { instance: inst, folder: world });
  } catch (e) {
    if (seq !== MAP.seq) return;
    toast(e.message, true);
    closeDialog($('dlg-map'));
    return;
  }
  if (seq !== MAP.seq || !$('dlg-map').open) return;
  MAP.info = info && typeof info === 'object' ? info : {};
  const dims = MAP.info.dims && typeof MAP.info.dims === 'object' ? MAP.info.dims : {};
  const has = (d) => Array.isArray(dims[d]) && dims[d].length > 0;
  setText($('mapSub'), MAP.info.legacy
    ? '1.13 以前的存档暂不支持地图'
    : (MAP.info.version ? MAP.info.version + ' · ' : '') + '拖动平移，滚轮缩放');
  for (const b of $('mapDims').querySelectorAll('button')) b.disabled = !has(b.dataset.v);
  const player = MAP.info.player;
  const listed = Object.keys(dims).filter(has);
  let first = 'overworld';
  if (player && has(player.dim)) first = player.dim;
  else if (has('overworld')) first = 'overworld';
  else if (listed.length) first = listed[0];
  showDim(first);
  centreMap();
}

function showDim(dim) {
  MAP.dim = dim;
  setSeg($('mapDims'), dim);
  clearTiles();
  clearMarkers();
  const info = MAP.info || {};
  const list = info.dims && Array.isArray(info.dims[dim]) ? info.dims[dim] : [];
  MAP.regions = new Set();
  // A save from before the block palette cannot be drawn: its regions are not asked for.
  if (!info.legacy) {
    for (const r of list) {
      if (Array.isArray(r) && Number.isInteger(r[0]) && Number.isInteger(r[1])) MAP.regions.add(regionKey(r[0], r[1]));
    }
  }
  const empty = $('mapEmpty');
  empty.hidden = MAP.regions.size > 0;
  setText(empty, info.legacy ? '1.13 以前的存档暂不支持地图' : '这个维度还没有去过');
  if (dim === 'overworld' && info.spawn) addMarker(info.spawn, '出生点', 'spawn');
  if (info.player && info.player.dim === dim) addMarker(info.player, '玩家', 'player');
  MAP.markerScale = 0;
  applyMap();
}

function addMarker(point, label, kind) {
  const x = Number(point.x);
  const z = Number(point.z);
  if (!Number.isFinite(x) || !Number.isFinite(z)) return;
  const m = document.createElement('div');
  m.className = 'map-marker ' + kind;
  m._qvAt = [x, z];
  const dot = document.createElement('span');
  dot.className = 'mk-dot';
  dot.setAttribute('aria-hidden', 'true');
  const text = document.createElement('span');
  text.className = 'mk-label';
  text.textContent = label;
  m.append(dot, text);
  $('mapMarks').append(m);
  MAP.markers.push(m);
  if (kind === 'player') {
    const acct = selectedAccount();
    if (acct) paintHead(dot, acct.id);
  }
}

function clearMarkers() {
  for (const m of MAP.markers) m.remove();
  MAP.markers = [];
}

function clearTiles() {
  for (const t of MAP.tiles.values()) dropTile(t);
  MAP.tiles.clear();
  $('mapTiles').textContent = '';
}

function dropTile(t) {
  if (t.ctrl) t.ctrl.abort();
  t.ctrl = null;
  if (t.url) URL.revokeObjectURL(t.url);
  t.url = '';
}

// The centre point: the player when in this dimension, else the spawn in the
// overworld, else the middle of the dimension's regions, else block 0, 0.
export function centreMap() {
  const info = MAP.info || {};
  let x = 0;
  let z = 0;
  if (info.player && info.player.dim === MAP.dim) {
    x = Number(info.player.x) || 0;
    z = Number(info.player.z) || 0;
  } else if (MAP.dim === 'overworld' && info.spawn) {
    x = Number(info.spawn.x) || 0;
    z = Number(info.spawn.z) || 0;
  } else if (MAP.regions.size) {
    let sx = 0;
    let sz = 0;
    for (const k of MAP.regions) {
      const [rx, rz] = k.split(',').map(Number);
      sx += rx;
      sz += rz;
    }
    x = (sx / MAP.regions.size) * REGION + REGION / 2;
    z = (sz / MAP.regions.size) * REGION + REGION / 2;
  }
  MAP.s = Math.max(MAP.s, 0.5);
  const v = mapView();
  MAP.ox = v.clientWidth / 2 - x * MAP.s;
  MAP.oy = v.clientHeight / 2 - z * MAP.s;
  applyMap();
}

// Markers ride on a layer of their own that moves with the map but is never
// scaled: they keep their size at every zoom and their labels stay sharp
// (drawn inside the scaled layer they would be magnified from a tiny copy).
function applyMap() {
  const at = 'translate(' + MAP.ox + 'px,' + MAP.oy + 'px)';
  $('mapLayer').style.transform = at + ' scale(' + MAP.s + ')';
  $('mapMarks').style.transform = at;
  // A pan leaves the markers' own places alone; only a zoom moves them apart.
  if (MAP.markerScale !== MAP.s) {
    MAP.markerScale = MAP.s;
    for (const m of MAP.markers) {
      m.style.transform = 'translate(' + m._qvAt[0] * MAP.s + 'px,' + m._qvAt[1] * MAP.s + 'px)';
    }
  }
  if (!MAP.pending) {
    MAP.pending = true;
    requestAnimationFrame(updateTiles);
  }
}

export function visibleRegions() {
  const v = mapView();
  const w = v.clientWidth;
  const h = v.clientHeight;
  const s = MAP.s;
  return {
    x0: Math.floor(-MAP.ox / s / REGION) - 1,
    x1: Math.floor((w - MAP.ox) / s / REGION) + 1,
    z0: Math.floor(-MAP.oy / s / REGION) - 1,
    z1: Math.floor((h - MAP.oy) / s / REGION) + 1,
  };
}

function updateTiles() {
  MAP.pending = false;
  if (!$('dlg-map').open || !MAP.regions.size) return;
  const r = visibleRegions();
  const inView = (t) => t.rx >= r.x0 && t.rx <= r.x1 && t.rz >= r.z0 && t.rz <= r.z1;
  // Fetches for regions that left the view are given up; they start again on return.
  for (const t of MAP.tiles.values()) {
    if (t.state === 'loading' && !inView(t)) {
      t.ctrl.abort();
      t.ctrl = null;
      t.state = 'idle';
      t.el.className = 'map-tile idle';
    }
  }
  // Zoomed far out: asking for every region would flood the renderer.
  if ((r.x1 - r.x0) * (r.z1 - r.z0) > MAP_TILE_LIMIT) return;
  const box = $('mapTiles');
  for (let rz = r.z0; rz <= r.z1; rz++) {
    for (let rx = r.x0; rx <= r.x1; rx++) {
      const key = regionKey(rx, rz);
      if (!MAP.regions.has(key)) continue;
      let t = MAP.tiles.get(key);
      if (!t) {
        const el = document.createElement('div');
        el.className = 'map-tile idle';
        el.style.left = rx * REGION + 'px';
        el.style.top = rz * REGION + 'px';
        el.dataset.region = key;
        box.append(el);
        t = { rx, rz, el, state: 'idle', ctrl: null, url: '' };
        MAP.tiles.set(key, t);
      }
      if (t.state === 'idle') loadTile(t);
    }
  }
}

async function loadTile(t) {
  const ctrl = new AbortController();
  t.ctrl = ctrl;
  t.state = 'loading';
  t.el.className = 'map-tile loading';
  const dim = MAP.dim;
  try {
    const res = await fetch(mapTileURL(MAP.inst, MAP.world, dim, t.rx, t.rz), { signal: ctrl.signal });
    if (!res.ok) throw new Error(String(res.status));
    const blob = await res.blob();
    const url = URL.createObjectURL(blob);
    const img = new Image();
    img.alt = '';
    img.draggable = false;
    img.src = url;
    try {
      await img.decode();
    } catch (e) {
      URL.revokeObjectURL(url);
      throw e;
    }
    if (t.ctrl !== ctrl) {
      URL.revokeObjectURL(url);
      return;
    }
    t.url = url;
    t.el.replaceChildren(img);
    t.state = 'done';
    t.el.className = 'map-tile done';
  } catch {
    // Given up on purpose (scrolled away, dimension changed): another state owns the tile.
    if (t.ctrl !== ctrl) return;
    // A tile that cannot be had stays an empty square; the rest of the map is unaffected.
    t.state = 'bad';
    t.el.className = 'map-tile bad';
  }
  if (t.ctrl === ctrl) t.ctrl = null;
}

// Zooms by f around (cx, cy) in view pixels, the view's centre by default.
export function zoomMap(f, cx, cy) {
  const v = mapView();
  if (cx === undefined) {
    cx = v.clientWidth / 2;
    cy = v.clientHeight / 2;
  }
  const s2 = Math.min(MAP_MAX_SCALE, Math.max(MAP_MIN_SCALE, MAP.s * f));
  MAP.ox = cx - ((cx - MAP.ox) * s2) / MAP.s;
  MAP.oy = cy - ((cy - MAP.oy) * s2) / MAP.s;
  MAP.s = s2;
  applyMap();
}

export function panMap(dx, dy) {
  MAP.ox += dx;
  MAP.oy += dy;
  applyMap();
}

function showCoord(e) {
  const r = mapView().getBoundingClientRect();
  const bx = Math.floor((e.clientX - r.left - MAP.ox) / MAP.s);
  const bz = Math.floor((e.clientY - r.top - MAP.oy) / MAP.s);
  setText($('mapCoord'), 'X ' + bx + '   Z ' + bz);
}

function setupWorldMap() {
  const v = mapView();
  v.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    MAP.drag = { id: e.pointerId, x: e.clientX, y: e.clientY };
    v.setPointerCapture(e.pointerId);
    v.classList.add('dragging');
  });
  v.addEventListener('pointermove', (e) => {
    const d = MAP.drag;
    if (d && d.id === e.pointerId) {
      panMap(e.clientX - d.x, e.clientY - d.y);
      d.x = e.clientX;
      d.y = e.clientY;
    }
    showCoord(e);
  });
  const endDrag = (e) => {
    if (!MAP.drag || MAP.drag.id !== e.pointerId) return;
    MAP.drag = null;
    v.classList.remove('dragging');
  };
  v.addEventListener('pointerup', endDrag);
  v.addEventListener('pointercancel', endDrag);
  v.addEventListener('wheel', (e) => {
    e.preventDefault();
    if (!e.deltaY) return;
    const r = v.getBoundingClientRect();
    zoomMap(e.deltaY < 0 ? 1.25 : 0.8, e.clientX - r.left, e.clientY - r.top);
  }, { passive: false });
  // The keyboard reaches everything the pointer does.
  const KEYS = { ArrowLeft: [64, 0], ArrowRight: [-64, 0], ArrowUp: [0, 64], ArrowDown: [0, -64] };
  v.addEventListener('keydown', (e) => {
    if (KEYS[e.key]) {
      e.preventDefault();
      panMap(...KEYS[e.key]);
    } else if (e.key === '+' || e.key === '=') {
      e.preventDefault();
      zoomMap(1.5);
    } else if (e.key === '-' || e.key === '_') {
      e.preventDefault();
      zoomMap(1 / 1.5);
    }
  });
  $('mapIn').addEventListener('click', () => zoomMap(1.5));
  $('mapOut').addEventListener('click', () => zoomMap(1 / 1.5));
  $('mapHome').addEventListener('click', centreMap);
  for (const b of $('mapDims').querySelectorAll('button')) {
    b.addEventListener('click', () => {
      if (!MAP.info || b.disabled || b.dataset.v === MAP.dim) return;
      showDim(b.dataset.v);
      centreMap();
    });
  }
  onDialogClose($('dlg-map'), () => {
    ++MAP.seq;
    MAP.drag = null;
    clearTiles();
    clearMarkers();
  });
}
setupWorldMap();
