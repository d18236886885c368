// The result view: cards, the largest files and duplicates tables, the context menu.
'use strict';

function sortBy(list, sort) {
  return list.slice().sort((a, b) => {
    const x = a[sort.key], y = b[sort.key];
    const diff = typeof list[0][sort.key] === 'string'
      ? String(x == null ? '' : x).localeCompare(String(y == null ? '' : y))
      : (x || 0) - (y || 0);
    return diff * sort.dir;
  });
}

function sortHeader(label, key, sort, cls) {
  const arrow = sort.key === key ? (sort.dir < 0 ? ' ↓' : ' ↑') : '';
  return '<th class="sortable' + (cls ? ' ' + cls : '') + '" data-key="' + key + '">' + label +
    '<span class="arrow">' + arrow + '</span></th>';
}

function renderTop() {
  if (!LAST) return;
  const all = LAST.top_files || [];
  const q = FILTERTOP.trim().toLowerCase();
  const rows = sortBy(all.filter(f => !q || String(f.path).toLowerCase().includes(q) ||
    String(f.name || '').toLowerCase().includes(q)), SORTTOP);
  $('topcount').textContent = '共 ' + rows.length + ' / ' + all.length + ' 条 · 点表头排序 · 右键定位/复制';
  if (!rows.length) {
    $('topbox').innerHTML = '<div class="empty">' + (q ? '没有匹配「' + esc(FILTERTOP) + '」的文件。' : '没有文件。') + '</div>';
    return;
  }
  $('topbox').innerHTML = '<table><tr>' + sortHeader('大小', 'size', SORTTOP, 'num') + sortHeader('文件名', 'name', SORTTOP) +
    '<th>路径</th></tr>' + rows.map(f => '<tr><td class="num">' + esc(hsize(f.size)) + '</td><td>' + esc(f.name || '') +
    '</td><td class="path rowpath" data-path="' + esc(f.path) + '">' + esc(f.path) + '</td></tr>').join('') + '</table>';
}

const pathLines = paths => paths.map(p => '<div class="rowpath" data-path="' + esc(p) + '">' + esc(p) + '</div>').join('');

function renderDups() {
  const groups = sortBy(LAST.duplicates || [], SORTDUP);
  if (!groups.length) {
    $('dupbox').innerHTML = '<div class="empty">未发现重复文件。</div>';
    return;
  }
  $('dupbox').innerHTML = '<div class="quick dupnote">共 ' + groups.length +
    ' 组 · 右键任一路径可定位；点「全部」展开所有副本</div><table><tr>' +
    sortHeader('可释放', 'wasted', SORTDUP, 'num') + sortHeader('份数', 'count', SORTDUP, 'num') + '<th>路径</th></tr>' +
    groups.slice(0, 60).map((g, i) => '<tr><td class="num">' + esc(hsize(g.wasted)) + '</td><td class="num">' +
      esc(g.count) + '</td><td class="path" data-group="' + i + '">' + pathLines(g.paths.slice(0, 3)) +
      (g.paths.length > 3 ? '<a class="more" data-group="' + i + '">+ 全部 ' + g.paths.length + ' 份</a>' : '') +
      '</td></tr>').join('') + '</table>';
  $('dupbox').groups = groups;
}

function renderResult(r) {
  LAST = r;
  const index = indexTree(r.tree, {});
  BYPATH = index.byPath;
  PARENT = index.parent;
  const wasted = (r.duplicates || []).reduce((sum, g) => sum + g.wasted, 0);
  const cards = [
    ['已统计', hsize(r.tree.size)], ['文件', grouped(r.files)], ['目录', grouped(r.dirs)],
    ['重复可释放', hsize(wasted)], ['读取失败', grouped(r.errors)], ['耗时', (r.elapsed_ms / 1000).toFixed(1) + 's'],
  ];
  if (r.cancelled) cards.push(['状态', '已停止（部分结果）']);
  $('cards').innerHTML = cards.map(([k, v]) =>
    '<div class="card"><div class="v">' + esc(v) + '</div><div class="k">' + esc(k) + '</div></div>').join('');
  renderTop();
  renderDups();
  $('results').hidden = false;
  renderMap(r.tree.path);
  setStatus((r.cancelled ? '已停止。' : '扫描完成：') + grouped(r.files) + ' 文件，' + hsize(r.tree.size) +
    (r.errors > 0 ? '（' + r.errors + ' 项无法读取，已跳过）' : '') + ' · 右键条目可定位到' + PLATFORM.fileManager);
}

// ---- context menu ----
function openCtx(e, path) {
  e.preventDefault();
  CTXPATH = path;
  const menu = $('ctx');
  menu.style.left = Math.min(e.clientX, window.innerWidth - 180) + 'px';
  menu.style.top = Math.min(e.clientY, window.innerHeight - 150) + 'px';
  menu.classList.add('on');
}

function closeCtx() {
  $('ctx').classList.remove('on');
  CTXPATH = null;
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
  }
}
