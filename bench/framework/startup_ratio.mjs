// Exec to load-finished of the embedded index.html: the application beside a minimal
// WebKitGTK window loading the same page, both started by WebDriver the same way. The
// end is the page's own loadEventEnd (wall clock), the start the moment before the driver
// is asked to launch the program.
import { Driver } from '../../tests/gui/lib/webdriver.mjs';
import { scratchEnv } from './scratch.mjs';

const RUNS = 5;
const [APP, MINIMAL] = process.argv.slice(2);

async function timeOnce(binary, env) {
  const driver = await Driver.start({ env });
  try {
    const start = Date.now();
    const session = await driver.newSession(binary);
    const end = await session.waitForScript(
      "document.readyState === 'complete' && performance.timing.loadEventEnd > 0 && performance.timing.loadEventEnd");
    await session.close();
    return end - start;
  } finally {
    await driver.stop();
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const app = [], minimal = [];
for (let i = 0; i < RUNS; i++) {
  const scratch = scratchEnv();
  app.push(await timeOnce(APP, scratch.env));
  minimal.push(await timeOnce(MINIMAL, scratch.env));
  scratch.cleanup();
}
const ratio = median(app) / median(minimal);
console.log(`exec to load-finished of index.html over ${RUNS} runs: application median ${median(app)} ms ` +
  `[${app.join(', ')}], minimal WebKitGTK window median ${median(minimal)} ms [${minimal.join(', ')}], ` +
  `ratio ${ratio.toFixed(2)} (target <= 1.2)`);
