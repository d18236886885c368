// Start-up: the bridge, every handler, the platform, history and the ads.
'use strict';

function bindHandlers() {
  const box = $('root');
  $('btn-pick').addEventListener('click', pickFolders);
  $('btn-scan').addEventListener('click', startScan);
  $('btn-stop').addEventListener('click', stopScan);
  $('btn-clearpath').addEventListener('click', () => { box.value = ''; });
  $('btn-dedup').addEventListener('click', () => {
    const before = getRoots().length;
    const list = dedupPaths(getRoots());
    box.value = list.join('\n');
    saveHistory(list);
    setStatus('已去重：' + before + ' → ' + list.length + ' 个路径。');
  });
  $('btn-html').addEventListener('click', () => exportReport('html'));
  $('btn-csv').addEventListener('click', () => exportReport('csv'));
  $('btn-snap').addEventListener('click', openSnaps);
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
    else setStatus('提示：直接把文件夹拖到窗口任意位置也可追加（由外壳提供真实路径）');
  });

  $('topfilter').addEventListener('input', e => { FILTERTOP = e.target.value; renderTop(); });
  $('topfilter-clear').addEventListener('click', () => {
    FILTERTOP = '';
    $('topfilter').value = '';
    renderTop();
    $('topfilter').focus();
  });
  $('topbox').addEventListener('click', e => {
    const th = e.target.closest('th.sortable');
    if (!th) return;
    SORTTOP = SORTTOP.key === th.dataset.key ? { key: th.dataset.key, dir: -SORTTOP.dir } : { key: th.dataset.key, dir: -1 };
    renderTop();
  });
  $('dupbox').addEventListener('click', e => {
    const th = e.target.closest('th.sortable');
    if (th) {
      SORTDUP = SORTDUP.key === th.dataset.key ? { key: th.dataset.key, dir: -SORTDUP.dir } : { key: th.dataset.key, dir: -1 };
      renderResult(LAST);
      return;
    }
    const more = e.target.closest('a.more');
    if (more) {
      const group = $('dupbox').groups[Number(more.dataset.group)];
      more.parentElement.innerHTML = pathLines(group.paths);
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

  // The context menu: path-bearing elements open it; anything else closes
  // it and keeps the browser's own menu.
  document.addEventListener('contextmenu', e => {
    const el = e.target.closest('.rowpath[data-path], g.cell[data-path], #crumb a[data-path]');
    if (el) openCtx(e, el.getAttribute('data-path'));
    else closeCtx();
  });
  document.addEventListener('click', closeCtx);
  for (const b of $('ctx').querySelectorAll('button')) b.addEventListener('click', () => ctxAction(b.dataset.act));
}

async function learnPlatform(ipc) {
  if (typeof ipc.platform === 'string') PLATFORM.os = ipc.platform;
  if (PLATFORM.os !== 'windows') PLATFORM.fileManager = '文件管理器';
  try {
    const info = await invoke('platform_info');
    PLATFORM.os = info.os;
    PLATFORM.volumes = info.volumes || [];
    PLATFORM.fileManager = info.file_manager || PLATFORM.fileManager;
  } catch (e) {
    // An older backend: the shell's word is enough.
  }
  $('ctx').querySelector('[data-act=reveal]').textContent = '在' + PLATFORM.fileManager + '中定位';
  renderQuickLinks();
}

async function start() {
  const ipc = window.__TARNWELL_IPC__;
  if (ipc && typeof ipc.invoke === 'function') {
    invoke = ipc.invoke.bind(ipc);
  } else if (window.__TARNWELL__ && typeof window.__TARNWELL__.invoke === 'function') {
    invoke = window.__TARNWELL__.invoke;
  } else {
    setStatus('桥接初始化失败：找不到外壳的 IPC 对象（window.__TARNWELL_IPC__），页面无法工作', 'err');
    return;
  }
  if (window.__TARNWELL__ && window.__TARNWELL__.event && typeof window.__TARNWELL__.event.listen === 'function') {
    listen = window.__TARNWELL__.event.listen;
  } else if (ipc && typeof ipc.listen === 'function') {
    listen = ipc.listen.bind(ipc);
  }
  bindHandlers();
  renderQuickLinks();
  try { await listen('scan-progress', onProgress); } catch (e) { /* no progress then */ }
  try {
    await listen('file-drop', e => {
      const paths = e && e.payload && e.payload.paths;
      if (Array.isArray(paths) && paths.length) dropPaths(paths);
    });
  } catch (e) { /* the shell may not report drops */ }
  await learnPlatform(ipc || {});
  loadAds();

  const history = loadHistory();
  if (history.length && !$('root').value.trim()) $('root').value = history.join('\n');
  if (!scanning) setStatus('就绪 · 引擎已连接。选择/输入路径后点「开始扫描」。全程只读。');
}

start();
