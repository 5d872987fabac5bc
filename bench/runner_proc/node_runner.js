#!/usr/bin/env node
// The reference for runner_proc_bench: the same command task done by a small runner on the
// npm socket.io-client (pinned in tests/peer). node node_runner.js <port>
// It registers, then answers every "runner.run_command" {task_id, command} as our runner
// does: the command under /bin/sh -c, each read of its output sent as "runner.progress"
// chunks of at most 8192 bytes in Base64, and at the end "runner.result" {task_id, b64} with
// the result's compact JSON in Base64. Exits when the connection ends.
'use strict';
const path = require('path');
const { spawn } = require('child_process');
const { io } = require(path.join(__dirname, '../../tests/peer/node_modules/socket.io-client'));

const CHUNK = 8192;
const port = Number(process.argv[2]);
const socket = io(`http://127.0.0.1:${port}`, { transports: ['websocket'], reconnection: false });

function progress(taskId, stream, data) {
  for (let at = 0; at < data.length; at += CHUNK) {
    const piece = data.subarray(at, Math.min(at + CHUNK, data.length));
    socket.emit('runner.progress', { b64: piece.toString('base64'), kind: 'output', stream, task_id: taskId });
  }
}

function runCommand(request) {
  const taskId = String(request.task_id);
  const child = spawn('/bin/sh', ['-c', String(request.command)], { stdio: ['ignore', 'pipe', 'pipe'] });
  const out = [];
  const err = [];
  child.stdout.on('data', (data) => {
    out.push(data);
    progress(taskId, 'stdout', data);
  });
  child.stderr.on('data', (data) => {
    err.push(data);
    progress(taskId, 'stderr', data);
  });
  child.on('close', (code) => {
    // Keys in the order our runner writes them; invalid UTF-8 becomes U+FFFD as there.
    const result = {
      exit_code: code,
      files: [],
      stderr: Buffer.concat(err).toString('utf8'),
      stdout: Buffer.concat(out).toString('utf8'),
      task_id: taskId,
    };
    const b64 = Buffer.from(JSON.stringify(result), 'utf8').toString('base64');
    socket.emit('runner.result', { b64, task_id: taskId });
  });
}

socket.on('connect', () => {
  socket.emit('runner.register', { name: 'node reference', platform: 'linux', runner_id: 'node-reference' });
});
socket.on('runner.run_command', runCommand);
socket.on('disconnect', () => process.exit(0));
socket.on('connect_error', (e) => {
  process.stderr.write(`node_runner: ${e.message}\n`);
  process.exit(1);
});
