// Space by file type, and which size the view shows: the apparent size
// or the space taken on disk.
'use strict';


const TYPES_SHOWN = 20;

// A file's type: the part of its name after the last dot, ASCII letters in
// lower case; '' when there is no dot or the only dot comes first.
function fileType(name) {
  const s = String(name == null ? '' : name);
  const dot = s.lastIndexOf('.');
  return dot <= 0 ? '' : s.slice(dot + 1).replace(/[A-Z]/g, c => c.toLowerCase());
}

const typeLabel = ext => (ext ? '.' + ext : tr('types.none'));

// Whether a result knows the space its files take on disk (older results
// and some exports do not). 0 bytes on disk is a value (sparse files): a
// result that counts its types carries the disk usage beside them, so only
// a result without either leaves it unknown.
const hasDisk = r => !!(r && r.tree && typeof r.tree.disk === 'number' &&
  (r.tree.disk > 0 || !r.tree.size || (Array.isArray(r.types) && r.types.length > 0)));

// The key of the size on show: "size" or "disk".
const shownKey = () => (SIZEMODE === 'disk' && hasDisk(LAST) ? 'disk' : 'size');

// The largest types by the size on show, with their share of the whole.
function typeRows(r, key) {
  const total = (r && r.tree && r.tree[key]) || 0;
  const rows = ((r && r.types) || []).map(t => ({ ext: String(t.ext), value: t[key] || 0, files: t.files || 0 }));
  return sortBy(rows, { key: 'value', dir: -1 }).slice(0, TYPES_SHOWN)
    .map(t => Object.assign(t, { share: total > 0 ? t.value / total : 0 }));
}

function renderTypes() {
  const all = (LAST && LAST.types) || [];
  $('typesec').hidden = !all.length;
  if (!all.length) return;
  const rows = typeRows(LAST, shownKey());
  $('typecount').textContent = tr('types.count', { n: all.length });
  $('typebox').innerHTML = '<table><tr><th>' + esc(tr('types.type')) + '</th><th class="num">' + esc(tr('col.size')) + '</th><th>' +
    esc(tr('types.share')) + '</th><th class="num">' + esc(tr('types.files')) + '</th></tr>' +
    rows.map(t => '<tr class="typerow' + (FILTERTYPE === t.ext ? ' on' : '') + '" data-ext="' + esc(t.ext) + '">' +
      '<td><button type="button" class="thbtn typebtn" aria-pressed="' + (FILTERTYPE === t.ext) + '"><span class="sw"></span>' + esc(typeLabel(t.ext)) +
      '</button></td>' + sizeCell(t.value) + '<td class="sharecell"><span class="share"><span></span></span>' +
      esc((100 * t.share).toFixed(1)) + '%</td><td class="num">' + esc(grouped(t.files)) + '</td></tr>').join('') + '</table>';
  const bars = $('typebox').querySelectorAll('.share > span');
  rows.forEach((t, i) => { bars[i].style.width = Math.min(100, 100 * t.share) + '%'; });
  // The type's colour in the nested map: the table is the map's legend.
  const swatches = $('typebox').querySelectorAll('.typebtn .sw');
  rows.forEach((t, i) => { swatches[i].style.background = i < TYPE_COLORS.length ? TYPE_COLORS[i] : OTHER_COLOR; });
}

// A click on a type's row: the largest files of that type only; again: all.
function toggleTypeFilter(ext) {
  FILTERTYPE = FILTERTYPE === ext ? null : ext;
  renderTypes();
  renderTop();
}

// The switch between the two sizes redraws everything that shows one.
function setSizeMode(mode) {
  if (mode === 'disk' && !hasDisk(LAST)) return;
  SIZEMODE = mode;
  renderSizeMode();
  if (!LAST) return;
  renderCards(LAST);
  renderTypes();
  renderTop();
  if (!scanning) setStatus(resultStatus(LAST));
  if (!$('results').hidden) renderMap(MAPPATH);
}

function renderSizeMode() {
  const key = shownKey();
  for (const [id, k] of [['mode-size', 'size'], ['mode-disk', 'disk']]) $(id).setAttribute('aria-pressed', String(key === k));
  $('mode-disk').disabled = !hasDisk(LAST);
}
