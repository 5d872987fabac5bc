// Exec to load-finished of the embedded index.html, and the resident set after it: the
// application beside a minimal WebKitGTK window loading the same page, both started by
// WebDriver the same way and alternating RUNS times. The end is the page's own loadEventEnd
// (wall clock), the start the moment before the driver is asked to launch the program; the
// resident set is the main process's VmRSS after load-finished and IDLE_MS of idle.
import fs from 'node:fs';

import { Driver } from '../../tests/gui/lib/webdriver.mjs';
import { machine } from './machine.mjs';
import { scratchEnv } from './scratch.mjs';

const RUNS = 5;
const IDLE_MS = 2000;
const START_GOAL = 1.05;
const MEMORY_GOAL = 1.15;
const [APP, MINIMAL] = process.argv.slice(2);

// The launched program: the process running `binary` in the driver's process group.
function mainProcess(binary, group) {
  const exe = fs.realpathSync(binary);
  for (const pid of fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[2]) === group && fs.readlinkSync(`/proc/${pid}/exe`) === exe) return pid;
    } catch { /* gone meanwhile, or not ours to read */ }
  }
  throw new Error(`no process of ${binary} in group ${group}`);
}

function residentKiB(pid) {
  const line = fs.readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmRSS:'));
  return Number(line.split(/\s+/)[1]);
}

async function runOnce(binary, env) {
  const driver = await Driver.start({ env });
  try {
    const start = Date.now();
    const session = await driver.newSession(binary);
    const end = await session.waitForScript(
      "document.readyState === 'complete' && performance.timing.loadEventEnd > 0 && performance.timing.loadEventEnd");
    await new Promise((resolve) => setTimeout(resolve, IDLE_MS));
    const rss = residentKiB(mainProcess(binary, driver.child.pid));
    await session.close();
    return { ms: end - start, rss };
  } finally {
    await driver.stop();
  }
}

const load = machine('start');
const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const app = [], minimal = [];
for (let i = 0; i < RUNS; i++) {
  const scratch = scratchEnv();
  app.push(await runOnce(APP, scratch.env));
  minimal.push(await runOnce(MINIMAL, scratch.env));
  scratch.cleanup();
  load.sample();
}
const ms = (runs) => runs.map((r) => r.ms);
const mib = (runs) => runs.map((r) => r.rss / 1024);
const list = (xs, digits = 0) => `[${xs.map((x) => x.toFixed(digits)).join(', ')}]`;
console.log(`start: exec to load-finished of index.html over ${RUNS} runs: application median ${median(ms(app))} ms ` +
  `${list(ms(app))}, minimal WebKitGTK window median ${median(ms(minimal))} ms ${list(ms(minimal))}, ` +
  `ratio ${(median(ms(app)) / median(ms(minimal))).toFixed(2)} (goal: <= ${START_GOAL})`);
console.log(`idle memory: main process VmRSS ${IDLE_MS / 1000} s after load-finished over ${RUNS} runs: application ` +
  `median ${median(mib(app)).toFixed(1)} MiB ${list(mib(app), 1)}, minimal WebKitGTK window median ` +
  `${median(mib(minimal)).toFixed(1)} MiB ${list(mib(minimal), 1)}, ratio ` +
  `${(median(mib(app)) / median(mib(minimal))).toFixed(2)} (goal: <= ${MEMORY_GOAL})`);
load.finish();
