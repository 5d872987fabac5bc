// The framework on its own test application: windows, bridge, access check, sub-frames,
// events, page-load scripts, windows made from code, rendering.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import fs from 'node:fs';
import path from 'node:path';

import { serve } from './lib/http_server.mjs';
import { decodePng } from './lib/png.mjs';
import { Driver, waitFor } from './lib/webdriver.mjs';
import { appWindows } from './lib/x11.mjs';

const APP = process.argv[2];
const PAGES = path.join(path.dirname(new URL(import.meta.url).pathname), 'pages');
const ACL = (cmd) => `Command ${cmd} not allowed by ACL`;
const INDEX = 'hxapp://localhost/index.html';

describe('framework test application', () => {
  let driver, session, foreign;

  before(async () => {
    foreign = await serve({
      '/child.html': fs.readFileSync(path.join(PAGES, 'child.html'), 'utf8'),
      '/top.html': '<!doctype html><title>foreign</title><p>foreign top page</p>',
    });
    driver = await Driver.start();
    session = await driver.newSession(APP);
    await session.waitForScript("document.readyState === 'complete'");
  });

  after(async () => {
    await session?.close();
    await driver?.stop();
    await foreign?.close();
  });

  it('opens the configured window with its label, title and sizes', async () => {
    assert.equal(await session.url(), INDEX);
    assert.equal(await session.executeSync('return window.__HX__.label;'), 'main');
    const [win] = await waitFor(() => {
      const found = appWindows(driver.child.pid).filter((w) => w.name === 'Framework Test Window');
      return found.length ? found : null;
    }, { what: 'the X window' });
    assert.deepEqual([win.width, win.height], [900, 650]);
    assert.deepEqual([win.minWidth, win.minHeight], [700, 500]);
    // The window cannot be made smaller than its minimum size.
    const rect = await session.setWindowRect({ width: 300, height: 200 });
    assert.ok(rect.width >= 700 && rect.height >= 500, JSON.stringify(rect));
    await session.setWindowRect({ width: 900, height: 650 });
  });

  it('renders the embedded page', async () => {
    const png = decodePng(await session.screenshot());
    assert.deepEqual(png.pixel(png.width >> 1, png.height >> 1), [30, 120, 200]);
  });

  it('answers admitted commands and refuses the others with the access text', async () => {
    const cases = [
      ['echo', { a: 1 }, { ok: { args: { a: 1 }, window: 'main', page: INDEX } }],
      ['fail', {}, { rejected: 'boom' }],
      ['task_echo', { t: [1, 2] }, { ok: { t: [1, 2] } }],
      ['blocking_echo', { b: 'x' }, { ok: { b: 'x' } }],
      ['drop_reply', {}, { rejected: 'command drop_reply ended without an answer' }],
      ['missing_body', {}, { rejected: 'command missing_body not found' }],
      ['secret', {}, { rejected: ACL('secret') }],
      ['Echo', {}, { rejected: ACL('Echo') }],
      ['echo ', {}, { rejected: ACL('echo ') }],
      ['plugin:app|version', {}, { ok: '1.2.3' }],
      ['plugin:app|name', {}, { rejected: ACL('plugin:app|name') }],
    ];
    for (const [cmd, args, expected] of cases) {
      assert.deepEqual(await session.invoke(cmd, args), expected, cmd);
    }
  });

  it('hands every kind of answer to the page unchanged', async () => {
    const values = ['', 'plain', 'nul\u0000inside', 'caf\u00e9 \u20ac \u{1F600}', '"quoted" \\ </script>',
      0, -1.5, 2 ** 53, true, false, null, [], ['a', 1, null], {}, { s: 'x', n: [1, { t: 'y' }] }];
    for (const value of values) {
      assert.deepEqual(await session.invoke('answer', { value }), { ok: value }, JSON.stringify(value));
    }
  });

  it('answers with U+FFFD for bytes that are not UTF-8, in a string or inside a value', async () => {
    const cases = [['plain', 'caf\ufffd'], ['name', { name: 'caf\ufffd' }], ['names', ['caf\ufffd']]];
    for (const [as, expected] of cases) {
      assert.deepEqual(await session.invoke('not_utf8', { as }), { ok: expected }, as);
    }
  });

  it('settles every one of many concurrent calls exactly once with its own answer', async () => {
    const result = await session.evalAsync(`
      const kinds = ['echo', 'task_echo', 'blocking_echo'];
      const calls = [];
      for (let i = 0; i < 300; i++) {
        calls.push(window.__HX__.invoke(kinds[i % 3], { i }).then((v) => (v.args || v).i === i));
      }
      return (await Promise.all(calls)).every(Boolean);`);
    assert.deepEqual(result, { ok: true });
  });

  it('delivers events to listening pages only, and stops after unlisten', async () => {
    // Events reach a page in the order they were sent: once a later sentinel event has
    // arrived, anything that was going to arrive before it has.
    const result = await session.evalAsync(`
      const seen = [];
      const sentinels = {};
      await window.__HX__.listen('sentinel', (e) => sentinels[e.payload]?.());
      const passed = (tag) => new Promise((resolve) => {
        sentinels[tag] = resolve;
        window.__HX__.invoke('emit_me', { event: 'sentinel', payload: tag });
      });
      const id = await window.__HX__.listen('test-event', (e) => seen.push(e.payload));
      await window.__HX__.invoke('emit_me', { payload: { n: 1 } });
      await window.__HX__.invoke('emit_me', { payload: 2, target: 'main' });
      await window.__HX__.invoke('emit_me', { payload: 3, target: 'nobody' });
      await window.__HX__.invoke('plugin:event|emit', { event: 'test-event', payload: 'page' });
      await window.__HX__.invoke('emit_me', { payload: 'other', event: 'other-event' });
      await passed('listening');
      await window.__HX__.unlisten('test-event', id);
      await window.__HX__.invoke('emit_me', { payload: 'late' });
      await passed('unlistened');
      return seen;`);
    assert.deepEqual(result, { ok: [{ n: 1 }, 2, 'page'] });
  });

  it('lets a same-origin sub-frame use its parent bridge but no sub-frame call on its own', async () => {
    const url = `hxapp://localhost/frames.html?src=${encodeURIComponent('hxapp://localhost/child.html')}` +
      `&src=${encodeURIComponent(`${foreign.origin}/child.html`)}`;
    await session.navigate(url);
    const reports = await session.waitForScript('window.reports && window.reports.length === 2 && window.reports');
    const same = reports.find((r) => r.frame.startsWith('hxapp:')).report;
    const cross = reports.find((r) => r.frame.startsWith('http:')).report;
    // The bridge lives in top-level documents only.
    assert.equal(same.bridge, 'undefined');
    assert.equal(cross.bridge, 'undefined');
    // The message handler is visible to every frame, but without the view's key nothing passes,
    // and nothing of the message is read: the refusal names no command.
    assert.deepEqual(same.noKey, { rejected: ACL('') });
    assert.deepEqual(cross.noKey, { rejected: ACL('') });
    assert.deepEqual(cross.guessedKey, { rejected: ACL('') });
    // Same origin is the same principal: it may call through its parent's bridge.
    assert.deepEqual(same.viaParent.ok?.args, { via: 'parent' });
    assert.ok(cross.viaParent.rejected, JSON.stringify(cross.viaParent));
  });

  it('runs page-load scripts anew at every load, only in qualifying documents', async () => {
    await session.navigate(INDEX);
    const first = await session.executeSync('return window.__HX_TEST_LOADS__;');
    assert.ok(Number.isInteger(first));
    assert.deepEqual(await session.executeSync('return window.__HX_TEST_HOOK__;'), { label: 'main', url: INDEX });
    await session.refresh();
    assert.ok((await session.executeSync('return window.__HX_TEST_LOADS__;')) > first);

    await session.navigate(`${foreign.origin}/top.html`);
    assert.equal(await session.executeSync('return typeof window.__HX_TEST_LOADS__;'), 'undefined');
    // A foreign top-level page has no bridge.
    assert.equal(await session.executeSync('return typeof window.__HX__;'), 'undefined');
    await session.navigate(INDEX);
    assert.deepEqual(await session.invoke('echo', {}), { ok: { args: {}, window: 'main', page: INDEX } });
  });

  it('opens windows from code, found by label, each with its own bridge', async () => {
    assert.deepEqual(await session.invoke('open_window', { label: 'second' }), { ok: null });
    assert.deepEqual(await session.invoke('open_window', { label: 'second' }),
      { rejected: 'a window labelled second already exists' });
    const handles = await waitFor(async () => {
      const h = await session.windowHandles();
      return h.length === 2 ? h : null;
    }, { what: 'the second window' });
    const mainHandle = await session.windowHandle();
    await session.switchTo(handles.find((h) => h !== mainHandle));
    await session.waitForScript("document.readyState === 'complete' && !!window.__HX__");
    assert.equal(await session.executeSync('return window.__HX__.label;'), 'second');
    const seen = await session.evalAsync(`
      const seen = [];
      let arrived;
      const sentinel = new Promise((resolve) => { arrived = resolve; });
      await window.__HX__.listen('sentinel', () => arrived());
      await window.__HX__.listen('to-second', (e) => seen.push(e.payload));
      await window.__HX__.invoke('emit_me', { event: 'to-second', payload: 'direct', target: 'second' });
      await window.__HX__.invoke('emit_me', { event: 'to-second', payload: 'elsewhere', target: 'main' });
      await window.__HX__.invoke('emit_me', { event: 'sentinel', target: 'second' });
      await sentinel;
      return seen;`);
    assert.deepEqual(seen, { ok: ['direct'] });
    await session.switchTo(mainHandle);
  });
});
