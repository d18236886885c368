// The folder on show as a list of its folders and files, search over the
// whole result, and refreshing one folder. The backend keeps every entry of
// the result; the page asks it for one page of a folder or one list of hits
// at a time and holds only what it shows.
'use strict';

const LIST_PAGE = 100;
const SEARCH_LIMIT = 500;
// What the list shows: the folder, its page of entries, how it is sorted;
// the result it comes from is only looked at, never kept alive by the list.
// shownFor: the result whose list has come (weakly held as well).
const LISTVIEW = { path: null, result: null, offset: 0, count: 0, folder: null, entries: [], sort: { key: 'size', dir: -1 }, seq: 0, shownFor: null };
// The row to focus once the list is drawn: a path, 'first' or 'last'.
let LISTFOCUS = null;
let SEARCHSEQ = 0, SEARCHTIMER = 0;

// A backend without the index answers that the command is not there: the
// list and the search stay hidden then.
const noIndex = e => /^Command \S+ not found/.test(String(e));

const entrySize = e => e[shownKey()] || 0;

// Called whenever the map draws a folder: the list shows the same folder.
// The same folder of the same result is drawn again from what is held.
function listFollow(path) {
  if (!LAST) return;
  const sameResult = !!LISTVIEW.result && LISTVIEW.result.deref() === LAST;
  if (path === LISTVIEW.path && sameResult) {
    renderList();
    return;
  }
  if (!sameResult) clearSearch();
  LISTVIEW.path = path;
  LISTVIEW.result = new WeakRef(LAST);
  LISTVIEW.offset = 0;
  loadList();
}

async function loadList() {
  const seq = ++LISTVIEW.seq;
  const { path, offset, sort } = LISTVIEW;
  const result = LISTVIEW.result && LISTVIEW.result.deref();
  $('listcount').textContent = tr('list.reading');
  try {
    const page = await invoke('list_entries', { path, sort: sort.key, descending: sort.dir < 0, offset, limit: LIST_PAGE });
    if (seq !== LISTVIEW.seq) return;
    $('listsec').hidden = false;
    $('searchsec').hidden = false;
    LISTVIEW.folder = page;
    LISTVIEW.count = page.count || 0;
    LISTVIEW.entries = page.entries || [];
    renderList();
  } catch (e) {
    if (seq !== LISTVIEW.seq) return;
    LISTVIEW.entries = [];
    LISTVIEW.folder = null;
    if (noIndex(e)) {
      $('listsec').hidden = $('searchsec').hidden = true;
    } else {
      $('listsec').hidden = false;
      $('listcount').textContent = '';
      $('listbox').innerHTML = '<div class="empty">' + esc(failText('list.failed', e)) + '</div>';
    }
  } finally {
    if (seq === LISTVIEW.seq && result === LAST) {
      LISTVIEW.shownFor = new WeakRef(result);
      $('results').removeAttribute('aria-busy');
    }
  }
}

function renderList() {
  const { folder, entries, offset, count, sort } = LISTVIEW;
  if (!folder) return;
  const total = folder[shownKey()] || 0;
  const last = offset + entries.length;
  $('listcount').textContent = count ? tr('list.count', { from: grouped(offset + 1), to: grouped(last), total: grouped(count) }) : '';
  $('list-prev').disabled = offset <= 0;
  $('list-next').disabled = last >= count;
  $('listpager').hidden = count <= LIST_PAGE;
  if (!entries.length) {
    $('listbox').innerHTML = '<div class="empty">' + esc(tr('list.empty')) + '</div>';
    return;
  }
  $('listbox').innerHTML = '<table class="listtable"><thead><tr>' + sortHeader(esc(tr('list.name')), 'name', sort) +
    sortHeader(esc(tr('col.size')), 'size', sort, 'num') + '<th>' + esc(tr('types.share')) + '</th>' +
    sortHeader(esc(tr('list.items')), 'items', sort, 'num') + sortHeader(esc(tr('list.modified')), 'modified', sort, 'num') + '</tr></thead><tbody>' +
    entries.map(e => '<tr class="rowpath listrow' + (e.dir ? ' dir' : '') + '" data-path="' + esc(e.path) + '"' + (e.dir ? ' data-dir="1"' : '') +
      ' tabindex="-1"><td class="name">' + esc(e.name) + (e.error ? ' <span class="listerr">' + esc(tr(e.error === STOPPED ? 'list.stopped' : 'list.unreadable')) + '</span>' : '') +
      '</td>' + sizeCell(entrySize(e)) + '<td class="sharecell"><span class="share"><span></span></span>' +
      esc((total > 0 ? 100 * entrySize(e) / total : 0).toFixed(1)) + '%</td><td class="num">' + (e.dir ? esc(grouped(e.items || 0)) : '') +
      '</td><td class="num">' + esc(timeText(e.modified)) + '</td></tr>').join('') + '</tbody></table>';
  const bars = $('listbox').querySelectorAll('.share > span');
  entries.forEach((e, i) => { bars[i].style.width = (total > 0 ? Math.min(100, 100 * entrySize(e) / total) : 0) + '%'; });
  const rows = [...$('listbox').querySelectorAll('tr.listrow')];
  const want = LISTFOCUS;
  LISTFOCUS = null;
  const target = want === 'last' ? rows[rows.length - 1] : want === 'first' ? rows[0]
    : rows.find(r => r.dataset.path === want) || (want ? rows[0] : null);
  (target || rows[0]).tabIndex = 0;
  if (target) target.focus();
}

function listPage(delta, focus) {
  const offset = Math.max(0, LISTVIEW.offset + delta * LIST_PAGE);
  if (offset === LISTVIEW.offset || offset >= LISTVIEW.count) return false;
  LISTVIEW.offset = offset;
  LISTFOCUS = focus || null;
  loadList();
  return true;
}

// The folder's path as the map knows it: the nodes down from the root are
// indexed on the way (the map indexes a folder when it draws its parent),
// their subfolders asked for where the page was not sent them.
async function revealFolder(path) {
  if (!LAST || BYPATH.has(path)) return BYPATH.has(path);
  const result = LAST;
  let node = LAST.tree;
  BYPATH.set(node.path, node);
  while (node && node.path !== path) {
    if (node.children === null && (!(await openFolder(node)) || LAST !== result)) return false;
    const inside = (node.children || []).find(c => c.path === path || pathWithin(c.path, path));
    if (!inside) return false;
    BYPATH.set(inside.path, inside);
    PARENT.set(inside.path, node.path);
    node = inside;
  }
  return !!node;
}

// Opens a folder of the list: the map drills into it and the list follows.
async function openListFolder(path, focus) {
  if (!(await revealFolder(path))) return;
  LISTFOCUS = focus || 'first';
  renderMap(path);
}

function onListKey(e) {
  const row = e.target.closest('tr.listrow');
  if (!row || e.altKey || e.ctrlKey || e.metaKey) return;
  const rows = [...$('listbox').querySelectorAll('tr.listrow')];
  const at = rows.indexOf(row);
  const move = to => {
    e.preventDefault();
    e.stopPropagation();
    row.tabIndex = -1;
    rows[to].tabIndex = 0;
    rows[to].focus();
  };
  if (e.key === 'ArrowDown') {
    if (at + 1 < rows.length) move(at + 1);
    else if (listPage(1, 'first')) e.preventDefault();
  } else if (e.key === 'ArrowUp') {
    if (at > 0) move(at - 1);
    else if (listPage(-1, 'last')) e.preventDefault();
  } else if (e.key === 'Home') move(0);
  else if (e.key === 'End') move(rows.length - 1);
  else if (e.key === 'PageDown' || e.key === 'PageUp') {
    e.preventDefault();
    listPage(e.key === 'PageDown' ? 1 : -1, 'first');
  } else if (e.key === 'Enter' && !e.shiftKey) {
    e.preventDefault();
    e.stopPropagation();
    if (row.dataset.dir) openListFolder(row.dataset.path);
    else openCtxFor(row);
  } else if (e.key === 'Backspace' && !e.shiftKey) {
    e.preventDefault();
    e.stopPropagation();
    if (!PARENT.has(MAPPATH)) return;
    LISTFOCUS = MAPPATH;
    renderMap(PARENT.get(MAPPATH));
  }
}

// ---- search over the whole result ----
function clearSearch() {
  SEARCHSEQ++;
  $('searchbox').innerHTML = '';
  $('searchcount').textContent = '';
}

function searchArgs() {
  const args = { pattern: $('search').value.trim(), limit: SEARCH_LIMIT };
  const mb = parseFloat($('search-min').value);
  if (mb > 0) args.min_size = Math.round(mb * 1048576);
  const before = $('search-before').value;
  if (before) {
    const t = new Date(before + 'T00:00:00').getTime();
    if (Number.isFinite(t)) args.older_than = Math.max(0, Math.floor(t / 1000));
  }
  return args;
}

async function runSearch() {
  clearTimeout(SEARCHTIMER);
  const args = searchArgs();
  const seq = ++SEARCHSEQ;
  if (!LAST || (!args.pattern && args.min_size === undefined && args.older_than === undefined)) {
    clearSearch();
    return;
  }
  $('searchcount').textContent = tr('search.running');
  try {
    const found = await invoke('search_entries', args);
    if (seq !== SEARCHSEQ) return;
    const hits = found.matches || [];
    $('searchcount').textContent = tr('search.count', { total: grouped(found.total || 0), count: found.total || 0 }) +
      (found.truncated ? tr('search.largest', { n: grouped(hits.length) }) : '') + tr('search.hint');
    $('searchbox').innerHTML = !hits.length ? '<div class="empty">' + esc(tr('search.none')) + '</div>'
      : '<table><thead><tr><th class="num">' + esc(tr('col.size')) + '</th><th>' + esc(tr('list.name')) + '</th><th class="num">' +
        esc(tr('list.modified')) + '</th><th>' + esc(tr('col.path')) + '</th></tr></thead><tbody>' +
        hits.map(h => '<tr>' + sizeCell(entrySize(h)) + '<td>' + esc(h.name) + (h.dir ? esc(tr('search.folder')) : '') +
          '</td><td class="num">' + esc(timeText(h.modified)) + '</td><td class="path rowpath"' + pathAttrs(h.path) + (h.dir ? ' data-dir="1"' : '') +
          '>' + esc(h.path) + '</td></tr>').join('') + '</tbody></table>';
  } catch (e) {
    if (seq !== SEARCHSEQ) return;
    $('searchcount').textContent = '';
    $('searchbox').innerHTML = '<div class="empty err">' + esc(failText('search.failed', e)) + '</div>';
  }
}

// ---- refreshing one folder ----
// Whether the context menu opened on `el` is about a folder.
const isFolderBearer = el => !!el && (el.matches('g.cell, #crumb a') || el.hasAttribute('data-dir'));

// The menu's item that refreshes a folder, there only when the menu is
// about a folder; answers whether it is there.
function setRefreshItem(on) {
  const menu = $('ctx');
  let item = menu.querySelector('[data-act=refresh]');
  if (on && !item) {
    item = document.createElement('button');
    item.dataset.act = 'refresh';
    item.setAttribute('role', 'menuitem');
    item.textContent = tr('ctx.refresh');
    item.addEventListener('click', () => ctxAction('refresh'));
    menu.appendChild(item);
  } else if (!on && item) {
    item.remove();
  }
  return on;
}

// Walks `path` again; the result that comes back replaces the one on show,
// with the map and the list where they were.
async function refreshFolder(path) {
  if (scanning || !LAST || path == null) return;
  scanning = true;
  stopRequested = false;
  const busy = ['btn-scan', 'btn-open', 'list-refresh'];
  for (const id of busy) $(id).disabled = true;
  $('btn-stop').disabled = false;
  $('bar').classList.add('on');
  SHOWNPERCENT = 0;
  setFill(0);
  setFill(null);
  $('status').setAttribute('aria-busy', 'true');
  setStatus(tr('refresh.running', { path }), 'running');
  const shownPath = MAPPATH;
  const hadFocus = document.activeElement;
  try {
    const r = unpackResult(await invoke('refresh_folder', { path, tree: IN_ROWS }));
    await new Promise(resolve => setTimeout(resolve, 0));
    renderResult(r, LASTOPENED);
    if (shownPath !== r.tree.path && (await revealFolder(shownPath)) && LAST === r) {
      if (hadFocus && hadFocus.closest && hadFocus.closest('#listbox')) LISTFOCUS = hadFocus.dataset.path || 'first';
      renderMap(shownPath);
    }
    const stale = (r.duplicates || []).some(g => g.stale) ? tr('refresh.stale') : '';
    setStatus(tr(r.cancelled ? 'refresh.stopped' : 'refresh.done', { path }) + ' · ' + resultStatus(r) + stale);
  } catch (e) {
    setStatus(failText('refresh.failed', e), 'err');
  } finally {
    const focusLost = [document.body, $('btn-stop'), null].includes(document.activeElement);
    scanning = false;
    stopRequested = false;
    for (const id of busy) $(id).disabled = false;
    $('btn-stop').disabled = true;
    $('btn-stop').textContent = tr('btn.stop');
    if (focusLost) $('list-refresh').focus();
    $('bar').classList.remove('on');
    $('progress-detail').textContent = '';
    $('status').removeAttribute('aria-busy');
  }
}


function bindList() {
  $('listbox').addEventListener('keydown', onListKey);
  $('listbox').addEventListener('click', e => {
    const th = e.target.closest('th.sortable');
    if (th) {
      LISTVIEW.sort = nextSort(LISTVIEW.sort, th.dataset.key);
      LISTVIEW.offset = 0;
      loadList().then(() => focusHeader('listbox', th.dataset.key));
      return;
    }
    const row = e.target.closest('tr.listrow');
    if (!row) return;
    if (row.dataset.dir) openListFolder(row.dataset.path);
    else {
      for (const r of $('listbox').querySelectorAll('tr.listrow')) r.tabIndex = -1;
      row.tabIndex = 0;
      row.focus();
    }
  });
  $('list-prev').addEventListener('click', () => listPage(-1));
  $('list-next').addEventListener('click', () => listPage(1));
  $('list-refresh').addEventListener('click', () => refreshFolder(MAPPATH));
  $('search').addEventListener('input', () => {
    clearTimeout(SEARCHTIMER);
    SEARCHTIMER = setTimeout(runSearch, 300);
  });
  $('search').addEventListener('keydown', e => { if (e.key === 'Enter') { e.preventDefault(); runSearch(); } });
  for (const id of ['search-min', 'search-before']) $(id).addEventListener('change', runSearch);
  $('search-go').addEventListener('click', runSearch);
}
