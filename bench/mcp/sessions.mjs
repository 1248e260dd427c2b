// Holds SESSIONS sessions open at once, each with its event stream (GET)
// open and one call made; prints "ready" and waits for stdin to close.
//   node sessions.mjs BASE SESSIONS
import http from 'node:http';

const [base, count] = [process.argv[2], Number(process.argv[3])];
const agent = new http.Agent({ keepAlive: true, maxSockets: Infinity });

function request(method, headers, body) {
  return new Promise((resolve, reject) => {
    const req = http.request(`${base}/mcp`, { method, agent, headers: {
      'content-type': 'application/json', accept: 'application/json, text/event-stream', ...headers } }, (res) => {
      if (method === 'GET') return resolve(res);  // the stream stays open
      let text = '';
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({ res, text }));
    });
    req.on('error', reject);
    req.end(body ? JSON.stringify(body) : undefined);
  });
}

const streams = [];
for (let i = 0; i < count; i++) {
  const init = await request('POST', {}, { jsonrpc: '2.0', id: 0, method: 'initialize',
    params: { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'bench', version: '1' } } });
  const sid = init.res.headers['mcp-session-id'];
  await request('POST', { 'mcp-session-id': sid }, { jsonrpc: '2.0', method: 'notifications/initialized' });
  streams.push(await request('GET', { 'mcp-session-id': sid }));
  const call = await request('POST', { 'mcp-session-id': sid },
    { jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'list_pages', arguments: { limit: 5 } } });
  if (call.res.statusCode !== 200) throw new Error(call.text);
}
console.log('ready');
process.stdin.resume();
process.stdin.on('end', () => process.exit(0));
