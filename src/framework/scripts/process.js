// The process plug-in's functions on window.__HX__.process.
(function () {
  'use strict';
  var hx = window.__HX__;
  if (!hx) return;
  var invoke = hx.invoke;
  Object.defineProperty(hx, 'process', { enumerable: true, value: Object.freeze({
    exit: function (code) { return invoke('plugin:process|exit', { code: code }); },
    restart: function () { return invoke('plugin:process|restart'); },
  }) });
})();
