// The OS facts plug-in's functions on window.__HX__.os.
(function () {
  'use strict';
  var hx = window.__HX__;
  if (!hx) return;
  var invoke = hx.invoke;
  function fact(command) { return function () { return invoke('plugin:os|' + command); }; }
  Object.defineProperty(hx, 'os', { enumerable: true, value: Object.freeze({
    platform: fact('platform'), osType: fact('os_type'), family: fact('family'),
    version: fact('version'), arch: fact('arch'), locale: fact('locale'),
    exeExtension: fact('exe_extension'),
  }) });
})();
