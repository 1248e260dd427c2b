// One wiki page: lead, sections and quotes from the sanitised body, the
// front matter beside it, and wk references that navigate to their pages.
import { api } from '../api.js';
import {
  el, viewHeader, errorState, spinner, pageHref, typeLabel, emptyState, confirmDialog, toast, isOffice,
} from '../dom.js';
import { renderBody } from '../sanitize.js';
import { onWikiChange } from '../live.js';
import { attachPreviews } from '../preview.js';

export function render(container, ctx) {
  const id = ctx.rest;
  const editLink = el('a.btn', { href: `#/edit/${encodeURIComponent(id)}`, 'data-action': 'edit' }, '编辑');
  const deleteBtn = el('button.btn.btn-ghost-danger', { type: 'button', 'data-action': 'delete-page' }, '删除');
  const graphLink = el('a.btn', { href: `#/graph?focus=${encodeURIComponent(id)}` }, '邻域图谱');
  const header = viewHeader(id || '页面', null, graphLink, editLink, deleteBtn);
  const crumbs = el('nav.crumbs', { 'aria-label': '位置' },
    el('a', { href: '#/wiki' }, '知识库'), el('span', { 'aria-hidden': 'true' }, ' / '), el('span.crumb-current', {}, id));
  const body = el('div.page-view', {}, spinner());
  container.append(crumbs, header, body);

  if (!id) {
    body.replaceChildren(errorState('缺少页面 ID'));
    return;
  }

  deleteBtn.addEventListener('click', async () => {
    const ok = await confirmDialog('删除页面？', `将从知识库中删除页面“${id}”，链接到它的页面会保留这些链接（变为悬空链接）。`, '删除');
    if (!ok) return;
    try {
      await api.deletePage(id);
      toast(`已删除页面 ${id}`, 'success');
      location.hash = '#/wiki';
    } catch (err) {
      toast(`删除失败：${err.message}`, 'error', 6000);
    }
  });

  // A live reload keeps the reader's place: no spinner, same scroll.
  let shown = false;
  const load = async () => {
    if (!shown) body.replaceChildren(spinner());
    try {
      const [page, back, sources] = await Promise.all([
        api.page(id, ctx.signal),
        api.backlinks(id, ctx.signal).catch(() => null),
        pageSources(id, ctx.signal),
      ]);
      shown = true;
      draw(page, back ? back.pages || [] : null, sources);
    } catch (err) {
      if (err.aborted) return;
      shown = false;
      if (err.status === 404) {
        body.replaceChildren(emptyState('?', err.message, '这个页面还没有被编译进知识库，或链接写错了。',
          el('a.btn', { href: '#/wiki' }, '返回页面列表')));
      } else {
        body.replaceChildren(errorState(err.message, load));
      }
    }
  };

  function draw(page, backlinks, sources) {
    const title = header.querySelector('.view-title');
    title.textContent = page.title || page.id;
    document.title = `${page.title || page.id} · Lorewell`;
    const typeLink = el('a', { href: `#/wiki?type=${encodeURIComponent(page.type || '')}` }, typeLabel(page.type));
    crumbs.replaceChildren(el('a', { href: '#/wiki' }, '知识库'), el('span', { 'aria-hidden': 'true' }, ' / '),
      typeLink, el('span', { 'aria-hidden': 'true' }, ' / '), el('span.crumb-current', {}, page.title || page.id));
    // Drawn again on a live change: the old mark and subtitle go first.
    header.querySelector('.page-mark-large')?.remove();
    header.querySelector('.view-subtitle')?.remove();
    header.prepend(el('span.page-mark.page-mark-large', { class: `type-${page.type || 'none'}`, 'aria-hidden': 'true' }, page.mark || '·'));
    header.querySelector('.view-titles').append(el('p.view-subtitle', {}, page.cat || typeLabel(page.type)));

    const article = el('article.prose', { 'aria-label': page.title || page.id });
    article.append(renderBody(page.body, (target) => el('a.wk', { href: pageHref(target), dataset: { page: target } })));
    const sections = [...article.querySelectorAll('h3')];
    sections.forEach((h, i) => { h.id = `sec-${i + 1}`; });

    // Page bodies start their sections at h3: a heading for the body keeps
    // the outline without a skipped level.
    body.replaceChildren(el('h2.visually-hidden', {}, '正文'), article, frontMatter(page, sections, backlinks, sources));
  }

  load();
  onWikiChange(ctx.signal, load);
  attachPreviews(body, ctx.signal);
}

// The names the page was written from, each with the stored file's format
// (null: no longer stored); null when they cannot be had. The store is only
// asked when there are names to look up.
async function pageSources(id, signal) {
  try {
    const names = (await api.pageSources(id, signal)).sources || [];
    if (!names.length) return [];
    const stored = new Map(((await api.files(signal)).files || []).map((f) => [f.name, f.type]));
    return names.map((name) => ({ name, type: stored.has(name) ? stored.get(name) : null }));
  } catch (err) {
    if (err.aborted) throw err;
    return null;
  }
}

// A stored Office file opens in the inspector; any other name is text with why not.
function sourceItem({ name, type }) {
  if (type !== null && isOffice(type)) {
    return el('li', { dataset: { source: name, state: 'stored' } },
      el('a.source-link', { href: `#/stats?file=${encodeURIComponent(name)}`, title: `在检查器中打开 ${name}` }, name));
  }
  const gone = type === null;
  return el('li', { dataset: { source: name, state: gone ? 'gone' : 'stored' } },
    el('span.source-name', {}, name), ' ',
    el('span.muted.small.source-note', {}, gone ? '（已不在源文件中）' : '（检查器只打开 Office 文档）'));
}

function sourceList(count, sources) {
  if (sources === null) return el('p.muted', {}, '无法加载来源文件');
  if (!sources.length) return el('p.muted', {}, count ? '写入时没有记下文件名' : '没有记录来源文件');
  return el('ul.related.page-sources', {}, ...sources.map(sourceItem));
}

function frontMatter(page, sections, backlinks, sources) {
  const fm = page.fm || {};
  const tags = Array.isArray(fm.tags) ? fm.tags : [];
  const related = Array.isArray(fm.related) ? fm.related : [];
  const rows = [
    ['标签', tags.length
      ? el('span.fm-tags', {}, ...tags.map((t) => el('a.tag', { href: `#/wiki?q=${encodeURIComponent(t)}` }, t)))
      : el('span.muted', {}, '无')],
    ['来源', `${fm.sources ?? 0} 份源文件`],
    ['链接', `${page.links ?? 0} 个`],
    ['更新', fm.updated || page.updated || '—'],
    ['ID', el('code', {}, page.id)],
  ];
  const aside = el('aside.front-matter', { 'aria-label': '页面信息' },
    el('h2.aside-title', {}, '页面信息'),
    el('dl.fm', {}, ...rows.flatMap(([k, v]) => [el('dt', {}, k), el('dd', {}, v)])),
    el('h2.aside-title', {}, '来源文件'),
    sourceList(fm.sources ?? 0, sources),
    el('h2.aside-title', {}, '相关页面'),
    related.length
      ? el('ul.related', {}, ...related.map((r) => el('li', {}, el('a.related-link', { href: pageHref(r), dataset: { page: r } }, r))))
      : el('p.muted', {}, '暂无相关页面'),
    el('h2.aside-title', {}, '链接到本页'),
    backlinks === null
      ? el('p.muted', {}, '无法加载反向链接')
      : backlinks.length
        ? el('ul.related.backlinks', {}, ...backlinks.map((b) => el('li', {}, el('a.backlink-link', { href: pageHref(b.id), dataset: { page: b.id } }, b.title || b.id))))
        : el('p.muted', {}, '还没有页面链接到这里'));
  if (sections.length) {
    // Section buttons scroll instead of changing the hash, which holds the route.
    aside.append(el('h2.aside-title', {}, '本页目录'),
      el('ol.toc', {}, ...sections.map((h) => el('li', {},
        el('button.linklike', { type: 'button', onclick: () => { h.scrollIntoView({ behavior: 'smooth', block: 'start' }); h.setAttribute('tabindex', '-1'); h.focus({ preventScroll: true }); } }, h.textContent)))));
  }
  return aside;
}
