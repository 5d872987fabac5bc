// The opener plug-in's functions on window.__HX__.opener.
(function () {
  'use strict';
  var hx = window.__HX__;
  if (!hx) return;
  var invoke = hx.invoke;
  Object.defineProperty(hx, 'opener', { enumerable: true, value: Object.freeze({
    openUrl: function (url, program) { return invoke('plugin:opener|open_url', { url: url, with: program }); },
    openPath: function (path, program) { return invoke('plugin:opener|open_path', { path: path, with: program }); },
    revealItemInDir: function (path) { return invoke('plugin:opener|reveal_item_in_dir', { path: path }); },
  }) });
})();
