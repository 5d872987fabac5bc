// Every file, folder and link below `dir` with its content or target, to compare a folder
// before and after something that must not change it.
import fs from 'node:fs';
import path from 'node:path';

export function snapshot(dir) {
  const out = {};
  const walk = (at) => {
    for (const entry of fs.readdirSync(at, { withFileTypes: true })) {
      const full = path.join(at, entry.name);
      const rel = path.relative(dir, full);
      if (entry.isSymbolicLink()) out[rel] = `-> ${fs.readlinkSync(full)}`;
      else if (entry.isDirectory()) { out[rel] = 'dir'; walk(full); }
      else out[rel] = fs.readFileSync(full, 'latin1');
    }
  };
  walk(dir);
  return out;
}
