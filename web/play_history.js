// The home page's play history: play time per day for the last 30 days as a
// small bar chart, and the median time from click to game window. Both are
// also given as text, so a screen reader reads the figures, not the bars.
import { $, setText } from './dom.js';
import { api } from './rpc.js';
import { lastSpeed } from './state.js';

const SVG = 'http://www.w3.org/2000/svg';
let history = null;
let drawn = '';

// Asks the service again; the home view draws what came.
export async function loadPlayHistory() {
  try {
    history = await api('playHistory');
  } catch {
    return;
  }
  drawPlayHistory();
}

const minutes = (s) => Math.round((Number(s) || 0) / 60);
const dayLabel = (d) => String(d).slice(5).replace('-', '月') + '日';

// The launch-time tile: the median of the games played, else the last
// launch this page saw.
function drawSpeed() {
  const median = history ? Number(history.medianMs) || 0 : 0;
  const ms = median || Number(lastSpeed) || 0;
  setText($('tileSpeed'), ms ? (ms / 1000).toFixed(1) + ' s' : '—');
  setText($('tileSpeedSub'), median ? '从点击到游戏窗口出现（中位数）' : '从点击到游戏窗口出现');
}

export function drawPlayHistory() {
  drawSpeed();
  const days = history && Array.isArray(history.days) ? history.days : [];
  const key = JSON.stringify(days);
  if (key === drawn) return;
  drawn = key;
  const box = $('historyChart');
  const total = days.reduce((n, d) => n + (Number(d.seconds) || 0), 0);
  // Without any play the chart would be a row of empty bars: the text says so instead.
  $('historyText').classList.toggle('visually-hidden', total > 0);
  if (!total) box.replaceChildren();
  const max = Math.max(60, ...days.map((d) => Number(d.seconds) || 0));
  const w = 300;
  const h = 64;
  const step = days.length ? w / days.length : w;
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('viewBox', `0 0 ${w} ${h}`);
  svg.setAttribute('preserveAspectRatio', 'none');
  // The bars are drawing only; the figures are in the text below.
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('focusable', 'false');
  days.forEach((d, i) => {
    const s = Number(d.seconds) || 0;
    const bh = s ? Math.max(2, (s / max) * (h - 2)) : 1;
    const r = document.createElementNS(SVG, 'rect');
    r.setAttribute('x', String(i * step + 1));
    r.setAttribute('y', String(h - bh));
    r.setAttribute('width', String(Math.max(1, step - 2)));
    r.setAttribute('height', String(bh));
    r.setAttribute('class', s ? 'hist-bar' : 'hist-bar none');
    svg.append(r);
  });
  if (total) box.replaceChildren(svg);

  const played = days.filter((d) => Number(d.seconds) > 0);
  const parts = played.map((d) => dayLabel(d.day) + ' ' + minutes(d.seconds) + ' 分钟');
  setText(
    $('historyText'),
    total
      ? '近 30 天共游玩 ' + minutes(total) + ' 分钟：' + parts.join('，') + '。'
      : '近 30 天还没有游玩记录。',
  );
}
