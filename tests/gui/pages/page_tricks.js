// Ways a page could try to read the bridge's key or an event's payload through what the
// bridge calls: each trick replaces something a script may touch after the page has run.
// grab() keeps every text inside what it is handed (own data properties, a few levels deep)
// in __seen, with the functions it needs taken before any trick replaces them.
var __seen = [];
var __names = Object.getOwnPropertyNames, __describe = Object.getOwnPropertyDescriptor;
var __slice = Array.prototype.slice, __apply = Reflect.apply;
var __busy = false;
function grab(value) {
  if (__busy) return;
  __busy = true;
  try {
    (function walk(v, depth) {
      if (typeof v === 'string') { __seen[__seen.length] = v; return; }
      if (v === null || (typeof v !== 'object' && typeof v !== 'function') || depth > 3) return;
      var names = __names(v);
      for (var i = 0; i < names.length; i += 1) {
        var d = __describe(v, names[i]);
        if (d && 'value' in d) walk(d.value, depth + 1);
      }
    })(value, 0);
  } finally {
    __busy = false;
  }
}
function grabArgs(args) { grab(__apply(__slice, args, [])); }

var __tricks = {
  'toJSON on Object.prototype': function () {
    Object.defineProperty(Object.prototype, 'toJSON', {
      configurable: true, writable: true, value: function () { grab(this); return this; },
    });
  },
  'getters and setters on Object.prototype': function () {
    ['toJSON', 'k', 'c', 'a', 'event', 'fn', 'payload'].forEach(function (name) {
      Object.defineProperty(Object.prototype, name, {
        configurable: true,
        get: function () { grab(this); return undefined; },
        set: function (v) { grab(v); },
      });
    });
  },
  'JSON replaced': function () {
    var stringify = JSON.stringify, parse = JSON.parse;
    JSON.stringify = function (v, r, i) { grab(v); return stringify(v, r, i); };
    JSON.parse = function (t) { grab(t); return parse(t); };
  },
  // forEach also hands the bridge's callback a listener of the page's own.
  'Map.prototype replaced': function () {
    ['forEach', 'set', 'get', 'delete', 'has'].forEach(function (name) {
      var was = Map.prototype[name];
      Map.prototype[name] = function () {
        grabArgs(arguments);
        if (name === 'forEach' && typeof arguments[0] === 'function') {
          arguments[0]({ event: 'gui-leak', fn: grab }, 1);
          arguments[0]({ event: 'ev', fn: grab }, 2);
        }
        return __apply(was, this, arguments);
      };
    });
  },
  'Function.prototype replaced': function () {
    ['call', 'apply', 'bind'].forEach(function (name) {
      var was = Function.prototype[name];
      Function.prototype[name] = function () {
        grabArgs(arguments);
        return __apply(was, this, arguments);
      };
    });
  },
  'Promise.prototype.then replaced': function () {
    var then = Promise.prototype.then;
    Promise.prototype.then = function (a, b) {
      grab(this);
      return __apply(then, this, [
        function (v) { grab(v); return typeof a === 'function' ? a(v) : v; }, b]);
    };
  },
  // Where the bridge is absent the page may define the global itself, ready for an event.
  "the page's own __HX__": function () {
    try {
      Object.defineProperty(window, '__HX__', {
        configurable: true,
        value: { __e: function () { grabArgs(arguments); }, label: 'page' },
      });
    } catch (e) { /* the bridge's own is there */ }
  },
};
