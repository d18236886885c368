import { launchBrowser, openPage, tempDir } from './support.mjs';
import { writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
const tmp = tempDir();
const N = 3000;
let open = '', close = '';
for (let i = 0; i <= N; i++) {
  const p = '/r' + '/d'.repeat(i);
  open += `{"path":${JSON.stringify(p)},"name":"${i ? 'd' : 'r'}","size":10,"files":1,"dirs":${N - i},"modified":0,"error":null,"children":[`;
  close += ']}';
}
const json = `{"root":"/r","tree":${open}${close},"top_files":[],"duplicates":[],"files":1,"dirs":${N + 1},"errors":0,"elapsed_ms":0,"skipped_large":0,"cancelled":false}`;
writeFileSync(join(tmp.dir, 'd.json'), json);
execFileSync(process.env.TARNWELL_MAKE_REPORT, [join(tmp.dir, 'd.json'), 'html', join(tmp.dir, 'd.html')]);
const b = await launchBrowser();
const { page, errors } = await openPage(b, pathToFileURL(join(tmp.dir, 'd.html')).href);
console.log(errors, await page.$$eval('#map rect', r => r.length));
await b.close(); tmp.remove();
const b2 = await launchBrowser();
const t2 = tempDir();
writeFileSync(join(t2.dir, 'x.html'), '<script>const DATA=' + open + close + ';document.title="parsed"</script>');
const r2 = await openPage(b2, pathToFileURL(join(t2.dir, 'x.html')).href);
console.log(r2.errors, await r2.page.title());
await b2.close(); t2.remove();
