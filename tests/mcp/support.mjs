// Shared fixtures of the agent-interface tests: the real lorewell-server on a
// free loopback port over a temporary data directory (kept across a restart
// when asked), the official MCP client connected to it, and small real
// Word documents made with python-docx.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { launchServer } from '../fixtures/server-process.mjs';

export { freePort, sleep } from '../fixtures/server-process.mjs';

export function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'lorewell-mcp-'));
}

// Starts the server over tmp/data (made when missing); env adds to the environment.
export async function startServer(tmp = tempDir(), extraEnv = {}) {
  const bin = process.env.LOREWELL_SERVER_BIN;
  if (!bin) throw new Error('LOREWELL_SERVER_BIN is not set (run through tests/mcp/run.sh)');
  const dataDir = path.join(tmp, 'data');
  const home = path.join(tmp, 'home');
  fs.mkdirSync(dataDir, { recursive: true });
  fs.mkdirSync(home, { recursive: true });
  const env = { ...process.env, HOME: home, PATH: `${path.dirname(bin)}:${process.env.PATH}`, TMPDIR: tmp, ...extraEnv };
  if (!('LOREWELL_TOKEN' in extraEnv)) delete env.LOREWELL_TOKEN;
  const server = await launchServer({ bin, dataDir, env, cwd: tmp });
  return {
    base: server.base, dataDir, tmp, pid: server.pid,
    output: server.output,
    // Stops the process; the data stays unless remove is set.
    async stop({ remove = true } = {}) {
      await server.stop();
      if (remove) fs.rmSync(tmp, { recursive: true, force: true });
    },
  };
}

export async function connect(base, opts = {}) {
  const client = new Client({ name: 'lorewell-test', version: '1.0.0' });
  const transport = new StreamableHTTPClientTransport(new URL(`${base}/mcp`), opts);
  await client.connect(transport);
  return { client, transport };
}

// A real Word document made by python-docx, with a heading, paragraphs and a table.
export function makeDocx(dir, name, paragraphs) {
  const file = path.join(dir, name);
  const script = [
    'import sys, docx',
    'd = docx.Document()',
    'd.add_heading(sys.argv[2], level=1)',
    'for p in sys.argv[3:]: d.add_paragraph(p)',
    't = d.add_table(rows=2, cols=2)',
    't.cell(0, 0).text = "模型"; t.cell(0, 1).text = "参数"',
    't.cell(1, 0).text = "Mixtral"; t.cell(1, 1).text = "47B"',
    'd.save(sys.argv[1])',
  ].join('\n');
  execFileSync('/usr/bin/python3', ['-c', script, file, paragraphs[0], ...paragraphs.slice(1)]);
  return file;
}

export async function upload(base, file, headers = {}) {
  const form = new FormData();
  form.append('file', new Blob([fs.readFileSync(file)]), path.basename(file));
  const res = await fetch(`${base}/api/files`, { method: 'POST', body: form, headers });
  return { status: res.status, body: await res.json() };
}

export async function getJson(base, p) {
  const res = await fetch(`${base}${p}`);
  return res.json();
}

// A raw POST to /mcp, for what the client library would never send.
export async function rawPost(base, body, headers = {}) {
  const res = await fetch(`${base}/mcp`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', accept: 'application/json, text/event-stream', ...headers },
    body: typeof body === 'string' ? body : JSON.stringify(body),
  });
  const text = await res.text();
  let json = null;
  try { json = JSON.parse(text); } catch { /* an event stream or nothing */ }
  return { status: res.status, headers: res.headers, text, json };
}

export const initializeMessage = (id = 1) => ({
  jsonrpc: '2.0', id, method: 'initialize',
  params: { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'raw', version: '1' } },
});

// A session opened by hand: its ID, for raw requests.
export async function rawSession(base, headers = {}) {
  const init = await rawPost(base, initializeMessage(), headers);
  const id = init.headers.get('mcp-session-id');
  await rawPost(base, { jsonrpc: '2.0', method: 'notifications/initialized' }, { 'mcp-session-id': id, ...headers });
  return id;
}
