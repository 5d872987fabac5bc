'use strict';
// How the test servers end a client's connection (peer.js and soak_service.js):
// "disconnect": socket.io DISCONNECT then close; "transport": Engine.IO close; "kill": TCP
// reset, no goodbye.
function drop(socket, how) {
  if (how === 'kill') {
    const ws = socket.conn.transport && socket.conn.transport.socket;
    if (ws && typeof ws.terminate === 'function') ws.terminate();
    else socket.conn.close();
  } else if (how === 'transport') {
    socket.conn.close();
  } else {
    socket.disconnect(true);
  }
}

module.exports = { drop };
