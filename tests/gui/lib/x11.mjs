// What the X server knows of an application's windows (title, position, size, size hints), found
// through the processes of one WebDriver process group, so parallel tests never mix up
// their windows on the shared Xvfb.
import { execFileSync } from 'node:child_process';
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

// A window may vanish between two queries, so a failing query reads as empty; a missing
// program must stop the test instead of turning every size into NaN.
const packageOf = { xdotool: 'xdotool', xwininfo: 'x11-utils', xprop: 'x11-utils' };
const run = (cmd, args) => {
  try { return execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }); }
  catch (e) {
    if (e.code === 'ENOENT') {
      throw new Error(`${cmd} is not installed (Debian package ${packageOf[cmd]}; scripts/setup installs it)`);
    }
    return '';
  }
};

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
    for (const id of run('xdotool', ['search', '--onlyvisible', '--pid', String(pid)]).split('\n')) {
      if (!id.trim()) continue;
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
