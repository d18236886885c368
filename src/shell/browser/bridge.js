// The browser shell's bridge, injected ahead of the page's own script:
// window.__TARNWELL_IPC__ with invoke(cmd, args) and listen(event, handler)
// over HTTP to the loopback server, and the two dialogs of the bridge
// ("plugin:dialog|open", "plugin:dialog|save") drawn in the page.
(() => {
  'use strict';
  const hash = new URLSearchParams(location.hash.slice(1));

  // The run's secret comes with the printed address (#token=…). An address
  // opened by the program itself carries a one-time launch token instead,
  // exchanged here for the secret, so that the secret never appears in a
  // command line.
  const secret = (async () => {
    const token = hash.get('token');
    if (token) return token;
    const launch = hash.get('launch');
    if (!launch) throw '缺少访问令牌：请用 Tarnwell 启动时打印的地址打开本页';
    const r = await fetch('/session', { method: 'POST', headers: { 'X-Tarnwell-Launch': launch } });
    const text = await r.text();
    if (!r.ok) throw text;
    history.replaceState(null, '', location.pathname + location.search + '#token=' + text);
    return text;
  })();
  secret.catch(() => {});

  // ---- events ----
  const listeners = new Map();
  function deliver(frame) {
    let name = 'message', data = '';
    for (const line of frame.split('\n')) {
      if (line.startsWith('event: ')) name = line.slice(7);
      else if (line.startsWith('data: ')) data += line.slice(6);
    }
    if (!data) return;
    const payload = JSON.parse(data);
    for (const handler of [...(listeners.get(name) || [])]) {
      try { handler({ event: name, payload }); } catch (e) { console.error(e); }
    }
  }
  // Resolves once the event stream is open (or could not be opened), so
  // that no event of a command sent afterwards is missed.
  const streaming = new Promise(resolve => {
    const connect = async () => {
      let key;
      try { key = await secret; } catch (e) { resolve(); return; }
      try {
        const r = await fetch('/events', { headers: { 'X-Tarnwell-Secret': key }, cache: 'no-store' });
        if (!r.ok) throw new Error('HTTP ' + r.status);
        resolve();
        const reader = r.body.pipeThrough(new TextDecoderStream()).getReader();
        let buf = '';
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          buf += value;
          for (let at; (at = buf.indexOf('\n\n')) >= 0;) {
            deliver(buf.slice(0, at));
            buf = buf.slice(at + 2);
          }
        }
      } catch (e) {
        resolve();
      }
      setTimeout(connect, 1000);
    };
    connect();
  });

  async function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return () => listeners.get(event).delete(handler);
  }

  // ---- commands ----
  async function invoke(cmd, args) {
    if (cmd === 'plugin:dialog|open') return folderDialog((args && args.options) || {}, false);
    if (cmd === 'plugin:dialog|save') return folderDialog((args && args.options) || {}, true);
    const key = await secret;
    await streaming;
    let r;
    try {
      r = await fetch('/ipc/' + encodeURIComponent(cmd), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Tarnwell-Secret': key },
        body: JSON.stringify(args === undefined ? {} : args),
      });
    } catch (e) {
      throw '无法连接 Tarnwell 后端：' + e.message;
    }
    // 200 carries the value; any other status the rejection text.
    const text = await r.text();
    if (r.status === 200) return JSON.parse(text);
    throw text;
  }

  async function listFolders(path) {
    const key = await secret;
    const r = await fetch('/fs/list?path=' + encodeURIComponent(path), { headers: { 'X-Tarnwell-Secret': key } });
    const text = await r.text();
    if (!r.ok) throw text;
    return JSON.parse(text);
  }

  // ---- dialogs ----
  const CSS = `
.tw-dlg-back{position:fixed;inset:0;background:rgba(2,6,23,.6);display:flex;align-items:center;justify-content:center;z-index:2147483000}
.tw-dlg{width:min(640px,92vw);max-height:86vh;display:flex;flex-direction:column;gap:8px;background:var(--panel,#1e293b);color:var(--fg,#e2e8f0);border:1px solid var(--line,#334155);border-radius:8px;padding:14px;font:13px/1.5 "Segoe UI","Microsoft YaHei",sans-serif;box-shadow:0 12px 40px rgba(0,0,0,.5)}
.tw-dlg-title{font-size:14px;font-weight:600}
.tw-dlg-bar,.tw-dlg-foot,.tw-dlg-name{display:flex;gap:8px;align-items:center}
.tw-dlg input[type=text]{flex:1;background:#0b1220;color:var(--fg,#e2e8f0);border:1px solid var(--line,#334155);border-radius:6px;padding:5px 8px;font:13px Consolas,monospace}
.tw-dlg button{background:var(--accent,#38bdf8);color:#06121f;border:0;border-radius:6px;padding:7px 14px;font-weight:600;cursor:pointer}
.tw-dlg button.tw-ghost{background:transparent;color:var(--fg,#e2e8f0);border:1px solid var(--line,#334155)}
.tw-dlg button:focus-visible,.tw-dlg input:focus-visible,.tw-dlg-list:focus-visible{outline:2px solid var(--accent,#38bdf8);outline-offset:1px}
.tw-dlg-list{list-style:none;margin:0;padding:4px;min-height:220px;max-height:50vh;overflow:auto;background:#0b1220;border:1px solid var(--line,#334155);border-radius:6px}
.tw-dlg-list li{padding:4px 8px;border-radius:4px;cursor:default;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.tw-dlg-list li[role=option]::before{content:"";display:inline-block;width:13px;height:9px;margin-right:8px;border-radius:2px;background:#f59e0b;vertical-align:-1px}
.tw-dlg-list li.tw-hid{color:var(--dim,#94a3b8)}
.tw-dlg-list li.tw-cur{background:#1d3557}
.tw-dlg-list li[aria-selected=true]{background:var(--accent,#38bdf8);color:#06121f}
.tw-dlg-err{color:var(--bad,#f87171);min-height:1.5em}
.tw-dlg-note{color:var(--dim,#94a3b8);font-size:12px;flex:1}
.tw-dlg-empty{color:var(--dim,#94a3b8);padding:10px}`;

  function ensureStyle() {
    if (document.getElementById('tw-dlg-style')) return;
    const style = document.createElement('style');
    style.id = 'tw-dlg-style';
    const pageStyle = document.querySelector('style[nonce]');
    if (pageStyle) style.nonce = pageStyle.nonce;
    style.textContent = CSS;
    document.head.appendChild(style);
  }

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  const joinPath = (dir, name) => (dir.endsWith('/') ? dir : dir + '/') + name;

  // A folder browser. Open: resolves to one folder path, or an array when
  // `multiple`, or null when cancelled. Save, or open with `directory`
  // false: a folder and a file name, resolving to the file's path or null.
  function folderDialog(opts, save) {
    ensureStyle();
    const named = save || opts.directory === false;
    const multiple = !named && !!opts.multiple;
    let startDir = '', fileName = '';
    if (save && opts.defaultPath) {
      const p = String(opts.defaultPath), cut = p.lastIndexOf('/');
      if (cut >= 0) { startDir = p.slice(0, cut) || '/'; fileName = p.slice(cut + 1); } else fileName = p;
    }
    return new Promise(resolve => {
      const back = el('div', 'tw-dlg-back');
      const box = el('div', 'tw-dlg');
      box.setAttribute('role', 'dialog');
      box.setAttribute('aria-modal', 'true');
      const title = el('div', 'tw-dlg-title', opts.title || (save ? '保存文件' : '选择文件夹'));
      title.id = 'tw-dlg-title';
      box.setAttribute('aria-labelledby', title.id);
      const up = el('button', 'tw-ghost tw-dlg-up', '上一级');
      const pathInput = el('input');
      pathInput.type = 'text';
      pathInput.className = 'tw-dlg-path';
      pathInput.setAttribute('aria-label', '路径');
      const bar = el('div', 'tw-dlg-bar');
      bar.append(up, pathInput);
      const list = el('ul', 'tw-dlg-list');
      list.tabIndex = 0;
      list.setAttribute('role', 'listbox');
      list.setAttribute('aria-label', '文件夹');
      if (multiple) list.setAttribute('aria-multiselectable', 'true');
      const err = el('div', 'tw-dlg-err');
      const nameRow = el('label', 'tw-dlg-name', '文件名');
      const nameInput = el('input');
      nameInput.type = 'text';
      nameInput.className = 'tw-dlg-filename';
      nameInput.value = fileName;
      nameRow.append(nameInput);
      const filters = (opts.filters || []).map(f => (f.name || '') + ' (' + (f.extensions || []).map(x => '*.' + x).join(', ') + ')');
      const foot = el('div', 'tw-dlg-foot');
      const hiddenBox = el('input');
      hiddenBox.type = 'checkbox';
      hiddenBox.className = 'tw-dlg-hidden';
      const hiddenLabel = el('label', 'tw-dlg-note');
      hiddenLabel.append(hiddenBox, ' 显示隐藏文件夹' + (filters.length ? ' · ' + filters.join('; ') : ''));
      const cancel = el('button', 'tw-ghost tw-dlg-cancel', '取消');
      const ok = el('button', 'tw-dlg-ok', save ? '保存' : named ? '打开' : '选择');
      foot.append(hiddenLabel, cancel, ok);
      box.append(title, bar, list, err);
      if (named) box.append(nameRow);
      box.append(foot);
      back.append(box);

      const inerted = [];
      for (const child of document.body.children) {
        if (!child.inert) { child.inert = true; inerted.push(child); }
      }
      const previousFocus = document.activeElement;
      document.body.append(back);

      let dir = '', parent = null, folders = [], cursor = -1;
      const chosen = new Set();

      function visible() { return folders.filter(f => hiddenBox.checked || !f.hidden); }
      function draw() {
        list.replaceChildren();
        const shown = visible();
        if (!shown.length) list.append(el('li', 'tw-dlg-empty', '（没有子文件夹）'));
        shown.forEach((f, i) => {
          const li = el('li', f.hidden ? 'tw-hid' : '', f.name);
          li.setAttribute('role', 'option');
          li.dataset.name = f.name;
          li.setAttribute('aria-selected', String(chosen.has(joinPath(dir, f.name))));
          if (i === cursor) li.classList.add('tw-cur');
          li.addEventListener('click', () => { cursor = i; choose(f.name, true); list.focus(); });
          li.addEventListener('dblclick', () => go(joinPath(dir, f.name)));
          list.append(li);
        });
        const cur = list.querySelector('.tw-cur');
        if (cur) cur.scrollIntoView({ block: 'nearest' });
      }
      function choose(name, toggle) {
        const p = joinPath(dir, name);
        if (multiple) {
          if (chosen.has(p) && toggle) chosen.delete(p); else chosen.add(p);
        } else {
          chosen.clear();
          chosen.add(p);
        }
        draw();
      }
      async function go(path) {
        try {
          const listing = await listFolders(path);
          dir = listing.path;
          parent = listing.parent;
          folders = listing.folders;
          cursor = visible().length ? 0 : -1;
          if (!multiple) chosen.clear();
          pathInput.value = dir;
          err.textContent = '';
          draw();
        } catch (e) {
          err.textContent = String(e);
        }
      }
      function close(value) {
        back.remove();
        for (const e of inerted) e.inert = false;
        if (previousFocus && previousFocus.focus) previousFocus.focus();
        resolve(value);
      }
      function confirm() {
        if (named) {
          const name = nameInput.value.trim();
          if (!name || name.includes('/')) { err.textContent = '请输入文件名'; nameInput.focus(); return; }
          close(joinPath(dir, name));
          return;
        }
        if (!dir) return;
        const picked = chosen.size ? [...chosen] : [dir];
        close(multiple ? picked : picked[0]);
      }

      up.addEventListener('click', () => { if (parent) go(parent); });
      cancel.addEventListener('click', () => close(null));
      ok.addEventListener('click', confirm);
      hiddenBox.addEventListener('change', () => { cursor = visible().length ? 0 : -1; draw(); });
      pathInput.addEventListener('keydown', e => {
        if (e.key === 'Enter') { e.preventDefault(); go(pathInput.value.trim()); }
      });
      nameInput.addEventListener('keydown', e => {
        if (e.key === 'Enter') { e.preventDefault(); confirm(); }
      });
      list.addEventListener('keydown', e => {
        const shown = visible();
        const at = shown[cursor];
        if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
          if (shown.length) cursor = Math.max(0, Math.min(shown.length - 1, cursor + (e.key === 'ArrowDown' ? 1 : -1)));
          draw();
        } else if (e.key === 'Home' || e.key === 'End') {
          if (shown.length) cursor = e.key === 'Home' ? 0 : shown.length - 1;
          draw();
        } else if ((e.key === 'Enter' && (e.ctrlKey || e.metaKey))) {
          confirm();
        } else if (e.key === 'Enter' || e.key === 'ArrowRight') {
          if (at) go(joinPath(dir, at.name));
        } else if (e.key === 'Backspace' || e.key === 'ArrowLeft') {
          if (parent) go(parent);
        } else if (e.key === ' ') {
          if (at) choose(at.name, true);
        } else {
          return;
        }
        e.preventDefault();
      });
      back.addEventListener('keydown', e => {
        if (e.key === 'Escape') { e.preventDefault(); close(null); }
      });

      go(startDir).then(() => (named ? nameInput : list).focus());
    });
  }

  Object.defineProperty(window, '__TARNWELL_IPC__', {
    value: Object.freeze({ invoke, listen, platform: 'linux', shell: 'browser', canDrop: false }),
    writable: false,
    configurable: false,
  });
})();
