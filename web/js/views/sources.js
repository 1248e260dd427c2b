// Raw source files: upload (drop zone or picker, a progress bar per file),
// the list with statuses and totals, delete with confirmation, compile.
import { api, UPLOAD_LIMIT } from '../api.js';
import {
  el, viewHeader, emptyState, errorState, spinner, toast, confirmDialog, formatBytes, FORMAT_LABELS,
} from '../dom.js';

const STATUS_LABELS = { new: '新增', changed: '已变更', cached: '已缓存' };

// Uploads outlive the view: leaving Sources does not cancel them, and
// coming back shows where they stand.
const queue = [];
let running = false;
let redraw = () => {};
let onUploaded = () => {};

export function render(container, ctx) {
  const summary = el('div.summary', { 'aria-live': 'polite' });
  const compileBtn = el('button.btn.btn-primary', { type: 'button', 'data-action': 'compile' }, '编译待处理文件');
  const compileResult = el('div.compile-result', { 'aria-live': 'polite' });
  const fileInput = el('input.visually-hidden', { type: 'file', multiple: true, id: 'file-input', tabindex: '-1' });
  const pickBtn = el('button.btn', { type: 'button', onclick: () => fileInput.click() }, '选择文件');
  const drop = el('div.dropzone', { role: 'group', 'aria-label': '上传文件' },
    el('div.drop-icon', { 'aria-hidden': 'true' }, '↑'),
    el('p.drop-title', {}, '把文件拖到这里上传'),
    el('p.drop-hint', {}, '可一次选择多个文件 · 单个文件不超过 100 MiB · Office 文档（.docx .xlsx .pptx）会在编译时被解析'),
    pickBtn, fileInput);
  const uploads = el('ul.uploads', { 'aria-label': '上传进度' });
  const table = el('div.file-table');

  container.append(
    viewHeader('源文件', 'raw/sources/ 中的原始文档；编译会记录它们的 SHA-256，之后只处理有变化的文件', compileBtn),
    summary, compileResult,
    el('section.card', { 'aria-label': '上传' }, drop, uploads),
    el('section.card', { 'aria-label': '文件列表' }, el('h2.card-title', {}, '文件列表'), table));

  let listSeq = 0;
  async function refresh() {
    const mine = ++listSeq;
    if (!table.firstChild) table.append(spinner());
    try {
      const data = await api.files(ctx.signal);
      if (mine !== listSeq) return;
      drawSummary(summary, data, compileBtn);
      drawTable(table, data.files || [], refresh);
    } catch (err) {
      if (err.aborted || mine !== listSeq) return;
      table.replaceChildren(errorState(err.message, refresh));
    }
  }

  // Drag and drop, with the zone lit while something hovers over it.
  let depth = 0;
  drop.addEventListener('dragenter', (e) => { e.preventDefault(); depth += 1; drop.classList.add('is-over'); });
  drop.addEventListener('dragover', (e) => { e.preventDefault(); e.dataTransfer.dropEffect = 'copy'; });
  drop.addEventListener('dragleave', () => { depth = Math.max(0, depth - 1); if (!depth) drop.classList.remove('is-over'); });
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    depth = 0;
    drop.classList.remove('is-over');
    enqueue([...(e.dataTransfer?.files || [])]);
  });
  // A click anywhere on the zone picks files too; the button is the keyboard way.
  drop.addEventListener('click', (e) => {
    if (e.target === drop || (e.target.closest('.dropzone > *') && !e.target.closest('button, input'))) fileInput.click();
  });
  fileInput.addEventListener('change', () => { enqueue([...fileInput.files]); fileInput.value = ''; });

  compileBtn.addEventListener('click', async () => {
    compileBtn.disabled = true;
    compileBtn.classList.add('is-busy');
    const label = compileBtn.textContent;
    compileBtn.textContent = '编译中…';
    compileResult.replaceChildren(el('div.card.compile-running', {}, spinner('正在解析待编译的 Office 文档并记录摘要，文件较多时需要一些时间…')));
    try {
      const data = await api.compile();
      compileResult.replaceChildren(compileReport(data, () => compileResult.replaceChildren()));
      // The upload rows told the status at upload time; after a compile the list is the truth.
      for (let i = queue.length - 1; i >= 0; i -= 1) if (queue[i].state === 'done') queue.splice(i, 1);
      redraw();
      toast(data.message || '编译完成', 'success');
    } catch (err) {
      compileResult.replaceChildren(errorState(`编译失败：${err.message}`));
    } finally {
      compileBtn.disabled = false;
      compileBtn.classList.remove('is-busy');
      compileBtn.textContent = label;
      refresh();
    }
  });

  redraw = () => drawUploads(uploads);
  onUploaded = debounceRefresh(refresh);
  redraw();
  refresh();
  return () => { redraw = () => {}; onUploaded = () => {}; };
}

function debounceRefresh(fn) {
  let timer = 0;
  return () => { clearTimeout(timer); timer = setTimeout(fn, 120); };
}

function enqueue(files) {
  for (const file of files) {
    const item = { file, name: file.name, size: file.size, progress: 0, state: 'waiting', message: '', abort: null };
    // Checked here so that a too-large file is not sent at all; the server
    // enforces the same limit on the whole request body.
    if (file.size > UPLOAD_LIMIT - 4096) {
      item.state = 'error';
      item.message = `文件大小 ${formatBytes(file.size)}，超过 100 MiB 上限，未上传`;
    }
    queue.unshift(item);
  }
  redraw();
  pump();
}

async function pump() {
  if (running) return;
  running = true;
  try {
    for (;;) {
      const item = [...queue].reverse().find((i) => i.state === 'waiting');
      if (!item) break;
      item.state = 'uploading';
      redraw();
      const { promise, abort } = api.upload(item.file, (fraction) => {
        item.progress = fraction;
        updateRow(item);
      });
      item.abort = abort;
      try {
        const record = await promise;
        item.state = 'done';
        item.progress = 1;
        item.record = record;
        item.message = record.name !== item.name ? `已保存为 ${record.name}` : '';
        onUploaded();
      } catch (err) {
        item.state = err.aborted ? 'cancelled' : 'error';
        item.message = err.aborted ? '已取消' : err.message;
      }
      item.abort = null;
      item.file = null; // let the browser drop the bytes
      redraw();
    }
  } finally {
    running = false;
  }
}

let uploadsHost = null;
function drawUploads(host) {
  uploadsHost = host;
  const finished = queue.filter((i) => i.state !== 'waiting' && i.state !== 'uploading');
  host.replaceChildren(...queue.map(uploadRow));
  if (finished.length) {
    host.append(el('li.uploads-clear', {}, el('button.linklike', {
      type: 'button',
      onclick: () => {
        for (const i of finished) queue.splice(queue.indexOf(i), 1);
        drawUploads(host);
      },
    }, '清除已完成')));
  }
}

function updateRow(item) {
  const row = uploadsHost && item.row;
  if (!row || !row.isConnected) return;
  const pct = Math.round(item.progress * 100);
  row.querySelector('progress').value = pct;
  row.querySelector('.upload-state').textContent = `${pct}%`;
}

const UPLOAD_STATES = { waiting: '等待中', uploading: '上传中', done: '已上传', error: '失败', cancelled: '已取消' };

function uploadRow(item) {
  const pct = Math.round(item.progress * 100);
  const status = item.record ? item.record.status : '';
  const row = el('li.upload', { class: `is-${item.state}`, dataset: { name: item.name, state: item.state } },
    el('div.upload-line', {},
      el('span.upload-name', {}, item.name),
      el('span.upload-size', {}, formatBytes(item.size)),
      el('span.upload-state', {}, item.state === 'uploading' ? `${pct}%` : UPLOAD_STATES[item.state]),
      status ? statusBadge(status) : null,
      item.state === 'uploading' || item.state === 'waiting'
        ? el('button.btn.btn-small', {
          type: 'button', 'aria-label': `取消上传 ${item.name}`,
          onclick: () => { if (item.abort) item.abort(); else { item.state = 'cancelled'; item.message = '已取消'; redraw(); } },
        }, '取消')
        : null),
    el('progress', { max: '100', value: String(item.state === 'done' ? 100 : pct), 'aria-label': `${item.name} 上传进度` }),
    item.message ? el('p.upload-msg', { role: item.state === 'error' ? 'alert' : null }, item.message) : null);
  item.row = row;
  return row;
}

function statusBadge(status) {
  return el('span.badge', { class: `status-${status}`, dataset: { status } }, STATUS_LABELS[status] || status);
}

function drawSummary(host, data, compileBtn) {
  const pending = data.pending || 0;
  host.replaceChildren(
    stat('文件', data.total || 0, 'total'),
    stat('已缓存', data.cached || 0, 'cached'),
    stat('待编译', pending, 'pending', pending > 0 ? 'is-pending' : ''),
    stat('总大小', data.size || '0B', 'size'));
  compileBtn.textContent = pending > 0 ? `编译 ${pending} 个待处理文件` : '编译待处理文件';
}

function stat(label, value, key, extra = '') {
  return el('div.stat', { class: extra, dataset: { stat: key } }, el('span.stat-value', {}, String(value)), el('span.stat-label', {}, label));
}

function drawTable(host, files, refresh) {
  if (!files.length) {
    host.replaceChildren(emptyState('↑', '还没有源文件', '上传 Word、Excel、PowerPoint、PDF 等文档，它们会被编译进知识库。'));
    return;
  }
  const rows = files.map((f) => el('tr', { dataset: { name: f.name, status: f.status } },
    el('td.col-name', {}, el('span.file-name', { title: f.name }, f.name)),
    el('td.col-type', {}, el('span.type-chip', { class: `fmt-${f.type}`, title: f.type }, FORMAT_LABELS[f.type] || f.type)),
    el('td.col-size', {}, f.size),
    el('td.col-hash', {}, el('code', { title: 'SHA-256 前 6 位' }, f.hash)),
    el('td.col-status', {}, statusBadge(f.status)),
    el('td.col-date', {}, f.date),
    el('td.col-actions', {}, el('button.btn.btn-small.btn-ghost-danger', {
      type: 'button', 'aria-label': `删除 ${f.name}`,
      onclick: async () => {
        const ok = await confirmDialog('删除源文件？', `将从 raw/sources/ 中永久删除“${f.name}”，此操作会记入操作历史，且无法撤销。`, '删除');
        if (!ok) return;
        try {
          await api.deleteFile(f.name);
          toast(`已删除 ${f.name}`, 'success');
        } catch (err) {
          toast(`删除失败：${err.message}`, 'error', 6000);
        }
        refresh();
      },
    }, '删除'))));
  host.replaceChildren(el('table.files', {},
    el('caption.visually-hidden', {}, '源文件列表，按日期从新到旧'),
    el('thead', {}, el('tr', {}, ...['文件名', '类型', '大小', '哈希', '状态', '日期', ''].map((h, i) =>
      el('th', { scope: 'col', class: i === 6 ? 'col-actions' : '' }, h ? h : el('span.visually-hidden', {}, '操作'))))),
    el('tbody', {}, ...rows)));
}

function compileReport(data, dismiss) {
  const details = Array.isArray(data.details) ? data.details : [];
  const box = el('section.card.compile-report', { 'aria-label': '编译结果' },
    el('div.compile-head', {},
      el('h2.card-title', {}, data.message || '编译完成'),
      el('button.btn.btn-small', { type: 'button', onclick: dismiss, 'aria-label': '关闭编译结果' }, '关闭')));
  if (!details.length) {
    box.append(el('p.muted', {}, data.processed ? `${data.processed} 个文件的摘要已更新。` : '没有需要编译的文件。'));
    return box;
  }
  const yes = (v, ok = '是', no = '否') => el('span.flag', { class: v ? 'flag-yes' : 'flag-no' }, v ? ok : no);
  box.append(el('table.details', {},
    el('thead', {}, el('tr', {}, ...['文件', '格式', '解析', '校验', '提取到文本', '说明'].map((h) => el('th', { scope: 'col' }, h)))),
    el('tbody', {}, ...details.map((d) => el('tr', { dataset: { file: d.file } },
      el('td', {}, d.file),
      el('td', {}, FORMAT_LABELS[d.format] || d.format),
      el('td', {}, yes(d.parsed, '已解析', '跳过')),
      el('td', {}, d.parsed ? yes(d.valid, '有效', '无效') : '—'),
      el('td', {}, d.parsed ? yes(d.hasText) : '—'),
      el('td.detail-reason', {}, d.reason || (d.parsed && !d.valid ? '文档未通过校验，可在“统计与工具”中查看问题' : '')))))));
  const names = Array.isArray(data.files) ? data.files : [];
  if (names.length) box.append(el('p.muted.small', {}, `已记录摘要：${names.join(' · ')}`));
  return box;
}
