// On Node older than 22, the conformance runner's one use of fs.globSync
// (gathering "**/checks.json" result files) is served by a small walk:
// registered with --import, it rewrites that import as the module loads.
import { register } from 'node:module';

if (!(await import('node:fs')).globSync) {
  register(new URL('./node20-loader.mjs', import.meta.url));
}
