// The update flow in the real executable under Xvfb: a copy of the test build is "installed" in
// a temporary folder, a newer release (the same build with its version slot rewritten) is
// published on a local HTTPS server with a CA and a minisign key made here, and the launch
// check, the update window, its page and the install are watched through WebDriver.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { Driver, waitFor } from '../../../gui/lib/webdriver.mjs';
import { appWindows, groupPids } from '../../../gui/lib/x11.mjs';

const APP = process.argv[2];
const APP_ID = process.argv[3];
const SCREENSHOT_DIR = process.argv[4] ?? os.tmpdir();
const PLATFORM = `linux-${os.arch() === 'x64' ? 'x86_64' : 'aarch64'}`;
const SLOT = Buffer.from('HALVANTH_TEST_VERSION_SLOT:');
const sh = (cmd, args, opts = {}) => execFileSync(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], ...opts });

// The same build answering `version` instead.
function withVersion(bytes, version) {
  const copy = Buffer.from(bytes);
  const at = copy.indexOf(SLOT);
  assert.ok(at >= 0, 'the test build has a version slot');
  copy.fill(0, at + SLOT.length, at + 64);
  copy.write(version, at + SLOT.length, 'latin1');
  return copy;
}

describe('update flow in the application', () => {
  let root, kit, server, handler, env, oldBytes, newBytes, goodSig;
  const installDir = () => path.join(root, 'app');
  const exe = () => path.join(installDir(), 'halvanth-desktop');

  function sign(bytes, comment, name) {
    const file = path.join(kit, name);
    fs.writeFileSync(file, bytes);
    sh('minisign', ['-S', '-s', path.join(kit, 'k.key'), '-m', file, '-x', `${file}.minisig`, '-t', comment]);
    return fs.readFileSync(`${file}.minisig`).toString('base64');
  }
  const manifest = (version, signature) => JSON.stringify({
    version, notes: 'n', pub_date: '2026-12-14T00:00:00Z',
    platforms: { [PLATFORM]: { url: `${server.origin}/pkg`, signature } },
  });

  before(async () => {
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'hx-update-gui-'));
    kit = path.join(root, 'kit');
    fs.mkdirSync(kit);
    fs.writeFileSync(path.join(kit, 'server.ext'), 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n');
    const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
    sh('openssl', ['req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=hx-gui-ca'], { cwd: kit });
    sh('openssl', ['req', ...ec, '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=127.0.0.1'], { cwd: kit });
    sh('openssl', ['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial',
      '-out', 'server.pem', '-days', '2', '-extfile', 'server.ext'], { cwd: kit });
    sh('minisign', ['-G', '-W', '-p', path.join(kit, 'k.pub'), '-s', path.join(kit, 'k.key')]);

    const srv = https.createServer({
      key: fs.readFileSync(path.join(kit, 'server.key')), cert: fs.readFileSync(path.join(kit, 'server.pem')),
    }, (req, res) => handler(req, res));
    await new Promise((resolve) => srv.listen(0, '127.0.0.1', resolve));
    server = { origin: `https://127.0.0.1:${srv.address().port}`, close: () => new Promise((r) => srv.close(r)) };
    server.raw = srv;

    oldBytes = fs.readFileSync(APP);
    newBytes = withVersion(oldBytes, '0.4.0');
    goodSig = sign(newBytes, `halvanth-desktop 0.4.0 ${PLATFORM}`, 'new.bin');
    env = {
      ...process.env,
      HOME: path.join(root, 'home'),
      XDG_DATA_HOME: path.join(root, 'data'),
      XDG_CACHE_HOME: path.join(root, 'cache'),
      XDG_CONFIG_HOME: path.join(root, 'config'),
      HALVANTH_TEST_UPDATE_ENDPOINT: `${server.origin}/update.json`,
      HALVANTH_TEST_UPDATE_PUBKEY: fs.readFileSync(path.join(kit, 'k.pub')).toString('base64'),
      HALVANTH_TEST_UPDATE_CA_FILE: path.join(kit, 'ca.pem'),
    };
    for (const dir of [env.HOME, env.XDG_DATA_HOME, env.XDG_CACHE_HOME, env.XDG_CONFIG_HOME]) {
      fs.mkdirSync(dir, { recursive: true });
    }
  });

  after(async () => {
    server?.raw.closeAllConnections();
    await server?.close();
    if (root) fs.rmSync(root, { recursive: true, force: true });
  });

  // Serves the manifests in turn (the last one repeats) and the package; `gate` holds the
  // package's second half until the test releases it.
  function publish({ manifests, pkg = newBytes, chunked = false, gate = null, pkgStatus = 200 }) {
    const seen = { manifests: 0 };
    let asked = 0;
    handler = async (req, res) => {
      if (req.url === '/update.json') {
        seen.manifests += 1;
        const m = manifests[Math.min(asked++, manifests.length - 1)];
        if (m === 204) { res.writeHead(204); res.end(); return; }
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(m);
        return;
      }
      if (req.url === '/pkg') {
        if (pkgStatus !== 200) { res.writeHead(pkgStatus); res.end('nope'); return; }
        res.writeHead(200, chunked ? {} : { 'content-length': String(pkg.length) });
        // The first byte count at 50%: the chunk that reaches it is the last before the gate.
        const half = Math.ceil(pkg.length / 2);
        res.write(pkg.subarray(0, half));
        if (gate) await gate;
        res.end(pkg.subarray(half));
        return;
      }
      res.writeHead(404);
      res.end();
    };
    return seen;
  }

  // A fresh installed copy, the app started on it, and the session switched to the update
  // window once it appears.
  async function launch(fn, { updateWindow = true } = {}) {
    fs.rmSync(installDir(), { recursive: true, force: true });
    fs.mkdirSync(installDir());
    fs.writeFileSync(exe(), oldBytes, { mode: 0o755 });
    const driver = await Driver.start({ env });
    let session;
    try {
      session = await driver.newSession(exe());
      if (!updateWindow) return await fn(session, driver);
      const main = await session.windowHandle();
      const handle = await waitFor(async () => (await session.windowHandles()).find((h) => h !== main),
        { what: 'the update window' });
      await session.switchTo(handle);
      await session.waitForScript("document.readyState === 'complete'");
      return await fn(session, driver);
    } finally {
      if (session) await session.close();
      await driver.stop();
    }
  }

  const page = (session) => session.executeSync(`return {
    title: document.title,
    headline: document.getElementById('headline').textContent,
    lede: document.getElementById('lede').textContent,
    pill: document.querySelector('.pill').textContent,
    status: document.getElementById('status-text').textContent,
    percent: document.getElementById('percent').textContent,
    error: document.getElementById('status').classList.contains('error'),
    indeterminate: document.getElementById('track').classList.contains('indeterminate'),
    fill: document.getElementById('fill').style.width,
    buttons: document.getElementById('actions').hidden ? [] :
      [document.getElementById('primary').textContent, document.getElementById('secondary').textContent],
    size: [innerWidth, innerHeight],
    query: location.search,
  };`);
  // After the script returns: a click may close the window the script runs in.
  const click = (session, id) =>
    session.executeSync(`setTimeout(() => document.getElementById('${id}').click(), 0); return true;`);
  // A click that closes the update window: the window may be gone before the driver has the
  // script's answer, so only the count of windows tells.
  const clickToClose = async (session, id) => {
    await click(session, id).catch(() => {});
    await waitFor(async () => (await session.windowHandles()).length === 1, { what: 'the window to close' });
  };

  it('opens the update window, shows the download with its size, installs and relaunches', async () => {
    let release;
    const gate = new Promise((resolve) => { release = resolve; });
    publish({ manifests: [manifest('0.4.0', goodSig)], gate });
    await launch(async (session, driver) => {
      // Held at half the package: a determinate bar at 50%.
      const mb = (newBytes.length / 1048576).toFixed(1);
      const half = (Math.ceil(newBytes.length / 2) / 1048576).toFixed(1);
      const during = await waitFor(async () => {
        const p = await page(session);
        return p.status === `Downloading ${half} of ${mb} MB` ? p : null;
      }, { what: 'download progress at half' });
      assert.equal(during.status, `Downloading ${half} of ${mb} MB`);
      assert.equal(during.percent, '50%');
      assert.equal(during.fill, '50%');
      assert.equal(during.indeterminate, false);
      assert.equal(during.title, 'Halvanth update');
      assert.equal(during.pill, '0.3.53 → 0.4.0');
      assert.equal(during.query, '?current=0.3.53&available=0.4.0');
      assert.deepEqual(during.size, [460, 452]);
      assert.deepEqual(during.buttons, []);
      // Nothing replaced the installed file yet, and it never ran from a half-written file.
      assert.ok(fs.readFileSync(exe()).equals(oldBytes));

      // The X server may list the window a moment after WebDriver sees it.
      const win = await waitFor(
        () => appWindows(driver.child.pid).find((w) => w.name === 'Halvanth update') ?? null,
        { what: 'the update window mapped' });
      const motif = execFileSync('xprop', ['-id', win.id, '_MOTIF_WM_HINTS'], { encoding: 'utf8' });
      // Functions MOVE (4) | CLOSE (32): no resize, minimize or maximize.
      assert.match(motif, /= 0x1, 0x24,/, motif);

      release();
      const ready = await waitFor(async () => {
        const p = await page(session);
        return p.status === 'Ready to relaunch' ? p : null;
      }, { what: 'the ready state' });
      assert.deepEqual(
        { headline: ready.headline, lede: ready.lede, percent: ready.percent, fill: ready.fill, buttons: ready.buttons },
        { headline: 'Halvanth 0.4.0 is installed.',
          lede: 'Relaunch to finish updating. Your session reopens where you left off.',
          percent: '100%', fill: '100%', buttons: ['Relaunch now', 'Later'] });
      assert.ok(fs.readFileSync(exe()).equals(newBytes), 'the new build is installed');
      assert.equal(fs.statSync(exe()).mode & 0o7777, 0o755);
      assert.equal(fs.readdirSync(installDir()).length, 1, 'no staged file left');
      fs.writeFileSync(path.join(SCREENSHOT_DIR, 'updater-ready.png'), await session.screenshot());

      const log = fs.readFileSync(path.join(env.XDG_DATA_HOME, APP_ID, 'logs', 'halvanth-desktop.log'), 'utf8');
      assert.match(log, /halvanth-desktop: update available 0\.3\.53 -> 0\.4\.0/);
      assert.match(log, /halvanth-desktop: opened update window/);
      assert.match(log, /halvanth-desktop: update installed, awaiting user relaunch/);

      // The relaunch replaces the process image with the file now at the captured path.
      const pids = groupPids(driver.child.pid).filter((pid) => {
        try { return fs.readlinkSync(`/proc/${pid}/exe`).startsWith(exe()); } catch { return false; }
      });
      assert.equal(pids.length, 1);
      const [pid] = pids;
      assert.match(fs.readlinkSync(`/proc/${pid}/exe`), / \(deleted\)$/);
      // The app may be gone before the driver has the script's answer.
      await click(session, 'primary').catch(() => {});
      await waitFor(() => {
        try { return fs.readlinkSync(`/proc/${pid}/exe`) === exe(); } catch { return false; }
      }, { what: 'the process to run the installed file' });
      assert.equal(execFileSync(exe(), ['--version'], { encoding: 'utf8' }).trim(), '0.4.0');
    });
  });

  it('opens no window where the copy cannot update itself', async () => {
    const seen = publish({ manifests: [manifest('0.4.0', goodSig)] });
    const logFile = path.join(env.XDG_DATA_HOME, APP_ID, 'logs', 'halvanth-desktop.log');
    fs.rmSync(logFile, { force: true });
    const saved = env.HALVANTH_TEST_UPDATE_PUBKEY;
    delete env.HALVANTH_TEST_UPDATE_PUBKEY;  // the test build's own key is empty
    try {
      await launch(async (session) => {
        await waitFor(() => fs.existsSync(logFile) &&
          fs.readFileSync(logFile, 'utf8').includes('halvanth-desktop: updater unavailable: no update signing key configured'),
        { what: 'the unavailable line' });
        assert.equal((await session.windowHandles()).length, 1);
        assert.equal(seen.manifests, 0);
      }, { updateWindow: false });
    } finally {
      env.HALVANTH_TEST_UPDATE_PUBKEY = saved;
    }
  });

  it('shows a refused package as an error and leaves the installed file alone', async () => {
    const forged = sign(withVersion(oldBytes, '0.4.1'), `halvanth-desktop 0.4.0 ${PLATFORM}`, 'other.bin');
    publish({ manifests: [manifest('0.4.0', forged)] });
    await launch(async (session) => {
      const shown = await waitFor(async () => {
        const p = await page(session);
        return p.buttons[0] === 'Try again' ? p : null;
      }, { what: 'the error state' });
      assert.deepEqual(
        { headline: shown.headline, status: shown.status, error: shown.error, percent: shown.percent,
          fill: shown.fill, buttons: shown.buttons },
        { headline: 'The update could not be completed.', status: 'update signature does not verify', error: true,
          percent: '', fill: '0%', buttons: ['Try again', 'Close'] });
      assert.ok(fs.readFileSync(exe()).equals(oldBytes));
      assert.equal(fs.readdirSync(installDir()).length, 1);

      // Try again: back to Begin, the same refusal again; Close ends the window.
      publish({ manifests: [manifest('0.4.0', forged)], chunked: true, pkgStatus: 404 });
      await click(session, 'primary');
      await waitFor(async () => (await page(session)).status === 'Download request failed with status: 404',
        { what: 'the second refusal' });
      await clickToClose(session, 'secondary');
    });
  });

  it('cuts long errors, shows a download without size, and closes when up to date', async () => {
    const longUrl = `http://127.0.0.1:1/${'x'.repeat(300)}`;
    const longManifest = JSON.stringify({ version: '0.4.0', platforms: { [PLATFORM]: { url: longUrl, signature: goodSig } } });
    // The launch check sees a release; the page's own check a manifest it must refuse.
    publish({ manifests: [manifest('0.4.0', goodSig), longManifest] });
    await launch(async (session) => {
      const shown = await waitFor(async () => {
        const p = await page(session);
        return p.error ? p : null;
      }, { what: 'the error state' });
      assert.equal(shown.status, `update URL must use https: ${longUrl}`.slice(0, 140));

      let release;
      const gate = new Promise((resolve) => { release = resolve; });
      publish({ manifests: [manifest('0.4.0', goodSig)], chunked: true, gate });
      await click(session, 'primary');
      const during = await waitFor(async () => {
        const p = await page(session);
        return p.status.startsWith('Downloading') ? p : null;
      }, { what: 'progress without a size' });
      assert.match(during.status, /^Downloading \d+\.\d MB$/);
      assert.equal(during.percent, '');
      assert.equal(during.indeterminate, true);
      assert.equal(during.error, false);
      release();
      await waitFor(async () => (await page(session)).status === 'Ready to relaunch', { what: 'the ready state' });
      await clickToClose(session, 'secondary');  // Later
    });

    // The window opens for the launch check's release; the page's own check finds none and
    // the window closes.
    const seen = publish({ manifests: [manifest('0.4.0', goodSig), 204] });
    const logFile = path.join(env.XDG_DATA_HOME, APP_ID, 'logs', 'halvanth-desktop.log');
    fs.rmSync(logFile, { force: true });
    await launch(async (session) => {
      await waitFor(() => seen.manifests >= 2, { what: "the page's check" });
      await waitFor(async () => (await session.windowHandles()).length === 1, { what: 'up to date to close the window' });
      assert.match(fs.readFileSync(logFile, 'utf8'), /halvanth-desktop: opened update window/);
    }, { updateWindow: false });
  });
});
