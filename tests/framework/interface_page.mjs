// Runs the global interface scripts in a page (page_realm.mjs) and reports, as one JSON line:
// what window.__HX__ is (its property on window, frozen or not, its members), each namespace
// with its functions and whether it is frozen, and for each call expression of the input what
// it posted after the key ({c, a} with the arguments parsed) and what it resolved with.
import fs from 'node:fs';

import { openPage, settle } from './page_realm.mjs';

const input = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const { run, posted } = openPage(input.url);
for (const script of input.documentStart) run(script);
const report = { global: run('typeof window.__HX__') };
if (report.global === 'object') {
  const hx = run('window.__HX__');
  const property = Object.getOwnPropertyDescriptor(run('window'), '__HX__');
  Object.assign(report, { writable: property.writable, configurable: property.configurable,
                          frozen: Object.isFrozen(hx), members: Object.keys(hx), namespaces: {} });
  for (const name of Object.keys(hx)) {
    if (typeof hx[name] !== 'object' || hx[name] === null) continue;
    report.namespaces[name] = { frozen: Object.isFrozen(hx[name]), functions: Object.keys(hx[name]) };
  }
  report.calls = [];
  for (const expression of input.calls) {
    const from = posted.length;
    let outcome;
    try {
      const value = await run(expression);
      if (typeof value === 'function') outcome = { resolved: 'function' };
      else if (value && typeof value.close === 'function') outcome = { resolved: { rid: value.rid, close: 'function' } };
      else outcome = { resolved: value ?? null };
    } catch (error) {
      outcome = { rejected: String(error) };
    }
    await settle();
    // Each message is the view's key, then the JSON text of the command and its arguments.
    const messages = posted.slice(from).map((m) => {
      if (!m.startsWith(input.key)) return { keyless: m };
      const { c, a } = JSON.parse(m.slice(input.key.length));
      return { c, a: JSON.parse(a) };
    });
    report.calls.push({ expression, posted: messages, ...outcome });
  }
}
console.log(JSON.stringify(report));
