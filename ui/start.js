// Start-up: the bridge, every handler, the platform, history and the ads.
'use strict';

function bindHandlers() {
  const box = $('root');
  $('btn-pick').addEventListener('click', pickFolders);
  $('btn-scan').addEventListener('click', startScan);
  $('btn-stop').addEventListener('click', stopScan);
  $('btn-clearpath').addEventListener('click', () => { box.value = ''; });
  $('btn-dedup').addEventListener('click', dedupBox);
  $('btn-html').addEventListener('click', () => exportReport('html'));
  $('btn-csv').addEventListener('click', () => exportReport('csv'));
  $('btn-snap').addEventListener('click', openSnaps);
  $('btn-open').addEventListener('click', openScanFile);
  $('lang').addEventListener('change', e => { if (LANGS.includes(e.target.value)) choose('lang', e.target.value); });
  $('units').addEventListener('change', e => { if (SIZE_UNITS[e.target.value]) choose('units', e.target.value); });
  $('mode-size').addEventListener('click', () => setSizeMode('size'));
  $('mode-disk').addEventListener('click', () => setSizeMode('disk'));
  $('typebox').addEventListener('click', e => {
    const row = e.target.closest('tr.typerow');
    if (!row) return;
    toggleTypeFilter(row.dataset.ext);
    const button = $('typebox').querySelector('tr.typerow[data-ext="' + CSS.escape(row.dataset.ext) + '"] .typebtn');
    if (button && e.detail === 0) button.focus();
  });
  $('ad-banner').addEventListener('click', () => { if (BANNER_AD) openAd(BANNER_AD); });
  $('snap-save').addEventListener('click', saveSnap);
  $('snap-compare').addEventListener('click', compareSnaps);
  $('snap-close').addEventListener('click', () => $('snapdlg').close());
  $('snaplist').addEventListener('change', e => {
    const radio = e.target;
    if (radio.name === 'snapA') SNAPSEL.a = radio.value;
    if (radio.name === 'snapB') SNAPSEL.b = radio.value;
  });
  $('snaplist').addEventListener('click', e => {
    const del = e.target.closest('button.snap-del');
    if (del) deleteSnap(del.dataset.id);
  });
  $('pathhints').addEventListener('click', async e => {
    const link = e.target.closest('a.ql');
    if (!link) return;
    if (link.dataset.home) {
      try { addRoots([await invoke('home_dir')]); } catch (err) { /* nothing to add */ }
    } else {
      addRoots([link.dataset.path]);
    }
  });
  box.addEventListener('keydown', e => {
    if (e.key === 'Enter' && !e.shiftKey) { e.preventDefault(); $('btn-scan').click(); }
  });
  box.addEventListener('dragover', e => { e.preventDefault(); box.classList.add('dragover'); });
  box.addEventListener('dragleave', () => box.classList.remove('dragover'));
  box.addEventListener('drop', e => {
    e.preventDefault();
    box.classList.remove('dragover');
    const paths = Array.from((e.dataTransfer && e.dataTransfer.files) || []).map(f => f.path).filter(Boolean);
    if (paths.length) dropPaths(paths);
    else if (PLATFORM.canDrop) setStatus(tr('drop.windowHint'));
    // A browser tells the page no paths of what was dropped.
    else setStatus(tr('drop.noPaths'), 'err');
  });
  // Dropped anywhere else, a file would replace the page (and the result on show).
  for (const type of ['dragover', 'drop']) document.addEventListener(type, e => e.preventDefault());

  $('topfilter').addEventListener('input', e => { FILTERTOP = e.target.value; renderTop(); });
  $('topfilter-clear').addEventListener('click', () => {
    FILTERTOP = '';
    $('topfilter').value = '';
    if (FILTERTYPE !== null) {
      FILTERTYPE = null;
      renderTypes();
    }
    renderTop();
    $('topfilter').focus();
  });
  $('topbox').addEventListener('click', e => {
    const th = e.target.closest('th.sortable');
    if (!th) return;
    SORTTOP = nextSort(SORTTOP, th.dataset.key);
    renderTop();
    focusHeader('topbox', th.dataset.key);
  });
  $('dupbox').addEventListener('click', e => {
    const th = e.target.closest('th.sortable');
    if (th) {
      SORTDUP = nextSort(SORTDUP, th.dataset.key);
      renderResult(LAST);
      focusHeader('dupbox', th.dataset.key);
      return;
    }
    if (e.target.closest('#dup-all')) {
      SHOWALLDUPS = true;
      renderDups();
      return;
    }
    const more = e.target.closest('a.more');
    if (more) {
      const group = $('dupbox').groups[Number(more.dataset.group)];
      const cell = more.parentElement;
      const refocus = document.activeElement === more;
      cell.innerHTML = pathLines(group.paths);
      if (refocus) cell.querySelector('.rowpath').focus();
    }
  });
  $('map').addEventListener('click', e => {
    const cell = e.target.closest('g.cell.drill');
    if (cell) renderMap(cell.getAttribute('data-path'));
  });
  $('crumb').addEventListener('click', e => {
    const link = e.target.closest('a[data-path]');
    if (link) renderMap(link.dataset.path);
  });
  $('map-up').addEventListener('click', mapUp);
  bindNestedMap();
  renderMapView();
  $('cards').addEventListener('click', e => {
    if (e.target.closest('.card.fails')) renderFailures($('failsec').hidden);
  });
  bindKeyboard();
  bindList();
  // The map follows the window's size and theme; the menu closes when the page moves under it.
  let resizing = 0;
  window.addEventListener('resize', () => {
    closeCtx();
    cancelAnimationFrame(resizing);
    resizing = requestAnimationFrame(() => {
      if (!LAST || $('results').hidden) return;
      // The nested map on show is laid out again from the answer it holds;
      // nothing else on the page depends on the window's size.
      if (MAPVIEW === 'nested' && NEST.tree && NEST.result === LAST && NEST.path === MAPPATH) redrawNested();
      else renderMap(MAPPATH);
    });
  });
  const scheme = window.matchMedia('(prefers-color-scheme: light)');
  if (scheme.addEventListener) scheme.addEventListener('change', () => { if (LAST && !$('results').hidden) renderMap(MAPPATH); });
  const main = document.querySelector('main');
  main.addEventListener('scroll', () => { if ($('ctx').classList.contains('on') && main.scrollTop !== CTXSCROLL) closeCtx(); },
    { passive: true });

  // The context menu: path-bearing elements open it; anything else closes
  // it and keeps the browser's own menu.
  document.addEventListener('contextmenu', e => {
    const el = e.target.closest('.rowpath[data-path], g.cell[data-path], #crumb a[data-path]');
    if (el) openCtx(e, el.getAttribute('data-path'), el);
    else closeCtx();
  });
  document.addEventListener('click', closeCtx);
  for (const b of $('ctx').querySelectorAll('button')) b.addEventListener('click', () => ctxAction(b.dataset.act));
}

// After a header sorts its table, the focus goes back to that header
// (the one it was on has been redrawn).
function focusHeader(boxId, key) {
  if (document.activeElement && document.activeElement !== document.body) return;
  const button = $(boxId).querySelector('th[data-key="' + key + '"] button');
  if (button) button.focus();
}

const isTyping = el => !!el && (el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' ||
  (el.tagName === 'INPUT' && !['checkbox', 'radio', 'button'].includes(el.type)) || el.isContentEditable);
const PATH_BEARING = '.rowpath[data-path], g.cell[data-path], #crumb a[data-path]';

// Keyboard: Enter on links and cells, the context menu by its key or
// Shift+F10, Escape closes it, arrows move in it; Backspace and Alt+Left go
// one level up in the map.
function bindKeyboard() {
  document.addEventListener('keydown', e => {
    const el = document.activeElement;
    const menu = $('ctx');
    if (menu.classList.contains('on')) {
      const items = [...menu.querySelectorAll('button')];
      const at = items.indexOf(el);
      if (e.key === 'Escape') { e.preventDefault(); closeCtx(); return; }
      if (at >= 0 && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) {
        e.preventDefault();
        items[(at + (e.key === 'ArrowDown' ? 1 : items.length - 1)) % items.length].focus();
        return;
      }
      if (at >= 0 && (e.key === 'Home' || e.key === 'End')) {
        e.preventDefault();
        items[e.key === 'Home' ? 0 : items.length - 1].focus();
        return;
      }
      if (at >= 0 && e.key === 'Tab') { e.preventDefault(); closeCtx(); return; }
    }
    const bearer = el && el.closest ? el.closest(PATH_BEARING) : null;
    if (bearer && (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey))) {
      e.preventDefault();
      openCtxFor(bearer);
      return;
    }
    if ((e.key === 'Enter' || (e.key === ' ' && el && el.getAttribute('role') === 'button')) && el && !e.altKey && !e.ctrlKey && !e.metaKey) {
      if (el.matches('g.cell')) {
        e.preventDefault();
        if (el.classList.contains('drill')) renderMap(el.getAttribute('data-path'), null);
        else openCtxFor(el);
        return;
      }
      if (el.matches('.rowpath[data-path]')) { e.preventDefault(); openCtxFor(el); return; }
      if (el.matches('#crumb a[data-path]')) { e.preventDefault(); renderMap(el.dataset.path, null); return; }
      if (el.matches('a.ql, a.more, .card.fails')) { e.preventDefault(); el.click(); return; }
    }
    const inResults = LAST && !$('results').hidden && !document.querySelector('dialog[open], .tw-dlg');
    if (inResults && ((e.key === 'Backspace' && !isTyping(el) && !e.altKey) || (e.key === 'ArrowLeft' && e.altKey))) {
      e.preventDefault();
      mapUp();
    }
  });
}

async function learnPlatform(ipc) {
  if (typeof ipc.platform === 'string') PLATFORM.os = ipc.platform;
  PLATFORM.canDrop = ipc.canDrop === true;
  applyTexts();
  try {
    const info = await invoke('platform_info');
    PLATFORM.os = info.os;
    PLATFORM.volumes = info.volumes || [];
    PLATFORM.volumeSpace = info.volume_space || [];
  } catch (e) {
    // An older backend: the shell's word is enough.
  }
  applyTexts();
  renderQuickLinks();
}

async function start() {
  // The language the program serves the page in (chosen before, or named
  // for the run), else the browser's (or the system's).
  const served = document.querySelector('meta[name=tarnwell-lang]');
  LANG = served && LANGS.includes(served.content) ? served.content
    : langOf((navigator.languages && navigator.languages[0]) || navigator.language);
  applyTexts();
  const ipc = window.__TARNWELL_IPC__;
  if (ipc && typeof ipc.invoke === 'function') {
    invoke = ipc.invoke.bind(ipc);
  } else if (window.__TARNWELL__ && typeof window.__TARNWELL__.invoke === 'function') {
    invoke = window.__TARNWELL__.invoke;
  } else {
    setStatus(tr('start.noBridge'), 'err');
    return;
  }
  if (window.__TARNWELL__ && window.__TARNWELL__.event && typeof window.__TARNWELL__.event.listen === 'function') {
    listen = window.__TARNWELL__.event.listen;
  } else if (ipc && typeof ipc.listen === 'function') {
    listen = ipc.listen.bind(ipc);
  }
  bindHandlers();
  try { await listen('scan-progress', onProgress); } catch (e) { /* no progress then */ }
  try {
    await listen('file-drop', e => {
      const paths = e && e.payload && e.payload.paths;
      if (Array.isArray(paths) && paths.length) dropPaths(paths);
    });
  } catch (e) { /* the shell may not report drops */ }
  const state = await loadPageState();
  // A language or units chosen here, or TARNWELL_LANG, before the browser's.
  if (LANGS.includes(state.lang)) LANG = state.lang;
  if (SIZE_UNITS[state.units]) UNITS = state.units;
  await learnPlatform(ipc || {});
  loadAds();

  const history = Array.isArray(state.paths) ? dedupPaths(state.paths) : [];
  if (history.length && !$('root').value.trim()) $('root').value = history.join('\n');
  if (!scanning) setStatus(tr('start.ready'));
  try { await listen('start-request', () => takeStart()); } catch (e) { /* starts are taken at load only then */ }
  await takeStart();
}

// ---- language and units ----
// The fixed texts of the markup: data-t (the text), and data-t-placeholder,
// data-t-title, data-t-aria-label and data-t-aria-roledescription (those
// attributes) name their keys.
function applyTexts() {
  document.documentElement.lang = LOCALES[LANG];
  document.title = tr('title');
  for (const el of document.querySelectorAll('[data-t]')) el.textContent = tr(el.dataset.t);
  for (const attr of ['placeholder', 'title', 'aria-label', 'aria-roledescription']) {
    for (const el of document.querySelectorAll('[data-t-' + attr + ']')) el.setAttribute(attr, tr(el.getAttribute('data-t-' + attr)));
  }
  // The placeholder's second line promises dropping: only where it works.
  if (!PLATFORM.canDrop) $('root').placeholder = $('root').placeholder.split('\n')[0];
  $('ctx').querySelector('[data-act=reveal]').textContent = tr('ctx.reveal', { fm: fileManagerName() });
  if (stopRequested) $('btn-stop').textContent = tr('btn.stopping');
  if ($('btn-dedup').classList.contains('offer')) showOverlapOffer();
  renderMapView();
  $('lang').value = LANG;
  $('units').value = UNITS;
}

// Everything on show again, in the language and units now chosen.
function redrawAll() {
  applyTexts();
  renderQuickLinks();
  if (LAST && !$('results').hidden) {
    renderCards(LAST);
    renderFailures(!$('failsec').hidden);
    renderTypes();
    renderTop();
    renderDups();
    renderMap(MAPPATH);
    // The nested map's list follows after its frame; a new language or unit
    // relabels the list at once.
    if (LISTVIEW.result && LISTVIEW.result.deref() === LAST) renderList();
  }
  if (!scanning) setStatus(LAST && !$('results').hidden ? resultStatus(LAST) : tr('start.ready'));
}

// A choice in the page is kept by the program for the next start, for both shells.
function choose(setting, value) {
  if (setting === 'lang') LANG = value; else UNITS = value;
  redrawAll();
  savePageState({ [setting]: value });
}

start();
