// Sums a Chromium timeline (from QV_BENCH_TRACE) by event name on the page's
// main thread: where the time of a flood or an animation goes.
// Run: node bench/page/trace_sum.mjs trace.json
import { readFileSync } from 'node:fs';

const doc = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const events = Array.isArray(doc) ? doc : doc.traceEvents;
// The renderer's main thread is the one named CrRendererMain.
const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
if (!main) throw new Error('no renderer main thread in the trace');
const sums = new Map();
for (const e of events) {
  if (e.pid !== main.pid || e.tid !== main.tid || e.ph !== 'X' || !e.dur) continue;
  const s = sums.get(e.name) || { ms: 0, n: 0 };
  s.ms += e.dur / 1000;
  s.n++;
  sums.set(e.name, s);
}
const rows = [...sums].sort((a, b) => b[1].ms - a[1].ms).slice(0, Number(process.argv[3] || 25));
for (const [name, s] of rows) console.log(`${s.ms.toFixed(1).padStart(9)} ms ${String(s.n).padStart(6)}×  ${name}`);
