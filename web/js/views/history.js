// The operation log as a timeline, newest first, grouped by day.
import { api } from '../api.js';
import { el, viewHeader, emptyState, errorState, spinner } from '../dom.js';
import { renderAct } from '../sanitize.js';

const KINDS = { add: '新增', del: '删除', compile: '编译', wiki: 'Wiki' };

export function render(container, ctx) {
  const filters = el('div.tabs', { role: 'group', 'aria-label': '按类型筛选' });
  const body = el('div.timeline-host', {}, spinner());
  const refreshBtn = el('button.btn', { type: 'button' }, '刷新');
  container.append(viewHeader('操作历史', 'log.md 中记录的每一次新增、删除与编译', refreshBtn), filters, body);

  let entries = [];
  // The filter lives in the hash, so a reload keeps it.
  let kind = Object.hasOwn(KINDS, ctx.params.get('kind') || '') ? ctx.params.get('kind') : 'all';

  const drawFilters = () => {
    const counts = { all: entries.length };
    for (const e of entries) counts[e.type] = (counts[e.type] || 0) + 1;
    filters.replaceChildren(...[['all', '全部'], ...Object.entries(KINDS)].map(([k, label]) => el('button.tab', {
      type: 'button', 'aria-pressed': String(k === kind), dataset: { kind: k },
      onclick: () => {
        kind = k;
        history.replaceState(null, '', k === 'all' ? '#/history' : `#/history?kind=${k}`);
        drawFilters();
        drawTimeline();
      },
    }, label, el('span.tab-count', {}, String(counts[k] || 0)))));
  };

  const drawTimeline = () => {
    const shown = kind === 'all' ? entries : entries.filter((e) => e.type === kind);
    if (!shown.length) {
      body.replaceChildren(emptyState('↻', entries.length ? '没有这一类记录' : '暂无操作记录', entries.length ? null : '上传、删除或编译源文件后，记录会出现在这里。'));
      return;
    }
    // Entries arrive newest first; a day heading starts each new date.
    const list = el('ol.timeline', { 'aria-label': '操作记录，从新到旧' });
    let day = null;
    for (const e of shown) {
      const [date, time] = splitTime(e.time);
      if (date !== day) {
        day = date;
        list.append(el('li.timeline-day', {}, el('h2', {}, date || '未知日期')));
      }
      list.append(el('li.entry', { class: `kind-${KINDS[e.type] ? e.type : 'other'}`, dataset: { type: e.type || '' } },
        el('span.entry-dot', { 'aria-hidden': 'true' }),
        el('time.entry-time', { datetime: e.time || '' }, time || e.time || ''),
        el('div.entry-body', {},
          el('p.entry-act', {}, renderAct(e.act)),
          e.det ? el('p.entry-det', {}, e.det) : null)));
    }
    body.replaceChildren(list);
  };

  const load = async () => {
    try {
      const data = await api.logs(ctx.signal);
      entries = Array.isArray(data) ? data : [];
      drawFilters();
      drawTimeline();
    } catch (err) {
      if (!err.aborted) body.replaceChildren(errorState(err.message, load));
    }
  };
  refreshBtn.addEventListener('click', load);
  load();
}

function splitTime(text) {
  const m = /^(\d{4}-\d{2}-\d{2})\s+(.*)$/.exec(text || '');
  return m ? [m[1], m[2]] : ['', text || ''];
}
