// The upload queue. Uploads outlive the Sources view (leaving it cancels
// nothing; coming back shows where they stand). A few run at once: enough to
// keep the connection busy with small files, few enough that a large one is
// not starved. Listeners hear about single rows, so the page never redraws
// the whole queue, and about a batch once all of its files have settled.
import { api, UPLOAD_LIMIT } from './api.js';
import { formatBytes } from './dom.js';

export const POOL_SIZE = 4;

const items = [];
let active = 0;
let batch = [];
let listener = null;

export function uploadItems() {
  return items;
}

// { added(items), changed(item), removed(items), settled(batchItems) }; one at a time.
export function onUploads(l) {
  listener = l;
  return () => { if (listener === l) listener = null; };
}

const tell = (what, arg) => { if (listener && listener[what]) listener[what](arg); };

// Progress events come far more often than frames: rows hear at most once a frame.
const dirty = new Set();
let frameQueued = false;
function changed(item) {
  dirty.add(item);
  if (frameQueued) return;
  frameQueued = true;
  requestAnimationFrame(() => {
    frameQueued = false;
    const now = [...dirty];
    dirty.clear();
    for (const i of now) tell('changed', i);
  });
}

// Files are taken in slices, one per frame: reading a picked file's size
// asks the file system, which for hundreds of files would hold a frame.
const INGEST_SLICE = 20;
const incoming = [];
let ingesting = false;

export function startUploads(files) {
  incoming.push(...files);
  if (!ingesting) ingest();
}

function ingest() {
  ingesting = true;
  const added = [];
  for (const file of incoming.splice(0, INGEST_SLICE)) {
    const item = { file, name: file.name, size: file.size, progress: 0, state: 'waiting', message: '', abort: null, record: null };
    // Checked here so that a too-large file is not sent at all; the server
    // enforces the same limit on the whole request body.
    if (file.size > UPLOAD_LIMIT - 4096) {
      item.state = 'error';
      item.message = `文件大小 ${formatBytes(file.size)}，超过 100 MiB 上限，未上传`;
      item.file = null;
    } else {
      batch.push(item);
    }
    added.push(item);
  }
  items.unshift(...added.slice().reverse());
  tell('added', added);
  if (incoming.length) requestAnimationFrame(ingest);
  else ingesting = false;
  pump();
}

function pump() {
  while (active < POOL_SIZE) {
    const item = batch.find((i) => i.state === 'waiting');
    if (!item) break;
    run(item);
  }
  // A batch has settled when nothing runs and nothing is still being taken in.
  if (active === 0 && !ingesting && batch.length) {
    const settled = batch;
    batch = [];
    tell('settled', settled);
  }
}

async function run(item) {
  active += 1;
  item.state = 'uploading';
  changed(item);
  const { promise, abort } = api.upload(item.file, (fraction) => {
    item.progress = fraction;
    changed(item);
  });
  item.abort = abort;
  try {
    const record = await promise;
    item.state = 'done';
    item.progress = 1;
    item.record = record;
    item.message = record.name !== item.name ? `已有同名文件，已保存为“${record.name}”` : '';
  } catch (err) {
    item.state = err.aborted ? 'cancelled' : 'error';
    item.message = err.aborted ? '已取消' : err.message;
  }
  item.abort = null;
  item.file = null; // let the browser drop the bytes
  active -= 1;
  changed(item);
  pump();
}

export function cancelUpload(item) {
  if (item.abort) {
    item.abort();
  } else if (item.state === 'waiting') {
    item.state = 'cancelled';
    item.message = '已取消';
    item.file = null;
    changed(item);
    pump();
  }
}

export function clearFinished() {
  const gone = items.filter((i) => i.state !== 'waiting' && i.state !== 'uploading');
  for (const i of gone) items.splice(items.indexOf(i), 1);
  if (gone.length) tell('removed', gone);
}
