// Raw source files: upload (drop zone or picker; a small pool of concurrent
// uploads in a compact queue), the list with sort, filter and bulk delete,
// and a compile that can be followed across views.
import { api } from '../api.js';
import {
  el, viewHeader, emptyState, errorState, spinner, toast, confirmDialog, formatBytes, FORMAT_LABELS, isOffice,
} from '../dom.js';
import { onCompile, startCompile, checkCompile, compileState, clearCompileResult } from '../compile.js';
import { startUploads, onUploads, uploadItems, cancelUpload, clearFinished } from '../uploads.js';

const STATUS_LABELS = { new: '新增', changed: '已变更', cached: '已缓存' };
const UPLOAD_STATES = { waiting: '等待中', uploading: '上传中', done: '已上传', error: '失败', cancelled: '已取消' };

export function render(container, ctx) {
  const summary = el('div.summary', { 'aria-live': 'polite' });
  const compileBtn = el('button.btn.btn-primary', { type: 'button', 'data-action': 'compile' }, '编译待处理文件');
  const compileWhy = el('p.compile-why.muted.small', { id: 'compile-why', hidden: true });
  const compileResult = el('div.compile-result', { 'aria-live': 'polite' });
  const fileInput = el('input.visually-hidden', {
    type: 'file', multiple: true, id: 'file-input', tabindex: '-1', 'aria-label': '选择要上传的文件',
  });
  const pickBtn = el('button.btn', { type: 'button', onclick: () => fileInput.click() }, '选择文件');
  const drop = el('div.dropzone', { role: 'group', 'aria-label': '上传文件' },
    el('div.drop-icon', { 'aria-hidden': 'true' }, '↑'),
    el('p.drop-title', {}, '把文件拖到这里上传'),
    el('p.drop-hint', {}, '可一次选择多个文件 · 单个文件不超过 100 MiB · Office 文档（.docx .xlsx .pptx）会在编译时被解析'),
    pickBtn, fileInput);
  const queueHead = el('div.uploads-head', { 'aria-live': 'polite' });
  // Focusable, so that the keyboard can scroll the fixed-height queue.
  const uploads = el('ul.uploads', { 'aria-label': '上传队列', tabindex: '0' });
  const table = el('div.file-table');
  const listTools = el('div.list-tools');

  container.append(
    viewHeader('源文件', 'raw/sources/ 中的原始文档；编译会记录它们的 SHA-256，之后只处理有变化的文件', compileBtn),
    compileWhy, summary, compileResult,
    el('section.card', { 'aria-label': '上传' }, drop, queueHead, uploads),
    el('section.card', { 'aria-label': '文件列表' }, el('h2.card-title', {}, '文件列表'), listTools, table));

  // ---- the list ----
  const list = fileList(table, listTools, () => refresh());
  let listSeq = 0;
  let pending = 0;
  async function refresh() {
    const mine = ++listSeq;
    if (!table.firstChild) table.append(spinner());
    try {
      // The times only order the list: without them it keeps the server's order.
      const [data, times] = await Promise.all([api.files(ctx.signal), api.fileTimes(ctx.signal).catch(() => null)]);
      if (mine !== listSeq) return;
      pending = data.pending || 0;
      drawSummary(summary, data);
      drawCompileButton();
      list.set(data.files || [], times ? times.files || [] : []);
    } catch (err) {
      if (err.aborted || mine !== listSeq) return;
      table.replaceChildren(errorState(err.message, refresh));
    }
  }

  // ---- uploads ----
  let depth = 0;
  drop.addEventListener('dragenter', (e) => { e.preventDefault(); depth += 1; drop.classList.add('is-over'); });
  drop.addEventListener('dragover', (e) => { e.preventDefault(); e.dataTransfer.dropEffect = 'copy'; });
  drop.addEventListener('dragleave', () => { depth = Math.max(0, depth - 1); if (!depth) drop.classList.remove('is-over'); });
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    depth = 0;
    drop.classList.remove('is-over');
    startUploads([...(e.dataTransfer?.files || [])]);
  });
  // A click anywhere on the zone picks files too; the button is the keyboard way.
  drop.addEventListener('click', (e) => {
    if (e.target === drop || (e.target.closest('.dropzone > *') && !e.target.closest('button, input'))) fileInput.click();
  });
  fileInput.addEventListener('change', () => { startUploads([...fileInput.files]); fileInput.value = ''; });

  const queueView = uploadQueue(uploads, queueHead);
  const offUploads = onUploads({
    added: (items) => queueView.add(items),
    changed: (item) => queueView.update(item),
    removed: (items) => queueView.remove(items),
    // One listing per settled batch, not one per file.
    settled: (items) => {
      queueView.head();
      const renamed = items.filter((i) => i.state === 'done' && i.record && i.record.name !== i.name);
      if (renamed.length) {
        toast(renamed.length === 1
          ? `已有同名文件，“${renamed[0].name}”已保存为“${renamed[0].record.name}”`
          : `${renamed.length} 个文件因重名已改名保存，见上传队列`, 'info', 8000);
      }
      refresh();
    },
  });
  queueView.add();

  // ---- compile ----
  function drawCompileButton() {
    const s = compileState();
    compileBtn.disabled = s.running;
    compileBtn.classList.toggle('is-busy', s.running);
    if (s.running) {
      compileBtn.textContent = s.total ? `编译中 ${s.done} / ${s.total}` : '编译中…';
      compileBtn.setAttribute('aria-describedby', 'compile-why');
      compileWhy.hidden = false;
      compileWhy.textContent = '已有一次编译正在进行，完成后才能再次开始。';
    } else {
      compileBtn.textContent = pending > 0 ? `编译 ${pending} 个待处理文件` : '编译待处理文件';
      compileBtn.removeAttribute('aria-describedby');
      compileWhy.hidden = true;
    }
  }
  let wasRunning = compileState().running;
  const offCompile = onCompile((s) => {
    drawCompileButton();
    if (s.running) {
      compileResult.replaceChildren(compileProgressCard(s));
    } else if (s.result) {
      compileResult.replaceChildren(compileReport(s.result, () => { clearCompileResult(); }));
    } else if (s.error) {
      compileResult.replaceChildren(errorState(`编译失败：${s.error.message}`));
    } else {
      compileResult.replaceChildren();
    }
    if (wasRunning && !s.running) {
      // The upload rows told the status at upload time; after a compile the list is the truth.
      clearFinished();
      refresh();
    }
    wasRunning = s.running;
  });
  compileBtn.addEventListener('click', async () => {
    try {
      const data = await startCompile();
      if (data) toast(data.message || '编译完成', 'success');
    } catch { /* shown in the result area */ }
  });

  checkCompile();
  refresh();
  return () => { offUploads(); offCompile(); queueView.stop(); };
}

function compileProgressCard(s) {
  const pct = s.total ? Math.round((s.done / s.total) * 100) : 0;
  return el('div.card.compile-running', { dataset: { done: String(s.done), total: String(s.total) } },
    spinner(s.total
      ? `正在编译 ${s.done} / ${s.total}${s.current ? ` · ${s.current}` : ''}`
      : '正在解析待编译的 Office 文档并记录摘要…'),
    el('progress', { max: '100', value: String(pct), 'aria-label': '编译进度' }));
}

// ---- upload queue: one row per file in view, changed in place ----

// Rows the queue holds at first and adds at a time when scrolled to its end:
// a batch of hundreds costs the rows that can be seen, not one per file.
const QUEUE_ROWS = 50;

function uploadQueue(host, head) {
  const rows = new Map();  // item -> row, for the first `limit` items of the queue
  let limit = QUEUE_ROWS;
  const more = el('li.upload-more.muted.small');
  const watch = new IntersectionObserver((entries) => {
    if (entries.at(-1).isIntersecting && limit < uploadItems().length) { limit += QUEUE_ROWS; queueSync(); }
  }, { root: host, rootMargin: '0px 0px 200px 0px' });
  // Brings the rows in line with the queue's first items, in its order
  // (newest on top); rows of items further down are dropped.
  let syncQueued = false;
  const sync = () => {
    syncQueued = false;
    const items = uploadItems();
    const shown = items.slice(0, limit);
    const keep = new Set(shown);
    for (const [item, row] of rows) if (!keep.has(item)) { row.remove(); rows.delete(item); }
    let at = host.firstChild;
    for (const item of shown) {
      let row = rows.get(item);
      if (!row) { row = uploadRow(item); rows.set(item, row); }
      if (row === at) at = at.nextSibling;
      else host.insertBefore(row, at);
    }
    const rest = items.length - shown.length;
    if (rest > 0) {
      more.textContent = `还有 ${rest} 个文件，滚动到这里显示`;
      if (more.parentNode !== host || more.nextSibling) host.append(more);
      watch.unobserve(more);
      watch.observe(more);  // a fresh look: still in view after these rows?
    } else if (more.parentNode) {
      more.remove();
    }
    if (!items.length) limit = QUEUE_ROWS;
  };
  const queueSync = () => { if (!syncQueued) { syncQueued = true; requestAnimationFrame(sync); } };
  let headQueued = false;
  const drawHead = () => {
    headQueued = false;
    const items = uploadItems();
    if (!items.length) { head.replaceChildren(); return; }
    const count = (st) => items.filter((i) => i.state === st).length;
    const done = count('done');
    const failed = count('error');
    const active = count('uploading') + count('waiting');
    const bytes = items.reduce((n, i) => n + i.size, 0);
    head.replaceChildren(
      el('span.uploads-summary', {},
        `已上传 ${done} / ${items.length}`,
        active ? ` · 进行中 ${active}` : '',
        failed ? ` · 失败 ${failed}` : '',
        ` · ${formatBytes(bytes)}`),
      active ? el('button.linklike', { type: 'button', onclick: () => { for (const i of uploadItems()) cancelUpload(i); } }, '全部取消') : null,
      done + failed + count('cancelled') ? el('button.linklike', { type: 'button', onclick: () => clearFinished() }, '清除已完成') : null);
  };
  // The summary is redrawn at most once a frame, however many rows change.
  const redrawHead = () => { if (!headQueued) { headQueued = true; requestAnimationFrame(drawHead); } };
  return {
    // New files go on top, newest first; the rows follow once a frame.
    add() {
      queueSync();
      redrawHead();
    },
    update(item) {
      const row = rows.get(item);
      if (row) fillRow(row, item);
      redrawHead();
    },
    remove() {
      queueSync();
      redrawHead();
    },
    head: redrawHead,
    stop: () => watch.disconnect(),
  };
}

function uploadRow(item) {
  const row = el('li.upload', { dataset: { name: item.name } },
    el('div.upload-line', {},
      el('span.upload-name', { title: item.name }, item.name),
      el('span.upload-size', {}, formatBytes(item.size)),
      el('span.upload-state'),
      el('span.upload-badge'),
      el('button.btn.btn-small.upload-cancel', { type: 'button', 'aria-label': `取消上传 ${item.name}`, onclick: () => cancelUpload(item) }, '取消')),
    el('progress', { max: '100', value: '0', 'aria-label': `${item.name} 上传进度` }),
    el('p.upload-msg'));
  fillRow(row, item);
  return row;
}

function fillRow(row, item) {
  const pct = Math.round(item.progress * 100);
  row.className = `upload is-${item.state}`;
  row.dataset.state = item.state;
  row.querySelector('.upload-state').textContent = item.state === 'uploading' ? `${pct}%` : UPLOAD_STATES[item.state];
  row.querySelector('progress').value = item.state === 'done' ? 100 : pct;
  const badge = row.querySelector('.upload-badge');
  if (item.record && !badge.firstChild) badge.append(statusBadge(item.record.status));
  row.querySelector('.upload-cancel').hidden = !(item.state === 'uploading' || item.state === 'waiting');
  const msg = row.querySelector('.upload-msg');
  msg.textContent = item.message;
  msg.hidden = !item.message;
  if (item.state === 'error') msg.setAttribute('role', 'alert'); else msg.removeAttribute('role');
}

function statusBadge(status) {
  return el('span.badge', { class: `status-${status}`, dataset: { status } }, STATUS_LABELS[status] || status);
}

function drawSummary(host, data) {
  const pending = data.pending || 0;
  host.replaceChildren(
    stat('文件', data.total || 0, 'total'),
    stat('已缓存', data.cached || 0, 'cached'),
    stat('待编译', pending, 'pending', pending > 0 ? 'is-pending' : ''),
    stat('总大小', data.size || '0B', 'size'));
}

function stat(label, value, key, extra = '') {
  return el('div.stat', { class: extra, dataset: { stat: key } }, el('span.stat-value', {}, String(value)), el('span.stat-label', {}, label));
}

// ---- the file list: sort, filter, search, bulk delete ----

const SIZE_UNITS = { B: 1, K: 1024, M: 1024 ** 2, G: 1024 ** 3 };
// "12K", "3.4M" as listed -> bytes, for sorting.
function sizeBytes(text) {
  const m = /^([\d.]+)\s*([BKMG])?/i.exec(String(text || ''));
  return m ? parseFloat(m[1]) * (SIZE_UNITS[(m[2] || 'B').toUpperCase()] || 1) : 0;
}

// Newest first to the second; equal times keep the listing's order.
const SORTS = {
  date: ['日期', (a, b) => (b.mtime ?? 0) - (a.mtime ?? 0) || a.index - b.index],
  name: ['文件名', (a, b) => a.f.name.localeCompare(b.f.name, 'zh-CN')],
  size: ['大小', (a, b) => sizeBytes(b.f.size) - sizeBytes(a.f.size)],
  status: ['状态', (a, b) => a.f.status.localeCompare(b.f.status) || a.index - b.index],
};

// Rows shown at first and added at a time as the reader nears the end: a
// long list costs the frames of what can be seen, not of every file.
const ROWS_AT_A_TIME = 60;

function fileList(host, tools, refresh) {
  let files = [];
  let times = new Map();  // name -> { mtime, modified }
  const keep = JSON.parse(sessionStorage.getItem('lorewell.sources') || '{}');
  const state = { sort: SORTS[keep.sort] ? keep.sort : 'date', q: keep.q || '', status: keep.status || 'all' };
  const selected = new Set();
  const save = () => sessionStorage.setItem('lorewell.sources', JSON.stringify(state));

  const search = el('input.input', { type: 'search', id: 'file-search', placeholder: '按文件名搜索', value: state.q, 'aria-label': '按文件名搜索' });
  const sortSel = el('select.input', { id: 'file-sort', 'aria-label': '排序' },
    ...Object.entries(SORTS).map(([k, [label]]) => el('option', { value: k, selected: k === state.sort }, `按${label}`)));
  const statusSel = el('select.input', { id: 'file-status', 'aria-label': '按状态筛选' },
    el('option', { value: 'all' }, '全部状态'),
    ...Object.entries(STATUS_LABELS).map(([k, label]) => el('option', { value: k, selected: k === state.status }, label)));
  const bulk = el('button.btn.btn-small.btn-ghost-danger', { type: 'button', 'data-action': 'bulk-delete', disabled: true }, '删除所选');
  const shown = el('span.muted.small.list-count');
  tools.append(search, sortSel, statusSel, bulk, shown);
  search.addEventListener('input', () => { state.q = search.value; save(); draw(); });
  sortSel.addEventListener('change', () => { state.sort = sortSel.value; save(); draw(); });
  statusSel.addEventListener('change', () => { state.status = statusSel.value; save(); draw(); });

  const drawBulk = () => {
    bulk.disabled = selected.size === 0;
    bulk.textContent = selected.size ? `删除所选（${selected.size}）` : '删除所选';
  };
  bulk.addEventListener('click', async () => {
    const names = [...selected];
    if (!names.length) return;
    const ok = await confirmDialog(`删除 ${names.length} 个源文件？`,
      `将从 raw/sources/ 中永久删除：${names.slice(0, 5).join('、')}${names.length > 5 ? ` 等 ${names.length} 个文件` : ''}。此操作会记入操作历史，且无法撤销。`, '删除');
    if (!ok) return;
    let failed = 0;
    for (const name of names) {
      try { await api.deleteFile(name); selected.delete(name); } catch { failed += 1; }
    }
    toast(failed ? `${names.length - failed} 个已删除，${failed} 个删除失败` : `已删除 ${names.length} 个文件`, failed ? 'error' : 'success');
    await refresh();
    focusAfterDelete();
  });

  // After a delete the focus goes to the search box (the rows it was on are gone).
  const focusAfterDelete = () => search.focus();

  let cancelDraw = () => {};
  function draw() {
    cancelDraw();
    cancelDraw = () => {};
    if (!files.length) {
      host.replaceChildren(emptyState('↑', '还没有源文件', '上传 Word、Excel、PowerPoint、PDF 等文档，它们会被编译进知识库。'));
      shown.textContent = '';
      return;
    }
    const q = state.q.trim().toLowerCase();
    const rows = files.map((f, index) => ({ f, index, mtime: times.get(f.name)?.mtime }))
      .filter(({ f }) => (state.status === 'all' || f.status === state.status) && (!q || f.name.toLowerCase().includes(q)))
      .sort(SORTS[state.sort][1]);
    shown.textContent = rows.length === files.length ? `共 ${files.length} 个` : `显示 ${rows.length} / ${files.length}`;
    for (const name of [...selected]) if (!files.some((f) => f.name === name)) selected.delete(name);
    drawBulk();
    const all = el('input', { type: 'checkbox', 'aria-label': '全选当前列出的文件' });
    all.checked = rows.length > 0 && rows.every(({ f }) => selected.has(f.name));
    all.addEventListener('change', () => {
      for (const { f } of rows) if (all.checked) selected.add(f.name); else selected.delete(f.name);
      for (const box of host.querySelectorAll('tbody input[type=checkbox]')) box.checked = all.checked;
      drawBulk();
    });
    const tbody = el('tbody');
    host.replaceChildren(el('table.files', {},
      el('caption.visually-hidden', {}, `源文件列表，${SORTS[state.sort][0]}排序`),
      el('thead', {}, el('tr', {},
        el('th.col-check', { scope: 'col' }, all),
        ...['文件名', '类型', '大小', '哈希', '状态', '日期'].map((h) => el('th', { scope: 'col' }, h)),
        el('th.col-actions', { scope: 'col' }, el('span.visually-hidden', {}, '操作')))),
      tbody));
    if (!rows.length) {
      host.append(el('p.muted', {}, '没有符合条件的文件。'));
      return;
    }
    cancelDraw = drawRows(tbody, rows);
  }

  // The rows a slice at a time, built a chunk per frame: the first slice at
  // once, the next when the end of the table nears the screen (or the button
  // asks). A fresh observation after each slice tells whether it still is.
  function drawRows(tbody, rows) {
    let wanted = Math.min(rows.length, ROWS_AT_A_TIME);
    let built = 0;
    let frame = 0;
    const moreBtn = el('button.btn.btn-small', { type: 'button', 'data-action': 'more-files' });
    const more = el('div.list-more', {}, el('span.muted.small'), moreBtn);
    const drawMore = () => {
      more.hidden = wanted >= rows.length;
      more.firstChild.textContent = `已显示 ${wanted} / ${rows.length}`;
      moreBtn.textContent = `再显示 ${Math.min(rows.length - wanted, ROWS_AT_A_TIME)} 个`;
    };
    const watch = new IntersectionObserver((entries) => {
      if (entries.at(-1).isIntersecting && built === wanted) ask();
    }, { rootMargin: '0px 0px 600px 0px' });
    const step = () => {
      frame = 0;
      const frag = document.createDocumentFragment();
      for (const end = Math.min(wanted, built + 20); built < end; built += 1) frag.append(fileRow(rows[built].f));
      tbody.append(frag);
      if (built < wanted) {
        frame = requestAnimationFrame(step);
      } else if (built < rows.length) {
        watch.unobserve(more);
        watch.observe(more);
      } else {
        watch.disconnect();
      }
    };
    function ask() {
      if (wanted >= rows.length) return;
      wanted = Math.min(rows.length, wanted + ROWS_AT_A_TIME);
      drawMore();
      if (!frame) frame = requestAnimationFrame(step);
    }
    moreBtn.addEventListener('click', ask);
    drawMore();
    host.append(more);
    step();
    return () => { watch.disconnect(); cancelAnimationFrame(frame); };
  }

  function fileRow(f) {
    const box = el('input', { type: 'checkbox', 'aria-label': `选择 ${f.name}` });
    box.checked = selected.has(f.name);
    box.addEventListener('change', () => { if (box.checked) selected.add(f.name); else selected.delete(f.name); drawBulk(); });
    const name = isOffice(f.type)
      ? el('a.file-name', { href: `#/stats?file=${encodeURIComponent(f.name)}`, title: `在检查器中打开 ${f.name}` }, f.name)
      : el('span.file-name', { title: f.name }, f.name);
    return el('tr', { dataset: { name: f.name, status: f.status } },
      el('td.col-check', {}, box),
      el('td.col-name', {}, name),
      el('td.col-type', {}, el('span.type-chip', { class: `fmt-${f.type}`, title: f.type }, FORMAT_LABELS[f.type] || f.type)),
      el('td.col-size', {}, f.size),
      el('td.col-hash', {}, el('code', { title: 'SHA-256 前 6 位' }, f.hash)),
      el('td.col-status', {}, statusBadge(f.status)),
      el('td.col-date', {}, dateCell(f.date, times.get(f.name))),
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
          await refresh();
          focusAfterDelete();
        },
      }, '删除')));
  }

  return {
    set(list, fileTimes) {
      files = list;
      times = new Map(fileTimes.map((t) => [t.name, t]));
      draw();
    },
  };
}

// The day as listed, with the time to the second for whoever rests on it.
function dateCell(day, time) {
  if (!time || !time.modified) return day;
  return el('time', { datetime: time.modified, title: time.modified }, day);
}

// ---- the compile report ----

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
  const flag = (kind, text) => el('span.flag', { class: `flag-${kind}` }, text);
  const inspect = (file, tab, text) => el('a', { href: `#/stats?file=${encodeURIComponent(file)}&tab=${tab}` }, text);
  const row = (d) => {
    // A document that gave no text was read but not usefully: no green mark.
    const parsedFlag = !d.parsed ? flag('no', '跳过') : d.hasText ? flag('yes', '已解析') : flag('warn', '无文本');
    let reason = d.reason ? d.reason : '';
    if (d.parsed && !d.valid) {
      reason = el('span', {}, '文档未通过校验，', inspect(d.file, 'validate', '查看原因'));
    } else if (d.parsed && !d.hasText) {
      reason = el('span', {}, '没有提取到文本，', inspect(d.file, 'issues', '查看问题'));
    }
    return el('tr', { dataset: { file: d.file } },
      el('td', {}, d.file),
      el('td', {}, FORMAT_LABELS[d.format] || d.format),
      el('td.col-flag', {}, parsedFlag),
      el('td.col-flag', {}, d.parsed ? flag(d.valid ? 'yes' : 'no', d.valid ? '有效' : '无效') : '—'),
      el('td.col-flag', {}, d.parsed ? flag(d.hasText ? 'yes' : 'no', d.hasText ? '是' : '否') : '—'),
      el('td.detail-reason', {}, reason));
  };
  box.append(el('div.table-scroll', {}, el('table.details', {},
    el('thead', {}, el('tr', {}, ...['文件', '格式', '解析', '校验', '提取到文本', '说明'].map((h) => el('th', { scope: 'col' }, h)))),
    el('tbody', {}, ...details.map(row)))));
  const names = Array.isArray(data.files) ? data.files : [];
  if (names.length) box.append(el('p.muted.small', {}, `已记录摘要：${names.join(' · ')}`));
  return box;
}
