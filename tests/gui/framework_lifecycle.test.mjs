// Run events of the framework's application: ready, exit requested and exit when the last
// window closes, on SIGTERM and on a command's close; restart replaces the process.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { Driver, waitFor } from './lib/webdriver.mjs';
import { groupPids } from './lib/x11.mjs';

const APP = process.argv[2];

async function launch() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'hx-life-'));
  const env = { ...process.env, HOME: root, XDG_DATA_HOME: path.join(root, 'data'), XDG_CACHE_HOME: path.join(root, 'cache') };
  let driver;
  let session;
  const end = async () => {
    if (session) await session.close();
    if (driver) await driver.stop();
    fs.rmSync(root, { recursive: true, force: true });
  };
  let pid;
  try {
    driver = await Driver.start({ env });
    session = await driver.newSession(APP);
    await session.waitForScript("document.readyState === 'complete'");
    pid = groupPids(driver.child.pid).find((p) => {
      try { return fs.readlinkSync(`/proc/${p}/exe`) === fs.realpathSync(APP); } catch { return false; }
    });
  } catch (error) {
    await end();  // a failed launch leaves no driver group behind
    throw error;
  }
  const events = () => {
    try { return fs.readFileSync(path.join(root, 'run-events.txt'), 'utf8').trim().split('\n'); } catch { return []; }
  };
  const alive = () => {
    try { return !fs.readFileSync(`/proc/${pid}/stat`, 'latin1').includes(') Z '); } catch { return false; }
  };
  return { driver, session, pid, events, alive, end };
}

// Runs `script` in the page without waiting for WebDriver's answer: the window may be gone
// before that answer is written, and what the test waits for is the app's own state.
function ask(app, script) {
  app.session.executeSync(`${script} return true;`).catch(() => {});
}

describe('framework run events', () => {
  it('reports ready, then exit requested and exit when the last window closes', async () => {
    const app = await launch();
    try {
      assert.ok(app.pid);
      assert.deepEqual(app.events(), [`${app.pid} ready`]);
      await app.session.close();
      await waitFor(() => !app.alive(), { what: 'the app to end' });
      assert.deepEqual(app.events(), [`${app.pid} ready`, `${app.pid} exit-requested`, `${app.pid} exit`]);
    } finally {
      await app.end();
    }
  });

  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
    it(`turns ${signal} into an exit request`, async () => {
      const app = await launch();
      try {
        process.kill(app.pid, signal);
        await waitFor(() => !app.alive(), { what: 'the app to end' });
        assert.deepEqual(app.events(), [`${app.pid} ready`, `${app.pid} exit-requested`, `${app.pid} exit`]);
      } finally {
        await app.end();
      }
    });
  }

  it('ends when a command closes its only window', async () => {
    const app = await launch();
    try {
      ask(app, "window.__HX__.invoke('close_window', { label: 'main' });");
      await waitFor(() => !app.alive(), { what: 'the app to end' });
      assert.deepEqual(app.events().slice(1), [`${app.pid} exit-requested`, `${app.pid} exit`]);
    } finally {
      await app.end();
    }
  });

  it('restarts in place: the exit events, then the same process starts again', async () => {
    const app = await launch();
    try {
      ask(app, "window.__HX__.invoke('restart');");
      await waitFor(() => app.events().length >= 4, { what: 'the relaunched app to be ready' });
      assert.deepEqual(app.events(),
        [`${app.pid} ready`, `${app.pid} exit-requested`, `${app.pid} exit`, `${app.pid} ready`]);
      assert.equal(fs.readlinkSync(`/proc/${app.pid}/exe`), fs.realpathSync(APP));
    } finally {
      await app.end();
    }
  });
});
