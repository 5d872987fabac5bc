// The shell in the real executable under Xvfb: argument checks, the shell's own commands
// and the log files, seen from the embedded page.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import { urlHandlerDirs } from '../../gui/lib/url_handler.mjs';
import { Driver, waitFor } from '../../gui/lib/webdriver.mjs';

const APP = process.argv[2];
const APP_ID = process.argv[3];
const API_ORIGIN = 'https://api.gui-test.example/';

describe('halvanth-desktop shell', () => {
  let driver, session, root, env, handler;
  // A page reads only files dropped on its window: the test build's drop command drops them.
  const drop = async (...paths) => assert.deepEqual(await session.invoke('plugin:hx-automation|drop_files',
    { uris: paths.map((p) => pathToFileURL(p).href) }), { ok: null });

  before(async () => {
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'hx-shell-gui-'));
    // The desktop's only URL handler is a stub for https; plain http has none.
    handler = urlHandlerDirs(root, { schemes: ['https'] });
    env = {
      ...process.env,
      HOME: path.join(root, 'home'),
      XDG_CACHE_HOME: path.join(root, 'cache'),
      ...handler.env,
      HALVANTH_TARGET_URL: 'https://chat.gui-test.example/base//',
      HALVANTH_API_ORIGIN: API_ORIGIN,
    };
    for (const dir of [env.HOME, env.XDG_DATA_HOME, env.XDG_CACHE_HOME, env.XDG_CONFIG_HOME]) {
      fs.mkdirSync(dir, { recursive: true });
    }
    fs.writeFileSync(path.join(root, 'abc.txt'), 'abc');
    driver = await Driver.start({ env });
    session = await driver.newSession(APP);
    await session.waitForScript("document.readyState === 'complete'");
  });

  after(async () => {
    await session?.close();
    await driver?.stop();
    if (root) fs.rmSync(root, { recursive: true, force: true });
  });

  it('rejects missing and mistyped arguments before any body runs', async () => {
    const cases = [
      ['runner_approve', { taskId: 't1', approved: 'true' },
        'invalid arguments for command runner_approve: key approved must be a boolean'],
      ['runner_approve', { approved: true },
        'invalid arguments for command runner_approve: missing required key taskId'],
      ['start_local_agent', { root: 5 },
        'invalid arguments for command start_local_agent: key root must be a string or null'],
      ['runner_connect', { url: 'wss://x.example', userId: 'u' },
        'invalid arguments for command runner_connect: missing required key token'],
      ['cmd_read_dropped_file', { Path: '/etc/hostname' },
        'invalid arguments for command cmd_read_dropped_file: missing required key path'],
    ];
    for (const [cmd, args, text] of cases) {
      assert.deepEqual(await session.invoke(cmd, args), { rejected: text }, `${cmd} ${JSON.stringify(args)}`);
    }
    // Extra keys change nothing.
    assert.deepEqual(await session.invoke('runner_status', { extra: 1, Runner: true }), { ok: false });
  });

  it('reads a dropped file as base64, and names the path when it cannot', async () => {
    await drop(path.join(root, 'abc.txt'), root);
    assert.deepEqual(await session.invoke('cmd_read_dropped_file', { path: path.join(root, 'abc.txt') }),
      { ok: 'YWJj' });
    const folder = await session.invoke('cmd_read_dropped_file', { path: root });
    assert.ok(folder.rejected?.startsWith(`read ${root}: `), JSON.stringify(folder));
  });

  it('refuses FIFOs and devices at once, and they never hold the blocking commands', async () => {
    const fifo = path.join(root, 'drop.fifo');
    execFileSync('mkfifo', [fifo]);
    await drop(fifo, path.join(root, 'abc.txt'), '/dev/zero');
    const notRegular = (p) => ({ rejected: `read ${p}: not a regular file` });
    assert.deepEqual(await session.invoke('cmd_read_dropped_file', { path: fifo }), notRegular(fifo));
    // More calls at once than the blocking pool has threads.
    const answers = await session.evalAsync(`return await Promise.all(Array.from({ length: 9 }, () =>
      window.__HX__.invoke('cmd_read_dropped_file', { path: args[0] }).then((ok) => ({ ok }), (rejected) => ({ rejected }))));`,
    [fifo]);
    assert.deepEqual(answers, { ok: Array(9).fill(notRegular(fifo)) });
    assert.deepEqual(await session.invoke('cmd_read_dropped_file', { path: path.join(root, 'abc.txt') }),
      { ok: 'YWJj' });
    assert.deepEqual(await session.invoke('cmd_read_dropped_file', { path: '/dev/zero' }), notRegular('/dev/zero'));
  });

  it('opens only web addresses in the browser', async () => {
    for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'ftp://x.example/']) {
      assert.deepEqual(await session.invoke('open_oauth_url', { url }),
        { rejected: 'could not open browser: unsupported URL scheme' }, url);
    }
  });

  it('answers null once the desktop has opened the address, and its reason when it cannot', async () => {
    const url = 'https://accounts.gui-test.example/sign-in?state=a%20b&next=%2Fchat';
    assert.deepEqual(await session.invoke('open_oauth_url', { url }), { ok: null });
    await handler.waitForUrl(url);
    const refused = await session.invoke('open_oauth_url', { url: 'http://127.0.0.1:9/callback' });
    assert.match(refused.rejected ?? '', /^could not open browser: \S/, JSON.stringify(refused));
    assert.notEqual(refused.rejected, 'could not open browser: unsupported URL scheme');
  });

  it('builds the chat address from HALVANTH_TARGET_URL', async () => {
    assert.deepEqual(await session.invoke('cmd_target_url'),
      { ok: 'https://chat.gui-test.example/base/chat?platform=linux' });
  });

  it('records the proxy start in both log files under its target', async () => {
    const logs = path.join(env.XDG_DATA_HOME, APP_ID, 'logs');
    const line = `[halvanth_desktop_lib::auth_proxy][info] auth_proxy: 127.0.0.1:`;
    for (const name of ['Halvanth.log', 'halvanth-desktop.log']) {
      const text = await waitFor(() => {
        const file = path.join(logs, name);
        const content = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
        return content.includes(line) ? content : null;
      }, { what: `the proxy line in ${name}` });
      assert.match(text, new RegExp(`auth_proxy: 127\\.0\\.0\\.1:\\d+ \u2192 ${API_ORIGIN.replace(/\./g, '\\.')}\\n`));
    }
  });
});
