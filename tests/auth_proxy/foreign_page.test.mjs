// The proxy's port is open to everything on the machine: a foreign web page's <img>, <script>
// and no-cors fetch carry no Origin, and another account's client needs none. Without the
// launch secret, which only our pages are handed, none of them reaches the upstream; another
// account's connections are closed before a byte of them is read.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';

import { serve } from '../gui/lib/http_server.mjs';
import { scratchHome } from '../gui/lib/scratch_home.mjs';
import { Driver } from '../gui/lib/webdriver.mjs';

const APP = process.argv[2];
const INDEX = 'hxapp://localhost/index.html';
const NOBODY = 65534;

// Asks the proxy's port for each path in every way a page can without reading the answer,
// and reports which requests ended; the port comes as ?port=.
const FOREIGN_PAGE = `<!doctype html><meta charset="utf-8"><title>foreign</title><script>
  window.__done = null;
  (async () => {
    const at = 'http://127.0.0.1:' + new URLSearchParams(location.search).get('port');
    const ended = (el) => new Promise((resolve) => { el.onload = () => resolve('load'); el.onerror = () => resolve('error'); });
    const img = new Image();
    const imgEnded = ended(img);
    img.src = at + '/api/me?via=img';
    const script = document.createElement('script');
    const scriptEnded = ended(script);
    script.src = at + '/auth/login?via=script';
    document.head.appendChild(script);
    const fetched = (path) => fetch(at + path, { mode: 'no-cors', credentials: 'include' })
      .then((r) => r.type, (e) => 'failed: ' + e);
    const results = [await imgEnded, await scriptEnded, await fetched('/api/me?via=fetch'),
      await fetched('/' + '0'.repeat(64) + '/api/me?via=guess')];
    window.__done = JSON.stringify(results);
  })();
</script>`;

// What another account's client, curl, gets for a GET of `url`: the answer's status ('000' for
// none) and curl's exit code. Asynchronous, as the upstream answers from this very process.
async function curlAsNobody(url) {
  try {
    const { stdout } = await promisify(execFile)('setpriv', [`--reuid=${NOBODY}`, `--regid=${NOBODY}`,
      '--clear-groups', 'curl', '-s', '-o', '/dev/null', '-w', '%{http_code}', url], { encoding: 'utf8' });
    return { status: stdout, exit: 0 };
  } catch (e) {
    return { status: e.stdout, exit: e.code };
  }
}

function getStatus(url, method = 'GET') {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method }, (res) => { res.resume(); res.on('end', () => resolve(res.statusCode)); });
    req.on('error', reject);
    req.end();
  });
}

const canSwitchAccount = process.getuid?.() === 0 && ['/usr/bin/setpriv', '/usr/bin/curl'].every((f) => fs.existsSync(f));

describe('the proxy\'s port without the launch secret', () => {
  let upstream, foreign, driver, session, root, port, secret;

  before(async () => {
    upstream = await serve({});  // records every request, answers 404
    foreign = await serve({ '/foreign.html': FOREIGN_PAGE });
    let env;
    ({ root, env } = scratchHome('hx-proxy-foreign-'));
    env.HALVANTH_API_ORIGIN = upstream.origin;
    driver = await Driver.start({ env });
    session = await driver.newSession(APP);
    await session.waitForScript("document.readyState === 'complete'");
    const base = await session.executeSync('return window.__HX_API_BASE__ || null;');
    // The secret is checked where it is used, so each case below fails for its own reason.
    [, port, secret] = (base ?? '').match(/^http:\/\/127\.0\.0\.1:(\d+)(?:\/([0-9a-f]{64}))?$/) ?? [];
    assert.ok(port, `our page's base: ${base}`);
  });

  after(async () => {
    await session?.close();
    await driver?.stop();
    await foreign?.close();
    await upstream?.close();
    if (root) fs.rmSync(root, { recursive: true, force: true });
  });

  it('carries nothing of a foreign page\'s <img>, <script> or no-cors fetch', async () => {
    await session.navigate(`${foreign.origin}/foreign.html?port=${port}`);
    const results = JSON.parse(await session.waitForScript('window.__done', 'the foreign page\'s requests'));
    // The proxy refuses them (an error for the image and the script), and a no-cors fetch
    // learns nothing either way.
    assert.deepEqual(results, ['error', 'error', 'opaque', 'opaque']);
    assert.deepEqual(upstream.requests, []);
    // Our own page, loaded again, still reaches the upstream.
    await session.navigate(INDEX);
    await session.waitForScript("document.readyState === 'complete'");
    const status = await session.evalAsync("return (await fetch('/api/ours', { credentials: 'include' })).status;");
    assert.deepEqual(status, { ok: 404 });
    assert.deepEqual(upstream.requests, ['/api/ours']);
  });

  it('refuses a second client on this account', async () => {
    const before = upstream.requests.length;
    for (const [method, path] of [['GET', '/api/me'], ['POST', '/auth/login'], ['OPTIONS', '/api/me']]) {
      assert.equal(await getStatus(`http://127.0.0.1:${port}${path}`, method), 403, `${method} ${path}`);
    }
    assert.equal(upstream.requests.length, before);
  });

  it('refuses another account on the machine', { skip: !canSwitchAccount && 'needs root, setpriv and curl' }, async () => {
    const before = upstream.requests.length;
    // The connection is closed before a byte of it is read, the secret or not: no answer at all
    // (curl's 52 is an empty reply, 56 a reset), and nothing forwarded.
    assert.match(secret ?? '', /^[0-9a-f]{64}$/);
    for (const path of ['/api/me', `/${secret}/api/me`]) {
      const { status, exit } = await curlAsNobody(`http://127.0.0.1:${port}${path}`);
      assert.equal(status, '000', path);
      assert.ok([52, 56].includes(exit), `${path}: curl's exit code ${exit}`);
    }
    assert.equal(upstream.requests.length, before);
  });
});
