// Managing sources in the browser: upload (progress, new status, the size
// limit), a hostile file name shown as text, compile with details, delete
// with confirmation, the operation log, and the document inspector on a
// real .docx.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startServer, launchBrowser, openPage, shot, makeDocx } from './support.mjs';

const HOSTILE = '<img src=x onerror=alert(1)>.docx';

let server, browser, page, problems, docx;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  ({ page, problems } = await openPage(browser.context));
  docx = makeDocx(server.tmp, '季度报告.docx',
    ['季度报告', '本季度知识库新增了十二个页面。', '编译流程保持稳定，没有出现解析错误。']);
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const row = (name) => page.locator(`.files tbody tr[data-name="${name}"]`);
const summary = (key) => page.locator(`.summary [data-stat="${key}"] .stat-value`).innerText();

test('an empty source directory shows its empty state and zero counts', async () => {
  await page.goto(`${server.base}/#/sources`);
  await page.waitForSelector('.summary .stat');
  assert.equal(await summary('total'), '0');
  assert.equal(await summary('size'), '0B');
  assert.equal(await page.locator('.file-table .empty-title').innerText(), '还没有源文件');
});

test('uploading several files shows progress per file and lists them as new', async () => {
  await page.setInputFiles('#file-input', [
    { name: path.basename(docx), mimeType: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document', buffer: fs.readFileSync(docx) },
    { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('纯文本笔记\n') },
  ]);
  await page.waitForSelector('.upload[data-name="季度报告.docx"][data-state="done"]');
  await page.waitForSelector('.upload[data-name="notes.txt"][data-state="done"]');
  assert.equal(await page.locator('.upload[data-name="季度报告.docx"] progress').getAttribute('value'), '100');
  assert.equal(await page.locator('.upload[data-name="季度报告.docx"] .badge').innerText(), '新增');

  await page.waitForSelector('.files tbody tr[data-name="notes.txt"]');
  const r = row('季度报告.docx');
  assert.equal(await r.getAttribute('data-status'), 'new');
  assert.equal(await r.locator('.badge').innerText(), '新增');
  assert.equal(await r.locator('.type-chip').innerText(), 'Word');
  assert.match(await r.locator('.col-hash').innerText(), /^[0-9a-f]{6}$/);
  assert.match(await r.locator('.col-date').innerText(), /^\d{2}\.\d{2}$/);
  assert.match(await r.locator('.col-size').innerText(), /^\d+(B|K)$/);
  assert.equal(await summary('total'), '2');
  assert.equal(await summary('pending'), '2');
});

test('a hostile file name is stored and shown as plain text', async () => {
  await page.setInputFiles('#file-input', [{ name: HOSTILE, mimeType: 'application/octet-stream', buffer: Buffer.from('not really a document') }]);
  await page.locator('.upload[data-state="done"]', { hasText: 'onerror' }).waitFor();
  await page.waitForFunction((n) => [...document.querySelectorAll('.files tbody tr')].some((tr) => tr.dataset.name === n), HOSTILE);
  assert.equal(await page.locator('.files .file-name', { hasText: 'onerror' }).innerText(), HOSTILE);
  assert.equal(await page.locator('#view img').count(), 0);
});

test('a file over 100 MiB is refused before it is sent', async () => {
  // Dropped rather than picked: exercises the drop zone, and the file never
  // leaves the page.
  await page.evaluate(() => {
    const big = new File([new Uint8Array(100 * 1024 * 1024 + 1)], 'huge.bin');
    const dt = new DataTransfer();
    dt.items.add(big);
    const zone = document.querySelector('.dropzone');
    zone.dispatchEvent(new DragEvent('dragenter', { dataTransfer: dt, bubbles: true }));
    zone.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true }));
  });
  const item = page.locator('.upload[data-name="huge.bin"]');
  await item.waitFor();
  assert.equal(await item.getAttribute('data-state'), 'error');
  assert.match(await item.locator('.upload-msg').innerText(), /超过 100 MiB 上限/);
  assert.equal(await row('huge.bin').count(), 0);
  await shot(page, 'sources-uploaded');
});

test('compile parses the pending files, reports details, and the files become cached', async () => {
  await page.click('[data-action="compile"]');
  await page.waitForSelector('.compile-report');
  const report = page.locator('.compile-report');
  assert.equal(await report.locator('.card-title').innerText(), '编译完成 · 3 个文件已处理');
  const detail = (name) => report.locator(`tr[data-file="${name}"]`);
  assert.match(await detail('季度报告.docx').innerText(), /已解析/);
  assert.match(await detail('季度报告.docx').innerText(), /有效/);
  assert.match(await detail('notes.txt').innerText(), /跳过/);
  assert.match(await detail('notes.txt').innerText(), /非 Office 格式，跳过 Scrivolex 解析/);
  // The hostile "docx" is parsed and found invalid, and its name stays text.
  assert.match(await detail(HOSTILE).innerText(), /无效/);

  await page.waitForFunction(() => document.querySelector('.summary [data-stat="pending"] .stat-value')?.textContent === '0');
  assert.equal(await row('季度报告.docx').getAttribute('data-status'), 'cached');
  assert.equal(await row('季度报告.docx').locator('.badge').innerText(), '已缓存');
  assert.equal(await summary('cached'), '3');
  await shot(page, 'sources-compiled');

  // Nothing left: the server says so.
  await page.click('[data-action="compile"]');
  await page.waitForFunction(() => document.querySelector('.compile-report .card-title')?.textContent === '全部文件已缓存 · 无需编译');

  // A compiled file edited on disk lists as changed and pending again.
  fs.writeFileSync(path.join(server.dataDir, 'raw', 'sources', 'notes.txt'), '改过的笔记\n');
  await page.reload();
  await page.waitForSelector('.files tbody tr[data-name="notes.txt"]');
  assert.equal(await row('notes.txt').getAttribute('data-status'), 'changed');
  assert.equal(await row('notes.txt').locator('.badge').innerText(), '已变更');
  assert.equal(await summary('pending'), '1');
});

test('delete asks first: cancel keeps the file, confirm removes it', async () => {
  await row('notes.txt').locator('button', { hasText: '删除' }).click();
  const dialog = page.locator('dialog#confirm');
  await dialog.waitFor({ state: 'visible' });
  assert.match(await dialog.locator('.dialog-text').innerText(), /notes\.txt/);
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'hidden' });
  assert.equal(await row('notes.txt').count(), 1);

  await row('notes.txt').locator('button', { hasText: '删除' }).click();
  await dialog.locator('[data-role="ok"]').click();
  await page.waitForFunction(() => !document.querySelector('.files tbody tr[data-name="notes.txt"]'));
  assert.equal(await summary('total'), '2');
  assert.ok(!fs.existsSync(path.join(server.dataDir, 'raw', 'sources', 'notes.txt')));
});

test('history lists the log newest first, markup rendered and file names as text', async () => {
  await page.goto(`${server.base}/#/history`);
  await page.waitForSelector('.entry');
  const types = await page.locator('.entry').evaluateAll((e) => e.map((x) => x.dataset.type));
  assert.deepEqual(types, ['del', 'compile', 'add', 'add', 'add']);

  const del = page.locator('.entry').nth(0);
  assert.equal(await del.locator('.act-rm').innerText(), '删除');
  assert.equal(await del.locator('.act-name').innerText(), 'notes.txt');
  assert.equal(await del.locator('.entry-det').innerText(), '已从 raw/sources/ 移除');

  const compile = page.locator('.entry').nth(1);
  assert.equal(await compile.locator('.act-cp').innerText(), '编译');
  assert.equal(await compile.locator('b').innerText(), '3 个文件');
  assert.match(await compile.locator('.entry-det').innerText(), /^SHA256 已更新 · /);

  const hostile = page.locator('.entry[data-type="add"]', { hasText: 'onerror' });
  assert.equal(await hostile.locator('.act-add').innerText(), '新增');
  assert.equal(await hostile.locator('.act-name').innerText(), HOSTILE);
  assert.equal(await page.locator('.timeline img').count(), 0);
  assert.match(await hostile.locator('.entry-det').innerText(), /^raw\/sources\/ · .+ · 待编译$/);

  await page.click('.tab[data-kind="add"]');
  assert.equal(await page.locator('.entry').count(), 3);
  await page.click('.tab[data-kind="all"]');
  await shot(page, 'history');
});

test('the inspector shows a real .docx: text, outline, HTML, stats, issues, validity, tree, query', async () => {
  await page.goto(`${server.base}/#/stats`);
  await page.waitForSelector('[data-installed]');
  assert.equal(await page.locator('[data-installed]').getAttribute('data-installed'), 'true');
  assert.equal(await page.locator('.big-stat[data-stat="sources"] .big-stat-value').innerText(), '2');

  await page.selectOption('#inspect-file', '季度报告.docx');
  const out = page.locator('.inspector-output');
  const tab = async (id) => {
    await page.click(`.tab[data-tab="${id}"]`);
    await page.waitForFunction(() => !document.querySelector('.inspector-output .loading'));
  };

  await tab('text');
  assert.match(await out.innerText(), /本季度知识库新增了十二个页面/);
  await shot(page, 'inspector-text');

  await tab('outline');
  assert.match(await out.innerText(), /季度报告/);

  await tab('html');
  const frame = out.locator('iframe.html-preview');
  assert.equal(await frame.getAttribute('sandbox'), '');
  const inner = page.frameLocator('iframe.html-preview');
  assert.match(await inner.locator('body').innerText(), /编译流程保持稳定/);
  await shot(page, 'inspector-html');

  await tab('stats');
  assert.ok(await out.locator('.kv-table tr, .json-tree').count() > 0);

  await tab('issues');
  assert.equal(await out.locator('.alert-error').count(), 0);

  await tab('validate');
  assert.equal(await out.locator('.validity').getAttribute('data-valid'), 'true');

  await tab('element');
  await out.locator('.json-tree').waitFor();
  assert.ok(await out.locator('.json-node, .json-leaf').count() > 1);
  await shot(page, 'inspector-tree');

  await tab('query');
  await page.fill('#q-selector', '*');
  await page.click('.inline-form button[type="submit"]');
  await out.locator('.json-tree').waitFor();
  assert.equal(await out.locator('.alert-error').count(), 0);

  // The hostile file is not a document: the tool's refusal is shown, not a crash.
  await page.selectOption('#inspect-file', HOSTILE);
  await tab('validate');
  assert.equal(await out.locator('.validity').getAttribute('data-valid'), 'false');
});

test('no script errors and no dialogs along the way', () => {
  assert.deepEqual(problems.errors, []);
  assert.deepEqual(problems.dialogs, []);
});
