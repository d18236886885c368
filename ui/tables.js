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
const pathAttrs = p => ' data-path="' + esc(p) + '" tabindex="0" title="右键或 Shift+F10 打开菜单"';

function renderTop() {
  if (!LAST) return;
  const all = LAST.top_files || [];
  const q = FILTERTOP.trim().toLowerCase();
  const onDisk = shownKey() === 'disk';
  const rows = sortBy(all.filter(f => (FILTERTYPE === null || fileType(f.name) === FILTERTYPE) &&
    (!q || String(f.path).toLowerCase().includes(q) || String(f.name || '').toLowerCase().includes(q)))
    .map(f => (onDisk ? Object.assign({}, f, { size: f.disk || 0 }) : f)), SORTTOP);
  $('topcount').textContent = '共 ' + rows.length + ' / ' + all.length + ' 条 · 点表头排序 · 右键定位/复制';
  if (!rows.length) {
    const filter = [q ? FILTERTOP : '', FILTERTYPE === null ? '' : typeLabel(FILTERTYPE)].filter(Boolean).join(' · ');
    $('topbox').innerHTML = '<div class="empty">' + (filter ? '没有匹配「' + esc(filter) + '」的文件。' : '没有文件。') + '</div>';
    return;
  }
  $('topbox').innerHTML = '<table><tr>' + sortHeader('大小', 'size', SORTTOP, 'num') + sortHeader('文件名', 'name', SORTTOP) +
    '<th>路径</th></tr>' + rows.map(f => '<tr><td class="num">' + esc(hsize(f.size)) + '</td><td>' + esc(f.name || '') +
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
  return ['未检测', '未检测重复文件（扫描时关闭了「重复文件检测」）。'];
}

// Copies that share their storage with another copy (reflinks, snapshots)
// free nothing when removed; the group says so.
function sharedNote(g) {
  const n = Number(g.shared_copies) || 0;
  if (n <= 0) return '';
  return n + 1 >= g.count ? '共享存储：各份共用同一份数据，删除副本不释放空间'
    : '共享存储：其中 ' + n + ' 份与其他副本共用数据，删除它们不释放空间';
}

function renderDups() {
  const groups = sortBy(LAST.duplicates || [], SORTDUP);
  if (!groups.length) {
    $('dupbox').innerHTML = '<div class="empty">' + (dupsNotSearched(LAST) || ['', '未发现重复文件。'])[1] + '</div>';
    return;
  }
  const shown = SHOWALLDUPS ? groups : groups.slice(0, 60);
  $('dupbox').innerHTML = '<div class="quick dupnote">共 ' + groups.length +
    ' 组 · 右键任一路径可定位；点「全部」展开所有副本</div><table><tr>' +
    sortHeader('可释放', 'wasted', SORTDUP, 'num') + sortHeader('份数', 'count', SORTDUP, 'num') + '<th>路径</th></tr>' +
    shown.map((g, i) => '<tr><td class="num">' + esc(hsize(g.wasted)) + '</td><td class="num">' +
      esc(g.count) + '</td><td class="path" data-group="' + i + '">' + pathLines(g.paths.slice(0, 3)) +
      (g.paths.length > 3 ? '<a class="more" data-group="' + i + '" tabindex="0" role="button">+ 全部 ' + g.paths.length + ' 份</a>' : '') +
      (sharedNote(g) ? '<div class="quick sharednote">' + esc(sharedNote(g)) + '</div>' : '') +
      (g.stale ? '<div class="quick stalenote">' + esc(STALE_NOTE) + '</div>' : '') +
      '</td></tr>').join('') + '</table>' +
    (shown.length < groups.length ? '<button type="button" class="ghost sm" id="dup-all">显示全部 ' + groups.length + ' 组（当前 ' + shown.length + ' 组）</button>' : '');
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
  $('failbox').innerHTML = (list.length ? '<table><tr><th>路径</th><th>错误</th></tr>' + list.map(n =>
    '<tr><td class="path rowpath"' + pathAttrs(n.path) + '>' + esc(n.path) + '</td><td>' + esc(n.error) + '</td></tr>').join('') +
    '</table>' : '') + (rest ? '<div class="quick failnote">另有 ' + rest + ' 项无法读取的条目没有记录路径。</div>' : '');
  $('failcount').textContent = '共 ' + list.length + ' 个文件夹';
}

// The cards, in the size on show.
function renderCards(r) {
  const wasted = (r.duplicates || []).reduce((sum, g) => sum + g.wasted, 0);
  const cards = [
    ['已统计', hsize(r.tree[shownKey()] || 0)], ['文件', grouped(r.files)], ['目录', grouped(r.dirs)],
    ['重复可释放', (dupsNotSearched(r) || [hsize(wasted)])[0]], ['读取失败', grouped(r.errors)], ['耗时', (r.elapsed_ms / 1000).toFixed(1) + 's'],
  ];
  if (r.cancelled) cards.push(['状态', '已停止（部分结果）']);
  // With read failures, their card lists them.
  $('cards').innerHTML = cards.map(([k, v]) => (k === '读取失败' && r.errors > 0
    ? '<div class="card fails" role="button" tabindex="0" aria-expanded="' + !$('failsec').hidden +
      '" aria-controls="failsec" title="列出无法读取的文件夹">'
    : '<div class="card' + (k === '状态' ? ' state' : '') + '">') + '<div class="v">' + esc(v) + '</div><div class="k">' + esc(k) + '</div></div>').join('');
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
  renderTypes();
  renderTop();
  renderDups();
  $('results').hidden = false;
  renderMap(r.tree.path);
  LASTOPENED = opened;
  setStatus(resultStatus(r));
}

// The scan file the result on show was read from, if any.
let LASTOPENED = '';

// The status line of a result, in the size on show.
function resultStatus(r) {
  return (LASTOPENED ? '已打开扫描文件 ' + LASTOPENED + '：' : r.cancelled ? '已停止。' : '扫描完成：') + grouped(r.files) + ' 文件，' +
    hsize(r.tree[shownKey()] || 0) + (shownKey() === 'disk' ? '（占用空间）' : '') +
    (r.errors > 0 ? '（' + r.errors + ' 项无法读取，已跳过）' : '') +
    (r.excluded > 0 ? '（已排除 ' + grouped(r.excluded) + ' 项）' : '') + ' · 右键条目可定位到' + PLATFORM.fileManager +
    overlapNote();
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
    try { await invoke('reveal_in_explorer', { path }); } catch (e) { setStatus('定位失败：' + e, 'err'); }
  } else if (act === 'open') {
    try { await invoke('open_path', { path }); } catch (e) { setStatus('打开失败：' + e, 'err'); }
  } else if (act === 'copy') {
    setStatus(await copyText(path) ? '已复制路径' : '复制失败');
  } else if (act === 'copyname') {
    const name = path.slice(Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/')) + 1);
    setStatus(await copyText(name) ? '已复制文件名' : '复制失败');
  } else if (act === 'refresh') {
    await refreshFolder(path);
  }
}
