// A later launch that only hands its link to the copy already running needs no display: with
// neither DISPLAY nor WAYLAND_DISPLAY it still hands the link over and ends with status 0,
// while an unknown option is refused before anything is handed over.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { scratchHome } from '../../gui/lib/scratch_home.mjs';
import { startSessionBus } from '../../gui/lib/session_bus.mjs';
import { waitFor } from '../../gui/lib/webdriver.mjs';
import { appWindows } from '../../gui/lib/x11.mjs';

const APP = process.argv[2];
const APP_ID = process.argv[3];
const RECEIVED = 'halvanth-desktop: deep-link received: ';

describe('a launch without a display beside a running copy', () => {
  let root, env, bus, first, logFile;
  let firstExit = null;

  const received = () => (fs.existsSync(logFile) ? fs.readFileSync(logFile, 'utf8') : '')
    .split('\n').filter((line) => line.includes(RECEIVED)).map((line) => line.slice(line.indexOf(RECEIVED) + RECEIVED.length));
  // A later launch on the same bus without any display; its status and standard error.
  const launchWithoutDisplay = (args) => new Promise((resolve, reject) => {
    const bare = { ...env, XDG_RUNTIME_DIR: path.join(root, 'run') };
    delete bare.DISPLAY;
    delete bare.WAYLAND_DISPLAY;
    const child = spawn(APP, args, { env: bare, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('error', reject);
    child.on('close', (code, signal) => resolve({ status: signal ?? code, stderr }));
  });

  before(async () => {
    ({ root, env } = scratchHome('hx-handover-'));
    // An empty runtime folder: GDK finds no Wayland socket there under its default name.
    fs.mkdirSync(path.join(root, 'run'), { mode: 0o700 });
    bus = await startSessionBus(root);
    env.DBUS_SESSION_BUS_ADDRESS = bus.address;
    env.NO_AT_BRIDGE = '1';
    logFile = path.join(env.XDG_DATA_HOME, APP_ID, 'logs', 'Halvanth.log');
    // The first copy, on the test's display, in a process group of its own.
    first = spawn(APP, [], { env, detached: true, stdio: 'ignore' });
    first.on('exit', (code, signal) => { firstExit = signal ?? code; });
    await waitFor(() => {
      assert.equal(firstExit, null, 'the first copy ended');
      return appWindows(first.pid).length > 0;
    }, { what: 'the first copy\'s window' });
  });

  after(async () => {
    if (first) {
      try { process.kill(-first.pid, 'SIGKILL'); } catch { /* ended */ }
    }
    await bus?.stop();
    if (root) fs.rmSync(root, { recursive: true, force: true });
  });

  it('refuses an unknown option before it hands anything over', async () => {
    const second = await launchWithoutDisplay(['--bogus', 'halvanth://not/handed']);
    assert.equal(second.status, 2);
    assert.equal(second.stderr, 'halvanth-desktop: unknown option --bogus (halvanth-desktop --help lists the options)\n');
    assert.equal(firstExit, null, 'the first copy ended');
  });

  // The refused launch's link, had it been sent, would reach the first copy before this one.
  it('hands a link over and ends with status 0', async () => {
    const second = await launchWithoutDisplay(['halvanth://handed/over']);
    assert.equal(second.status, 0, second.stderr);
    assert.doesNotMatch(second.stderr, /display/);
    await waitFor(() => received().length >= 1, { what: 'the handed-over link in the first copy\'s log' });
    assert.deepEqual(received(), ['["halvanth://handed/over"]']);
  });

  it('hands a launch without a link over (the window comes forward) and ends with status 0', async () => {
    const second = await launchWithoutDisplay([]);
    assert.equal(second.status, 0, second.stderr);
    assert.doesNotMatch(second.stderr, /display/);
    assert.equal(firstExit, null, 'the first copy ended');
  });
});
