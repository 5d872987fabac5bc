// Runs the page-load script in a fresh V8 context with a fake window, as a page would, and
// reports what reaches the page's original fetch for each request.
//   node fetch_patch.js <script file> <load starts> <requests JSON>
// A request is a string, {"url": "..."} (a Request-like object) or {"urlObject": "..."}.
"use strict";
const fs = require("fs");
const vm = require("vm");

const [scriptFile, loads, requestsJson] = process.argv.slice(2);
const script = fs.readFileSync(scriptFile, "utf8");

const seen = [];
class FakeRequest {
  constructor(url, options) {
    this.url = url;
    this.options = options;
  }
}
const context = {
  Request: FakeRequest,
  fetch(input, init) {
    seen.push({ input, init });
    return "response";
  },
};
context.window = context;
vm.createContext(context);
for (let i = 0; i < Number(loads); i++) vm.runInContext(script, context);

const init = { method: "POST", headers: { "x-test": "1" } };
const results = [];
for (const request of JSON.parse(requestsJson)) {
  seen.length = 0;
  let input = request;
  if (typeof request === "object" && "urlObject" in request) input = new URL(request.urlObject);
  const returned = context.window.fetch(input, init);
  const got = seen[0];
  let url;
  let kind;
  if (typeof got.input === "string") {
    kind = "string";
    url = got.input;
  } else if (got.input instanceof FakeRequest) {
    kind = "request";
    url = got.input.url;
  } else if (got.input instanceof URL) {
    kind = "url";
    url = got.input.href;
  } else {
    kind = "object";
    url = got.input.url;
  }
  results.push({
    kind,
    url,
    calls: seen.length,
    initKept: got.init === init,
    optionsAreOldInput: kind === "request" ? got.input.options === input : null,
    returned,
  });
}
process.stdout.write(
  JSON.stringify({
    base: context.window.__HX_API_BASE__ ?? null,
    relay: context.window.__HX_LOCAL_RELAY__ ?? null,
    patched: context.window.__hxFetchPatched ?? null,
    results,
  })
);
