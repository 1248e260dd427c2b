// The document tool's and the server's raw error texts, turned into one plain
// sentence per kind of failure; the raw text stays available, with server
// paths cut down to the file name.
import { el } from './dom.js';

// First match wins: the specific kinds before the generic ones.
const ERROR_CLASSES = [
  ['encrypted', /encrypted|password/i, '文档已加密（设有打开密码），请先在 Office 中取消密码再上传。'],
  ['legacy', /legacy binary|OLE2|97-2003/i,
    '这是旧版二进制格式（.doc / .xls / .ppt），请在 Office 中另存为 .docx / .xlsx / .pptx 后再上传。'],
  ['memory', /out of memory|bad_alloc|cannot allocate/i, '解析这个文档所需的内存超过了上限，文档可能过大或结构异常。'],
  ['too-large', /inflates past|per-part limit|total limit|zip bomb|overlap|too large|exceeds|超过.*上限/i,
    '文档太大（或压缩比异常），超过了解析上限，已拒绝读取。'],
  ['not-regular', /not a regular file|named pipe|a directory|a device/i, '这不是一个普通文件，无法读取。'],
  ['not-zip', /not a zip|truncated or damaged|zip archive is empty|central directory/i,
    '这个文件不是有效的 Office 文档（不是 Office 使用的压缩包），可能已损坏或扩展名不对。'],
  ['damaged', /main document part|missing from the package|not well-formed|nests elements deeper|could not be read/i,
    '文档内部结构已损坏，无法完整读取。'],
  ['bad-selector', /bad selector/i, '选择器写法有误，请检查语法，例如 paragraph 或 table cell。'],
  ['bad-path', /no element at|path/i, '找不到这个元素路径，请从元素树中点选一个路径。'],
  ['not-found', /not found|no such file|文件不存在/i, '文件不存在，可能已被删除或改名。'],
];

const UNKNOWN = '文档工具处理这个文件时出错了，可展开“详情”查看原始信息。';

// { kind, sentence } of a raw message.
export function classifyError(raw) {
  const text = String(raw || '');
  for (const [kind, pattern, sentence] of ERROR_CLASSES) {
    if (pattern.test(text)) return { kind, sentence };
  }
  return { kind: 'unknown', sentence: UNKNOWN };
}

// Anything that looks like an absolute path becomes its last component, so
// that the server's directories never reach the page. Element paths
// ("/body[1]/table[2]") are the document's own and stay.
export function stripPaths(raw) {
  return String(raw || '').replace(/(^|[\s"'(:=])(\/(?:[^\s"'/:)]+\/)+)([^\s"'/:)]*)/g,
    (whole, lead, dirs, last) => (/\[\d+\]/.test(dirs) ? whole : lead + last));
}

// The sentence, and the raw text behind a "详情" toggle.
export function errorBox(raw, retry) {
  const { kind, sentence } = classifyError(raw);
  const detail = stripPaths(raw);
  return el('div.alert.alert-error.error-box', { role: 'alert', dataset: { errorKind: kind } },
    el('span.alert-icon', { 'aria-hidden': 'true' }, '⚠'),
    el('div.alert-body', {},
      el('p.alert-text', {}, sentence),
      detail ? el('details.error-detail', {}, el('summary', {}, '详情'), el('pre.output-text', {}, detail)) : null),
    retry ? el('button.btn.btn-small', { type: 'button', onclick: retry }, '重试') : null);
}
