// The real executable with a stand-in core beside it (binaries/halvanth): the offline code
// host it starts at launch, and that host's grandchild, end with the app, whether the app
// is asked to end by SIGTERM or by closing its window.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { Driver, waitFor } from '../../gui/lib/webdriver.mjs';
import { groupPids } from '../../gui/lib/x11.mjs';

const APP = process.argv[2];

// A code host that ends on SIGTERM and keeps a grandchild that ignores it; it says both
// pids in host.<pid> once the grandchild runs. Not signed in, so no agent is started.
const standinCore = (dir) => `#!/bin/sh
PATH=/usr/bin:/bin
case "$1" in
  whoami) exit 1 ;;
  code-host)
    trap 'exit 0' TERM
    (trap '' TERM; exec sleep 300) &
    echo "$$ $!" > '${dir}/host.tmp.'$$ && mv '${dir}/host.tmp.'$$ '${dir}/host.'$$
    wait
    ;;
esac
exit 0
`;

const alive = (pid) => {
  try { return !fs.readFileSync(`/proc/${pid}/stat`, 'latin1').match(/\) [ZX] /); } catch { return false; }
};
const parentOf = (pid) => {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'latin1');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
};

// The executable copied into a folder of its own with the stand-in core beside it, started
// through WebDriver with HOME and the XDG folders in that folder.
async function launch() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'hx-sidecar-exit-'));
  const app = path.join(root, 'app', 'halvanth-desktop');
  fs.mkdirSync(path.join(root, 'app', 'binaries'), { recursive: true });
  fs.copyFileSync(APP, app);
  fs.chmodSync(app, 0o755);
  const core = path.join(root, 'app', 'binaries', 'halvanth');
  fs.writeFileSync(core, standinCore(root), { mode: 0o755 });
  const env = { ...process.env, HOME: path.join(root, 'home') };
  for (const [name, dir] of [['XDG_DATA_HOME', 'data'], ['XDG_CACHE_HOME', 'cache'], ['XDG_CONFIG_HOME', 'config']]) {
    env[name] = path.join(root, dir);
    fs.mkdirSync(env[name], { recursive: true });
  }
  fs.mkdirSync(env.HOME, { recursive: true });
  const driver = await Driver.start({ env });
  const session = await driver.newSession(app);
  await session.waitForScript("document.readyState === 'complete'");
  const pid = groupPids(driver.child.pid).find((p) => {
    try { return fs.readlinkSync(`/proc/${p}/exe`) === app; } catch { return false; }
  });
  assert.ok(pid, 'the app process');
  const [host, grandchild] = await waitFor(() => {
    const file = fs.readdirSync(root).find((n) => /^host\.\d+$/.test(n));
    return file && fs.readFileSync(path.join(root, file), 'utf8').trim().split(' ').map(Number);
  }, { what: 'the offline host and its grandchild' });
  const end = async () => {
    await session.close();
    await driver.stop();
    for (const p of [host, grandchild]) {
      try { process.kill(p, 'SIGKILL'); } catch { /* gone, as it should be */ }
    }
    fs.rmSync(root, { recursive: true, force: true });
  };
  return { session, pid, host, grandchild, end };
}

describe('the sidecar at exit', () => {
  const ways = {
    'SIGTERM': async (app) => process.kill(app.pid, 'SIGTERM'),
    'closing the window': async (app) => app.session.close(),
  };
  for (const [way, ask] of Object.entries(ways)) {
    it(`stops the offline host and its grandchild when the app ends by ${way}`, async () => {
      const app = await launch();
      try {
        assert.equal(parentOf(app.host), app.pid, 'the host is the app\'s child');
        assert.ok(alive(app.host) && alive(app.grandchild));
        await ask(app);
        await waitFor(() => !alive(app.pid), { what: 'the app to end' });
        // The app waits for the host before it ends; the grandchild got its SIGKILL then.
        assert.ok(!alive(app.host), 'the host outlived the app');
        await waitFor(() => !alive(app.grandchild), { what: 'the grandchild to end' });
      } finally {
        await app.end();
      }
    });
  }
});
