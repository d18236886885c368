// The page's language: the catalogues of texts (ui/lang/, one per language),
// the language in use, and numbers in its form. Shared with the HTML
// report's script.
'use strict';

// TEXTS[language][key]: filled by the catalogues, which follow this module.
const TEXTS = {};
// 'zh' or 'en': Chinese until the page learns the user's choice.
let LANG = 'zh';
const LANGS = ['zh', 'en'];
const LOCALES = { zh: 'zh-CN', en: 'en-US' };

// The language for a system or browser language tag: Chinese for any
// Chinese, English for anything else.
const langOf = tag => (/^zh(?:[-_]|$)/i.test(String(tag || '').trim()) ? 'zh' : 'en');

// The text of `key` in the language in use (Chinese where a catalogue lacks
// it). In the text, {name} takes vars[name], and {name|one|other} the word
// `one` when vars[name] is 1, else `other`.
function tr(key, vars) {
  const own = TEXTS[LANG] && TEXTS[LANG][key];
  const text = own !== undefined ? own : TEXTS.zh && TEXTS.zh[key] !== undefined ? TEXTS.zh[key] : key;
  if (!vars) return text;
  return text.replace(/\{(\w+)(?:\|([^|}]*)\|([^}]*))?\}/g, (whole, name, one, other) => {
    if (!(name in vars)) return whole;
    return one === undefined ? String(vars[name]) : Number(vars[name]) === 1 ? one : other;
  });
}

// A whole number with the language's grouping.
// One formatter per language: toLocaleString builds a new one on every
// call, which the map's thousands of cells feel.
const GROUPERS = new Map();
function grouped(n) {
  let format = GROUPERS.get(LANG);
  if (!format) GROUPERS.set(LANG, format = new Intl.NumberFormat(LOCALES[LANG]));
  return format.format(Number(n));
}

// The fixed texts the program itself writes (errors, marks in a result)
// are Chinese; each is shown in the language in use, whatever follows it
// (a path, the system's error text) kept as it is.
const BACKEND_TEXTS = ['backend.pathMissing', 'backend.rootMissing', 'backend.noRoots', 'backend.scanAborted',
  'backend.snapshotInvalid', 'backend.snapshotCannotDelete', 'backend.snapshotMissing', 'backend.notHttps',
  'backend.noHost', 'backend.hostRefused', 'backend.browserFailed', 'backend.cannotLocate',
  'backend.fileManagerFailed', 'backend.nulInPath', 'backend.notAbsolute', 'backend.tooManyTabs',
  'backend.recordedReadError', 'backend.stopped', 'backend.indexTooBig', 'backend.resultEmpty', 'backend.searchEmpty',
  'backend.searchTooLong', 'backend.noFiles', 'backend.noIndex', 'backend.notInResult', 'backend.multiRootRefresh'];
const BACKEND_ENDS = ['backend.tabsEnd'];

function fromBackend(text) {
  const s = String(text);
  if (LANG === 'zh') return s;
  let best = null;
  for (const key of BACKEND_TEXTS) {
    const zh = TEXTS.zh[key];
    if (zh && s.startsWith(zh) && (!best || zh.length > TEXTS.zh[best].length)) best = key;
  }
  let out = best ? tr(best) + s.slice(TEXTS.zh[best].length) : s;
  for (const key of BACKEND_ENDS) {
    const zh = TEXTS.zh[key];
    if (out.endsWith(zh)) out = out.slice(0, out.length - zh.length) + tr(key);
  }
  return out;
}
