// The result view: cards, the largest files and duplicates tables, the context menu.
'use strict';

// Texts compare naturally ("IMG_2" before "IMG_11"), by the user's locale.
const NATURAL = new Intl.Collator(undefined, { numeric: true });

function sortBy(list, sort) {
  return list.slice().sort((a, b) => {
    const x = a[sort.key], y = b[sort.key];
    const diff = typeof list[0][sort.key] === 'string'
      ? NATURAL.compare(String(x == null ? '' : x), String(y == null ? '' : y))
      : (x || 0) - (y || 0);
    return diff * sort.dir;
  });
}

// A header click: the current key flips its direction; a new key starts
// descending for numbers and ascending (A to Z) for names.
function nextSort(sort, key) {
  if (sort.key === key) return { key, dir: -sort.dir };
  return { key, dir: key === 'name' ? 1 : -1 };
}

function sortHeader(label, key, sort, cls) {
  const current = sort.key === key;
  const arrow = current ? (sort.dir < 0 ? ' ↓' : ' ↑') : '';
  return '<th class="sortable' + (cls ? ' ' + cls : '') + '" data-key="' + key + '"' +
    (current ? ' aria-sort="' + (sort.dir < 0 ? 'descending' : 'ascending') + '"' : '') +
    '><button type="button" class="thbtn">' + label + '<span class="arrow">' + arrow + '</span></button></th>';
}

// An element that carries a path for the context menu, reachable by Tab.
const pathAttrs = p => ' data-path="' + esc(p) + '" tabindex="0" title="' + esc(tr('ctx.hint')) + '"';

// A table cell with a size, its exact byte count in the tooltip.
const sizeCell = b => '<td class="num" title="' + esc(exactBytes(b)) + '">' + esc(hsize(b)) + '</td>';

function renderTop() {
  if (!LAST) return;
  const all = LAST.top_files || [];
  const q = FILTERTOP.trim().toLowerCase();
  const onDisk = shownKey() === 'disk';
  const rows = sortBy(all.filter(f => (FILTERTYPE === null || fileType(f.name) === FILTERTYPE) &&
    (!q || String(f.path).toLowerCase().includes(q) || String(f.name || '').toLowerCase().includes(q)))
    .map(f => (onDisk ? Object.assign({}, f, { size: f.disk || 0 }) : f)), SORTTOP);
  $('topcount').textContent = tr('top.count', { shown: rows.length, all: all.length });
  if (!rows.length) {
    const filter = [q ? FILTERTOP : '', FILTERTYPE === null ? '' : typeLabel(FILTERTYPE)].filter(Boolean).join(' · ');
    $('topbox').innerHTML = '<div class="empty">' + esc(filter ? tr('top.noMatch', { filter }) : tr('top.none')) + '</div>';
    return;
  }
  $('topbox').innerHTML = '<table><tr>' + sortHeader(esc(tr('col.size')), 'size', SORTTOP, 'num') + sortHeader(esc(tr('col.name')), 'name', SORTTOP) +
    '<th>' + esc(tr('col.path')) + '</th></tr>' + rows.map(f => '<tr>' + sizeCell(f.size) + '<td>' + esc(f.name || '') +
    '</td><td class="path rowpath"' + pathAttrs(f.path) + '>' + esc(f.path) + '</td></tr>').join('') + '</table>';
}

const pathLines = paths => paths.map(p => '<div class="rowpath"' + pathAttrs(p) + '>' + esc(p) + '</div>').join('');

// The duplicates table shows its first 60 groups until the user asks for all.
let SHOWALLDUPS = false;

// A result scanned with the duplicate search switched off: [card value,
// text] that say so (its empty list does not mean that there are none);
// null otherwise.
function dupsNotSearched(r) {
  if ((r.duplicates || []).length || !DUPSOFF) return null;
  return [tr('dup.notSearchedCard'), tr('dup.notSearched')];
}

// Copies that share their storage with another copy (reflinks, snapshots)
// free nothing when removed; the group says so.
function sharedNote(g) {
  const n = Number(g.shared_copies) || 0;
  if (n <= 0) return '';
  return n + 1 >= g.count ? tr('dup.sharedAll') : tr('dup.sharedSome', { n });
}

function renderDups() {
  const groups = sortBy(LAST.duplicates || [], SORTDUP);
  if (!groups.length) {
    $('dupbox').innerHTML = '<div class="empty">' + esc((dupsNotSearched(LAST) || ['', tr('dup.none')])[1]) + '</div>';
    return;
  }
  const shown = SHOWALLDUPS ? groups : groups.slice(0, 60);
  $('dupbox').innerHTML = '<div class="quick dupnote">' + esc(tr('dup.count', { n: groups.length })) + '</div><table><tr>' +
    sortHeader(esc(tr('col.wasted')), 'wasted', SORTDUP, 'num') + sortHeader(esc(tr('col.copies')), 'count', SORTDUP, 'num') +
    '<th>' + esc(tr('col.path')) + '</th></tr>' +
    shown.map((g, i) => '<tr>' + sizeCell(g.wasted) + '<td class="num">' +
      esc(g.count) + '</td><td class="path" data-group="' + i + '">' + pathLines(g.paths.slice(0, 3)) +
      (g.paths.length > 3 ? '<a class="more" data-group="' + i + '" tabindex="0" role="button">' + esc(tr('dup.more', { n: g.paths.length })) + '</a>' : '') +
      (sharedNote(g) ? '<div class="quick sharednote">' + esc(sharedNote(g)) + '</div>' : '') +
      // A group that a refresh touched: only a full scan tells again which
      // of its files are still the same.
      (g.stale ? '<div class="quick stalenote">' + esc(tr('dup.stale')) + '</div>' : '') +
      '</td></tr>').join('') + '</table>' +
    (shown.length < groups.length ? '<button type="button" class="ghost sm" id="dup-all">' + esc(tr('dup.all', { all: groups.length, shown: shown.length })) + '</button>' : '');
  $('dupbox').groups = groups;
}

// The folders that could not be read, with their error texts, depth first
// (the folders that a stop cut short are no failures).
function failedNodes(tree) {
  const out = [], stack = [tree];
  while (stack.length) {
    const n = stack.pop();
    if (readFailed(n)) out.push(n);
    const kids = n.children || [];
    for (let i = kids.length - 1; i >= 0; i--) stack.push(kids[i]);
  }
  return out;
}

function renderFailures(open) {
  const card = document.querySelector('#cards .card.fails');
  if (card) card.setAttribute('aria-expanded', String(open));
  $('failsec').hidden = !open;
  if (!open) return;
  const list = failedNodes(LAST.tree);
  const rest = Math.max(0, (LAST.errors || 0) - list.length);
  $('failbox').innerHTML = (list.length ? '<table><tr><th>' + esc(tr('col.path')) + '</th><th>' + esc(tr('col.error')) + '</th></tr>' +
    list.map(n => '<tr><td class="path rowpath"' + pathAttrs(n.path) + '>' + esc(n.path) + '</td><td>' + esc(fromBackend(n.error)) +
    '</td></tr>').join('') + '</table>' : '') +
    (rest ? '<div class="quick failnote">' + esc(tr('fail.unrecorded', { n: rest })) + '</div>' : '');
  $('failcount').textContent = tr('fail.count', { n: list.length });
}

// The cards, in the size on show.
// `total`: the size on show (given for a result not yet unpacked).
function renderCards(r, total = r.tree[shownKey()] || 0) {
  const wasted = (r.duplicates || []).reduce((sum, g) => sum + g.wasted, 0);
  // [caption key, value, exact bytes of a size]
  const cards = [
    ['card.counted', hsize(total), total], ['card.files', grouped(r.files)], ['card.dirs', grouped(r.dirs)],
    ['card.wasted', (dupsNotSearched(r) || [hsize(wasted)])[0], dupsNotSearched(r) ? undefined : wasted],
    ['card.failed', grouped(r.errors)],
    ['card.elapsed', tr('card.seconds', { s: (r.elapsed_ms / 1000).toFixed(1) })],
  ];
  if (r.cancelled) cards.push(['card.state', tr('card.partial')]);
  // With read failures, their card lists them.
  $('cards').innerHTML = cards.map(([k, v, bytes]) => (k === 'card.failed' && r.errors > 0
    ? '<div class="card fails" role="button" tabindex="0" aria-expanded="' + !$('failsec').hidden +
      '" aria-controls="failsec" title="' + esc(tr('card.listFailed')) + '">'
    : '<div class="card' + (k === 'card.state' ? ' state' : '') + '">') +
    '<div class="v"' + (bytes === undefined ? '' : ' title="' + esc(exactBytes(bytes)) + '"') + '>' + esc(v) + '</div><div class="k"' +
    (k === 'card.failed' && r.errors > 0 ? ' data-more="' + esc(tr('cards.clickToView')) + '"' : '') + '>' + esc(tr(k)) + '</div></div>').join('');
}

// `opened`: the scan file the result was read from, if any (the result on
// show drawn again keeps its own).
function renderResult(r, opened) {
  if (opened === undefined) opened = r === LAST ? LASTOPENED : '';
  if (r !== LAST) {
    SHOWALLDUPS = false;
    FILTERTYPE = null;
  }
  LAST = r;
  // Folders are indexed as the map draws them (renderMap): the map reaches
  // a folder only through its parent's cell, its breadcrumb or the way up,
  // and indexing a tree of 100,000 folders at once holds up the page.
  BYPATH = new Map([[r.tree.path, r.tree]]);
  PARENT = new Map();
  $('failsec').hidden = true;
  renderSizeMode();
  renderCards(r);
  renderFailures(false);
  // The map measures its box and asks the program for its cells before the
  // tables are made: the answer is worked out while the page builds them,
  // and the page is laid out for the map without the new tables in it.
  $('results').hidden = false;
  // Busy until the folder list of the new result is in (the sections below
  // it move when it comes).
  if (!LISTVIEW.shownFor || LISTVIEW.shownFor.deref() !== r) $('results').setAttribute('aria-busy', 'true');
  renderMap(r.tree.path);
  renderTypes();
  renderTop();
  renderDups();
  LASTOPENED = opened;
  setStatus(resultStatus(r));
}

// The scan file the result on show was read from, if any.
let LASTOPENED = '';

// The status line of a result, in the size on show.
function resultStatus(r) {
  return (LASTOPENED ? tr('done.opened', { file: LASTOPENED }) : tr(r.cancelled ? 'done.stopped' : 'done.scanned')) +
    tr('done.summary', { files: grouped(r.files), count: r.files, size: hsize(r.tree[shownKey()] || 0) }) +
    (shownKey() === 'disk' ? tr('done.onDisk') : '') + (r.errors > 0 ? tr('done.skipped', { n: r.errors }) : '') +
    (r.excluded > 0 ? tr('done.excluded', { n: grouped(r.excluded) }) : '') +
    tr('done.hint', { fm: fileManagerName() }) + overlapNote();
}

// ---- context menu ----
// The element the menu was opened from by keyboard; the focus returns there.
let CTXFROM = null;
// Where the main region was scrolled to when the menu opened: the menu
// closes once the page moves under it.
let CTXSCROLL = 0;

// A folder's menu offers to refresh it as well.
function showCtx(path, x, y, el) {
  CTXPATH = path;
  CTXSCROLL = document.querySelector('main').scrollTop;
  const menu = $('ctx');
  const folder = setRefreshItem(isFolderBearer(el) && !scanning);
  menu.style.left = Math.min(x, window.innerWidth - 180) + 'px';
  menu.style.top = Math.min(y, window.innerHeight - (folder ? 185 : 150)) + 'px';
  menu.classList.add('on');
}

function openCtx(e, path, el) {
  e.preventDefault();
  CTXFROM = null;
  showCtx(path, e.clientX, e.clientY, el);
}

// Opened from the keyboard (context-menu key, Shift+F10, Enter on a cell
// that cannot be drilled): below the element, first action focused.
function openCtxFor(el) {
  const box = el.getBoundingClientRect();
  CTXFROM = el;
  showCtx(el.getAttribute('data-path'), box.left + 8, box.top + Math.min(box.height, 24), el);
  $('ctx').querySelector('button').focus();
}

function closeCtx() {
  const menu = $('ctx');
  const wasOpen = menu.classList.contains('on');
  menu.classList.remove('on');
  CTXPATH = null;
  const from = CTXFROM;
  CTXFROM = null;
  if (wasOpen && from && from.isConnected && menu.contains(document.activeElement)) from.focus();
}

async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch (e) {
    try {
      await invoke('copy_to_clipboard', { text });
      return true;
    } catch (e2) {
      return false;
    }
  }
}

async function ctxAction(act) {
  const path = CTXPATH;
  closeCtx();
  if (path == null) return;
  if (act === 'reveal') {
    try { await invoke('reveal_in_explorer', { path }); } catch (e) { setStatus(failText('ctx.revealFailed', e), 'err'); }
  } else if (act === 'open') {
    try { await invoke('open_path', { path }); } catch (e) { setStatus(failText('open.failed', e), 'err'); }
  } else if (act === 'copy') {
    setStatus(tr(await copyText(path) ? 'ctx.copied' : 'ctx.copyFailed'));
  } else if (act === 'copyname') {
    const name = path.slice(Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/')) + 1);
    setStatus(tr(await copyText(name) ? 'ctx.nameCopied' : 'ctx.copyFailed'));
  } else if (act === 'refresh') {
    await refreshFolder(path);
  }
}
