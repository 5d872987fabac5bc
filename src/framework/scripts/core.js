// The core interface script: the command bridge of a top-level document of ours. For each web
// view the framework fills in the words in at-signs: the script-message handler, the global
// object's name, the view's bridge key, the window's label and whether dropped files are kept
// from navigating the page. It creates window.__HX__ with invoke, listen, unlisten and label;
// the plug-in scripts that follow add their namespaces, and the last of them freezes it.
(function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers[@HANDLER@];
  if (!handler || Object.prototype.hasOwnProperty.call(window, @GLOBAL@)) return;
  var KEY = @KEY@;
  // Everything used once the page runs is taken now, before any page script: a page may
  // replace what it likes on Object.prototype, JSON, Map, Promise or Function.prototype, and
  // none of it is called with the key. Objects that carry the key have no prototype.
  var post = handler.postMessage.bind(handler);
  var parse = JSON.parse;
  var stringify = JSON.stringify;
  var blank = Object.create;
  var define = Object.defineProperty;
  var apply = Reflect.apply;
  var then = Promise.prototype.then;
  var reject = Promise.reject.bind(Promise);
  var indexOf = Array.prototype.indexOf;
  var later = setTimeout;
  var toText = String;
  var listeners = blank(null);  // handler id -> { event, fn }, in the order ids were given
  var nextId = 1;
  function text(error) {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return toText(error);
  }
  function record(event, second, value) {
    var fields = blank(null);
    fields.event = event;
    fields[second] = value;
    return fields;
  }
  // A message goes as text: the key first, so that the native side refuses any other text
  // by its first characters, then the JSON text of the command and its arguments, those a
  // JSON text inside it. What JSON cannot carry (functions, symbols) drops out, the
  // arguments' toJSON is honoured, and what JSON refuses (a cycle, a BigInt) rejects the call
  // at once instead of leaving WebKit's promise unsettled. The key joins the message only
  // after the page's arguments are text.
  function invoke(cmd, args) {
    var name = 'undefined', message = blank(null), pending;
    try {
      name = toText(cmd);
      message.a = stringify((args === undefined || args === null) ? blank(null) : args);
      message.c = name;
      message = KEY + stringify(message);
    } catch (error) {
      return reject('invalid arguments for command ' + name + ': ' + text(error));
    }
    try {
      pending = post(message);
    } catch (error) {
      return reject(text(error));
    }
    // A string answer comes as itself in a one-element array, any other as its JSON text.
    return apply(then, pending, [function (answer) {
      if (typeof answer === 'string') return parse(answer);
      return answer !== null && typeof answer === 'object' ? answer[0] : null;
    }, function (error) {
      throw text(error);
    }]);
  }
  function listen(event, fn) {
    var id = nextId++;
    var name = toText(event);
    listeners[id] = record(name, 'fn', fn);
    return apply(then, invoke('plugin:event|listen', record(name, 'handler', id)), [function () {
      return id;
    }, function (error) {
      delete listeners[id];
      throw error;
    }]);
  }
  function unlisten(event, id) {
    delete listeners[id];
    return invoke('plugin:event|unlisten', record(toText(event), 'eventId', id));
  }
  function deliver(key, event, payload) {
    if (key !== KEY) return;
    for (var id in listeners) {
      var entry = listeners[id];
      if (entry.event !== event) continue;
      try {
        entry.fn({ event: event, id: +id, payload: payload });
      } catch (error) {
        later(function () { throw error; }, 0);
      }
    }
  }
  // A page the view restores from its back/forward cache keeps its listeners, but the native
  // side dropped them when the view committed it: they are registered again.
  window.addEventListener('pageshow', function (e) {
    if (!e.persisted) return;
    for (var id in listeners) {
      apply(then, invoke('plugin:event|listen', record(listeners[id].event, 'handler', +id)),
            [undefined, function () {}]);
    }
  });
  var api = {};
  function member(name, value) { define(api, name, { value: value, enumerable: true }); }
  member('invoke', invoke);
  member('listen', listen);
  member('unlisten', unlisten);
  member('label', @LABEL@);
  define(api, '__e', { value: deliver });  // for the native side's event script only
  define(window, @GLOBAL@, { value: api, writable: false, configurable: false });
  if (@DRAGDROP@) {
    var keep = function (e) {
      if (e.dataTransfer && apply(indexOf, e.dataTransfer.types, ['Files']) >= 0) {
        e.preventDefault();
      }
    };
    window.addEventListener('dragover', keep);
    window.addEventListener('drop', keep);
  }
})();
