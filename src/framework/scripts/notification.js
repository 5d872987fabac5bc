// The notification plug-in's functions on window.__HX__.notification.
(function () {
  'use strict';
  var hx = window.__HX__;
  if (!hx) return;
  var invoke = hx.invoke, assign = Object.assign;
  function call(command, args) { return invoke('plugin:notification|' + command, args); }
  // options: {title, body, icon}, or the title alone.
  function options(value) { return typeof value === 'string' ? { title: value } : assign({}, value); }
  Object.defineProperty(hx, 'notification', { enumerable: true, value: Object.freeze({
    notify: function (value) { return call('notify', options(value)); },
    show: function (value) { return call('show', options(value)); },
    sendNotification: function (value) { return call('notify', options(value)); },
    isPermissionGranted: function () { return call('is_permission_granted'); },
    permissionState: function () { return call('permission_state'); },
    requestPermission: function () { return call('request_permission'); },
    checkPermissions: function () { return call('check_permissions'); },
  }) });
})();
