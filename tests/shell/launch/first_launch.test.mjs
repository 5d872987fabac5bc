// What a launch answers before any window: the options it takes (the first of --version and
// --help answers, anything else that begins with "-" is refused with a hint), and the line it
// gives where no display can be opened, before its API proxy starts. The launches share a
// session bus of the test's own, where no copy runs to take their arguments over, and have no
// display: an accepted argument list reaches the display check, a refused one ends before it.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { scratchHome } from '../../gui/lib/scratch_home.mjs';
import { startSessionBus } from '../../gui/lib/session_bus.mjs';

const APP = process.argv[2];
const APP_ID = process.argv[3];
const VERSION = process.argv[4];

const USAGE = 'Usage: halvanth-desktop [halvanth:LINK]';
const refused = (arg) => `halvanth-desktop: unknown option ${arg} (halvanth-desktop --help lists the options)`;
const noDisplay = (display, wayland) =>
  `halvanth-desktop: cannot open a display (DISPLAY ${display}, WAYLAND_DISPLAY ${wayland}); ` +
  'start it in a desktop session or set one of them';
const NO_DISPLAY = noDisplay('is not set', 'is not set');

const { root, env: base } = scratchHome('hx-first-launch-');
// An empty runtime folder: GDK finds no Wayland socket there under its default name.
const runtime = path.join(root, 'run');
fs.mkdirSync(runtime, { mode: 0o700 });
const env = { ...base, XDG_RUNTIME_DIR: runtime, NO_AT_BRIDGE: '1' };
delete env.DISPLAY;
delete env.WAYLAND_DISPLAY;
const logFolder = path.join(env.XDG_DATA_HOME, APP_ID, 'logs');

let bus;
before(async () => {
  bus = await startSessionBus(root);
  env.DBUS_SESSION_BUS_ADDRESS = bus.address;
});
after(async () => {
  await bus?.stop();
  fs.rmSync(root, { recursive: true, force: true });
});

// One launch; the status, both outputs and what the log folder holds.
function launch(args, extraEnv = {}) {
  fs.rmSync(logFolder, { recursive: true, force: true });
  const result = spawnSync(APP, args, {
    env: { ...env, ...extraEnv }, encoding: 'utf8', timeout: 60_000,
  });
  assert.equal(result.error, undefined, `${args.join(' ')}: ${result.error}`);
  const logs = fs.existsSync(logFolder)
    ? fs.readdirSync(logFolder).map((name) => fs.readFileSync(path.join(logFolder, name), 'utf8')).join('')
    : '';
  return { status: result.status, signal: result.signal, stdout: result.stdout, stderr: result.stderr, logs };
}

const firstLine = (text) => text.split('\n')[0];

describe('halvanth-desktop arguments', () => {
  // [arguments, exit status, the output whose first line counts, that line]
  const cases = [
    [['--version'], 0, 'stdout', VERSION],
    [['--help'], 0, 'stdout', USAGE],
    [['-h'], 0, 'stdout', USAGE],
    [['--version', '--help'], 0, 'stdout', VERSION],
    [['--help', '--version'], 0, 'stdout', USAGE],
    [['--automation', '--version'], 0, 'stdout', VERSION],
    [['halvanth://x/y', '-h'], 0, 'stdout', USAGE],
    [['--version', '--foo'], 0, 'stdout', VERSION],
    [['--foo'], 2, 'stderr', refused('--foo')],
    [['--verison'], 2, 'stderr', refused('--verison')],
    [['-v'], 2, 'stderr', refused('-v')],
    [['-'], 2, 'stderr', refused('-')],
    [['--'], 2, 'stderr', refused('--')],
    [['--help=all'], 2, 'stderr', refused('--help=all')],
    [['--foo', '--version'], 2, 'stderr', refused('--foo')],
    [['--automation', '--bogus', 'halvanth://x'], 2, 'stderr', refused('--bogus')],
    // GTK's own options: the application never handed them to GTK.
    [['--display=:0'], 2, 'stderr', refused('--display=:0')],
    [['--class', 'x'], 2, 'stderr', refused('--class')],
    [['--g-fatal-warnings'], 2, 'stderr', refused('--g-fatal-warnings')],
    // What a link, the hand-over and a restart pass: taken, so they reach the display check.
    [[], 1, 'stderr', NO_DISPLAY],
    [['halvanth://x/y?code=1'], 1, 'stderr', NO_DISPLAY],
    [['HALVANTH://x/y', 'halvanth://a/b'], 1, 'stderr', NO_DISPLAY],
    [['--automation'], 1, 'stderr', NO_DISPLAY],
    [['--automation', 'halvanth://x/y'], 1, 'stderr', NO_DISPLAY],
  ];
  for (const [args, status, stream, line] of cases) {
    it(`[${args.join(' ')}] -> ${status}: ${line}`, () => {
      const run = launch(args);
      assert.equal(firstLine(run[stream]), line, `stdout: ${run.stdout}\nstderr: ${run.stderr}`);
      assert.equal(run.status, status, `stderr: ${run.stderr}`);
      // A refusal is the only line; nothing else runs.
      if (status === 2) {
        assert.equal(run.stderr, `${line}\n`);
        assert.equal(run.stdout, '');
      }
    });
  }
});

describe('halvanth-desktop without a display', () => {
  // A display number no X server of this machine serves.
  let free = 700;
  while (fs.existsSync(`/tmp/.X11-unix/X${free}`) || fs.existsSync(`/tmp/.X${free}-lock`)) free += 1;
  const cases = [
    ['DISPLAY and WAYLAND_DISPLAY unset', {}, NO_DISPLAY],
    [`DISPLAY naming display :${free}, which does not exist`, { DISPLAY: `:${free}` },
      noDisplay(`is ":${free}"`, 'is not set')],
    ['WAYLAND_DISPLAY naming a socket that does not exist', { WAYLAND_DISPLAY: 'wayland-absent' },
      noDisplay('is not set', 'is "wayland-absent"')],
  ];
  for (const [name, extra, line] of cases) {
    it(`${name}: one line of ours, status 1, no proxy started`, () => {
      const run = launch(['halvanth://x/y'], extra);
      assert.equal(run.stderr, `${line}\n`, `stdout: ${run.stdout}`);
      assert.equal(run.status, 1);
      for (const text of [run.stdout, run.stderr, run.logs]) assert.doesNotMatch(text, /auth_proxy:/);
      assert.equal(run.stdout, '');
    });
  }
});
