// The flows of the sources page under load and failure: a batch of uploads
// through a small pool in a compact queue, a compile followed across views
// and reloads, the tool's errors as plain sentences, links to files that are
// gone, and the inspector on a phone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { startServer, launchBrowser, openPage, shot, makeDocx, axeViolations } from './support.mjs';

let server, browser, page, problems;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  ({ page, problems } = await openPage(browser.context));
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const file = (name, text) => ({ name, mimeType: 'application/octet-stream', buffer: Buffer.from(text) });

test('a batch uploads four at a time, lists once when settled, and keeps its rows in place', async () => {
  await page.goto(`${server.base}/#/sources`);
  await page.waitForSelector('.summary .stat');
  // Uploads are counted in the page (XMLHttpRequest), listings on the wire.
  await page.evaluate(() => {
    const probe = { inFlight: 0, max: 0 };
    window.uploadProbe = probe;
    const send = XMLHttpRequest.prototype.send;
    XMLHttpRequest.prototype.send = function (...args) {
      probe.max = Math.max(probe.max, ++probe.inFlight);
      // Done is told before "load", whose listeners may start the next upload.
      let open = true;
      this.addEventListener('readystatechange', () => {
        if (open && this.readyState === 4) { open = false; probe.inFlight -= 1; }
      });
      return send.apply(this, args);
    };
  });
  let listings = 0;
  const onRequest = (r) => {
    if (r.method() === 'GET' && new URL(r.url()).pathname === '/api/files') listings += 1;
  };
  page.on('request', onRequest);

  const files = Array.from({ length: 40 }, (_, i) => file(`batch-${String(i).padStart(2, '0')}.txt`, `笔记 ${i}\n`.repeat(200)));
  await page.setInputFiles('#file-input', files);
  // A row is built once and changed in place: mark one and find it again later.
  await page.locator('.upload[data-name="batch-00.txt"]').evaluate((n) => { n.dataset.mark = 'first'; });
  await page.waitForFunction(() => document.querySelectorAll('.upload[data-state="done"]').length === 40);
  await page.waitForSelector('.files tbody tr[data-name="batch-39.txt"]');
  page.off('request', onRequest);

  assert.equal(await page.evaluate(() => window.uploadProbe.max), 4);
  assert.equal(listings, 1);
  assert.equal(await page.locator('.upload[data-name="batch-00.txt"]').getAttribute('data-mark'), 'first');
  assert.match(await page.locator('.uploads-summary').innerText(), /^已上传 40 \/ 40/);
  // Forty rows stay inside one fixed-height window.
  const box = await page.locator('.uploads').boundingBox();
  assert.ok(box.height <= 300, `queue is ${box.height}px high`);
  assert.equal(await page.locator('.summary [data-stat="total"] .stat-value').innerText(), '40');
  assert.deepEqual(await axeViolations(page), []);
  await shot(page, 'flows-batch');
});

test('a name already taken is stored under a new one and the page says so', async () => {
  await page.setInputFiles('#file-input', [file('batch-00.txt', '另一份\n')]);
  // The first batch's row of that name is done too: the new one is the one with a notice.
  const row = page.locator('.upload[data-name="batch-00.txt"][data-state="done"]', { hasText: '已保存为' });
  await row.waitFor();
  assert.equal(await row.count(), 1);
  assert.match(await row.locator('.upload-msg').innerText(), /^已有同名文件，已保存为“.+”$/);
  await page.locator('.toast', { hasText: '已保存为' }).waitFor();
});

test('the list sorts, filters and deletes in bulk after one confirmation', async () => {
  await page.fill('#file-search', 'batch-3');
  await page.waitForFunction(() => document.querySelectorAll('.files tbody tr').length === 10);
  await page.selectOption('#file-sort', 'name');
  const names = await page.locator('.files tbody tr').evaluateAll((rows) => rows.map((r) => r.dataset.name));
  assert.deepEqual(names, [...names].sort());
  // The choice survives a reload.
  await page.reload();
  await page.waitForSelector('.files tbody tr');
  assert.equal(await page.inputValue('#file-search'), 'batch-3');
  assert.equal(await page.inputValue('#file-sort'), 'name');

  await page.check('.files thead input[type=checkbox]');
  await page.click('[data-action="bulk-delete"]');
  const dialog = page.locator('dialog#confirm');
  await dialog.waitFor({ state: 'visible' });
  assert.match(await dialog.locator('.dialog-title').innerText(), /删除 10 个源文件/);
  await dialog.locator('[data-role="ok"]').click();
  await page.waitForFunction(() => document.querySelector('.summary [data-stat="total"] .stat-value')?.textContent === '31');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'file-search');
  await page.fill('#file-search', '');
});

test('a running compile shows n / N in every view, survives a reload, and cannot be started twice', async () => {
  // The server's compile is held and its progress stands still, so that the
  // running state can be looked at from every side.
  let release;
  const held = new Promise((r) => { release = r; });
  let progress = { running: true, done: 1, total: 3, current: 'a.docx', startedAt: Date.now() };
  let compiles = 0;
  await page.route('**/api/compile', async (route) => {
    compiles += 1;
    await held;
    await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ success: true, data: { message: '编译完成 · 3 个文件已处理', processed: 3, details: [], files: [] } }) });
  });
  await page.route('**/api/compile/progress', (route) =>
    route.fulfill({ contentType: 'application/json', body: JSON.stringify({ success: true, data: progress }) }));

  await page.goto(`${server.base}/#/sources`);
  await page.click('[data-action="compile"]');
  const running = page.locator('.compile-running');
  await page.waitForFunction(() => document.querySelector('.compile-running')?.dataset.total === '3');
  assert.match(await running.innerText(), /正在编译 1 \/ 3 · a\.docx/);
  const btn = page.locator('[data-action="compile"]');
  assert.equal(await btn.isDisabled(), true);
  assert.match(await page.locator('#compile-why').innerText(), /已有一次编译正在进行/);
  assert.deepEqual(await axeViolations(page), []);

  await page.goto(`${server.base}/#/wiki`);
  const badge = page.locator('.nav-badge[data-compile]');
  assert.equal(await badge.innerText(), '编译中 1/3');
  assert.deepEqual(await axeViolations(page), []);

  // A reload has only the server's word for it.
  await page.reload();
  await page.waitForFunction(() => document.querySelector('.nav-badge[data-compile]')?.textContent === '编译中 1/3');
  await page.goto(`${server.base}/#/sources`);
  await page.waitForFunction(() => document.querySelector('[data-action="compile"]')?.disabled === true);
  await btn.click({ force: true });
  assert.equal(compiles, 1);

  progress = { running: false, done: 3, total: 3, current: '', startedAt: progress.startedAt };
  release();
  await page.waitForFunction(() => document.querySelector('[data-action="compile"]')?.disabled === false);
  assert.equal(await badge.isHidden(), true);
  await page.unroute('**/api/compile');
  await page.unroute('**/api/compile/progress');
});

test('the tool\'s errors read as one sentence, with the raw text behind 详情 and no server paths', async () => {
  const ole = Buffer.concat([Buffer.from([0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1]), Buffer.alloc(4096)]);
  await page.setInputFiles('#file-input', [
    { name: 'old.docx', mimeType: 'application/octet-stream', buffer: ole },
    file('plain.docx', 'just text, not a package'),
  ]);
  await page.waitForSelector('.files tbody tr[data-name="plain.docx"]');
  await page.click('[data-action="compile"]');
  await page.waitForSelector('.compile-report tr[data-file="plain.docx"]');
  const bad = page.locator('.compile-report tr[data-file="plain.docx"]');
  // Parsed but without text: not the green mark, and a link to the reason.
  assert.equal(await bad.locator('.flag-yes', { hasText: '已解析' }).count(), 0);
  const link = bad.locator('a', { hasText: '查看原因' });
  assert.equal(await link.getAttribute('href'), '#/stats?file=plain.docx&tab=validate');
  await link.click();
  await page.waitForSelector('.validity');
  const box = page.locator('.inspector-output .error-box');
  assert.equal(await box.getAttribute('data-error-kind'), 'not-zip');
  assert.match(await box.locator('.alert-text').innerText(), /不是有效的 Office 文档/);
  await box.locator('summary', { hasText: '详情' }).click();
  const raw = await box.locator('pre').innerText();
  assert.match(raw, /plain\.docx/);
  assert.doesNotMatch(raw, new RegExp(server.dataDir.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
  assert.doesNotMatch(raw, /\/raw\/sources\//);

  // The preview tab answers the same sentence when the tool cannot draw.
  await page.click('.tab[data-tab="preview"]');
  await page.waitForSelector('.inspector-output .error-box[data-error-kind="not-zip"]');

  await page.selectOption('#inspect-file', 'old.docx');
  await page.waitForSelector('.inspector-output .error-box[data-error-kind="legacy"]');
  assert.match(await page.locator('.inspector-output .error-box .alert-text').innerText(), /旧版二进制格式/);
  assert.deepEqual(await axeViolations(page), []);
  await shot(page, 'flows-error-sentence');
});

test('a link to a file that is gone says so instead of opening another', async () => {
  await page.goto(`${server.base}/#/stats?file=ghost.docx`);
  const alert = page.locator('.inspector-output [data-missing="ghost.docx"]');
  await alert.waitFor();
  assert.match(await alert.innerText(), /“ghost\.docx”不存在/);
  assert.equal(await page.inputValue('#inspect-file'), '');
  assert.equal(await page.locator('.inspector-output .loading').count(), 0);
});

test('on a phone the inspector and the queue fit the screen', async () => {
  await page.goto(`${server.base}/#/sources`);
  const docx = makeDocx(server.tmp, '一份很长很长的文件名用来检查手机上的选择框是否会超出屏幕宽度.docx', ['标题', '正文']);
  await page.setInputFiles('#file-input', docx);
  await page.waitForSelector('.upload[data-state="done"][data-name^="一份很长"]');
  await page.setViewportSize({ width: 390, height: 844 });
  await page.goto(`${server.base}/#/stats?file=${encodeURIComponent(docx.split('/').pop())}`);
  await page.waitForSelector('.inspector-output .result-meta');
  // The preview of the first page fits the phone too.
  await page.click('.tab[data-tab="preview"]');
  await page.waitForSelector('.inspector-output img.doc-preview');
  await page.waitForFunction(() => document.querySelector('img.doc-preview')?.naturalWidth > 0);
  const img = await page.locator('img.doc-preview').boundingBox();
  assert.ok(img.x >= 0 && img.x + img.width <= 390, `preview spans ${img.x}..${img.x + img.width}`);
  const select = await page.locator('#inspect-file').boundingBox();
  assert.ok(select.x >= 0 && select.x + select.width <= 390, `select spans ${select.x}..${select.x + select.width}`);
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth) <= 390);
  assert.deepEqual(await axeViolations(page), []);
  await shot(page, 'flows-phone-inspector');
  // The source list's rows are cards whose delete button stays on screen.
  await page.goto(`${server.base}/#/sources`);
  await page.waitForSelector('.files tbody tr');
  const del = await page.locator('.files tbody tr .col-actions button').first().boundingBox();
  assert.ok(del.x >= 0 && del.x + del.width <= 390, `delete button spans ${del.x}..${del.x + del.width}`);
  await page.setViewportSize({ width: 1280, height: 900 });
});

test('the date sort orders by time to the second, which the day alone cannot', async () => {
  // Names in the opposite order to the times, on one day.
  const raw = `${server.dataDir}/raw/sources`;
  const now = Date.now() / 1000;
  fs.writeFileSync(`${raw}/sorted-a-older.txt`, 'a');
  fs.writeFileSync(`${raw}/sorted-z-newer.txt`, 'z');
  fs.utimesSync(`${raw}/sorted-a-older.txt`, now - 3, now - 3);
  fs.utimesSync(`${raw}/sorted-z-newer.txt`, now - 1, now - 1);
  // Files written straight into the directory: a fresh load lists them.
  await page.goto(`${server.base}/#/sources`);
  await page.reload();
  await page.fill('#file-search', 'sorted-');
  await page.selectOption('#file-sort', 'date');
  await page.waitForFunction(() => document.querySelectorAll('.files tbody tr').length === 2);
  const order = () => page.locator('.files tbody tr').evaluateAll((rows) => rows.map((r) => r.dataset.name));
  assert.deepEqual(await order(), ['sorted-z-newer.txt', 'sorted-a-older.txt']);
  const time = page.locator('.files tr[data-name="sorted-z-newer.txt"] .col-date time');
  assert.match(await time.getAttribute('datetime'), /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/);
  assert.match(await time.innerText(), /^\d{2}\.\d{2}$/);
  await page.selectOption('#file-sort', 'name');
  assert.deepEqual(await order(), ['sorted-a-older.txt', 'sorted-z-newer.txt']);
  await page.fill('#file-search', '');
  fs.rmSync(`${raw}/sorted-a-older.txt`);
  fs.rmSync(`${raw}/sorted-z-newer.txt`);
});

test('a long list shows its rows a slice at a time; select all still takes every listed file', async () => {
  const raw = `${server.dataDir}/raw/sources`;
  const names = Array.from({ length: 130 }, (_, i) => `many-${String(i).padStart(3, '0')}.txt`);
  for (const name of names) fs.writeFileSync(`${raw}/${name}`, name);
  await page.reload();
  await page.fill('#file-search', 'many-');
  await page.waitForFunction(() => document.querySelectorAll('.files tbody tr').length === 60);
  assert.equal(await page.locator('.list-more .muted').innerText(), '已显示 60 / 130');
  // Near the end of the table the next slice comes by itself; the button asks for the rest.
  await page.locator('.files tbody tr').last().scrollIntoViewIfNeeded();
  await page.waitForFunction(() => document.querySelectorAll('.files tbody tr').length === 120);
  await page.locator('[data-action="more-files"]').dispatchEvent('click');  // no scroll, which could fetch rows itself
  await page.waitForFunction(() => document.querySelectorAll('.files tbody tr').length === 130);
  assert.equal(await page.locator('.list-more').isHidden(), true);

  await page.reload();  // the search survives it; the list starts again at one slice
  await page.waitForFunction(() => document.querySelectorAll('.files tbody tr').length === 60);
  await page.check('.files thead input[type=checkbox]');
  assert.equal(await page.locator('[data-action="bulk-delete"]').innerText(), '删除所选（130）');
  await page.locator('[data-action="more-files"]').dispatchEvent('click');
  await page.waitForFunction(() => document.querySelectorAll('.files tbody tr').length >= 120);
  assert.equal(await page.locator('.files tbody tr').nth(100).locator('input[type=checkbox]').isChecked(), true);
  assert.deepEqual(await axeViolations(page), []);
  await page.check('.files thead input[type=checkbox]');
  await page.uncheck('.files thead input[type=checkbox]');
  await page.fill('#file-search', '');
  for (const name of names) fs.rmSync(`${raw}/${name}`);
});

test('a long queue holds rows for what is in view, and more as it is scrolled', async () => {
  await page.goto(`${server.base}/#/history`);
  await page.goto(`${server.base}/#/sources`);
  await page.waitForSelector('.summary .stat');
  const clear = page.locator('.uploads-head button:has-text("清除已完成")');
  if (await clear.count()) await clear.click();  // rows of earlier tests
  const files = Array.from({ length: 120 }, (_, i) => file(`queue-${String(i).padStart(3, '0')}.txt`, `${i}`));
  await page.setInputFiles('#file-input', files);
  await page.waitForFunction(() => /^已上传 120 \/ 120/.test(document.querySelector('.uploads-summary')?.textContent || ''));
  assert.equal(await page.locator('.uploads .upload').count(), 50);
  // Newest on top, as before.
  assert.equal(await page.locator('.uploads .upload').first().getAttribute('data-name'), 'queue-119.txt');
  assert.equal(await page.locator('.upload-more').innerText(), '还有 70 个文件，滚动到这里显示');
  await page.locator('.uploads').evaluate((ul) => { ul.scrollTop = ul.scrollHeight; });
  await page.waitForFunction(() => document.querySelectorAll('.uploads .upload').length === 100);
  assert.deepEqual(await axeViolations(page), []);
  await page.click('.uploads-head button:has-text("清除已完成")');
  await page.waitForFunction(() => !document.querySelector('.uploads .upload, .upload-more'));
  const raw = `${server.dataDir}/raw/sources`;
  for (const f of files) fs.rmSync(`${raw}/${f.name}`);
});

test('no script errors and no dialogs along the way', () => {
  assert.deepEqual(problems.errors, []);
  assert.deepEqual(problems.dialogs, []);
});
