// What the X server knows of an application's windows (title, position, size, size hints), found
// through the processes of one WebDriver process group, so parallel tests never mix up
// their windows on the shared Xvfb.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';

export function groupPids(pgid) {
  const pids = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'latin1');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[2]) === pgid) pids.push(Number(name));
    } catch { /* gone */ }
  }
  return pids;
}

// A window may vanish between two queries, so a query about a window that failed reads as
// empty; a missing program must stop the test instead of turning every size into NaN.
const packageOf = { xdotool: 'xdotool', xwininfo: 'x11-utils', xprop: 'x11-utils' };
const query = (cmd, args) => {
  const result = spawnSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  if (result.error?.code === 'ENOENT') {
    throw new Error(`${cmd} is not installed (Debian package ${packageOf[cmd]}; scripts/setup installs it)`);
  }
  return { ok: result.status === 0, out: result.stdout ?? '', err: result.stderr ?? '' };
};
const run = (cmd, args) => {
  const { ok, out } = query(cmd, args);
  return ok ? out : '';
};

// A search walks the whole window tree, and stops on the X error that any window of another
// test raises by going away in the middle of the walk: such a walk is taken again, never read
// as "no windows". (A search that finds nothing also ends with status 1, but says nothing.)
const SEARCH_TRIES = 50;
function searchWindows(args) {
  for (let attempt = 1; ; attempt++) {
    const { out, err } = query('xdotool', ['search', ...args]);
    if (!/X Error/.test(err)) return out.split('\n').filter((id) => id.trim());
    if (attempt === SEARCH_TRIES) {
      throw new Error(`xdotool search ${args.join(' ')} met an X error ${SEARCH_TRIES} times: ${err.trim()}`);
    }
  }
}

// What xwininfo says of a window (or, with ['-root'], of the screen): its position on the
// screen and its size; NaN for a window that is gone.
export function xGeometry(args) {
  const info = run('xwininfo', args);
  const num = (re) => Number(re.exec(info)?.[1]);
  return { x: num(/Absolute upper-left X:\s+(-?\d+)/), y: num(/Absolute upper-left Y:\s+(-?\d+)/),
    width: num(/Width: (\d+)/), height: num(/Height: (\d+)/) };
}

// Named, mapped top-level windows of the processes in group `pgid`, with their geometry.
export function appWindows(pgid) {
  const windows = [];
  for (const pid of groupPids(pgid)) {
    for (const id of searchWindows(['--onlyvisible', '--pid', String(pid)])) {
      const name = run('xdotool', ['getwindowname', id]).trim();
      if (!name) continue;
      const { x, y, width, height } = xGeometry(['-id', id]);
      const hints = run('xprop', ['-id', id, 'WM_NORMAL_HINTS']);
      const min = /minimum size: (\d+) by (\d+)/.exec(hints);
      windows.push({
        id, pid, name, x, y, width, height,
        minWidth: min ? Number(min[1]) : null,
        minHeight: min ? Number(min[2]) : null,
      });
    }
  }
  return windows;
}
