// No web page saves or removes a file: a download from a foreign page in the main window,
// from a hidden frame of one, or from a connector's page in the sign-in window is cancelled
// and logged once by its origin; HOME and the Downloads folder stay byte for byte as they were.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import fs from 'node:fs';
import path from 'node:path';

import { serve } from '../../gui/lib/http_server.mjs';
import { scratchHome } from '../../gui/lib/scratch_home.mjs';
import { snapshot } from '../../gui/lib/tree_snapshot.mjs';
import { Driver, waitFor } from '../../gui/lib/webdriver.mjs';

const APP = process.argv[2];
const APP_ID = process.argv[3];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

describe('web downloads', () => {
  let driver, session, root, env, server, logFile;

  const attachment = (name) => (req, res) => {
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-disposition': `attachment; filename="${name}"` });
    res.end(`downloaded as ${name}`);
  };
  const refusals = () => {
    const text = fs.existsSync(logFile) ? fs.readFileSync(logFile, 'utf8') : '';
    return text.split('\n').filter((line) => line.includes('halvanth-desktop: download refused: '));
  };

  before(async () => {
    ({ root, env } = scratchHome('hx-downloads-gui-'));
    fs.mkdirSync(path.join(env.HOME, 'Downloads'));
    // The same name in both folders a download could land in.
    for (const dir of [env.HOME, path.join(env.HOME, 'Downloads')]) {
      fs.writeFileSync(path.join(dir, 'existing.txt'), 'the user\'s own file');
    }
    logFile = path.join(env.XDG_DATA_HOME, APP_ID, 'logs', 'halvanth-desktop.log');
    const pages = {};
    for (const kind of ['new', 'existing']) {
      const name = kind === 'new' ? 'fresh-download.txt' : 'existing.txt';
      pages[`/file-${kind}`] = attachment(name);
      pages[`/top-${kind}.html`] = `<!doctype html><title>top ${kind}</title><script>location.href = '/file-${kind}';</script>`;
      pages[`/frame-${kind}.html`] = `<!doctype html><title>frame ${kind}</title>
        <iframe style="display:none" src="/file-${kind}"></iframe>`;
    }
    server = await serve(pages);
    driver = await Driver.start({ env });
    session = await driver.newSession(APP);
    await session.waitForScript("document.readyState === 'complete' && !!window.__HX__");
  });

  after(async () => {
    await session?.close();
    await driver?.stop();
    await server?.close();
    if (root) fs.rmSync(root, { recursive: true, force: true });
  });

  it('cancels every download, logs it once by origin and leaves HOME untouched', async () => {
    const index = await session.executeSync('return location.href;');
    const rows = [];
    for (const kind of ['new', 'existing']) {
      rows.push([`a foreign top-level page, ${kind} name`, `/file-${kind}`,
        () => session.navigate(`${server.origin}/top-${kind}.html`)]);
      rows.push([`a hidden frame of a foreign page, ${kind} name`, `/file-${kind}`,
        () => session.navigate(`${server.origin}/frame-${kind}.html`)]);
      rows.push([`a connector page in the sign-in window, ${kind} name`, `/file-${kind}`, async () => {
        await session.navigate(index);
        await session.waitForScript("document.readyState === 'complete' && !!window.__HX__");
        assert.deepEqual(await session.invoke('cmd_open_oauth_window', { url: `${server.origin}/frame-${kind}.html` }), { ok: null });
      }]);
    }
    const home = snapshot(env.HOME);
    for (const [what, file, start] of rows) {
      const asked = server.requests.filter((r) => r === file).length;
      const logged = refusals().length;
      await start();
      await waitFor(() => server.requests.filter((r) => r === file).length > asked, { what: `${what}: the request` });
      await waitFor(() => refusals().length > logged, { what: `${what}: the refusal in the log` });
      await sleep(1000);  // a download that went on would have written by now
      assert.deepEqual(refusals().slice(logged), [refusals()[logged]], `${what}: logged once`);
      assert.ok(refusals()[logged].endsWith(`halvanth-desktop: download refused: ${server.origin}`), refusals()[logged]);
      assert.deepEqual(snapshot(env.HOME), home, what);
    }
  });
});
