// One wiki page: lead, sections and quotes from the sanitised body, the
// front matter beside it, and wk references that navigate to their pages.
import { api } from '../api.js';
import { el, viewHeader, errorState, spinner, pageHref, typeLabel, emptyState } from '../dom.js';
import { renderBody } from '../sanitize.js';

export function render(container, ctx) {
  const id = ctx.rest;
  const header = viewHeader(id || '页面', null);
  const crumbs = el('nav.crumbs', { 'aria-label': '位置' },
    el('a', { href: '#/wiki' }, '知识库'), el('span', { 'aria-hidden': 'true' }, ' / '), el('span.crumb-current', {}, id));
  const body = el('div.page-view', {}, spinner());
  container.append(crumbs, header, body);

  if (!id) {
    body.replaceChildren(errorState('缺少页面 ID'));
    return;
  }

  const load = async () => {
    body.replaceChildren(spinner());
    try {
      const page = await api.page(id, ctx.signal);
      draw(page);
    } catch (err) {
      if (err.aborted) return;
      if (err.status === 404) {
        body.replaceChildren(emptyState('?', err.message, '这个页面还没有被编译进知识库，或链接写错了。',
          el('a.btn', { href: '#/wiki' }, '返回页面列表')));
      } else {
        body.replaceChildren(errorState(err.message, load));
      }
    }
  };

  function draw(page) {
    const title = header.querySelector('.view-title');
    title.textContent = page.title || page.id;
    document.title = `${page.title || page.id} · Lorewell`;
    const typeLink = el('a', { href: `#/wiki?type=${encodeURIComponent(page.type || '')}` }, typeLabel(page.type));
    crumbs.replaceChildren(el('a', { href: '#/wiki' }, '知识库'), el('span', { 'aria-hidden': 'true' }, ' / '),
      typeLink, el('span', { 'aria-hidden': 'true' }, ' / '), el('span.crumb-current', {}, page.title || page.id));
    header.prepend(el('span.page-mark.page-mark-large', { class: `type-${page.type || 'none'}`, 'aria-hidden': 'true' }, page.mark || '·'));
    header.querySelector('.view-titles').append(el('p.view-subtitle', {}, page.cat || typeLabel(page.type)));

    const article = el('article.prose', { 'aria-label': page.title || page.id });
    article.append(renderBody(page.body, (target) => el('a.wk', { href: pageHref(target), dataset: { page: target } })));
    const sections = [...article.querySelectorAll('h3')];
    sections.forEach((h, i) => { h.id = `sec-${i + 1}`; });

    // Page bodies start their sections at h3: a heading for the body keeps
    // the outline without a skipped level.
    body.replaceChildren(el('h2.visually-hidden', {}, '正文'), article, frontMatter(page, sections));
  }

  load();
}

function frontMatter(page, sections) {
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
    el('h2.aside-title', {}, '相关页面'),
    related.length
      ? el('ul.related', {}, ...related.map((r) => el('li', {}, el('a.related-link', { href: pageHref(r) }, r))))
      : el('p.muted', {}, '暂无相关页面'));
  if (sections.length) {
    // Section buttons scroll instead of changing the hash, which holds the route.
    aside.append(el('h2.aside-title', {}, '本页目录'),
      el('ol.toc', {}, ...sections.map((h) => el('li', {},
        el('button.linklike', { type: 'button', onclick: () => { h.scrollIntoView({ behavior: 'smooth', block: 'start' }); h.setAttribute('tabindex', '-1'); h.focus({ preventScroll: true }); } }, h.textContent)))));
  }
  return aside;
}
