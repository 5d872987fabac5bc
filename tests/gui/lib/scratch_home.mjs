// HOME and the XDG data, cache and config folders of one application instance, created in a
// temporary folder of its own (remove `root` afterwards).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export function scratchHome(prefix, base = process.env) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const env = { ...base, HOME: path.join(root, 'home') };
  fs.mkdirSync(env.HOME, { recursive: true });
  for (const [name, dir] of [['XDG_DATA_HOME', 'data'], ['XDG_CACHE_HOME', 'cache'], ['XDG_CONFIG_HOME', 'config']]) {
    env[name] = path.join(root, dir);
    fs.mkdirSync(env[name], { recursive: true });
  }
  return { root, env };
}
