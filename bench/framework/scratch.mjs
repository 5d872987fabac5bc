// HOME and XDG folders of one benchmark run in a temporary folder.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export function scratchEnv() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'hx-bench-'));
  const env = { ...process.env, HOME: path.join(root, 'home') };
  fs.mkdirSync(env.HOME);
  for (const [name, dir] of [['XDG_DATA_HOME', 'data'], ['XDG_CACHE_HOME', 'cache'], ['XDG_CONFIG_HOME', 'config']]) {
    env[name] = path.join(root, dir);
    fs.mkdirSync(env[name]);
  }
  return { root, env, cleanup: () => fs.rmSync(root, { recursive: true, force: true }) };
}
