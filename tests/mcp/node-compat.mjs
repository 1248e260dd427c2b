// Registered with --import where Node is older than the test clients expect
// (Debian 12 ships Node 18): the few globals they use that Node 18 keeps
// behind flags, and, before Node 22, the conformance runner's one use of
// fs.globSync (gathering "**/checks.json" result files), served by a small
// walk that the loader puts in place of that import.
import { register } from 'node:module';

globalThis.crypto ??= (await import('node:crypto')).webcrypto;
globalThis.File ??= (await import('node:buffer')).File;
globalThis.CustomEvent ??= class CustomEvent extends Event {
  #detail;
  constructor(type, options = {}) {
    super(type, options);
    this.#detail = options.detail ?? null;
  }
  get detail() { return this.#detail; }
};

if (!(await import('node:fs')).globSync) {
  register(new URL('./node-compat-loader.mjs', import.meta.url));
}
