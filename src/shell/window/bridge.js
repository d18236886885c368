// The window shell's bridge, injected as a user script at document start:
// window.__TARNWELL_IPC__ with invoke(cmd, args) and listen(event, handler)
// over the web view's script message channel "tarnwell". Answers come back
// as the channel's replies; events through window.__TARNWELL_EVENT__, which
// the program calls only after this script has said it is ready.
(() => {
  'use strict';
  const channel = window.webkit.messageHandlers.tarnwell;
  const listeners = new Map();

  function deliver(name, payload) {
    for (const handler of [...(listeners.get(name) || [])]) {
      try { handler({ event: name, payload }); } catch (e) { console.error(e); }
    }
  }

  async function invoke(cmd, args) {
    let text;
    try {
      text = await channel.postMessage({ kind: 'invoke', cmd, args: JSON.stringify(args === undefined ? {} : args) });
    } catch (e) {
      throw e && e.message !== undefined ? e.message : String(e);
    }
    return JSON.parse(text);
  }

  async function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return () => listeners.get(event).delete(handler);
  }

  // Development aid: with TARNWELL_CONSOLE set, the page's errors, warnings
  // and policy violations go to the program's standard error.
  if (window.__TARNWELL_FORWARD_CONSOLE__) {
    const forward = (level, text) => channel.postMessage({ kind: 'console', level, text: String(text) }).catch(() => {});
    for (const level of ['error', 'warn', 'log']) {
      const original = console[level].bind(console);
      console[level] = (...parts) => { forward(level, parts.map(String).join(' ')); original(...parts); };
    }
    window.addEventListener('error', e => forward('error', e.message + ' (' + e.filename + ':' + e.lineno + ')'));
    window.addEventListener('unhandledrejection', e => forward('error', 'unhandled rejection: ' + e.reason));
    document.addEventListener('securitypolicyviolation', e =>
      forward('error', 'policy violation: ' + e.violatedDirective + ' blocked ' + (e.blockedURI || 'inline code')));
  }

  Object.defineProperty(window, '__TARNWELL_EVENT__', { value: deliver, writable: false, configurable: false });
  Object.defineProperty(window, '__TARNWELL_IPC__', {
    value: Object.freeze({ invoke, listen, platform: 'linux', shell: 'window', canDrop: true }),
    writable: false,
    configurable: false,
  });
  channel.postMessage({ kind: 'ready' }).catch(() => {});
})();
