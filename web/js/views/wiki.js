// Wiki page list: search as you type (q), type tabs with counts, the list.
// The search text and the type live in the hash (#/wiki?q=..&type=..), so a
// reload or a shared link shows the same list.
import { api } from '../api.js';
import { el, viewHeader, emptyState, errorState, spinner, debounce, pageHref, typeLabel } from '../dom.js';
import { renderSnippet } from '../sanitize.js';
import { onWikiChange } from '../live.js';

const TYPE_ORDER = ['concept', 'entity', 'compare', 'overview'];

export function render(container, ctx) {
  const state = { q: ctx.params.get('q') || '', type: ctx.params.get('type') || 'all' };
  let seq = 0;

  const input = el('input.search-input', {
    type: 'search', placeholder: '搜索页面 ID、标题或标签…', value: state.q,
    'aria-label': '搜索页面', autocomplete: 'off', spellcheck: 'false',
  });
  const tabs = el('div.tabs', { role: 'tablist', 'aria-label': '页面类型' });
  const count = el('p.result-count', { 'aria-live': 'polite' });
  const list = el('div.page-list');
  const fulltext = el('section.fulltext', { 'aria-label': '正文搜索结果', hidden: true });

  container.append(
    viewHeader('知识库', '由语言模型从源文件编译而成、互相链接的 Wiki 页面',
      el('a.btn.btn-primary', { href: '#/edit', 'data-action': 'new-page' }, '新建页面')),
    el('div.searchbar', {}, el('span.search-icon', { 'aria-hidden': 'true' }, '⌕'), input),
    tabs, count, list, fulltext);

  // Typing replaces the entry; a type tab is a navigation of its own (Back
  // returns to the previous tab).
  const syncHash = (push = false) => {
    const params = new URLSearchParams();
    if (state.q) params.set('q', state.q);
    if (state.type !== 'all') params.set('type', state.type);
    const query = params.toString();
    const url = `#/wiki${query ? `?${query}` : ''}`;
    if (push) history.pushState(null, '', url);
    else history.replaceState(null, '', url);
  };

  async function load() {
    const mine = ++seq;
    list.setAttribute('aria-busy', 'true');
    if (!list.firstChild) list.append(spinner());
    try {
      // Counts for the tabs come from the unfiltered search; the list from
      // the server's own type filter.
      const [all, filtered] = await Promise.all([
        api.pages(state.q, 'all', ctx.signal),
        state.type === 'all' ? null : api.pages(state.q, state.type, ctx.signal),
      ]);
      if (mine !== seq) return; // an older answer arriving late
      drawTabs(all);
      drawList((filtered || all).pages || []);
      loadFulltext(mine);
    } catch (err) {
      if (err.aborted || mine !== seq) return;
      list.replaceChildren(errorState(err.message, load));
      count.textContent = '';
    } finally {
      if (mine === seq) list.removeAttribute('aria-busy');
    }
  }

  function drawTabs(all) {
    const counts = all.type_counts || {};
    const types = Object.keys(counts).sort((a, b) => rank(a) - rank(b) || (a < b ? -1 : 1));
    if (state.type !== 'all' && !types.includes(state.type)) types.push(state.type);
    const entries = [['all', '全部', all.total || 0], ...types.map((t) => [t, typeLabel(t), counts[t] || 0])];
    tabs.replaceChildren(...entries.map(([type, label, n]) => el('button.tab', {
      type: 'button', role: 'tab', 'aria-selected': String(type === state.type),
      tabindex: type === state.type ? '0' : '-1', dataset: { type },
      onclick: () => selectType(type),
    }, label, el('span.tab-count', {}, String(n)))));
  }

  // Page bodies: every word of the query, the matches highlighted.
  async function loadFulltext(mine) {
    if (!state.q) { fulltext.hidden = true; fulltext.replaceChildren(); return; }
    try {
      const r = await api.search(state.q, 20, ctx.signal);
      if (mine !== seq) return;
      const hits = (r.hits || []).filter((h) => state.type === 'all' || h.type === state.type);
      fulltext.hidden = false;
      fulltext.replaceChildren(
        el('h2.fulltext-title', {}, `正文中包含“${state.q}”的页面：${r.total ?? hits.length} 个`),
        hits.length
          ? el('ol.hits', {}, ...hits.map((h) => el('li.hit', { dataset: { id: h.id } },
            el('a.hit-title', { href: pageHref(h.id) }, h.title || h.id),
            el('span.hit-type', {}, typeLabel(h.type)),
            el('p.hit-snippet', {}, renderSnippet(h.snippet)))))
          : el('p.muted', {}, '正文中没有找到。'));
    } catch (err) {
      if (err.aborted || mine !== seq) return;
      fulltext.hidden = false;
      fulltext.replaceChildren(errorState(`正文搜索失败：${err.message}`));
    }
  }

  function drawList(pages) {
    const label = state.type === 'all' ? '' : `「${typeLabel(state.type)}」中`;
    count.textContent = state.q
      ? `${label}与“${state.q}”匹配的页面：${pages.length} 个`
      : `${label}共 ${pages.length} 个页面`;
    if (!pages.length) {
      list.replaceChildren(emptyState('∅', '没有匹配的页面', state.q ? '换一个关键词试试，搜索范围是页面 ID、标题和标签。' : '知识库中还没有页面。'));
      return;
    }
    list.replaceChildren(...pages.map(pageCard));
  }

  function selectType(type) {
    if (type === state.type) return;
    state.type = type;
    syncHash(true);
    load().then(() => tabs.querySelector(`[aria-selected="true"]`)?.focus());
  }

  // Arrow keys move between tabs, as in every tab list.
  tabs.addEventListener('keydown', (e) => {
    if (e.key !== 'ArrowRight' && e.key !== 'ArrowLeft') return;
    const buttons = [...tabs.querySelectorAll('.tab')];
    const at = buttons.indexOf(document.activeElement);
    if (at < 0) return;
    const next = buttons[(at + (e.key === 'ArrowRight' ? 1 : buttons.length - 1)) % buttons.length];
    next.focus();
    e.preventDefault();
  });

  const search = debounce(() => { syncHash(); load(); }, 150);
  input.addEventListener('input', () => { state.q = input.value.trim(); search(); });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && input.value) { input.value = ''; state.q = ''; search(); }
  });

  load();
  onWikiChange(ctx.signal, load);
  // "/" focuses the search box from anywhere in the view.
  const onKey = (e) => {
    if (e.key === '/' && !/^(INPUT|TEXTAREA|SELECT)$/.test(document.activeElement?.tagName)) {
      e.preventDefault();
      input.focus();
    }
  };
  document.addEventListener('keydown', onKey);
  return () => document.removeEventListener('keydown', onKey);
}

function rank(type) {
  const i = TYPE_ORDER.indexOf(type);
  return i < 0 ? TYPE_ORDER.length : i;
}

function pageCard(p) {
  const tags = (p.fm && Array.isArray(p.fm.tags)) ? p.fm.tags : [];
  return el('a.page-card', { href: pageHref(p.id), dataset: { id: p.id, type: p.type || '' } },
    el('span.page-mark', { class: `type-${p.type || 'none'}`, 'aria-hidden': 'true' }, p.mark || '·'),
    el('span.page-main', {},
      el('span.page-title', {}, p.title || p.id),
      el('span.page-cat', {}, p.cat || typeLabel(p.type)),
      tags.length ? el('span.page-tags', {}, ...tags.map((t) => el('span.tag', {}, t))) : null),
    el('span.page-meta', {},
      el('span.page-date', { title: '更新日期' }, p.updated || ''),
      el('span.page-links', { title: '链接数' }, `${p.links ?? 0} 链接`)));
}
