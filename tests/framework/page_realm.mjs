// A page for the script tests: a fresh JavaScript realm with the document's location and a
// stand-in for WebKit's message handler that keeps every message posted and answers null.
import vm from 'node:vm';

export function openPage(href) {
  const posted = [];
  const context = vm.createContext({});
  const run = (code) => vm.runInContext(code, context);
  const global = run('this');
  const url = new URL(href);
  global.window = global;
  global.location = { href: url.href, protocol: url.protocol, host: url.host };
  global.URL = URL;
  global.__post = (message) => { posted.push(message); };
  run(`window.webkit = { messageHandlers: { hxbridge: {
         postMessage(message) { __post(message); return Promise.resolve('null'); } } } };
       window.addEventListener = function () {};
       window.setTimeout = function () {};`);
  return { run, posted };
}

export const settle = () => new Promise((resolve) => setImmediate(resolve));
