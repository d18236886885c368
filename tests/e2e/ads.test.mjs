// The two ad slots with an ad service of the test's own on loopback.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { once } from 'node:events';
import { mkdirSync, writeFileSync, readFileSync, chmodSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openPage, startApp, tempDir, until } from './support.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

// Serves `answer` for the ad list and records every ad event it receives.
async function adService(answer) {
  const service = { events: [], listed: 0 };
  const server = createServer((req, res) => {
    res.setHeader('Access-Control-Allow-Origin', '*');
    res.setHeader('Access-Control-Allow-Headers', 'content-type');
    if (req.method === 'OPTIONS') { res.writeHead(204); res.end(); return; }
    let body = '';
    req.on('data', d => { body += d; });
    req.on('end', () => {
      if (req.method === 'GET' && req.url === '/v1/ads?product_id=tarnwell&tier=pro') {
        service.listed++;
        res.setHeader('content-type', 'application/json');
        res.end(JSON.stringify(answer));
      } else if (req.method === 'POST' && req.url === '/v1/ads/events') {
        service.events.push(body);
        res.writeHead(204);
        res.end();
      } else {
        res.writeHead(404);
        res.end();
      }
    });
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  service.url = `http://127.0.0.1:${server.address().port}/`;
  service.close = () => new Promise(r => server.close(r));
  return service;
}

const banner = (id, extra = {}) => ({ id, slot_key: 'banner_top', title: 'Banner ' + id, target_url: 'https://tarnwell.example/' + id, ...extra });
const footer = (id, extra = {}) => ({ id, slot_key: 'footer_text', title: 'Footer ' + id, target_url: 'https://tarnwell.example/' + id, ...extra });
const isNetworkNoise = e => /Failed to load resource|net::ERR_/.test(e);

function writeCache(app, ads, ageMs) {
  const dir = join(app.home.dir, 'appdata', 'Tarnwell');
  mkdirSync(dir, { recursive: true });
  const file = join(dir, 'ads-cache.json');
  writeFileSync(file, JSON.stringify({ product_id: 'tarnwell', tier: 'pro', fetched_at_ms: Date.now() - ageMs, ads }));
  return file;
}

async function ready(page) {
  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('就绪 ·'));
}

test('offline with no cache: both slots stay hidden and nothing is said', async () => {
  const app = await startApp({ TARNWELL_SERVICE_URL: 'http://127.0.0.1:9' });
  try {
    const { page, errors } = await openPage(browser, app.url);
    await ready(page);
    await page.waitForTimeout(300);
    assert.equal(await page.isVisible('#ad-banner'), false);
    assert.equal(await page.isVisible('#ad-footer'), false);
    assert.match(await page.textContent('#status'), /^就绪 ·/);
    assert.deepEqual(errors.filter(e => !isNetworkNoise(e)), []);
  } finally {
    assert.equal(await app.stop(), 0);
  }
});

test('a cache younger than a day is drawn at once; ok false keeps it and does not rewrite it', async () => {
  for (const [ageHours, drawn] of [[23, true], [24, false]]) {
    const service = await adService({ ok: false, ads: [banner('net')] });
    const app = await startApp({ TARNWELL_SERVICE_URL: service.url });
    try {
      const file = writeCache(app, [banner('cached', { subtitle: '副标题' }), footer('cf')], ageHours * 3600 * 1000);
      const before = readFileSync(file, 'utf8');
      const { page, errors } = await openPage(browser, app.url);
      await until(() => service.listed > 0);
      await ready(page);
      await page.waitForTimeout(200);
      assert.equal(await page.isVisible('#ad-banner'), drawn, `${ageHours} h`);
      if (drawn) {
        assert.equal(await page.textContent('#ad-banner .adtitle'), 'Banner cached广告');
        assert.equal(await page.textContent('#ad-banner .adsub'), '副标题');
        assert.equal(await page.textContent('#ad-footer'), 'Footer cf广告 · 广告由网络加载，点击将在浏览器打开外部网站');
      }
      assert.equal(readFileSync(file, 'utf8'), before);
      assert.deepEqual(errors, []);
    } finally {
      assert.equal(await app.stop(), 0);
      await service.close();
    }
  }
});

test('http links and pictures are skipped; impressions carry exactly the ad id and type; the list is cached', async () => {
  const service = await adService({ ok: true, ads: [
    banner('plain-http', { target_url: 'http://tarnwell.example/' }),
    banner(7, { image_url: 'http://tarnwell.example/p.png' }),
    footer('f1', { target_url: 'HTTPS://tarnwell.example/f' }),
    { id: 'other', slot_key: 'sidebar', title: 'x', target_url: 'https://tarnwell.example/' },
  ] });
  const app = await startApp({ TARNWELL_SERVICE_URL: service.url });
  try {
    const { page, errors } = await openPage(browser, app.url);
    await page.waitForSelector('#ad-banner.on');
    assert.equal(await page.textContent('#ad-banner .adtitle'), 'Banner 7广告');
    assert.equal(await page.$('#ad-banner img'), null);
    assert.equal(await page.$('#ad-banner .adsub'), null);
    assert.equal(await page.textContent('#ad-banner .adcta'), '查看详情');
    await until(() => service.events.length >= 2);
    assert.deepEqual(service.events.sort(), ['{"ad_id":"f1","type":"impression"}', '{"ad_id":7,"type":"impression"}']);
    const cache = join(app.home.dir, 'appdata', 'Tarnwell', 'ads-cache.json');
    await until(() => existsSync(cache));
    assert.equal(JSON.parse(readFileSync(cache, 'utf8')).ads.length, 4);
    assert.deepEqual(errors, []);
  } finally {
    assert.equal(await app.stop(), 0);
    await service.close();
  }
});

test('clicks send a click event; a refused host shows the error; an allowed one opens the browser', async () => {
  const bin = tempDir();
  const opened = join(bin.dir, 'opened');
  writeFileSync(join(bin.dir, 'xdg-open'), `#!/bin/sh\nprintf '%s' "$1" > "${opened}"\n`);
  chmodSync(join(bin.dir, 'xdg-open'), 0o755);
  const service = await adService({ ok: true, ads: [
    banner('evil', { target_url: 'https://evil.example:444/x', image_url: 'https://127.0.0.1:9/broken.png' }),
    footer('good', { target_url: 'https://ads.Tarnwell.example/go' }),
  ] });
  const app = await startApp({ TARNWELL_SERVICE_URL: service.url, PATH: `${bin.dir}:${process.env.PATH}` });
  try {
    const { page, errors } = await openPage(browser, app.url);
    await page.waitForSelector('#ad-banner.on');
    await page.waitForSelector('#ad-banner img.broken', { state: 'attached' });
    await until(() => service.events.length >= 2);
    await page.click('#ad-banner .adtext');
    await page.waitForFunction(() => document.getElementById('status').className === 'err');
    assert.equal(await page.textContent('#status'), '打开广告失败：广告域名不在白名单：evil.example');
    await until(() => service.events.length >= 3);
    assert.equal(service.events[2], '{"ad_id":"evil","type":"click"}');

    // Only the footer's link opens its ad, not the rest of the line.
    await page.click('#ad-footer', { position: { x: 2, y: 2 } });
    await page.waitForTimeout(200);
    assert.equal(service.events.length, 3);
    await page.click('#ad-footer a');
    // The file exists as soon as the opener starts writing it.
    await until(() => existsSync(opened) && readFileSync(opened, 'utf8').length > 0);
    assert.equal(readFileSync(opened, 'utf8'), 'https://ads.Tarnwell.example/go');
    await until(() => service.events.length >= 4);
    assert.equal(service.events[3], '{"ad_id":"good","type":"click"}');
    assert.deepEqual(errors.filter(e => !isNetworkNoise(e)), []);
  } finally {
    assert.equal(await app.stop(), 0);
    await service.close();
    bin.remove();
  }
});
