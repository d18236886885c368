// The catalogues of texts, the size texts in each unit setting, and the
// texts of the program shown in the page's language.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { load } from './load.mjs';

const CJK = /[\u2e80-\u9fff\uf900-\ufaff\uff00-\uffef]/;

test('the catalogues hold the same keys, the same values to put in, and English holds no Chinese', () => {
  const p = load('shared.js');
  const texts = p.run('TEXTS');
  const zh = texts.zh, en = texts.en;
  assert.deepEqual(Object.keys(en).sort(), Object.keys(zh).sort());
  assert.equal(p.run('JSON.stringify(BACKEND_TEXTS.concat(BACKEND_ENDS).filter(k => !(k in TEXTS.zh)))'), '[]');
  const names = t => [...new Set([...t.matchAll(/\{(\w+)(?:\|[^}]*)?\}/g)].map(m => m[1]))].sort();
  for (const key of Object.keys(zh)) {
    // An English text may name a count for its plural beside the value.
    assert.ok(names(zh[key]).every(n => names(en[key]).includes(n)), key);
    assert.ok(!CJK.test(en[key]), key + ': ' + en[key]);
  }
});

test('every key the markup and the scripts name is in the catalogues', () => {
  const zh = load().run('TEXTS.zh');
  const ui = new URL('../../ui/', import.meta.url);
  const markup = readFileSync(new URL('index.html', ui), 'utf8');
  const keys = [...markup.matchAll(/ data-t(?:-[a-z-]+)?="([^"]+)"/g)].map(m => m[1]);
  assert.ok(keys.length > 50, String(keys.length));
  // In the scripts: every quoted name in a catalogue's own form ("list.name").
  const spaces = new Set(Object.keys(zh).map(k => k.split('.')[0]));
  for (const f of readdirSync(ui).filter(f => f.endsWith('.js'))) {
    const script = readFileSync(new URL(f, ui), 'utf8');
    for (const m of script.matchAll(/'([a-z]+)\.([A-Za-z]+)'/g)) if (spaces.has(m[1])) keys.push(m[1] + '.' + m[2]);
  }
  assert.deepEqual([...new Set(keys)].filter(k => !(k in zh)), []);
});

test('size texts in the three unit settings at the edges, and exact bytes', () => {
  const p = load('shared.js');
  const size = (b, u) => p.run(`hsize(${b}, ${JSON.stringify(u)})`);
  const max = '18446744073709551615';
  for (const [bytes, jedec, iec, si] of [
    ['1023', '1023 B', '1023 B', '1.0 kB'],
    ['1024', '1.0 KB', '1.0 KiB', '1.0 kB'],
    ['999999', '977 KB', '977 KiB', '1000 kB'],
    ['1000000', '977 KB', '977 KiB', '1.0 MB'],
    [max, '16384 PB', '16384 PiB', '18447 PB'],
  ]) {
    assert.deepEqual([size(bytes, 'jedec'), size(bytes, 'iec'), size(bytes, 'si')], [jedec, iec, si], bytes);
  }
  // The setting in use when none is named.
  assert.equal(p.run('UNITS = "si"; hsize(1000)'), '1.0 kB');
  assert.equal(p.run('exactBytes(21458149867)'), '21,458,149,867 字节');
  assert.equal(p.run('LANG = "en"; exactBytes(21458149867)'), '21,458,149,867 bytes');
  assert.equal(p.run('exactBytes(1)'), '1 byte');
});

test('the language of a tag, texts with values and plurals, and the program\'s texts in English', () => {
  const p = load('shared.js');
  assert.deepEqual(['zh-CN', 'zh_TW.UTF-8', 'ZH', 'zh-Hant', 'en-US', 'de', '', 'zhx'].map(t => p.run(`langOf(${JSON.stringify(t)})`)),
    ['zh', 'zh', 'zh', 'zh', 'en', 'en', 'en', 'en']);
  assert.equal(p.run('tr("path.added", { added: 2, total: 5 })'), '已追加 2 个路径（当前 5 个，已自动去重）。');
  assert.equal(p.run('fromBackend("路径不存在: /x")'), '路径不存在: /x');
  p.run('LANG = "en"');
  assert.equal(p.run('tr("path.added", { added: 1, total: 5 })'), 'Added 1 path (5 in the list; duplicates removed).');
  assert.equal(p.run('tr("path.added", { added: 2, total: 5 })'), 'Added 2 paths (5 in the list; duplicates removed).');
  for (const [from, to] of [
    ['路径不存在: /x/路径', 'Path does not exist: /x/路径'],
    ['路径不存在', 'Path does not exist'],
    ['快照不存在或无法删除', 'The snapshot does not exist or cannot be deleted'],
    ['快照不存在', 'The snapshot does not exist'],
    ['标签页过多：Tarnwell 最多同时服务 32 个页面', 'Too many tabs: Tarnwell serves at most 32 pages at once'],
    ['Permission denied (os error 13)', 'Permission denied (os error 13)'],
  ]) assert.equal(p.run(`fromBackend(${JSON.stringify(from)})`), to);
  assert.equal(p.run('crumbText({ path: "<multi-root>", name: "多路径汇总" })'), 'All paths');
});
