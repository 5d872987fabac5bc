// Links of the application's scheme in the real executable: the first launch's own link once
// setup has run, later launches on the same bus handing theirs to the running instance (the
// main window brought forward, the event on the page, the log without the query), a later
// launch without a link only bringing the window forward, a page's emit of the links event
// doing nothing of that, and a D-Bus Open handing over only the links of the scheme.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { scratchHome } from '../../gui/lib/scratch_home.mjs';
import { startSessionBus } from '../../gui/lib/session_bus.mjs';
import { Driver, waitFor } from '../../gui/lib/webdriver.mjs';

const APP = process.argv[2];
const APP_ID = process.argv[3];
const RECEIVED = 'halvanth-desktop: deep-link received: ';

describe('halvanth-desktop deep links', () => {
  let bus, driver, session, root, env, logFile;

  const automation = (cmd, args) => session.automation(cmd, args);
  const received = () => (fs.existsSync(logFile) ? fs.readFileSync(logFile, 'utf8') : '')
    .split('\n').filter((line) => line.includes(RECEIVED)).map((line) => line.slice(line.indexOf(RECEIVED) + RECEIVED.length));
  // A later launch on the same bus; resolves with its exit status.
  const launch = (args) => new Promise((resolve, reject) => {
    const child = spawn(APP, args, { env, stdio: 'ignore' });
    child.on('error', reject);
    child.on('exit', (code, signal) => resolve(signal ?? code));
  });
  const seen = () => session.executeSync('return window.__links;');
  // The application's Open method called on the session bus, as any program there may.
  const open = (uris) => execFileSync('gdbus', ['call', '--session', '--dest', APP_ID,
    '--object-path', `/${APP_ID.replaceAll('.', '/')}`, '--method', 'org.gtk.Application.Open',
    `[${uris.map((u) => `'${u}'`).join(', ')}]`, '', '{}'], { env, encoding: 'utf8' });

  before(async () => {
    // A session bus of our own whose address the driver, the app and the later launches share.
    ({ root, env } = scratchHome('hx-deep-link-'));
    bus = await startSessionBus(root);
    env.DBUS_SESSION_BUS_ADDRESS = bus.address;
    logFile = path.join(env.XDG_DATA_HOME, APP_ID, 'logs', 'Halvanth.log');
    driver = await Driver.start({ env, ownBus: false });
    session = await driver.newSession(APP, ['--automation', 'halvanth://first/launch?code=first-secret']);
    await session.waitForScript("document.readyState === 'complete'");
    await session.evalAsync(`
      window.__links = [];
      await window.__HX__.listen('halvanth://deep-link', (e) => window.__links.push(e.payload));`);
  });

  after(async () => {
    await session?.close();
    await driver?.stop();
    await bus?.stop();
    if (root) fs.rmSync(root, { recursive: true, force: true });
  });

  it('handles the first launch\'s own link once setup has run', async () => {
    await waitFor(() => received().length >= 1, { what: 'the first launch\'s link in the log' });
    assert.deepEqual(received(), ['["halvanth://first/launch"]']);
  });

  it('takes a later launch\'s link: one log line without the query, the window forward, the event', async () => {
    await automation('hide');
    assert.equal((await automation('window_state')).visible, false);
    assert.equal(await launch(['HALVANTH://x/y?code=secret']), 0);
    await session.waitForScript('window.__links.length === 1', 'the deep-link event');
    assert.deepEqual(await seen(), [['halvanth://x/y?code=secret']]);
    await waitFor(async () => {
      const state = await automation('window_state');
      return state.visible && !state.iconified && state.active;
    }, { what: 'the main window to be shown and focused' });
    await waitFor(() => received().length === 2, { what: 'the log line' });
    assert.deepEqual(received(), ['["halvanth://first/launch"]', '["halvanth://x/y"]']);
    assert.ok(!fs.readFileSync(logFile, 'utf8').includes('secret'));
  });

  it('passes two links in their order, percent escapes as sent', async () => {
    assert.equal(await launch(['halvanth://a/1?x=%2F', 'halvanth://b/2#f']), 0);
    await session.waitForScript('window.__links.length === 2', 'the second event');
    assert.deepEqual((await seen())[1], ['halvanth://a/1?x=%2F', 'halvanth://b/2#f']);
    await waitFor(() => received().length === 3, { what: 'the log line' });
    assert.equal(received()[2], '["halvanth://a/1", "halvanth://b/2"]');
  });

  it('takes no links from a page, and brings the window forward for a launch without a link', async () => {
    // Only launches hand links over: a page's emit of the same name reaches pages alone.
    for (const payload of [['halvanth://from/a-page'], ['halvanth://ok', 'relative'], []]) {
      await session.invoke('plugin:event|emit', { event: 'deep-link://new-url', payload });
    }
    await automation('hide');
    assert.equal(await launch([]), 0);
    await waitFor(async () => (await automation('window_state')).visible, { what: 'the main window to be shown' });
    // A later launch's link comes after anything the page's emits could have brought.
    assert.equal(await launch(['halvanth://after/pages']), 0);
    await session.waitForScript('window.__links.length >= 3', 'the next event');
    assert.deepEqual((await seen()).slice(2), [['halvanth://after/pages']]);
    await waitFor(() => received().length >= 4, { what: 'the log line' });
    assert.deepEqual(received().slice(3), ['["halvanth://after/pages"]']);
  });

  it('takes from a D-Bus Open only the links of the scheme, and announces nothing for a call without', async () => {
    const [announced, logged] = [(await seen()).length, received().length];
    // The announcement itself, as the framework sends it, beside the application's event.
    await session.evalAsync(`window.__opened = [];
      await window.__HX__.listen('deep-link://new-url', (e) => window.__opened.push(e.payload));`);
    // Announcements arrive in the order of the calls: one made for any call without a link
    // would stand before the two below.
    open(['file:///etc/passwd']);
    open(['http://example.test/page', 'https://example.test/other']);
    open(['halvanth']);
    open(['file:///etc/passwd', 'halvanth://mixed/1?code=a', 'http://example.test/']);
    open(['HALVANTH://only/2']);
    await session.waitForScript(`window.__links.length >= ${announced + 2} && window.__opened.length >= 2`,
      'the two announcements');
    assert.deepEqual(await session.executeSync('return window.__opened;'),
      [['halvanth://mixed/1?code=a'], ['HALVANTH://only/2']]);
    assert.deepEqual((await seen()).slice(announced), [['halvanth://mixed/1?code=a'], ['halvanth://only/2']]);
    await waitFor(() => received().length >= logged + 2, { what: 'the log lines' });
    assert.deepEqual(received().slice(logged), ['["halvanth://mixed/1"]', '["halvanth://only/2"]']);
  });
});
