// The deep-link plug-in's functions on window.__HX__.deepLink.
(function () {
  'use strict';
  var hx = window.__HX__;
  if (!hx) return;
  var invoke = hx.invoke, listen = hx.listen, unlisten = hx.unlisten;
  var then = Promise.prototype.then, apply = Reflect.apply;
  var EVENT = 'deep-link://new-url';
  Object.defineProperty(hx, 'deepLink', { enumerable: true, value: Object.freeze({
    getCurrent: function () { return invoke('plugin:deep-link|get_current'); },
    // The links handed to the running app: `handler` gets each announcement's list of URLs.
    // Resolves with the function that stops listening.
    onOpenUrl: function (handler) {
      return apply(then, listen(EVENT, function (e) { handler(e.payload); }), [function (id) {
        return function () { return unlisten(EVENT, id); };
      }]);
    },
  }) });
})();
