// Browser storage under "qv." names, as JSON. Storage is a convenience:
// an unavailable or broken store reads as null and never raises.

export function storeGet(name) {
  try {
    const v = localStorage.getItem('qv.' + name);
    return v == null ? null : JSON.parse(v);
  } catch {
    return null;
  }
}

export function storeSet(name, value) {
  try {
    localStorage.setItem('qv.' + name, JSON.stringify(value));
  } catch {
    // nothing depends on it
  }
}
