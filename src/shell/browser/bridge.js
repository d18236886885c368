// The browser shell's bridge, injected ahead of the page's own script:
// window.__TARNWELL_IPC__ with invoke(cmd, args) and listen(event, handler)
// over one WebSocket per tab to the loopback server (commands, answers and
// events, as protocol.md beside this file describes them), and the two
// dialogs of the bridge ("plugin:dialog|open", "plugin:dialog|save") drawn
// in the page.
(() => {
  'use strict';
  const KEPT = 'tarnwell.secret';
  // The texts are the page's (its catalogues, in its language), looked up
  // when they are shown: this script runs before the page's.
  const say = (key, vars) => (typeof tr === 'function' ? tr(key, vars) : key);
  const NO_SECRET = () => say('bridge.noSecret');
  const NO_BACKEND = () => say('bridge.noBackend');
  const ENDED = () => say('bridge.ended');
  // A rejection made before the page's texts were there says its key.
  const spoken = why => (typeof why === 'function' ? why() : why);

  // The run's secret: in the address's fragment (#token=…), which the
  // browser never sends, when the program opened the browser or printed the
  // address. It is kept for this tab only and taken out of the address, so
  // that neither the address bar nor the history holds it.
  function takeSecret() {
    let secret = null;
    const hash = new URLSearchParams(location.hash.slice(1));
    if (hash.get('token')) secret = hash.get('token');
    try {
      if (secret) sessionStorage.setItem(KEPT, secret);
      else secret = sessionStorage.getItem(KEPT);
    } catch (e) { /* no storage: this load only */ }
    if (hash.has('token') || location.pathname !== '/') history.replaceState(null, '', '/');
    return secret;
  }
  const secret = takeSecret();

  // ---- the proofs: HMAC-SHA256 under the secret, never the secret itself ----
  const hex = bytes => Array.from(new Uint8Array(bytes), b => b.toString(16).padStart(2, '0')).join('');
  let macKey = null;
  function proof(side, first, second) {
    if (!macKey) {
      macKey = crypto.subtle.importKey('raw', new TextEncoder().encode(secret),
        { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
    }
    const message = new TextEncoder().encode('tarnwell ' + side + '\n' + first + '\n' + second);
    return macKey.then(key => crypto.subtle.sign('HMAC', key, message)).then(hex);
  }

  // ---- the connection ----
  const listeners = new Map();
  const pending = new Map();
  let nextId = 1;
  let connection = null;  // a promise of the socket, once the server welcomed it
  let refused = '';       // the server's last word before it closed a refused socket
  let ended = false;      // the server could not prove that it is this run's program

  function deliver(name, body) {
    let payload;
    try { payload = JSON.parse(body); } catch (e) { return; }
    for (const handler of [...(listeners.get(name) || [])]) {
      try { handler({ event: name, payload }); } catch (e) { console.error(e); }
    }
  }

  function settle(id, ok, body) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (!ok) { call.reject(body); return; }
    try { call.resolve(JSON.parse(body)); } catch (e) { call.reject(String(e)); }
  }

  // Whoever answers on this address without knowing the secret is not this
  // run's program (it has ended, and another holds its port): the page
  // stops and says so, and sends nothing more.
  function end() {
    ended = true;
    refused = ENDED;
    const note = document.createElement('div');
    note.id = 'tw-ended';
    note.setAttribute('role', 'alert');
    note.textContent = ENDED();
    note.style.cssText = 'position:fixed;inset:0 0 auto 0;z-index:2147483600;padding:14px;background:#7f1d1d;color:#fff;font:14px/1.5 sans-serif;text-align:center';
    const show = () => document.body.append(note);
    if (document.body) show(); else addEventListener('DOMContentLoaded', show);
  }

  // The messages and the hand-shake are described in protocol.md, beside
  // this file: the page trusts the connection only once the server's proof
  // over the page's own nonce is right.
  function connect() {
    return new Promise((resolve, reject) => {
      if (ended) { reject(ENDED); return; }
      if (!secret) { reject(NO_SECRET); return; }
      if (!window.crypto || !crypto.subtle) { reject(() => NO_BACKEND() + say('bridge.noCrypto')); return; }
      let socket, welcomed = false, nonce = '', challenge = '';
      try {
        socket = new WebSocket('ws://' + location.host + '/ws');
      } catch (e) {
        reject(() => NO_BACKEND() + e.message);
        return;
      }
      // Messages are handled one after the other, as the proofs take a turn.
      let turn = Promise.resolve();
      socket.onmessage = e => { turn = turn.then(() => take(String(e.data))).catch(() => socket.close()); };
      async function take(text) {
        if (ended) return;
        const cut = text.indexOf('\n');
        const head = (cut < 0 ? text : text.slice(0, cut)).split(' ');
        const body = cut < 0 ? '' : text.slice(cut + 1);
        if (head[0] === 'challenge' && !nonce) {
          nonce = hex(crypto.getRandomValues(new Uint8Array(16)));
          socket.send('hello ' + nonce + ' ' + await proof('page', head[1], nonce));
          challenge = head[1];
        } else if (head[0] === 'welcome' && nonce && !welcomed) {
          if (head[1] !== await proof('server', nonce, challenge)) {
            end();
            socket.close();
            return;
          }
          welcomed = true;
          refused = '';
          socket.send('ready');
          resolve(socket);
        } else if (head[0] === 'refused') {
          refused = body;
        } else if (!welcomed) {
          // Nothing but the hand-shake before the server has proved itself.
          socket.close();
        } else if (head[0] === 'reply') {
          settle(Number(head[1]), head[2] === 'ok', body);
        } else if (head[0] === 'event') {
          deliver(head[1], body);
        }
      }
      socket.onclose = () => {
        const why = spoken(ended ? ENDED : refused || (() => NO_BACKEND() + say('bridge.closed')));
        for (const call of pending.values()) call.reject(why);
        pending.clear();
        if (!welcomed) { reject({ why, again: !ended }); return; }
        connection = null;
        // Events keep coming to a tab whose connection came back.
        if (!ended) setTimeout(open, 1000);
      };
    });
  }

  // A hand-shake that did not come through (the server gives a page a few
  // seconds for its proof, which a tab that starts on a busy machine may
  // miss) is tried again a few times before the commands waiting for it
  // fail.
  const HANDSHAKES = 4;
  async function connectAgain() {
    for (let attempt = 1; ; attempt++) {
      try {
        return await connect();
      } catch (e) {
        const why = e && typeof e === 'object' ? e.why : e;
        if (!(e && e.again) || ended || attempt >= HANDSHAKES) throw why;
        await new Promise(r => setTimeout(r, 500 * attempt));
      }
    }
  }

  function open() {
    if (!connection) {
      const opening = connectAgain();
      connection = opening;
      opening.catch(() => { if (connection === opening) connection = null; });
    }
    return connection;
  }
  open();

  async function call(cmd, args) {
    if (ended) throw ENDED();
    let socket;
    try {
      socket = await open();
    } catch (why) {
      throw spoken(why);
    }
    if (socket.readyState !== WebSocket.OPEN) throw spoken(refused) || NO_BACKEND() + say('bridge.closed');
    const id = nextId++;
    const body = JSON.stringify(args === undefined ? {} : args);
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      socket.send(JSON.stringify({ id, cmd }) + '\n' + body);
    });
  }

  async function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return () => listeners.get(event).delete(handler);
  }

  async function invoke(cmd, args) {
    if (cmd === 'plugin:dialog|open') return folderDialog((args && args.options) || {}, false);
    if (cmd === 'plugin:dialog|save') return folderDialog((args && args.options) || {}, true);
    return call(cmd, args);
  }

  // ---- dialogs ----
  // Colours come from the page's theme (both schemes), with the dark
  // theme's values where a page has none.
  const CSS = `
.tw-dlg-back{position:fixed;inset:0;background:rgba(2,6,23,.6);display:flex;align-items:center;justify-content:center;z-index:2147483000}
.tw-dlg{--tw-cur:#1d3557;width:min(640px,92vw);max-height:86vh;display:flex;flex-direction:column;gap:8px;background:var(--panel,#1e293b);color:var(--fg,#e2e8f0);border:1px solid var(--line,#334155);border-radius:8px;padding:14px;font:13px/1.5 "Segoe UI","Microsoft YaHei",sans-serif;box-shadow:0 12px 40px rgba(0,0,0,.5)}
@media (prefers-color-scheme:light){.tw-dlg{--tw-cur:#dbeafe;box-shadow:0 12px 40px rgba(15,23,42,.25)}}
.tw-dlg-title{font-size:14px;font-weight:600}
.tw-dlg-bar,.tw-dlg-foot,.tw-dlg-name,.tw-dlg-ask{display:flex;gap:8px;align-items:center}
.tw-dlg-ask[hidden]{display:none}
.tw-dlg-ask span{flex:1}
.tw-dlg input[type=text]{flex:1;background:var(--field,#0b1220);color:var(--fg,#e2e8f0);border:1px solid var(--line,#334155);border-radius:6px;padding:5px 8px;font:13px Consolas,monospace}
.tw-dlg input[type=text]::placeholder{color:var(--dim,#94a3b8);opacity:1}
.tw-dlg button{background:var(--accent,#38bdf8);color:var(--on-accent,#06121f);border:0;border-radius:6px;padding:7px 14px;font-weight:600;cursor:pointer}
.tw-dlg button.tw-ghost{background:transparent;color:var(--fg,#e2e8f0);border:1px solid var(--line,#334155)}
.tw-dlg button:disabled{opacity:.45;cursor:not-allowed}
.tw-dlg button:focus-visible,.tw-dlg input:focus-visible,.tw-dlg-list:focus-visible{outline:2px solid var(--accent,#38bdf8);outline-offset:1px}
.tw-dlg-pane{min-height:220px;max-height:50vh;overflow:auto;background:var(--field,#0b1220);border:1px solid var(--line,#334155);border-radius:6px}
.tw-dlg-list{list-style:none;margin:0;padding:4px;min-height:100%}
.tw-dlg-list li{padding:4px 8px;border-radius:4px;cursor:default;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.tw-dlg-list li[role=option]::before{content:"";display:inline-block;width:13px;height:9px;margin-right:8px;border-radius:2px;background:#f59e0b;vertical-align:-1px}
.tw-dlg-list li.tw-file::before{width:9px;height:11px;margin:0 10px 0 2px;background:#94a3b8}
.tw-dlg-list li.tw-drive::before{width:14px;height:8px;border-radius:1px;background:#94a3b8}
.tw-dlg-list li.tw-hid,.tw-dlg-space{color:var(--dim,#94a3b8)}
.tw-dlg-space{margin-left:10px;font-size:12px}
.tw-dlg-list li.tw-cur{background:var(--tw-cur)}
.tw-dlg-list li[aria-selected=true],.tw-dlg-list li[aria-selected=true] .tw-dlg-space{background:var(--accent,#38bdf8);color:var(--on-accent,#06121f)}
.tw-dlg-err{color:var(--bad,#f87171);min-height:1.5em}
.tw-dlg-note{color:var(--dim,#94a3b8);font-size:12px;flex:1}
.tw-dlg-empty{color:var(--dim,#94a3b8);padding:10px 12px}
.tw-dlg-empty[hidden]{display:none}`;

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

  // The dialog's paths are absolute and written by the system's rules: a
  // Windows path starts with a drive or "\\" and takes "\" between names.
  const isWindowsPath = p => /^([A-Za-z]:|\\\\)/.test(p);
  const separatorOf = p => (isWindowsPath(p) ? '\\' : '/');
  const joinPath = (dir, name) => {
    const sep = separatorOf(dir);
    return (dir.endsWith(sep) ? dir : dir + sep) + name;
  };
  const isDriveRoot = p => typeof p === 'string' && /^[A-Za-z]:\\$/.test(p);

  // Windows has a level above the drives' roots: the drives themselves,
  // as the backend finds them, with their space where it is known.
  const DRIVES = Symbol('drives');
  const sizeText = n => (typeof hsize === 'function' ? hsize(n) : n + ' B');
  const spaceText = v => (v && v.total != null ? say('space.usedFree', { used: sizeText(v.used), free: sizeText(v.free) }) : '');
  async function drivesListing() {
    const info = await call('platform_info');
    const known = new Map((info.volume_space || []).map(v => [v.path, v]));
    const drives = (info.volumes || []).filter(isDriveRoot);
    return { path: DRIVES, parent: null, folders: drives.map(d => ({ name: d, hidden: false, space: known.get(d) })), files: [] };
  }

  // Whether a file name matches the save dialog's filters (all do without).
  function matchesFilters(name, filters) {
    const extensions = filters.flatMap(f => f.extensions || []).map(x => '.' + String(x).toLowerCase());
    return !extensions.length || extensions.some(x => name.toLowerCase().endsWith(x));
  }

  // A folder browser. Open: resolves to one folder path, or an array when
  // `multiple`, or null when cancelled. Save, or open with `directory`
  // false: a folder, its files and a file name, resolving to the file's path
  // or null; on saving, an existing file is replaced only when the user says so.
  function folderDialog(opts, save) {
    ensureStyle();
    const named = save || opts.directory === false;
    const multiple = !named && !!opts.multiple;
    const filterList = Array.isArray(opts.filters) ? opts.filters : [];
    let startDir = '', fileName = '';
    if (save && opts.defaultPath) {
      const p = String(opts.defaultPath), sep = separatorOf(p), cut = p.lastIndexOf(sep);
      if (cut >= 0) { startDir = p.slice(0, cut) || sep; fileName = p.slice(cut + 1); } else fileName = p;
    }
    return new Promise(resolve => {
      const back = el('div', 'tw-dlg-back');
      const box = el('div', 'tw-dlg');
      box.setAttribute('role', 'dialog');
      box.setAttribute('aria-modal', 'true');
      const title = el('div', 'tw-dlg-title', opts.title || say(save ? 'dlg.saveTitle' : named ? 'dlg.openTitle' : 'dlg.folderTitle'));
      title.id = 'tw-dlg-title';
      box.setAttribute('aria-labelledby', title.id);
      const up = el('button', 'tw-ghost tw-dlg-up', say('dlg.up'));
      const pathInput = el('input');
      pathInput.type = 'text';
      pathInput.className = 'tw-dlg-path';
      pathInput.setAttribute('aria-label', say('dlg.path'));
      const bar = el('div', 'tw-dlg-bar');
      bar.append(up, pathInput);
      const list = el('ul', 'tw-dlg-list');
      list.tabIndex = 0;
      list.setAttribute('role', 'listbox');
      list.setAttribute('aria-label', say(named ? 'dlg.foldersAndFiles' : 'dlg.folders'));
      if (multiple) list.setAttribute('aria-multiselectable', 'true');
      // An empty folder's note stands beside the list, which holds options alone.
      const empty = el('div', 'tw-dlg-empty', say(named ? 'dlg.emptyFolder' : 'dlg.noSubfolders'));
      empty.id = 'tw-dlg-empty';
      empty.hidden = true;
      const pane = el('div', 'tw-dlg-pane');
      pane.append(list, empty);
      const err = el('div', 'tw-dlg-err');
      err.setAttribute('role', 'alert');
      const nameRow = el('label', 'tw-dlg-name', say('dlg.fileName'));
      const nameInput = el('input');
      nameInput.type = 'text';
      nameInput.className = 'tw-dlg-filename';
      nameInput.value = fileName;
      nameRow.append(nameInput);
      const ask = el('div', 'tw-dlg-ask');
      ask.hidden = true;
      ask.setAttribute('role', 'alertdialog');
      const askText = el('span', 'tw-dlg-ask-text');
      askText.id = 'tw-dlg-ask-text';
      ask.setAttribute('aria-labelledby', askText.id);
      const replace = el('button', 'tw-dlg-replace', say('dlg.replace'));
      const keep = el('button', 'tw-ghost tw-dlg-keep', say('dlg.keep'));
      ask.append(askText, keep, replace);
      const filters = filterList.map(f => (f.name || '') + ' (' + (f.extensions || []).map(x => '*.' + x).join(', ') + ')');
      const foot = el('div', 'tw-dlg-foot');
      const hiddenBox = el('input');
      hiddenBox.type = 'checkbox';
      hiddenBox.className = 'tw-dlg-hidden';
      const hiddenLabel = el('label', 'tw-dlg-note');
      hiddenLabel.append(hiddenBox, say(named ? 'dlg.showHidden' : 'dlg.showHiddenFolders') + (filters.length ? ' · ' + filters.join('; ') : ''));
      const cancel = el('button', 'tw-ghost tw-dlg-cancel', say('dlg.cancel'));
      const ok = el('button', 'tw-dlg-ok', say(save ? 'dlg.save' : named ? 'dlg.open' : 'dlg.choose'));
      foot.append(hiddenLabel, cancel, ok);
      box.append(title, bar, pane, err);
      if (named) box.append(nameRow, ask);
      box.append(foot);
      back.append(box);

      const inerted = [];
      for (const child of document.body.children) {
        if (!child.inert) { child.inert = true; inerted.push(child); }
      }
      const previousFocus = document.activeElement;
      document.body.append(back);

      let dir = '', parent = null, folders = [], files = [], cursor = -1;
      const chosen = new Set();
      const atDrives = () => dir === DRIVES;
      const pathOf = f => (atDrives() ? f.name : joinPath(dir, f.name));

      // Folders first, then (saving) the files that the filters admit.
      function visible() {
        const shown = f => hiddenBox.checked || !f.hidden;
        const items = folders.filter(shown).map(f => ({ ...f, file: false }));
        if (named) items.push(...files.filter(f => shown(f) && matchesFilters(f.name, filterList)).map(f => ({ ...f, file: true })));
        return items;
      }
      function draw() {
        list.replaceChildren();
        const shown = visible();
        empty.hidden = shown.length > 0 || atDrives();
        if (empty.hidden) list.removeAttribute('aria-describedby'); else list.setAttribute('aria-describedby', empty.id);
        shown.forEach((f, i) => {
          const li = el('li', [f.hidden ? 'tw-hid' : '', f.file ? 'tw-file' : '', atDrives() ? 'tw-drive' : ''].join(' ').trim(), f.name);
          li.setAttribute('role', 'option');
          li.dataset.name = f.name;
          if (f.file) li.dataset.file = '1';
          if (spaceText(f.space)) li.append(el('span', 'tw-dlg-space', spaceText(f.space)));
          li.setAttribute('aria-selected', String(f.file ? nameInput.value === f.name : chosen.has(pathOf(f))));
          if (i === cursor) li.classList.add('tw-cur');
          li.addEventListener('click', () => { cursor = i; pick(f, true); list.focus(); });
          li.addEventListener('dblclick', () => (f.file ? confirm() : go(pathOf(f))));
          list.append(li);
        });
        const cur = list.querySelector('.tw-cur');
        if (cur) cur.scrollIntoView({ block: 'nearest' });
      }
      function pick(f, toggle) {
        if (f.file) {
          nameInput.value = f.name;
          ask.hidden = true;
        } else {
          const p = pathOf(f);
          if (multiple) {
            if (chosen.has(p) && toggle) chosen.delete(p); else chosen.add(p);
          } else {
            chosen.clear();
            chosen.add(p);
          }
        }
        draw();
      }
      // Only the listing asked for last is shown; a choice made while it is
      // on its way waits for it.
      // What the user types into the path box is not overwritten by a
      // listing asked for before.
      let asked = 0, onItsWay = null, typed = false;
      function go(path) {
        const turn = ++asked;
        typed = false;
        const request = path === DRIVES ? drivesListing() : call('shell:list_folder', { path });
        const listed = request.then(listing => {
          if (turn !== asked) return;
          dir = listing.path;
          parent = listing.parent == null && isDriveRoot(dir) ? DRIVES : listing.parent;
          folders = listing.folders;
          files = listing.files || [];
          cursor = visible().length ? 0 : -1;
          if (!multiple) chosen.clear();
          up.disabled = parent == null;
          pathInput.placeholder = atDrives() ? say('dlg.thisPc') : '';
          if (!typed) pathInput.value = atDrives() ? '' : dir;
          err.textContent = '';
          ask.hidden = true;
          draw();
        }, e => {
          if (turn === asked) err.textContent = typeof fromBackend === 'function' ? fromBackend(e) : String(e);
        }).finally(() => {
          if (turn === asked) onItsWay = null;
        });
        onItsWay = listed;
        return listed;
      }
      function close(value) {
        back.remove();
        for (const e of inerted) e.inert = false;
        if (previousFocus && previousFocus.focus) previousFocus.focus();
        resolve(value);
      }
      function confirm() {
        if (onItsWay) {
          onItsWay.then(confirm);
          return;
        }
        if (named && atDrives()) {
          err.textContent = say('dlg.openDrive');
          return;
        }
        if (named) {
          const name = nameInput.value.trim();
          if (!name || (isWindowsPath(dir) ? /[\\/:]/ : /\//).test(name) || name === '.' || name === '..') {
            err.textContent = say('dlg.enterName');
            nameInput.focus();
            return;
          }
          if (!dir) return;
          if (folders.some(f => f.name === name)) {
            err.textContent = say('dlg.isFolder', { name });
            nameInput.focus();
            return;
          }
          if (!save && !files.some(f => f.name === name)) {
            err.textContent = say('dlg.notFound', { name });
            nameInput.focus();
            return;
          }
          if (save && files.some(f => f.name === name) && ask.hidden) {
            askText.textContent = say('dlg.exists', { name });
            ask.hidden = false;
            keep.focus();
            return;
          }
          close(joinPath(dir, name));
          return;
        }
        if (!dir || (atDrives() && !chosen.size)) return;
        const picked = chosen.size ? [...chosen] : [dir];
        close(multiple ? picked : picked[0]);
      }

      up.addEventListener('click', () => { if (parent != null) go(parent); });
      cancel.addEventListener('click', () => close(null));
      ok.addEventListener('click', confirm);
      replace.addEventListener('click', confirm);
      keep.addEventListener('click', () => { ask.hidden = true; nameInput.focus(); });
      hiddenBox.addEventListener('change', () => { cursor = visible().length ? 0 : -1; draw(); });
      pathInput.addEventListener('input', () => { typed = true; });
      pathInput.addEventListener('keydown', e => {
        if (e.key === 'Enter') { e.preventDefault(); go(pathInput.value.trim()); }
      });
      nameInput.addEventListener('input', () => { ask.hidden = true; });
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
          if (at && at.file) { pick(at, false); if (e.key === 'Enter') confirm(); } else if (at) go(pathOf(at));
        } else if (e.key === 'Backspace' || e.key === 'ArrowLeft') {
          if (parent != null) go(parent);
        } else if (e.key === ' ') {
          if (at) pick(at, true);
        } else {
          return;
        }
        e.preventDefault();
      });
      back.addEventListener('keydown', e => {
        if (e.key === 'Escape') { e.preventDefault(); close(null); }
      });

      // Focused at once: a key pressed before the listing arrives waits for it.
      go(startDir);
      (named ? nameInput : list).focus();
    });
  }

  Object.defineProperty(window, '__TARNWELL_IPC__', {
    value: Object.freeze({ invoke, listen, platform: 'linux', shell: 'browser', canDrop: false }),
    writable: false,
    configurable: false,
  });
})();
