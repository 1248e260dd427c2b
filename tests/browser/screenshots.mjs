// Screenshots of every view at desktop (1280×800) and phone (390×844) size,
// over the seed wiki and two uploaded documents, into build/screenshots/
// (or the directory given). Run through scripts/screenshots.
import fs from 'node:fs';
import path from 'node:path';
import { startServer, launchBrowser, openPage, makeDocx, repoRoot } from './support.mjs';

const outDir = process.argv[2] || path.join(repoRoot, 'build', 'screenshots');
fs.mkdirSync(outDir, { recursive: true });

const server = await startServer();
const browser = await launchBrowser();
const { page } = await openPage(browser.context);
try {
  const docx = makeDocx(server.tmp, '季度报告.docx', ['季度报告', '本季度知识库新增了十二个页面。', '编译流程保持稳定。']);
  for (const [name, buf] of [[path.basename(docx), fs.readFileSync(docx)], ['损坏的文档.docx', Buffer.from('not a package')]]) {
    const form = new FormData();
    form.append('file', new Blob([buf]), name);
    await fetch(`${server.base}/api/files`, { method: 'POST', body: form });
  }
  const report = encodeURIComponent('季度报告.docx');
  const views = [
    ['wiki', '#/wiki', '.page-card'],
    ['wiki-search', `#/wiki?q=${encodeURIComponent('专家 路由')}`, '.fulltext .hit'],
    ['page', '#/page/MoE', '.backlinks'],
    ['editor', '#/edit/MoE', '.editor-preview .lead'],
    ['graph', '#/graph', '.graph-svg .node'],
    ['sources', '#/sources', '.files tbody tr'],
    ['history', '#/history', '.entry'],
    ['stats', `#/stats?file=${report}`, '.inspector-output .result-meta'],
    ['inspector-outline', `#/stats?file=${report}&tab=outline`, '.inspector-output .result-meta'],
    ['inspector-stats', `#/stats?file=${report}&tab=stats`, '.inspector-output .kv-table'],
    ['inspector-tree', `#/stats?file=${report}&tab=element`, '.inspector-output .json-tree'],
    ['inspector-preview', `#/stats?file=${report}&tab=preview`, '.inspector-output img.doc-preview'],
    ['inspector-error', `#/stats?file=${encodeURIComponent('损坏的文档.docx')}&tab=validate`, '.inspector-output .error-box'],
  ];
  for (const [size, viewport] of [['desktop', { width: 1280, height: 800 }], ['phone', { width: 390, height: 844 }]]) {
    await page.setViewportSize(viewport);
    for (const [name, hash, ready] of views) {
      await page.goto(`${server.base}/${hash}`);
      await page.waitForSelector(ready);
      await page.waitForFunction(() => !document.querySelector('#view .loading'));
      const file = path.join(outDir, `${size}-${name}.png`);
      await page.screenshot({ path: file, fullPage: true });
      console.log(file);
    }
  }
} finally {
  await browser.close();
  await server.stop();
}
