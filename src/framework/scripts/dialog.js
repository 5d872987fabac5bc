// The dialog plug-in's functions on window.__HX__.dialog.
(function () {
  'use strict';
  var hx = window.__HX__;
  if (!hx) return;
  var invoke = hx.invoke, assign = Object.assign;
  Object.defineProperty(hx, 'dialog', { enumerable: true, value: Object.freeze({
    // options: {title, kind, buttons}
    message: function (message, options) {
      return invoke('plugin:dialog|message', assign({}, options, { message: message }));
    },
    // options: {title, defaultPath, directory, multiple, filters}
    open: function (options) { return invoke('plugin:dialog|open', assign({}, options)); },
    // options: {title, defaultPath, filters}
    save: function (options) { return invoke('plugin:dialog|save', assign({}, options)); },
  }) });
})();
