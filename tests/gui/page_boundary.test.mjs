// The bridge across every navigation a user makes, and calls whatever the page passes: the
// real executable under Xvfb with a foreign origin on a loopback server.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import fs from 'node:fs';
import path from 'node:path';

import { serve } from './lib/http_server.mjs';
import { scratchHome } from './lib/scratch_home.mjs';
import { Driver, waitFor } from './lib/webdriver.mjs';

const APP = process.argv[2];
const INDEX = 'hxapp://localhost/index.html';
const RELAY = 'http://127.0.0.1:4567';
const ACL_TEXT = /not allowed by ACL/;

describe('the page bridge across navigations', () => {
  let driver, session, foreign, root;

  before(async () => {
    let env;
    ({ root, env } = scratchHome('hx-boundary-gui-'));
    fs.mkdirSync(path.join(env.HOME, '.halvanth'));
    fs.writeFileSync(path.join(env.HOME, '.halvanth', 'code-host.port'), '4567\n');
    const pages = {};
    for (let n = 0; n < 8; n += 1) pages[`/p${n}.html`] = `<!doctype html><title>foreign ${n}</title><p>${n}</p>`;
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
    await session.executeSync('history.back();');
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
      { rejected: 'read /nonexistent-\ufffd: No such file or directory' });
  });
});
