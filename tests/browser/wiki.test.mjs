// Reading the seed wiki in the browser: the page list with search and type
// tabs, a page with its references, browser history and deep links, the
// graph with its clusters, and the statistics.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, openPage, shot } from './support.mjs';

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

const cardIds = () => page.locator('.page-card').evaluateAll((cards) => cards.map((c) => c.dataset.id));
const tabText = (type) => page.locator(`.tab[data-type="${type}"]`).innerText();

test('"/" serves the front end, which opens on the page list with type tabs', async () => {
  const res = await fetch(`${server.base}/`);
  assert.equal(res.status, 200);
  assert.match(res.headers.get('content-type'), /^text\/html/);
  for (const asset of ['/js/app.js', '/css/lorewell.css']) {
    const a = await fetch(server.base + asset);
    assert.equal(a.status, 200, asset);
  }

  await page.goto(`${server.base}/`);
  await page.waitForSelector('.page-card');
  assert.equal(new URL(page.url()).hash, '#/wiki');
  assert.equal(await page.locator('.page-card').count(), 15);
  // Server order: type, then title.
  assert.deepEqual((await cardIds()).slice(0, 3), ['RAG-vs-Lorewell', 'KV-Cache', 'LoRA']);
  const expected = { all: '全部15', concept: '概念10', entity: '实体2', compare: '对比1', overview: '综述2' };
  for (const [type, text] of Object.entries(expected)) {
    assert.equal((await tabText(type)).replace(/\s+/g, ''), text, type);
  }
  await shot(page, 'wiki');
});

test('search as you type narrows the list and keeps the query in the address', async () => {
  await page.fill('.search-input', 'moe');
  await page.waitForFunction(() => document.querySelectorAll('.page-card').length === 3);
  assert.deepEqual(await cardIds(), ['MoE', 'DeepSeek', 'Mixtral']);
  assert.match(page.url(), /#\/wiki\?q=moe$/);
  assert.equal((await tabText('entity')).replace(/\s+/g, ''), '实体2');

  await page.fill('.search-input', 'zzz-no-such-page');
  await page.waitForSelector('.empty-title');
  assert.equal(await page.locator('.empty-title').innerText(), '没有匹配的页面');
  assert.equal(await page.locator('.page-card').count(), 0);

  // A Chinese query matched by a tag and by a title.
  await page.fill('.search-input', '注意力');
  await page.waitForFunction(() => document.querySelectorAll('.page-card').length === 2);
  assert.deepEqual(await cardIds(), ['Transformer', '注意力机制']);
  await page.fill('.search-input', '');
  await page.waitForFunction(() => document.querySelectorAll('.page-card').length === 15);
});

test('type tabs filter the list, also by keyboard', async () => {
  await page.click('.tab[data-type="entity"]');
  await page.waitForFunction(() => document.querySelectorAll('.page-card').length === 2);
  assert.deepEqual(await cardIds(), ['DeepSeek', 'Mixtral']);
  assert.equal(await page.locator('.tab[data-type="entity"]').getAttribute('aria-selected'), 'true');
  assert.match(page.url(), /type=entity/);

  // Arrow keys move between tabs; Enter selects.
  await page.focus('.tab[data-type="entity"]');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelectorAll('.page-card').length === 1);
  assert.deepEqual(await cardIds(), ['RAG-vs-Lorewell']);

  // The filter survives a reload, since it lives in the address.
  await page.reload();
  await page.waitForFunction(() => document.querySelectorAll('.page-card').length === 1);
  assert.equal(await page.locator('.tab[data-type="compare"]').getAttribute('aria-selected'), 'true');
  await page.click('.tab[data-type="all"]');
  await page.waitForFunction(() => document.querySelectorAll('.page-card').length === 15);
});

test('a page shows lead, sections, quotes and front matter; references navigate; back returns', async () => {
  await page.click('.page-card[data-id="MoE"]');
  await page.waitForSelector('.prose .lead');
  assert.equal(new URL(page.url()).hash, '#/page/MoE');
  assert.equal(await page.locator('.view-title').innerText(), 'MoE 混合专家');
  assert.ok(await page.locator('.prose h3').count() >= 2);
  const fm = await page.locator('.front-matter').innerText();
  assert.match(fm, /稀疏/);
  assert.match(fm, /2026-07-25/);
  assert.deepEqual(await page.locator('.related-link').allInnerTexts(), ['Transformer', 'DeepSeek']);
  // Nothing but the allowed elements made it into the article.
  const tags = await page.locator('.prose *').evaluateAll((els) => [...new Set(els.map((e) => e.localName))].sort());
  for (const t of tags) assert.ok(['a', 'blockquote', 'h3', 'p', 'strong'].includes(t), `unexpected <${t}>`);
  await shot(page, 'page');

  await page.click('.prose a.wk[data-page="DeepSeek"]');
  await page.waitForFunction(() => document.querySelector('.view-title')?.textContent === 'DeepSeek');
  assert.equal(new URL(page.url()).hash, '#/page/DeepSeek');

  await page.goBack();
  await page.waitForFunction(() => document.querySelector('.view-title')?.textContent === 'MoE 混合专家');
  await page.goBack();
  await page.waitForSelector('.page-card');
});

test('deep links open pages with Chinese IDs; a missing page says so', async () => {
  await page.goto(`${server.base}/#/page/${encodeURIComponent('思维链CoT')}`);
  await page.waitForSelector('.prose .lead');
  assert.equal(await page.locator('.view-title').innerText(), '思维链 CoT');
  // Its related list is present and empty.
  assert.equal(await page.locator('.related-link').count(), 0);
  // The apostrophe written as &apos; reads as a plain apostrophe.
  assert.match(await page.locator('.prose').innerText(), /'/);

  await page.goto(`${server.base}/#/page/moe`);
  await page.waitForSelector('.empty-title');
  assert.equal(await page.locator('.empty-title').innerText(), '页面不存在: moe');
});

test('the graph draws 14 nodes and 23 edges, lights up neighbours and opens pages', async () => {
  await page.goto(`${server.base}/#/graph`);
  await page.waitForSelector('.graph-svg .node');
  assert.equal(await page.locator('.graph-svg .node').count(), 14);
  assert.equal(await page.locator('.graph-svg .edge').count(), 23);
  assert.equal(await page.locator('[data-count="edges"]').innerText(), '23 条边');

  // Positions, radii and colour words come from the server.
  const moe = page.locator('.node[data-id="MoE"]');
  assert.equal(await moe.getAttribute('transform'), 'translate(150 90)');
  assert.equal(await moe.locator('.node-dot').getAttribute('r'), '18');
  assert.match(await moe.getAttribute('class'), /c-signal/);
  const fills = await page.locator('.node .node-dot').evaluateAll((dots) =>
    new Set(dots.map((d) => getComputedStyle(d).fill)).size);
  assert.equal(fills, 4, 'four colour words, four fills');

  await moe.hover();
  const near = await page.locator('.node.is-near').evaluateAll((n) => n.map((g) => g.dataset.id).sort());
  assert.deepEqual(near, ['DeepSeek', 'Mixtral', 'RLHF', 'Transformer']);
  // MoE-DeepSeek is stored in both directions: five edges touch MoE.
  assert.equal(await page.locator('.edge.is-near').count(), 5);
  assert.match(await page.locator('.graph-info').innerText(), /MoE/);
  await shot(page, 'graph');

  // Zoom by button and by wheel changes the drawing's transform.
  const world = page.locator('.graph-svg .world');
  const before = await world.getAttribute('transform');
  await page.click('button[aria-label="放大"]');
  assert.notEqual(await world.getAttribute('transform'), before);
  await page.click('.graph-toolbar button:has-text("复位")');
  assert.equal(await world.getAttribute('transform'), before);
  const box = await page.locator('.graph-svg').boundingBox();
  await page.mouse.move(box.x + 40, box.y + box.height - 40);
  await page.mouse.wheel(0, -300);
  assert.notEqual(await world.getAttribute('transform'), before);
  // Dragging the background pans and does not open a page.
  await page.mouse.move(box.x + 30, box.y + 30);
  await page.mouse.down();
  await page.mouse.move(box.x + 90, box.y + 70, { steps: 5 });
  await page.mouse.up();
  assert.equal(new URL(page.url()).hash, '#/graph');
  await page.click('.graph-toolbar button:has-text("复位")');

  await page.locator('.node[data-id="Louvain"] .node-dot').click();
  await page.waitForFunction(() => document.querySelector('.view-title')?.textContent === 'Louvain 社区发现');
});

test('graph nodes can be reached and opened from the keyboard', async () => {
  await page.goto(`${server.base}/#/graph`);
  await page.waitForSelector('.graph-svg .node');
  await page.mouse.move(0, 0); // no hover competing with the focus
  await page.focus('.node[data-id="RAG"]');
  const near = await page.locator('.node.is-near').evaluateAll((n) => n.map((g) => g.dataset.id).sort());
  assert.deepEqual(near, ['RAG-vs-Lorewell', 'overview', '知识图谱']);
  // The halo fades in over a short transition, so its first frame may still be
  // transparent: wait for it to show instead of sampling it once.
  const marked = await page
    .waitForFunction(
      () => Number(getComputedStyle(document.querySelector('.node[data-id="RAG"] .node-halo')).opacity) > 0,
      null,
      { timeout: 5000 },
    )
    .then(() => true, () => false);
  assert.ok(marked, 'the focused node is visibly marked');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => location.hash === '#/page/RAG');
});

test('clusters list names, descriptions, score bars, and flag the weak one', async () => {
  await page.goto(`${server.base}/#/graph`);
  await page.waitForSelector('.cluster');
  assert.deepEqual(await page.locator('.cluster-name').allInnerTexts(), ['架构原理', '对齐训练', '模型实体', '检索范式']);
  assert.deepEqual(await page.locator('.score-num').allInnerTexts(), ['0.82', '0.71', '0.64', '0.13']);
  const widths = await page.locator('.score-fill').evaluateAll((f) => f.map((x) => x.style.width));
  assert.deepEqual(widths, ['82%', '71%', '64%', '13%']);
  assert.deepEqual(await page.locator('.cluster.is-low .cluster-name').allInnerTexts(), ['检索范式']);
  assert.equal(await page.locator('.cluster.is-low .badge-warn').innerText(), '凝聚度低');
  assert.match(await page.locator('.cluster').first().innerText(), /Transformer · 注意力 · MoE · KV-Cache/);
});

test('statistics show the wiki counts and the tool state', async () => {
  await page.goto(`${server.base}/#/stats`);
  await page.waitForSelector('.big-stat');
  const stat = (k) => page.locator(`.big-stat[data-stat="${k}"] .big-stat-value`).innerText();
  assert.equal(await stat('pages'), '15');
  assert.equal(await stat('links'), '23');
  assert.equal(await stat('clusters'), '4');
  assert.equal(await stat('sources'), '0');
  await page.waitForSelector('[data-installed]');
  await shot(page, 'stats-empty');
});

test('keyboard: the skip link and the main navigation are reachable with visible focus', async () => {
  await page.goto(`${server.base}/#/wiki`);
  await page.reload(); // a fresh document: Tab starts at the top
  await page.waitForSelector('.page-card');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'skip-link');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  const focused = page.locator(':focus');
  assert.equal(await focused.getAttribute('data-nav'), 'wiki');
  const outline = await focused.evaluate((e) => getComputedStyle(e).outlineStyle);
  assert.equal(outline, 'solid');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => location.hash === '#/graph');
});

test('phone width: the views fit without sideways scrolling', async () => {
  const phone = await browser.context.newPage();
  await phone.setViewportSize({ width: 390, height: 844 });
  for (const view of ['wiki', 'page/RAG-vs-Lorewell', 'graph']) {
    await phone.goto(`${server.base}/#/${view}`);
    await phone.waitForSelector('.page-card, .prose .lead, .graph-svg .node');
    const overflow = await phone.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    assert.ok(overflow <= 0, `${view} overflows by ${overflow}px`);
    await shot(phone, `phone-${view.replace(/\W+/g, '-')}`);
  }
  await phone.close();
});

// The sanitisers in the page itself, one case a line: log act texts keep
// only span.add/.rm/.cp and b; page bodies only the body conventions.
const ACT_CASES = [
  ['<span class="add">新增</span> a.docx', '<span class="act-add">新增</span> <span class="act-name">a.docx</span>'],
  ['<span class="add">新增</span> <img src=x onerror=alert(1)>.docx', '<span class="act-add">新增</span> <span class="act-name">&lt;img src=x onerror=alert(1)&gt;.docx</span>'],
  ['<span class="rm">删除</span> <b>x</b>.pptx', '<span class="act-rm">删除</span> <span class="act-name">&lt;b&gt;x&lt;/b&gt;.pptx</span>'],
  ['<span class="cp">编译</span> 完成 · <b>2 个文件</b>处理', '<span class="act-cp">编译</span> 完成 · <b>2 个文件</b>处理'],
  ['<i>x</i><script>alert(1)</script>', '&lt;i&gt;x&lt;/i&gt;&lt;script&gt;alert(1)&lt;/script&gt;'],
  ['<span class="add" onclick="alert(1)">x</span>', '&lt;span class="add" onclick="alert(1)"&gt;x&lt;/span&gt;'],
  ['</b>x<b>y', '&lt;/b&gt;x<b>y</b>'],
  ['<b><span class="cp">a</span></b></span>', '<b><span class="act-cp">a</span></b>&lt;/span&gt;'],
  ['a &amp; b', 'a &amp;amp; b'],
  ['', ''],
];

const BODY_CASES = [
  ['<p class="lead">L</p>\n<h3>S</h3>\n<p>P</p>', '<p class="lead">L</p>\n<h3>S</h3>\n<p>P</p>'],
  ['<p class="lead evil" style="color:red" onclick="alert(1)">t</p>', '<p class="lead">t</p>'],
  ['<script>alert(1)</script><p>a</p>', '<p>a</p>'],
  ['<p>x<img src=x onerror=alert(1)>y</p>', '<p>xy</p>'],
  ['<p><span class="wk" data-page="MoE">MoE</span></p>', '<p><a class="wk" href="#/page/MoE" data-page="MoE">MoE</a></p>'],
  ['<span class="wk" data-page="a/b?c#d">x</span>', '<a class="wk" href="#/page/a%2Fb%3Fc%23d" data-page="a/b?c#d">x</a>'],
  ['<span class="wk">no target</span><span data-page="X">plain</span>', 'no targetplain'],
  ['<a href="javascript:alert(1)">click</a>', 'click'],
  ['<div><h3 id="x">T</h3></div>', '<h3>T</h3>'],
  ['<blockquote><strong>B</strong> q</blockquote>', '<blockquote><strong>B</strong> q</blockquote>'],
  ['<p>Let&apos;s &lt;go&gt;</p>', "<p>Let's &lt;go&gt;</p>"],
  ['<iframe srcdoc="<script>parent.alert(1)</script>"></iframe><style>*{}</style><svg onload=alert(1)></svg>', ''],
  ['<form action="/x"><input value="v"><button>b</button></form>', ''],
  // What Markdown bodies add, kept without attributes.
  ['<h4 onclick="x()">H</h4><ul class="c"><li><em>a</em></li></ul><ol start="3"><li><code>b</code></li></ol>',
    '<h4>H</h4><ul><li><em>a</em></li></ul><ol><li><code>b</code></li></ol>'],
  ['<table style="x"><thead><tr><th align="left">h</th></tr></thead><tbody><tr><td onclick="x()">d</td></tr></tbody></table>',
    '<table><thead><tr><th>h</th></tr></thead><tbody><tr><td>d</td></tr></tbody></table>'],
  ['<pre>a &lt;b&gt;\n c</pre><h2>two</h2><a href="https://x">x</a>', '<pre>a &lt;b&gt;\n c</pre>twox'],
];

test('sanitisers: act texts and page bodies, case by case', async () => {
  await page.goto(`${server.base}/#/wiki`);
  const results = await page.evaluate(async ([acts, bodies]) => {
    const m = await import('/js/sanitize.js');
    const html = (frag) => { const d = document.createElement('div'); d.append(frag); return d.innerHTML; };
    const ref = (id) => {
      const a = document.createElement('a');
      a.className = 'wk';
      a.href = `#/page/${encodeURIComponent(id)}`;
      a.dataset.page = id;
      return a;
    };
    return {
      acts: acts.map(([input]) => html(m.renderAct(input))),
      bodies: bodies.map(([input]) => html(m.renderBody(input, ref))),
    };
  }, [ACT_CASES, BODY_CASES]);
  ACT_CASES.forEach(([input, want], i) => assert.equal(results.acts[i], want, `act: ${input}`));
  BODY_CASES.forEach(([input, want], i) => assert.equal(results.bodies[i], want, `body: ${input}`));
});

test('no script errors and no dialogs along the way', () => {
  assert.deepEqual(problems.errors, []);
  assert.deepEqual(problems.dialogs, []);
});
