// Previews of linked pages: resting the pointer on (or tabbing to) a link to
// a page shows its title and lead in a small card. Pages are fetched once per
// view; touch screens, with no hover, simply follow the link.
import { api } from './api.js';
import { el, typeLabel } from './dom.js';
import { renderBody } from './sanitize.js';

const DELAY_MS = 300;

export function attachPreviews(root, signal) {
  const cache = new Map();
  const card = el('div.link-preview', { role: 'tooltip', id: 'link-preview', hidden: true });
  document.body.append(card);
  signal.addEventListener('abort', () => card.remove(), { once: true });
  let timer = 0;
  let current = null;

  const hide = () => {
    clearTimeout(timer);
    card.hidden = true;
    current?.removeAttribute('aria-describedby');
    current = null;
  };
  const show = async (link) => {
    const id = link.dataset.page;
    if (!cache.has(id)) cache.set(id, api.page(id, signal).catch((err) => ({ missing: err.status === 404, error: err })));
    const page = await cache.get(id);
    if (current !== link) return;
    if (page.error) {
      card.replaceChildren(el('p.preview-missing', {}, page.missing ? `页面“${id}”还不存在` : '无法加载预览'));
    } else {
      const holder = document.createElement('div');
      holder.append(renderBody(page.body, (target) => el('span', {}, target)));
      const lead = holder.querySelector('p')?.textContent || '';
      card.replaceChildren(
        el('p.preview-title', {}, page.title || id, el('span.preview-type', {}, ` · ${typeLabel(page.type)}`)),
        lead ? el('p.preview-lead', {}, lead.length > 160 ? `${lead.slice(0, 160)}…` : lead) : null);
    }
    const r = link.getBoundingClientRect();
    card.hidden = false;
    card.style.left = `${Math.max(8, Math.min(window.scrollX + r.left, window.scrollX + document.documentElement.clientWidth - card.offsetWidth - 8))}px`;
    card.style.top = `${window.scrollY + r.bottom + 6}px`;
    link.setAttribute('aria-describedby', 'link-preview');
  };
  const enter = (e) => {
    const link = e.target.closest && e.target.closest('a[data-page]');
    if (!link || link === current) return;
    hide();
    current = link;
    timer = setTimeout(() => show(link), DELAY_MS);
  };
  const leave = (e) => {
    const link = e.target.closest && e.target.closest('a[data-page]');
    if (link && link === current && !link.contains(e.relatedTarget)) hide();
  };
  root.addEventListener('pointerover', enter);
  root.addEventListener('pointerout', leave);
  root.addEventListener('focusin', enter);
  root.addEventListener('focusout', leave);
  root.addEventListener('keydown', (e) => { if (e.key === 'Escape') hide(); });
}
