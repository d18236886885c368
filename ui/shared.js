// Code shared by the page and the HTML report's script: the size text, the
// escaping of text for markup, the tree index, the items of a folder's map,
// the cells' label colours, and the squarified treemap layout.

// The units of size texts, a setting: 'jedec' (1024-based, KB), 'iec'
// (1024-based, KiB) or 'si' (1000-based, kB).
const SIZE_UNITS = {
  jedec: { base: 1024, units: ['KB', 'MB', 'GB', 'TB', 'PB'] },
  iec: { base: 1024, units: ['KiB', 'MiB', 'GiB', 'TiB', 'PiB'] },
  si: { base: 1000, units: ['kB', 'MB', 'GB', 'TB', 'PB'] },
};
let UNITS = 'jedec';

// Under one unit step the bytes; else divided until below a step (up to
// PB), with no decimal from 100 on (the unit and the precision are chosen
// before rounding: 1,048,575 bytes are "1024 KB").
function hsize(b, units = UNITS) {
  const { base, units: names } = SIZE_UNITS[units] || SIZE_UNITS.jedec;
  if (b < base) return b + ' B';
  let n = b / base, u = 0;
  while (n >= base && u < names.length - 1) { n /= base; u++; }
  return (n >= 100 ? n.toFixed(0) : n.toFixed(1)) + ' ' + names[u];
}

// The exact byte count, for a size's tooltip.
const exactBytes = b => tr(Number(b) === 1 ? 'size.byte' : 'size.bytes', { n: grouped(b) });

function esc(s) {
  return String(s).replace(/[&<>"']/g, c => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

// Maps every node's path to the node (byPath) and to its parent's path
// (parent), depth first, a node before its children; a later node with the
// same path replaces an earlier one. Iterative: trees can be very deep.
function indexTree(root, index = {}) {
  index.byPath = new Map();
  index.parent = new Map();
  const stack = [[root, undefined]];
  while (stack.length) {
    const [n, parent] = stack.pop();
    index.byPath.set(n.path, n);
    if (parent !== undefined) index.parent.set(n.path, parent);
    const kids = n.children || [];
    for (let i = kids.length - 1; i >= 0; i--) stack.push([kids[i], n.path]);
  }
  return index;
}

// The nodes from the root down to `node`, through the parent paths; a path
// that several nodes share cannot make it loop.
function pathChain(index, node) {
  const chain = [node];
  const seen = new Set([node.path]);
  for (let p = node.path; index.parent.has(p);) {
    p = index.parent.get(p);
    if (seen.has(p)) break;
    seen.add(p);
    chain.unshift(index.byPath.get(p));
  }
  return chain;
}

// What lies directly in a folder, outside its subfolders: bytes (apparent,
// or on disk with `key` "disk") and files.
function ownShare(node, key = 'size') {
  let size = node[key] || 0, files = node.files || 0;
  for (const c of node.children || []) {
    size -= c[key] || 0;
    files -= c.files || 0;
  }
  return { size: Math.max(0, size), files: Math.max(0, files) };
}

// A folder can be looked into when it holds subfolders or files of its own.
function canDrill(node) {
  if (!node) return false;
  // Subfolders not yet sent to the page.
  if (node.children === null) return true;
  if (node.children && node.children.length) return true;
  const own = ownShare(node);
  return own.files > 0 && own.size > 0;
}

// The items of a folder's map: its first 80 subfolders and, beside them, one
// item for the files lying directly in it, so that the map is in proportion
// to the whole folder. The files' item carries the folder's path and the
// number of those files (`ownFiles`). Sizes are apparent, or on disk with
// `key` "disk".
function mapItems(node, key = 'size') {
  const kids = node.children || [];
  // Folders are stored largest (apparent) first; on disk they may rank otherwise.
  const ranked = key === 'size' ? kids : kids.slice().sort((a, b) => (b[key] || 0) - (a[key] || 0));
  const items = ranked.slice(0, 80).map(c => ({ label: c.name, value: c[key] || 0, path: c.path, node: c }));
  const own = ownShare(node, key);
  if (own.files > 0 && own.size > 0) items.push({ label: tr('map.ownFiles'), value: own.size, path: node.path, ownFiles: own.files });
  return items;
}

// The crumb of a node: its name, or its path when it has no name (a root such as "/").
// The root of several paths has the program's Chinese name.
const crumbText = node => (node.path === '<multi-root>' ? tr('result.multiRoot')
  : node.name === '' || node.name == null ? String(node.path) : String(node.name));

// Label colour of a cell: white or near-black, whichever contrasts more with
// the cell's colour as drawn (82% over the map's background).
const CELL_OPACITY = 0.82;
function labelInk(fill, background) {
  const rgb = h => [1, 3, 5].map(i => parseInt(h.slice(i, i + 2), 16));
  const lum = c => {
    const l = c.map(v => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); });
    return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2];
  };
  const contrast = (a, b) => (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
  const f = rgb(fill), bg = rgb(background);
  const drawn = lum(f.map((v, i) => v * CELL_OPACITY + bg[i] * (1 - CELL_OPACITY)));
  return contrast(drawn, 1) >= contrast(drawn, lum(rgb('#0f172a'))) ? '#ffffff' : '#0f172a';
}

const SVG_NS = 'http://www.w3.org/2000/svg';

// An SVG element with its attributes and, when given, its text.
function svgElement(tag, attrs, text) {
  const e = document.createElementNS(SVG_NS, tag);
  for (const [name, value] of Object.entries(attrs)) e.setAttribute(name, value);
  if (text !== undefined) e.textContent = text;
  return e;
}

// A laid-out item's rectangle, inset by 1 on every side.
function cellRect(it, fill) {
  return svgElement('rect', {
    x: it.bx + 1, y: it.by + 1, width: Math.max(0, it.bw - 2), height: Math.max(0, it.bh - 2),
    rx: 3, fill, 'fill-opacity': CELL_OPACITY,
  });
}

// How far from square the worst item of a row of areas totalling `sum`
// (largest `max`, smallest `min`) along a side of `short` would be.
function rowMeasure(sum, max, min, short) {
  if (sum <= 0 || min <= 0) return Infinity;
  const s2 = short * short;
  return Math.max(s2 * max / (sum * sum), (sum * sum) / (s2 * min));
}

// Squarified layout: items carry `value`; laid-out copies gain `area` and the rectangle
// `bx`, `by`, `bw`, `bh`. A row grows while growing it does not raise its
// worst aspect measure; a flushed row becomes a strip whose items each span
// the strip's whole length and share out its thickness.
// With `inPlace`, the items themselves are laid out and answered (a
// caller's own records, made with those fields, which then keep one shape).
function squarify(items, x, y, w, h, inPlace = false) {
  const out = [];
  let total = 0;
  for (const it of items) total += it.value;
  if (total <= 0 || w <= 0 || h <= 0) return out;
  const scale = w * h / total;
  // Array.prototype.sort is stable: equal areas keep their input order.
  const work = [];
  for (const it of items) {
    if (!(it.value > 0)) continue;
    const laid = inPlace ? it : Object.assign({}, it);
    laid.area = it.value * scale;
    work.push(laid);
  }
  work.sort((a, b) => b.area - a.area);
  let rx = x, ry = y, rw = w, rh = h, row = [];
  const flush = () => {
    if (!row.length) return;
    const short = Math.min(rw, rh);
    let sum = 0;
    for (const it of row) sum += it.area;
    const t = sum / short;
    if (rw <= rh) {
      let cy = ry;
      for (const it of row) {
        it.bx = rx; it.bw = rw; it.bh = it.area / rw; it.by = cy;
        cy += it.bh;
        out.push(it);
      }
      ry += t; rh -= t;
    } else {
      let cx = rx;
      for (const it of row) {
        it.by = ry; it.bh = rh; it.bw = it.area / rh; it.bx = cx;
        cx += it.bw;
        out.push(it);
      }
      rx += t; rw -= t;
    }
    row = [];
  };
  // The row grows one item at a time: its sum is kept, its largest item is
  // its first and its smallest its last (the work is sorted).
  let i = 0, rowSum = 0;
  while (i < work.length) {
    const short = Math.min(rw, rh);
    if (short <= 0) break;
    const next = work[i];
    if (!row.length || rowMeasure(rowSum, row[0].area, row[row.length - 1].area, short) >=
        rowMeasure(rowSum + next.area, row[0].area, next.area, short)) {
      row.push(next);
      rowSum += next.area;
      i++;
    } else {
      flush();
      rowSum = 0;
    }
  }
  flush();
  return out;
}
