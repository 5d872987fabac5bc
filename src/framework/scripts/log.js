// The log plug-in's functions on window.__HX__.log. Pages may not write to the app's log: each
// call is made all the same and rejects with the access check's refusal.
(function () {
  'use strict';
  var hx = window.__HX__;
  if (!hx) return;
  var invoke = hx.invoke;
  function at(level) {
    return function (message) { return invoke('plugin:log|log', { level: level, message: message }); };
  }
  Object.defineProperty(hx, 'log', { enumerable: true, value: Object.freeze({
    trace: at(1), debug: at(2), info: at(3), warn: at(4), error: at(5),
  }) });
})();
