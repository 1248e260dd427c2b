// Load for the agent interface: sessions opened by hand (initialize, then
// initialized), then calls sent by each session in turn, all sessions at
// once; prints the latency percentiles of each kind of call in ms, as JSON.
//   node load.mjs BASE SESSIONS CALLS_PER_SESSION PAGES
// The wiki is bench/wiki/gen_wiki.py's: page i is "页面i" when i % 3 == 0, else "Page-i".
const [base, sessionsArg, callsArg, pagesArg] = process.argv.slice(2);
const sessions = Number(sessionsArg);
const calls = Number(callsArg);
const pages = Number(pagesArg);
const headers = { 'content-type': 'application/json', accept: 'application/json, text/event-stream' };

async function post(body, sid) {
  const res = await fetch(`${base}/mcp`, {
    method: 'POST', headers: sid ? { ...headers, 'mcp-session-id': sid } : headers, body: JSON.stringify(body),
  });
  const text = await res.text();
  if (res.status >= 300) throw new Error(`${res.status} ${text.slice(0, 200)}`);
  return { res, json: text ? JSON.parse(text) : null };
}

async function open() {
  const { res } = await post({ jsonrpc: '2.0', id: 0, method: 'initialize',
    params: { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'bench', version: '1' } } });
  const sid = res.headers.get('mcp-session-id');
  await post({ jsonrpc: '2.0', method: 'notifications/initialized' }, sid);
  return sid;
}

const pageId = (i) => (i % 3 === 0 ? '页面' : 'Page-') + i;
const words = ['注意力', '专家', 'retrieval', 'attention', '知识图谱', 'experts', '检索', 'adaptation'];
const times = { read_page: [], search_wiki: [] };
let seed = 7;
const rand = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };

async function session() {
  const sid = await open();
  for (let i = 0; i < calls; i++) {
    const kind = i % 2 === 0 ? 'read_page' : 'search_wiki';
    const args = kind === 'read_page' ? { id: pageId(rand(pages)) } : { query: words[rand(words.length)], limit: 10 };
    const t0 = process.hrtime.bigint();
    const { json } = await post({ jsonrpc: '2.0', id: i + 1, method: 'tools/call', params: { name: kind, arguments: args } }, sid);
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    if (json.error || json.result.isError) throw new Error(JSON.stringify(json).slice(0, 300));
    times[kind].push(ms);
  }
}

await Promise.all(Array.from({ length: sessions }, session));
const pct = (a, p) => { const s = [...a].sort((x, y) => x - y); return s[Math.min(s.length - 1, Math.floor(p * s.length))]; };
const out = {};
for (const [k, a] of Object.entries(times)) out[k] = { n: a.length, p50: pct(a, 0.5), p99: pct(a, 0.99) };
console.log(JSON.stringify(out));
