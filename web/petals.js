// Falling petals of the sakura theme.
import { $, REDUCED, ROOT } from './dom.js';
import { S } from './state.js';

// Each petal is a small element drawn once and then only moved (transform),
// so a frame repaints a few small squares instead of a window-sized canvas,
// and a compositor moves layers without uploading a new picture each time.
// Positions and sizes are kept in device pixels.
//
// Where the window host paints on the CPU (no GPU; it says so through
// __qvSoftwarePaint), every frame is painted in software (without layers
// outside the role page), which costs far more than the petals are worth:
// there they are fewer, move at 20 frames a second in the same speed, and
// rest after a minute without input until the player moves the mouse or
// types again. Everywhere they stop while a game runs, and GTK's "enable
// animations" switch reaches us as reduced motion.
const PETAL_COLOURS = ['#f2b3c2', '#f6c9d3', '#eca3b6'];
const SOFTWARE_PAINT = window.__qvSoftwarePaint === true;
// The style sheet drops the panels' frosting there too.
if (SOFTWARE_PAINT) ROOT.dataset.paint = 'software';
const PETAL_COUNT = SOFTWARE_PAINT ? 6 : 9;
const PETAL_FRAME_MS = SOFTWARE_PAINT ? 50 : 30;
const PETAL_REST_AFTER_MS = SOFTWARE_PAINT ? 60000 : Infinity;
export const petals = { list: [], running: false, frame: 0, last: 0, box: null, width: 0, height: 0, dpr: 1, input: 0 };

function newPetal(atStart) {
  const dpr = petals.dpr;
  const rnd = Math.random;
  const p = {
    x: rnd() * petals.width,
    y: atStart ? rnd() * petals.height : -20,
    r: (5 + 6 * rnd()) * dpr,
    vx: (0.2 + 0.4 * rnd()) * dpr,
    vy: (0.35 + 0.45 * rnd()) * dpr,
    a: 6 * rnd(),
    spin: (rnd() - 0.5) * 0.02,
    phase: 6 * rnd(),
    colour: PETAL_COLOURS[Math.floor(rnd() * 3)],
    alpha: 0.35 + 0.35 * rnd(),
    el: document.createElement('canvas'),
  };
  drawPetal(p);
  return p;
}

function sizePetals() {
  petals.dpr = window.devicePixelRatio || 1;
  petals.width = Math.round(innerWidth * petals.dpr);
  petals.height = Math.round(innerHeight * petals.dpr);
}

function petalsShouldRun() {
  return (
    !REDUCED.matches &&
    !document.hidden &&
    document.hasFocus() &&
    ROOT.dataset.theme === 'sakura' &&
    !(S && S.running) &&
    performance.now() - petals.input < PETAL_REST_AFTER_MS
  );
}

function petalsWake() {
  petals.input = performance.now();
  if (!petals.running) updatePetals();
}

// Starts or stops the petals as the window, the theme and the settings now
// ask. Stopping cancels the next frame at once: while the window is
// iconified the engine may hold frames back, and the loop would not get to
// stop itself.
export function updatePetals() {
  if (REDUCED.matches && !petals.box) return;
  if (!petals.box) {
    petals.box = $('petals');
    sizePetals();
    for (let i = 0; i < PETAL_COUNT; i++) {
      const p = newPetal(true);
      petals.list.push(p);
      petals.box.append(p.el);
      placePetal(p);
    }
    addEventListener('resize', sizePetals);
  }
  const run = petalsShouldRun();
  if (run === petals.running) return;
  petals.running = run;
  petals.box.classList.toggle('on', run);
  if (run) petals.frame = requestAnimationFrame(petalFrame);
  else cancelAnimationFrame(petals.frame);
}

function petalFrame(t) {
  if (!petalsShouldRun()) {
    updatePetals();
    return;
  }
  petals.frame = requestAnimationFrame(petalFrame);
  if (t - petals.last < PETAL_FRAME_MS) return;
  // A frame moves as far as the 30 ms frames would have in the same time.
  const step = (1.6 * PETAL_FRAME_MS) / 30;
  petals.last = t;
  for (let i = 0; i < petals.list.length; i++) {
    let p = petals.list[i];
    p.x += (p.vx + 0.3 * Math.sin(t / 1400 + p.phase)) * step;
    p.y += p.vy * step;
    p.a += p.spin * step;
    if (p.y > petals.height + 20 || p.x > petals.width + 20) {
      const fresh = newPetal(false);
      p.el.replaceWith(fresh.el);
      petals.list[i] = p = fresh;
    }
    placePetal(p);
  }
}

// The petal's own small canvas, centred on the petal: two cubic Bézier
// curves from the tip to the base and back.
function drawPetal(p) {
  const r = p.r;
  const side = Math.ceil(2 * r) + 2;
  const c = p.el;
  c.width = side;
  c.height = side;
  c.style.width = c.style.height = side / petals.dpr + 'px';
  c.style.opacity = p.alpha;
  const ctx = c.getContext('2d');
  ctx.translate(side / 2, side / 2);
  ctx.fillStyle = p.colour;
  ctx.beginPath();
  ctx.moveTo(0, -r);
  ctx.bezierCurveTo(0.9 * r, -0.6 * r, 0.7 * r, 0.7 * r, 0, r);
  ctx.bezierCurveTo(-0.7 * r, 0.7 * r, -0.9 * r, -0.6 * r, 0, -r);
  ctx.fill();
}

function placePetal(p) {
  const half = p.el.width / 2;
  const dpr = petals.dpr;
  p.el.style.transform = `translate(${(p.x - half) / dpr}px, ${(p.y - half) / dpr}px) rotate(${p.a}rad)`;
}

// Petals fall only while the window is seen, has the focus and shows the sakura theme.
export function setupPetals() {
  addEventListener('focus', updatePetals);
  addEventListener('blur', updatePetals);
  document.addEventListener('visibilitychange', updatePetals);
  REDUCED.addEventListener('change', updatePetals);
  for (const type of ['pointermove', 'pointerdown', 'keydown', 'wheel']) {
    addEventListener(type, petalsWake, { passive: true, capture: true });
  }
  new MutationObserver(updatePetals).observe(ROOT, { attributes: true, attributeFilter: ['data-theme'] });
  setTimeout(updatePetals, 500);
  updatePetals();
}
