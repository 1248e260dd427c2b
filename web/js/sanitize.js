// Turning server-held markup into DOM nodes without ever letting it run.
//
// Log act texts embed file names that users chose, unescaped; wiki page
// bodies come from a data file that may be replaced from outside. Both are
// rebuilt node by node from an allow-list instead of being assigned as HTML.

// The only markup that log act texts may carry, matched literally.
const ACT_OPEN = [
  ['<span class="add">', () => span('add')],
  ['<span class="rm">', () => span('rm')],
  ['<span class="cp">', () => span('cp')],
  ['<span class="wk">', () => span('wk')],
  ['<b>', () => document.createElement('b')],
];
const ACT_CLOSE = [['</span>', 'SPAN'], ['</b>', 'B']];

function span(cls) {
  const node = document.createElement('span');
  node.className = `act-${cls}`;
  return node;
}

// Log entries of kind add and del are the fixed label followed by the file
// name; the name is then shown exactly as stored, even if it looks like a tag.
const NAMED_PREFIXES = ['<span class="add">新增</span> ', '<span class="rm">删除</span> '];

export function renderAct(act) {
  const out = document.createDocumentFragment();
  const text = typeof act === 'string' ? act : '';
  for (const prefix of NAMED_PREFIXES) {
    if (text.startsWith(prefix)) {
      renderActMarkup(prefix, out);
      const name = document.createElement('span');
      name.className = 'act-name';
      name.textContent = text.slice(prefix.length);
      out.append(name);
      return out;
    }
  }
  renderActMarkup(text, out);
  return out;
}

function renderActMarkup(text, out) {
  const stack = [out];
  let buffer = '';
  const top = () => stack[stack.length - 1];
  const flush = () => {
    if (buffer) top().append(document.createTextNode(buffer));
    buffer = '';
  };
  let i = 0;
  outer: while (i < text.length) {
    if (text[i] === '<') {
      for (const [tag, make] of ACT_OPEN) {
        if (text.startsWith(tag, i)) {
          flush();
          const node = make();
          top().append(node);
          stack.push(node);
          i += tag.length;
          continue outer;
        }
      }
      for (const [tag, name] of ACT_CLOSE) {
        if (text.startsWith(tag, i) && stack.length > 1 && top().tagName === name) {
          flush();
          stack.pop();
          i += tag.length;
          continue outer;
        }
      }
    }
    buffer += text[i];
    i += 1;
  }
  flush();
}

// Elements whose content is never meant to be read as page text.
const DROP = new Set([
  'script', 'style', 'template', 'iframe', 'frame', 'frameset', 'object', 'embed', 'noscript',
  'svg', 'math', 'img', 'picture', 'video', 'audio', 'canvas', 'link', 'meta', 'base', 'form',
  'input', 'button', 'select', 'textarea', 'head', 'title',
]);

// Elements a body may hold as they are, without attributes: the seed's, and
// what bodies written in Markdown add (sub-headings, lists, tables, code).
const KEEP = new Set([
  'h3', 'h4', 'blockquote', 'strong', 'em', 'code', 'pre',
  'ul', 'ol', 'li', 'table', 'thead', 'tbody', 'tr', 'th', 'td',
]);

// Rebuilds a page body from the body conventions: p (optionally class lead),
// the elements of KEEP, and span.wk[data-page] references, which become
// links made by makeRef(pageId). Other elements are unwrapped to their text;
// attributes other than those named are dropped.
export function renderBody(html, makeRef) {
  // A template's content is an inert document: nothing in it loads or runs
  // while it is parsed.
  const template = document.createElement('template');
  template.innerHTML = typeof html === 'string' ? html : '';
  const out = document.createDocumentFragment();
  copyChildren(template.content, out, makeRef);
  return out;
}

function copyChildren(from, to, makeRef) {
  for (const child of from.childNodes) {
    if (child.nodeType === Node.TEXT_NODE) {
      to.append(document.createTextNode(child.data));
      continue;
    }
    if (child.nodeType !== Node.ELEMENT_NODE) continue;
    const tag = child.localName;
    if (DROP.has(tag)) continue;
    let made = null;
    if (tag === 'p') {
      made = document.createElement('p');
      if (child.classList.contains('lead')) made.className = 'lead';
    } else if (KEEP.has(tag)) {
      made = document.createElement(tag);
    } else if (tag === 'span' && child.classList.contains('wk') && child.hasAttribute('data-page')) {
      made = makeRef(child.getAttribute('data-page'));
    }
    if (made) {
      copyChildren(child, made, makeRef);
      to.append(made);
    } else {
      copyChildren(child, to, makeRef);
    }
  }
}

// A search snippet: text with the matches in <mark>; nothing else survives.
export function renderSnippet(html) {
  const template = document.createElement('template');
  template.innerHTML = typeof html === 'string' ? html : '';
  const out = document.createDocumentFragment();
  const walk = (from, to) => {
    for (const child of from.childNodes) {
      if (child.nodeType === Node.TEXT_NODE) to.append(document.createTextNode(child.data));
      else if (child.nodeType === Node.ELEMENT_NODE && !DROP.has(child.localName)) {
        if (child.localName === 'mark') {
          const m = document.createElement('mark');
          walk(child, m);
          to.append(m);
        } else {
          walk(child, to);
        }
      }
    }
  };
  walk(template.content, out);
  return out;
}
