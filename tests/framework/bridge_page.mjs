// Runs pages for the bridge tests: each page is a fresh JavaScript realm with the document's
// location and a stand-in for WebKit's message handler. Our document-start scripts run first,
// then the page: one of the tricks of tests/gui/pages/page_tricks.js (or none), then its use of
// whatever bridge it finds; then an event script as the native side sends it. One JSON line
// per page: the trick, what the document had at start, what it posted, what its listener got
// and every text the page's own hooks caught.
import fs from 'node:fs';
import vm from 'node:vm';

const TRICKS = fs.readFileSync(new URL('../gui/pages/page_tricks.js', import.meta.url), 'utf8');
const USE_BRIDGE = `
  var __delivered = [];
  var b = window.__HX__;
  if (b && typeof b.invoke === 'function') {
    b.invoke('runner_status', { x: 1 }).catch(function () {});
    b.listen('ev', function (e) { __delivered[__delivered.length] = e.payload; }).catch(function () {});
  }`;

const settle = () => new Promise((resolve) => setImmediate(resolve));
// The page's array copied by index: the page may have replaced its own JSON and iterators.
const texts = (array) => {
  const out = [];
  for (let i = 0; i < array.length; i += 1) out.push(typeof array[i] === 'string' ? array[i] : typeof array[i]);
  return out;
};

async function runPage(input, trick) {
  const posted = [];
  const context = vm.createContext({});
  const run = (code) => vm.runInContext(code, context);
  const global = run('this');
  const url = new URL(input.url);
  global.window = global;
  global.location = { href: url.href, protocol: url.protocol, host: url.host };
  global.URL = URL;
  global.__post = (message) => { posted.push(message); };
  run(`window.webkit = { messageHandlers: { hxbridge: {
         postMessage(message) { __post(message); return Promise.resolve('null'); } } } };
       window.addEventListener = function () {};
       window.setTimeout = function () {};`);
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
