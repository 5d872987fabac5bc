// The real executable under Xvfb: its main window, the embedded page, the access check
// from the page, sub-frames, events and the page-load globals.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import fs from 'node:fs';
import path from 'node:path';

import { serve } from './lib/http_server.mjs';
import { decodePng } from './lib/png.mjs';
import { scratchHome } from './lib/scratch_home.mjs';
import { Driver, waitFor } from './lib/webdriver.mjs';
import { appWindows, xGeometry } from './lib/x11.mjs';

const APP = process.argv[2];
const PAGES = path.join(path.dirname(new URL(import.meta.url).pathname), 'pages');
const SOURCE = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..', '..');
const ACL = (cmd) => `Command ${cmd} not allowed by ACL`;
const INDEX = 'hxapp://localhost/index.html';

describe('halvanth-desktop', () => {
  let driver, session, foreign, scratch;

  before(async () => {
    scratch = scratchHome('hx-gui-');
    fs.mkdirSync(path.join(scratch.env.HOME, '.halvanth'));
    scratch.portFile = path.join(scratch.env.HOME, '.halvanth', 'code-host.port');
    fs.writeFileSync(scratch.portFile, '4567\n');
    foreign = await serve({
      '/child.html': fs.readFileSync(path.join(PAGES, 'child.html'), 'utf8'),
      '/top.html': '<!doctype html><title>foreign</title><p>foreign top page</p>',
    });
    driver = await Driver.start({ env: scratch.env });
    session = await driver.newSession(APP);
    await session.waitForScript("document.readyState === 'complete'");
  });

  after(async () => {
    await session?.close();
    await driver?.stop();
    await foreign?.close();
    if (scratch) fs.rmSync(scratch.root, { recursive: true, force: true });
  });

  it('opens one window "main" titled Halvanth, 1280x800, centred, at least 800x600', async () => {
    assert.equal(await session.executeSync('return window.__HX__.label;'), 'main');
    assert.equal((await session.windowHandles()).length, 1);
    const windows = await waitFor(() => {
      const found = appWindows(driver.child.pid);
      return found.length ? found : null;
    }, { what: 'the X window' });
    assert.equal(windows.length, 1, JSON.stringify(windows));
    const [win] = windows;
    assert.equal(win.name, 'Halvanth');
    // The sizes are the web view's; the menu bar above it makes the window taller.
    assert.deepEqual(await session.executeSync('return [innerWidth, innerHeight];'), [1280, 800]);
    const bar = win.height - 800;
    assert.ok(bar > 0, `menu bar height ${bar}`);
    assert.deepEqual([win.width, win.minWidth, win.minHeight], [1280, 800, 600 + bar]);
    // Centred as a whole, the menu bar that setup adds included, on the screen it is shown on
    // (where the centre falls between two pixels, either one).
    const screen = xGeometry(['-root']);
    const offCentre = [win.x - (screen.width - win.width) / 2, win.y - (screen.height - win.height) / 2];
    assert.ok(offCentre.every((d) => Math.abs(d) <= 0.5),
      `window at ${win.x},${win.y} sized ${win.width}x${win.height} on ${screen.width}x${screen.height}`);
    const shrunk = await session.setWindowRect({ width: 400, height: 300 });
    assert.ok(shrunk.width >= 800 && shrunk.height >= 600 + bar, JSON.stringify(shrunk));
    await session.setWindowRect({ width: 1280, height: 800 + bar });
  });

  it('shows the embedded index.html', async () => {
    assert.equal(await session.url(), INDEX);
    // Whatever dist/ held at build time is what the window shows.
    const built = fs.readFileSync(path.join(SOURCE, 'dist', 'index.html'), 'utf8');
    assert.equal(await session.title(), /<title>([^<]*)<\/title>/i.exec(built)?.[1] ?? '');
    // The corner shows the page's own background, or the window's colour where the page has none.
    const background = await session.executeSync(`
      for (const el of [document.body, document.documentElement]) {
        const rgba = getComputedStyle(el).backgroundColor.match(/[\\d.]+/g).map(Number);
        if (rgba.length === 3 || rgba[3] === 1) return rgba.slice(0, 3);
      }
      return [250, 249, 245];`);
    const png = decodePng(await session.screenshot());
    assert.deepEqual(png.pixel(png.width - 5, png.height - 5), background);
  });

  it('answers admitted commands and refuses the others with the access text', async () => {
    assert.deepEqual(await session.invoke('runner_status'), { ok: false });
    const target = await session.invoke('cmd_target_url');
    assert.match(target.ok, /\/chat\?platform=linux$/);
    assert.deepEqual(await session.invoke('cmd_local_relay'), { ok: 'http://127.0.0.1:4567' });
    for (const cmd of ['updater_begin', 'updater_relaunch', 'Runner_status', 'runner_status ',
      'no_such_command', 'plugin:app|exit']) {
      assert.deepEqual(await session.invoke(cmd), { rejected: ACL(cmd) }, cmd);
    }
    assert.deepEqual(await session.invoke('plugin:app|version'), { ok: '0.3.53' });
  });

  it('answers window and web-view getters with the main window\'s real values, and only to its own pages', async () => {
    await session.navigate(INDEX);
    assert.deepEqual(await session.invoke('plugin:window|inner_size'), { ok: { width: 1280, height: 800 } });
    assert.deepEqual(await session.invoke('plugin:webview|webview_size'), { ok: { width: 1280, height: 800 } });
    assert.deepEqual(await session.invoke('plugin:window|title'), { ok: 'Halvanth' });
    assert.ok((await session.invoke('plugin:window|get_all_windows')).ok.includes('main'));
    assert.deepEqual(await session.invoke('plugin:window|set_title', { title: 'x' }), { rejected: ACL('plugin:window|set_title') });
    assert.deepEqual(await session.invoke('plugin:webview|set_webview_zoom', { value: 2 }), { rejected: ACL('plugin:webview|set_webview_zoom') });
    // A foreign page gets no bridge to call them with.
    await session.navigate(`${foreign.origin}/top.html`);
    assert.equal(await session.executeSync('return typeof window.__HX__;'), 'undefined');
    await session.navigate(INDEX);
  });

  it('refuses a cross-origin sub-frame and gives it none of the page-load globals', async () => {
    const globals = 'return [typeof window.__HX_API_BASE__, typeof window.__HX_LOCAL_RELAY__, typeof window.__hxFetchPatched];';
    // The main page has all three, so their absence below is the frame's own.
    assert.deepEqual(await session.executeSync(globals), ['string', 'string', 'boolean']);
    const report = await session.evalAsync(`
      const got = new Promise((resolve) => addEventListener('message', (e) => resolve(e.data), { once: true }));
      const frame = document.createElement('iframe');
      frame.src = args[0];
      document.body.appendChild(frame);
      const data = await got;
      frame.remove();
      return data.report;`, [`${foreign.origin}/child.html`]);
    assert.equal(report.ok.bridge, 'undefined');
    assert.deepEqual(report.ok.globals, ['undefined', 'undefined', 'undefined']);
    assert.deepEqual(report.ok.noKey, { rejected: ACL('') });
    assert.deepEqual(report.ok.guessedKey, { rejected: ACL('') });
    assert.ok(report.ok.viaParent.rejected);
  });

  it('delivers an event to a listening page', async () => {
    const seen = await session.evalAsync(`
      const seen = [];
      let arrived;
      const sentinel = new Promise((resolve) => { arrived = resolve; });
      await window.__HX__.listen('gui-test-sentinel', () => arrived());
      const id = await window.__HX__.listen('gui-test-event', (e) => seen.push(e.payload));
      await window.__HX__.invoke('plugin:event|emit', { event: 'gui-test-event', payload: { n: 7 } });
      await window.__HX__.invoke('plugin:event|emit_to', { target: 'main', event: 'gui-test-event', payload: 8 });
      await window.__HX__.invoke('plugin:event|emit_to', { target: 'updater', event: 'gui-test-event', payload: 9 });
      // Events arrive in order: after this one, nothing sent before it is still on its way.
      await window.__HX__.invoke('plugin:event|emit_to', { target: 'main', event: 'gui-test-sentinel' });
      await sentinel;
      await window.__HX__.unlisten('gui-test-event', id);
      return seen;`);
    assert.deepEqual(seen, { ok: [{ n: 7 }, 8] });
  });

  it('sets __HX_LOCAL_RELAY__ from the port file at every load, and never on a foreign page', async () => {
    const relay = () => session.executeSync('return window.__HX_LOCAL_RELAY__ === undefined ? null : window.__HX_LOCAL_RELAY__;');
    await session.navigate(INDEX);
    assert.equal(await relay(), 'http://127.0.0.1:4567');
    fs.writeFileSync(scratch.portFile, ' 5678 \n');
    await session.refresh();
    assert.equal(await relay(), 'http://127.0.0.1:5678');
    fs.writeFileSync(scratch.portFile, '+123');
    await session.refresh();
    assert.equal(await relay(), 'http://127.0.0.1:123');
    fs.writeFileSync(scratch.portFile, '65536');
    await session.refresh();
    assert.equal(await relay(), null);
    fs.rmSync(scratch.portFile);
    await session.refresh();
    assert.equal(await relay(), null);
    fs.writeFileSync(scratch.portFile, '4321');
    await session.navigate(`${foreign.origin}/top.html`);
    assert.equal(await relay(), null);
    assert.equal(await session.executeSync('return typeof window.__HX_API_BASE__;'), 'undefined');
    assert.equal(await session.executeSync('return typeof window.__HX__;'), 'undefined');
    await session.navigate(INDEX);
    assert.equal(await relay(), 'http://127.0.0.1:4321');
  });
});
