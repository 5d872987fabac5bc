// One application per identifier and bus: a second launch hands over to the first and ends.
import assert from 'node:assert/strict';
import { it } from 'node:test';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { waitFor } from './lib/webdriver.mjs';
import { appWindows } from './lib/x11.mjs';

const APP = process.argv[2];

it('hands a second launch on the same bus to the first instance', async () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'hx-single-'));
  const events = path.join(root, 'run-events.txt');
  // One bus for both launches; the group is killed at the end whatever happens.
  const script = `"$1" & first=$!; echo "first $first"; read _; "$1"; echo "second $?"; read _; kill -TERM $first; wait $first; echo "first-exit $?"`;
  const child = spawn('dbus-run-session', ['--', 'sh', '-c', script, 'sh', APP], {
    env: { ...process.env, HOME: root, XDG_DATA_HOME: path.join(root, 'data'), XDG_CACHE_HOME: path.join(root, 'cache'), NO_AT_BRIDGE: '1' },
    detached: true,
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  try {
    await waitFor(() => fs.existsSync(events) && fs.readFileSync(events, 'utf8').includes('ready'),
      { what: 'the first instance to be ready' });
    const firstPid = Number(/first (\d+)/.exec(out)[1]);
    // "ready" is written once the window is shown; the X server may list it a moment later.
    const mainWindows = () => appWindows(child.pid).filter((w) => w.name === 'Framework Test Window');
    const oneMainWindow = (what) => waitFor(() => mainWindows().length === 1, { what });
    await oneMainWindow('the X server to list the first window');
    child.stdin.write('\n');
    const second = await waitFor(() => /second (\d+)/.exec(out), { what: 'the second launch to end' });
    assert.equal(second[1], '0');
    // The first instance still runs with its one window, and the second never got ready.
    assert.ok(fs.existsSync(`/proc/${firstPid}`));
    // The hand-over presents the first window, which the X server may list again a moment later.
    await oneMainWindow('the X server to list the first window after the hand-over');
    assert.deepEqual(fs.readFileSync(events, 'utf8').trim().split('\n'), [`${firstPid} ready`]);
    child.stdin.write('\n');
    await waitFor(() => /first-exit \d+/.test(out), { what: 'the first instance to end' });
    assert.deepEqual(fs.readFileSync(events, 'utf8').trim().split('\n'),
      [`${firstPid} ready`, `${firstPid} exit-requested`, `${firstPid} exit`]);
  } finally {
    try { process.kill(-child.pid, 'SIGKILL'); } catch { /* ended */ }
    fs.rmSync(root, { recursive: true, force: true });
  }
});
