// The loader half of node-compat.mjs.
const shim = new URL('./glob-sync.mjs', import.meta.url).href;

export async function load(url, context, nextLoad) {
  const out = await nextLoad(url, context);
  if (!url.includes('@modelcontextprotocol/conformance/dist/')) return out;
  const text = String(out.source);
  if (!text.includes('globSync as ')) return out;
  const name = text.match(/globSync as (\w+),/)[1];
  // The import goes after the "#!" line, which must stay first.
  const source = text.replace(/globSync as \w+,/, '').replace(/^(#![^\n]*\n)?/,
    (shebang) => `${shebang}import { globSync as ${name} } from ${JSON.stringify(shim)};\n`);
  return { ...out, source };
}
