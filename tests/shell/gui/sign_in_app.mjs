// What the sign-in window's GUI tests share: the real executable in a scratch home, whose main
// page records every "mcp-oauth-redirect" payload, beside a local connector server.
import fs from 'node:fs';

import { serve } from '../../gui/lib/http_server.mjs';
import { scratchHome } from '../../gui/lib/scratch_home.mjs';
import { Driver } from '../../gui/lib/webdriver.mjs';

const AUTOMATION = (cmd) => `plugin:hx-automation|${cmd}`;

export async function startSignInApp(app, prefix, pages) {
  const { root, env } = scratchHome(prefix);
  const server = await serve(pages);
  const driver = await Driver.start({ env });
  const session = await driver.newSession(app);
  await session.waitForScript("document.readyState === 'complete'");
  const mainHandle = await session.windowHandle();
  await session.evalAsync(`
    window.__redirects = [];
    await window.__HX__.listen('mcp-oauth-redirect', (e) => window.__redirects.push(e.payload));`);
  return {
    session,
    server,
    mainHandle,
    open: (url) => session.invoke('cmd_open_oauth_window', { url }),
    redirects: () => session.executeSync('return window.__redirects;'),
    signInExists: async () => (await session.invoke(AUTOMATION('window_state'), { label: 'mcp-oauth' })).ok !== undefined,
    stop: async () => {
      await session.close();
      await driver.stop();
      await server.close();
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}
