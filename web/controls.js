// Two-step buttons and segmented controls.

// The page never asks with a browser dialog: a destructive button needs a
// second click within 2.5 s. Returns true when the click may go ahead.
export function confirmTwice(btn, label = '确认？') {
  if (btn.dataset.armed) {
    clearTimeout(btn._qvDisarm);
    disarm(btn);
    return true;
  }
  btn.dataset.armed = '1';
  // Kept as nodes, so an icon button gets its picture back.
  btn._qvKids = [...btn.childNodes];
  btn.textContent = label;
  btn.classList.add('armed');
  btn._qvDisarm = setTimeout(() => disarm(btn), 2500);
  return false;
}

function disarm(btn) {
  if (!btn.dataset.armed) return;
  delete btn.dataset.armed;
  btn.replaceChildren(...(btn._qvKids || []));
  btn.classList.remove('armed');
}

// A segmented control is a row of buttons carrying data-v (or data-k).
const segKey = (b) => b.dataset.v ?? b.dataset.k ?? '';

export function setSeg(box, value) {
  for (const b of box.querySelectorAll('button')) {
    const on = segKey(b) === String(value);
    if (b.classList.contains('on') === on && b.hasAttribute('aria-pressed')) continue;
    b.classList.toggle('on', on);
    b.setAttribute('aria-pressed', on ? 'true' : 'false');
  }
}

export function segVal(box) {
  const b = box.querySelector('button.on');
  return b ? segKey(b) : '';
}
