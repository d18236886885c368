// The scan flow: options, start, progress, stop; exports and the folder picker.
'use strict';

// The exclusion patterns of the field: comma-separated, blanks around them dropped.
const excludePatterns = () => $('exclude').value.split(',').map(s => s.trim()).filter(Boolean);

function scanOptions() {
  const top = parseInt($('topn').value, 10);
  const min = parseFloat($('mindup').value);
  const opts = { top_n: top || 20, dup_min_mb: min || 4, no_dup: !$('dup').checked };
  const exclude = excludePatterns();
  if (exclude.length) opts.exclude = exclude;
  return opts;
}

// The bar: indeterminate while the folders are walked (no total is known
// then), a true fraction while the duplicates are hashed; it never goes
// backwards within a scan.
let SHOWNPERCENT = 0;

function setFill(percent) {
  const bar = $('bar');
  bar.classList.toggle('indet', percent == null);
  if (percent == null) {
    bar.removeAttribute('aria-valuenow');
    return;
  }
  SHOWNPERCENT = percent;
  bar.firstElementChild.style.width = percent + '%';
  bar.setAttribute('aria-valuenow', String(Math.round(percent)));
}

// What one progress event shows, given the percentage on show: `percent`
// (null for indeterminate), the status text and the detail line (the
// folder being read). Events of a backend that names no phase count as
// walking.
function progressView(p, shown) {
  const files = (p && p.files) || 0;
  const read = { n: grouped(files), count: files };
  if (p && p.phase === 'hashing' && p.bytes_to_hash > 0) {
    const hashed = Math.min(p.bytes_hashed || 0, p.bytes_to_hash);
    const percent = Math.max(shown, 100 * hashed / p.bytes_to_hash);
    return {
      percent, detail: '',
      text: tr('progress.hashing', { hashed: hsize(hashed), total: hsize(p.bytes_to_hash), percent: Math.floor(percent) }) +
        tr('progress.read', read) + tr('progress.stop'),
    };
  }
  if (p && p.phase === 'done') return { percent: 100, detail: '', text: tr('progress.done') + tr('progress.read', read) };
  return { percent: null, detail: p && p.folder ? tr('progress.folder') + p.folder : '',
    text: tr('progress.walking') + tr('progress.read', read) + tr('progress.stop') };
}

// A scan's answer asks for its tree in rows (a quarter of the text of
// nodes with keys and full paths, and as much less to send and parse; a
// command that has no such form answers nodes), and only for its largest
// folders: the backend keeps the whole result, and the page asks for a
// folder's subfolders when it goes there (openFolder), so that what it
// holds does not grow with the tree. This makes the nodes again, as the
// result's record has them. A row is
// [name, size, files, dirs, modified, disk, error, children] and, where the
// path does not follow from the parent's, the path; children null: not
// sent (the node's children stay null until asked for). No recursion: trees
// can be deeper than the stack. Answers the root and whether any folder's
// children were left out.
// The folder of one packed row: [name, size, files, dirs, modified, disk,
// error, subfolders (null: not sent), its path where it does not follow
// from its parent's].
const packedFolder = (row, parentPath, sep) => ({
  path: row.length > 8 ? row[8] : parentPath + sep + row[0], name: row[0], size: row[1], files: row[2],
  dirs: row[3], modified: row[4], error: row[6], children: row[7] === null ? null : new Array(row[7].length), disk: row[5],
});

function unpackRows(packed) {
  const sep = packed.sep;
  let cut = false;
  const node = (row, parentPath) => {
    if (row[7] === null) cut = true;
    return packedFolder(row, parentPath, sep);
  };
  const root = node(packed.rows, '');
  const stack = root.children ? [[packed.rows[7], root]] : [];
  while (stack.length) {
    const [rows, parent] = stack.pop();
    for (let i = 0; i < rows.length; i++) {
      const child = node(rows[i], parent.path);
      parent.children[i] = child;
      if (rows[i][7] && rows[i][7].length) stack.push([rows[i][7], child]);
    }
  }
  return { root, cut };
}

// The argument that asks a scan command for its tree in rows.
const IN_ROWS = 'rows';

// A result whose tree came in part is marked so (a mark that its JSON text
// leaves out): exports and snapshots are then written from the backend's
// whole result.
function unpackResult(r) {
  if (!r || !r.tree || !Array.isArray(r.tree.rows)) return r;
  const { root, cut } = unpackRows(r.tree);
  r.tree = root;
  if (cut) Object.defineProperty(r, 'partial', { value: true });
  return r;
}

// The subfolders of a folder of the result on show whose children the
// page was not sent, asked for once; the promise answers whether `node`
// has them now.
const OPENING = new WeakMap();
function openFolder(node) {
  if (!node || node.children !== null) return Promise.resolve(!!node);
  if (OPENING.has(node)) return OPENING.get(node);
  const asked = invoke('folder_rows', { path: node.path }).then(packed => {
    const { root } = unpackRows(packed);
    if (node.children === null) node.children = root.children || [];
    return true;
  }, () => false).finally(() => OPENING.delete(node));
  OPENING.set(node, asked);
  return asked;
}

async function startScan() {
  if (scanning) return;
  const roots = getRoots();
  if (!roots.length) { setStatus(tr('scan.noPath'), 'err'); return; }
  scanning = true;
  stopRequested = false;
  $('btn-scan').disabled = true;
  $('btn-open').disabled = true;
  $('btn-stop').disabled = false;
  $('btn-stop').textContent = tr('btn.stop');
  $('results').hidden = true;
  $('bar').classList.add('on');
  SHOWNPERCENT = 0;
  setFill(0);
  setFill(null);
  $('status').setAttribute('aria-busy', 'true');
  clearOverlapOffer(true);
  setStatus(tr('scan.started'), 'running');
  saveHistory(roots);
  const opts = scanOptions();
  try {
    const r = roots.length > 1 ? await invoke('scan_paths', { roots, opts, tree: IN_ROWS })
      : await invoke('scan_path', { root: roots[0], opts, tree: IN_ROWS });
    DUPSOFF = opts.no_dup;
    askMapEarly(r);
    unpackResult(r);
    // The answer was parsed in this task; it is drawn in the next, so that
    // neither holds the page up for long.
    await new Promise(resolve => setTimeout(resolve, 0));
    noteOverlap(roots, r);
    renderResult(r);
  } catch (e) {
    setStatus(failText('scan.failed', e), 'err');
  } finally {
    // The stop button goes out of use: a focus on it (or already lost to
    // the page) goes to the scan button.
    const focusLost = [document.body, $('btn-stop'), null].includes(document.activeElement);
    scanning = false;
    stopRequested = false;
    $('btn-scan').disabled = false;
    $('btn-open').disabled = false;
    $('btn-stop').disabled = true;
    if (focusLost) $('btn-scan').focus();
    $('btn-stop').textContent = tr('btn.stop');
    $('bar').classList.remove('on');
    $('progress-detail').textContent = '';
    $('status').removeAttribute('aria-busy');
  }
  if (STARTWAITING) takeStart();
}

// A start that the program was given (folders on its command line, or
// handed over by a later start): its folders replace the box's and are
// scanned at once. One that comes during a scan waits for its end.
let STARTWAITING = false;
async function takeStart() {
  STARTWAITING = scanning;
  if (scanning) return;
  let start = null;
  try { start = await invoke('take_start_request'); } catch (e) { return; }
  if (!start) return;
  if (Array.isArray(start.exclude) && start.exclude.length) $('exclude').value = start.exclude.join(', ');
  const paths = dedupPaths(Array.isArray(start.paths) ? start.paths : []);
  if (!paths.length) return;
  $('root').value = paths.join('\n');
  startScan();
}

async function stopScan() {
  if (!scanning || stopRequested) return;
  stopRequested = true;
  // A disabled button loses the focus; the path box keeps it in reach
  // while the scan button waits for the scan to end.
  const hadFocus = document.activeElement === $('btn-stop');
  $('btn-stop').disabled = true;
  if (hadFocus) $('root').focus();
  $('btn-stop').textContent = tr('btn.stopping');
  setStatus(tr('scan.stopping'), 'running');
  try { await invoke('cancel_scan'); } catch (e) { setStatus(failText('scan.stopFailed', e), 'err'); }
}

function onProgress(e) {
  if (!scanning || stopRequested) return;
  const view = progressView(e && e.payload, SHOWNPERCENT);
  setFill(view.percent);
  $('progress-detail').textContent = view.detail;
  setStatus(view.text, 'running');
}

function reportName(fmt) {
  const d = new Date(), two = n => String(n).padStart(2, '0');
  return 'tarnwell-' + d.getFullYear() + two(d.getMonth() + 1) + two(d.getDate()) + '-' + two(d.getHours()) +
    two(d.getMinutes()) + two(d.getSeconds()) + '.' + fmt;
}

async function exportReport(fmt) {
  if (!LAST) { setStatus(tr('export.noResult'), 'err'); return; }
  const html = fmt === 'html';
  try {
    const target = await invoke('plugin:dialog|save', { options: Object.assign({
      title: tr(html ? 'export.saveHtml' : 'export.saveCsv'),
      defaultPath: reportName(fmt),
      filters: [html ? { name: tr('export.htmlFilter'), extensions: ['html'] } : { name: tr('export.csvFilter'), extensions: ['csv'] }],
    }, dialogLabels(true)) });
    if (target == null) { setStatus(tr('export.cancelled')); return; }
    // The HTML report speaks the page's language in its units; the CSV
    // table is a file format and does not change.
    const written = await invoke('export_report', Object.assign({ result: LAST.partial ? 'latest' : LAST, fmt, target },
      html && (LANG !== 'zh' || UNITS !== 'jedec') ? { lang: LANG, units: UNITS } : {}));
    setStatus(tr('export.done') + written);
  } catch (e) {
    setStatus(failText('export.failed', e), 'err');
  }
}

// A saved scan (Tarnwell's own result, or an export of ncdu or gdu), shown
// as if it had just been scanned. A file that cannot be read leaves the
// result on show as it was.
async function openScanFile() {
  if (scanning) return;
  let path;
  try {
    path = await invoke('plugin:dialog|open', { options: Object.assign({ directory: false, multiple: false, title: tr('open.title') },
      dialogLabels(false)) });
  } catch (e) {
    setStatus(failText('open.failed', e), 'err');
    return;
  }
  if (Array.isArray(path)) path = path[0];
  if (!path) return;
  scanning = true;
  $('btn-scan').disabled = true;
  $('btn-open').disabled = true;
  $('status').setAttribute('aria-busy', 'true');
  setStatus(tr('open.opening') + path, 'running');
  try {
    const r = unpackResult(await invoke('open_scan_file', { path, opts: scanOptions(), tree: IN_ROWS }));
    clearOverlapOffer(true);
    DUPSOFF = false;
    renderResult(r, path);
  } catch (e) {
    setStatus(failText('open.failed', e), 'err');
  } finally {
    scanning = false;
    $('btn-scan').disabled = false;
    $('btn-open').disabled = false;
    $('status').removeAttribute('aria-busy');
  }
}

// The words of the window's native dialogs' buttons, in the page's language.
function dialogLabels(save, folder) {
  return { acceptLabel: tr(save ? 'native.save' : folder ? 'native.chooseFolder' : 'native.open'), cancelLabel: tr('native.cancel') };
}

async function pickFolders() {
  try {
    const picked = await invoke('plugin:dialog|open', { options: Object.assign({ directory: true, multiple: true, title: tr('pick.title') },
      dialogLabels(false, true)) });
    if (picked == null) return;
    const list = (Array.isArray(picked) ? picked : [picked]).filter(Boolean);
    if (list.length) addRoots(list);
  } catch (e) {
    setStatus(failText('pick.failed', e), 'err');
  }
}
