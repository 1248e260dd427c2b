// Shared fixtures of the browser tests: the real lorewell-server on a free
// loopback port over a temporary data directory whose static/ links to the
// repository's web/, Debian's chromium driven by playwright-core, and small
// real documents made with python-docx.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { launchServer } from '../fixtures/server-process.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
export const shotsDir = process.env.LOREWELL_SHOTS_DIR || path.join(repoRoot, 'build', 'browser-shots');

export async function startServer() {
  const bin = process.env.LOREWELL_SERVER_BIN;
  if (!bin) throw new Error('LOREWELL_SERVER_BIN is not set (run through tests/browser/run.sh)');
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'lorewell-browser-'));
  const dataDir = path.join(tmp, 'data');
  fs.mkdirSync(dataDir);
  fs.symlinkSync(path.join(repoRoot, 'web'), path.join(dataDir, 'static'));
  const home = path.join(tmp, 'home');
  fs.mkdirSync(home);
  // The tool built beside the server comes first on the search path, and a
  // private HOME keeps the tool cache out of the real one.
  const env = { ...process.env, HOME: home, PATH: `${path.dirname(bin)}:${process.env.PATH}`, TMPDIR: tmp };
  const server = await launchServer({ bin, dataDir, env, cwd: tmp });
  return {
    base: server.base, dataDir, tmp,
    output: server.output,
    async stop() {
      await server.stop();
      fs.rmSync(tmp, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser(viewport = { width: 1280, height: 900 }) {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'lorewell-chromium-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: process.env.LOREWELL_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
    viewport,
    locale: 'zh-CN',
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

// A page that records script errors and any dialog (none is expected: a
// dialog would mean that injected markup ran).
export async function openPage(context) {
  const page = await context.newPage();
  const problems = { errors: [], dialogs: [] };
  page.on('pageerror', (e) => problems.errors.push(e.message));
  page.on('dialog', async (d) => { problems.dialogs.push(d.message()); await d.dismiss(); });
  return { page, problems };
}

export async function shot(page, name) {
  fs.mkdirSync(shotsDir, { recursive: true });
  const file = path.join(shotsDir, `${name}.png`);
  await page.screenshot({ path: file, fullPage: true });
  return file;
}

// A real Word document made by python-docx (a Debian package of the test
// dependencies), with a heading, paragraphs and a table.
export function makeDocx(dir, name, paragraphs) {
  const file = path.join(dir, name);
  const script = [
    'import sys, docx',
    'd = docx.Document()',
    'd.add_heading(sys.argv[2], level=1)',
    'for p in sys.argv[3:]: d.add_paragraph(p)',
    't = d.add_table(rows=2, cols=2)',
    't.cell(0, 0).text = "模型"; t.cell(0, 1).text = "参数"',
    't.cell(1, 0).text = "Mixtral"; t.cell(1, 1).text = "47B"',
    'd.save(sys.argv[1])',
  ].join('\n');
  execFileSync('/usr/bin/python3', ['-c', script, file, paragraphs[0], ...paragraphs.slice(1)]);
  return file;
}

const axeSource = fs.readFileSync(path.join(here, 'node_modules', 'axe-core', 'axe.min.js'), 'utf8');

// The critical and serious accessibility violations axe-core finds on the
// page as it is now, and skipped heading levels (a "moderate" rule, kept
// anyway), as "rule: target" lines (empty when there are none). The tool's
// HTML preview is a sandboxed frame without scripts: left out.
export async function axeViolations(page) {
  if (!(await page.evaluate(() => Boolean(window.axe)))) await page.evaluate(axeSource);
  // Fades (a toast coming or going) are measured at their end, not half way.
  await page.evaluate(() => Promise.all(document.getAnimations()
    .filter((a) => a.effect && a.effect.getComputedTiming().endTime !== Infinity)
    .map((a) => a.finished.catch(() => {}))));
  const violations = await page.evaluate(async () => {
    const r = await window.axe.run(document, { iframes: false, resultTypes: ['violations'] });
    return r.violations.filter((v) => v.impact === 'critical' || v.impact === 'serious' || v.id === 'heading-order')
      .map((v) => ({ id: v.id, targets: v.nodes.slice(0, 3).map((n) => n.target.join(' ')) }));
  });
  return violations.map((v) => `${v.id}: ${v.targets.join(' | ')}`);
}
