// A desktop whose only URL handler is a stub: XDG folders under `root` where one .desktop
// entry handles the given schemes by appending each URL it receives to a file. Pass `env`
// to the application (Driver.start({ env: { ...process.env, ...dirs.env } })); schemes left
// out have no handler, since the system's data folders are seen without their applications
// (GTK and the driver still find schemas, icons and the rest). `schemes: []` gives a desktop
// with no URL handler at all.
import fs from 'node:fs';
import path from 'node:path';

import { waitFor } from './webdriver.mjs';

export function urlHandlerDirs(root, { schemes = ['http', 'https', 'mailto'] } = {}) {
  const apps = path.join(root, 'data', 'applications');
  const config = path.join(root, 'config');
  const none = path.join(root, 'none');
  const system = path.join(root, 'system');
  const received = path.join(root, 'received');
  for (const dir of [apps, config, none, system]) fs.mkdirSync(dir, { recursive: true });
  const dataDirs = (process.env.XDG_DATA_DIRS || '/usr/local/share:/usr/share').split(':').filter(Boolean);
  for (const dir of dataDirs.filter((d) => fs.existsSync(d)).reverse()) {
    for (const name of fs.readdirSync(dir)) {
      if (name === 'applications') continue;
      fs.rmSync(path.join(system, name), { force: true });
      fs.symlinkSync(path.join(dir, name), path.join(system, name));
    }
  }
  const stub = path.join(root, 'hx-url-stub');
  fs.writeFileSync(stub, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${received}'\n`, { mode: 0o755 });
  if (schemes.length > 0) {
    fs.writeFileSync(path.join(apps, 'hx-url-stub.desktop'),
      '[Desktop Entry]\nType=Application\nName=URL stub\nNoDisplay=true\n'
      + `Exec=${stub} %u\nMimeType=${schemes.map((s) => `x-scheme-handler/${s};`).join('')}\n`);
    fs.writeFileSync(path.join(config, 'mimeapps.list'), '[Default Applications]\n'
      + schemes.map((s) => `x-scheme-handler/${s}=hx-url-stub.desktop\n`).join(''));
  }
  const read = () => (fs.existsSync(received) ? fs.readFileSync(received, 'utf8').split('\n').filter(Boolean) : []);
  return {
    env: {
      XDG_DATA_HOME: path.join(root, 'data'),
      XDG_DATA_DIRS: system,
      XDG_CONFIG_HOME: config,
      XDG_CONFIG_DIRS: none,
    },
    // The URLs received so far, in the order the stub wrote them.
    received: read,
    // Waits until the stub has received `url` (the handler runs as a process of its own).
    waitForUrl: (url) => waitFor(() => read().includes(url), { what: `the stub handler to receive ${url}` }),
  };
}
