// Small helpers for building and updating the page's elements.

export const $ = (id) => document.getElementById(id);
export const ROOT = document.documentElement;
export const REDUCED = matchMedia('(prefers-reduced-motion: reduce)');

// An element with a class and a text; the text always goes in as text.
export function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
}

// A plain button of the page: type "button", never a form submitter.
export function button(cls, text) {
  const b = el('button', cls, text);
  b.type = 'button';
  return b;
}

// Setting the same text again would still replace the text node; skip it.
export function setText(node, text) {
  text = String(text ?? '');
  if (node.textContent !== text) node.textContent = text;
}

const SVG_NS = 'http://www.w3.org/2000/svg';

// A small line icon from a list of shapes: [tag, {attribute: value}].
export function svgIcon(shapes, viewBox = '0 0 12 12') {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', viewBox);
  svg.setAttribute('aria-hidden', 'true');
  for (const [tag, attrs] of shapes) {
    const s = document.createElementNS(SVG_NS, tag);
    for (const [k, v] of Object.entries(attrs)) s.setAttribute(k, v);
    svg.append(s);
  }
  return svg;
}

export const BIN_ICON = [['path', { d: 'M2.5 3.5h7M5 3.5V2h2v1.5M3.5 3.5l.5 6.5h4l.5-6.5' }]];
export const CROSS_ICON = [['path', { d: 'M2.5 2.5l7 7M9.5 2.5l-7 7' }]];

// An icon button that says what it does to screen readers and in its tooltip.
export function iconButton(cls, title, label, shapes) {
  const b = button(cls);
  b.title = title;
  b.setAttribute('aria-label', label);
  b.append(svgIcon(shapes));
  return b;
}
