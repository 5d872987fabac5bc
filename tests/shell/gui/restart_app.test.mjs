// A restart the page asks for starts the executable again with the launch's arguments, its
// links left out: a link is spent once handled (a sign-in code must not arrive twice).
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import fs from 'node:fs';
import path from 'node:path';

import { scratchHome } from '../../gui/lib/scratch_home.mjs';
import { Driver, waitFor } from '../../gui/lib/webdriver.mjs';
import { groupPids } from '../../gui/lib/x11.mjs';

const APP = process.argv[2];

const argumentsOf = (pid) => fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').slice(0, -1);

describe('halvanth-desktop restart', () => {
  it('starts again with the launch\'s arguments but not its links', async () => {
    const { root, env } = scratchHome('hx-restart-');
    // A copy of its own, replaced on disk once it runs: the process runs the file at the path
    // again only after the restart has replaced its image.
    const exe = path.join(root, 'halvanth-desktop');
    fs.copyFileSync(APP, exe);
    fs.chmodSync(exe, 0o755);
    const driver = await Driver.start({ env });
    let session;
    try {
      session = await driver.newSession(exe, ['halvanth://signed/in?code=once', '--automation', 'HALVANTH:again']);
      await session.waitForScript("document.readyState === 'complete'");
      const [pid] = groupPids(driver.child.pid).filter((p) => {
        try { return fs.readlinkSync(`/proc/${p}/exe`) === exe; } catch { return false; }
      });
      assert.ok(pid, 'the app runs the copy');
      const launched = argumentsOf(pid);
      assert.deepEqual(launched.slice(1), ['halvanth://signed/in?code=once', '--automation', 'HALVANTH:again']);
      fs.copyFileSync(APP, `${exe}.next`);
      fs.chmodSync(`${exe}.next`, 0o755);
      fs.renameSync(`${exe}.next`, exe);
      assert.match(fs.readlinkSync(`/proc/${pid}/exe`), / \(deleted\)$/);
      // The app may be gone before the driver has the script's answer.
      session.executeSync("window.__HX__.invoke('plugin:process|restart'); return true;").catch(() => {});
      // The new image is in place before the kernel has set its argument list: until then the
      // list reads empty.
      await waitFor(() => {
        try {
          return fs.readlinkSync(`/proc/${pid}/exe`) === exe && argumentsOf(pid).length > 0;
        } catch { return false; }
      }, { what: 'the restarted process and its arguments' });
      assert.deepEqual(argumentsOf(pid), [launched[0], '--automation']);
    } finally {
      await session?.close();
      await driver.stop();
      fs.rmSync(root, { recursive: true, force: true });
    }
  });
});
