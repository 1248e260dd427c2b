// Converts one file to Markdown with markitdown-js and prints it:
//   node peers.cjs markitdown FILE
// A failure prints nothing on standard output and exits 1, so the judge
// scores that run from an empty output.
const path = require("path");

async function convert(tool, file) {
  if (tool === "markitdown") {
    const Markitdown = require("markitdown-js").default;
    const result = await new Markitdown().convert(path.resolve(file));
    return result ? result.textContent : "";
  }
  throw new Error(`unknown tool ${tool}`);
}

convert(process.argv[2], process.argv[3]).then(
  (text) => process.stdout.write(text || ""),
  (err) => {
    process.stderr.write(`${err && err.message ? err.message : err}\n`);
    process.exit(1);
  },
);
