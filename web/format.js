// Numbers, sizes, durations and names as the page shows them.

export const LOADER = { fabric: 'Fabric', quilt: 'Quilt', forge: 'Forge', neoforge: 'NeoForge', '': '原版' };
export const loaderName = (id) => (Object.hasOwn(LOADER, id ?? '') ? LOADER[id ?? ''] : String(id));

export function fmtBytes(n) {
  n = Number(n) || 0;
  return n > 1048576 ? (n / 1048576).toFixed(1) + ' MB' : Math.round(n / 1024) + ' KB';
}

export function hours(sec) {
  sec = Number(sec) || 0;
  return sec < 3600 ? Math.round(sec / 60) + ' 分钟' : (sec / 3600).toFixed(1) + ' 小时';
}

export function ago(ts) {
  ts = Number(ts) || 0;
  if (!ts) return '还没玩过';
  const d = Date.now() / 1000 - ts;
  if (d < 3600) return Math.max(1, Math.round(d / 60)) + ' 分钟前';
  if (d < 86400) return Math.round(d / 3600) + ' 小时前';
  return Math.round(d / 86400) + ' 天前';
}

// 12,345 → 1.2 万; 123,456,789 → 1.2 亿.
export function fmtCount(n) {
  n = Number(n) || 0;
  if (n >= 1e8) return (n / 1e8).toFixed(1) + ' 亿';
  if (n >= 1e4) return (n / 1e4).toFixed(1) + ' 万';
  return String(n);
}
