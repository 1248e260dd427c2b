// Inspector for a stored Office file: text, outline, rendered HTML (in a
// sandboxed frame), statistics, issues, validity, element tree and selector
// queries, each one request to the parse endpoints.
import { api, ApiError } from '../api.js';
import { el, errorState, spinner, emptyState, isOffice, FORMAT_LABELS } from '../dom.js';
import { jsonTree, tryParseJson } from '../jsonview.js';
import { errorBox } from '../errors.js';

const TABS = [
  ['text', '文本'],
  ['outline', '大纲'],
  ['html', 'HTML'],
  ['preview', '预览'],
  ['stats', '统计'],
  ['issues', '问题'],
  ['validate', '校验'],
  ['element', '元素树'],
  ['query', '查询'],
];

export function renderInspector(host, ctx) {
  // The URL holds what to show, so a reload or a shared link opens the same.
  const depthParam = parseInt(ctx.params.get('depth'), 10);
  const state = {
    file: ctx.params.get('file') || '',
    tab: TABS.some(([t]) => t === ctx.params.get('tab')) ? ctx.params.get('tab') : 'text',
    path: ctx.params.get('path') || '/',
    depth: Number.isFinite(depthParam) ? Math.max(0, Math.min(50, depthParam)) : 2,
    selector: ctx.params.get('selector') || '',
  };
  let seq = 0;

  const select = el('select.file-select', { 'aria-label': '选择要检查的文档', id: 'inspect-file' });
  const tabs = el('div.tabs', { role: 'tablist', 'aria-label': '检查内容' });
  const controls = el('div.inspector-controls');
  const output = el('div.inspector-output', { 'aria-live': 'polite' });
  host.append(el('h2.card-title', {}, '文档检查器'),
    el('div.inspector-bar', {}, el('label', { for: 'inspect-file' }, '文档'), select),
    tabs, controls, output);

  const sync = () => {
    const params = new URLSearchParams();
    if (state.file) params.set('file', state.file);
    if (state.tab !== 'text') params.set('tab', state.tab);
    if (state.path !== '/') params.set('path', state.path);
    if (state.depth !== 2) params.set('depth', String(state.depth));
    if (state.selector) params.set('selector', state.selector);
    const q = params.toString();
    history.replaceState(null, '', `#/stats${q ? `?${q}` : ''}`);
  };

  const drawTabs = () => {
    tabs.replaceChildren(...TABS.map(([id, label]) => el('button.tab', {
      type: 'button', role: 'tab', 'aria-selected': String(id === state.tab), dataset: { tab: id },
      tabindex: id === state.tab ? '0' : '-1',
      onclick: () => { state.tab = id; sync(); drawTabs(); drawControls(); run(); },
    }, label)));
  };
  tabs.addEventListener('keydown', (e) => {
    if (e.key !== 'ArrowRight' && e.key !== 'ArrowLeft') return;
    const buttons = [...tabs.querySelectorAll('.tab')];
    const at = buttons.indexOf(document.activeElement);
    if (at < 0) return;
    const next = buttons[(at + (e.key === 'ArrowRight' ? 1 : buttons.length - 1)) % buttons.length];
    next.focus();
    next.click();
    e.preventDefault();
  });

  const drawControls = () => {
    controls.replaceChildren();
    if (state.tab === 'element') {
      const path = el('input.input', { type: 'text', value: state.path, 'aria-label': '元素路径', placeholder: '/' , id: 'el-path' });
      const depth = el('input.input.input-narrow', { type: 'number', min: '0', max: '50', value: String(state.depth), 'aria-label': '展开深度', id: 'el-depth' });
      const form = el('form.inline-form', {},
        el('label', { for: 'el-path' }, '路径'), path,
        el('label', { for: 'el-depth' }, '深度'), depth,
        el('button.btn.btn-primary', { type: 'submit' }, '查看'));
      form.addEventListener('submit', (e) => {
        e.preventDefault();
        state.path = path.value.trim() || '/';
        state.depth = Math.max(0, Math.min(50, parseInt(depth.value, 10) || 0));
        sync();
        run();
      });
      controls.append(form);
    } else if (state.tab === 'query') {
      const sel = el('input.input', { type: 'text', value: state.selector, 'aria-label': '选择器', placeholder: '例如 paragraph:contains("摘要") 或 table cell', id: 'q-selector' });
      const form = el('form.inline-form', {},
        el('label', { for: 'q-selector' }, '选择器'), sel,
        el('button.btn.btn-primary', { type: 'submit' }, '查询'));
      form.addEventListener('submit', (e) => {
        e.preventDefault();
        state.selector = sel.value.trim();
        sync();
        run();
      });
      controls.append(form);
    }
  };

  async function run() {
    const mine = ++seq;
    if (!state.file) {
      output.replaceChildren();
      return;
    }
    if (state.tab === 'query' && !state.selector) {
      output.replaceChildren(el('p.muted', {}, '输入选择器后按“查询”。'));
      return;
    }
    output.replaceChildren(spinner('正在调用 Scrivolex…'));
    try {
      const filename = state.file;
      let node;
      switch (state.tab) {
        case 'preview': {
          node = await previewImage(filename, ctx.signal);
          break;
        }
        case 'validate': {
          const v = await api.validate(filename, ctx.signal);
          node = validity(v);
          break;
        }
        case 'element': {
          const r = await api.parse('element', { filename, path: state.path, depth: state.depth }, ctx.signal);
          node = parseResult(r, (value) => jsonTree(value, { onPath: openPath }));
          break;
        }
        case 'query': {
          const r = await api.parse('query', { filename, selector: state.selector }, ctx.signal);
          node = parseResult(r, (value) => queryView(value));
          break;
        }
        default: {
          const r = await api.parse(state.tab, { filename }, ctx.signal);
          node = parseResult(r, null, openPath);
        }
      }
      if (mine === seq) output.replaceChildren(node);
    } catch (err) {
      if (!err.aborted && mine === seq) output.replaceChildren(errorBox(err.message, run));
    }
  }

  function openPath(path) {
    state.tab = 'element';
    state.path = path;
    sync();
    drawTabs();
    drawControls();
    run();
  }

  function queryView(value) {
    const matches = Array.isArray(value) ? value : (value && Array.isArray(value.matches) ? value.matches : null);
    const n = value && Number.isFinite(value.count) ? value.count : (matches ? matches.length : null);
    return el('div', {},
      n !== null ? el('p.query-count', {}, `匹配 ${n} 个元素`) : null,
      jsonTree(matches || value, { onPath: openPath }));
  }

  select.addEventListener('change', () => {
    state.file = select.value;
    select.querySelector('option[data-missing]')?.remove();
    sync();
    run();
  });

  const loadFiles = async () => {
    select.replaceChildren(el('option', { value: '' }, '加载中…'));
    try {
      const data = await api.files(ctx.signal);
      const files = (data.files || []).filter((f) => isOffice(f.type));
      if (!files.length) {
        host.querySelector('.inspector-bar').hidden = true;
        tabs.hidden = true;
        output.replaceChildren(emptyState('◧', '还没有可检查的 Office 文档', '上传 .docx、.xlsx 或 .pptx 文件后，可以在这里查看它的文本、结构与问题。',
          el('a.btn', { href: '#/sources' }, '去上传')));
        return;
      }
      const options = files.map((f) => el('option', { value: f.name }, `${f.name}（${FORMAT_LABELS[f.type]} · ${f.size}）`));
      drawTabs();
      drawControls();
      if (state.file && !files.some((f) => f.name === state.file)) {
        // A link to a file that is gone says so rather than opening another.
        const missing = state.file;
        select.replaceChildren(el('option', { value: '', 'data-missing': '' }, '请选择文档'), ...options);
        select.value = '';
        state.file = '';
        output.replaceChildren(el('div.alert.alert-error', { role: 'alert', dataset: { missing } },
          el('span.alert-icon', { 'aria-hidden': 'true' }, '⚠'),
          el('span.alert-text', {}, `文件“${missing}”不存在（可能已被删除或改名），请从上面的列表中选择一个文档。`)));
        return;
      }
      if (!state.file) state.file = files[0].name;
      select.replaceChildren(...options);
      select.value = state.file;
      run();
    } catch (err) {
      if (!err.aborted) output.replaceChildren(errorState(err.message, loadFiles));
    }
  };
  loadFiles();
}

// The first page, slide or sheet as drawn by the tool, loaded as an image
// from the server itself. A failure answers JSON: asked again for its
// message, shown like every other tool error.
async function previewImage(filename, signal) {
  const url = `/api/parse/preview/${encodeURIComponent(filename)}`;
  const img = el('img.doc-preview', { alt: `${filename} 第一页的预览`, src: url });
  const ok = await new Promise((resolve) => {
    img.addEventListener('load', () => resolve(true), { once: true });
    img.addEventListener('error', () => resolve(false), { once: true });
  });
  if (signal.aborted) throw new ApiError('已取消', 0, true);
  if (!ok) {
    const res = await fetch(url, { signal }).catch(() => null);
    const env = res ? await res.json().catch(() => null) : null;
    throw new ApiError((env && env.error) || '无法生成预览', res ? res.status : 0);
  }
  return el('figure.preview-figure', {}, img, el('figcaption.muted.small', {}, '第一页（或第一张幻灯片、第一个工作表）的截图'));
}

function validity(v) {
  const valid = Boolean(v && v.valid);
  return el('div.validity', { dataset: { valid: String(valid) } },
    el('p.validity-verdict', { class: valid ? 'is-valid' : 'is-invalid' },
      el('span.validity-icon', { 'aria-hidden': 'true' }, valid ? '✓' : '✕'),
      valid ? '文档结构有效' : '文档未通过校验'),
    v && v.error ? errorBox(v.error) : null);
}

// A ParseResult: the record's own success decides, since the envelope is a
// success even when the tool failed.
function parseResult(r, renderElements, onPath) {
  if (!r || !r.success) {
    return el('div', {}, errorBox((r && r.error) || 'Scrivolex 未返回结果'));
  }
  const meta = el('p.result-meta', {}, el('span.type-chip', {}, FORMAT_LABELS[r.format] || r.format || ''), ` 模式：${r.mode}`);
  if (renderElements && r.elements !== null && r.elements !== undefined) {
    return el('div', {}, meta, renderElements(r.elements));
  }
  if (r.mode === 'html') {
    // No scripts, no same-origin access: the frame can only display.
    const frame = el('iframe.html-preview', { sandbox: '', title: '文档的 HTML 预览', referrerpolicy: 'no-referrer' });
    frame.srcdoc = r.content || '';
    return el('div', {}, meta, frame,
      el('details.raw', {}, el('summary', {}, '查看 HTML 源码'), el('pre.output-text', {}, r.content || '')));
  }
  const parsed = tryParseJson(r.content);
  let view;
  if (!parsed.ok) {
    view = el('pre.output-text', {}, r.content || '（无输出）');
  } else if (r.mode === 'text') {
    view = textView(parsed.value);
  } else if (r.mode === 'stats') {
    view = statsView(parsed.value);
  } else if (r.mode === 'issues') {
    view = issuesView(parsed.value);
  } else if (r.mode === 'outline') {
    view = outlineView(parsed.value, onPath);
  } else {
    view = jsonTree(parsed.value);
  }
  return el('div', {}, meta, view,
    parsed.ok ? el('details.raw', {}, el('summary', {}, '查看原始输出'), el('pre.output-text', {}, r.content)) : null);
}

function textView(value) {
  if (typeof value === 'string') return el('pre.output-text.doc-text', {}, value);
  if (value && typeof value.text === 'string') return el('pre.output-text.doc-text', {}, value.text);
  return jsonTree(value);
}

const STAT_LABELS = {
  format: '格式', paragraphs: '段落', words: '字词', characters: '字符', charactersNoSpaces: '字符（不含空格）',
  headings: '标题', listItems: '列表项', tables: '表格', images: '图片', charts: '图表', links: '链接',
  comments: '批注', footnotes: '脚注', endnotes: '尾注', trackedChanges: '修订', headers: '页眉', footers: '页脚',
  sections: '节', pages: '页', packageBytes: '文件大小（字节）', uncompressedBytes: '解压后大小（字节）', parts: '部件',
  sheets: '工作表', rows: '行', cells: '单元格', formulas: '公式', mergedRanges: '合并区域', definedNames: '定义名称',
  slides: '幻灯片', shapes: '形状', notes: '备注',
  hiddenSheets: '隐藏的工作表', errorCells: '错误单元格', hiddenSlides: '隐藏的幻灯片',
  hiddenRows: '隐藏的行', hiddenColumns: '隐藏的列', visible: '可见', hidden: '隐藏', state: '状态', title: '标题', name: '名称',
};

// Outlines: lists of entries with a text (or title, name) and children,
// such as headings, sheets or slides; anything else as a tree.
function outlineView(value, onPath) {
  const lists = value && typeof value === 'object' && !Array.isArray(value)
    ? Object.entries(value).filter(([, v]) => Array.isArray(v))
    : [];
  if (!lists.length) return jsonTree(value, { onPath });
  const item = (entry) => {
    if (!entry || typeof entry !== 'object') return el('li', {}, String(entry));
    const label = entry.text ?? entry.title ?? entry.name ?? entry.path ?? '';
    const extra = Object.entries(entry)
      .filter(([k, v]) => !['text', 'title', 'name', 'path', 'children'].includes(k) && (v === null || typeof v !== 'object'));
    const kids = Array.isArray(entry.children) ? entry.children : [];
    return el('li', {},
      el('span.outline-text', {}, String(label) || '（无标题）'),
      ...extra.map(([k, v]) => el('span.el-attr', {}, ` ${k}=${v}`)),
      typeof entry.path === 'string'
        ? el('button.el-path', { type: 'button', title: '在元素树中查看', onclick: () => onPath(entry.path) }, ` ${entry.path}`)
        : null,
      kids.length ? el('ol.outline', {}, ...kids.map(item)) : null);
  };
  return el('div.outline-view', {}, ...lists.map(([key, list]) => el('section', {},
    el('h3.outline-key', {}, STAT_LABELS[key] || key, el('span.outline-count', {}, `共 ${list.length} 项`)),
    list.length ? el('ol.outline', {}, ...list.map(item)) : el('p.muted', {}, '无'))));
}

// Nested keys ("counts.hiddenSheets") are named by their last part.
function statLabel(key) {
  const parts = key.split('.');
  const last = STAT_LABELS[parts[parts.length - 1]];
  if (!last) return '';
  return parts.length > 1 ? `${parts.slice(0, -1).map((p) => STAT_LABELS[p] || p).join(' · ')} · ${last}` : last;
}

function statsView(value) {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return jsonTree(value);
  const rows = [];
  const walk = (obj, prefix) => {
    for (const [k, v] of Object.entries(obj)) {
      const key = prefix ? `${prefix}.${k}` : k;
      if (v && typeof v === 'object' && !Array.isArray(v)) walk(v, key);
      else rows.push([key, Array.isArray(v) ? JSON.stringify(v) : String(v)]);
    }
  };
  walk(value, '');
  return el('table.kv-table', {}, el('tbody', {}, ...rows.map(([k, v]) => el('tr', { dataset: { key: k } },
    el('th', { scope: 'row' }, statLabel(k) || k, statLabel(k) ? el('span.muted.small', {}, ` ${k}`) : null),
    el('td', {}, v)))));
}

function issuesView(value) {
  const list = Array.isArray(value) ? value : (value && Array.isArray(value.issues) ? value.issues : null);
  if (!list) return jsonTree(value);
  if (!list.length) return el('p.validity-verdict.is-valid', {}, el('span.validity-icon', { 'aria-hidden': 'true' }, '✓'), '没有发现问题');
  return el('ul.issues', {}, ...list.map((i) => {
    if (!i || typeof i !== 'object') return el('li.issue', {}, String(i));
    const severity = String(i.severity || i.level || 'info').toLowerCase();
    return el('li.issue', { class: `sev-${severity}` },
      el('span.badge', { class: `sev-badge sev-${severity}` }, severity),
      el('span.issue-msg', {}, i.message || i.msg || JSON.stringify(i)),
      i.path ? el('code.issue-path', {}, i.path) : null);
  }));
}
