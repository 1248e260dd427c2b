// A whole agent session through the official client: from a pending Word
// document to three linked pages and a compiled source, seen afterwards by
// the HTTP endpoints and kept across a restart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { connect, getJson, makeDocx, sleep, startServer, tempDir, upload } from './support.mjs';

const pages = [
  {
    id: '专家路由', title: '专家路由', type: 'concept', tags: ['MoE', '路由'], related: ['稀疏模型'],
    sources: ['moe-notes.docx'],
    body: '专家路由为每个 token 选出少数专家。\n\n## 做法\n\nTop-K 路由见 [[稀疏模型]]，实例见 [[Mixtral-8x7B|Mixtral]]。',
  },
  {
    id: '稀疏模型', title: '稀疏模型', type: 'overview', tags: ['MoE'], related: ['专家路由', 'Mixtral-8x7B'],
    sources: ['moe-notes.docx'],
    body: '稀疏模型只激活一部分参数。\n\n- [[专家路由]]\n- [[Mixtral-8x7B]]',
  },
  {
    id: 'Mixtral-8x7B', title: 'Mixtral 8x7B', type: 'entity', tags: ['模型'], related: ['稀疏模型'],
    sources: ['moe-notes.docx'],
    body: 'Mixtral 8x7B 是一个稀疏专家模型，总参数约 47B。\n\n| 模型 | 参数 |\n|---|---|\n| Mixtral | 47B |',
  },
];

test('an agent compiles a pending Word document into linked pages', async (t) => {
  const tmp = tempDir();
  let server = await startServer(tmp);
  t.after(() => server.stop());
  const doc = makeDocx(tmp, 'moe-notes.docx', ['稀疏专家模型笔记', 'Mixtral 用 8 个专家，每个 token 选 2 个。', '路由器决定专家。']);
  assert.equal((await upload(server.base, doc)).status, 200);

  const { client } = await connect(server.base);
  assert.equal(client.getServerVersion().name, 'lorewell');
  const tools = (await client.listTools()).tools.map((x) => x.name);
  for (const name of ['list_sources', 'read_source', 'search_wiki', 'read_page', 'list_pages', 'backlinks',
    'write_page', 'write_pages', 'delete_page', 'rename_page', 'mark_compiled', 'wiki_health']) {
    assert.ok(tools.includes(name), `tool ${name} listed`);
  }

  const listed = await client.callTool({ name: 'list_sources', arguments: {} });
  const source = listed.structuredContent.sources.find((s) => s.name === 'moe-notes.docx');
  assert.equal(source.status, 'new');
  assert.equal(source.format, 'docx');

  // Paged: two small pages put back together are the whole text.
  const whole = await client.callTool({ name: 'read_source', arguments: { name: 'moe-notes.docx' } });
  assert.equal(whole.isError, false);
  const text = whole.structuredContent.text;
  assert.equal(whole.structuredContent.view, 'markdown');
  assert.match(text, /^# 稀疏专家模型笔记$/m);
  assert.match(text, /^\| Mixtral \| 47B \|$/m);
  assert.equal(whole.structuredContent.digest, source.digest);
  assert.equal(whole.structuredContent.next_offset, null);
  const first = await client.callTool({ name: 'read_source', arguments: { name: 'moe-notes.docx', max_chars: 10 } });
  assert.equal(first.structuredContent.next_offset, 10);
  const rest = await client.callTool({ name: 'read_source', arguments: { name: 'moe-notes.docx', offset: 10, max_chars: 100000 } });
  assert.equal(first.structuredContent.text + rest.structuredContent.text, text);

  const written = await client.callTool({ name: 'write_pages', arguments: { write: pages } });
  assert.equal(written.isError, false, JSON.stringify(written.content));
  assert.deepEqual(written.structuredContent.written.map((w) => [w.id, w.created, w.dangling]), [
    ['专家路由', true, []], ['稀疏模型', true, []], ['Mixtral-8x7B', true, []],
  ]);

  const marked = await client.callTool({
    name: 'mark_compiled', arguments: { name: 'moe-notes.docx', digest: whole.structuredContent.digest },
  });
  assert.equal(marked.isError, false);
  assert.equal(marked.structuredContent.status, 'compiled');

  const page = await client.callTool({ name: 'read_page', arguments: { id: '专家路由' } });
  assert.match(page.structuredContent.markdown, /\[\[稀疏模型\]\]/);
  assert.match(page.structuredContent.markdown, /\[\[Mixtral-8x7B\|Mixtral\]\]/);
  // The names it was written from come back, and the source counts as covered by them.
  assert.deepEqual(page.structuredContent.source_files, ['moe-notes.docx']);
  const health = await client.callTool({ name: 'wiki_health', arguments: {} });
  assert.ok(!health.structuredContent.sources_without_pages.includes('moe-notes.docx'));
  const withBack = await client.callTool({ name: 'read_page', arguments: { id: '稀疏模型', backlinks: true } });
  assert.deepEqual(withBack.structuredContent.backlinks.sort(), ['Mixtral-8x7B', '专家路由'].sort());
  const back = await client.callTool({ name: 'backlinks', arguments: { id: '稀疏模型' } });
  assert.deepEqual(back.structuredContent.pages.map((p) => p.id).sort(), ['Mixtral-8x7B', '专家路由'].sort());
  await client.close();

  // The HTTP endpoints see the same state, before and after a restart.
  const check = async () => {
    const list = await getJson(server.base, '/api/wiki/pages');
    const ids = list.data.pages.map((p) => p.id);
    for (const p of pages) assert.ok(ids.includes(p.id), `page ${p.id} listed`);
    const graph = await getJson(server.base, '/api/wiki/graph');
    const edges = graph.data.edges.map((e) => [e.a, e.b].sort().join('|'));
    assert.ok(edges.includes(['专家路由', '稀疏模型'].sort().join('|')), 'edge between linked pages');
    const found = await getJson(server.base, `/api/wiki/search?q=${encodeURIComponent('稀疏模型')}`);
    assert.ok(found.data.hits.some((h) => h.id === '稀疏模型'));
    const files = await getJson(server.base, '/api/files');
    assert.equal(files.data.files.find((f) => f.name === 'moe-notes.docx').status, 'cached');
    const logs = await getJson(server.base, '/api/logs');
    assert.ok(logs.data.some((e) => e.type === 'compile' || /moe-notes\.docx/.test(e.det)));
  };
  await check();
  await server.stop({ remove: false });
  server = await startServer(tmp);
  await check();
});

test('a source changed between reading and marking stays pending', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const doc = makeDocx(server.tmp, 'draft.docx', ['初稿', '第一版内容。']);
  await upload(server.base, doc);
  const { client } = await connect(server.base);
  const read = await client.callTool({ name: 'read_source', arguments: { name: 'draft.docx' } });
  // Replaced under the same name while the agent was writing.
  makeDocx(path.join(server.dataDir, 'raw', 'sources'), 'draft.docx', ['二稿', '改过的内容。']);
  const marked = await client.callTool({
    name: 'mark_compiled', arguments: { name: 'draft.docx', digest: read.structuredContent.digest },
  });
  assert.equal(marked.isError, true);
  assert.match(marked.content[0].text, /已更改.*\/.*changed/);
  const files = await getJson(server.base, '/api/files');
  assert.notEqual(files.data.files.find((f) => f.name === 'draft.docx').status, 'cached');
  // Read again, the new digest is accepted.
  const again = await client.callTool({ name: 'read_source', arguments: { name: 'draft.docx' } });
  assert.match(again.structuredContent.text, /二稿/);
  const ok = await client.callTool({ name: 'mark_compiled', arguments: { name: 'draft.docx', digest: again.structuredContent.digest } });
  assert.equal(ok.isError, false);
  await client.close();
});

test('rename relinks every page that named the old ID, in one change', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const { client } = await connect(server.base);
  await client.callTool({ name: 'write_pages', arguments: { write: pages } });
  const renamed = await client.callTool({ name: 'rename_page', arguments: { from: '稀疏模型', to: 'Sparse-Models' } });
  assert.equal(renamed.isError, false, JSON.stringify(renamed.content));
  assert.deepEqual(renamed.structuredContent.relinked.sort(), ['Mixtral-8x7B', '专家路由'].sort());
  const gone = await client.callTool({ name: 'read_page', arguments: { id: '稀疏模型' } });
  assert.equal(gone.isError, true);
  const moved = await client.callTool({ name: 'read_page', arguments: { id: 'Sparse-Models' } });
  assert.match(moved.structuredContent.markdown, /\[\[专家路由\]\]/);
  const routing = await client.callTool({ name: 'read_page', arguments: { id: '专家路由' } });
  assert.deepEqual(routing.structuredContent.related, ['Sparse-Models']);
  assert.match(routing.structuredContent.markdown, /\[\[Sparse-Models\]\]/);
  assert.doesNotMatch(routing.structuredContent.markdown, /稀疏模型/);
  const health = await client.callTool({ name: 'wiki_health', arguments: {} });
  assert.deepEqual(health.structuredContent.dangling_links.filter((d) => d.target === '稀疏模型'), []);
  await client.close();
});

test('resources, templates and prompts', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const doc = makeDocx(server.tmp, 'notes.docx', ['笔记', '内容。']);
  await upload(server.base, doc);
  const { client } = await connect(server.base);
  const templates = (await client.listResourceTemplates()).resourceTemplates.map((r) => r.uriTemplate);
  assert.deepEqual(templates, ['lorewell://source/{name}', 'lorewell://page/{id}']);
  // Every resource once, across pages of the cursor.
  const uris = [];
  let cursor;
  do {
    const page = await client.listResources(cursor ? { cursor } : {});
    uris.push(...page.resources.map((r) => r.uri));
    cursor = page.nextCursor;
  } while (cursor);
  assert.ok(uris.includes('lorewell://source/notes.docx'));
  assert.ok(uris.includes('lorewell://page/MoE'));
  assert.equal(new Set(uris).size, uris.length);
  const read = await client.readResource({ uri: 'lorewell://source/notes.docx' });
  assert.match(read.contents[0].text, /笔记/);
  const pageRead = await client.readResource({ uri: 'lorewell://page/MoE' });
  assert.match(pageRead.contents[0].text, /MoE/);
  await assert.rejects(client.readResource({ uri: 'lorewell://page/no-such-page' }), /-32002|not found/i);
  const prompts = (await client.listPrompts()).prompts.map((p) => p.name);
  assert.deepEqual(prompts, ['compile_pending', 'review_wiki']);
  const compile = await client.getPrompt({ name: 'compile_pending' });
  assert.match(compile.messages[0].content.text, /notes\.docx/);
  assert.match(compile.messages[0].content.text, /导语/);
  await client.close();
});

test('progress notifications reach a client that asks for them', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const doc = makeDocx(server.tmp, 'big.docx', ['大文件', ...Array.from({ length: 200 }, (_, i) => `第 ${i} 段。`)]);
  await upload(server.base, doc);
  const { client } = await connect(server.base);
  const seen = [];
  const res = await client.callTool({ name: 'read_source', arguments: { name: 'big.docx' } }, undefined, {
    onprogress: (p) => seen.push(p),
  });
  assert.equal(res.isError, false);
  assert.ok(seen.length >= 2, `progress seen: ${JSON.stringify(seen)}`);
  assert.equal(seen.at(-1).progress, seen.at(-1).total);
  await client.close();
});

test('changes reach the event stream: list_changed, and updated for a subscribed page', async (t) => {
  const { ResourceListChangedNotificationSchema, ResourceUpdatedNotificationSchema } =
    await import('@modelcontextprotocol/sdk/types.js');
  const server = await startServer();
  t.after(() => server.stop());
  const { client } = await connect(server.base);
  const seen = [];
  client.setNotificationHandler(ResourceListChangedNotificationSchema, () => seen.push('list_changed'));
  client.setNotificationHandler(ResourceUpdatedNotificationSchema, (n) => seen.push(`updated ${n.params.uri}`));
  await client.subscribeResource({ uri: 'lorewell://page/MoE' });
  await sleep(1500);  // the watcher notes the page as it is now
  // Through the HTTP API, not the agent: every writer's changes are told.
  const page = { title: 'MoE 混合专家', type: 'concept', body: '改写后的导语。' };
  const res = await fetch(`${server.base}/api/wiki/edit/MoE`, { method: 'PUT', body: JSON.stringify(page) });
  assert.equal(res.status, 200);
  for (let i = 0; i < 50 && seen.length < 2; i++) await sleep(100);
  assert.ok(seen.includes('list_changed'), JSON.stringify(seen));
  assert.ok(seen.includes('updated lorewell://page/MoE'), JSON.stringify(seen));
  await client.close();
});

test('web pages, text and Markdown sources are read through the document tool as Markdown', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const page = path.join(server.tmp, 'saved.html');
  fs.writeFileSync(page, '<html><body><nav>站点菜单</nav><main><h1>稀疏模型</h1><p>只激活<b>部分</b>参数。</p></main></body></html>');
  const notes = path.join(server.tmp, 'notes.md');
  fs.writeFileSync(notes, '# 笔记\n\n- 一\n- 二\n');
  const other = path.join(server.tmp, 'data.csv');
  fs.writeFileSync(other, 'a,b\n1,2\n');
  for (const f of [page, notes, other]) assert.equal((await upload(server.base, f)).status, 200);
  const { client } = await connect(server.base);
  const html = await client.callTool({ name: 'read_source', arguments: { name: 'saved.html' } });
  assert.equal(html.isError, false);
  assert.equal(html.structuredContent.view, 'markdown');
  assert.equal(html.structuredContent.text, '# 稀疏模型\n\n只激活**部分**参数。\n');  // navigation left out
  const md = await client.callTool({ name: 'read_source', arguments: { name: 'notes.md' } });
  assert.equal(md.structuredContent.view, 'markdown');
  assert.match(md.structuredContent.text, /^# 笔记\n\n- 一\n- 二\n$/);
  // A file the tool does not read is passed on as it is, when it is text.
  const csv = await client.callTool({ name: 'read_source', arguments: { name: 'data.csv' } });
  assert.equal(csv.structuredContent.view, 'plain');
  assert.equal(csv.structuredContent.text, 'a,b\n1,2\n');
  await client.close();
});
