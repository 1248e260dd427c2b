// The error sentences without a browser: each kind of the tool's messages
// (as docs/scrivolex.md lists them) finds its sentence, and server paths are
// cut to file names while element paths stay.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

// The page's modules are plain .js files: Node before 20 reads such a file as
// CommonJS unless a package says otherwise, so they are loaded from a copy
// inside one that does.
const webJs = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'web', 'js');
const copy = fs.mkdtempSync(path.join(os.tmpdir(), 'lorewell-web-js-'));
fs.cpSync(webJs, copy, { recursive: true });
fs.writeFileSync(path.join(copy, 'package.json'), '{"type":"module"}');
const { classifyError, stripPaths } = await import(pathToFileURL(path.join(copy, 'errors.js')).href);
fs.rmSync(copy, { recursive: true, force: true });

test('each kind of raw message gets its sentence', () => {
  const cases = [
    ['scrivolex: /d/raw/sources/a.docx: the document is encrypted (password-protected); it cannot be read without the password', 'encrypted'],
    ['scrivolex: x.doc: this is a legacy binary Office file (Word/Excel/PowerPoint 97-2003, OLE2), not an Office Open XML package', 'legacy'],
    ['scrivolex: x.docx: out of memory: the document needs more than the limit of 100 bytes (raise it with --max-memory N or SCRIVOLEX_MEMORY_LIMIT)', 'memory'],
    ['scrivolex: x.docx: part word/document.xml inflates past the per-part limit of 10 bytes (a zip bomb?); refusing to read it', 'too-large'],
    ['scrivolex: x.docx: zip entries A and B overlap (they share compressed bytes, a zip bomb?); refusing to read the package', 'too-large'],
    ['scrivolex: /tmp/p.docx: this is a named pipe (FIFO), not a regular file', 'not-regular'],
    ['scrivolex: x.docx: not a zip archive, so not an Office Open XML package', 'not-zip'],
    ['scrivolex: x.docx: the zip archive is truncated or damaged (its central directory cannot be read)', 'not-zip'],
    ['scrivolex: x.docx: the zip archive is empty, so it holds no document', 'not-zip'],
    ['scrivolex: x.docx: part word/document.xml is not well-formed XML: mismatched tag at byte 9', 'damaged'],
    ['scrivolex: bad selector at position 12: expected "]" in "p[x"', 'bad-selector'],
    ['scrivolex: x.docx: no element at /body[1]/paragraph[99]', 'bad-path'],
    ['文件不存在', 'not-found'],
    ['something nobody foresaw', 'unknown'],
    ['', 'unknown'],
  ];
  for (const [raw, kind] of cases) {
    const got = classifyError(raw);
    assert.equal(got.kind, kind, raw);
    assert.match(got.sentence, /[\u4e00-\u9fff]/, raw);
  }
});

test('absolute paths become file names; element paths and plain text stay', () => {
  const cases = [
    ['scrivolex: /srv/data/raw/sources/报告.docx: not a zip archive', 'scrivolex: 报告.docx: not a zip archive'],
    ['open "/tmp/lorewell-x/out.png" failed', 'open "out.png" failed'],
    ['(/home/u/a b.docx)', '(a b.docx)'],
    ['no element at /body[1]/paragraph[99]', 'no element at /body[1]/paragraph[99]'],
    ['no element at /body', 'no element at /body'],
    ['ratio 3/4 kept', 'ratio 3/4 kept'],
    [null, ''],
  ];
  for (const [raw, want] of cases) assert.equal(stripPaths(raw), want, String(raw));
});
