// The file-system plug-in's functions on window.__HX__.fs. Open files and line readers come
// back as {rid, close()}; a function taking a resource takes that object or its rid.
(function () {
  'use strict';
  var hx = window.__HX__;
  if (!hx) return;
  var invoke = hx.invoke, listen = hx.listen, unlisten = hx.unlisten;
  var then = Promise.prototype.then, apply = Reflect.apply, from = Array.from;
  var freeze = Object.freeze, isView = ArrayBuffer.isView;
  var WATCH_EVENT = 'hx://fs-watch';
  function call(command, args) { return invoke('plugin:fs|' + command, args); }
  function ridOf(resource) {
    return resource !== null && typeof resource === 'object' ? resource.rid : resource;
  }
  function resource(rid) {
    return freeze({ rid: rid, close: function () { return invoke('plugin:resources|close', { rid: rid }); } });
  }
  function opened(promise) { return apply(then, promise, [resource]); }
  // Bytes travel as an array of numbers; typed arrays and buffers are turned into one.
  function bytes(data) {
    if (data instanceof ArrayBuffer) return from(new Uint8Array(data));
    if (isView(data)) return from(new Uint8Array(data.buffer, data.byteOffset, data.byteLength));
    return data;
  }
  // Events of a watch can arrive before its rid does: they wait until it is known.
  function watch(paths, handler, options) {
    var rid = null, early = [];
    function hear(e) {
      if (rid === null) early.push(e.payload);
      else if (e.payload && e.payload.rid === rid) handler(e.payload);
    }
    return apply(then, listen(WATCH_EVENT, hear), [function (id) {
      return apply(then, call('watch', { paths: paths, options: options }), [function (watched) {
        rid = watched;
        early.forEach(function (payload) { if (payload && payload.rid === rid) handler(payload); });
        early = [];
        return function () {
          return apply(then, unlisten(WATCH_EVENT, id), [function () { return call('unwatch', { rid: rid }); }]);
        };
      }, function (error) {
        unlisten(WATCH_EVENT, id);
        throw error;
      }]);
    }]);
  }
  Object.defineProperty(hx, 'fs', { enumerable: true, value: freeze({
    readFile: function (path) { return call('read_file', { path: path }); },
    readTextFile: function (path) { return call('read_text_file', { path: path }); },
    readTextFileLines: function (path) { return opened(call('read_text_file_lines', { path: path })); },
    readTextFileLinesNext: function (lines) { return call('read_text_file_lines_next', { rid: ridOf(lines) }); },
    writeFile: function (path, data, options) {
      return call('write_file', { path: path, data: bytes(data), options: options });
    },
    writeTextFile: function (path, data, options) {
      return call('write_text_file', { path: path, data: data, options: options });
    },
    exists: function (path) { return call('exists', { path: path }); },
    stat: function (path) { return call('stat', { path: path }); },
    lstat: function (path) { return call('lstat', { path: path }); },
    readDir: function (path) { return call('read_dir', { path: path }); },
    mkdir: function (path, options) { return call('mkdir', { path: path, options: options }); },
    remove: function (path, options) { return call('remove', { path: path, options: options }); },
    rename: function (oldPath, newPath) { return call('rename', { oldPath: oldPath, newPath: newPath }); },
    copyFile: function (fromPath, toPath) { return call('copy_file', { fromPath: fromPath, toPath: toPath }); },
    truncate: function (path, len) { return call('truncate', { path: path, len: len }); },
    open: function (path, options) { return opened(call('open', { path: path, options: options })); },
    create: function (path) { return opened(call('create', { path: path })); },
    read: function (file, len) { return call('read', { rid: ridOf(file), len: len }); },
    write: function (file, data) { return call('write', { rid: ridOf(file), data: bytes(data) }); },
    seek: function (file, offset, whence) {
      return call('seek', { rid: ridOf(file), offset: offset, whence: whence });
    },
    fstat: function (file) { return call('fstat', { rid: ridOf(file) }); },
    ftruncate: function (file, len) { return call('ftruncate', { rid: ridOf(file), len: len }); },
    // Resolves with the function that ends the watch.
    watch: watch,
    unwatch: function (rid) { return call('unwatch', { rid: ridOf(rid) }); },
  }) });
})();
