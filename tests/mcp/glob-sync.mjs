// fs.globSync for the one pattern shape the conformance runner uses ("**/name").
import fs from 'node:fs';
import path from 'node:path';

export function globSync(pattern, opts = {}) {
  const base = opts.cwd || process.cwd();
  const name = path.basename(pattern);
  const out = [];
  const walk = (dir) => {
    for (const e of fs.readdirSync(path.join(base, dir), { withFileTypes: true })) {
      const rel = dir ? path.join(dir, e.name) : e.name;
      if (e.isDirectory()) walk(rel);
      else if (e.name === name) out.push(rel);
    }
  };
  walk('');
  return out;
}
