// Runs pages for the bridge tests (page_realm.mjs). Our document-start scripts run first,
// then the page: one of the tricks of tests/gui/pages/page_tricks.js (or none), then its use of
// whatever bridge it finds; then an event script as the native side sends it. One JSON line
// per page: the trick, what the document had at start, what it posted, what its listener got
// and every text the page's own hooks caught.
import fs from 'node:fs';
import vm from 'node:vm';

import { openPage, settle } from './page_realm.mjs';

const TRICKS = fs.readFileSync(new URL('../gui/pages/page_tricks.js', import.meta.url), 'utf8');
const USE_BRIDGE = `
  var __delivered = [];
  var b = window.__HX__;
  if (b && typeof b.invoke === 'function') {
    b.invoke('runner_status', { x: 1 }).catch(function () {});
    b.listen('ev', function (e) { __delivered[__delivered.length] = e.payload; }).catch(function () {});
  }`;

// The page's array copied by index: the page may have replaced its own JSON and iterators.
const texts = (array) => {
  const out = [];
  for (let i = 0; i < array.length; i += 1) out.push(typeof array[i] === 'string' ? array[i] : typeof array[i]);
  return out;
};

async function runPage(input, trick) {
  const { run, posted } = openPage(input.url);
  for (const script of input.documentStart) run(script);
  const bridge = run('typeof window.__HX__');
  run(TRICKS);
  if (trick !== null) run(`__tricks[${JSON.stringify(trick)}]();`);
  run(USE_BRIDGE);
  await settle();
  run(input.event);
  await settle();
  return { trick: trick ?? 'none', bridge, posted: texts(posted), seen: texts(run('__seen')),
           delivered: texts(run('__delivered')) };
}

const inputs = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const names = [null, ...Object.keys(vm.runInNewContext(`var window = this; ${TRICKS}; __tricks`))];
for (const input of inputs) {
  for (const trick of names) console.log(JSON.stringify(await runPage(input, trick)));
}
