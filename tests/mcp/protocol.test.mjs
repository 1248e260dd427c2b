// The transport's and JSON-RPC's refusals, sent raw: each answered with the
// right status and code, and none of them changes anything.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { connect, getJson, initializeMessage, makeDocx, rawPost, rawSession, startServer, upload } from './support.mjs';

// What a refused request must leave as it was: the pages, the log, the sources.
async function snapshot(server) {
  const pages = await getJson(server.base, '/api/wiki/pages');
  const log = fs.readFileSync(path.join(server.dataDir, 'log.md'), 'utf8');
  const sources = fs.readdirSync(path.join(server.dataDir, 'raw', 'sources')).sort();
  return JSON.stringify({ pages: pages.data.total, ids: pages.data.pages.map((p) => p.id), log, sources });
}

const aPage = { id: 'X', title: 'X', type: 'concept', body: '导语。' };

test('malformed JSON-RPC is answered with its code and changes nothing', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const sid = await rawSession(server.base);
  const s = { 'mcp-session-id': sid };
  const before = await snapshot(server);
  const call = (id, args) => ({ jsonrpc: '2.0', id, method: 'tools/call', params: { name: 'write_page', arguments: args } });
  const cases = [
    ['parse error', '{"jsonrpc":"2.0","id":1,', -32700],
    ['bad version', { ...call(2, aPage), jsonrpc: '1.0' }, -32600],
    ['missing method', { jsonrpc: '2.0', id: 3 }, -32600],
    ['id of the wrong kind', { ...call(4, aPage), id: { a: 1 } }, -32600],
    ['unknown method', { jsonrpc: '2.0', id: 5, method: 'pages/write', params: {} }, -32601],
    ['params not an object', { jsonrpc: '2.0', id: 6, method: 'tools/call', params: [1] }, -32602],
    ['unknown tool', { jsonrpc: '2.0', id: 7, method: 'tools/call', params: { name: 'format_disk', arguments: {} } }, -32602],
    ['missing argument', { jsonrpc: '2.0', id: 8, method: 'tools/call', params: { name: 'delete_page', arguments: {} } }, -32602],
    ['argument of the wrong kind', { jsonrpc: '2.0', id: 9, method: 'tools/call', params: { name: 'read_source', arguments: { name: 'a', offset: 'x' } } }, -32602],
    ['empty batch', [], -32600],
    ['huge batch', Array.from({ length: 5000 }, (_, i) => call(100 + i, { ...aPage, id: `P${i}` })), -32600],
  ];
  for (const [what, body, code] of cases) {
    const res = await rawPost(server.base, body, s);
    assert.ok(res.json, `${what}: a JSON answer (${res.status} ${res.text.slice(0, 200)})`);
    const reply = Array.isArray(res.json) ? res.json[0] : res.json;
    assert.equal(reply.error?.code, code, `${what}: ${res.text.slice(0, 200)}`);
  }
  // A notification with a missing id gets no reply, and is not run as a request.
  const note = await rawPost(server.base, { jsonrpc: '2.0', method: 'tools/call', params: { name: 'write_page', arguments: aPage } }, s);
  assert.equal(note.status, 202);
  assert.equal(await snapshot(server), before);
});

test('a batch answers each request in its own slot', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const sid = await rawSession(server.base);
  const res = await rawPost(server.base, [
    { jsonrpc: '2.0', id: 'a', method: 'ping' },
    { jsonrpc: '2.0', id: 'b', method: 'nope' },
    { jsonrpc: '2.0', method: 'notifications/initialized' },
  ], { 'mcp-session-id': sid });
  assert.equal(res.status, 200);
  assert.deepEqual(res.json.map((r) => [r.id, r.error?.code ?? 'ok']), [['a', 'ok'], ['b', -32601]]);
});

test('sessions: unknown ones are 404, a deleted one is gone, headers are checked', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const ping = { jsonrpc: '2.0', id: 1, method: 'ping' };
  assert.equal((await rawPost(server.base, ping)).status, 400, 'no session');
  assert.equal((await rawPost(server.base, ping, { 'mcp-session-id': '0'.repeat(32) })).status, 404);
  const sid = await rawSession(server.base);
  assert.match(sid, /^[0-9a-f]{32}$/);
  assert.equal((await rawPost(server.base, ping, { 'mcp-session-id': sid })).status, 200);
  assert.equal((await rawPost(server.base, ping, { 'mcp-session-id': sid, 'mcp-protocol-version': '1999-01-01' })).status, 400);
  assert.equal((await rawPost(server.base, ping, { 'mcp-session-id': sid, accept: 'text/html' })).status, 406);
  assert.equal((await rawPost(server.base, ping, { 'mcp-session-id': sid, 'content-type': 'text/plain' })).status, 415);
  const del = await fetch(`${server.base}/mcp`, { method: 'DELETE', headers: { 'mcp-session-id': sid } });
  assert.equal(del.status, 200);
  assert.equal((await rawPost(server.base, ping, { 'mcp-session-id': sid })).status, 404);
  // An older client is answered in its own version; an unknown version gets ours.
  const old = await rawPost(server.base, { ...initializeMessage(), params: { ...initializeMessage().params, protocolVersion: '2024-11-05' } });
  assert.equal(old.json.result.protocolVersion, '2024-11-05');
  const future = await rawPost(server.base, { ...initializeMessage(), params: { ...initializeMessage().params, protocolVersion: '2099-01-01' } });
  assert.equal(future.json.result.protocolVersion, '2025-11-25');
});

test('a foreign Origin is refused; loopback, same host and none are let in', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const host = new URL(server.base).host;
  const cases = [
    ['https://evil.example', 403],
    ['http://localhost.evil.example:3000', 403],
    ['null', 403],
    ['http://localhost:6274', 200],
    ['http://127.0.0.1:1234', 200],
    [`http://${host}`, 200],
  ];
  for (const [origin, status] of cases) {
    const res = await rawPost(server.base, initializeMessage(), { origin });
    assert.equal(res.status, status, origin);
  }
  assert.equal((await rawPost(server.base, initializeMessage())).status, 200, 'no Origin');
});

test('with a token set, /mcp and every write need it, and a refusal leaves no trace', async (t) => {
  const server = await startServer(undefined, { LOREWELL_TOKEN: 's3cret-token' });
  t.after(() => server.stop());
  const good = { authorization: 'Bearer s3cret-token' };
  const doc = makeDocx(server.tmp, 'secret.docx', ['标题', '内容。']);
  const before = await snapshot(server);
  for (const auth of [{}, { authorization: 'Bearer wrong' }, { authorization: 's3cret-token' }]) {
    const mcp = await rawPost(server.base, initializeMessage(), auth);
    assert.equal(mcp.status, 401);
    assert.match(mcp.headers.get('www-authenticate'), /^Bearer/);
    assert.equal((await upload(server.base, doc, auth)).status, 401);
    const put = await fetch(`${server.base}/api/wiki/edit/X`, { method: 'PUT', body: JSON.stringify(aPage), headers: auth });
    assert.equal(put.status, 401);
    const del = await fetch(`${server.base}/api/wiki/edit/MoE`, { method: 'DELETE', headers: auth });
    assert.equal(del.status, 401);
    const compile = await fetch(`${server.base}/api/compile`, { method: 'POST', headers: auth });
    assert.equal(compile.status, 401);
  }
  assert.equal(await snapshot(server), before);
  // Reading needs nothing; with the token, writing works.
  assert.equal((await fetch(`${server.base}/api/wiki/pages`)).status, 200);
  assert.equal((await upload(server.base, doc, good)).status, 200);
  const { client } = await connect(server.base, { requestInit: { headers: good } });
  const res = await client.callTool({ name: 'write_page', arguments: aPage });
  assert.equal(res.isError, false);
  await client.close();
});
