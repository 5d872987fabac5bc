// The global interface scripts in the real executable: every plug-in's namespace on our page,
// frozen on a frozen window.__HX__; one call per plug-in reaching its command and answering as
// the raw invoke does (the file system in a Downloads folder of the test's own, links at a stub
// URL handler, notifications at a mock daemon, a dialog answered with keys, a link handed over
// by a second launch, an exit status from a launch of its own); nothing on a foreign page.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import fs from 'node:fs';
import path from 'node:path';

import { serve } from './lib/http_server.mjs';
import { scratchHome } from './lib/scratch_home.mjs';
import { mockNotificationDaemon, startSessionBus } from './lib/session_bus.mjs';
import { urlHandlerDirs } from './lib/url_handler.mjs';
import { Driver, waitFor } from './lib/webdriver.mjs';
import { appWindows } from './lib/x11.mjs';

const APP = process.argv[2];
const SOURCE = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..', '..');
const NAMESPACES = JSON.parse(fs.readFileSync(path.join(SOURCE, 'tests', 'framework', 'interface_namespaces.json'), 'utf8'));
const INDEX = 'hxapp://localhost/index.html';

describe('global interface scripts', () => {
  let driver, session, scratch, bus, notifier, handler, foreign, downloads, env;

  // The page's promise of `expression` (on window.__HX__): {ok: value} or {rejected: text}.
  const call = (expression, args = []) => session.evalAsync(`return await window.__HX__.${expression};`, args);
  // A later launch on the same bus; resolves with its exit status.
  const launch = (args) => new Promise((resolve, reject) => {
    const child = spawn(APP, args, { env, stdio: 'ignore' });
    child.on('error', reject);
    child.on('exit', (code, signal) => resolve(signal ?? code));
  });

  before(async () => {
    scratch = scratchHome('hx-interface-gui-');
    handler = urlHandlerDirs(scratch.root, { schemes: ['https', 'mailto'] });
    downloads = path.join(scratch.root, 'Downloads');
    fs.mkdirSync(downloads);
    fs.writeFileSync(path.join(scratch.env.XDG_CONFIG_HOME, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
    bus = await startSessionBus(scratch.root);
    notifier = await mockNotificationDaemon(bus);
    env = { ...scratch.env, ...handler.env, DBUS_SESSION_BUS_ADDRESS: bus.address };
    foreign = await serve({ '/top.html': '<!doctype html><title>foreign</title><p>foreign top page</p>' });
    driver = await Driver.start({ env, ownBus: false });
    session = await driver.newSession(APP);
    await session.waitForScript("document.readyState === 'complete' && !!window.__HX__");
  });

  after(async () => {
    await session?.close();
    await driver?.stop();
    await notifier?.stop();
    await bus?.stop();
    await foreign?.close();
    if (scratch) fs.rmSync(scratch.root, { recursive: true, force: true });
  });

  it('gives our page every plug-in namespace, frozen, on a frozen global object', async () => {
    const seen = await session.executeSync(`
      const hx = window.__HX__;
      const property = Object.getOwnPropertyDescriptor(window, '__HX__');
      const namespaces = {};
      for (const name of Object.keys(hx)) {
        if (typeof hx[name] === 'object') namespaces[name] = { frozen: Object.isFrozen(hx[name]), functions: Object.keys(hx[name]) };
      }
      return { frozen: Object.isFrozen(hx), writable: property.writable, configurable: property.configurable,
               members: Object.keys(hx), namespaces };`);
    assert.deepEqual([seen.frozen, seen.writable, seen.configurable], [true, false, false]);
    assert.deepEqual(seen.members, ['invoke', 'listen', 'unlisten', 'label', ...Object.keys(NAMESPACES)]);
    for (const [name, functions] of Object.entries(NAMESPACES)) {
      assert.deepEqual(seen.namespaces[name], { frozen: true, functions }, name);
    }
  });

  it('reaches each plug-in\'s command and answers as the raw invoke does', async () => {
    const file = path.join(downloads, 'note.txt');
    const cases = [
      ['deepLink.getCurrent()', 'plugin:deep-link|get_current', {}],
      ['fs.writeTextFile(args[0], "from the namespace")', 'plugin:fs|exists', { path: file }],
      ['fs.readTextFile(args[0])', 'plugin:fs|read_text_file', { path: file }],
      ['fs.readFile("/etc/hostname")', 'plugin:fs|read_file', { path: '/etc/hostname' }],
      ['os.platform()', 'plugin:os|platform', {}],
      ['os.arch()', 'plugin:os|arch', {}],
      ['notification.permissionState()', 'plugin:notification|permission_state', {}],
      ['opener.openPath(args[0])', 'plugin:opener|open_path', { path: file }],
      ['updater.check()', 'plugin:updater|check', {}],
      ['log.info("from a page")', 'plugin:log|log', { level: 3, message: 'from a page' }],
    ];
    const answers = [];
    for (const [expression, cmd, args] of cases) {
      answers.push([expression, await call(expression, [file]), await session.invoke(cmd, args)]);
    }
    // The write is seen through the raw exists, the rest answer alike.
    const [, written, exists] = answers[1];
    assert.deepEqual([written, exists], [{ ok: null }, { ok: true }]);
    assert.equal(fs.readFileSync(file, 'utf8'), 'from the namespace');
    for (const [expression, namespaced, raw] of answers.filter((_, i) => i !== 1)) {
      assert.deepEqual(namespaced, raw, expression);
    }
    assert.deepEqual(answers[2][1], { ok: 'from the namespace' });
    // The log is not the page's to write: the call is refused, not pretended.
    assert.deepEqual(answers.at(-1)[1], { rejected: 'Command plugin:log|log not allowed by ACL' });
  });

  it('hands links to the desktop and notifications to its service', async () => {
    assert.deepEqual(await call('opener.openUrl("https://example.test/from-opener")'), { ok: null });
    assert.deepEqual(await call('shell.open("mailto:shell@example.test")'), { ok: null });
    for (const url of ['https://example.test/from-opener', 'mailto:shell@example.test']) await handler.waitForUrl(url);
    assert.deepEqual(await call('notification.sendNotification({ title: "From the namespace", body: "its body" })'), { ok: null });
    const seen = await waitFor(() => notifier.notifications().find((n) => n.summary === 'From the namespace'),
      { what: 'the notification at the mock daemon' });
    assert.equal(seen.body, 'its body');
  });

  it('answers a message dialog opened through the namespace with the button pressed', async () => {
    await session.executeSync(`window.__dialog = undefined;
      window.__HX__.dialog.message('Keep going?', { title: 'Namespace question', buttons: 'OkCancel' }).then(
        (v) => { window.__dialog = { ok: v }; }, (e) => { window.__dialog = { rejected: String(e) }; });`);
    const win = await waitFor(() => appWindows(driver.child.pid).find((w) => w.name === 'Namespace question'),
      { what: 'the dialog' });
    execFileSync('xdotool', ['windowfocus', '--sync', win.id]);
    execFileSync('xdotool', ['key', 'Return']);
    await session.waitForScript('window.__dialog !== undefined', 'the dialog answer');
    assert.deepEqual(await session.executeSync('return window.__dialog;'), { ok: 'Ok' });
  });

  it('hears a link handed over by a second launch through deepLink.onOpenUrl, until it stops', async () => {
    assert.deepEqual(await session.evalAsync(`
      window.__links = [];
      window.__stop = await window.__HX__.deepLink.onOpenUrl((urls) => window.__links.push(urls));
      return typeof window.__stop;`), { ok: 'function' });
    assert.equal(await launch(['halvanth://from/second-launch']), 0);
    await session.waitForScript('window.__links.length === 1', 'the link');
    assert.deepEqual(await session.executeSync('return window.__links;'), [['halvanth://from/second-launch']]);
    // Stopped, it hears nothing more; a raw listener of the same event tells when it would have.
    await session.evalAsync(`
      await window.__stop();
      window.__raw = [];
      await window.__HX__.listen('deep-link://new-url', (e) => window.__raw.push(e.payload));`);
    assert.equal(await launch(['halvanth://after/stop']), 0);
    await session.waitForScript('window.__raw.length === 1', 'the raw listener');
    assert.equal(await session.executeSync('return window.__links.length;'), 1);
  });

  it('has none of it on a foreign page', async () => {
    await session.navigate(`${foreign.origin}/top.html`);
    assert.equal(await session.executeSync('return typeof window.__HX__;'), 'undefined');
    await session.navigate(INDEX);
    assert.equal(await session.executeSync('return typeof window.__HX__.fs.readTextFile;'), 'function');
  });

  it('ends the app with the status given to process.exit', async () => {
    // A launch of its own, through a wrapper that keeps the app's exit status.
    const root = fs.mkdtempSync(path.join(scratch.root, 'exit-'));
    const status = path.join(root, 'status');
    const wrapper = path.join(root, 'app');
    fs.writeFileSync(wrapper, `#!/bin/sh\n"${APP}" "$@"\necho $? > "${status}"\n`, { mode: 0o755 });
    const own = scratchHome('hx-interface-exit-');
    const exitDriver = await Driver.start({ env: own.env });
    try {
      const exitSession = await exitDriver.newSession(wrapper);
      await exitSession.waitForScript("document.readyState === 'complete' && !!window.__HX__");
      // Called after the script's answer, so the driver has it before the app goes.
      await exitSession.executeSync('setTimeout(() => window.__HX__.process.exit(3), 100); return true;');
      const code = await waitFor(() => fs.existsSync(status) && fs.readFileSync(status, 'utf8').trim(),
        { what: 'the exit status' });
      assert.equal(code, '3');
    } finally {
      await exitDriver.stop();
      fs.rmSync(own.root, { recursive: true, force: true });
    }
  });
});
