#!/usr/bin/env node
// Soak service: a socket.io server that plays the service for a long chaos run against the
// real runner. It sends each task once under a unique task_id and never sends it again,
// acknowledges every result, answers approval requests (and heartbeats of tasks whose request
// it never saw), kills some long commands, opens and closes terminals, browses, and drops the
// connection at random (socket.io disconnect, Engine.IO close, TCP reset, or a server
// restart on the same port). It keeps the books and prints them on request.
//
// Start:   node soak_service.js '<options JSON>'
// Options: root (the project folder, required), seed, concurrency (tasks in flight, default 4),
//          dropMinMs / dropMaxMs (time from a registration to the next drop, default 2000/8000),
//          quietMs (no new task this long before a drop, default 0), pace (ms between
//          tasks, default 5), long (include long commands that get killed; default true).
// Same line protocol as peer.js: {"type":"listening","port":N} first, then one JSON command
// per line on stdin, each answered by {"type":"done","cmd":...,"id":...}.
//   {"cmd":"run"}                          start sending tasks (and dropping)
//   {"cmd":"quiesce","timeout_ms":N}       stop sending and dropping; done once every task
//                                          has its answer (or the time is up): "outstanding"
//   {"cmd":"summary"}                      done carries "summary": the books
//   {"cmd":"quit"}                         exit
'use strict';

const http = require('http');
const readline = require('readline');
const { Server } = require('socket.io');
const { drop } = require('./drop');

const opts = Object.assign(
  { concurrency: 4, dropMinMs: 2000, dropMaxMs: 8000, quietMs: 0, pace: 5, long: true, seed: Date.now() },
  JSON.parse(process.argv[2] || '{}'),
);

// Small seeded generator (mulberry32) so that a run can be repeated.
let rngState = opts.seed >>> 0;
function rnd() {
  rngState = (rngState + 0x6d2b79f5) >>> 0;
  let t = rngState;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (list) => list[Math.floor(rnd() * list.length)];
const between = (a, b) => a + Math.floor(rnd() * (b - a + 1));

function out(obj) {
  process.stdout.write(JSON.stringify(obj) + '\n');
}

// Outbox-backed kinds answer with "runner.result" {task_id, b64}; once-only kinds answer once
// on the connection they came on and are not kept by the runner.
const OUTBOX_KINDS = new Set(['read_file', 'list_dir', 'write_file', 'edit_file', 'materialize', 'grep', 'glob',
  'run_command', 'run_code']);
const GATED = new Set(['write_file', 'edit_file', 'run_command', 'run_code']);

const books = {
  sent: 0, sentByKind: {}, outboxSent: 0, outboxReceived: 0, resent: 0, lost: 0, lostIds: [],
  unknownResults: 0, onceSent: 0, onceAnswered: 0, onceDroppedWhileDisconnected: 0,
  onceUnansweredWithoutDrop: 0, approvalRequests: 0, approvalsDecidedFromHeartbeat: 0, decisionsRepeated: 0,
  approved: 0, denied: 0, kills: 0, terminalsOpened: 0, terminalsClosed: 0,
  connections: 0, reconnections: 0, drops: 0, dropsByHow: {}, unplannedDisconnects: 0,
  inFlightAtUnplannedDrop: 0, maxWaitingAck: 0, errorResults: 0,
};

let io = null;
let httpServer = null;
let boundPort = 0;
let socket = null;        // the registered connection, if any
let running = false;      // sending tasks and dropping
let quiescing = null;     // {resolve, timer} while a quiesce waits
let nextId = 1;
let generation = 0;       // counts connections; a task remembers the one it was sent on
let dropTimer = null;
let quietUntil = 0;       // no new task before a planned drop
let pumpScheduled = false;

// task_id -> {kind, sentAt, gen, answered, dropsSeen, approvalSeen, decided, slot, term}
const tasks = new Map();
let inFlight = 0;
const slots = { w: new Array(12).fill(null), wb: new Array(6).fill(null), edit: [] };

// A task sent just before a drop may still have been on the wire: if its answer never comes,
// it counts as not delivered rather than lost.
const ON_THE_WIRE_MS = 100;

function countDrop() {
  const now = Date.now();
  for (const t of tasks.values()) {
    if (t.answered) continue;
    t.dropsSeen += 1;
    if (now - t.sentAt < ON_THE_WIRE_MS) t.atDrop = true;
  }
}

function finish(t) {
  if (t.answered) return;
  t.answered = true;
  inFlight -= 1;
  if (t.slot) t.slot.release();
  schedulePump();
  checkQuiet();
}

function emitTask(event, payload, kind, extra) {
  const id = payload.task_id || payload.req_id || payload.term_id;
  const t = Object.assign({ kind, sentAt: Date.now(), gen: generation, answered: false, dropsSeen: 0,
    approvalSeen: false, decided: false }, extra || {});
  tasks.set(id, t);
  inFlight += 1;
  books.sent += 1;
  books.sentByKind[kind] = (books.sentByKind[kind] || 0) + 1;
  if (OUTBOX_KINDS.has(kind)) books.outboxSent += 1;
  else books.onceSent += 1;
  books.maxWaitingAck = Math.max(books.maxWaitingAck, inFlight);
  socket.emit(event, payload);
  return t;
}

function b64(text) {
  return Buffer.from(text, 'utf8').toString('base64');
}

function freeSlot(list) {
  const free = [];
  list.forEach((v, i) => { if (v === null) free.push(i); });
  if (!free.length) return null;
  const i = pick(free);
  list[i] = 'busy';
  return { i, release: () => { list[i] = null; } };
}

// One new task of a random kind on the registered connection.
function sendOne() {
  const id = 's' + nextId++;
  const roll = rnd();
  if (roll < 0.10) {
    emitTask('runner.read_file', { task_id: id, path: pick(['seed/a.txt', 'seed/b.txt', 'seed/deep/c.txt']) }, 'read_file');
  } else if (roll < 0.15) {
    emitTask('runner.list_dir', { task_id: id, path: pick(['.', 'seed', 'w']) }, 'list_dir');
  } else if (roll < 0.27) {
    const slot = freeSlot(slots.w);
    if (!slot) return sendOne();
    const path = `w/slot-${slot.i}.txt`;
    const content = `token ${id}\n` + 'line of text\n'.repeat(between(1, 400));
    const t = emitTask('runner.write_file', { task_id: id, path, content }, 'write_file', { slot });
    t.path = path;
    t.token = `token ${id}`;
  } else if (roll < 0.35) {
    // Edits a file whose write was answered; each written token is edited at most once.
    const entry = slots.edit.shift();
    if (!entry || slots.w[entry.i] !== null) return sendOne();
    slots.w[entry.i] = 'busy';
    const slot = { i: entry.i, release: () => { slots.w[entry.i] = null; } };
    emitTask('runner.edit_file', { task_id: id, path: entry.path, old_string: entry.token, new_string: `edited ${id}` },
      'edit_file', { slot });
  } else if (roll < 0.40) {
    emitTask('runner.materialize', { task_id: id, subdir: 'mat', files: [
      { name: `doc-${between(0, 9)}.txt`, b64: b64(`document ${id}\n`) },
      { name: `docs/${between(0, 9)}.md`, b64: b64('# heading\n') }] }, 'materialize');
  } else if (roll < 0.47) {
    emitTask('runner.grep', { task_id: id, pattern: pick(['token s[0-9]+', 'line of', 'needle']), path: pick(['.', 'seed', 'w']) }, 'grep');
  } else if (roll < 0.52) {
    emitTask('runner.glob', { task_id: id, pattern: pick(['**/*.txt', 'seed/*', 'w/slot-?.txt']) }, 'glob');
  } else if (roll < 0.64) {
    const long = opts.long && rnd() < 0.25;
    const command = long
      ? `echo ${id} >> .soak/ran-commands.log; sleep 30`
      : pick([`echo ${id} >> .soak/ran-commands.log; seq 1 ${between(1, 3000)}`,
        `echo ${id} >> .soak/ran-commands.log; sleep 0.${between(2, 9)}; echo slept`,
        `echo ${id} >> .soak/ran-commands.log; head -c ${between(1000, 60000)} /dev/zero | tr '\\0' x; echo >&2 done`]);
    const t = emitTask('runner.run_command', { task_id: id, command, timeout: 10 }, 'run_command');
    if (long) {
      t.killAfter = between(300, 2000);
      // A kill due while the link is down goes out once the runner is back.
      const kill = () => {
        if (t.answered) return;
        if (!socket) {
          t.killTimer = setTimeout(kill, 100);
          return;
        }
        books.kills += 1;
        socket.emit('runner.kill', { task_id: id });
      };
      t.killTimer = setTimeout(kill, t.killAfter);
    }
  } else if (roll < 0.70) {
    const code = `open('.soak/ran-code.log', 'a').write('${id}\\n')\nprint('x' * ${between(1, 5000)})\n`;
    emitTask('runner.run_code', { task_id: id, code, timeout: 10 }, 'run_code');
  } else if (roll < 0.78) {
    emitTask('runner.fs.read_bytes', { task_id: id, path: pick(['seed/a.txt', 'seed/bin.dat', 'missing.bin']) }, 'read_bytes');
  } else if (roll < 0.86) {
    const slot = freeSlot(slots.wb);
    if (!slot) return sendOne();
    const bytes = Buffer.alloc(between(1, 40000), between(0, 255));
    emitTask('runner.fs.write_bytes', { task_id: id, path: `wb/slot-${slot.i}.bin`, content_b64: bytes.toString('base64') },
      'write_bytes', { slot });
  } else if (roll < 0.94) {
    emitTask('runner.browse', { req_id: id, path: pick([opts.root, opts.root + '/seed', '/nonexistent-soak']) }, 'browse');
  } else {
    const t = emitTask('runner.term.open', { term_id: id, cols: 80, rows: 24 }, 'terminal');
    t.marker = `mark-${id}-ok`;
    t.seen = '';
    books.terminalsOpened += 1;
    t.inputTimer = setTimeout(() => {
      if (socket) socket.emit('runner.term.input', { term_id: id, data: b64(`echo mark-${id}-o''k\n`) });
    }, 150);
    // Closed after the marker came back, or after a while without it.
    t.closeTimer = setTimeout(() => closeTerminal(id, t), 6000);
  }
}

function closeTerminal(id, t) {
  clearTimeout(t.closeTimer);
  clearTimeout(t.inputTimer);
  // A close due while the link is down goes out once the runner is back.
  const send = () => {
    if (!socket) {
      setTimeout(send, 100);
      return;
    }
    socket.emit('runner.term.close', { term_id: id });
    books.terminalsClosed += 1;
  };
  send();
  if (!t.answered && !t.markerSeen) {
    if (t.dropsSeen > 0) books.onceDroppedWhileDisconnected += 1;
    else books.onceUnansweredWithoutDrop += 1;
    t.counted = true;
  }
  finish(t);
}

function schedulePump() {
  if (pumpScheduled) return;
  pumpScheduled = true;
  setTimeout(pump, opts.pace);
}

function pump() {
  pumpScheduled = false;
  if (!running || quiescing || !socket) return;
  const now = Date.now();
  if (now < quietUntil || dropTimer === 'dropping') return;
  while (inFlight < opts.concurrency) sendOne();
}

function checkQuiet() {
  if (!quiescing) return;
  if (outstanding() === 0) endQuiesce();
}

function outstanding() {
  let n = 0;
  for (const t of tasks.values()) if (!t.answered) n += 1;
  return n;
}

function endQuiesce() {
  const q = quiescing;
  quiescing = null;
  clearTimeout(q.timer);
  q.resolve(outstanding());
}

function planDrop() {
  clearTimeout(dropTimer);
  dropTimer = null;
  if (!running || quiescing) return;
  const wait = between(opts.dropMinMs, opts.dropMaxMs);
  quietUntil = 0;
  dropTimer = setTimeout(() => {
    // Nothing new goes out just before the drop: a task still on the wire when the link
    // goes would never reach the runner, and the service could not tell it from a lost one.
    quietUntil = Date.now() + opts.quietMs + 1000;
    dropTimer = setTimeout(() => doDrop(), opts.quietMs);
  }, Math.max(0, wait - opts.quietMs));
}

function doDrop() {
  dropTimer = 'dropping';
  const how = pick(['disconnect', 'transport', 'kill', 'restart', 'restart']);
  books.drops += 1;
  books.dropsByHow[how] = (books.dropsByHow[how] || 0) + 1;
  const s = socket;
  socket = null;
  countDrop();
  if (how === 'restart') {
    // The service stays away for a while, so that results pile up in the runner's outbox.
    close(() => setTimeout(() => listen(() => { dropTimer = null; }), between(300, 3000)));
    return;
  }
  if (s) drop(s, how);
  dropTimer = null;
}

function onResult(s, args) {
  const payload = args[0];
  const id = payload && payload.task_id;
  const t = tasks.get(id);
  if (!t) {
    books.unknownResults += 1;
    return;
  }
  if (t.kind === 'read_bytes' || t.kind === 'write_bytes') {
    if (t.answered) return;
    books.onceAnswered += 1;
    finish(t);
    return;
  }
  // Every result is acknowledged, at once or a little later (a drop in between brings it
  // again after the reconnection).
  const ack = () => { if (s.connected) s.emit('runner.result_ack', { task_id: id }); };
  if (rnd() < 0.2) setTimeout(ack, between(10, 800));
  else ack();
  if (t.answered) {
    books.resent += 1;
    return;
  }
  books.outboxReceived += 1;
  let result = null;
  try {
    result = JSON.parse(Buffer.from(payload.b64, 'base64').toString('utf8'));
  } catch (e) {
    result = null;
  }
  if (!result || result.error) books.errorResults += 1;
  if (t.kind === 'write_file' && result && !result.error) {
    // Only the newest write of a slot can be edited.
    slots.edit = slots.edit.filter((e) => e.i !== t.slot.i);
    slots.edit.push({ i: t.slot.i, path: t.path, token: t.token });
  }
  clearTimeout(t.killTimer);
  finish(t);
}

function decide(s, id) {
  const t = tasks.get(id);
  if (!t || t.decided || t.answered) return;
  t.decided = true;
  t.approved = rnd() < 0.9;
  t.decidedAtDrops = t.dropsSeen;
  if (t.approved) books.approved += 1;
  else books.denied += 1;
  setTimeout(() => { if (s.connected) s.emit('runner.approve', { task_id: id, approved: t.approved }); }, between(0, 150));
}

function listen(done) {
  httpServer = http.createServer();
  io = new Server(httpServer, { maxHttpBufferSize: 100 * 1024 * 1024, pingInterval: 5000, pingTimeout: 10000 });
  io.on('connection', (s) => {
    books.connections += 1;
    s.on('disconnect', () => {
      if (socket === s) {
        // Not one of ours: tasks sent just before it may never have reached the runner.
        socket = null;
        books.unplannedDisconnects += 1;
        countDrop();
      }
    });
    s.onAny((event, ...args) => {
      if (event === 'runner.register') {
        if (socket !== s) {
          if (books.connections > 1 && socket === null) books.reconnections += 1;
          socket = s;
          generation += 1;
          lastRegistration = Date.now();
          planDrop();
          schedulePump();
        }
        return;
      }
      if (event === 'runner.result') return onResult(s, args);
      if (event === 'runner.approval_request') {
        const id = args[0] && args[0].task_id;
        const t = tasks.get(id);
        books.approvalRequests += 1;
        if (t) t.approvalSeen = true;
        return decide(s, id);
      }
      if (event === 'runner.progress') {
        const p = args[0] || {};
        const t = tasks.get(p.task_id);
        // A heartbeat of a gated task whose approval request never came: the request went
        // out while the link was down, so decide now.
        if (p.kind === 'heartbeat' && t && GATED.has(t.kind) && !t.approvalSeen && !t.decided && t.dropsSeen > 0) {
          books.approvalsDecidedFromHeartbeat += 1;
          decide(s, p.task_id);
        } else if (p.kind === 'heartbeat' && t && t.decided && !t.answered && t.dropsSeen > t.decidedAtDrops) {
          // The decision may have gone out while the link was down: the task still waits, so
          // say it again (a decision for a task that no longer waits changes nothing).
          t.decidedAtDrops = t.dropsSeen;
          books.decisionsRepeated += 1;
          s.emit('runner.approve', { task_id: p.task_id, approved: t.approved });
        }
        return;
      }
      if (event === 'runner.browse_result') {
        const t = tasks.get(args[0] && args[0].req_id);
        if (t && !t.answered) {
          books.onceAnswered += 1;
          finish(t);
        }
        return;
      }
      if (event === 'runner.term.output') {
        const p = args[0] || {};
        const t = tasks.get(p.term_id);
        if (!t || t.answered) return;
        t.seen = (t.seen + Buffer.from(p.data || '', 'base64').toString('utf8')).slice(-4096);
        if (t.seen.includes(t.marker)) {
          books.onceAnswered += 1;
          t.counted = true;
          t.markerSeen = true;
          closeTerminal(p.term_id, t);
        }
      }
    });
  });
  httpServer.listen(boundPort, '127.0.0.1', () => {
    boundPort = httpServer.address().port;
    out({ type: 'listening', port: boundPort });
    if (done) done();
  });
}

function close(done) {
  const server = io;
  io = null;
  for (const s of server.of('/').sockets.values()) s.disconnect(true);
  server.close(() => done());
}

function summary() {
  // Classify what never came back.
  books.lost = 0;
  books.lostIds = [];
  books.notDelivered = 0;
  books.onceDroppedWhileDisconnected = books.onceDroppedWhileDisconnected || 0;
  let onceMissing = 0;
  let onceMissingNoDrop = 0;
  for (const [id, t] of tasks) {
    if (t.answered && !t.counted) continue;
    if (t.counted) continue;
    if (OUTBOX_KINDS.has(t.kind)) {
      if (t.atDrop) books.notDelivered += 1;
      else {
        books.lost += 1;
        if (books.lostIds.length < 20) books.lostIds.push(id);
      }
    } else if (t.dropsSeen > 0) onceMissing += 1;
    else onceMissingNoDrop += 1;
  }
  return Object.assign({}, books, {
    onceDroppedWhileDisconnected: books.onceDroppedWhileDisconnected + onceMissing,
    onceUnansweredWithoutDrop: books.onceUnansweredWithoutDrop + onceMissingNoDrop,
    outstanding: outstanding(),
  });
}

// An answer that is sent once goes missing when it is sent while the link is down. Such a
// request that saw a drop and stays unanswered for a while counts as dropped, so that it holds
// no place among the tasks in flight; one that saw no drop is given a minute.
let lastRegistration = Date.now();
setInterval(() => {
  const now = Date.now();
  for (const t of tasks.values()) {
    if (t.answered || OUTBOX_KINDS.has(t.kind) || t.kind === 'terminal') continue;
    if (t.dropsSeen > 0 && socket && now - lastRegistration > 5000) {
      books.onceDroppedWhileDisconnected += 1;
    } else if (t.dropsSeen === 0 && now - t.sentAt > 60000) {
      books.onceUnansweredWithoutDrop += 1;
    } else {
      continue;
    }
    t.counted = true;
    finish(t);
  }
}, 500);

let queue = Promise.resolve();
function handle(line) {
  queue = queue.then(() => new Promise((resolve) => run(line, resolve)));
}

// Each command gets the parsed line and `done`, which reports it finished.
const commands = {
  run(cmd, done) {
    running = true;
    if (socket) {
      planDrop();
      schedulePump();
    }
    done();
  },
  quiesce(cmd, done) {
    running = false;
    if (dropTimer !== 'dropping') clearTimeout(dropTimer);
    const wait = new Promise((resolve) => {
      quiescing = { resolve, timer: setTimeout(() => endQuiesce(), cmd.timeout_ms || 60000) };
    });
    checkQuiet();
    // A slow quiet moment names what it waits for.
    const slow = setTimeout(() => {
      const left = [];
      for (const [tid, t] of tasks) if (!t.answered) left.push(`${tid}:${t.kind}:${Date.now() - t.sentAt}ms:drops=${t.dropsSeen}`);
      if (left.length) process.stderr.write(`soak service: waiting for ${left.join(' ')}\n`);
    }, 5000);
    wait.then((n) => {
      clearTimeout(slow);
      done({ outstanding: n });
    });
  },
  summary(cmd, done) {
    done({ summary: summary() });
  },
  quit() {
    process.exit(0);
  },
};

function run(line, finished) {
  if (!line.trim()) return finished();
  const cmd = JSON.parse(line);
  const handler = commands[cmd.cmd];
  if (!handler) {
    out({ type: 'error', message: 'unknown command: ' + cmd.cmd });
    return finished();
  }
  handler(cmd, (extra) => {
    out(Object.assign({ type: 'done', cmd: cmd.cmd, id: cmd.id === undefined ? null : cmd.id }, extra || {}));
    finished();
  });
}

const rl = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
rl.on('line', handle);
rl.on('close', () => process.exit(0));
listen();
