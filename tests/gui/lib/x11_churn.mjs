// Run as a program: windows that come and go on $DISPLAY until this process is killed, as the
// windows of other tests do on a shared X server, only faster. It speaks the X protocol itself
// over the display's socket: one process, one or two windows at a time, each created, mapped
// and destroyed a millisecond or so later, far off the screen, so none is ever under the
// pointer and no other client's tree walk gets longer. It says "churning" once it has begun.
import net from 'node:net';

const display = /^:(\d+)/.exec(process.env.DISPLAY ?? '');
if (!display) {
  console.error('x11_churn: DISPLAY is not a local display');
  process.exit(2);
}

const socket = net.createConnection(`/tmp/.X11-unix/X${display[1]}`);
// Connection set-up: little-endian, protocol 11.0, no authorization.
const setup = Buffer.alloc(12);
setup.write('l', 0, 'latin1');
setup.writeUInt16LE(11, 2);
socket.write(setup);

let reply = Buffer.alloc(0);
socket.on('data', function onSetup(chunk) {
  reply = Buffer.concat([reply, chunk]);
  if (reply.length < 8) return;
  if (reply[0] !== 1) {
    console.error(`x11_churn: the X server refused the connection (status ${reply[0]})`);
    process.exit(2);
  }
  if (reply.length < 8 + reply.readUInt16LE(6) * 4) return;
  socket.off('data', onSetup);
  socket.on('data', () => { /* errors and events: nothing to do */ });
  const idBase = reply.readUInt32LE(12);
  const idMask = reply.readUInt32LE(16);
  const vendorLength = reply.readUInt16LE(24);
  const formats = reply[29];
  const screenAt = 40 + Math.ceil(vendorLength / 4) * 4 + formats * 8;
  churn(reply.readUInt32LE(screenAt), idBase, idMask);
});
socket.on('error', (error) => {
  console.error(`x11_churn: ${error.message}`);
  process.exit(2);
});

function churn(root, idBase, idMask) {
  const ids = [idBase | 1, idBase | (2 & idMask)];
  let turn = 0;
  const request = (opcode, words) => {
    const buf = Buffer.alloc(4 + words.length * 4);
    buf[0] = opcode;
    buf.writeUInt16LE(1 + words.length, 2);
    words.forEach((w, i) => buf.writeUInt32LE(w >>> 0, 4 + i * 4));
    return buf;
  };
  const step = () => {
    const id = ids[turn++ % 2];
    // CreateWindow (depth, visual and class taken from the parent) at 5000,5000, 20x20;
    // MapWindow; then DestroyWindow of the window made one step earlier.
    const create = request(1, [id, root, (5000 << 16) | 5000, (20 << 16) | 20, 0, 0, 0]);
    const other = ids[turn % 2];
    const ok = socket.write(Buffer.concat([create, request(8, [id]), request(4, [other])]));
    if (ok) setTimeout(step, 1);
    else socket.once('drain', step);
  };
  step();
  process.stdout.write('churning\n');
}
