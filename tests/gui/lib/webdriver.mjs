// A small W3C WebDriver client for our GUI tests (Node 18 or later, built-in fetch only).
// It starts /usr/bin/WebKitWebDriver on a free port in its own process group - inside a
// fresh `dbus-run-session` so every app instance has a bus of its own - creates a session
// that launches the application with --automation, and kills the whole group at the end.
import { spawn } from 'node:child_process';
import net from 'node:net';

export const DRIVER = '/usr/bin/WebKitWebDriver';
export const TIMEOUT_MS = 30_000;
const POLL_MS = 50;

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `fn` until it returns a truthy value; throws after `timeoutMs`.
export async function waitFor(fn, { timeoutMs = TIMEOUT_MS, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const value = await fn();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
    }
    await sleep(POLL_MS);
  }
}

export class WebDriverError extends Error {
  constructor(error, message) {
    super(`${error}: ${message}`);
    this.error = error;
    this.detail = message;
  }
}

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
  }

  cmd(method, path, body) {
    return this.driver.request(method, `/session/${this.id}${path}`, body);
  }

  executeSync(script, args = []) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }

  // `script` gets its arguments and, last, the callback that ends the call.
  executeAsync(script, args = []) {
    return this.cmd('POST', '/execute/async', { script, args });
  }

  // Runs `body` (an async function's text) in the page: {ok: value} or {rejected: text}.
  async evalAsync(body, args = []) {
    const wrapped = `const done = arguments[arguments.length - 1];
      const args = Array.prototype.slice.call(arguments, 0, -1);
      (async function () { ${body} }).apply(null, args)
        .then((v) => done({ ok: v === undefined ? null : v }),
              (e) => done({ rejected: typeof e === 'string' ? e : String(e && e.message || e) }));`;
    return this.executeAsync(wrapped, args);
  }

  // The page's promise of invoking `cmd`: {ok: value} or {rejected: text}.
  invoke(cmd, args = {}) {
    return this.evalAsync('return await window.__HX__.invoke(args[0], args[1]);', [cmd, args]);
  }

  // A test-only automation command (`plugin:hx-automation|{cmd}`): its answer, or an error
  // naming the command when it was refused.
  async automation(cmd, args = {}) {
    const answer = await this.invoke(`plugin:hx-automation|${cmd}`, args);
    if (!answer || !('ok' in answer)) throw new Error(`${cmd}: ${JSON.stringify(answer)}`);
    return answer.ok;
  }

  url() { return this.cmd('GET', '/url'); }
  title() { return this.cmd('GET', '/title'); }
  navigate(url) { return this.cmd('POST', '/url', { url }); }
  // The browser's Back, answered once the page it returns to stands (a page restored from the
  // page cache fires no load event, which a script's own history.back() would leave the driver
  // waiting for).
  back() { return this.cmd('POST', '/back', {}); }
  refresh() { return this.cmd('POST', '/refresh', {}); }
  windowHandle() { return this.cmd('GET', '/window'); }
  windowHandles() { return this.cmd('GET', '/window/handles'); }
  switchTo(handle) { return this.cmd('POST', '/window', { handle }); }
  closeWindow() { return this.cmd('DELETE', '/window'); }
  windowRect() { return this.cmd('GET', '/window/rect'); }
  setWindowRect(rect) { return this.cmd('POST', '/window/rect', rect); }

  // Waits until `expression` is truthy in the page.
  waitForScript(expression, what = expression) {
    return waitFor(() => this.executeSync(`return (${expression});`), { what });
  }

  // A PNG of the viewport, after two animation frames so the current frame is on screen.
  async screenshot() {
    await this.executeAsync(
      'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
    const b64 = await this.cmd('GET', '/screenshot');
    return Buffer.from(b64, 'base64');
  }

  async close() {
    await this.driver.request('DELETE', `/session/${this.id}`).catch(() => {});
  }
}

export class Driver {
  constructor(child, port) {
    this.child = child;
    this.port = port;
    this.base = `http://127.0.0.1:${port}`;
    this.log = '';
    child.stdout?.on('data', (d) => { this.log += d; });
    child.stderr?.on('data', (d) => { this.log += d; });
    this.exited = new Promise((resolve) => child.on('exit', resolve));
  }

  // Starts the driver (by default on a D-Bus session of its own).
  static async start({ env = process.env, ownBus = true } = {}) {
    const port = await freePort();
    const argv = ownBus ? ['dbus-run-session', '--', DRIVER, `--port=${port}`] : [DRIVER, `--port=${port}`];
    const child = spawn(argv[0], argv.slice(1), {
      env: { NO_AT_BRIDGE: '1', ...env },
      detached: true, // own process group: the driver, the bus and the app end together
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const driver = new Driver(child, port);
    try {
      await waitFor(async () => {
        if (child.exitCode !== null) throw new Error(`driver exited: ${driver.log}`);
        const status = await driver.request('GET', '/status');
        return status && status.ready;
      }, { what: 'WebKitWebDriver to listen' });
    } catch (error) {
      await driver.stop();  // the bus and the driver must not outlive a failed start
      throw error;
    }
    return driver;
  }

  async request(method, path, body) {
    const init = { method, signal: AbortSignal.timeout(TIMEOUT_MS), headers: {} };
    if (body !== undefined) {
      init.body = JSON.stringify(body);
      init.headers['content-type'] = 'application/json';
    }
    const response = await fetch(this.base + path, init);
    const text = await response.text();
    const json = text ? JSON.parse(text) : {};
    const value = json.value;
    if (!response.ok) {
      throw new WebDriverError(value?.error ?? `HTTP ${response.status}`, value?.message ?? text);
    }
    return value;
  }

  // Launches `binary` with `args` (always including --automation) and opens a session on
  // its first window.
  async newSession(binary, args = ['--automation']) {
    const value = await this.request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    });
    return new Session(this, value.sessionId);
  }

  // Ends the whole group, also when its leader is already gone and members remain.
  async stop() {
    try { process.kill(-this.child.pid, 'SIGTERM'); } catch { /* already gone */ }
    if (this.child.exitCode === null && this.child.signalCode === null) {
      await Promise.race([this.exited, sleep(5000)]);
    }
    try { process.kill(-this.child.pid, 'SIGKILL'); } catch { /* already gone */ }
  }
}

// Starts a driver and a session of `binary`; `fn(session, driver)` runs the test; the
// session and the driver's whole process group always end afterwards.
export async function withApp(binary, fn, { env, args } = {}) {
  const driver = await Driver.start({ env });
  let session;
  try {
    session = await driver.newSession(binary, args);
    return await fn(session, driver);
  } finally {
    if (session) await session.close();
    await driver.stop();
  }
}
