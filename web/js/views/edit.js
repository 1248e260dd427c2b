// Writing a page in the browser: #/edit for a new page, #/edit/ID for an
// existing one. Markdown with a live preview and [[ completion of page IDs;
// the server renders the stored body on save.
import { api } from '../api.js';
import { el, viewHeader, errorState, spinner, toast, pageHref, TYPE_LABELS } from '../dom.js';
import { renderBody } from '../sanitize.js';
import { previewMarkdown, bodyToMarkdown } from '../markdown.js';

const list = (text) => text.split(/[,，]/).map((s) => s.trim()).filter(Boolean);

export function render(container, ctx) {
  const editing = ctx.rest || '';
  const idInput = el('input.input', { id: 'page-id', required: true, value: editing, readonly: editing ? true : null, autocomplete: 'off' });
  const title = el('input.input', { id: 'page-title', required: true, autocomplete: 'off' });
  const type = el('select.input', { id: 'page-type' },
    ...Object.entries(TYPE_LABELS).map(([k, label]) => el('option', { value: k }, `${label}（${k}）`)));
  const tags = el('input.input', { id: 'page-tags', placeholder: '用逗号分隔', autocomplete: 'off' });
  const related = el('input.input', { id: 'page-related', placeholder: '页面 ID，用逗号分隔', autocomplete: 'off' });
  const body = el('textarea.input.editor-body', {
    id: 'page-body', rows: '16', spellcheck: 'false',
    placeholder: '第一段是导语。\n\n## 小节标题\n\n正文，用 [[页面ID]] 链接其他页面。',
  });
  const suggest = el('ul.suggest', { role: 'listbox', id: 'link-suggest', 'aria-label': '页面 ID 补全', hidden: true });
  const preview = el('div.prose.editor-preview', { 'aria-live': 'off' });
  const status = el('div.editor-status', { 'aria-live': 'polite' });
  const save = el('button.btn.btn-primary', { type: 'submit', 'data-action': 'save' }, '保存');
  const cancel = el('a.btn', { href: editing ? pageHref(editing) : '#/wiki' }, '取消');
  const field = (label, input, hint) => el('div.field', {}, el('label', { for: input.id }, label), input,
    hint ? el('p.muted.small', {}, hint) : null);
  const form = el('form.editor', {},
    el('div.editor-meta', {},
      field('页面 ID', idInput, editing ? null : '1–128 字节，不能含有 “/”'),
      field('标题', title), field('类型', type), field('标签', tags), field('相关页面', related)),
    el('div.editor-panes', {},
      el('div.editor-pane', {}, el('label', { for: 'page-body' }, '正文（Markdown）'), body, suggest),
      el('section.editor-pane', { 'aria-label': '预览' }, el('h2.pane-title', {}, '预览'), preview)),
    status,
    el('div.editor-actions', {}, save, cancel));
  container.append(viewHeader(editing ? `编辑：${editing}` : '新建页面', '用 Markdown 写作；保存时由服务器渲染正文并更新图谱与搜索'), form);

  const makeRef = (id) => el('a.wk', { href: pageHref(id), dataset: { page: id } });
  const drawPreview = () => {
    preview.replaceChildren(previewMarkdown(body.value, makeRef));
    if (!preview.firstChild) preview.append(el('p.muted', {}, '（正文为空）'));
  };
  body.addEventListener('input', drawPreview);

  // [[ completion: the IDs of every page, asked once.
  let ids = null;
  let choices = [];
  let active = 0;
  const openRef = () => /\[\[([^\[\]|\n]*)$/.exec(body.value.slice(0, body.selectionStart));
  const closeSuggest = () => { suggest.hidden = true; choices = []; body.removeAttribute('aria-activedescendant'); };
  const drawSuggest = () => {
    suggest.replaceChildren(...choices.map((id, i) => el('li', {
      role: 'option', id: `sg-${i}`, 'aria-selected': String(i === active), dataset: { id },
      onmousedown: (e) => { e.preventDefault(); pick(id); },
    }, id)));
    suggest.hidden = !choices.length;
    if (choices.length) body.setAttribute('aria-activedescendant', `sg-${active}`);
  };
  const pick = (id) => {
    const m = openRef();
    if (!m) return;
    const start = body.selectionStart - m[1].length;
    body.setRangeText(`${id}]]`, start, body.selectionStart, 'end');
    closeSuggest();
    drawPreview();
    body.focus();
  };
  body.addEventListener('input', async () => {
    const m = openRef();
    if (!m) { closeSuggest(); return; }
    if (!ids) {
      try { ids = ((await api.pages('', 'all')).pages || []).map((p) => p.id); } catch { ids = []; }
    }
    const q = m[1].toLowerCase();
    choices = ids.filter((id) => id.toLowerCase().includes(q))
      .sort((a, b) => a.toLowerCase().indexOf(q) - b.toLowerCase().indexOf(q)).slice(0, 8);
    active = 0;
    drawSuggest();
  });
  body.addEventListener('keydown', (e) => {
    if (suggest.hidden) return;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      active = (active + (e.key === 'ArrowDown' ? 1 : choices.length - 1)) % choices.length;
      drawSuggest();
      e.preventDefault();
    } else if (e.key === 'Enter' || e.key === 'Tab') {
      pick(choices[active]);
      e.preventDefault();
    } else if (e.key === 'Escape') {
      closeSuggest();
      e.preventDefault();
    }
  });
  body.addEventListener('blur', () => setTimeout(closeSuggest, 100));

  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const id = idInput.value.trim();
    const page = {
      title: title.value.trim(), type: type.value, tags: list(tags.value), related: list(related.value), body: body.value,
    };
    // The editor has no field for them: a page keeps the source names it was written with.
    if (keptSources.length) page.sources = keptSources;
    save.disabled = true;
    status.replaceChildren(spinner('正在保存…'));
    try {
      const r = await api.savePage(id, page);
      const dangling = Array.isArray(r.dangling) ? r.dangling : [];
      toast(`${r.created ? '已创建' : '已保存'}页面 ${r.id}${dangling.length ? `；尚不存在的页面：${dangling.join('、')}` : ''}`, 'success', 6000);
      location.hash = pageHref(r.id || id);
    } catch (err) {
      status.replaceChildren(errorState(`保存失败：${err.message}`));
    } finally {
      save.disabled = false;
    }
  });

  let keptSources = [];
  const load = async () => {
    if (!editing) { drawPreview(); return; }
    status.replaceChildren(spinner());
    try {
      const [p, sources] = await Promise.all([
        api.page(editing, ctx.signal),
        api.pageSources(editing, ctx.signal).catch((err) => { if (err.aborted) throw err; return null; }),
      ]);
      keptSources = sources ? sources.sources || [] : [];
      const fm = p.fm || {};
      title.value = p.title || '';
      type.value = p.type || 'concept';
      tags.value = (Array.isArray(fm.tags) ? fm.tags : []).join(', ');
      related.value = (Array.isArray(fm.related) ? fm.related : []).join(', ');
      const holder = document.createElement('div');
      holder.append(renderBody(p.body, (target) => el('span', { dataset: { page: target } })));
      body.value = bodyToMarkdown(holder);
      status.replaceChildren();
      drawPreview();
    } catch (err) {
      if (!err.aborted) status.replaceChildren(errorState(err.message, load));
    }
  };
  load();
}
