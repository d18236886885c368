// The snapshot dialog: save, list, delete and compare snapshots.
'use strict';

let SNAPSEL = {};

function snapMsg(text, ok) {
  const m = $('snapmsg');
  m.className = ok ? 'msg ok' : 'msg';
  m.textContent = text;
}

async function renderSnaps() {
  const list = await invoke('list_snapshots');
  const box = $('snaplist');
  if (!list.length) {
    box.innerHTML = '<div class="empty">' + esc(tr('snap.none')) + '</div>';
    return;
  }
  // Each radio is named by its column and its snapshot's label.
  const pick = (m, name, column, role) => '<label class="snappick" title="' + esc(tr('snap.setAs', { role: tr(role), column })) + '">' +
    '<input type="radio" name="' + name + '" value="' + esc(m.id) + '" aria-label="' +
    esc(tr('snap.pickLabel', { role: tr(role), column, label: m.label })) + '"' +
    (SNAPSEL[column.toLowerCase()] === m.id ? ' checked' : '') + '>' + column + '</label>';
  box.innerHTML = list.map(m => '<div class="snaprow">' + pick(m, 'snapA', 'A', 'snap.base') + pick(m, 'snapB', 'B', 'snap.other') +
    '<div class="meta"><b>' + esc(m.label) + '</b><br><span>' + esc(snapTime(m.created)) + ' · <span title="' + esc(exactBytes(m.size)) +
    '">' + esc(hsize(m.size)) + '</span> · ' + esc(tr('snap.files', { n: grouped(m.files), count: m.files })) + ' · ' +
    esc(String(m.root).slice(0, 60)) + '</span></div>' +
    '<button class="ghost sm snap-del" data-id="' + esc(m.id) + '">' + esc(tr('snap.delete')) + '</button></div>').join('');
}

// A snapshot's time, written by the program as UTC "YYYY-MM-DD HH:MM:SS":
// in Chinese as it is, in English in the language's form.
function snapTime(created) {
  const m = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})$/.exec(String(created));
  if (LANG === 'zh' || !m) return String(created);
  const t = Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]);
  return new Date(t).toLocaleString(LOCALES[LANG], { dateStyle: 'medium', timeStyle: 'short' });
}

async function openSnaps() {
  $('snapmsg').textContent = '';
  $('diffbox').replaceChildren();
  SNAPSEL = {};
  try {
    await renderSnaps();
    $('snapdlg').showModal();
  } catch (e) {
    setStatus(failText('snap.readFailed', e), 'err');
  }
}

async function deleteSnap(id) {
  try {
    await invoke('delete_snapshot', { id });
    if (SNAPSEL.a === id) SNAPSEL.a = null;
    if (SNAPSEL.b === id) SNAPSEL.b = null;
    await renderSnaps();
  } catch (e) {
    snapMsg(failText('snap.deleteFailed', e));
  }
}

async function saveSnap() {
  if (!LAST) { snapMsg(tr('snap.noResult')); return; }
  try {
    const meta = await invoke('save_snapshot', { result: LAST.partial ? 'latest' : LAST, label: $('snaplabel').value.trim() });
    $('snaplabel').value = '';
    snapMsg(tr('snap.saved') + meta.label, true);
    await renderSnaps();
  } catch (e) {
    snapMsg(failText('snap.saveFailed', e));
  }
}

function diffBox(title, items, tone) {
  return '<div class="diffbox"><h4>' + esc(tr('snap.boxTitle', { title: tr(title), n: items.length })) + '</h4>' +
    (items.length ? items.map(i => '<div class="diffrow"><span class="d ' + tone + '" title="' + esc(exactBytes(Math.abs(i.delta))) + '">' +
      esc(hdelta(i.delta)) + '</span> ' + esc(i.path) + '</div>').join('') : '<div class="empty">' + esc(tr('snap.nothing')) + '</div>') + '</div>';
}

async function compareSnaps() {
  if (!SNAPSEL.a || !SNAPSEL.b) { snapMsg(tr('snap.pickTwo')); return; }
  if (SNAPSEL.a === SNAPSEL.b) { snapMsg(tr('snap.pickDifferent')); return; }
  try {
    const d = await invoke('compare_snapshots', { a: SNAPSEL.a, b: SNAPSEL.b });
    $('diffbox').innerHTML = '<div class="diffsum">' + esc(tr('snap.summary', { delta: hdelta(d.size_delta), added: grouped(d.added_count),
      removed: grouped(d.removed_count), grown: grouped(d.grown_count), shrunk: grouped(d.shrunk_count) })) +
      (d.capped ? esc(tr('snap.capped')) : '') + '</div><div class="diffgrid">' +
      diffBox('snap.grown', d.grown, 'up') + diffBox('snap.shrunk', d.shrunk, 'down') + diffBox('snap.added', d.added, 'up') +
      diffBox('snap.removed', d.removed, 'down') + '</div>';
    snapMsg(tr('snap.compared', { a: d.a.label, b: d.b.label }), true);
  } catch (e) {
    snapMsg(failText('snap.compareFailed', e));
  }
}
