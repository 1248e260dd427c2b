// The quick switcher (Ctrl/⌘+K): type part of a page's ID, title or tag,
// pick with the arrow keys, Enter opens it. Built on <dialog>, so Escape and
// the focus trap come from the browser.
import { api } from './api.js';
import { el, debounce, pageHref, typeLabel } from './dom.js';

let dialog = null;

export function openSwitcher() {
  if (!dialog) dialog = build();
  if (dialog.open) return;
  dialog.showModal();
  const input = dialog.querySelector('input');
  input.value = '';
  input.dispatchEvent(new Event('input'));
  input.focus();
}

function build() {
  const input = el('input.input.switcher-input', {
    type: 'search', 'aria-label': '跳转到页面', placeholder: '输入页面 ID、标题或标签…', autocomplete: 'off',
    role: 'combobox', 'aria-controls': 'switcher-list', 'aria-expanded': 'true',
  });
  const list = el('ul.switcher-list', { id: 'switcher-list', role: 'listbox', 'aria-label': '匹配的页面' });
  const d = el('dialog.dialog.switcher', { 'aria-label': '快速跳转' },
    el('div.dialog-body', {}, input, list, el('p.muted.small', {}, '↑↓ 选择 · Enter 打开 · Esc 关闭')));
  document.body.append(d);

  let pages = [];
  let active = 0;
  let seq = 0;
  const draw = () => {
    list.replaceChildren(...pages.map((p, i) => el('li', {
      role: 'option', id: `sw-${i}`, 'aria-selected': String(i === active), dataset: { id: p.id },
      onclick: () => go(p.id),
    }, el('span.switcher-title', {}, p.title || p.id), el('span.muted.small', {}, ` ${p.id} · ${typeLabel(p.type)}`))));
    if (pages.length) input.setAttribute('aria-activedescendant', `sw-${active}`);
    else input.removeAttribute('aria-activedescendant');
    list.querySelector('[aria-selected="true"]')?.scrollIntoView({ block: 'nearest' });
  };
  const go = (id) => { d.close(); location.hash = pageHref(id); };
  const search = debounce(async () => {
    const mine = ++seq;
    try {
      const r = await api.pages(input.value.trim(), 'all');
      if (mine !== seq) return;
      // An ID that matches exactly, then one that starts so, come first.
      const q = input.value.trim().toLowerCase();
      const rank = (p) => (p.id.toLowerCase() === q ? 0 : p.id.toLowerCase().startsWith(q) ? 1 : 2);
      pages = (r.pages || []).map((p, i) => [rank(p), i, p]).sort((a, b) => a[0] - b[0] || a[1] - b[1]).map(([, , p]) => p).slice(0, 12);
      active = 0;
      draw();
    } catch { /* keep the last list */ }
  }, 80);
  input.addEventListener('input', search);
  input.addEventListener('keydown', (e) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      if (!pages.length) return;
      active = (active + (e.key === 'ArrowDown' ? 1 : pages.length - 1)) % pages.length;
      draw();
      e.preventDefault();
    } else if (e.key === 'Enter' && pages[active]) {
      e.preventDefault();
      go(pages[active].id);
    }
  });
  d.addEventListener('click', (e) => { if (e.target === d) d.close(); });
  return d;
}
