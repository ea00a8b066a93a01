// The instance dialog's pack export, its world-backup choice and the undo of
// the last update.
import { openDialog } from './dialogs.js';
import { $, el, setText } from './dom.js';
import { api, call } from './rpc.js';
import { toast } from './toast.js';

let exportFor = '';
let backupFor = '';

function pick(value, label, checked) {
  const row = el('label', 'check');
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.value = value;
  box.checked = checked;
  row.append(box, document.createTextNode(label));
  return row;
}

// What the player can put into the pack beside the catalogue's files: the
// settings, the config folder, the saves and the jars Modrinth does not know.
export async function openExport(inst) {
  exportFor = inst.id;
  const list = $('exList');
  list.replaceChildren(el('legend', '', '一并打包'), pick('config', 'config 文件夹（模组配置）', true),
    pick('options.txt', 'options.txt（游戏设置）', true));
  setText($('exHint'), '');
  $('exGo').disabled = false;
  openDialog('dlg-export');
  const [worlds, mods] = await Promise.all([
    api('worlds', { instance: inst.id }).catch(() => null),
    api('contentInfo', { instance: inst.id, kind: 'mod' }).catch(() => null),
  ]);
  if (exportFor !== inst.id) return;
  for (const w of Array.isArray(worlds) ? worlds : []) list.append(pick('saves/' + w.folder, '存档：' + (w.name || w.folder), false));
  const items = mods && Array.isArray(mods.items) ? mods.items : [];
  for (const m of items) {
    if (!m.project && m.enabled !== false) list.append(pick('mods/' + m.file, '未识别的模组：' + m.file, true));
  }
  if (mods && mods.offline) setText($('exHint'), '现在连不上 Modrinth，导出需要联网识别模组。');
}

async function runExport() {
  const include = [...$('exList').querySelectorAll('input:checked')].map((b) => b.value);
  $('exGo').disabled = true;
  try {
    await api('exportPack', { instance: exportFor, include });
    $('dlg-export').close();
  } catch (e) {
    setText($('exHint'), e.message);
    $('exGo').disabled = false;
  }
}

// The dialog's switch shows the instance's own choice.
export async function loadWorldBackup(inst) {
  backupFor = inst.id;
  const on = $('instBackupOn');
  const kept = $('instBackupKept');
  on.disabled = kept.disabled = true;
  const c = await api('worldBackups', { instance: inst.id }).catch(() => null);
  if (backupFor !== inst.id || !c) return;
  on.checked = !!c.enabled;
  kept.value = String(c.kept);
  on.disabled = kept.disabled = false;
}

async function saveWorldBackup() {
  const on = $('instBackupOn');
  const kept = $('instBackupKept');
  try {
    const c = await call('setWorldBackups', { instance: backupFor, enabled: on.checked, kept: Number(kept.value) || 0 });
    on.checked = !!c.enabled;
    kept.value = String(c.kept);
  } catch {
    loadWorldBackup({ id: backupFor });
  }
}

// The backup of each instance's last update, by instance and kind; the
// dialog's tab offers its undo (the toast's button is out of reach while the
// modal dialog is open).
const lastBackup = new Map();

export function undoUpdate(instance, backup) {
  return api('undoUpdate', { instance, backup }).catch((e) => toast(e.message, true));
}

export function rememberBackup(d) {
  if (d && d.backup) lastBackup.set(d.instance + '|' + d.kind, d.backup);
}

export function forgetBackup(d) {
  for (const [k, v] of lastBackup) if (v === (d && d.backup)) lastBackup.delete(k);
}

export function undoButton(instance, kind) {
  const backup = lastBackup.get(instance + '|' + kind);
  if (!backup) return null;
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'btn';
  b.textContent = '撤销更新';
  b.addEventListener('click', () => {
    b.disabled = true;
    undoUpdate(instance, backup);
  });
  return b;
}

export function exported(d) {
  toast('整合包已导出到 ' + String((d && d.path) ?? ''));
}

function setupInstanceExtras() {
  $('exGo').addEventListener('click', runExport);
  $('instBackupOn').addEventListener('change', saveWorldBackup);
  $('instBackupKept').addEventListener('change', saveWorldBackup);
}
setupInstanceExtras();
