// The wiki as it changes: list, page and graph follow writes made through
// the API without a reload; search over page bodies with highlighted
// snippets; the quick switcher; writing, editing and deleting a page in the
// browser with preview and [[ completion.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { startServer, launchBrowser, openPage, shot, axeViolations, makeDocx } from './support.mjs';

let server, browser, page, problems;

before(async () => {
  server = await startServer();
  browser = await launchBrowser({ width: 1280, height: 800 });
  ({ page, problems } = await openPage(browser.context));
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const put = (id, page) => fetch(`${server.base}/api/wiki/edit/${encodeURIComponent(id)}`, {
  method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(page),
});

test('list, page and graph follow a write through the API within 2 s', async () => {
  await page.goto(`${server.base}/#/wiki`);
  await page.waitForSelector('.page-card');
  const reloads = await page.evaluate(() => performance.getEntriesByType('navigation').length);
  assert.equal((await put('活页', { title: '活页测试', type: 'concept', body: '导语，链接到 [[MoE]]。' })).status, 200);
  await page.waitForSelector('.page-card[data-id="活页"]', { timeout: 2000 });

  await page.goto(`${server.base}/#/page/MoE`);
  await page.waitForSelector('.backlinks');
  assert.equal(await page.locator('.backlink-link', { hasText: '活页测试' }).count(), 1);
  await put('活页二', { title: '第二张活页', type: 'entity', body: '也链接到 [[MoE]]。' });
  await page.locator('.backlink-link', { hasText: '第二张活页' }).waitFor({ timeout: 2000 });

  await page.goto(`${server.base}/#/graph`);
  await page.waitForSelector('.graph-svg .node');
  await fetch(`${server.base}/api/wiki/edit/${encodeURIComponent('活页二')}`, { method: 'DELETE' });
  await page.waitForFunction(() => !document.querySelector('.node[data-id="活页二"]'), null, { timeout: 2000 });
  assert.equal(await page.evaluate(() => performance.getEntriesByType('navigation').length), reloads);
});

test('search over page bodies takes several words and highlights them', async () => {
  await page.goto(`${server.base}/#/wiki?q=${encodeURIComponent('专家 路由')}`);
  const hit = page.locator('.fulltext .hit').first();
  await hit.waitFor();
  assert.ok(await page.locator('.fulltext mark').count() >= 1);
  // The snippet is text and <mark> only.
  const tags = await page.locator('.hit-snippet *').evaluateAll((els) => [...new Set(els.map((e) => e.localName))]);
  assert.deepEqual(tags.filter((t) => t !== 'mark'), []);
  await hit.locator('a.hit-title').click();
  await page.waitForSelector('.prose .lead');
});

test('Ctrl+K opens the quick switcher; Enter opens the chosen page', async () => {
  await page.goto(`${server.base}/#/history`);
  await page.waitForSelector('.view-title');
  await page.keyboard.press('Control+k');
  const input = page.locator('.switcher-input');
  await input.waitFor();
  assert.deepEqual(await axeViolations(page), []);
  await input.fill('LoRA');
  await page.waitForSelector('.switcher-list li:first-child[data-id="LoRA"][aria-selected="true"]');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => location.hash === '#/page/LoRA');
  await page.waitForSelector('.prose .lead');
});

test('a page is written with preview and [[ completion, edited as Markdown, and deleted after confirmation', async () => {
  await page.goto(`${server.base}/#/wiki`);
  await page.click('[data-action="new-page"]');
  await page.waitForSelector('#page-body');
  await page.fill('#page-id', '新页面');
  await page.fill('#page-title', '浏览器里写的页面');
  await page.selectOption('#page-type', 'overview');
  await page.fill('#page-tags', '测试, 写作');
  await page.locator('#page-body').click();
  await page.keyboard.type('这是导语，见 [[Mo');
  await page.waitForSelector('#link-suggest li[data-id="MoE"]');
  await page.keyboard.press('Enter');
  await page.keyboard.type('。\n\n## 小节\n\n**重点**内容。');
  assert.match(await page.inputValue('#page-body'), /\[\[MoE\]\]。/);
  const preview = page.locator('.editor-preview');
  assert.equal(await preview.locator('p.lead a.wk[data-page="MoE"]').count(), 1);
  assert.equal(await preview.locator('h3').innerText(), '小节');
  assert.equal(await preview.locator('strong').innerText(), '重点');
  assert.deepEqual(await axeViolations(page), []);
  await shot(page, 'living-editor');

  await page.click('[data-action="save"]');
  await page.waitForFunction(() => location.hash === `#/page/${encodeURIComponent('新页面')}`);
  await page.waitForSelector('.prose .lead');
  assert.equal(await page.locator('.view-title').innerText(), '浏览器里写的页面');
  assert.equal(await page.locator('.prose a.wk[data-page="MoE"]').count(), 1);

  // Editing starts from the stored page, back in Markdown.
  await page.click('[data-action="edit"]');
  await page.waitForFunction(() => document.querySelector('#page-body')?.value.includes('[[MoE]]'));
  assert.match(await page.inputValue('#page-body'), /^这是导语，见 \[\[MoE\]\]。\n\n## 小节\n\n\*\*重点\*\*内容。$/);
  assert.equal(await page.inputValue('#page-type'), 'overview');
  await page.fill('#page-title', '改过的标题');
  await page.click('[data-action="save"]');
  await page.waitForFunction(() => document.querySelector('.view-title')?.textContent === '改过的标题');

  // A refused save shows the server's reason and stays in the editor.
  await page.click('[data-action="edit"]');
  await page.waitForSelector('#page-body');
  await page.waitForFunction(() => document.querySelector('#page-body')?.value !== '');
  await page.fill('#page-body', '## 先写标题');
  await page.click('[data-action="save"]');
  await page.locator('.editor-status .alert', { hasText: '导语' }).waitFor();
  await page.goBack();

  await page.waitForSelector('[data-action="delete-page"]');
  await page.click('[data-action="delete-page"]');
  const dialog = page.locator('dialog#confirm');
  await dialog.waitFor({ state: 'visible' });
  await page.keyboard.press('Escape');
  await dialog.locator('[data-role="ok"]').waitFor({ state: 'hidden' });
  assert.equal((await fetch(`${server.base}/api/wiki/page/${encodeURIComponent('新页面')}`)).status, 200);
  await page.click('[data-action="delete-page"]');
  await dialog.locator('[data-role="ok"]').click();
  await page.waitForFunction(() => location.hash === '#/wiki');
  assert.equal((await fetch(`${server.base}/api/wiki/page/${encodeURIComponent('新页面')}`)).status, 404);
});

test('a page lists its source files: a stored document opens in the inspector, others say why not', async () => {
  const docx = makeDocx(server.tmp, '来源报告.docx', ['来源报告', '一段正文。']);
  for (const [name, bytes] of [['来源报告.docx', fs.readFileSync(docx)], ['notes.txt', Buffer.from('笔记\n')]]) {
    const form = new FormData();
    form.append('file', new Blob([bytes]), name);
    assert.equal((await fetch(`${server.base}/api/files`, { method: 'POST', body: form })).status, 200);
  }
  const sources = ['来源报告.docx', 'notes.txt', '已删除.docx'];
  assert.equal((await put('有来源', { title: '有来源的页面', type: 'concept', sources, body: '导语。' })).status, 200);

  await page.goto(`${server.base}/#/page/${encodeURIComponent('有来源')}`);
  await page.waitForSelector('.page-sources');
  const items = page.locator('.page-sources li');
  assert.deepEqual(await items.evaluateAll((lis) => lis.map((li) => `${li.dataset.source} ${li.dataset.state}`)),
    ['来源报告.docx stored', 'notes.txt stored', '已删除.docx gone']);
  assert.equal(await items.nth(1).locator('a').count(), 0);
  assert.match(await items.nth(1).innerText(), /检查器只打开 Office 文档/);
  assert.equal(await items.nth(2).locator('a').count(), 0);
  assert.match(await items.nth(2).innerText(), /^已删除\.docx （已不在源文件中）$/);
  assert.deepEqual(await axeViolations(page), []);
  await shot(page, 'living-page-sources');

  await items.nth(0).locator('a.source-link').click();
  await page.waitForFunction(() => location.hash.startsWith('#/stats?file='));
  await page.waitForSelector('.inspector-output .result-meta');
  assert.equal(await page.inputValue('#inspect-file'), '来源报告.docx');

  // Saved from the editor, which has no field for them, the page keeps its names.
  await page.goto(`${server.base}/#/edit/${encodeURIComponent('有来源')}`);
  await page.waitForFunction(() => document.querySelector('#page-body')?.value !== '');
  await page.fill('#page-title', '改过标题的有来源页面');
  await page.click('[data-action="save"]');
  await page.waitForFunction(() => document.querySelector('.view-title')?.textContent === '改过标题的有来源页面');
  const kept = await (await fetch(`${server.base}/api/wiki/sources/${encodeURIComponent('有来源')}`)).json();
  assert.deepEqual(kept.data.sources, sources);

  // A seed page has a count of sources but no names.
  await page.goto(`${server.base}/#/page/MoE`);
  await page.waitForSelector('.front-matter');
  assert.equal(await page.locator('.front-matter p.muted', { hasText: '写入时没有记下文件名' }).count(), 1);
});

test('resting on a link to a page previews its title and lead', async () => {
  await page.goto(`${server.base}/#/page/MoE`);
  // A fresh document: one that has seen the tests before write pages draws
  // the page again at its next look at the wiki's version, under the pointer.
  await page.reload();
  await page.waitForSelector('.prose a.wk[data-page="DeepSeek"]');
  await page.hover('.prose a.wk[data-page="DeepSeek"]');
  const card = page.locator('#link-preview');
  await card.waitFor({ state: 'visible' });
  assert.match(await card.locator('.preview-title').innerText(), /DeepSeek/);
  assert.ok((await card.locator('.preview-lead').innerText()).length > 0);
  assert.equal(await page.locator('.prose a.wk[data-page="DeepSeek"]').getAttribute('aria-describedby'), 'link-preview');
  await page.mouse.move(5, 5);
  await card.waitFor({ state: 'hidden' });
});

test('no script errors and no dialogs along the way', () => {
  assert.deepEqual(problems.errors, []);
  assert.deepEqual(problems.dialogs, []);
});
