// Round trip of a trivial command from the page: sequential invokes of runner_status
// (answered at once on the GTK thread) beside its floor, the same number of bare
// script-message round trips of a message of the same size in a minimal WebKitGTK window.
// Both run ROUNDS times, alternating; prints each side's median p50 and their ratio.
import { withApp } from '../../tests/gui/lib/webdriver.mjs';
import { machine } from './machine.mjs';
import { scratchEnv } from './scratch.mjs';

const [APP, MINIMAL, CALLS = '4000', ROUNDS = '3'] = process.argv.slice(2);
const BATCH = 20;
const GOAL_MS = 0.3;

// The page's clock is coarse (1 ms), so calls are timed in batches of BATCH and each
// batch's time is divided by its size. `call` is one round trip's expression.
const timing = (call) => `
  const n = args[0], batch = args[1];
  for (let i = 0; i < 200; i++) await ${call};
  const per = [];
  for (let b = 0; b < n / batch; b++) {
    const t = performance.now();
    for (let i = 0; i < batch; i++) await ${call};
    per.push((performance.now() - t) / batch);
  }
  per.sort((x, y) => x - y);
  const at = (q) => per[Math.min(per.length - 1, Math.floor(q * per.length))];
  return { p50: at(0.5), p90: at(0.9), p99: at(0.99) };`;

// What the bridge posts for runner_status (a 64-digit key, the command, empty arguments),
// echoed back and parsed as the bridge parses an answer.
const BARE_MESSAGE = JSON.stringify(JSON.stringify({ k: '0'.repeat(64), c: 'runner_status', a: '{}' }));
const BARE_CALL = `window.webkit.messageHandlers.bench.postMessage(${BARE_MESSAGE}).then(JSON.parse)`;

async function measure(binary, call) {
  const env = scratchEnv();
  try {
    return await withApp(binary, async (session) => {
      await session.waitForScript("document.readyState === 'complete'");
      return (await session.evalAsync(timing(call), [Number(CALLS), BATCH])).ok;
    }, { env: env.env });
  } finally {
    env.cleanup();
  }
}

const load = machine('bridge invoke');
const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const ours = [], bare = [];
for (let round = 0; round < Number(ROUNDS); round++) {
  ours.push(await measure(APP, "window.__HX__.invoke('runner_status')"));
  bare.push(await measure(MINIMAL, BARE_CALL));
  load.sample();
}
const p50 = median(ours.map((r) => r.p50)), bareP50 = median(bare.map((r) => r.p50));
const fmt = (x) => x.toFixed(3);
console.log(`bridge: trivial invoke round trip (runner_status, ${CALLS} calls x ${ROUNDS} runs, batches of ${BATCH}): ` +
  `p50 ${fmt(p50)} ms [${ours.map((r) => fmt(r.p50)).join(', ')}], p90 ${fmt(median(ours.map((r) => r.p90)))} ms, ` +
  `p99 ${fmt(median(ours.map((r) => r.p99)))} ms; bare WebKitGTK script-message round trip p50 ${fmt(bareP50)} ms ` +
  `[${bare.map((r) => fmt(r.p50)).join(', ')}]; ratio ${(p50 / bareP50).toFixed(2)} (goal: p50 < ${GOAL_MS} ms)`);
load.finish();
