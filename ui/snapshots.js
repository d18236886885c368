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
    box.innerHTML = '<div class="empty">还没有快照。扫描一次后点「保存当前扫描」。</div>';
    return;
  }
  // Each radio is named by its column and its snapshot's label.
  const pick = (m, name, column, role) => '<label class="snappick" title="设为' + role + column + '">' +
    '<input type="radio" name="' + name + '" value="' + esc(m.id) + '" aria-label="' + esc(column + ' ' + role + '：' + m.label) + '"' +
    (SNAPSEL[column.toLowerCase()] === m.id ? ' checked' : '') + '>' + column + '</label>';
  box.innerHTML = list.map(m => '<div class="snaprow">' + pick(m, 'snapA', 'A', '基准') + pick(m, 'snapB', 'B', '对比') +
    '<div class="meta"><b>' + esc(m.label) + '</b><br><span>' + esc(m.created) + ' · ' + esc(hsize(m.size)) + ' · ' +
    esc(grouped(m.files)) + ' 文件 · ' + esc(String(m.root).slice(0, 60)) + '</span></div>' +
    '<button class="ghost sm snap-del" data-id="' + esc(m.id) + '">删除</button></div>').join('');
}

async function openSnaps() {
  $('snapmsg').textContent = '';
  $('diffbox').replaceChildren();
  SNAPSEL = {};
  try {
    await renderSnaps();
    $('snapdlg').showModal();
  } catch (e) {
    setStatus('读取快照失败：' + e, 'err');
  }
}

async function deleteSnap(id) {
  try {
    await invoke('delete_snapshot', { id });
    if (SNAPSEL.a === id) SNAPSEL.a = null;
    if (SNAPSEL.b === id) SNAPSEL.b = null;
    await renderSnaps();
  } catch (e) {
    snapMsg('删除失败：' + e);
  }
}

async function saveSnap() {
  if (!LAST) { snapMsg('请先扫描一次'); return; }
  try {
    const meta = await invoke('save_snapshot', { result: LAST, label: $('snaplabel').value.trim() });
    $('snaplabel').value = '';
    snapMsg('已保存：' + meta.label, true);
    await renderSnaps();
  } catch (e) {
    snapMsg('保存失败：' + e);
  }
}

function diffBox(title, items, tone) {
  return '<div class="diffbox"><h4>' + esc(title) + '（' + items.length + '）</h4>' +
    (items.length ? items.map(i => '<div class="diffrow"><span class="d ' + tone + '">' + esc(hdelta(i.delta)) + '</span> ' +
      esc(i.path) + '</div>').join('') : '<div class="empty">无</div>') + '</div>';
}

async function compareSnaps() {
  if (!SNAPSEL.a || !SNAPSEL.b) { snapMsg('请分别选一个基准A和一个对比B'); return; }
  if (SNAPSEL.a === SNAPSEL.b) { snapMsg('请选择两个不同的快照'); return; }
  try {
    const d = await invoke('compare_snapshots', { a: SNAPSEL.a, b: SNAPSEL.b });
    $('diffbox').innerHTML = '<div class="diffsum">总量变化 ' + esc(hdelta(d.size_delta)) + '　·　新增 ' + d.added_count +
      ' / 删除 ' + d.removed_count + ' / 变大 ' + d.grown_count + ' / 变小 ' + d.shrunk_count +
      (d.capped ? '　·　仅统计最大的条目' : '') + '</div><div class="diffgrid">' +
      diffBox('变大', d.grown, 'up') + diffBox('变小', d.shrunk, 'down') + diffBox('新增', d.added, 'up') +
      diffBox('删除', d.removed, 'down') + '</div>';
    snapMsg('对比完成：' + d.a.label + ' → ' + d.b.label, true);
  } catch (e) {
    snapMsg('对比失败：' + e);
  }
}
