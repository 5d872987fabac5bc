// A 20 MB file through cmd_read_dropped_file until its base64 text is in the page.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

import { withApp } from '../../tests/gui/lib/webdriver.mjs';
import { scratchEnv } from './scratch.mjs';

const FILE_BYTES = 20 * 1024 * 1024;
const RUNS = 3;
const [APP] = process.argv.slice(2);
const env = scratchEnv();
const file = path.join(env.root, 'dropped.bin');
fs.writeFileSync(file, crypto.randomBytes(FILE_BYTES));
await withApp(APP, async (session) => {
  await session.waitForScript("document.readyState === 'complete'");
  for (let run = 1; run <= RUNS; run++) {
    const result = await session.evalAsync(`
      const t = performance.now();
      const text = await window.__HX__.invoke('cmd_read_dropped_file', { path: args[0] });
      return { ms: performance.now() - t, length: text.length };`, [file]);
    const { ms, length } = result.ok;
    const expected = 4 * Math.ceil(FILE_BYTES / 3);
    console.log(`cmd_read_dropped_file 20 MB, run ${run}: ${ms.toFixed(1)} ms to the page ` +
      `(base64 ${length === expected ? 'complete' : `WRONG LENGTH ${length}`}; target < 1000 ms)`);
  }
}, { env: env.env });
env.cleanup();
