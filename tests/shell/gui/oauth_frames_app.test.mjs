// The connector sign-in window ends a sign-in only when its own main frame reaches the
// callback: a frame inside the connector's page (an ad, a widget) that loads the callback is
// an ordinary frame, while the page itself reaching it (by a redirect, by script, or moved
// there by one of its frames) ends the sign-in with the callback never requested. Only web
// addresses open the window at all.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { waitFor } from '../../gui/lib/webdriver.mjs';
import { startSignInApp } from './sign_in_app.mjs';

const APP = process.argv[2];
const page = (title, body = '') => `<!doctype html><title>${title}</title><p>${title}</p>${body}`;
const script = (title, code) => page(title, `<script>${code}</script>`);

describe('halvanth-desktop sign-in window frames', () => {
  let app, session, server, mainHandle;

  const open = (url) => app.open(url);
  const redirects = () => app.redirects();
  const signInExists = () => app.signInExists();
  // Runs `body` in the sign-in window once it shows `title`, then comes back to the main window.
  const inSignIn = (title, body) => waitFor(async () => {
    for (const handle of await session.windowHandles()) {
      if (handle === mainHandle) continue;
      await session.switchTo(handle);
      try {
        if ((await session.title().catch(() => null)) === title) return await body();
      } finally {
        await session.switchTo(mainHandle);
      }
    }
    return null;
  }, { what: `the sign-in window on ${title}` });

  before(async () => {
    app = await startSignInApp(APP, 'hx-oauth-frames-gui-', {
      '/plain': page('plain'),
      '/mcp-oauth-callback': page('callback'),
      // A widget frame of the connector's page that goes to the callback on its own.
      '/widget-page': page('widget page', '<iframe src="/widget"></iframe>'),
      '/widget': script('widget', "location.href = '/mcp-oauth-callback?code=X&state=Y';"),
      '/authorize': (req, res) => {
        res.writeHead(302, { location: '/mcp-oauth-callback?code=R&state=S' });
        res.end();
      },
      '/top-script': script('top script', "location.href = '/mcp-oauth-callback?code=T&state=S';"),
      // A frame that moves the page itself: the main frame's navigation, whoever asked for it.
      '/mover-page': page('mover page', '<iframe src="/mover"></iframe>'),
      '/mover': script('mover', "top.location.href = '/mcp-oauth-callback?code=M&state=S';"),
    });
    ({ session, server, mainHandle } = app);
  });

  after(() => app?.stop());

  it('opens only http and https addresses and leaves an open sign-in window as it is', async () => {
    assert.deepEqual(await open(`${server.origin}/plain`), { ok: null });
    await inSignIn('plain', () => true);
    const refused = [
      ['file:///etc/hostname', 'file'],
      ['FILE:///etc/hostname', 'file'],
      ['data:text/html,sign-in', 'data'],
      ['javascript:alert(1)', 'javascript'],
      ['hxapp://localhost/index.html', 'hxapp'],
      ['ftp://127.0.0.1/sign-in', 'ftp'],
      ['about:blank', 'about'],
      ['blob:http://127.0.0.1/sign-in', 'blob'],
      ['ws://127.0.0.1/sign-in', 'ws'],
      ['halvanth://sign-in', 'halvanth'],
    ];
    for (const [url, scheme] of refused) {
      assert.deepEqual(await open(url), { rejected: `bad url: unsupported scheme ${scheme}` }, url);
    }
    assert.equal((await session.windowHandles()).length, 2);
    await inSignIn('plain', () => true);
    assert.deepEqual(await redirects(), []);
  });

  it('lets a frame of the connector page load the callback: no event, and the window stays', async () => {
    const callback = '/mcp-oauth-callback?code=X&state=Y';
    assert.deepEqual(await open(`${server.origin}/widget-page`), { ok: null });
    // Either the sign-in ends (the event) or the frame's request reaches the callback host.
    await waitFor(async () => (await redirects()).length > 0 || server.requests.includes(callback),
      { what: 'the frame at the callback' });
    assert.deepEqual(await redirects(), []);
    assert.ok(await signInExists());
    assert.equal(await inSignIn('widget page', () => session.executeSync(
      "const t = document.querySelector('iframe').contentDocument?.title; return t === 'callback' ? t : null;")),
    'callback');
    assert.deepEqual(await redirects(), []);
  });

  it('ends the sign-in when the main frame reaches the callback, which is never requested', async () => {
    const cases = [
      ['a server redirect', '/authorize', '/mcp-oauth-callback?code=R&state=S'],
      ['the page\'s own script', '/top-script', '/mcp-oauth-callback?code=T&state=S'],
      ['a frame moving the page', '/mover-page', '/mcp-oauth-callback?code=M&state=S'],
    ];
    for (const [what, from, callback] of cases) {
      const before = (await redirects()).length;
      assert.deepEqual(await open(`${server.origin}${from}`), { ok: null }, what);
      await waitFor(async () => (await redirects()).length > before, { what: `${what}: the event` });
      assert.deepEqual((await redirects()).slice(before), [`${server.origin}${callback}`], what);
      await waitFor(async () => !(await signInExists()), { what: `${what}: the sign-in window to close` });
      assert.equal((await session.windowHandles()).length, 1, what);
      assert.ok(server.requests.includes(from), what);
      assert.ok(!server.requests.includes(callback), `${what}: ${JSON.stringify(server.requests)}`);
    }
  });
});
