// Round trip of a trivial command from the page: 10,000 sequential invokes of
// runner_status (answered at once on the GTK thread); prints p50/p90/p99.
import { withApp } from '../../tests/gui/lib/webdriver.mjs';
import { scratchEnv } from './scratch.mjs';

const [APP, CALLS = '10000'] = process.argv.slice(2);
const env = scratchEnv();
await withApp(APP, async (session) => {
  await session.waitForScript("document.readyState === 'complete'");
  const result = await session.evalAsync(`
    const n = args[0];
    const times = new Float64Array(n);
    for (let i = 0; i < 200; i++) await window.__HX__.invoke('runner_status');
    for (let i = 0; i < n; i++) {
      const t = performance.now();
      await window.__HX__.invoke('runner_status');
      times[i] = performance.now() - t;
    }
    times.sort();
    const at = (q) => times[Math.min(n - 1, Math.floor(q * n))];
    return { n, p50: at(0.5), p90: at(0.9), p99: at(0.99), max: times[n - 1] };`, [Number(CALLS)]);
  const r = result.ok;
  console.log(`invoke round trip (runner_status, ${r.n} calls): p50 ${r.p50.toFixed(3)} ms, ` +
    `p90 ${r.p90.toFixed(3)} ms, p99 ${r.p99.toFixed(3)} ms, max ${r.max.toFixed(3)} ms (target: p50 < 0.5 ms)`);
}, { env: env.env });
env.cleanup();
