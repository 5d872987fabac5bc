// The shell plug-in's functions on window.__HX__.shell.
(function () {
  'use strict';
  var hx = window.__HX__;
  if (!hx) return;
  var invoke = hx.invoke;
  Object.defineProperty(hx, 'shell', { enumerable: true, value: Object.freeze({
    open: function (path, program) { return invoke('plugin:shell|open', { path: path, with: program }); },
  }) });
})();
