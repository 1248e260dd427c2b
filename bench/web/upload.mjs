// Upload batches through the Sources view; see run.sh.
import fs from 'node:fs';
import path from 'node:path';
import { startServer, launchBrowser, openPage } from '../../tests/browser/support.mjs';

// Goals: the whole batch in these times on this machine, and no frame over 50 ms.
const BATCHES = [
  { name: 'small84', count: 84, size: () => 2048, goalMs: 5000 },
  { name: 'small300', count: 300, size: () => 2048, goalMs: 12000 },
  { name: 'large20', count: 20, size: (i) => (5 + ((i * 7) % 16)) * 1024 * 1024, goalMs: 60000 },
];

function makeFiles(dir, batch) {
  fs.mkdirSync(dir, { recursive: true });
  const files = [];
  for (let i = 0; i < batch.count; i += 1) {
    const file = path.join(dir, `${batch.name}-${String(i).padStart(3, '0')}.bin`);
    const buf = Buffer.alloc(batch.size(i), i % 251);
    fs.writeFileSync(file, buf);
    files.push(file);
  }
  return files;
}

// A frame's wall time on a shared machine says as much about the other
// processes as about the page; the main thread's CPU time per task does not.
// The busiest task from the trace of fn (the renderer's main threads only).
async function busiestTaskCpu(cdp, fn) {
  const events = [];
  const collect = (e) => events.push(...e.value);
  cdp.on('Tracing.dataCollected', collect);
  await cdp.send('Tracing.start', { categories: 'toplevel', transferMode: 'ReportEvents' });
  await fn();
  const complete = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.end');
  await complete;
  cdp.off('Tracing.dataCollected', collect);
  const main = new Set(events.filter((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain')
    .map((e) => `${e.pid}:${e.tid}`));
  let worst = 0;
  for (const e of events) {
    if (e.ph === 'X' && typeof e.tdur === 'number' && main.has(`${e.pid}:${e.tid}`)) worst = Math.max(worst, e.tdur / 1000);
  }
  return worst;
}

const CPU_GOAL_MS = 25;  // half a frame over 50 ms

const server = await startServer();
const browser = await launchBrowser({ width: 1280, height: 800 });
const { page } = await openPage(browser.context);
const cdp = await browser.context.newCDPSession(page);
let failed = false;
try {
  // The machine's own noise: frames over 50 ms in 3 s of an idle page.
  await page.goto(`${server.base}/#/sources`);
  await page.waitForSelector('.summary .stat');
  const idle = await page.evaluate(() => new Promise((resolve) => {
    let last = performance.now(), slow = 0;
    const end = last + 3000;
    const tick = (now) => {
      if (now - last > 50) slow += 1;
      last = now;
      if (now < end) requestAnimationFrame(tick); else resolve(slow);
    };
    requestAnimationFrame(tick);
  }));
  console.log(`# idle page: ${idle} frames over 50 ms in 3 s (load on the machine shows here)`);
  for (const batch of BATCHES) {
    const files = makeFiles(path.join(server.tmp, 'bench', batch.name), batch);
    await page.goto(`${server.base}/#/sources`);
    await page.waitForSelector('.summary .stat');
    const before = Number(await page.locator('.summary [data-stat="total"] .stat-value').innerText());
    // The probe: long tasks, and the longest gap between animation frames,
    // from the moment the picker hands over the files (the browser's own
    // reading of a picked file list comes before that and is not the page's).
    await page.evaluate(() => {
      const probe = { longTasks: 0, slowFrames: 0, worstFrame: 0, running: true, from: Infinity };
      window.frameProbe = probe;
      document.querySelector('#file-input').addEventListener('change', () => { probe.from = performance.now(); }, { once: true, capture: true });
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) if (e.duration > 50 && e.startTime >= probe.from) probe.longTasks += 1;
      }).observe({ type: 'longtask' });
      let last = performance.now();
      const tick = (now) => {
        const gap = now - last;
        last = now;
        if (now - gap >= probe.from) {
          if (gap > 50) probe.slowFrames += 1;
          probe.worstFrame = Math.max(probe.worstFrame, gap);
        }
        if (probe.running) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    let ms = 0;
    const cpu = await busiestTaskCpu(cdp, async () => {
      const start = Date.now();
      await page.setInputFiles('#file-input', files);
      await page.waitForFunction((n) => document.querySelector('.summary [data-stat="total"] .stat-value')?.textContent === String(n),
        before + batch.count, { timeout: 300000, polling: 100 });
      ms = Date.now() - start;
      // The list is drawn a slice per frame after the count shows.
      await page.waitForTimeout(500);
    });
    const probe = await page.evaluate(() => { window.frameProbe.running = false; return window.frameProbe; });
    const timeOk = ms <= batch.goalMs;
    const framesOk = probe.slowFrames === 0 && probe.longTasks === 0;
    const cpuOk = cpu <= CPU_GOAL_MS;
    failed ||= !timeOk || !framesOk || !cpuOk;
    console.log(`# ${batch.name}: ${batch.count} files in ${ms} ms; long tasks ${probe.longTasks}, frames over 50 ms ${probe.slowFrames}, worst frame ${probe.worstFrame.toFixed(1)} ms, busiest task ${cpu.toFixed(1)} ms CPU`);
    console.log(`RESULT web_upload_ms:${batch.name} ${ms} - - <=${batch.goalMs} ${timeOk ? 'pass' : 'FAIL'}`);
    console.log(`RESULT web_frames_over_50ms:${batch.name} ${probe.slowFrames + probe.longTasks} - - 0 ${framesOk ? 'pass' : 'FAIL'}`);
    console.log(`RESULT web_task_cpu_ms:${batch.name} ${cpu.toFixed(1)} - - <=${CPU_GOAL_MS} ${cpuOk ? 'pass' : 'FAIL'}`);
    await page.click('.uploads-head button:has-text("清除已完成")');
    fs.rmSync(path.join(server.tmp, 'bench', batch.name), { recursive: true, force: true });
  }
} finally {
  await browser.close();
  await server.stop();
}
process.exit(failed ? 1 : 0);
