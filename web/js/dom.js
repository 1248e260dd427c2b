// Small DOM and formatting helpers. Every text goes in through text nodes;
// nothing here ever assigns markup.

// el('div.card.wide', {attrs}, ...children): builds an element. Attribute
// values go through setAttribute, "on*" keys become listeners, children are
// nodes or strings (strings become text nodes).
export function el(tagAndClasses, attrs = {}, ...children) {
  const [tag, ...classes] = tagAndClasses.split('.');
  const node = document.createElement(tag || 'div');
  if (classes.length) node.className = classes.join(' ');
  for (const [key, value] of Object.entries(attrs || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key.startsWith('on') && typeof value === 'function') {
      node.addEventListener(key.slice(2), value);
    } else if (key === 'dataset') {
      Object.assign(node.dataset, value);
    } else if (key === 'class') {
      node.className = [node.className, value].filter(Boolean).join(' ');
    } else {
      node.setAttribute(key, value === true ? '' : String(value));
    }
  }
  append(node, children);
  return node;
}

const SVG_NS = 'http://www.w3.org/2000/svg';
export function svg(tag, attrs = {}, ...children) {
  const node = document.createElementNS(SVG_NS, tag);
  for (const [key, value] of Object.entries(attrs)) {
    if (value === undefined || value === null) continue;
    if (key.startsWith('on') && typeof value === 'function') node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, String(value));
  }
  append(node, children);
  return node;
}

export function append(node, children) {
  for (const child of children.flat(Infinity)) {
    if (child === undefined || child === null || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

export function clear(node) {
  node.replaceChildren();
  return node;
}

// A view's heading: focused after navigation so that keyboard and screen
// reader users start at the top of the new view.
export function viewHeader(title, subtitle, ...extra) {
  return el('header.view-header', {},
    el('div.view-titles', {},
      el('h1.view-title', { tabindex: '-1' }, title),
      subtitle ? el('p.view-subtitle', {}, subtitle) : null),
    extra.length ? el('div.view-actions', {}, ...extra) : null);
}

export function emptyState(icon, title, text, ...actions) {
  return el('div.empty', {},
    el('div.empty-icon', { 'aria-hidden': 'true' }, icon),
    el('p.empty-title', {}, title),
    text ? el('p.empty-text', {}, text) : null,
    actions.length ? el('div.empty-actions', {}, ...actions) : null);
}

export function errorState(message, retry) {
  return el('div.alert.alert-error', { role: 'alert' },
    el('span.alert-icon', { 'aria-hidden': 'true' }, '⚠'),
    el('span.alert-text', {}, message),
    retry ? el('button.btn.btn-small', { type: 'button', onclick: retry }, '重试') : null);
}

export function spinner(label = '加载中…') {
  return el('div.loading', { role: 'status' }, el('span.spinner', { 'aria-hidden': 'true' }), el('span', {}, label));
}

export function toast(message, kind = 'info', ms = 3600) {
  const host = document.getElementById('toasts');
  if (!host) return;
  const node = el('div.toast', { class: `toast-${kind}` }, message);
  host.append(node);
  setTimeout(() => node.classList.add('toast-out'), ms);
  setTimeout(() => node.remove(), ms + 400);
}

// Resolves true when the user confirms. Built on <dialog>, so Escape and
// focus trapping come from the browser.
export function confirmDialog(title, text, okLabel = '确定') {
  const dialog = document.getElementById('confirm');
  dialog.querySelector('.dialog-title').textContent = title;
  dialog.querySelector('.dialog-text').textContent = text;
  const ok = dialog.querySelector('[data-role=ok]');
  const cancel = dialog.querySelector('[data-role=cancel]');
  ok.textContent = okLabel;
  return new Promise((resolve) => {
    let answer = false;
    const finish = () => {
      ok.removeEventListener('click', onOk);
      cancel.removeEventListener('click', onCancel);
      dialog.removeEventListener('close', finish);
      resolve(answer);
    };
    const onOk = () => { answer = true; dialog.close(); };
    const onCancel = () => dialog.close();
    ok.addEventListener('click', onOk);
    cancel.addEventListener('click', onCancel);
    dialog.addEventListener('close', finish);
    dialog.showModal();
    cancel.focus();
  });
}

export const MiB = 1024 * 1024;

export function formatBytes(n) {
  if (!Number.isFinite(n)) return '';
  if (n < 1024) return `${n} B`;
  if (n < MiB) return `${(n / 1024).toFixed(1)} KiB`;
  if (n < 1024 * MiB) return `${(n / MiB).toFixed(1)} MiB`;
  return `${(n / 1024 / MiB).toFixed(2)} GiB`;
}

export function debounce(fn, ms) {
  let timer = 0;
  return (...args) => {
    clearTimeout(timer);
    timer = setTimeout(() => fn(...args), ms);
  };
}

// Page IDs may hold any character, "/" included; the hash keeps them whole.
export function pageHref(id) {
  return `#/page/${encodeURIComponent(id)}`;
}

export const TYPE_LABELS = {
  concept: '概念',
  entity: '实体',
  compare: '对比',
  overview: '综述',
};

export function typeLabel(type) {
  return TYPE_LABELS[type] || type || '未分类';
}

// Colour words of the wiki map onto one palette (CSS variables --c-<word>);
// an unknown word falls back to the neutral tone.
export const COLOUR_WORDS = ['signal', 'terra', 'plum', 'gold'];
export function colourClass(word) {
  return COLOUR_WORDS.includes(word) ? `c-${word}` : 'c-none';
}

export const FORMAT_LABELS = {
  docx: 'Word',
  xlsx: 'Excel',
  pptx: 'PowerPoint',
  pdf: 'PDF',
  img: '图片',
  web: '网页',
  unknown: '其他',
};

export function isOffice(type) {
  return type === 'docx' || type === 'xlsx' || type === 'pptx';
}
