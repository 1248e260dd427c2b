// Statistics of the wiki and the sources, the document tool's state, and the
// inspector for stored Office files.
import { api } from '../api.js';
import { el, viewHeader, errorState, spinner } from '../dom.js';
import { renderInspector } from './inspector.js';

export function render(container, ctx) {
  const cards = el('div.stat-grid', { 'aria-live': 'polite' }, spinner());
  const tool = el('section.card.tool-card', { 'aria-label': '文档工具' }, spinner());
  const inspector = el('section.card.inspector', { 'aria-label': '文档检查器' });
  container.append(
    viewHeader('统计与工具', '知识库规模、文档工具 Scrivolex 的状态，以及对已上传 Office 文档的检查'),
    cards, tool, inspector);

  const loadStats = async () => {
    try {
      const s = await api.stats(ctx.signal);
      cards.replaceChildren(
        bigStat('页面', s.pages, 'pages', '#/wiki'),
        bigStat('链接', s.links, 'links', '#/graph'),
        bigStat('聚类', s.clusters, 'clusters', '#/graph'),
        bigStat('源文件', s.sources, 'sources', '#/sources'));
    } catch (err) {
      if (!err.aborted) cards.replaceChildren(errorState(err.message, loadStats));
    }
  };

  const loadTool = async () => {
    const [status, version] = await Promise.allSettled([api.toolStatus(ctx.signal), api.toolVersion(ctx.signal)]);
    if (ctx.signal.aborted) return;
    const s = status.status === 'fulfilled' ? status.value : null;
    const installed = Boolean(s && s.installed);
    const rows = [
      ['状态', el('span.badge', { class: installed ? 'status-cached' : 'status-error', dataset: { installed: String(installed) } }, installed ? '已安装' : '未安装')],
      ['路径', s && s.path ? el('code.path', {}, s.path) : el('span.muted', {}, '—')],
      ['版本', version.status === 'fulfilled' ? el('code', { 'data-version': '' }, version.value.version || '') : el('span.muted', {}, version.reason.message)],
    ];
    if (s && s.error) rows.push(['说明', s.error]);
    if (status.status === 'rejected') rows.push(['错误', status.reason.message]);
    tool.replaceChildren(el('h2.card-title', {}, '文档工具 Scrivolex'),
      el('dl.kv', {}, ...rows.flatMap(([k, v]) => [el('dt', {}, k), el('dd', {}, v)])),
      el('p.muted.small', {}, 'Scrivolex 负责把 .docx、.xlsx、.pptx 转成文本、大纲、HTML、统计与元素树；编译时会用它解析待处理的 Office 文档。'));
  };

  loadStats();
  loadTool();
  renderInspector(inspector, ctx);
}

function bigStat(label, value, key, href) {
  return el('a.big-stat', { href, dataset: { stat: key } },
    el('span.big-stat-value', {}, String(value ?? 0)),
    el('span.big-stat-label', {}, label));
}
