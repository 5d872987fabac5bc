// The X helper on a shared X server: windows of other tests come and go all the time, and a
// walk of the window tree that meets one going away must never read as "this application has
// no windows" (an absence check would then pass, and a presence check fail, by chance).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { it } from 'node:test';

import { waitFor } from './lib/webdriver.mjs';
import { appWindows } from './lib/x11.mjs';

const APP = process.argv[2];
const TITLE = 'Framework Test Window';

// Small windows far off the screen, each gone a second after it came, so none is ever under
// the pointer or in another test's way. A shell of its own makes them: the checks below block
// this process's event loop.
function churnWindows() {
  const churn = spawn('sh', ['-c',
    'while :; do xmessage -geometry 20x20+5000+5000 -timeout 1 churn & sleep 0.01; done'],
  { detached: true, stdio: 'ignore' });
  return () => { try { process.kill(-churn.pid, 'SIGKILL'); } catch { /* ended */ } };
}

it('finds an application\'s window while other windows come and go', async () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'hx-xwin-'));
  const child = spawn('dbus-run-session', ['--', APP], {
    env: { ...process.env, HOME: root, XDG_DATA_HOME: path.join(root, 'data'), XDG_CACHE_HOME: path.join(root, 'cache'), NO_AT_BRIDGE: '1' },
    detached: true,
    stdio: 'ignore',
  });
  let stopChurn = () => {};
  try {
    const named = () => appWindows(child.pid).filter((w) => w.name === TITLE);
    await waitFor(() => named().length === 1, { what: 'the application\'s window' });
    stopChurn = churnWindows();
    // Let the churn reach its full pace before counting.
    await new Promise((r) => setTimeout(r, 1500));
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
  }
});
