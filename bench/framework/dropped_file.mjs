// A 20 MB file dropped on the window (through the test build's drop command), then read
// through cmd_read_dropped_file until its base64 text is in the page, beside its floor: a
// minimal WebKitGTK window answering a script message with a string of the same length made
// in its own process. Each runs RUNS times in one session, sessions alternating ROUNDS times;
// prints each side's median and their ratio. The same window's asset-scheme fetch of a body
// that long is printed too: the other road a large answer could take.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import { withApp } from '../../tests/gui/lib/webdriver.mjs';
import { machine } from './machine.mjs';
import { scratchEnv } from './scratch.mjs';

const FILE_BYTES = 20 * 1024 * 1024;
const TEXT_LENGTH = 4 * Math.ceil(FILE_BYTES / 3);
const RUNS = 2;
const ROUNDS = 3;
const GOAL_MS = 400;
const [APP, MINIMAL] = process.argv.slice(2);

// A page reads only what was dropped on its window: the test build's drop command drops the file.
const dropFile = async (session, file) => {
  const dropped = await session.invoke('plugin:hx-automation|drop_files', { uris: [pathToFileURL(file).href] });
  if (!('ok' in dropped)) throw new Error(`drop: ${JSON.stringify(dropped)}`);
};

async function measure(binary, call, prepare = async () => {}) {
  const env = scratchEnv();
  const file = path.join(env.root, 'dropped.bin');
  fs.writeFileSync(file, crypto.randomBytes(FILE_BYTES));
  try {
    return await withApp(binary, async (session) => {
      await session.waitForScript("document.readyState === 'complete'");
      await prepare(session, file);
      const times = [];
      for (let run = 0; run < RUNS; run++) {
        const result = await session.evalAsync(`
          const t = performance.now();
          const text = await ${call};
          return { ms: performance.now() - t, length: text.length };`, [file, TEXT_LENGTH]);
        const { ms, length } = result.ok;
        if (length !== TEXT_LENGTH) throw new Error(`${binary}: ${length} characters instead of ${TEXT_LENGTH}`);
        times.push(ms);
      }
      return times;
    }, { env: env.env });
  } finally {
    env.cleanup();
  }
}

const load = machine('bridge dropped file');
const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const ours = [], bare = [], fetched = [];
for (let round = 0; round < ROUNDS; round++) {
  ours.push(...await measure(APP, "window.__HX__.invoke('cmd_read_dropped_file', { path: args[0] })", dropFile));
  bare.push(...await measure(MINIMAL, "window.webkit.messageHandlers.bench.postMessage('bytes:' + args[1])"));
  fetched.push(...await measure(MINIMAL, "fetch('/bench-bytes?' + args[1]).then((r) => r.text())"));
  load.sample();
}
const ms = (xs) => `[${xs.map((x) => x.toFixed(0)).join(', ')}]`;
console.log(`bridge: 20 MB through cmd_read_dropped_file (base64, ${TEXT_LENGTH} characters, complete), ` +
  `${ours.length} runs: median ${median(ours).toFixed(0)} ms ${ms(ours)}; bare WebKitGTK reply of a string ` +
  `that long: median ${median(bare).toFixed(0)} ms ${ms(bare)} (asset-scheme fetch: median ` +
  `${median(fetched).toFixed(0)} ms ${ms(fetched)}); ratio ${(median(ours) / median(bare)).toFixed(2)} ` +
  `(goal: < ${GOAL_MS} ms)`);
load.finish();
