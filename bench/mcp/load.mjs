// Load for the agent interface: sessions opened by hand (initialize, then
// initialized), then calls sent by each session in turn, all sessions at
// once; prints, as JSON, the latency percentiles of each kind of call in ms,
// and with a server PID the server's CPU per call (and always our own).
//   node load.mjs BASE SESSIONS CALLS_PER_SESSION PAGES [SERVER_PID] [KINDS]
// KINDS: the calls, taken in turn (default "read_page,search_wiki").
// PACE_MS=N in the environment: each session starts a call every N ms (from
// its own random offset) instead of at once after the last answer, so the
// sessions are busy together without the machine being saturated.
// The wiki is bench/wiki/gen_wiki.py's: page i is "页面i" when i % 3 == 0, else "Page-i".
//
// Each session is one kept-alive connection spoken to in plain HTTP/1.1: a
// general-purpose client (fetch) costs more CPU per call than the server
// does, and on a small machine that cost would be measured as the server's
// latency. A call is timed from its write to the last byte of its answer.
import net from 'node:net';
import fs from 'node:fs';

const [base, sessionsArg, callsArg, pagesArg, pidArg, kindsArg] = process.argv.slice(2);
const kinds = (kindsArg || 'read_page,search_wiki').split(',');
const sessions = Number(sessionsArg);
const calls = Number(callsArg);
const pages = Number(pagesArg);
const url = new URL(base);

class Connection {
  constructor() {
    this.socket = net.connect({ host: url.hostname, port: Number(url.port) });
    this.socket.setNoDelay(true);
    this.buf = Buffer.alloc(0);
    this.waiting = null;
    this.socket.on('data', (chunk) => {
      this.buf = this.buf.length ? Buffer.concat([this.buf, chunk]) : chunk;
      this.settle();
    });
    this.socket.on('error', (e) => this.waiting?.reject(e));
    this.socket.on('close', () => this.waiting?.reject(new Error('connection closed')));
  }

  // One answer, once whole: its status, lower-cased headers and body text.
  settle() {
    const end = this.buf.indexOf('\r\n\r\n');
    if (end < 0 || !this.waiting) return;
    const head = this.buf.subarray(0, end).toString('latin1').split('\r\n');
    const headers = {};
    for (const line of head.slice(1)) {
      const colon = line.indexOf(':');
      headers[line.slice(0, colon).toLowerCase()] = line.slice(colon + 1).trim();
    }
    if (!('content-length' in headers)) return this.waiting.reject(new Error(`no length: ${head[0]}`));
    const length = Number(headers['content-length']);
    if (this.buf.length < end + 4 + length) return;
    const body = this.buf.subarray(end + 4, end + 4 + length).toString('utf8');
    this.buf = this.buf.subarray(end + 4 + length);
    const w = this.waiting;
    this.waiting = null;
    w.resolve({ status: Number(head[0].split(' ')[1]), headers, body });
  }

  post(body, sid) {
    const bytes = Buffer.from(JSON.stringify(body));
    const head =
      `POST ${url.pathname.replace(/\/$/, '')}/mcp HTTP/1.1\r\nHost: ${url.host}\r\n` +
      'Content-Type: application/json\r\nAccept: application/json, text/event-stream\r\n' +
      (sid ? `Mcp-Session-Id: ${sid}\r\n` : '') +
      `Content-Length: ${bytes.length}\r\n\r\n`;
    return new Promise((resolve, reject) => {
      this.waiting = { resolve, reject };
      this.socket.write(Buffer.concat([Buffer.from(head), bytes]));
    });
  }
}

async function open() {
  const conn = new Connection();
  const init = await conn.post({ jsonrpc: '2.0', id: 0, method: 'initialize',
    params: { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'bench', version: '1' } } });
  if (init.status !== 200) throw new Error(`initialize: ${init.status} ${init.body.slice(0, 200)}`);
  const sid = init.headers['mcp-session-id'];
  await conn.post({ jsonrpc: '2.0', method: 'notifications/initialized' }, sid);
  return { conn, sid };
}

const pageId = (i) => (i % 3 === 0 ? '页面' : 'Page-') + i;
const words = ['注意力', '专家', 'retrieval', 'attention', '知识图谱', 'experts', '检索', 'adaptation'];
const times = Object.fromEntries(kinds.map((k) => [k, []]));
let seed = 7;
const rand = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };

const pace = Number(process.env.PACE_MS || 0);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function run({ conn, sid }) {
  const start = performance.now() + (pace ? Math.random() * pace : 0);
  for (let i = 0; i < calls; i++) {
    if (pace) {
      const wait = start + i * pace - performance.now();
      if (wait > 0) await sleep(wait);
    }
    const kind = kinds[i % kinds.length];
    const args = kind === 'read_page' ? { id: pageId(rand(pages)) } : { query: words[rand(words.length)], limit: 10 };
    const body = { jsonrpc: '2.0', id: i + 1, method: 'tools/call', params: { name: kind, arguments: args } };
    const t0 = process.hrtime.bigint();
    const res = await conn.post(body, sid);
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    // A result, not an error: told by the reply's start and its one unescaped
    // "isError" key, without parsing every page (the parse would be most of
    // this process's CPU per call).
    const ok = res.status === 200 && res.body.startsWith(`{"jsonrpc":"2.0","id":${i + 1},"result":`) &&
      res.body.endsWith('"isError":false}}');
    if (!ok) throw new Error(res.body.slice(0, 300));
    times[kind].push(ms);
  }
  conn.socket.end();
}

// CPU time (user + system) of a process so far, in ms.
const cpuOf = (pid) => {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;  // utime, stime at 100 ticks a second
};

// Every session is open before the clock starts.
const opened = await Promise.all(Array.from({ length: sessions }, open));
const server0 = pidArg ? cpuOf(pidArg) : 0;
const own0 = process.cpuUsage();
const wall0 = process.hrtime.bigint();
await Promise.all(opened.map(run));
const wall = Number(process.hrtime.bigint() - wall0) / 1e6;
const own = process.cpuUsage(own0);
const total = sessions * calls;
const pct = (a, p) => { const s = [...a].sort((x, y) => x - y); return s[Math.min(s.length - 1, Math.floor(p * s.length))]; };
const out = {};
for (const [k, a] of Object.entries(times)) out[k] = { n: a.length, p50: pct(a, 0.5), p99: pct(a, 0.99) };
out.calls_per_s = Math.round((total * 1000) / wall);
out.client_cpu_ms_per_call = (own.user + own.system) / 1000 / total;
if (pidArg) out.server_cpu_ms_per_call = (cpuOf(pidArg) - server0) / total;
console.log(JSON.stringify(out));
