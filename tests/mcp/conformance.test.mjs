// The official conformance suite (server mode) and the inspector's command
// line against the real server. Most conformance scenarios call fixtures of
// the suite's own reference server (test_simple_text, test://static-text,
// test_simple_prompt…) that a knowledge base does not have; these are the ones
// that apply to any server, and every one of them must pass.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { startServer } from './support.mjs';

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
const conformance = path.join(here, 'node_modules', '@modelcontextprotocol', 'conformance', 'dist', 'index.js');
const inspector = path.join(here, 'node_modules', '.bin', 'inspector');
const compat = path.join(here, 'node-compat.mjs');

export const applicable = [
  'server-initialize', 'ping', 'logging-set-level', 'tools-list', 'resources-list', 'resources-subscribe',
  'resources-unsubscribe', 'prompts-list', 'server-sse-multiple-streams', 'server-sse-polling',
  'dns-rebinding-protection',
];

test('the conformance scenarios that apply all pass', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  for (const scenario of applicable) {
    const out = path.join(server.tmp, `conformance-${scenario}`);
    // Older Node lacks what the runner uses (fs.globSync, File); the hooks supply it.
    const args = ['--import', compat, conformance, 'server',
      '--url', `${server.base}/mcp`, '--scenario', scenario, '-o', out];
    const res = await run(process.execPath, args, { cwd: server.tmp }).catch((e) => e);
    const checks = [];
    for (const dir of fs.existsSync(out) ? fs.readdirSync(out) : []) {
      checks.push(...JSON.parse(fs.readFileSync(path.join(out, dir, 'checks.json'), 'utf8')));
    }
    const failed = checks.filter((c) => c.status === 'FAILURE');
    assert.deepEqual(failed.map((c) => `${c.id}: ${c.errorMessage}`), [], `${scenario}\n${res.stdout ?? ''}${res.stderr ?? ''}`);
    assert.ok(checks.length > 0, `${scenario}: checks were written`);
  }
});

test('the inspector command line lists and calls', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const cli = async (...args) => {
    const env = { ...process.env, NODE_OPTIONS: `${process.env.NODE_OPTIONS ?? ''} --import "${compat}"` };
    const { stdout } = await run(inspector, ['--cli', `${server.base}/mcp`, '--transport', 'http', ...args], { cwd: here, env });
    return JSON.parse(stdout);
  };
  const tools = await cli('--method', 'tools/list');
  assert.ok(tools.tools.some((x) => x.name === 'read_source'));
  const page = await cli('--method', 'tools/call', '--tool-name', 'read_page', '--tool-arg', 'id=MoE');
  assert.equal(page.structuredContent.id, 'MoE');
  const resources = await cli('--method', 'resources/list');
  assert.ok(resources.resources.some((r) => r.uri === 'lorewell://page/MoE'));
  const prompts = await cli('--method', 'prompts/list');
  assert.deepEqual(prompts.prompts.map((p) => p.name), ['compile_pending', 'review_wiki']);
});
