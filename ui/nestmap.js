// The nested map: the folder on show down to its files on one canvas,
// files in the colours of the type table, small entries gathered into one
// cell per folder; its keyboard, pointer and announcements; and the switch
// between it and the one-level folder map.
'use strict';

// Which map the page shows: 'nested' or 'folders' (the one-level map).
let MAPVIEW = 'nested';
try { if (localStorage.getItem('tarnwell-map-view') === 'folders') MAPVIEW = 'folders'; } catch (e) { /* no storage */ }

// The smallest cell worth asking for, in square pixels; the pixels a box
// spends per cell on average at most (frames and labels need room, and the
// answer, its layout and paint grow with the cells); and how many cells a
// map holds at most.
const MAP_MIN_AREA = 12;
const MAP_CELL_AREA = 200;
const MAP_MAX_CELLS = 20000;
// A folder's frame: its border, and the strip for its name where it is tall
// and wide enough to hold a label.
const FRAME_PAD = 1;
const HEADER_H = 17;
const LABEL_MIN_PX = 11;
// The legend: the largest types get a colour each; every other type the
// "others" colour.
const TYPE_COLORS = ['#3b82f6', '#10b981', '#f59e0b', '#ef4444', '#8b5cf6', '#06b6d4',
  '#84cc16', '#f97316', '#ec4899', '#14b8a6', '#eab308', '#6366f1'];
const OTHER_COLOR = '#9ca3af';
const REST_COLOR = '#64748b';

// The name of a folder's gathered small entries, and the name a cell is
// shown by: the files directly in a folder by the page's word for them
// (the result's own tree names them in Chinese).
const restName = count => tr('nmap.rest', { count, n: grouped(count) });
const cellName = cell => (cell.own ? tr('map.ownFiles') : cell.name || cell.path);

// The smallest entry size that the map of a folder of `total` bytes draws
// in a box of w × h pixels: smaller ones are gathered.
function mapMinSize(total, w, h) {
  if (!(total > 0) || !(w > 0) || !(h > 0)) return 0;
  return Math.max(1, Math.ceil(total * MAP_MIN_AREA / (w * h)));
}

// How many cells the map of a box of w × h pixels asks for at most.
function mapCellBudget(w, h) {
  return Math.max(1, Math.min(MAP_MAX_CELLS, Math.floor(w * h / MAP_CELL_AREA)));
}

// Lays out a map tree (the shape map_tree answers: name, path, dir, size,
// type, modified, children, rest) in a w × h box. Answers the cells in
// drawing order, a folder before what lies in it; each cell has its kind
// ('dir', 'file' or 'rest': the gathered small entries of a folder), its
// box (x, y, w, h), its parent cell's index (-1 at the top), its depth,
// and for folders the inner box their content fills.
// A gathered cell's name is made when it is shown: most never are.
const GATHERED_CELL = { get name() { return restName(this.count); } };

function layoutMapTree(tree, w, h) {
  // Every cell has the same fields in the same order, and the items are
  // laid out in place: reading thousands of cells stays fast, and the
  // layout makes few objects that it does not keep.
  const cells = [];
  const stack = [{ node: tree, parent: -1, depth: 0, x: 0, y: 0, w, h }];
  while (stack.length) {
    const at = stack.pop();
    const node = at.node;
    const items = [];
    for (const c of node.children || []) items.push({ value: c.size || 0, node: c, rest: null, area: 0, bx: 0, by: 0, bw: 0, bh: 0 });
    const rest = node.rest;
    if (rest && rest.count > 0 && rest.size > 0) items.push({ value: rest.size, node: null, rest, area: 0, bx: 0, by: 0, bw: 0, bh: 0 });
    const laid = squarify(items, at.x, at.y, at.w, at.h, true);
    const pending = [];
    for (const it of laid) {
      const c = it.node;
      const cell = it.rest
        ? { __proto__: GATHERED_CELL, kind: 'rest', path: node.path, size: it.rest.size, type: '', modified: null, own: false, files: 0, count: it.rest.count,
          x: it.bx, y: it.by, w: it.bw, h: it.bh, parent: at.parent, depth: at.depth, inner: null, header: 0 }
        : { kind: c.dir ? 'dir' : 'file', name: c.name, path: c.path, size: c.size || 0, type: c.type, modified: c.modified, own: !!c.own, files: c.files, count: 0,
          x: it.bx, y: it.by, w: it.bw, h: it.bh, parent: at.parent, depth: at.depth, inner: null, header: 0 };
      const index = cells.push(cell) - 1;
      const hasContent = c && c.dir && ((c.children && c.children.length) || (c.rest && c.rest.count > 0));
      if (hasContent && it.bw > 2 * FRAME_PAD + 2 && it.bh > 2 * FRAME_PAD + 2) {
        const header = it.bw >= 48 && it.bh >= HEADER_H + 24 ? HEADER_H : 0;
        const inner = { x: it.bx + FRAME_PAD, y: it.by + FRAME_PAD + header, w: it.bw - 2 * FRAME_PAD, h: it.bh - 2 * FRAME_PAD - header };
        cell.inner = inner;
        cell.header = header;
        pending.push({ node: c, parent: index, depth: at.depth + 1, x: inner.x, y: inner.y, w: inner.w, h: inner.h });
      }
    }
    // Folders are laid out in the order they were met (the stack takes the last first).
    for (let i = pending.length - 1; i >= 0; i--) stack.push(pending[i]);
  }
  return cells;
}

// A map tree of `root` from the result's own tree, where the program keeps
// no index to ask: folders only, the files directly in a folder as one
// cell of their own.
function mapTreeFromResult(root, minSize, maxCells = MAP_MAX_CELLS, key = 'size') {
  const convert = n => ({ name: n.name, path: n.path, dir: true, size: n[key] || 0, type: '', modified: n.modified, children: [], rest: null });
  const top = convert(root);
  const queue = [[root, top]];
  let cells = 0;
  for (let q = 0; q < queue.length; q++) {
    const [n, out] = queue[q];
    const kids = (n.children || []).slice().sort((a, b) => (b[key] || 0) - (a[key] || 0));
    const own = ownShare(n, key);
    const big = kids.filter(c => (c[key] || 0) >= minSize);
    if (cells + big.length + 1 > maxCells) {
      out.rest = { count: kids.length + own.files, size: n[key] || 0 };
      continue;
    }
    cells += big.length;
    out.children = big.map(c => {
      const o = convert(c);
      queue.push([c, o]);
      return o;
    });
    let count = 0, size = 0;
    for (const c of kids) if ((c[key] || 0) < minSize) { count++; size += c[key] || 0; }
    if (own.files > 0 && own.size >= minSize && own.size > 0) {
      cells++;
      out.children.push({ name: tr('map.ownFiles'), path: n.path, dir: false, size: own.size, type: null, own: true, files: own.files, modified: n.modified });
      out.children.sort((a, b) => b.size - a.size);
    } else {
      count += own.files;
      size += own.size;
    }
    out.rest = count > 0 ? { count, size } : null;
  }
  return top;
}

// The legend: the largest types of the result by the size on show, each
// with its colour; the same colours mark the type table's rows.
// Kept per result and size (a result holds thousands of types to sort).
let LEGEND = { result: null, key: '', list: [] };
function mapLegend() {
  const key = shownKey();
  if (LEGEND.result !== LAST || LEGEND.key !== key) {
    LEGEND = { result: LAST, key, list: typeRows(LAST, key).slice(0, TYPE_COLORS.length).map((t, i) => ({ ext: t.ext, color: TYPE_COLORS[i] })) };
  }
  return LEGEND.list;
}

// The colour of a cell; files by the type their name gives (the rule of the
// type table), so that any answer's files match the legend.
function cellColor(cell, colors) {
  if (cell.kind === 'rest') return REST_COLOR;
  if (cell.kind === 'dir') return null;
  if (cell.own) return OTHER_COLOR;
  return colors.get(fileType(cell.name)) || OTHER_COLOR;
}

// ---- the map on show ----
// tree: the answer drawn; path: its folder; minSize: what it was asked
// with; cells: the layout; sel: the selected cell's index; hover: the cell
// under the pointer.
const NEST = { result: null, tree: null, path: null, minSize: 0, key: 'size', cells: [], sel: -1, hover: -1, w: 0, h: 0, seq: 0, theme: null };

function nestBox() {
  const canvas = $('nmap');
  const width = Math.max(200, Math.floor(canvas.parentElement.getBoundingClientRect().width || 800));
  const main = document.querySelector('main');
  const top = canvas.getBoundingClientRect().top - main.getBoundingClientRect().top + main.scrollTop;
  const room = main.clientHeight - top - 18;
  return { w: width, h: Math.round(Math.max(300, Math.min(room, width * 1.2))) };
}

// Finds the folder node of `path` in a map tree through an index of the
// tree's folders by path, made once per tree (no recursion: trees can be
// deep); a zoom then finds its folder at once.
const MAP_INDEXES = new WeakMap();
function findMapNode(tree, path) {
  if (!tree) return null;
  let index = MAP_INDEXES.get(tree);
  if (!index) {
    index = new Map();
    const stack = [tree];
    while (stack.length) {
      const n = stack.pop();
      // The first met wins (a path met twice: overlapping roots).
      if (n.dir && !index.has(n.path)) index.set(n.path, n);
      for (const c of n.children || []) if (c.dir) stack.push(c);
    }
    MAP_INDEXES.set(tree, index);
  }
  return index.get(path) || null;
}

// An answer of map_tree, with its paths.
const mapAnswer = tree => (tree && typeof tree === 'object' && Array.isArray(tree.children) ? withPaths(tree) : null);

// The program leaves out a cell's path where it is its folder's path, the
// separator and its name: joined here, once per answer.
function withPaths(tree) {
  const sep = typeof tree.sep === 'string' ? tree.sep : '/';
  const stack = [tree];
  while (stack.length) {
    const folder = stack.pop();
    for (const c of folder.children || []) {
      if (typeof c.path !== 'string') c.path = folder.path + sep + c.name;
      if (c.children && c.children.length) stack.push(c);
    }
  }
  return tree;
}

// The map's question for a result that has just arrived, asked before the
// result is unpacked and shown: the answer is then on its way while the
// page builds the result. The box is measured with the results shown for
// a moment in the same task (no frame sees it); the first drawing of that
// result takes the answer when it asks the same question.
let EARLY = null;
function askMapEarly(r) {
  EARLY = null;
  const rows = r && r.tree && r.tree.rows;
  if (MAPVIEW !== 'nested' || !Array.isArray(rows)) return;
  // The top's row always spells out its path.
  const top = packedFolder(rows, '', r.tree.sep);
  const key = SIZEMODE === 'disk' && hasDisk({ tree: top, types: r.types }) ? 'disk' : 'size';
  const size = top[key] || 0;
  // Laid out as the result will be shown: its cards, no failures listed
  // until they are asked for, the map's line for an unreadable top.
  const results = $('results'), failures = $('failsec'), error = $('maperr');
  const was = [results.hidden, failures.hidden, error.hidden];
  results.hidden = false;
  failures.hidden = true;
  error.hidden = !top.error;
  renderCards(r, size);
  renderCrumb([top]);
  const box = nestBox();
  [results.hidden, failures.hidden, error.hidden] = was;
  const early = { result: r, path: top.path, key, minSize: mapMinSize(size, box.w, box.h), cells: mapCellBudget(box.w, box.h), tree: null };
  early.answer = invoke('map_tree', { path: early.path, min_size: early.minSize, max_cells: early.cells, key })
    .then(tree => (early.tree = mapAnswer(tree)), () => null);
  EARLY = early;
}

// The early question for the map of `path` of the result on show, if it
// asked the same; it is taken once.
function takeEarlyMap(path, key, minSize, cells) {
  const early = EARLY;
  EARLY = null;
  return early && early.result === LAST && early.path === path && early.key === key &&
    early.minSize === minSize && early.cells === cells ? early : null;
}

async function fetchMapTree(node, minSize, key, cells, early) {
  if (early) {
    const tree = await early.answer;
    if (tree) return tree;
  }
  try {
    const tree = mapAnswer(await invoke('map_tree', { path: node.path, min_size: minSize, max_cells: cells, key }));
    if (tree) return tree;
  } catch (e) {
    // A program without the index: the result's own folders then.
  }
  return mapTreeFromResult(node, minSize, cells, key);
}

// Draws the nested map of `node` (a folder of the result). What the map
// already holds of it is drawn at once; the answer to a fresh question
// redraws it. `focus` as for renderMap.
function drawNested(node, focus) {
  const box = nestBox();
  const window0 = window.innerWidth + 'x' + window.innerHeight;
  const key = shownKey();
  const size = node[key] || 0;
  const minSize = mapMinSize(size, box.w, box.h);
  const cells = mapCellBudget(box.w, box.h);
  const seq = ++NEST.seq;
  // A new result: what the map held belongs to the one before; the map's
  // box takes its size at once (the page below is placed as it will stay)
  // and hides the cells of the result before until the answer comes (a
  // canvas cleared would be copied to the screen once more).
  if (NEST.result !== LAST) {
    Object.assign(NEST, { result: LAST, tree: null, path: null, cells: [], sel: -1, hover: -1, deep: null, w: box.w, h: box.h });
    sizeNestedCanvas(box.w, box.h);
    $('nmap').classList.add('stale');
    paintOverlay();
    // The legend is the result's: laid out with the page, not with the map.
    renderLegend();
  }
  // A map that is here already is drawn in this task.
  const drawnNow = (tree, treeMinSize) => {
    showNested(tree, treeMinSize, key, node.path, box, focus);
    $('nmap').setAttribute('aria-busy', 'false');
    askDeeper(node.path);
    return Promise.resolve();
  };
  const held = heldMapNode(node.path, key, minSize);
  if (held && held.fine) {
    // The finer answer is gathered to today's limit and cell budget, as
    // the program would have answered.
    return held.deep ? drawnNow(gatherMapTree(held.node, minSize, cells), minSize) : drawnNow(held.node, held.minSize);
  }
  // The answer to the question asked as the result arrived.
  const early = takeEarlyMap(node.path, key, minSize, cells);
  if (early && early.tree) return drawnNow(early.tree, minSize);
  if (held) showNested(held.node, held.minSize, key, node.path, box, focus);
  $('nmap').setAttribute('aria-busy', 'true');
  // The finer answer on its way may hold the folder: it is waited for
  // rather than asked for twice at once.
  const deep = NEST.deep && NEST.deep.result === LAST && NEST.deep.key === key && !NEST.deep.tree ? NEST.deep.coming : null;
  if (deep) {
    return deep.then(() => {
      if (seq !== NEST.seq || MAPVIEW !== 'nested' || NEST.result !== LAST) return undefined;
      const found = heldMapNode(node.path, key, minSize);
      if (found && found.fine && found.deep) {
        const same = window0 === window.innerWidth + 'x' + window.innerHeight;
        showNested(gatherMapTree(found.node, minSize, cells), minSize, key, node.path, same ? box : nestBox(), held ? undefined : focus);
        $('nmap').setAttribute('aria-busy', 'false');
        return undefined;
      }
      return drawNestedAsk(node, focus, { box, window0, key, minSize, cells, seq, held });
    });
  }
  return drawNestedAsk(node, focus, { box, window0, key, minSize, cells, seq, held, early });
}

// Asks the program for the map of `node` and shows it, unless another map
// was asked for meanwhile.
function drawNestedAsk(node, focus, { box, window0, key, minSize, cells, seq, held, early }) {
  return fetchMapTree(node, minSize, key, cells, early).then(tree => {
    if (seq !== NEST.seq || MAPVIEW !== 'nested') return;
    // The box measured before the question stands unless the window changed
    // meanwhile: measuring again would lay out the page anew.
    const same = window0 === window.innerWidth + 'x' + window.innerHeight;
    showNested(tree, minSize, key, node.path, same ? box : nestBox(), held ? undefined : focus);
    $('nmap').setAttribute('aria-busy', 'false');
    askDeeper(node.path);
  });
}

// The folder of `path` in an answer the map holds, for a map of `minSize`:
// in the answer on show, or else in the finer answer asked for the whole
// result. It is fine enough when asked with at most twice that limit and
// the folder was opened in it (not left whole when the cells ran out).
function heldMapNode(path, key, minSize) {
  let first = null;
  const deep = NEST.deep && NEST.deep.result === LAST ? NEST.deep : null;
  for (const held of [{ tree: NEST.tree, minSize: NEST.minSize, key: NEST.key, deep: false }, deep]) {
    if (!held || held.key !== key) continue;
    const node = findMapNode(held.tree, path);
    if (!node) continue;
    const opened = node.children.length > 0 || !node.rest || !(node.rest.count > 0);
    const found = { node, minSize: held.minSize, deep: held.deep, fine: opened && held.minSize <= minSize * 2 };
    if (found.fine) return found;
    first = first || found;
  }
  return first;
}

// Once the map of the result's top is on show, a finer answer of the whole
// result is asked for in the background: a zoom into any folder of more
// than a sixteenth of it is then drawn from what the page holds.
const DEEP_FINER = 8;
const DEEP_CELLS = 4;
function askDeeper(path) {
  const result = LAST, key = NEST.key;
  if (!result || path !== result.tree.path || (NEST.deep && NEST.deep.result === result && NEST.deep.key === key)) return;
  const minSize = Math.max(1, Math.floor(NEST.minSize / DEEP_FINER));
  const cells = Math.min(MAP_MAX_CELLS, DEEP_CELLS * mapCellBudget(NEST.w, NEST.h));
  const deep = NEST.deep = { result, key, tree: null, minSize, deep: true, coming: null };
  deep.coming = new Promise(done => requestAnimationFrame(() => setTimeout(done, 0)))
    .then(() => (NEST.deep === deep ? invoke('map_tree', { path, min_size: minSize, max_cells: cells, key }) : null))
    .then(answer => {
      const tree = NEST.deep === deep ? mapAnswer(answer) : null;
      if (tree) {
        deep.tree = tree;
        // Indexed now, while the page waits, not on the first zoom.
        findMapNode(tree, tree.path);
      }
    }, () => { /* no index: every zoom asks then */ })
    .finally(() => { deep.coming = null; });
}

// A map tree asked with a smaller limit, as it would be with `minSize` and
// at most `maxCells` cells: folders opened largest first while their
// entries fit, smaller entries gathered. (The program's own rule.)
function gatherMapTree(tree, minSize, maxCells) {
  const copy = n => Object.assign({}, n, { children: [], rest: null });
  const top = copy(tree);
  // Largest first, the earlier first among equals.
  const heap = [];
  let order = 0;
  const before = (a, b) => (a.size !== b.size ? a.size > b.size : a.order < b.order);
  const push = item => {
    heap.push(item);
    for (let i = heap.length - 1; i > 0;) {
      const up = (i - 1) >> 1;
      if (!before(heap[i], heap[up])) break;
      [heap[i], heap[up]] = [heap[up], heap[i]];
      i = up;
    }
  };
  const pop = () => {
    const out = heap[0], last = heap.pop();
    if (heap.length) {
      heap[0] = last;
      for (let i = 0; ;) {
        const l = 2 * i + 1, r = l + 1;
        let m = i;
        if (l < heap.length && before(heap[l], heap[m])) m = l;
        if (r < heap.length && before(heap[r], heap[m])) m = r;
        if (m === i) break;
        [heap[i], heap[m]] = [heap[m], heap[i]];
        i = m;
      }
    }
    return out;
  };
  push({ from: tree, to: top, size: tree.size || 0, order: order++ });
  let cells = 1;
  while (heap.length) {
    const { from, to } = pop();
    const kids = from.children || [];
    const entries = kids.length + (from.rest ? from.rest.count : 0);
    const big = kids.filter(c => (c.size || 0) >= minSize);
    let restSize = to.size || 0;
    if (cells + big.length <= maxCells) {
      cells += big.length;
      for (const c of big) {
        const out = copy(c);
        to.children.push(out);
        restSize -= Math.min(restSize, out.size || 0);
        if (out.dir) push({ from: c, to: out, size: out.size || 0, order: order++ });
      }
    }
    const restCount = entries - to.children.length;
    to.rest = restCount > 0 || restSize > 0 ? { count: restCount, size: restSize } : null;
  }
  return top;
}

function showNested(tree, minSize, key, path, box, focus) {
  const keep = NEST.path === path && NEST.sel >= 0 ? NEST.cells[NEST.sel].path + '\n' + NEST.cells[NEST.sel].kind : null;
  Object.assign(NEST, { tree, minSize, key, path, w: box.w, h: box.h, hover: -1 });
  const laying = performance.now();
  NEST.cells = layoutMapTree(tree, box.w, box.h);
  performance.measure('nestmap layout', { start: laying });
  NEST.sel = keep ? NEST.cells.findIndex(c => c.path + '\n' + c.kind === keep) : -1;
  // Back up from a folder: the folder comes selected.
  if (typeof focus === 'string') NEST.sel = NEST.cells.findIndex(c => c.kind === 'dir' && c.path === focus);
  if (NEST.sel < 0 && NEST.cells.length) NEST.sel = 0;
  paintNested();
  renderLegend();
  const canvas = $('nmap');
  canvas.dataset.path = path;
  if (focus !== undefined) canvas.focus();
  if (focus !== undefined || keep === null) announceSelection();
}

// Redraws the map after a resize from the answer it holds, then asks again
// when the new size wants finer detail.
function redrawNested() {
  if (!NEST.tree) return;
  const box = nestBox();
  const node = BYPATH.get(NEST.path);
  showNested(NEST.tree, NEST.minSize, NEST.key, NEST.path, box);
  if (node && mapMinSize(node[NEST.key] || 0, box.w, box.h) * 2 < NEST.minSize) drawNested(node);
}

const snap = v => Math.round(v);

// The theme's colours for the map, read once per paint (each read of the
// computed style can make the page work out its styles again).
function mapTheme() {
  const style = getComputedStyle(document.documentElement);
  const read = (name, fallback) => style.getPropertyValue(name).trim() || fallback;
  return { background: read('--mapbg', '#0b1220'), frame: read('--mapframe', '#1e293b'), edge: read('--mapedge', '#475569'),
    fg: read('--fg', '#e2e8f0'), bg: read('--bg', '#0f172a') };
}

// Text widths by font and text: labels are measured once, not on every
// paint (a resize paints the same labels again). Bounded: emptied when full.
// One table per font, so that a look-up makes no new string.
const TEXT_WIDTHS = new Map();
const TEXT_WIDTHS_MAX = 50000;
function textWidth(g, pen, text) {
  let widths = TEXT_WIDTHS.get(pen.font);
  if (!widths) TEXT_WIDTHS.set(pen.font, widths = new Map());
  let width = widths.get(text);
  if (width === undefined) {
    if (widths.size >= TEXT_WIDTHS_MAX) widths.clear();
    widths.set(text, width = g.measureText(text).width);
  }
  return width;
}

// Makes the canvas's store at least w × h pixels (at one device pixel per
// CSS pixel); answers whether it was made anew.
function growCanvasStore(c, w, h) {
  const up = v => Math.ceil(v / CANVAS_STEP) * CANVAS_STEP;
  const cw = c.width >= w ? c.width : up(w), ch = c.height >= h ? c.height : up(h);
  if (c.width === cw && c.height === ch) return false;
  c.width = cw;
  c.height = ch;
  return true;
}

// Gives the canvas the box's size. Making a canvas's store anew (a new
// width or height) is slow, slower than painting the map: at one device
// pixel per CSS pixel the store only grows, in steps, and the canvas shows
// its top left corner (object-fit: none), so a smaller box (or a larger one
// within the step) is only a new box. At other pixel ratios the store is the
// box's size in device pixels. Answers whether the store was made anew.
const CANVAS_STEP = 128;
function sizeNestedCanvas(w, h) {
  const c = $('nmap');
  const ratio = window.devicePixelRatio || 1;
  const keep = ratio === 1;
  let changed = false;
  if (keep) changed = growCanvasStore(c, w, h);
  else if (c.width !== Math.round(w * ratio) || c.height !== Math.round(h * ratio)) {
    c.width = Math.round(w * ratio);
    c.height = Math.round(h * ratio);
    changed = true;
  }
  const fit = keep ? 'none' : 'fill';
  if (c.style.objectFit !== fit) c.style.objectFit = fit;
  if (c.style.width !== w + 'px') c.style.width = w + 'px';
  if (c.style.height !== h + 'px') c.style.height = h + 'px';
  return changed;
}

function paintNested() {
  const painting = performance.now();
  const canvas = $('nmap');
  const ratio = window.devicePixelRatio || 1;
  const { w, h } = NEST;
  sizeNestedCanvas(w, h);
  const g = canvas.getContext('2d');
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  canvas.classList.remove('stale');
  const theme = NEST.theme = mapTheme();
  const { background, frame, edge } = theme;
  g.fillStyle = background;
  g.fillRect(0, 0, w, h);
  const colors = new Map(mapLegend().map(l => [l.ext, l.color]));
  // One path per colour: folders by depth (a folder's frame lies over its
  // parent's), then the gathered cells with their hatching, then the files,
  // which lie over no other cell.
  const frames = [];
  const fills = new Map([[REST_COLOR, new Path2D()]]);
  const hatch = new Path2D();
  const labels = [];
  for (const cell of NEST.cells) {
    const x0 = snap(cell.x), y0 = snap(cell.y), x1 = snap(cell.x + cell.w), y1 = snap(cell.y + cell.h);
    const cw = x1 - x0, ch = y1 - y0;
    if (cw <= 0 || ch <= 0) continue;
    if (cell.kind === 'dir') {
      const at = frames[cell.depth] || (frames[cell.depth] = { edge: new Path2D(), inside: new Path2D() });
      at.edge.rect(x0, y0, cw, ch);
      if (cw > 2 && ch > 2) at.inside.rect(x0 + 1, y0 + 1, cw - 2, ch - 2);
      if (cell.header) labels.push([cell, x0, y0, cw, cell.header, frame, true]);
      else if (!cell.inner) labels.push([cell, x0, y0, cw, ch, frame, false]);
      continue;
    }
    const fill = cellColor(cell, colors);
    // Neighbouring files part by a line of the background where they are wide enough.
    const gap = cw > 3 && ch > 3 ? 1 : 0;
    let path = fills.get(fill);
    if (!path) fills.set(fill, path = new Path2D());
    path.rect(x0, y0, cw - gap, ch - gap);
    if (cell.kind === 'rest' && cw > 6 && ch > 6) {
      for (let d = 6; d < cw + ch; d += 6) {
        hatch.moveTo(x0 + Math.max(0, d - ch), y0 + Math.min(d, ch));
        hatch.lineTo(x0 + Math.min(d, cw), y0 + Math.max(0, d - cw));
      }
    }
    if (cw - gap >= 30 && ch - gap >= 15) labels.push([cell, x0, y0, cw - gap, ch - gap, fill, false]);
  }
  for (const at of frames) {
    if (!at) continue;
    g.fillStyle = edge;
    g.fill(at.edge);
    g.fillStyle = frame;
    g.fill(at.inside);
  }
  for (const [color, path] of fills) {
    g.fillStyle = color;
    g.fill(path);
    if (color !== REST_COLOR) continue;
    g.strokeStyle = background;
    g.globalAlpha = 0.35;
    g.lineWidth = 1;
    g.stroke(hatch);
    g.globalAlpha = 1;
  }
  const pen = { font: '', inks: new Map() };
  for (const l of labels) drawLabel(g, pen, ...l);
  paintOverlay();
  performance.measure('nestmap paint', { start: painting });
}

// A label in the cell's top left: the name and, below it when there is
// room, the size; only what fits whole at 11 px or more (a long name is
// shortened with an ellipsis, but to no fewer than three characters).
// `pen` keeps the font set and the ink of each fill across the labels of
// one paint.
function drawLabel(g, pen, cell, x, y, w, h, fill, header) {
  if (w < 30 || h < 15) return;
  let ink = pen.inks.get(fill);
  if (!ink) pen.inks.set(fill, ink = labelInk(fill, fill));
  const font = px => {
    const f = labelFont(px);
    if (pen.font !== f) g.font = pen.font = f;
  };
  g.fillStyle = ink;
  g.textBaseline = 'top';
  font(12);
  const sizeText = hsize(cell.size);
  const room = w - 8;
  const name = cellName(cell);
  let text = header ? name + '  ' + sizeText : name;
  if (header && textWidth(g, pen, text) > room) text = name;
  text = fitText(g, pen, text, room);
  if (!text) return;
  g.fillText(text, x + 4, y + 2);
  if (!header && h >= 32) {
    font(LABEL_MIN_PX);
    const second = cell.kind === 'rest' ? tr('nmap.restSize', { size: sizeText }) : sizeText;
    if (textWidth(g, pen, second) <= room) g.fillText(second, x + 4, y + 17);
  }
}

const labelFont = px => (px === 12 ? '600 ' : '') + px + 'px "Segoe UI","Microsoft YaHei","Noto Sans CJK SC",sans-serif';

// The first labels drawn on a canvas make the browser find and load their
// fonts (Chinese ones are large), and the first drawing makes the canvas's
// context and its store, as large as the map can be in the window: done
// while the page waits for a scan, not on the first map.
function warmNestedMap() {
  if ((window.devicePixelRatio || 1) === 1) growCanvasStore($('nmap'), window.innerWidth, document.querySelector('main').clientHeight);
  const g = $('nmap').getContext('2d');
  for (const px of [12, LABEL_MIN_PX]) {
    g.font = labelFont(px);
    g.measureText(tr('nmap.others') + ' 1.5 MiB abc');
    g.fillText(tr('nmap.others') + ' 1.5 MiB abc', 0, 0);
  }
  g.clearRect(0, 0, $('nmap').width, $('nmap').height);
}

// The longest head of `text` (with an ellipsis, three characters at least)
// that fits in `room` pixels, or ''.
function fitText(g, pen, text, room) {
  if (textWidth(g, pen, text) <= room) return text;
  const chars = Array.from(text);
  const cut = n => chars.slice(0, n).join('') + '…';
  if (chars.length - 1 < 3 || textWidth(g, pen, cut(3)) > room) return '';
  let fits = 3, fails = chars.length;
  while (fails - fits > 1) {
    const mid = (fits + fails) >> 1;
    if (textWidth(g, pen, cut(mid)) <= room) fits = mid; else fails = mid;
  }
  return cut(fits);
}

// The selection and the hovered cell, as two rings laid over the map: a
// ring that moves repaints only itself, where a canvas over the map would
// be copied whole to the screen on every move.
function paintOverlay() {
  const [hover, sel] = $('nmap-over').children;
  // A ring `width` wide inside the cell, over its neighbours where the cell is narrower.
  const place = (ring, i, width) => {
    const c = NEST.cells[i];
    ring.hidden = !c;
    if (!c) return;
    const x0 = snap(c.x), y0 = snap(c.y);
    const style = ring.style;
    style.left = x0 + 'px';
    style.top = y0 + 'px';
    style.width = Math.max(width + 1, snap(c.x + c.w) - x0) + 'px';
    style.height = Math.max(width + 1, snap(c.y + c.h) - y0) + 'px';
  };
  place(hover, NEST.hover >= 0 && NEST.hover !== NEST.sel ? NEST.hover : -1, 1);
  place(sel, NEST.sel, 4);
}

function renderLegend() {
  const legend = mapLegend();
  const box = $('maplegend');
  // The same legend is not made again (each zoom and resize would lay it out anew).
  if (box.legendOf === legend && box.legendLang === LANG) return;
  box.legendOf = legend;
  box.legendLang = LANG;
  box.innerHTML = legend.map(l => '<span class="lg"><span class="sw"></span>' + esc(typeLabel(l.ext)) + '</span>').join('') +
    '<span class="lg"><span class="sw"></span>' + esc(tr('nmap.others')) + '</span><span class="lg"><span class="sw rest"></span>' +
    esc(tr('nmap.gathered')) + '</span>';
  const swatches = box.querySelectorAll('.sw');
  legend.forEach((l, i) => { swatches[i].style.background = l.color; });
  swatches[legend.length].style.background = OTHER_COLOR;
  swatches[legend.length + 1].style.background = REST_COLOR;
}

// ---- reading the map ----
// The deepest cell at (x, y) in map pixels, or -1.
function cellAt(x, y) {
  for (let i = NEST.cells.length - 1; i >= 0; i--) {
    const c = NEST.cells[i];
    if (x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h) return i;
  }
  return -1;
}

const shareOf = cell => {
  const total = NEST.tree ? NEST.tree.size || 0 : 0;
  return total > 0 ? cell.size / total : 0;
};
const shareText = cell => (100 * shareOf(cell)).toFixed(1) + '%';

// What a cell says on hover and to a screen reader.
function cellTitle(cell) {
  return cell.kind === 'rest' ? tr('nmap.restTitle', { name: cellName(cell), path: cell.path })
    : cell.own ? tr('nmap.ownTitle', { n: cell.files, path: cell.path }) : cell.path;
}
function cellSpeech(cell) {
  return tr('nmap.speech', { name: cellName(cell), size: hsize(cell.size), share: shareText(cell) }) +
    (cell.kind === 'dir' ? tr('nmap.speechFolder') : '');
}

function showTip(cell, clientX, clientY) {
  const tip = $('maptip');
  const when = timeText(cell.modified);
  tip.replaceChildren();
  const lines = [cellTitle(cell), tr('nmap.tipSize', { size: hsize(cell.size), share: shareText(cell) }), exactBytes(cell.size)];
  if (when) lines.push(tr('nmap.modified', { when }));
  lines.forEach((t, i) => {
    const line = document.createElement('div');
    if (!i) line.className = 'tippath';
    line.textContent = t;
    tip.appendChild(line);
  });
  tip.hidden = false;
  const bw = tip.offsetWidth, bh = tip.offsetHeight;
  tip.style.left = Math.max(4, Math.min(clientX + 14, window.innerWidth - bw - 4)) + 'px';
  tip.style.top = Math.max(4, clientY + 18 + bh > window.innerHeight ? clientY - bh - 10 : clientY + 18) + 'px';
}

function announceSelection() {
  const cell = NEST.cells[NEST.sel];
  $('mapsay').textContent = cell ? cellSpeech(cell) : '';
  $('nmap').setAttribute('aria-label', tr('nmap.label', { what: cell ? cellSpeech(cell) : tr('nmap.empty') }));
}

// Selects cell `i`; the list view and the tables learn of it by the page event.
function selectCell(i, quiet) {
  if (i < 0 || i >= NEST.cells.length) return;
  NEST.sel = i;
  paintOverlay();
  announceSelection();
  if (!quiet) document.dispatchEvent(new CustomEvent('tarnwell-select', { detail: { path: NEST.cells[i].path, from: 'map' } }));
}

// Selects the cell of `path` where the map draws it, or else the deepest
// drawn folder that holds it. Answers whether anything was selected.
function selectPath(path) {
  if (MAPVIEW !== 'nested' || !NEST.cells.length) return false;
  let best = -1;
  NEST.cells.forEach((c, i) => {
    if (c.kind === 'rest') return;
    if (c.path === path) best = i;
    else if (c.kind === 'dir' && best < 0 && pathWithin(c.path, path)) best = i;
  });
  if (best < 0) return false;
  selectCell(best, true);
  return true;
}

// The neighbour of the selected cell in a direction: among the cells of
// the same folder the nearest one that lies that way; with none, the
// folder's own neighbour.
function neighbour(from, dx, dy) {
  for (let at = from; at >= 0; at = NEST.cells[at].parent) {
    const a = NEST.cells[at];
    const ax = a.x + a.w / 2, ay = a.y + a.h / 2;
    let best = -1, bestCost = Infinity;
    NEST.cells.forEach((c, i) => {
      if (i === at || c.parent !== a.parent) return;
      // It must lie beyond the cell's edge in that direction.
      const beyond = dx > 0 ? c.x >= a.x + a.w - 0.5 : dx < 0 ? c.x + c.w <= a.x + 0.5 : dy > 0 ? c.y >= a.y + a.h - 0.5 : c.y + c.h <= a.y + 0.5;
      if (!beyond) return;
      const cx = Math.max(c.x, Math.min(ax, c.x + c.w)), cy = Math.max(c.y, Math.min(ay, c.y + c.h));
      const along = dx ? Math.abs(cx - ax) : Math.abs(cy - ay);
      const across = dx ? Math.abs(cy - ay) : Math.abs(cx - ax);
      const cost = along + 2 * across;
      if (cost < bestCost) { bestCost = cost; best = i; }
    });
    if (best >= 0) return best;
  }
  return -1;
}

// The folder a cell zooms into: its own for a folder, else the one it lies in
// (null when that is the folder on show).
function zoomTarget(cell) {
  if (!cell) return null;
  if (cell.kind === 'dir') return cell;
  return cell.parent >= 0 ? NEST.cells[cell.parent] : null;
}

// Zooms into a folder cell: the result's folders on the way become
// reachable for the breadcrumb and the way back up.
async function zoomInto(cell, focus) {
  const chain = [];
  for (let c = cell; c; c = c.parent >= 0 ? NEST.cells[c.parent] : null) chain.unshift(c);
  const result = LAST;
  let node = BYPATH.get(NEST.path);
  for (const c of chain) {
    // Subfolders the page was not sent are asked for on the way.
    if (node && node.children === null && !(await openFolder(node))) break;
    if (LAST !== result) return;
    const next = node && (node.children || []).find(k => k.path === c.path);
    if (!next) break;
    BYPATH.set(next.path, next);
    PARENT.set(next.path, node.path);
    node = next;
  }
  if (node && node.path === cell.path) renderMap(cell.path, focus);
}

function openMapMenu(i) {
  const cell = NEST.cells[i];
  if (!cell) return;
  const box = $('nmap').getBoundingClientRect();
  showCtx(cell.path, box.left + cell.x + 8, box.top + cell.y + Math.min(cell.h, 24));
  CTXFROM = $('nmap');
  $('ctx').querySelector('button').focus();
}

function bindNestedMap() {
  const canvas = $('nmap');
  const local = e => {
    const box = canvas.getBoundingClientRect();
    return cellAt(e.clientX - box.left, e.clientY - box.top);
  };
  canvas.addEventListener('mousemove', e => {
    const i = local(e);
    if (i !== NEST.hover) {
      NEST.hover = i;
      paintOverlay();
    }
    if (i >= 0) showTip(NEST.cells[i], e.clientX, e.clientY); else $('maptip').hidden = true;
  });
  canvas.addEventListener('mouseleave', () => {
    NEST.hover = -1;
    paintOverlay();
    $('maptip').hidden = true;
  });
  canvas.addEventListener('click', e => {
    const i = local(e);
    if (i >= 0) selectCell(i);
  });
  canvas.addEventListener('dblclick', e => {
    const target = zoomTarget(NEST.cells[local(e)]);
    if (target) zoomInto(target, null);
  });
  canvas.addEventListener('contextmenu', e => {
    const i = local(e);
    e.stopPropagation();
    if (i < 0) { closeCtx(); return; }
    selectCell(i);
    openCtx(e, NEST.cells[i].path);
  });
  canvas.addEventListener('keydown', e => {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    const moves = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
    if (moves[e.key]) {
      e.preventDefault();
      const next = NEST.sel < 0 ? 0 : neighbour(NEST.sel, ...moves[e.key]);
      if (next >= 0) selectCell(next);
      return;
    }
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      e.stopPropagation();
      const target = zoomTarget(NEST.cells[NEST.sel]);
      if (target) zoomInto(target, null); else openMapMenu(NEST.sel);
      return;
    }
    if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
      e.preventDefault();
      e.stopPropagation();
      openMapMenu(NEST.sel);
    }
  });
  canvas.addEventListener('focus', announceSelection);
  document.addEventListener('tarnwell-select', e => {
    if (e.detail && e.detail.from !== 'map' && typeof e.detail.path === 'string') selectPath(e.detail.path);
  });
  for (const b of document.querySelectorAll('#mapview button')) b.addEventListener('click', () => setMapView(b.dataset.view));
  setTimeout(warmNestedMap, 0);
}

// The switch between the nested map and the one-level folder map; the
// choice is kept where the page can keep it.
function setMapView(view) {
  MAPVIEW = view === 'folders' ? 'folders' : 'nested';
  try { localStorage.setItem('tarnwell-map-view', MAPVIEW); } catch (e) { /* not kept then */ }
  renderMapView();
  if (LAST && !$('results').hidden) renderMap(MAPPATH);
}

function renderMapView() {
  const nested = MAPVIEW === 'nested';
  $('map').style.display = nested ? 'none' : '';
  $('nmapbox').hidden = !nested;
  $('maplegend').hidden = !nested;
  for (const b of document.querySelectorAll('#mapview button')) b.setAttribute('aria-pressed', String(b.dataset.view === MAPVIEW));
  $('maphint').textContent = tr(nested ? 'map.nestedKeys' : 'map.keys');
  if (!nested) $('maptip').hidden = true;
}
