// A loopback HTTP server on a port of the system's choosing, serving fixed pages (or, for a
// function, its own answer): the foreign origin of the GUI tests. `requests` lists every
// path asked for, query included.
import http from 'node:http';

export async function serve(pages) {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    const path = new URL(req.url, 'http://127.0.0.1').pathname;
    const body = pages[path];
    if (typeof body === 'function') {
      body(req, res);
      return;
    }
    if (body === undefined) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
      return;
    }
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
