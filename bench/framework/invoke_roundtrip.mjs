// Round trip of a trivial command from the page: 10,000 sequential invokes of
// runner_status (answered at once on the GTK thread); prints p50/p90/p99.
import { withApp } from '../../tests/gui/lib/webdriver.mjs';
import { scratchEnv } from './scratch.mjs';

const [APP, CALLS = '10000'] = process.argv.slice(2);
const BATCH = 20;
const env = scratchEnv();
await withApp(APP, async (session) => {
  await session.waitForScript("document.readyState === 'complete'");
  // The page's clock is coarse (1 ms), so calls are timed in batches of BATCH and each
  // batch's time is divided by its size.
  const result = await session.evalAsync(`
    const n = args[0], batch = args[1];
    for (let i = 0; i < 200; i++) await window.__HX__.invoke('runner_status');
    const per = [];
    for (let b = 0; b < n / batch; b++) {
      const t = performance.now();
      for (let i = 0; i < batch; i++) await window.__HX__.invoke('runner_status');
      per.push((performance.now() - t) / batch);
    }
    per.sort((x, y) => x - y);
    const at = (q) => per[Math.min(per.length - 1, Math.floor(q * per.length))];
    return { n, p50: at(0.5), p90: at(0.9), p99: at(0.99), max: per[per.length - 1] };`, [Number(CALLS), BATCH]);
  const r = result.ok;
  console.log(`invoke round trip (runner_status, ${r.n} calls in batches of ${BATCH}): per call p50 ${r.p50.toFixed(3)} ms, ` +
    `p90 ${r.p90.toFixed(3)} ms, p99 ${r.p99.toFixed(3)} ms, max ${r.max.toFixed(3)} ms (target: p50 < 0.5 ms)`);
}, { env: env.env });
env.cleanup();
