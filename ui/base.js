// The page's base: element lookup, the status line, page-wide state and the platform.
'use strict';

const $ = id => document.getElementById(id);

function setStatus(message, cls) {
  const s = $('status');
  s.textContent = message;
  s.className = cls || '';
}

// Runs `work` once the frame after this task has been drawn, so that what
// the user asked to see is on screen before it; the timer covers a window
// that draws no frames (hidden or minimised).
function afterPaint(work) {
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    work();
  };
  requestAnimationFrame(() => setTimeout(run, 0));
  setTimeout(run, 250);
}

// ---- text helpers (hsize and esc are in the shared code) ----
function hdelta(d) {
  return (d > 0 ? '+' : d < 0 ? '-' : '') + hsize(Math.abs(d));
}

// An error from the program after the text that says what failed.
const failText = (key, e) => tr(key) + fromBackend(e);

// ---- page state ----
let LAST = null, scanning = false, stopRequested = false;
// The error of a folder whose walk a stop cut short: no read failure.
const STOPPED = '已停止';
const readFailed = n => !!n.error && n.error !== STOPPED;
// Whether the result on show had the duplicate search switched off.
let DUPSOFF = false;
let BYPATH = new Map(), PARENT = new Map();
let SORTTOP = { key: 'size', dir: -1 }, SORTDUP = { key: 'wasted', dir: -1 }, FILTERTOP = '', CTXPATH = null;
// The size on show ('size': apparent, 'disk': on disk) and the type the
// largest files are narrowed to (null: all).
let SIZEMODE = 'size', FILTERTYPE = null;
let invoke = null, listen = () => {};

// What the system is: the shell says which one; platform_info adds volumes
// and the file manager's name.
const PLATFORM = { os: 'windows', volumes: [], volumeSpace: [], canDrop: false };
const isWindows = () => PLATFORM.os === 'windows';
const fileManagerName = () => tr(isWindows() ? 'fm.windows' : 'fm.other');

// A modified time (seconds or milliseconds) as the lists and the map show
// it, in the language's form.
function timeText(t) {
  if (!(t > 0)) return '';
  const d = new Date(t > 1e11 ? t : t * 1000), two = n => String(n).padStart(2, '0');
  if (LANG !== 'zh') return d.toLocaleString(LOCALES[LANG], { dateStyle: 'medium', timeStyle: 'short' });
  return d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate()) + ' ' + two(d.getHours()) + ':' + two(d.getMinutes());
}
