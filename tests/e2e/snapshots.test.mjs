// Snapshots from the page: save two scans with a change between them,
// compare them, delete one, and the dialog's failure messages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, rmSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openPage, startApp, resultSettled } from './support.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

async function scan(page, root) {
  await page.fill('#root', root);
  await page.click('#btn-scan');
  await page.waitForFunction(() => /^(扫描完成|已停止)/.test(document.getElementById('status').textContent));
  await resultSettled(page);
}

const msg = page => page.textContent('#snapmsg');
// The dialog opens once the list has come from the backend.
async function openDialog(page) {
  await page.click('#btn-snap');
  await page.waitForSelector('#snapdlg[open]');
}
// Waits for the message that an answer from the backend brings.
const answered = (page, text) => page.waitForFunction(t => document.getElementById('snapmsg').textContent === t, text);

test('save two snapshots, compare them, delete one', async () => {
  const app = await startApp();
  const data = join(app.home.dir, 'data');
  const snaps = join(app.home.dir, 'appdata', 'Tarnwell', 'snapshots');
  try {
    mkdirSync(join(data, 'keep'), { recursive: true });
    writeFileSync(join(data, 'keep', 'grows.bin'), Buffer.alloc(1000));
    writeFileSync(join(data, 'keep', 'goes.bin'), Buffer.alloc(300));
    const { page, errors } = await openPage(browser, app.url);
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('就绪 ·'));

    // Nothing saved yet, nothing scanned yet.
    await openDialog(page);
    assert.equal(await page.textContent('#snaplist'), '还没有快照。扫描一次后点「保存当前扫描」。');
    await page.click('#snap-compare');
    assert.equal(await msg(page), '请分别选一个基准A和一个对比B');
    await page.click('#snap-save');
    assert.equal(await msg(page), '请先扫描一次');
    assert.equal(await page.getAttribute('#snapmsg', 'class'), 'msg');
    await page.click('#snap-close');

    await scan(page, data);
    await openDialog(page);
    await page.fill('#snaplabel', '  before <&>  ');
    await page.click('#snap-save');
    await page.waitForSelector('.snaprow');
    assert.equal(await msg(page), '已保存：before <&>');
    assert.equal(await page.getAttribute('#snapmsg', 'class'), 'msg ok');
    assert.equal(await page.inputValue('#snaplabel'), '');
    await page.click('#snap-close');

    writeFileSync(join(data, 'keep', 'grows.bin'), Buffer.alloc(5000));
    writeFileSync(join(data, 'keep', 'new.bin'), Buffer.alloc(700));
    rmSync(join(data, 'keep', 'goes.bin'));
    await new Promise(r => setTimeout(r, 5));
    await scan(page, data);
    await openDialog(page);
    await page.fill('#snaplabel', '　 ');
    await page.click('#snap-save');
    await page.waitForFunction(() => document.querySelectorAll('.snaprow').length === 2);
    const rows = await page.$$eval('.snaprow .meta b', bs => bs.map(b => b.textContent));
    assert.match(rows[0], /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);  // an empty label becomes the time
    assert.equal(await msg(page), '已保存：' + rows[0]);
    assert.equal(rows[1], 'before <&>');

    // Same snapshot on both sides, then A = the older, B = the newer.
    await page.check('.snaprow:nth-child(2) input[name=snapA]');
    await page.check('.snaprow:nth-child(2) input[name=snapB]');
    await page.click('#snap-compare');
    assert.equal(await msg(page), '请选择两个不同的快照');
    await page.check('.snaprow:nth-child(1) input[name=snapB]');
    await page.click('#snap-compare');
    await page.waitForSelector('.diffgrid');
    assert.equal(await msg(page), '对比完成：before <&> → ' + rows[0]);
    assert.equal(await page.textContent('.diffsum'), '总量变化 +4.3 KB　·　新增 1 / 删除 1 / 变大 3 / 变小 0');
    const boxes = await page.$$eval('.diffgrid .diffbox', bs => bs.map(b => [
      b.querySelector('h4').textContent, [...b.querySelectorAll('.diffrow')].map(r => r.textContent)]));
    // Equal changes come in no fixed order: the folder and its parent tie.
    boxes[0][1] = [...boxes[0][1].slice(0, 2).sort(), ...boxes[0][1].slice(2)];
    assert.deepEqual(boxes, [
      ['变大（3）', [`+4.3 KB ${data}`, `+4.3 KB ${join(data, 'keep')}`, `+3.9 KB ${join(data, 'keep', 'grows.bin')}`]],
      ['变小（0）', []],
      ['新增（1）', [`+700 B ${join(data, 'keep', 'new.bin')}`]],
      ['删除（1）', [`-300 B ${join(data, 'keep', 'goes.bin')}`]],
    ]);
    assert.equal(await page.textContent('.diffgrid .diffbox:nth-child(2) .empty'), '无');

    // Deleting B leaves A chosen and B not.
    await page.click('.snaprow:nth-child(1) .snap-del');
    await page.waitForFunction(() => document.querySelectorAll('.snaprow').length === 1);
    assert.equal(await page.isChecked('.snaprow input[name=snapA]'), true);
    await page.click('#snap-compare');
    assert.equal(await msg(page), '请分别选一个基准A和一个对比B');
    assert.equal(readdirSync(snaps).length, 1);

    // Failures from the backend come after their prefixes.
    const [left] = readdirSync(snaps);
    rmSync(join(snaps, left));
    await page.click('.snaprow .snap-del');
    await answered(page, '删除失败：快照不存在或无法删除');
    await page.check('.snaprow input[name=snapB]');
    await page.evaluate(() => { SNAPSEL.b = 'elsewhere'; });
    await page.click('#snap-compare');
    await answered(page, '对比失败：快照不存在');
    await page.click('#snap-close');

    // Reopening resets the view; a store that cannot be listed keeps the dialog shut.
    await openDialog(page);
    assert.equal(await page.textContent('#diffbox'), '');
    await page.click('#snap-close');
    rmSync(snaps, { recursive: true });
    writeFileSync(snaps, 'not a folder');
    await page.click('#btn-snap');
    await page.waitForFunction(() => document.getElementById('status').className === 'err');
    assert.equal(await page.textContent('#status'), '读取快照失败：Not a directory (os error 20)');
    assert.equal(await page.$eval('#snapdlg', d => d.open), false);
    assert.deepEqual(errors, []);
  } finally {
    assert.equal(await app.stop(), 0);
  }
});
