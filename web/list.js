// Lists patched by key.
//
// Each entry is {key, data, build, update}: `data` is everything the row
// shows (any JSON value), `build()` makes the row's element from scratch, and
// the optional `update(row)` brings an existing row up to date in place. A row
// whose data did not change is left alone, and with it its focus, its images
// and its running animations; a changed row is updated in place when the entry
// can, else built anew in its place. Only a box's very first build animates in.

const builtFrom = new WeakMap();

export function patchList(box, entries, empty) {
  if (!entries.length) {
    if (box.dataset.list !== 'empty') {
      box.replaceChildren(...[].concat(empty ? empty() : []));
      box.dataset.list = 'empty';
    }
    return;
  }
  if (box.dataset.list === 'empty') box.textContent = '';
  const first = !box.dataset.list;
  if (box.dataset.list !== 'list') box.dataset.list = 'list';
  if (first) box.classList.add('anim-in');

  const old = new Map();
  for (const c of box.children) {
    const k = c.dataset.key;
    if (k !== undefined && !old.has(k)) old.set(k, c);
  }
  const keep = new Set();
  const seen = new Map();
  let prev = null;
  for (const it of entries) {
    // A key given twice (a list file that names a server twice) still gets two rows.
    let key = String(it.key);
    const n = seen.get(key) || 0;
    seen.set(key, n + 1);
    if (n) key += '\u0000' + n;
    const sig = JSON.stringify(it.data ?? null);
    let row = old.get(key);
    if (row && builtFrom.get(row) !== sig && it.update) {
      it.update(row);
      builtFrom.set(row, sig);
    } else if (!row || builtFrom.get(row) !== sig) {
      const made = it.build();
      made.dataset.key = key;
      builtFrom.set(made, sig);
      if (!first) made.classList.add('noanim');
      if (row) row.replaceWith(made);
      row = made;
      old.set(key, row);
    }
    keep.add(row);
    const want = prev ? prev.nextElementSibling : box.firstElementChild;
    if (want !== row) {
      if (prev) prev.after(row);
      else box.prepend(row);
    }
    prev = row;
  }
  for (const c of [...box.children]) if (!keep.has(c)) c.remove();
}

// Forgets what a box was built from, so the next patch builds it as new.
export function resetList(box) {
  box.textContent = '';
  delete box.dataset.list;
  box.classList.remove('anim-in');
}
