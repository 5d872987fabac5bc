#!/usr/bin/env node
// The npm socket.io-client (pinned in tests/peer) measured the way socketio_bench.cc
// measures our client: node node_client.js <port> <big bytes> <big rounds> <small count>.
// Prints one JSON line: {"big_ms":[...], "small_ms": N}.
'use strict';
const path = require('path');
const { io } = require(path.join(__dirname, '../../tests/peer/node_modules/socket.io-client'));

const [port, bigBytes, bigRounds, smallCount] = process.argv.slice(2).map(Number);

function bigText(n) {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  const parts = [];
  let seed = 12345;
  for (let i = 0; i < n; i++) {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    parts.push(alphabet[seed % 64]);
  }
  return parts.join('');
}

// Built before connecting: on a busy machine it takes longer than the client's 20 s
// connection timeout, which would then end the run without a word.
const big = bigText(bigBytes);
const socket = io(`http://127.0.0.1:${port}`, { transports: ['websocket'], reconnection: false });

function once(event) {
  return new Promise((resolve) => socket.once(event, resolve));
}

async function main() {
  await once('connect');
  const bigMs = [];
  for (let r = 0; r < bigRounds; r++) {
    const t0 = process.hrtime.bigint();
    const reply = once('echo');
    socket.emit('echo', { task_id: 'big', b64: big });
    const got = await reply;
    if (got.b64.length !== big.length) throw new Error('echo differs');
    bigMs.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  let seen = 0;
  const done = new Promise((resolve) => {
    socket.on('small', () => {
      seen += 1;
      if (seen === smallCount) resolve();
    });
  });
  const t0 = process.hrtime.bigint();
  for (let i = 0; i < smallCount; i++) socket.emit('small', { task_id: `t${i}`, n: i });
  await done;
  const smallMs = Number(process.hrtime.bigint() - t0) / 1e6;
  process.stdout.write(JSON.stringify({ big_ms: bigMs, small_ms: smallMs }) + '\n');
  socket.disconnect();
}

main().catch((e) => {
  process.stderr.write(String(e) + '\n');
  process.exit(1);
});
