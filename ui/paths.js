// Paths: normalising and de-duplicating, the path box, history, drops and quick links.
'use strict';

function normPath(p) {
  let s = String(p == null ? '' : p).trim();
  if (!s) return '';
  if (isWindows()) {
    s = s.replace(/\//g, '\\');
    if (!/^[A-Za-z]:\\$/.test(s)) s = s.replace(/\\+$/, '');
    return s.toLowerCase();
  }
  // Elsewhere "/" separates, case counts, and only "/" itself ends in one.
  if (/^\/+$/.test(s)) return '/';
  return s.replace(/\/+$/, '');
}

function dedupPaths(list) {
  const seen = new Set(), out = [];
  for (const entry of list) {
    const p = String(entry == null ? '' : entry).trim();
    if (!p) continue;
    const key = normPath(p);
    if (!key || seen.has(key)) continue;
    seen.add(key);
    out.push(p);
  }
  return out;
}

const lines = () => $('root').value.split(/\r?\n/);
const getRoots = () => lines().map(s => s.trim()).filter(Boolean);

// What the page keeps (the path history with the exclusion patterns, the
// language, the units) lives with the program (the page's origin is new
// every run in the browser): saves go out one after the other, so that the
// last one stays; each replaces the fields it names.
let historySaved = Promise.resolve();
function savePageState(fields) {
  historySaved = historySaved.then(() => invoke('save_page_state', fields)).catch(() => { /* not kept then */ });
}

function saveHistory(list) {
  savePageState({ paths: dedupPaths(list).slice(0, 10), exclude: excludePatterns() });
}

async function loadPageState() {
  try {
    const state = await invoke('load_page_state');
    if (Array.isArray(state && state.exclude) && state.exclude.length && !$('exclude').value.trim())
      $('exclude').value = state.exclude.filter(p => typeof p === 'string').join(', ');
    return state && typeof state === 'object' ? state : {};
  } catch (e) {
    return {};
  }
}

function addRoots(paths) {
  const current = getRoots();
  const merged = dedupPaths(current.concat(paths));
  const before = current.length;
  $('root').value = merged.join('\n');
  saveHistory(merged);
  const added = merged.length - before;
  if (added > 0) setStatus(tr('path.added', { added, total: merged.length }));
  else if (merged.length === before) setStatus(tr('path.exists'));
}

function isDroppable(p) {
  if (isWindows()) return p.indexOf(':') > 0 || p.startsWith('\\\\');
  return p.startsWith('/');
}

function dropPaths(paths) {
  const usable = dedupPaths(paths.filter(p => p && isDroppable(String(p))));
  if (usable.length) addRoots(usable);
  else setStatus(tr('path.dropUnusable'), 'err');
}

// A volume's space as the quick links and the drives list show it.
const spaceText = v => (v && v.total != null ? tr('space.usedFree', { used: hsize(v.used), free: hsize(v.free) }) : '');

// The quick links, once the platform is known: on Windows the drives that
// exist, with their space; elsewhere "/" and the mounted volumes, their
// space in the tooltip. The drop hint only where the shell passes dropped
// folders on.
function renderQuickLinks() {
  const space = new Map(PLATFORM.volumeSpace.map(v => [v.path, spaceText(v)]));
  const drives = PLATFORM.volumes.filter(v => /^[A-Za-z]:\\$/.test(v));
  const link = (path, shown) => '<a class="ql" tabindex="0" role="link" data-path="' + esc(path) + '"' +
    (!shown && space.get(path) ? ' title="' + esc(space.get(path)) + '"' : '') + '>' + esc(path) +
    (shown && space.get(path) ? '<span class="qlspace">' + esc(tr('path.quickSpace', { space: space.get(path) })) + '</span>' : '') + '</a>';
  const links = isWindows()
    ? (drives.length ? drives : ['C:\\']).map(d => link(d, true))
    : ['/'].concat(PLATFORM.volumes).map(v => link(v, false));
  $('pathhints').innerHTML = esc(tr('path.quick')) + links.join('') +
    '<a class="ql" tabindex="0" role="link" data-home="1">' + esc(tr('path.home')) + '</a>' + (PLATFORM.canDrop ? esc(tr('path.dropHint')) : '');
}

// ---- overlapping roots ----
// Whether `inner` is `outer` or lies inside it, by the platform's path rules.
function pathWithin(outer, inner) {
  const o = normPath(outer), i = normPath(inner);
  if (!o || !i) return false;
  if (o === i) return true;
  const sep = isWindows() ? '\\' : '/';
  return i.startsWith(o.endsWith(sep) ? o : o + sep);
}

// Each root that lies inside another root of the list, or repeats an
// earlier one, with that other root.
function findOverlaps(roots) {
  const out = [];
  roots.forEach((inner, i) => {
    const outer = roots.find((o, j) => j !== i && pathWithin(o, inner) && (normPath(o) !== normPath(inner) || j < i));
    if (outer !== undefined) out.push({ inner, outer });
  });
  return out;
}

// The overlaps of the last scan: counted twice in its totals, named in its
// status, and offered for removal by the de-duplicate button.
let OVERLAPS = [];

// A root that could not be listed added nothing, so it overlaps nothing.
function noteOverlap(roots, result) {
  const unread = new Set(((result && result.tree && result.tree.children) || [])
    .filter(n => n.error && !n.size).map(n => n.path));
  OVERLAPS = roots.length > 1 ? findOverlaps(roots).filter(o => !unread.has(o.inner)) : [];
  if (OVERLAPS.length) showOverlapOffer();
}

function showOverlapOffer() {
  const button = $('btn-dedup');
  button.textContent = tr('btn.dedupOverlap');
  button.classList.add('offer');
  button.title = tr('path.overlapTitle') + OVERLAPS.map(o => o.inner).join(tr('list.sep'));
}

// Withdraws the button's offer; with `forget`, the overlaps too (a new scan).
function clearOverlapOffer(forget) {
  if (forget) OVERLAPS = [];
  const button = $('btn-dedup');
  button.textContent = tr('btn.dedup');
  button.classList.remove('offer');
  button.removeAttribute('title');
}

const overlapNote = () => OVERLAPS.length ? tr('path.overlapNote', {
  list: OVERLAPS.map(o => tr('path.overlapItem', { inner: o.inner, outer: o.outer })).join(tr('path.overlapSep')),
}) : '';

// The de-duplicate button: duplicates out; after a scan of overlapping
// roots, the inner roots out as well.
function dedupBox() {
  const before = getRoots().length;
  let list = dedupPaths(getRoots());
  const offered = $('btn-dedup').classList.contains('offer');
  const dropped = new Set(offered ? OVERLAPS.map(o => normPath(o.inner)) : []);
  let removed = 0;
  if (dropped.size) {
    const kept = list.filter(p => !dropped.has(normPath(p)) || !list.some(o => o !== p && pathWithin(o, p)));
    removed = list.length - kept.length;
    list = kept;
  }
  $('root').value = list.join('\n');
  saveHistory(list);
  clearOverlapOffer();
  setStatus(tr('path.deduped', { before, after: list.length }) + (removed ? tr('path.dedupedOverlap', { removed }) : '') +
    tr('path.dedupedEnd'));
}
