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

function saveHistory(list) {
  try { localStorage.setItem('tw.paths', JSON.stringify(dedupPaths(list).slice(0, 10))); } catch (e) { /* storage unavailable */ }
}

function loadHistory() {
  try {
    const list = JSON.parse(localStorage.getItem('tw.paths') || '[]');
    return Array.isArray(list) ? dedupPaths(list) : [];
  } catch (e) {
    return [];
  }
}

function addRoots(paths) {
  const current = getRoots();
  const merged = dedupPaths(current.concat(paths));
  const before = current.length;
  $('root').value = merged.join('\n');
  saveHistory(merged);
  const added = merged.length - before;
  if (added > 0) setStatus('已追加 ' + added + ' 个路径（当前 ' + merged.length + ' 个，已自动去重）。');
  else if (merged.length === before) setStatus('路径已存在，未重复添加（已自动去重）。');
}

function isDroppable(p) {
  if (isWindows()) return p.indexOf(':') > 0 || p.startsWith('\\\\');
  return p.startsWith('/');
}

function dropPaths(paths) {
  const usable = dedupPaths(paths.filter(p => p && isDroppable(String(p))));
  if (usable.length) addRoots(usable);
  else setStatus('拖入项没有可用路径，请用「选择文件夹」按钮或手动输入', 'err');
}

function renderQuickLinks() {
  const links = isWindows()
    ? [['C:\\', 'C:\\'], ['D:\\', 'D:\\']]
    : [['/', '/']].concat(PLATFORM.volumes.map(v => [v, v]));
  $('pathhints').innerHTML = '常用（点击追加）：' +
    links.map(([label, path]) => '<a class="ql" data-path="' + esc(path) + '">' + esc(label) + '</a>').join('') +
    '<a class="ql" data-home="1">用户目录</a> · 拖文件夹到文本框可追加';
}
