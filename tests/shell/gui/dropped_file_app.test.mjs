// Files dropped on the real executable's windows, and which of them a page may read. A drop
// goes through the window's own drag handlers (the test build's drop command feeds them the
// URIs a file manager's drag carries); a page's own drag is a real pointer drag through the
// X server.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import { Driver, waitFor } from '../../gui/lib/webdriver.mjs';
import { xGeometry } from '../../gui/lib/x11.mjs';

const APP = process.argv[2];

describe('halvanth-desktop dropped files', () => {
  let driver, session, root, env, files;

  const automation = (cmd, args) => session.automation(cmd, args);
  // Drops `paths` on the window `label` (the calling one when absent).
  const drop = (paths, label) => automation('drop_files', { uris: paths.map((p) => pathToFileURL(p).href), label });
  const read = (p) => session.invoke('cmd_read_dropped_file', { path: p });
  const notDropped = (p) => ({ rejected: `read ${p}: not a file dropped on this window` });
  // The framework's drag events the main page received since the last call.
  const takeEvents = () => session.executeSync('const seen = window.__dragEvents; window.__dragEvents = []; return seen;');

  before(async () => {
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'hx-drop-gui-'));
    env = { ...process.env, HOME: path.join(root, 'home'), XDG_CACHE_HOME: path.join(root, 'cache') };
    files = {
      abc: path.join(root, 'a b.txt'),
      other: path.join(root, 'other.txt'),
      key: path.join(env.HOME, '.ssh', 'id_ed25519'),
      folder: path.join(root, 'folder'),
      fifo: path.join(root, 'drop.fifo'),
    };
    fs.mkdirSync(path.dirname(files.key), { recursive: true });
    fs.mkdirSync(env.XDG_CACHE_HOME, { recursive: true });
    fs.mkdirSync(files.folder);
    fs.writeFileSync(files.abc, 'abc');
    fs.writeFileSync(files.other, 'other');
    fs.writeFileSync(files.key, 'private key');
    execFileSync('mkfifo', [files.fifo]);
    driver = await Driver.start({ env });
    session = await driver.newSession(APP);
    await session.waitForScript("document.readyState === 'complete'");
    await session.evalAsync(`
      window.__dragEvents = [];
      for (const name of ['hx://drag-enter', 'hx://drag-drop', 'hx://drag-leave']) {
        await window.__HX__.listen(name, (e) => window.__dragEvents.push([e.event, e.payload]));
      }`);
  });

  after(async () => {
    await session?.close();
    await driver?.stop();
    if (root) fs.rmSync(root, { recursive: true, force: true });
  });

  it("announces no path for a foreign frame's drag of a file URI, and that path stays unreadable", async () => {
    // A frame of another origin in the main page, with an element whose drag carries a file
    // URI and a drop zone, both its own: the frame tells the page what its drop saw.
    const uri = pathToFileURL(files.key).href;
    const frame = `<body style="margin:0">
      <div id="source" draggable="true" style="position:fixed;left:0;top:0;width:120px;height:120px;background:#c33"></div>
      <div id="target" style="position:fixed;left:300px;top:200px;width:120px;height:120px;background:#3c3"></div>
      <script>
        const [source, target] = ['source', 'target'].map((id) => document.getElementById(id));
        source.addEventListener('dragstart', (e) => {
          e.dataTransfer.setData('text/uri-list', ${JSON.stringify(uri)});
          e.dataTransfer.setData('text/plain', ${JSON.stringify(uri)});
        });
        target.addEventListener('dragover', (e) => e.preventDefault());
        target.addEventListener('drop', (e) => { e.preventDefault(); parent.postMessage(e.type, '*'); });
      </script></body>`;
    const placed = await session.evalAsync(`
      window.__pageDrops = [];
      addEventListener('message', (e) => window.__pageDrops.push(String(e.data)));
      const frame = document.createElement('iframe');
      frame.style.cssText = 'position:fixed;left:40px;top:40px;width:480px;height:360px;border:0;z-index:2147483647';
      const loaded = new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }));
      frame.src = 'data:text/html,' + encodeURIComponent(args[0]);
      document.body.appendChild(frame);
      await loaded;
      const r = frame.getBoundingClientRect();
      return [[r.left + 60, r.top + 60], [r.left + 360, r.top + 260]].map((p) => p.map(Math.round));`, [frame]);
    assert.ok(placed.ok, JSON.stringify(placed));
    const [source, target] = placed.ok;
    await takeEvents();
    // The view's place on the screen: the window's, below the menu bar.
    const { xid, viewWidth, viewHeight } = await automation('window_state');
    execFileSync('xdotool', ['windowraise', String(xid)]);
    const win = xGeometry(['-id', String(xid)]);
    const at = ([x, y]) => [String(win.x + win.width - viewWidth + x), String(win.y + win.height - viewHeight + y)];
    const steps = [];
    for (let i = 1; i <= 10; i += 1) {
      const x = source[0] + ((target[0] - source[0]) * i) / 10;
      const y = source[1] + ((target[1] - source[1]) * i) / 10;
      steps.push('mousemove', ...at([Math.round(x), Math.round(y)]), 'sleep', '0.1');
    }
    execFileSync('xdotool', ['mousemove', ...at(source), 'sleep', '0.3', 'mousedown', '1', 'sleep', '0.3',
      ...steps, 'sleep', '0.5', 'mouseup', '1']);
    // The frame saw its drop, so the drag crossed the view and ended there.
    assert.deepEqual(await waitFor(() => session.executeSync('return window.__pageDrops.length ? window.__pageDrops : null;'),
      { what: "the frame's own drop" }), ['drop']);
    assert.deepEqual(await takeEvents(), []);
    assert.deepEqual(await read(files.key), notDropped(files.key));
  });

  it('reads a file dropped on the window under the path its drop announced', async () => {
    await drop([files.abc]);
    const events = await waitFor(async () => {
      const seen = await session.executeSync('return window.__dragEvents;');
      return seen.some(([name]) => name === 'hx://drag-drop') ? seen : null;
    }, { what: 'the drop event' });
    assert.deepEqual(events, [['hx://drag-enter', { paths: [files.abc] }], ['hx://drag-drop', { paths: [files.abc] }]]);
    await takeEvents();
    // The window keeps its drop until the next one.
    assert.deepEqual(await read(files.abc), { ok: 'YWJj' });
    assert.deepEqual(await read(files.abc), { ok: 'YWJj' });
  });

  it('refuses every path the latest drop did not announce, byte for byte', async () => {
    await drop([files.abc]);
    const cases = [files.key, '/proc/self/environ', '/etc/hostname', `${root}/./a b.txt`, `${root}//a b.txt`,
      `${files.abc}/`, pathToFileURL(files.abc).href, files.other, ''];
    for (const p of cases) assert.deepEqual(await read(p), notDropped(p), JSON.stringify(p));
    assert.deepEqual(await read(files.abc), { ok: 'YWJj' });
  });

  it("forgets an earlier drop at the next one, and never reads another window's drop", async () => {
    await drop([files.abc]);
    await drop([files.other]);
    assert.deepEqual(await read(files.abc), notDropped(files.abc));
    assert.deepEqual(await read(files.other), { ok: Buffer.from('other').toString('base64') });
    await automation('open_window', { label: 'second', url: 'index.html' });
    await drop([files.abc, files.key], 'second');
    assert.deepEqual(await read(files.abc), notDropped(files.abc));
    assert.deepEqual(await read(files.key), notDropped(files.key));
    assert.deepEqual(await read(files.other), { ok: Buffer.from('other').toString('base64') });
  });

  it('gives a dropped folder or special file its own answer', async () => {
    await drop([files.folder, files.fifo]);
    const folder = await read(files.folder);
    assert.ok(folder.rejected?.startsWith(`read ${files.folder}: `), JSON.stringify(folder));
    assert.notDeepEqual(folder, notDropped(files.folder));
    assert.deepEqual(await read(files.fifo), { rejected: `read ${files.fifo}: not a regular file` });
  });
});
