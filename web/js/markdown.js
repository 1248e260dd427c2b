// The Markdown of the page editor: a small preview renderer (DOM nodes only,
// never markup) that follows the server's rules closely enough to write by,
// and the way back from a stored body to Markdown for editing. The server
// renders the real body on save.

const INLINE = /(\*\*([^*]+)\*\*|\*([^*]+)\*|`([^`]+)`|\[\[([^\[\]|]+)(?:\|([^\[\]]*))?\]\])/g;

function inline(text, makeRef) {
  const out = document.createDocumentFragment();
  let last = 0;
  for (const m of text.matchAll(INLINE)) {
    out.append(text.slice(last, m.index));
    last = m.index + m[0].length;
    if (m[2] !== undefined) out.append(wrap('strong', m[2]));
    else if (m[3] !== undefined) out.append(wrap('em', m[3]));
    else if (m[4] !== undefined) out.append(wrap('code', m[4]));
    else {
      const id = m[5].trim();
      const ref = makeRef(id);
      ref.textContent = (m[6] || '').trim() || id;
      out.append(ref);
    }
  }
  out.append(text.slice(last));
  return out;
}

function wrap(tag, text) {
  const node = document.createElement(tag);
  node.textContent = text;
  return node;
}

// Blocks are separated by blank lines; headings, quotes and lists by their marks.
export function previewMarkdown(source, makeRef) {
  const out = document.createDocumentFragment();
  const blocks = String(source || '').replace(/\r\n?/g, '\n').split(/\n\s*\n/);
  let first = true;
  for (const raw of blocks) {
    const block = raw.trim();
    if (!block) continue;
    let node;
    const heading = /^(#{1,6})\s+(.*)$/.exec(block);
    if (heading) {
      node = document.createElement(heading[1].length <= 2 ? 'h3' : 'h4');
      node.append(inline(heading[2], makeRef));
    } else if (/^>/.test(block)) {
      node = document.createElement('blockquote');
      node.append(inline(block.split('\n').map((l) => l.replace(/^>\s?/, '')).join(' '), makeRef));
    } else if (/^([-*+]|\d+[.)])\s/.test(block)) {
      node = document.createElement(/^\d/.test(block) ? 'ol' : 'ul');
      for (const line of block.split('\n')) {
        const item = /^(?:[-*+]|\d+[.)])\s+(.*)$/.exec(line.trim());
        if (!item) continue;
        const li = document.createElement('li');
        li.append(inline(item[1], makeRef));
        node.append(li);
      }
    } else {
      node = document.createElement('p');
      if (first) node.className = 'lead';
      node.append(inline(block.split('\n').join(' '), makeRef));
    }
    first = false;
    out.append(node);
  }
  return out;
}

// A stored body (already sanitised DOM) back to Markdown.
export function bodyToMarkdown(root) {
  const text = (node) => [...node.childNodes].map(inlineMd).join('');
  const inlineMd = (n) => {
    if (n.nodeType === Node.TEXT_NODE) return n.data;
    if (n.nodeType !== Node.ELEMENT_NODE) return '';
    const tag = n.localName;
    if (tag === 'strong') return `**${text(n)}**`;
    if (tag === 'em') return `*${text(n)}*`;
    if (tag === 'code') return `\`${text(n)}\``;
    if (n.dataset && n.dataset.page !== undefined) {
      const id = n.dataset.page;
      const label = n.textContent;
      return label === id ? `[[${id}]]` : `[[${id}|${label}]]`;
    }
    return text(n);
  };
  const blocks = [];
  for (const n of root.children) {
    const tag = n.localName;
    if (tag === 'h3') blocks.push(`## ${text(n)}`);
    else if (tag === 'h4') blocks.push(`### ${text(n)}`);
    else if (tag === 'blockquote') blocks.push(`> ${text(n).trim()}`);
    else if (tag === 'ul' || tag === 'ol') {
      blocks.push([...n.children].map((li, i) => `${tag === 'ol' ? `${i + 1}.` : '-'} ${text(li).trim()}`).join('\n'));
    } else if (tag === 'pre') blocks.push(`\`\`\`\n${n.textContent}\n\`\`\``);
    else if (tag === 'table') {
      const rows = [...n.querySelectorAll('tr')].map((tr) => `| ${[...tr.children].map((c) => text(c).trim()).join(' | ')} |`);
      if (rows.length) rows.splice(1, 0, `|${' --- |'.repeat(n.querySelector('tr').children.length)}`);
      blocks.push(rows.join('\n'));
    } else blocks.push(text(n));
  }
  return blocks.join('\n\n');
}
