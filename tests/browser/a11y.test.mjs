// Every view at desktop and phone size, with data in it, checked by axe-core
// for critical and serious violations; and the state a view keeps across
// reloads and Back (filters, element path, selector, zoom).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startServer, launchBrowser, openPage, shot, makeDocx, axeViolations } from './support.mjs';

let server, browser, page, problems, docxName;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  ({ page, problems } = await openPage(browser.context));
  const docx = makeDocx(server.tmp, '检查报告.docx', ['检查报告', '第一段正文。', '第二段正文。']);
  docxName = path.basename(docx);
  const form = new FormData();
  form.append('file', new Blob([fs.readFileSync(docx)]), docxName);
  await fetch(`${server.base}/api/files`, { method: 'POST', body: form });
  const plain = new FormData();
  plain.append('file', new Blob(['not a package']), 'broken.docx');
  await fetch(`${server.base}/api/files`, { method: 'POST', body: plain });
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// Each view with what marks it as drawn.
const VIEWS = [
  ['wiki', '#/wiki', '.page-card'],
  ['wiki-search', `#/wiki?q=${encodeURIComponent('专家')}`, '.fulltext .hit'],
  ['page', '#/page/MoE', '.backlinks'],
  ['editor', '#/edit/MoE', '.editor-preview .lead'],
  ['graph', '#/graph', '.graph-svg .node'],
  ['sources', '#/sources', '.files tbody tr'],
  ['history', '#/history', '.entry'],
  ['stats', `#/stats?file=${encodeURIComponent('检查报告.docx')}`, '.inspector-output .result-meta'],
  ['inspector-preview', `#/stats?file=${encodeURIComponent('检查报告.docx')}&tab=preview`, '.inspector-output img.doc-preview'],
  ['inspector-error', '#/stats?file=broken.docx&tab=validate', '.inspector-output .error-box'],
  ['inspector-tree', `#/stats?file=${encodeURIComponent('检查报告.docx')}&tab=element`, '.inspector-output .json-tree'],
];

for (const [size, viewport] of [['desktop', { width: 1280, height: 800 }], ['phone', { width: 390, height: 844 }]]) {
  test(`no critical or serious accessibility violation in any view (${size})`, async () => {
    await page.setViewportSize(viewport);
    const found = [];
    for (const [name, hash, ready] of VIEWS) {
      await page.goto(`${server.base}/${hash}`);
      await page.waitForSelector(ready);
      await page.waitForFunction(() => !document.querySelector('#view .loading'));
      for (const v of await axeViolations(page)) found.push(`${name}: ${v}`);
      await shot(page, `a11y-${size}-${name}`);
    }
    // The queue and the compile report, once there is something in them.
    if (size === 'desktop') {
      await page.goto(`${server.base}/#/sources`);
      await page.setInputFiles('#file-input', [{ name: 'extra.txt', mimeType: 'text/plain', buffer: Buffer.from('x') }]);
      await page.waitForSelector('.upload[data-state="done"]');
      await page.click('[data-action="compile"]');
      await page.waitForSelector('.compile-report');
      for (const v of await axeViolations(page)) found.push(`sources-compiled: ${v}`);
    }
    assert.deepEqual(found, []);
  });
}

test('filters, element path, selector and zoom survive a reload; wiki tabs work with Back', async () => {
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(`${server.base}/#/wiki`);
  await page.waitForSelector('.page-card');
  await page.click('.tab[data-type="concept"]');
  await page.waitForFunction(() => location.hash === '#/wiki?type=concept');
  await page.click('.tab[data-type="entity"]');
  await page.waitForFunction(() => location.hash === '#/wiki?type=entity');
  await page.goBack();
  await page.waitForFunction(() => document.querySelector('.tab[aria-selected="true"]')?.dataset.type === 'concept');

  await page.goto(`${server.base}/#/history`);
  await page.waitForSelector('.entry');
  await page.click('.tab[data-kind="add"]');
  await page.reload();
  await page.waitForSelector('.entry');
  assert.equal(await page.locator('.tab[data-kind="add"]').getAttribute('aria-pressed'), 'true');

  await page.goto(`${server.base}/#/stats?file=${encodeURIComponent(docxName)}&tab=element`);
  await page.waitForSelector('.inspector-output .json-tree');
  // A path that matches nothing says so; the next good one clears it.
  await page.fill('#el-path', '/body[1]/paragraph[999]');
  await page.click('.inline-form button[type="submit"]');
  await page.waitForSelector('.inspector-output .error-box[data-error-kind="bad-path"]');
  await page.fill('#el-path', '/body[1]');
  await page.fill('#el-depth', '1');
  await page.click('.inline-form button[type="submit"]');
  await page.waitForSelector('.inspector-output .json-tree');
  assert.equal(await page.locator('.inspector-output .alert').count(), 0);
  await page.reload();
  await page.waitForSelector('.inspector-output .json-tree');
  assert.equal(await page.inputValue('#el-path'), '/body[1]');
  assert.equal(await page.inputValue('#el-depth'), '1');
  await page.click('.tab[data-tab="query"]');
  await page.fill('#q-selector', 'paragraph');
  await page.click('.inline-form button[type="submit"]');
  await page.waitForSelector('.inspector-output .json-tree');
  await page.reload();
  await page.waitForSelector('.inspector-output .json-tree');
  assert.equal(await page.inputValue('#q-selector'), 'paragraph');

  await page.goto(`${server.base}/#/graph`);
  await page.waitForSelector('.graph-svg .node');
  await page.click('button[aria-label="放大"]');
  const zoomed = await page.locator('.graph-svg .world').getAttribute('transform');
  await page.reload();
  await page.waitForSelector('.graph-svg .node');
  assert.equal(await page.locator('.graph-svg .world').getAttribute('transform'), zoomed);
  await page.click('.graph-toolbar button:has-text("复位")');
});

test('dragging a graph node moves the node and its edges, not the view', async () => {
  await page.goto(`${server.base}/#/graph`);
  const moe = page.locator('.node[data-id="MoE"]');
  await moe.waitFor();
  const world = await page.locator('.graph-svg .world').getAttribute('transform');
  const before = await moe.getAttribute('transform');
  const box = await moe.locator('.node-dot').boundingBox();
  const [cx, cy] = [box.x + box.width / 2, box.y + box.height / 2];
  await page.mouse.move(cx, cy);
  await page.mouse.down();
  await page.mouse.move(cx + 60, cy + 40, { steps: 6 });
  await page.mouse.up();
  assert.notEqual(await moe.getAttribute('transform'), before);
  assert.equal(await page.locator('.graph-svg .world').getAttribute('transform'), world);
  assert.equal(new URL(page.url()).hash, '#/graph');
  const [x, y] = (await moe.getAttribute('transform')).match(/[-\d.]+/g).map(Number);
  const edge = page.locator('.edge[data-a="MoE"]').first();
  assert.equal(Number(await edge.getAttribute('x1')), x);
  assert.equal(Number(await edge.getAttribute('y1')), y);
});

test('the graph filters by type and cluster, finds a node, and shows one page\'s neighbourhood', async () => {
  await page.goto(`${server.base}/#/page/MoE`);
  await page.click('a:has-text("邻域图谱")');
  await page.waitForSelector('.graph-svg .node');
  const visible = () => page.locator('.graph-svg .node:not(.is-filtered)').evaluateAll((n) => n.map((g) => g.dataset.id).sort());
  assert.deepEqual(await visible(), ['DeepSeek', 'Mixtral', 'MoE', 'RLHF', 'Transformer']);
  assert.ok(await page.locator('.graph-svg .edge:not(.is-filtered)').count() >= 4);
  await page.click('.focus-chip button');
  assert.equal((await visible()).length, 14);

  await page.selectOption('#graph-type', 'entity');
  const kinds = await page.locator('.graph-svg .node:not(.is-filtered)').evaluateAll((n) => [...new Set(n.map((g) => g.getAttribute('class').match(/node-(\w+)/)[1]))]);
  assert.deepEqual(kinds, ['entity']);
  assert.equal(new URL(page.url()).hash, '#/graph?type=entity');
  await page.selectOption('#graph-type', '');
  await page.selectOption('#graph-cluster', { index: 1 });
  const colours = await page.locator('.graph-svg .node:not(.is-filtered)').evaluateAll((n) => new Set(n.map((g) => g.getAttribute('class').match(/c-\w+/)[0])).size);
  assert.equal(colours, 1);
  await page.selectOption('#graph-cluster', '');

  await page.fill('#graph-find', 'LoRA');
  await page.press('#graph-find', 'Enter');
  await page.waitForFunction(() => document.activeElement?.dataset?.id === 'LoRA');
  assert.match(await page.locator('.graph-info').innerText(), /LoRA/);
  await page.click('.graph-toolbar button:has-text("复位")');
});

test('on a touch screen the instructions say tap, not hover', async () => {
  const touch = await browser.context.newPage();
  const cdp = await browser.context.newCDPSession(touch);
  // A touch screen: no hover, coarse pointer.
  await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
  await touch.setViewportSize({ width: 390, height: 844 });
  await touch.goto(`${server.base}/#/graph`);
  await touch.waitForSelector('.graph-svg .node');
  const text = await touch.locator('#view').innerText();
  assert.match(text, /轻点/);
  assert.doesNotMatch(text, /悬停/);
  await touch.close();
});

test('no script errors and no dialogs along the way', () => {
  assert.deepEqual(problems.errors, []);
  assert.deepEqual(problems.dialogs, []);
});
