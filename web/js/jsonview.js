// Collapsible views of JSON values from the document tool: a generic tree,
// and an element tree for objects that look like document elements (a type
// and children or a path). Children are built when first opened, so a large
// sheet does not build thousands of nodes up front.
import { el } from './dom.js';

const MAX_CHILDREN = 300;

export function tryParseJson(text) {
  if (typeof text !== 'string' || !text.trim()) return { ok: false };
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

// options.onPath(path): makes element paths clickable.
export function jsonTree(value, options = {}) {
  return el('div.json-tree', {}, node(null, value, 0, options));
}

function isElementLike(v) {
  return v && typeof v === 'object' && !Array.isArray(v)
    && (typeof v.type === 'string' || typeof v.tag === 'string' || typeof v.kind === 'string')
    && (Array.isArray(v.children) || typeof v.path === 'string');
}

function node(key, value, depth, options) {
  if (isElementLike(value)) return elementNode(key, value, depth, options);
  if (value && typeof value === 'object') return containerNode(key, value, depth, options);
  return el('div.json-leaf', {}, key !== null ? el('span.json-key', {}, `${key}: `) : null, primitive(value));
}

function primitive(v) {
  if (v === null) return el('span.json-null', {}, 'null');
  if (typeof v === 'string') return el('span.json-str', {}, JSON.stringify(v));
  if (typeof v === 'number') return el('span.json-num', {}, String(v));
  if (typeof v === 'boolean') return el('span.json-bool', {}, String(v));
  return el('span', {}, String(v));
}

function lazyDetails(summary, open, fill) {
  const details = el('details.json-node', {}, el('summary', {}, summary));
  let filled = false;
  const ensure = () => {
    if (filled || !details.open) return;
    filled = true;
    details.append(el('div.json-children', {}, fill()));
  };
  details.addEventListener('toggle', ensure);
  if (open) { details.open = true; ensure(); }
  return details;
}

function containerNode(key, value, depth, options) {
  const isArray = Array.isArray(value);
  const entries = isArray ? value.map((v, i) => [i, v]) : Object.entries(value);
  const label = isArray ? `[${entries.length}]` : `{${entries.length}}`;
  if (!entries.length) {
    return el('div.json-leaf', {}, key !== null ? el('span.json-key', {}, `${key}: `) : null, el('span.json-meta', {}, isArray ? '[]' : '{}'));
  }
  return lazyDetails([key !== null ? el('span.json-key', {}, `${key}: `) : null, el('span.json-meta', {}, label)],
    depth < 2, () => {
      const shown = entries.slice(0, MAX_CHILDREN).map(([k, v]) => node(k, v, depth + 1, options));
      if (entries.length > MAX_CHILDREN) shown.push(el('div.json-more', {}, `…还有 ${entries.length - MAX_CHILDREN} 项未显示`));
      return shown;
    });
}

const ELEMENT_SKIP = new Set(['type', 'tag', 'kind', 'children', 'path', 'text', 'attributes', 'childCount']);

// The tool's elements carry their attributes as a map of texts; plain
// primitive members count as attributes too.
function elementAttributes(v) {
  const own = Object.entries(v).filter(([k, val]) => !ELEMENT_SKIP.has(k) && (val === null || typeof val !== 'object'));
  const a = v.attributes;
  const listed = a && typeof a === 'object' && !Array.isArray(a)
    ? Object.entries(a).filter(([, val]) => val === null || typeof val !== 'object')
    : [];
  return [...listed, ...own];
}

function elementNode(key, v, depth, options) {
  const kind = v.type ?? v.tag ?? v.kind;
  const children = Array.isArray(v.children) ? v.children : [];
  const attrs = elementAttributes(v);
  const nested = Object.entries(v).filter(([k, val]) => !ELEMENT_SKIP.has(k) && val !== null && typeof val === 'object');
  const text = typeof v.text === 'string' ? v.text : '';
  const summary = [
    key !== null && typeof key === 'string' ? el('span.json-key', {}, `${key}: `) : null,
    el('span.el-type', {}, kind),
    ...attrs.slice(0, 6).map(([k, val]) => el('span.el-attr', {}, `${k}=${typeof val === 'string' ? val : JSON.stringify(val)}`)),
    text ? el('span.el-text', {}, text.length > 80 ? `“${text.slice(0, 80)}…”` : `“${text}”`) : null,
    // Children cut off by the depth limit: the path opens them.
    !children.length && v.childCount > 0 ? el('span.json-meta', {}, `（${v.childCount} 个子元素）`) : null,
  ];
  const pathButton = typeof v.path === 'string' && options.onPath
    ? el('button.el-path', { type: 'button', title: '查看此元素', onclick: (e) => { e.preventDefault(); options.onPath(v.path); } }, v.path)
    : null;
  if (typeof v.path === 'string' && !pathButton) summary.push(el('code.el-path', {}, v.path));
  if (!children.length && !nested.length && attrs.length <= 6) return el('div.json-leaf.el-leaf', {}, ...summary, pathButton);
  // A button may not sit inside a summary (two controls in one): it floats
  // on the summary's line from beside the details instead.
  const details = lazyDetails(summary, depth < 2, () => [
    ...attrs.slice(6).map(([k, val]) => node(k, val, depth + 1, options)),
    ...nested.map(([k, val]) => node(k, val, depth + 1, options)),
    ...children.slice(0, MAX_CHILDREN).map((c) => node(null, c, depth + 1, options)),
    children.length > MAX_CHILDREN ? el('div.json-more', {}, `…还有 ${children.length - MAX_CHILDREN} 个子元素未显示`) : null,
  ]);
  return pathButton ? el('div.el-node', {}, details, pathButton) : details;
}
