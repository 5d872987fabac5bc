// The X helper, as it runs on the X server that a test run shares: windows of other tests come
// and go all the time, and a walk of the window tree that meets one going away must never read
// as "this application has no windows" (an absence check would then pass, and a presence check
// fail, by chance). The test has an X server of its own, so its churn slows no other test.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { it } from 'node:test';

import { scratchHome } from './lib/scratch_home.mjs';
import { waitFor } from './lib/webdriver.mjs';
import { appWindows } from './lib/x11.mjs';

const APP = process.argv[2];
const TITLE = 'Framework Test Window';

// An Xvfb of its own; resolves with its display and the function that ends it (a TERM, on
// which it removes its socket and lock file).
async function startXvfb() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const number = await new Promise((resolve, reject) => {
    let out = '';
    xvfb.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.trim());
    });
    xvfb.once('exit', (code) => reject(new Error(`Xvfb ended at once (status ${code})`)));
  });
  return { display: `:${number}`, stop: () => xvfb.kill('SIGTERM') };
}

// Windows that come and go far faster than other tests' windows do (lib/x11_churn.mjs), from
// a process of its own: the checks below block this one's event loop. Resolves once the first
// window is asked for, with the function that stops them.
async function churnWindows() {
  const churn = spawn(process.execPath, [new URL('./lib/x11_churn.mjs', import.meta.url).pathname],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    churn.stdout.once('data', resolve);
    churn.once('exit', (code) => reject(new Error(`the window churn ended at once (status ${code})`)));
  });
  return () => churn.kill('SIGKILL');
}

it('finds an application\'s window while other windows come and go', async () => {
  const xvfb = await startXvfb();
  process.env.DISPLAY = xvfb.display;
  const { root, env } = scratchHome('hx-xwin-');
  const child = spawn('dbus-run-session', ['--', APP], {
    env: { ...env, NO_AT_BRIDGE: '1' },
    detached: true,
    stdio: 'ignore',
  });
  let stopChurn = () => {};
  try {
    const named = () => appWindows(child.pid).filter((w) => w.name === TITLE);
    await waitFor(() => named().length === 1, { what: 'the application\'s window' });
    stopChurn = await churnWindows();
    const misses = [];
    for (let i = 0; i < 10; i++) {
      const names = appWindows(child.pid).map((w) => w.name);
      if (names.length !== 1 || names[0] !== TITLE) misses.push(names);
    }
    assert.deepEqual(misses, []);
  } finally {
    stopChurn();
    try { process.kill(-child.pid, 'SIGKILL'); } catch { /* ended */ }
    fs.rmSync(root, { recursive: true, force: true });
    xvfb.stop();
  }
});
