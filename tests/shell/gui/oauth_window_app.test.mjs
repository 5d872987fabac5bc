// The connector sign-in window of the real executable against a local sign-in server: bad
// addresses, replacement, the callback redirect caught before its request is sent, and a
// window whose pages get no command and no page-load globals.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { waitFor } from '../../gui/lib/webdriver.mjs';
import { startSignInApp } from './sign_in_app.mjs';

const APP = process.argv[2];
const AUTOMATION = (cmd) => `plugin:hx-automation|${cmd}`;
const page = (title) => `<!doctype html><title>${title}</title><p>${title}</p>`;

describe('halvanth-desktop sign-in window', () => {
  let app, session, server, mainHandle;

  const open = (url) => app.open(url);
  const signInExists = () => app.signInExists();
  // The handle of the sign-in window once it shows `title`.
  const signInShowing = (title) => waitFor(async () => {
    for (const handle of await session.windowHandles()) {
      if (handle === mainHandle) continue;
      await session.switchTo(handle);
      const shown = await session.title().catch(() => null);
      await session.switchTo(mainHandle);
      if (shown === title) return handle;
    }
    return null;
  }, { what: `the sign-in window on ${title}` });

  before(async () => {
    const redirect = (to) => (req, res) => {
      res.writeHead(302, { location: to(req) });
      res.end();
    };
    app = await startSignInApp(APP, 'hx-oauth-gui-', {
      '/first': page('first'),
      '/second': page('second'),
      '/authorize': redirect(() => `${server.origin}/mcp-oauth-callback?code=1&state=2`),
      '/authorize-query': redirect(() => `${server.origin}/landing?next=/mcp-oauth-callback`),
      '/authorize-encoded': redirect(() => `${server.origin}/landing?next=%2Fmcp-oauth-callback`),
      '/authorize-capitals': redirect(() => `${server.origin}/MCP-OAUTH-CALLBACK?code=1`),
      '/landing': page('landing'),
      '/MCP-OAUTH-CALLBACK': page('capitals'),
      '/mcp-oauth-callback': page('callback'),
    });
    ({ session, server, mainHandle } = app);
  });

  after(() => app?.stop());

  it('refuses an address without a scheme and leaves an open sign-in window as it is', async () => {
    assert.deepEqual(await open(`${server.origin}/first`), { ok: null });
    await signInShowing('first');
    assert.deepEqual(await open('no-scheme'), { rejected: 'bad url: relative URL without a base' });
    assert.deepEqual(await open(`${server.origin}/a b`), { rejected: 'bad url: invalid URL (leftover)' });
    assert.equal((await session.windowHandles()).length, 2);
    await signInShowing('first');
  });

  it('keeps one sign-in window, on the newer address', async () => {
    assert.deepEqual(await open(`${server.origin}/second`), { ok: null });
    await signInShowing('second');
    assert.equal((await session.windowHandles()).length, 2);
  });

  it('gives the sign-in page no bridge and no page-load globals, and sizes it 520x720', async () => {
    const handle = await signInShowing('second');
    const state = (await session.invoke(AUTOMATION('window_state'), { label: 'mcp-oauth' })).ok;
    assert.deepEqual([state.viewWidth, state.viewHeight], [520, 720]);
    await session.switchTo(handle);
    try {
      assert.deepEqual(await session.executeSync(
        'return [typeof window.__HX__, typeof window.__HX_API_BASE__, typeof window.__HX_LOCAL_RELAY__];'),
      ['undefined', 'undefined', 'undefined']);
    } finally {
      await session.switchTo(mainHandle);
    }
  });

  it('only a case-sensitive marker, written out, counts as the callback', async () => {
    for (const [from, title] of [['/authorize-encoded', 'landing'], ['/authorize-capitals', 'capitals']]) {
      assert.deepEqual(await open(`${server.origin}${from}`), { ok: null });
      await signInShowing(title);
    }
    assert.deepEqual(await session.executeSync('return window.__redirects;'), []);
  });

  it('hands the callback of a redirect to the page, never requests it, and closes the window', async () => {
    assert.deepEqual(await open(`${server.origin}/authorize`), { ok: null });
    await session.waitForScript('window.__redirects.length === 1', 'the redirect event');
    assert.deepEqual(await session.executeSync('return window.__redirects;'),
      [`${server.origin}/mcp-oauth-callback?code=1&state=2`]);
    await waitFor(async () => !(await signInExists()), { what: 'the sign-in window to close' });
    assert.equal((await session.windowHandles()).length, 1);
    assert.ok(server.requests.includes('/authorize'));
    assert.ok(!server.requests.some((r) => r.startsWith('/mcp-oauth-callback')), JSON.stringify(server.requests));
  });

  it('counts the marker inside the query', async () => {
    assert.deepEqual(await open(`${server.origin}/authorize-query`), { ok: null });
    await session.waitForScript('window.__redirects.length === 2', 'the second redirect event');
    assert.equal((await session.executeSync('return window.__redirects;'))[1],
      `${server.origin}/landing?next=/mcp-oauth-callback`);
    await waitFor(async () => !(await signInExists()), { what: 'the sign-in window to close' });
    assert.ok(!server.requests.includes('/landing?next=/mcp-oauth-callback'));
  });
});
