// The folders the app keeps under the XDG homes are open to no other account once it runs:
// the web view's cache holds the proxy's secret in the addresses it stores, and the logs name
// what the user does. Each row launches the real executable under the usual umask of 022 in a
// home of its own, laid out as the row says, and reads the folders while the page is up, with
// where the web view put its own files.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import fs from 'node:fs';
import path from 'node:path';

import { scratchHome } from '../../gui/lib/scratch_home.mjs';
import { Driver, waitFor } from '../../gui/lib/webdriver.mjs';

const APP = process.argv[2];
const APP_ID = process.argv[3];

const modeOf = (p) => fs.lstatSync(p).mode & 0o7777;
const octal = (mode) => mode.toString(8).padStart(4, '0');

// The modes of the named folders, as octal texts.
const modesOf = (folders, names) => Object.fromEntries(names.map((name) => [name, octal(modeOf(folders[name]))]));

// The app's folders in a scratch home.
function foldersOf(env) {
  const data = path.join(env.XDG_DATA_HOME, APP_ID);
  return {
    data,
    logs: path.join(data, 'logs'),
    cache: path.join(env.XDG_CACHE_HOME, APP_ID),
    config: path.join(env.XDG_CONFIG_HOME, APP_ID),
  };
}

// What the web view makes in the folders it is handed, by the folder it belongs in: the
// network cache, the cache storage and the HSTS list; local storage, IndexedDB, media keys and
// the per-origin storage.
const WEB_VIEW_ENTRIES = {
  cache: ['WebKitCache', 'CacheStorage', 'hsts-storage.sqlite'],
  data: ['localstorage', 'databases', 'mediakeys', 'storage'],
};
const kindOf = (name) => Object.keys(WEB_VIEW_ENTRIES).find((kind) => WEB_VIEW_ENTRIES[kind].includes(name));

// Every entry below `dir` named as one of the web view's, wherever it is (not looking inside
// one, nor through a link).
function webViewEntries(dir) {
  const found = [];
  const walk = (at) => {
    for (const entry of fs.readdirSync(at, { withFileTypes: true })) {
      const full = path.join(at, entry.name);
      if (kindOf(entry.name)) found.push(full);
      else if (entry.isDirectory()) walk(full);
    }
  };
  walk(dir);
  return found;
}

// Launches the app, waits for its page and calls `check` while it runs.
async function launched(env, check) {
  // The driver, and the app it starts, take the umask the driver is spawned with.
  const previous = process.umask(0o022);
  let driver, session;
  try {
    driver = await Driver.start({ env });
    session = await driver.newSession(APP);
    await session.waitForScript("document.readyState === 'complete'");
    await check(session);
  } finally {
    await session?.close();
    await driver?.stop();
    process.umask(previous);
  }
}

describe('halvanth-desktop folders', () => {
  // [what the home holds before the launch, how it is laid out, the folders that must be 0700]
  const rows = [
    ['nothing of the app', () => {}, ['data', 'logs', 'cache']],
    ['the app\'s folders at 0755, left by an earlier version', (folders) => {
      for (const dir of [folders.data, folders.logs, folders.cache, folders.config]) {
        fs.mkdirSync(dir, { recursive: true });
        fs.chmodSync(dir, 0o755);
      }
    }, ['data', 'logs', 'cache', 'config']],
  ];
  for (const [what, layout, closed] of rows) {
    it(`closes the app's folders to other accounts, starting from ${what}`, async () => {
      const { root, env } = scratchHome('hx-folders-');
      try {
        const folders = foldersOf(env);
        layout(folders);
        const existed = fs.existsSync(folders.config);
        // What other programs share: the XDG homes and another program's cache beside ours.
        const shared = [env.XDG_DATA_HOME, env.XDG_CACHE_HOME, env.XDG_CONFIG_HOME,
          path.join(env.XDG_CACHE_HOME, 'other-program')];
        fs.mkdirSync(shared[3]);
        for (const dir of shared) fs.chmodSync(dir, 0o755);
        await launched(env, async (session) => {
          assert.deepEqual(modesOf(folders, closed), Object.fromEntries(closed.map((name) => [name, '0700'])));
          // Wherever the web view keeps its files, they lie in the app's own closed folders: its
          // cache from the start, and the local storage the page writes now.
          await session.executeSync("localStorage.setItem('hx-folders', 'kept'); return true;");
          const entries = await waitFor(() => {
            const found = webViewEntries(root);
            const names = found.map((entry) => path.basename(entry));
            return names.includes('WebKitCache') && names.includes('localstorage') && found;
          }, { what: "the web view's cache and local storage" });
          const misplaced = entries.filter((entry) => path.dirname(entry) !== folders[kindOf(path.basename(entry))]);
          assert.deepEqual(misplaced, [], `the web view's files lie outside ${folders.cache} and ${folders.data}`);
          // The config folder is the app's only when something else made it.
          assert.equal(fs.existsSync(folders.config), existed, folders.config);
          assert.deepEqual(shared.map((dir) => octal(modeOf(dir))), shared.map(() => '0755'));
        });
      } finally {
        fs.rmSync(root, { recursive: true, force: true });
      }
    });
  }

  it('leaves a link in place of the cache folder, and its target, as they are, and names it once', async () => {
    const { root, env } = scratchHome('hx-folders-link-');
    try {
      const folders = foldersOf(env);
      const target = path.join(root, 'elsewhere');
      fs.mkdirSync(target);
      fs.chmodSync(target, 0o755);
      fs.symlinkSync(target, folders.cache);
      const linkMode = modeOf(folders.cache);
      await launched(env, async () => {
        assert.equal(octal(modeOf(target)), '0755');
        assert.ok(fs.lstatSync(folders.cache).isSymbolicLink());
        assert.equal(fs.readlinkSync(folders.cache), target);
        assert.equal(octal(modeOf(folders.cache)), octal(linkMode));
        // The app's own folders are closed all the same.
        assert.deepEqual(modesOf(folders, ['data', 'logs']), { data: '0700', logs: '0700' });
        const named = await waitFor(() => {
          const lines = fs.existsSync(folders.logs)
            ? fs.readFileSync(path.join(folders.logs, 'halvanth-desktop.log'), 'utf8').split('\n')
              .filter((line) => line.includes(folders.cache))
            : [];
          return lines.length > 0 && lines;
        }, { what: 'the log line naming the cache link' });
        assert.equal(named.length, 1, named.join('\n'));
        assert.match(named[0], /\[warning\] halvanth-desktop: /);
        assert.match(named[0], /link/);
      });
    } finally {
      fs.rmSync(root, { recursive: true, force: true });
    }
  });
});
