// A restart the page asks for starts the executable again with the launch's arguments, its
// links left out: a link is spent once handled (a sign-in code must not arrive twice). Each
// image runs with its soft limit of open files raised to the hard limit.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { describe, it } from 'node:test';
import fs from 'node:fs';
import path from 'node:path';

import { scratchHome } from '../../gui/lib/scratch_home.mjs';
import { Driver, waitFor } from '../../gui/lib/webdriver.mjs';
import { groupPids } from '../../gui/lib/x11.mjs';

const APP = process.argv[2];

const argumentsOf = (pid) => fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').slice(0, -1);

// The soft and hard limits of open files of a process.
const fileLimits = (pid) => {
  const line = fs.readFileSync(`/proc/${pid}/limits`, 'utf8').split('\n').find((l) => l.startsWith('Max open files'));
  const [soft, hard] = line.trim().split(/\s+/).slice(3, 5).map(Number);
  return { soft, hard };
};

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
      // The app starts with a soft limit below the hard one, as in a desktop session.
      for (const p of groupPids(driver.child.pid)) {
        execFileSync('prlimit', [`--pid=${p}`, `--nofile=${Math.min(1024, fileLimits(p).hard - 1)}:`]);
      }
      session = await driver.newSession(exe, ['halvanth://signed/in?code=once', '--automation', 'HALVANTH:again']);
      await session.waitForScript("document.readyState === 'complete'");
      const [pid] = groupPids(driver.child.pid).filter((p) => {
        try { return fs.readlinkSync(`/proc/${p}/exe`) === exe; } catch { return false; }
      });
      assert.ok(pid, 'the app runs the copy');
      const launched = argumentsOf(pid);
      assert.deepEqual(launched.slice(1), ['halvanth://signed/in?code=once', '--automation', 'HALVANTH:again']);
      const limits = fileLimits(pid);
      assert.equal(limits.soft, limits.hard, 'the app raises its soft limit of open files');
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
      // The new image starts with the limit the first started with, and raises it early in its start.
      await waitFor(() => {
        const again = fileLimits(pid);
        return again.soft === again.hard;
      }, { what: 'the restarted app to raise its soft limit of open files' });
    } finally {
      await session?.close();
      await driver.stop();
      fs.rmSync(root, { recursive: true, force: true });
    }
  });
});
