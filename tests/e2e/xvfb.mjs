// A private X server for the tests that open the native window.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { until } from './support.mjs';

export const haveXvfb = spawnSync('which', ['Xvfb', 'xdotool', 'xprop', 'xwd']).status === 0;

// The first free display from :90 on, with a 1600×1000 screen.
export async function startXvfb() {
  for (let n = 90; n < 130; n++) {
    if (existsSync(`/tmp/.X${n}-lock`) || existsSync(`/tmp/.X11-unix/X${n}`)) continue;
    const xvfb = spawn('Xvfb', [`:${n}`, '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
    try {
      await until(() => existsSync(`/tmp/.X11-unix/X${n}`), 5000);
      return { display: `:${n}`, stop: () => xvfb.kill() };
    } catch (e) {
      xvfb.kill();
    }
  }
  throw new Error('no free display for Xvfb');
}
