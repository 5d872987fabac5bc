// The updater plug-in's functions on window.__HX__.updater. The last of the interface
// scripts: once its namespace is in place the global object is frozen.
(function () {
  'use strict';
  var hx = window.__HX__;
  if (!hx) return;
  var invoke = hx.invoke;
  function step(command) { return function () { return invoke('plugin:updater|' + command); }; }
  Object.defineProperty(hx, 'updater', { enumerable: true, value: Object.freeze({
    check: step('check'), download: step('download'), install: step('install'),
    downloadAndInstall: step('download_and_install'),
  }) });
  Object.freeze(hx);
})();
