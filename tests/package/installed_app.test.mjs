// The executable as the Debian package installs it: unpacked into a scratch root, started under
// the test run's Xvfb, it opens its main window on the embedded page at 1280x800, with the web
// view's cache under the cache folder (an earlier build's cache in the data folder is gone).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { Driver, waitFor } from '../gui/lib/webdriver.mjs';
import { appWindows } from '../gui/lib/x11.mjs';

const ARTIFACTS = process.argv[2];
const APP_ID = process.argv[3];

describe('installed halvanth-desktop', () => {
  let root, driver, session;

  before(async () => {
    const debs = fs.readdirSync(ARTIFACTS).filter((name) => name.endsWith('.deb'));
    assert.equal(debs.length, 1, `one .deb in ${ARTIFACTS} (run scripts/package)`);
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'hx-installed-'));
    execFileSync('dpkg', ['-x', path.join(ARTIFACTS, debs[0]), path.join(root, 'root')]);
    const env = { ...process.env, HOME: path.join(root, 'home') };
    for (const [name, dir] of [['XDG_DATA_HOME', 'data'], ['XDG_CACHE_HOME', 'cache'], ['XDG_CONFIG_HOME', 'config']]) {
      env[name] = path.join(root, dir);
      fs.mkdirSync(env[name], { recursive: true });
    }
    fs.mkdirSync(env.HOME, { recursive: true });
    // Where earlier builds kept the web view's cache.
    fs.mkdirSync(path.join(env.XDG_DATA_HOME, APP_ID, 'cache'), { recursive: true });
    fs.writeFileSync(path.join(env.XDG_DATA_HOME, APP_ID, 'cache', 'old-entry'), 'x');
    driver = await Driver.start({ env });
    session = await driver.newSession(path.join(root, 'root/usr/lib/halvanth-desktop/halvanth-desktop'));
    await session.waitForScript("document.readyState === 'complete'");
  });

  after(async () => {
    await session?.close();
    await driver?.stop();
    if (root) fs.rmSync(root, { recursive: true, force: true });
  });

  it('opens its main window "Halvanth" on the embedded page with a 1280x800 web view', async () => {
    assert.equal(await session.url(), 'hxapp://localhost/index.html');
    assert.equal(await session.executeSync('return window.__HX__.label;'), 'main');
    assert.deepEqual(await session.executeSync('return [innerWidth, innerHeight];'), [1280, 800]);
    const windows = await waitFor(() => {
      const found = appWindows(driver.child.pid);
      return found.length ? found : null;
    }, { what: 'the X window' });
    assert.equal(windows.length, 1, JSON.stringify(windows));
    assert.equal(windows[0].name, 'Halvanth');
    assert.equal(windows[0].width, 1280);
  });

  it('keeps the web view cache under the cache folder and drops the old one in the data folder', () => {
    assert.ok(fs.statSync(path.join(root, 'cache', APP_ID)).isDirectory());
    assert.equal(fs.existsSync(path.join(root, 'data', APP_ID, 'cache')), false);
  });
});
