#!/usr/bin/env node
// Test peer: a real socket.io 4.8 server driven by JSON lines, one object per line.
//
// Start:   node peer.js ['<options JSON>']
// Options (all optional):
//   port               number, default 0 (any free port); restart keeps the bound port
//   host               default "127.0.0.1"
//   tls                {"key": "/path/key.pem", "cert": "/path/cert.pem"} -> https/wss
//   pingInterval       ms (socket.io default 25000)
//   pingTimeout        ms (socket.io default 20000)
//   maxHttpBufferSize  bytes, default 104857600 (100 MiB)
//   auth               expected auth object: every key given must equal the client's
//                      value, otherwise the connect is refused (CONNECT_ERROR)
//   refuse             the refusal message, default "unauthorized"
//   summarize          0/absent = off; N > 0: every string (anywhere in reported args)
//                      longer than N characters is reported as
//                      {"$string": {"length": <UTF-8 bytes>, "sha256": "<hex>"}}
//   rules              auto-reply rules, see below
//   quiet              true: received events are not reported (rules still apply), for
//                      benchmarks; a list of event names: only those are not reported
//                      (the "n" of later reports still counts them)
//
// Reports on stdout:
//   {"type":"listening","port":N}                         after start and every restart
//   {"type":"connection","id":S,"auth":{...},"query":{...},"transport":"websocket","n":K}
//                                                         K counts connections since start
//   {"type":"refused","auth":{...}}                       auth did not match
//   {"type":"disconnect","id":S,"reason":"..."}
//   {"type":"event","id":S,"event":"name","args":[...],"n":K}
//                                                         K counts received events; binary
//                                                         args read {"$binary":{"length","sha256"}}
//   {"type":"done","cmd":"...","id":<the command's id>,...}  after every command
//   {"type":"closed"}                                     the server stopped listening
//   {"type":"error","message":"..."}                      a command could not be understood
//
// Commands on stdin (an optional "id" is echoed in the "done" line):
//   {"cmd":"emit","event":"x","args":[...],"to":S}        to one socket, or all when no "to";
//                                                         done carries "count" (sockets reached);
//                                                         "repeat":N sends it N times
//   {"cmd":"emit_many","events":[{"event":"x","args":[...]},...],"to":S}
//                                                         all of them in one turn of the loop,
//                                                         in order (a flood)
//   {"cmd":"raw","data":"42[...]","to":S}                 a raw socket.io packet text in an
//                                                         Engine.IO message (wire "4" + data)
//   {"cmd":"raw","frame":"9x","to":S}                     a raw WebSocket text frame
//   {"cmd":"raw","binary":"<base64>","to":S}              a raw WebSocket binary frame
//   {"cmd":"drop","to":S,"how":"disconnect"|"transport"|"kill"}
//                                                         disconnect: socket.io DISCONNECT then
//                                                         close (default); transport: Engine.IO
//                                                         close; kill: TCP reset, no goodbye
//   {"cmd":"close"}                                       stop the server, drop every client
//   {"cmd":"restart", ...options}                         close, then listen again on the same
//                                                         port with these options merged in
//   {"cmd":"config", ...options}                          merge auth/refuse/summarize/rules now
//   {"cmd":"sockets"}                                     done carries "ids"
//   {"cmd":"pause","ms":N}                                freeze the peer's event loop for N ms
//                                                         (no pings, no reads; the TCP link stays)
//   {"cmd":"quit"}                                        exit (also on end of stdin)
// In emitted args, {"$binary":"<base64>"} becomes a Buffer (a BINARY_EVENT).
//
// Rules: a list of objects, each checked for every received event (and for "$connect"):
//   {"on":"runner.result" | "$connect",
//    "match":{"0.task_id":"t1"},   optional: path into the args -> required value
//    "skip":N, "every":N, "limit":N,  optional: ignore the first N matches; then answer
//                                   every N-th match; answer at most N times
//    "emit":"runner.result_ack", "args":[{"task_id":{"$from":"0.task_id"}}] | "$args",
//    "to":"sender" | "all",        default "sender"
//    "delay_ms":N,
//    "pause_ms":N}                  freeze the event loop for N ms (after delay_ms), as the
//                                   "pause" command does; "emit" may then be left out
//   {"$from":"path"} takes a value out of the received args; "$args" echoes them all.
//   "$connect" rules see the client's auth object as args[0]. Matches are counted per rule
//   over the peer's whole life (restarts included); "config" with "rules" resets them.
//   Examples:
//   acknowledge every result
//     {"on":"runner.result","emit":"runner.result_ack","args":[{"task_id":{"$from":"0.task_id"}}]}
//   acknowledge only task "t2"
//     {"on":"runner.result","match":{"0.task_id":"t2"},"emit":"runner.result_ack",
//      "args":[{"task_id":"t2"}]}
//   send a task again on every reconnection (not on the first connection)
//     {"on":"$connect","skip":1,"emit":"runner.read_file","args":[{"task_id":"t9","path":"a.txt"}]}
//   echo an event back to its sender
//     {"on":"echo","emit":"echo","args":"$args"}
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const https = require('https');
const readline = require('readline');
const { Server } = require('socket.io');
const { drop } = require('./drop');

const DEFAULT_MAX_BUFFER = 100 * 1024 * 1024;

let options = { port: 0, host: '127.0.0.1', maxHttpBufferSize: DEFAULT_MAX_BUFFER, refuse: 'unauthorized' };
let io = null;
let httpServer = null;
let boundPort = 0;
let connections = 0;
let events = 0;
let ruleState = [];

function out(obj) {
  process.stdout.write(JSON.stringify(obj) + '\n');
}

function sha256(data) {
  return crypto.createHash('sha256').update(data).digest('hex');
}

// Makes received args printable: binary as length + hash, long strings summarised on request.
function describe(value) {
  if (Buffer.isBuffer(value) || value instanceof ArrayBuffer || ArrayBuffer.isView(value)) {
    const buf = Buffer.from(value.buffer ? value.buffer.slice(value.byteOffset, value.byteOffset + value.byteLength) : value);
    return { $binary: { length: buf.length, sha256: sha256(buf) } };
  }
  if (typeof value === 'string') {
    if (options.summarize > 0 && value.length > options.summarize) {
      const buf = Buffer.from(value, 'utf8');
      return { $string: { length: buf.length, sha256: sha256(buf) } };
    }
    return value;
  }
  if (Array.isArray(value)) return value.map(describe);
  if (value && typeof value === 'object') {
    const res = {};
    for (const k of Object.keys(value)) res[k] = describe(value[k]);
    return res;
  }
  return value;
}

function lookup(args, path) {
  let v = args;
  for (const part of String(path).split('.')) {
    if (part === '') continue;
    if (v === null || v === undefined) return undefined;
    v = Array.isArray(v) ? v[Number(part)] : v[part];
  }
  return v;
}

// Fills a rule's or command's args: {"$from":path} from the received args, {"$binary":b64}.
function expand(value, received) {
  if (Array.isArray(value)) return value.map((v) => expand(v, received));
  if (value && typeof value === 'object') {
    const keys = Object.keys(value);
    if (keys.length === 1 && keys[0] === '$from') return lookup(received || [], value.$from);
    if (keys.length === 1 && keys[0] === '$binary') return Buffer.from(String(value.$binary), 'base64');
    const res = {};
    for (const k of keys) res[k] = expand(value[k], received);
    return res;
  }
  return value;
}

function deepEqual(a, b) {
  return JSON.stringify(canon(a)) === JSON.stringify(canon(b));
}

function canon(v) {
  if (Array.isArray(v)) return v.map(canon);
  if (v && typeof v === 'object') {
    const res = {};
    for (const k of Object.keys(v).sort()) res[k] = canon(v[k]);
    return res;
  }
  return v;
}

function targets(to) {
  if (!io) return [];
  if (to === undefined || to === null || to === '') return Array.from(io.of('/').sockets.values());
  const s = io.of('/').sockets.get(to);
  return s ? [s] : [];
}

function setRules(rules) {
  options.rules = Array.isArray(rules) ? rules : [];
  ruleState = options.rules.map(() => ({ matched: 0, answered: 0 }));
}

function freeze(ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    // Busy on purpose: a frozen server sends no pings but keeps its sockets open.
  }
}

function applyRules(on, socket, args) {
  (options.rules || []).forEach((rule, i) => {
    if (rule.on !== on) return;
    if (rule.match && typeof rule.match === 'object') {
      for (const path of Object.keys(rule.match)) {
        if (!deepEqual(lookup(args, path), rule.match[path])) return;
      }
    }
    const st = ruleState[i];
    st.matched += 1;
    const index = st.matched - (rule.skip || 0);
    if (index <= 0) return;
    if (rule.every > 1 && index % rule.every !== 0) return;
    if (rule.limit !== undefined && st.answered >= rule.limit) return;
    st.answered += 1;
    const replyArgs = rule.args === '$args' ? args : expand(rule.args || [], args);
    const send = () => {
      const list = rule.to === 'all' ? targets() : socket.connected ? [socket] : [];
      for (const s of list) s.emit(rule.emit, ...replyArgs);
    };
    if (rule.pause_ms > 0) {
      // After this turn of the loop, so that what the server has queued (a CONNECT ack) is out.
      setTimeout(() => freeze(rule.pause_ms), rule.delay_ms || 0);
    }
    if (!rule.emit) return;
    if (rule.delay_ms > 0) setTimeout(send, rule.delay_ms);
    else send();
  });
}

function authMatches(auth) {
  if (!options.auth || typeof options.auth !== 'object') return true;
  for (const k of Object.keys(options.auth)) {
    if (!auth || !deepEqual(auth[k], options.auth[k])) return false;
  }
  return true;
}

function listen(done) {
  const serverOptions = {
    maxHttpBufferSize: options.maxHttpBufferSize || DEFAULT_MAX_BUFFER,
  };
  if (options.pingInterval) serverOptions.pingInterval = options.pingInterval;
  if (options.pingTimeout) serverOptions.pingTimeout = options.pingTimeout;
  if (options.tls) {
    httpServer = https.createServer({ key: fs.readFileSync(options.tls.key), cert: fs.readFileSync(options.tls.cert) });
  } else {
    httpServer = http.createServer();
  }
  io = new Server(httpServer, serverOptions);
  io.use((socket, next) => {
    const auth = socket.handshake.auth;
    if (authMatches(auth)) return next();
    out({ type: 'refused', auth });
    next(new Error(options.refuse || 'unauthorized'));
  });
  io.on('connection', (socket) => {
    connections += 1;
    out({
      type: 'connection', id: socket.id, auth: socket.handshake.auth, query: socket.handshake.query,
      transport: socket.conn.transport.name, n: connections,
    });
    socket.onAny((event, ...args) => {
      if (args.length && typeof args[args.length - 1] === 'function') args.pop();
      events += 1;
      const quiet = options.quiet === true || (Array.isArray(options.quiet) && options.quiet.includes(event));
      if (!quiet) out({ type: 'event', id: socket.id, event, args: describe(args), n: events });
      applyRules(event, socket, args);
    });
    socket.on('disconnect', (reason) => out({ type: 'disconnect', id: socket.id, reason }));
    applyRules('$connect', socket, [socket.handshake.auth]);
  });
  httpServer.on('error', (e) => {
    out({ type: 'error', message: 'listen: ' + e.message });
  });
  httpServer.listen(boundPort || options.port || 0, options.host || '127.0.0.1', () => {
    boundPort = httpServer.address().port;
    out({ type: 'listening', port: boundPort });
    if (done) done();
  });
}

function close(done) {
  if (!io) {
    done();
    return;
  }
  const server = io;
  io = null;
  // Sockets are cut first so that the HTTP server's close does not wait on them.
  for (const s of server.of('/').sockets.values()) s.disconnect(true);
  server.close(() => {
    httpServer = null;
    out({ type: 'closed' });
    done();
  });
}

function merge(cmd) {
  for (const k of Object.keys(cmd)) {
    if (k === 'cmd' || k === 'id') continue;
    if (k === 'rules') setRules(cmd.rules);
    else options[k] = cmd[k];
  }
}

// Commands run one after another: a restart finishes before the next command is read.
let queue = Promise.resolve();

function handle(line) {
  queue = queue.then(() => new Promise((resolve) => run(line, resolve)));
}

function run(line, finished) {
  if (!line.trim()) return finished();
  let cmd;
  try {
    cmd = JSON.parse(line);
  } catch (e) {
    out({ type: 'error', message: 'bad JSON: ' + e.message });
    return finished();
  }
  const done = (extra) => {
    out(Object.assign({ type: 'done', cmd: cmd.cmd, id: cmd.id === undefined ? null : cmd.id }, extra || {}));
    finished();
  };
  switch (cmd.cmd) {
    case 'emit': {
      const list = targets(cmd.to);
      const args = expand(Array.isArray(cmd.args) ? cmd.args : [], []);
      const times = Number.isInteger(cmd.repeat) && cmd.repeat > 0 ? cmd.repeat : 1;
      for (let i = 0; i < times; i++) for (const s of list) s.emit(String(cmd.event), ...args);
      done({ count: list.length });
      break;
    }
    case 'emit_many': {
      const list = targets(cmd.to);
      const items = Array.isArray(cmd.events) ? cmd.events : [];
      for (const item of items) {
        const args = expand(Array.isArray(item.args) ? item.args : [], []);
        for (const s of list) s.emit(String(item.event), ...args);
      }
      done({ count: list.length, events: items.length });
      break;
    }
    case 'raw': {
      const list = targets(cmd.to);
      for (const s of list) {
        const ws = s.conn.transport && s.conn.transport.socket;
        if (cmd.frame !== undefined) {
          if (ws) ws.send(String(cmd.frame));
        } else if (cmd.binary !== undefined) {
          if (ws) ws.send(Buffer.from(String(cmd.binary), 'base64'));
        } else {
          s.conn.write(String(cmd.data));
        }
      }
      done({ count: list.length });
      break;
    }
    case 'drop': {
      const list = targets(cmd.to);
      for (const s of list) drop(s, cmd.how);
      done({ count: list.length });
      break;
    }
    case 'close':
      close(() => done());
      break;
    case 'restart':
      close(() => {
        merge(cmd);
        listen(() => done({ port: boundPort }));
      });
      break;
    case 'config':
      merge(cmd);
      done();
      break;
    case 'pause':
      freeze(Number(cmd.ms) || 0);
      done();
      break;
    case 'sockets':
      done({ ids: targets().map((s) => s.id) });
      break;
    case 'quit':
      process.exit(0);
      break;
    default:
      out({ type: 'error', message: 'unknown command: ' + cmd.cmd });
      finished();
  }
}

let initial = {};
if (process.argv[2]) {
  try {
    initial = JSON.parse(process.argv[2]);
  } catch (e) {
    out({ type: 'error', message: 'bad options: ' + e.message });
    process.exit(2);
  }
}
merge(initial);
if (!options.rules) setRules([]);
boundPort = options.port || 0;

const rl = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
rl.on('line', handle);
rl.on('close', () => queue.then(() => process.exit(0)));
listen();
