// The real executable (a test build) whose application menu cannot be set: the test hook
// HALVANTH_TEST_MENU_FAILURE adds a plain item without an identifier, which the framework
// refuses. Setup stops there and the program ends with the framework's own line.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { scratchHome } from '../../gui/lib/scratch_home.mjs';
import { startSessionBus } from '../../gui/lib/session_bus.mjs';

const APP = process.argv[2];
const APP_ID = process.argv[3];
const EXPECTED = 'Failed to setup app: menu item Broken has no identifier';

describe('halvanth-desktop with a menu that cannot be set', () => {
  let bus, root, env;

  before(async () => {
    // A bus of its own: no running instance of the same application takes the launch over.
    ({ root, env } = scratchHome('hx-menu-failure-'));
    bus = await startSessionBus(root);
    env.DBUS_SESSION_BUS_ADDRESS = bus.address;
    env.HALVANTH_TEST_MENU_FAILURE = 'Broken';
  });

  after(async () => {
    await bus?.stop();
    if (root) fs.rmSync(root, { recursive: true, force: true });
  });

  it('prints the framework\'s setup failure, logs it and exits with status 1', async () => {
    const child = spawn(APP, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const status = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error(`still running: ${stdout}${stderr}`)); },
        60000);
      child.on('error', reject);
      child.on('exit', (code, signal) => { clearTimeout(timer); resolve(signal ?? code); });
    });
    assert.equal(status, 1, stdout + stderr);
    assert.deepEqual(stderr.split('\n').filter((line) => line.includes('setup')), [EXPECTED], stderr);
    // The log keeps the same text; nothing after the menu ran (no update check was made).
    const log = fs.readFileSync(path.join(env.XDG_DATA_HOME, APP_ID, 'logs', 'Halvanth.log'), 'utf8');
    assert.ok(log.split('\n').some((line) => line.endsWith(`[error] ${EXPECTED}`)), log);
    assert.ok(!/update|updater/.test(log), log);
  });
});
