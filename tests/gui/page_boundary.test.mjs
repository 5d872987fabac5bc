// The bridge across every navigation a user makes, and calls whatever the page passes: the
// real executable under Xvfb with a foreign origin on a loopback server.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';

import { serve } from './lib/http_server.mjs';
import { scratchHome } from './lib/scratch_home.mjs';
import { Driver, waitFor } from './lib/webdriver.mjs';

const APP = process.argv[2];
const PAGES = path.join(path.dirname(new URL(import.meta.url).pathname), 'pages');
const INDEX = 'hxapp://localhost/index.html';
const RELAY = 'http://127.0.0.1:4567';
const ACL_TEXT = /not allowed by ACL/;
const ACL = (cmd) => `Command ${cmd} not allowed by ACL`;
const TRICKS_JS = fs.readFileSync(path.join(PAGES, 'page_tricks.js'), 'utf8');
const TRICKS = [...Object.keys(vm.runInNewContext(`var window = this; ${TRICKS_JS}; __tricks`)), 'all'];

describe('the page bridge across navigations', () => {
  let driver, session, foreign, root;

  before(async () => {
    let env;
    ({ root, env } = scratchHome('hx-boundary-gui-'));
    fs.mkdirSync(path.join(env.HOME, '.halvanth'));
    fs.writeFileSync(path.join(env.HOME, '.halvanth', 'code-host.port'), '4567\n');
    const pages = {};
    for (let n = 0; n < 8; n += 1) pages[`/p${n}.html`] = `<!doctype html><title>foreign ${n}</title><p>${n}</p>`;
    pages['/thief.html'] = fs.readFileSync(path.join(PAGES, 'thief.html'), 'utf8');
    pages['/page_tricks.js'] = TRICKS_JS;
    foreign = await serve(pages);
    driver = await Driver.start({ env });
    session = await driver.newSession(APP);
    await session.waitForScript("document.readyState === 'complete'");
  });

  after(async () => {
    await session?.close();
    await driver?.stop();
    await foreign?.close();
    if (root) fs.rmSync(root, { recursive: true, force: true });
  });

  const atIndex = () => session.waitForScript(
    `location.href.startsWith(${JSON.stringify(INDEX)}) && document.readyState === 'complete'`, 'the embedded page');
  const globals = () => session.executeSync(`return [typeof window.__HX_API_BASE__,
    window.__hxFetchPatched === true, window.__HX_LOCAL_RELAY__ === undefined ? null : window.__HX_LOCAL_RELAY__];`);
  const toForeign = async (n = 0) => {
    await session.navigate(`${foreign.origin}/p${n}.html`);
    assert.deepEqual(await globals(), ['undefined', false, null], 'a foreign page gets nothing');
  };

  it('gives our page its globals whatever brought it back from a foreign page', async () => {
    const index = JSON.stringify(INDEX);
    const cases = [
      ['location.href', async () => session.executeSync(`location.href = ${index};`)],
      ['a link click', async () => session.executeSync(`const a = document.createElement('a');
        a.href = ${index}; a.textContent = 'home'; document.body.appendChild(a); a.click();`)],
      ['location.replace', async () => session.executeSync(`location.replace(${index});`)],
      ['a GET form', async () => session.executeSync(`const f = document.createElement('form');
        f.method = 'get'; f.action = ${index}; document.body.appendChild(f); f.submit();`)],
      ['history.go(-8)', async () => {
        await session.navigate(INDEX);
        for (let n = 0; n < 8; n += 1) await toForeign(n);
        await session.executeSync('history.go(-8);');
      }],
    ];
    for (const [how, go] of cases) {
      await toForeign();
      await go();
      await atIndex();
      assert.deepEqual(await globals(), ['string', true, RELAY], how);
    }
  });

  it('still delivers events to a page restored by Back', async () => {
    await session.navigate(INDEX);
    await session.evalAsync(`
      window.__seen = [];
      window.addEventListener('pageshow', (e) => { window.__restored = e.persisted; });
      await window.__HX__.listen('gui-back-event', (e) => window.__seen.push(e.payload));`);
    await toForeign();
    await session.back();
    await atIndex();
    assert.equal(await session.executeSync('return window.__restored;'), true, 'restored from the page cache');
    await waitFor(async () => {
      await session.invoke('plugin:event|emit', { event: 'gui-back-event', payload: 'after back' });
      return (await session.executeSync('return window.__seen;')).includes('after back');
    }, { what: 'the event to reach the restored page' });
  });

  it('settles every call whatever its arguments hold', async () => {
    const invalid = /^invalid arguments for command runner_status: \S/;
    const cases = [
      ['a function', '() => 1', { ok: false }],
      ['a Symbol', "Symbol('s')", { ok: false }],
      ['a DOM node', 'document.body', { ok: false }],
      ['an object with toJSON', '({ toJSON() { return "x"; } })', { ok: false }],
      ['a lone surrogate', "'a\\ud800b'", { ok: false }],
      ['a lone surrogate key', "({ ['\\udc00']: 1 })", { ok: false }],
      ['a cyclic object', '(() => { const o = {}; o.self = o; return o; })()', invalid],
      ['window', 'window', invalid],
      ['a BigInt', '1n', invalid],
    ];
    for (const [what, value, expected] of cases) {
      const answer = await session.evalAsync(`
        const call = window.__HX__.invoke('runner_status', { extra: ${value} });
        const late = new Promise((resolve) => setTimeout(() => resolve({ unsettled: true }), 5000));
        return await Promise.race([call.then((ok) => ({ ok }), (rejected) => ({ rejected })), late]);`);
      assert.ok(!ACL_TEXT.test(JSON.stringify(answer)), `${what}: ${JSON.stringify(answer)}`);
      if (expected instanceof RegExp) {
        assert.match(answer.ok?.rejected ?? '', expected, `${what}: ${JSON.stringify(answer)}`);
      } else {
        assert.deepEqual(answer.ok, expected, what);
      }
    }
    // A lone surrogate in a text argument is replaced, not refused.
    assert.deepEqual(await session.invoke('cmd_read_dropped_file', { path: '/nonexistent-\ud800' }),
      { rejected: 'read /nonexistent-\ufffd: not a file dropped on this window' });
  });
  // Every answer a foreign document got by posting straight to the message handler: refused
  // naming no command, for nothing after the key's place was read.
  const assertRefusedPosts = (report, what) => {
    assert.ok(report.posts.length >= 6, `${what}: ${JSON.stringify(report.posts)}`);
    for (const { c, answer } of report.posts) assert.deepEqual(answer, { rejected: ACL('') }, `${what}: ${c} ${JSON.stringify(answer)}`);
  };
  const stolen = new Set();

  it('gives a foreign top-level page no bridge, and no trick there reads the key or an event payload', async () => {
    // An update-labelled window on our page sends events to the main window all along, so
    // some may arrive while the main window already shows the foreign page.
    await session.navigate(INDEX);
    const main = await session.windowHandle();
    assert.deepEqual(await session.invoke('plugin:hx-automation|open_window', { label: 'updater', url: 'index.html' }), { ok: null });
    const emitter = await waitFor(async () => (await session.windowHandles()).find((h) => h !== main),
      { what: 'the emitting window' });
    await session.switchTo(emitter);
    await session.waitForScript("document.readyState === 'complete' && !!window.__HX__");
    await session.executeSync(`window.__emitting = true;
      (async () => {
        while (window.__emitting) {
          await window.__HX__.invoke('plugin:event|emit_to',
            { target: 'main', event: 'gui-leak', payload: 'gui-secret-payload' }).catch(() => {});
        }
      })();`);
    await session.switchTo(main);
    const reports = [];
    try {
      for (const trick of TRICKS) {
        await session.navigate(INDEX);
        await session.evalAsync("await window.__HX__.listen('gui-leak', () => {});");
        await session.navigate(`${foreign.origin}/thief.html?trick=${encodeURIComponent(trick)}`);
        const report = JSON.parse(await session.waitForScript('window.__report', `the report of ${trick}`));
        for (const key of report.keys) stolen.add(key);
        reports.push([trick, report]);
      }
    } finally {
      await session.switchTo(emitter);
      await session.executeSync('window.__emitting = false;');
      await session.closeWindow();
      await session.switchTo(main);
    }
    for (const [trick, report] of reports) {
      assert.equal(report.bridge, 'undefined', trick);
      assert.deepEqual(report.keys, [], trick);
      assert.deepEqual(report.payloads, [], trick);
      assertRefusedPosts(report, trick);
    }
  });

  it('gives a cross-origin frame inside our page no key by any trick, so its posts are refused', async () => {
    await session.navigate(INDEX);
    // Keys a foreign top-level page might have caught above are handed to the frame as well.
    const src = `${foreign.origin}/thief.html?trick=all&keys=${encodeURIComponent(JSON.stringify([...stolen]))}`;
    const report = await session.evalAsync(`
      const got = new Promise((resolve) => addEventListener('message', (e) => e.data.thief && resolve(e.data.thief)));
      const frame = document.createElement('iframe');
      frame.src = args[0];
      document.body.appendChild(frame);
      const report = await got;
      frame.remove();
      return JSON.parse(report);`, [src]);
    assert.ok(report.ok, JSON.stringify(report));
    assert.equal(report.ok.bridge, 'undefined');
    assert.equal(report.ok.parentBridge, 'refused');
    assert.deepEqual(report.ok.keys, []);
    assertRefusedPosts(report.ok, 'the frame');
    // Our page itself is untouched by the frame's tricks.
    assert.deepEqual(await session.invoke('runner_status'), { ok: false });
  });

  it('answers the test-only automation commands to our own pages only', async () => {
    await session.navigate(INDEX);
    assert.ok(Array.isArray((await session.invoke('plugin:hx-automation|menu')).ok));
    await session.navigate(`${foreign.origin}/thief.html?trick=none`);
    const report = JSON.parse(await session.waitForScript('window.__report', 'the foreign page\'s report'));
    assert.equal(report.automation, undefined, JSON.stringify(report.automation));
    assertRefusedPosts(report, 'a foreign page');
  });
});
