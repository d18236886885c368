// The program as users get it: the command-line conventions, `cmake
// --install` into a staging folder (launcher, metadata, icons, man page),
// the installed window under Xvfb, and the Debian packages.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { once } from 'node:events';
import { join } from 'node:path';
import { tempDir } from '../e2e/support.mjs';
import { haveXvfb, startXvfb } from '../e2e/xvfb.mjs';

const exe = process.env.TARNWELL_EXE;
const build = process.env.TARNWELL_BUILD_DIR;
const version = execFileSync('cmake', ['-L', '-N', build], { encoding: 'utf8' }).match(/CMAKE_PROJECT_VERSION:STATIC=(.*)/)?.[1]
  ?? spawnSync(exe, ['--version'], { encoding: 'utf8' }).stdout.trim().split(' ')[1];

// Runs the program where starting a window or a server would show: no
// display, the browser shell asked for, no browser to open. Whatever it
// starts is killed after `ms`.
function runBriefly(args, ms = 5000) {
  return spawnSync(exe, args, {
    env: { ...process.env, DISPLAY: '', WAYLAND_DISPLAY: '', TARNWELL_UI: 'browser', TARNWELL_OPEN_BROWSER: '0' },
    encoding: 'utf8', timeout: ms,
  });
}

test('--help and --version print and exit without starting anything', () => {
  for (const args of [['--help'], ['-h']]) {
    const r = runBriefly(args);
    assert.equal(r.status, 0, `${args}: ${r.error || r.stderr}`);
    assert.match(r.stdout, /^Usage: tarnwell/);
    for (const word of ['--dump-multi', '--dump-file', '--no-dup', 'TARNWELL_UI', 'TARNWELL_PORT', 'APPDATA', '101'])
      assert.ok(r.stdout.includes(word), `${args} mentions ${word}`);
    assert.equal(r.stderr, '');
  }
  for (const args of [['--version'], ['-V']]) {
    const r = runBriefly(args);
    assert.equal(r.status, 0, `${args}: ${r.error || r.stderr}`);
    assert.equal(r.stdout, `tarnwell ${version}\n`);
  }
  // After another argument they keep today's meaning: a root, an ignored word.
  const home = tempDir();
  try {
    const r = spawnSync(exe, ['--dump', home.dir, '--help', '--no-dup'], { encoding: 'utf8', timeout: 20000 });
    assert.equal(r.status, 0, r.stderr);
    assert.equal(JSON.parse(r.stdout).root, home.dir);
  } finally {
    home.remove();
  }
});

function hicolorIcons(share) {
  const sizes = [16, 22, 24, 32, 48, 64, 128, 256, 512];
  return [join(share, 'icons/hicolor/scalable/apps/tarnwell.svg'),
    ...sizes.map(s => join(share, `icons/hicolor/${s}x${s}/apps/tarnwell.png`))];
}

test('cmake --install stages a valid launcher, metadata, icons and man page; the installed window runs',
  { timeout: 120000 }, async t => {
    const stage = tempDir();
    try {
      execFileSync('cmake', ['--install', build, '--prefix', '/usr'], { env: { ...process.env, DESTDIR: stage.dir }, stdio: 'pipe' });
      const usr = join(stage.dir, 'usr');
      const share = join(usr, 'share');
      execFileSync('desktop-file-validate', [join(share, 'applications/tarnwell.desktop')]);
      execFileSync('appstreamcli', ['validate', '--no-net', join(share, 'metainfo/example.tarnwell.Tarnwell.metainfo.xml')]);
      for (const icon of hicolorIcons(share)) assert.ok(existsSync(icon), icon);
      assert.match(execFileSync('man', ['-l', join(share, 'man/man1/tarnwell.1.gz')], { encoding: 'utf8', env: { ...process.env, MANWIDTH: '100' } }),
        /TARNWELL_OPEN_BROWSER/);

      const installed = join(usr, 'bin/tarnwell');
      assert.equal(execFileSync(installed, ['--version'], { encoding: 'utf8' }), `tarnwell ${version}\n`);
      const module = readdirSync(join(usr, 'lib'), { recursive: true }).find(f => f.endsWith('libtarnwell_window.so'));
      if (!module) return t.skip('built without the window shell');
      if (!haveXvfb) return t.skip('Xvfb, xdotool or xprop missing');

      // The installed executable, far from the build tree, finds its window
      // module and shows its icon.
      const xvfb = await startXvfb();
      const home = tempDir();
      const app = spawn(installed, [], {
        env: { ...process.env, DISPLAY: xvfb.display, WAYLAND_DISPLAY: '', TARNWELL_UI: 'window', HOME: home.dir,
          APPDATA: join(home.dir, 'appdata'), TARNWELL_SERVICE_URL: '', WEBKIT_DISABLE_COMPOSITING_MODE: '1' },
        stdio: ['ignore', 'ignore', 'pipe'],
      });
      let stderr = '';
      app.stderr.on('data', d => { stderr += d; });
      const exited = once(app, 'exit');
      try {
        const x = args => execFileSync(args[0], args.slice(1), { env: { ...process.env, DISPLAY: xvfb.display }, encoding: 'utf8', timeout: 30000 });
        const wid = x(['xdotool', 'search', '--sync', '--name', '^Tarnwell - 磁盘空间体检$']).trim().split('\n')[0];
        assert.match(x(['xprop', '-id', wid, '_NET_WM_ICON']), /Icon \(\d+ x \d+\)/);
        app.kill('SIGTERM');
        const [code] = await exited;
        assert.equal(code, 0, stderr);
      } finally {
        if (app.exitCode === null) app.kill('SIGKILL');
        xvfb.stop();
        home.remove();
      }
    } finally {
      stage.remove();
    }
  });

test('the Debian packages: computed dependencies, and the unpacked program runs', { timeout: 180000 }, () => {
  const out = tempDir();
  try {
    execFileSync('cpack', ['--config', join(build, 'CPackConfig.cmake'), '-B', out.dir], { stdio: 'pipe' });
    const core = join(out.dir, `tarnwell_${version}_amd64.deb`);
    const info = execFileSync('dpkg', ['-I', core], { encoding: 'utf8' });
    assert.match(info, /^ Package: tarnwell$/m);
    assert.match(info, /^ Depends: .*libc6 \(>= [^)]+\)/m);
    assert.doesNotMatch(info, /libgtk|libwebkit/, 'the main package needs no GUI library');
    assert.match(info, /^ Recommends: tarnwell-window/m);
    const window = join(out.dir, `tarnwell-window_${version}_amd64.deb`);
    if (existsSync(window)) {
      const windowInfo = execFileSync('dpkg', ['-I', window], { encoding: 'utf8' });
      assert.match(windowInfo, /^ Depends: tarnwell \(= [^)]+\), .*libgtk-3-0.*libwebkit2gtk-4\.1/m);
    }

    const root = join(out.dir, 'root');
    execFileSync('dpkg-deb', ['-x', core, root]);
    const unpacked = join(root, 'usr/bin/tarnwell');
    assert.equal(execFileSync(unpacked, ['--version'], { encoding: 'utf8' }), `tarnwell ${version}\n`);
    const tree = join(out.dir, 'tree');
    mkdirSync(join(tree, 'sub'), { recursive: true });
    writeFileSync(join(tree, 'a.bin'), Buffer.alloc(3000));
    writeFileSync(join(tree, 'sub', 'b.bin'), Buffer.alloc(500));
    const dump = JSON.parse(execFileSync(unpacked, ['--dump', tree, '--no-dup'], { encoding: 'utf8' }));
    assert.deepEqual([dump.tree.size, dump.files, dump.dirs], [3500, 2, 2]);
  } finally {
    out.remove();
  }
});
