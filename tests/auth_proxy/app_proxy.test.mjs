// The real application with its loopback proxy: the start's Info line reaches the log file,
// and the page's relative fetch("/api/…") reaches a local upstream through the proxy.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

import { withApp, waitFor } from '../gui/lib/webdriver.mjs';

const APP = process.argv[2];
const APP_ID = process.argv[3];

// A recording upstream on 127.0.0.1, port of the system's choosing.
async function startUpstream() {
  const seen = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      seen.push({ method: req.method, url: req.url, headers: req.headers, body });
      if (req.url.startsWith('/auth/login')) {
        res.writeHead(200, { 'content-type': 'application/json', 'set-cookie': 'session=gui; Path=/' });
        res.end('{"signed_in":true}');
        return;
      }
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ pong: req.url }));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    seen,
    origin: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

describe('loopback API proxy in the application', () => {
  let upstream;
  let home;

  before(async () => {
    upstream = await startUpstream();
    home = fs.mkdtempSync(path.join(os.tmpdir(), 'hx-proxy-gui-'));
  });

  after(async () => {
    await upstream?.close();
    if (home) fs.rmSync(home, { recursive: true, force: true });
  });

  it('logs its start and carries the page\'s fetch to the upstream with its own cookie jar', async () => {
    const env = {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: path.join(home, 'data'),
      XDG_CONFIG_HOME: path.join(home, 'config'),
      XDG_CACHE_HOME: path.join(home, 'cache'),
      HALVANTH_API_ORIGIN: upstream.origin,
    };
    await withApp(APP, async (session) => {
      await session.waitForScript("document.readyState === 'complete'");
      const base = await session.executeSync('return window.__HX_API_BASE__ || null;');
      const [, port, secret] = (base ?? '').match(/^http:\/\/127\.0\.0\.1:(\d+)\/([0-9a-f]{64})$/) ?? [];
      assert.ok(port && secret, `the page knows the proxy under the launch secret: ${base}`);

      const result = await session.evalAsync(`
        const login = await fetch('/auth/login', { method: 'POST', credentials: 'include',
          headers: { 'content-type': 'application/json' }, body: '{"u":1}' });
        const me = await fetch('/api/me?x=1', { credentials: 'include' });
        return { login: login.status, status: me.status, body: await me.json(),
                 cookieSeenByPage: document.cookie };`);
      assert.deepEqual(result, {
        ok: { login: 200, status: 200, body: { pong: '/api/me?x=1' }, cookieSeenByPage: '' },
      });

      const login = upstream.seen.find((r) => r.url === '/auth/login');
      const me = upstream.seen.find((r) => r.url === '/api/me?x=1');
      assert.ok(login && me, JSON.stringify(upstream.seen.map((r) => r.url)));
      assert.equal(login.method, 'POST');
      assert.equal(login.body, '{"u":1}');
      assert.equal(me.headers.origin, upstream.origin);
      assert.equal(me.headers.referer, `${upstream.origin}/`);
      assert.equal(me.headers.cookie, 'session=gui', 'the proxy\'s jar carries the session');
      assert.ok(upstream.seen.every((r) => !r.url.includes(secret)), 'the secret stays on this machine');

      const logs = path.join(home, 'data', APP_ID, 'logs');
      const line = `auth_proxy: 127.0.0.1:${port} \u2192 ${upstream.origin}`;
      const files = await waitFor(() => {
        const found = fs.existsSync(logs) ? fs.readdirSync(logs) : [];
        const holding = found.filter((f) => fs.readFileSync(path.join(logs, f), 'utf8').includes(line));
        return holding.length ? holding : null;
      }, { what: `the Info line in ${logs}` });
      assert.ok(files.some((f) => f.startsWith('halvanth-desktop')), files.join(', '));
      for (const f of fs.readdirSync(logs)) {
        assert.ok(!fs.readFileSync(path.join(logs, f), 'utf8').includes(secret), `the secret is logged in ${f}`);
      }
    }, { env });
  });
});
