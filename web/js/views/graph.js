// Knowledge graph: nodes at their stored x/y with their radius and colour
// word, every stored edge, hover or focus to light up neighbours, click to
// open the page, wheel/drag/buttons to zoom and pan; the clusters beside it.
import { api } from '../api.js';
import { el, svg, viewHeader, errorState, spinner, emptyState, pageHref, colourClass, typeLabel } from '../dom.js';
import { onWikiChange } from '../live.js';

// A cohesion score under this is flagged as a weak cluster.
export const LOW_SCORE = 0.3;
const MIN_ZOOM = 0.3;
const MAX_ZOOM = 6;
// Touch screens have no hover: the instructions say tap instead.
const TOUCH = typeof matchMedia === 'function' && matchMedia('(hover: none)').matches;
const ZOOM_KEY = 'lorewell.graph.zoom';

export function render(container, ctx) {
  const stage = el('div.graph-stage', {}, spinner());
  const side = el('aside.clusters', { 'aria-label': '主题聚类' }, spinner());
  container.append(
    viewHeader('知识图谱', TOUCH
      ? '页面之间的关联；轻点节点查看邻居并打开页面，双指缩放、拖动空白处平移、拖动节点移动它'
      : '页面之间的关联；悬停查看邻居，点击打开页面，滚轮缩放、拖动空白处平移、拖动节点移动它'),
    el('div.graph-layout', {}, stage, side));

  // A live change redraws in place, without the spinners.
  let drawn = false;
  const load = async () => {
    if (!drawn) {
      stage.replaceChildren(spinner());
      side.replaceChildren(spinner());
    }
    const [graph, clusters] = await Promise.allSettled([api.graph(ctx.signal), api.clusters(ctx.signal)]);
    if (ctx.signal.aborted) return;
    const clusterList = clusters.status === 'fulfilled' && Array.isArray(clusters.value) ? clusters.value : [];
    drawn = graph.status === 'fulfilled';
    if (graph.status === 'fulfilled') drawGraph(stage, graph.value || {}, clusterList, ctx.params);
    else stage.replaceChildren(errorState(graph.reason.message, load));
    if (clusters.status === 'fulfilled') drawClusters(side, clusters.value);
    else side.replaceChildren(errorState(clusters.reason.message, load));
  };
  load();
  onWikiChange(ctx.signal, load);
}

function drawGraph(stage, data, clusters, params) {
  const nodes = Array.isArray(data.nodes) ? data.nodes : [];
  const edges = Array.isArray(data.edges) ? data.edges : [];
  if (!nodes.length) {
    stage.replaceChildren(emptyState('◌', '图谱还是空的', '编译源文件后，页面之间的关系会出现在这里。'));
    return;
  }
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const neighbours = new Map(nodes.map((n) => [n.id, new Set()]));
  for (const e of edges) {
    if (byId.has(e.a) && byId.has(e.b)) {
      neighbours.get(e.a).add(e.b);
      neighbours.get(e.b).add(e.a);
    }
  }

  // The drawing's extent, with room for the labels under the nodes.
  let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
  for (const n of nodes) {
    const r = Math.max(1, Number(n.r) || 10);
    minX = Math.min(minX, n.x - r - 40); maxX = Math.max(maxX, n.x + r + 40);
    minY = Math.min(minY, n.y - r - 16); maxY = Math.max(maxY, n.y + r + 26);
  }
  const view = { x: minX, y: minY, w: maxX - minX, h: maxY - minY };

  const edgeLayer = svg('g', { class: 'edges' });
  const nodeLayer = svg('g', { class: 'nodes' });
  const world = svg('g', { class: 'world' }, edgeLayer, nodeLayer);
  const canvas = svg('svg', {
    class: 'graph-svg', viewBox: `${view.x} ${view.y} ${view.w} ${view.h}`,
    role: 'group', 'aria-label': `知识图谱：${nodes.length} 个节点，${edges.length} 条边`,
    tabindex: '0', preserveAspectRatio: 'xMidYMid meet',
  }, svg('title', {}, '知识图谱'), world);

  edges.forEach((e, i) => {
    const a = byId.get(e.a), b = byId.get(e.b);
    if (!a || !b) return;
    edgeLayer.append(svg('line', {
      class: 'edge', x1: a.x, y1: a.y, x2: b.x, y2: b.y, 'data-a': e.a, 'data-b': e.b, 'data-index': i,
    }));
  });

  for (const n of nodes) {
    const r = Math.max(1, Number(n.r) || 10);
    const group = svg('g', {
      class: `node ${colourClass(n.c)} node-${n.t || 'none'}`, transform: `translate(${n.x} ${n.y})`,
      tabindex: '0', role: 'link', 'aria-label': `${n.id}（${typeLabel(n.t)}，${neighbours.get(n.id).size} 个邻居）`,
      'data-id': n.id,
    },
    svg('title', {}, `${n.id} · ${typeLabel(n.t)}`),
    svg('circle', { class: 'node-halo', r: r + 5 }),
    svg('circle', { class: 'node-dot', r }),
    svg('text', { class: 'node-label', y: r + 13, 'text-anchor': 'middle' }, n.id));
    nodeLayer.append(group);
  }

  // Highlight: the node, its neighbours and the edges between them.
  const highlight = (id) => {
    canvas.classList.toggle('has-focus', Boolean(id));
    const near = id ? neighbours.get(id) : null;
    for (const g of nodeLayer.children) {
      const gid = g.getAttribute('data-id');
      g.classList.toggle('is-active', gid === id);
      g.classList.toggle('is-near', Boolean(near && near.has(gid)));
    }
    for (const line of edgeLayer.children) {
      line.classList.toggle('is-near', Boolean(id) && (line.dataset.a === id || line.dataset.b === id));
    }
    info.replaceChildren(id ? nodeInfo(byId.get(id), near)
      : el('span.muted', {}, TOUCH ? '轻点或用 Tab 选中节点，查看它的邻居' : '悬停或用 Tab 选中节点，查看它的邻居'));
  };

  const open = (id) => { location.hash = pageHref(id); };

  // Zoom and pan act on the world group; k is the scale around the view.
  // They last across reloads of this tab.
  const t = { k: 1, x: 0, y: 0 };
  try {
    const kept = JSON.parse(sessionStorage.getItem(ZOOM_KEY) || 'null');
    if (kept && [kept.k, kept.x, kept.y].every(Number.isFinite)) Object.assign(t, kept);
  } catch { /* start unzoomed */ }
  const apply = () => {
    world.setAttribute('transform', `translate(${t.x} ${t.y}) scale(${t.k})`);
    sessionStorage.setItem(ZOOM_KEY, JSON.stringify(t));
  };
  const toWorld = (clientX, clientY) => {
    const pt = canvas.createSVGPoint();
    pt.x = clientX; pt.y = clientY;
    return pt.matrixTransform(canvas.getScreenCTM().inverse());
  };
  const zoomAt = (factor, cx, cy) => {
    const k = Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, t.k * factor));
    const f = k / t.k;
    t.x = cx - (cx - t.x) * f;
    t.y = cy - (cy - t.y) * f;
    t.k = k;
    apply();
  };
  const centre = () => ({ x: view.x + view.w / 2, y: view.y + view.h / 2 });
  const reset = () => { t.k = 1; t.x = 0; t.y = 0; apply(); };

  canvas.addEventListener('wheel', (e) => {
    e.preventDefault();
    const p = toWorld(e.clientX, e.clientY);
    zoomAt(Math.exp(-e.deltaY * 0.0015), p.x, p.y);
  }, { passive: false });

  // A drag that starts on a node moves the node (and its edges); anywhere
  // else it pans.
  const moveNode = (id, x, y) => {
    const n = byId.get(id);
    n.x = x; n.y = y;
    nodeLayer.querySelector(`.node[data-id="${CSS.escape(id)}"]`)?.setAttribute('transform', `translate(${x} ${y})`);
    for (const line of edgeLayer.children) {
      if (line.dataset.a === id) { line.setAttribute('x1', x); line.setAttribute('y1', y); }
      if (line.dataset.b === id) { line.setAttribute('x2', x); line.setAttribute('y2', y); }
    }
  };
  let drag = null;
  canvas.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    const p = toWorld(e.clientX, e.clientY);
    const g = e.target.closest && e.target.closest('.node');
    const node = g ? byId.get(g.getAttribute('data-id')) : null;
    drag = { x: p.x, y: p.y, tx: t.x, ty: t.y, moved: false, id: e.pointerId, node, nx: node?.x, ny: node?.y };
  });
  canvas.addEventListener('pointermove', (e) => {
    if (!drag || drag.id !== e.pointerId) return;
    const p = toWorld(e.clientX, e.clientY);
    // toWorld uses the screen CTM of the svg, not of the world group, so the
    // difference is in view units independent of the current transform.
    const dx = p.x - drag.x, dy = p.y - drag.y;
    if (!drag.moved && Math.hypot(dx, dy) < 3) return;
    if (!drag.moved) {
      drag.moved = true;
      canvas.setPointerCapture(e.pointerId);
      canvas.classList.add(drag.node ? 'is-dragging' : 'is-panning');
    }
    if (drag.node) {
      moveNode(drag.node.id, drag.nx + dx / t.k, drag.ny + dy / t.k);
      return;
    }
    t.x = drag.tx + dx; t.y = drag.ty + dy;
    apply();
  });
  const endDrag = () => { setTimeout(() => { drag = null; }, 0); canvas.classList.remove('is-panning', 'is-dragging'); };
  canvas.addEventListener('pointerup', endDrag);
  canvas.addEventListener('pointercancel', endDrag);

  nodeLayer.addEventListener('click', (e) => {
    const g = e.target.closest('.node');
    if (!g || (drag && drag.moved)) return;
    open(g.getAttribute('data-id'));
  });
  nodeLayer.addEventListener('pointerover', (e) => {
    const g = e.target.closest('.node');
    if (g) highlight(g.getAttribute('data-id'));
  });
  nodeLayer.addEventListener('pointerout', (e) => {
    const g = e.target.closest('.node');
    if (g && !g.contains(e.relatedTarget) && !nodeLayer.contains(document.activeElement)) highlight(null);
  });
  nodeLayer.addEventListener('focusin', (e) => {
    const g = e.target.closest('.node');
    if (g) highlight(g.getAttribute('data-id'));
  });
  nodeLayer.addEventListener('focusout', () => highlight(null));
  nodeLayer.addEventListener('keydown', (e) => {
    const g = e.target.closest('.node');
    if (g && (e.key === 'Enter' || e.key === ' ')) { e.preventDefault(); open(g.getAttribute('data-id')); }
  });
  canvas.addEventListener('keydown', (e) => {
    const c = centre();
    const step = view.w / 12;
    const keys = {
      '+': () => zoomAt(1.25, c.x, c.y), '=': () => zoomAt(1.25, c.x, c.y), '-': () => zoomAt(0.8, c.x, c.y),
      '0': reset, ArrowLeft: () => { t.x += step; apply(); }, ArrowRight: () => { t.x -= step; apply(); },
      ArrowUp: () => { t.y += step; apply(); }, ArrowDown: () => { t.y -= step; apply(); },
    };
    if (keys[e.key] && (e.target === canvas || !['Enter', ' '].includes(e.key))) { e.preventDefault(); keys[e.key](); }
  });

  const c = centre();
  const toolbar = el('div.graph-toolbar', { role: 'toolbar', 'aria-label': '缩放' },
    el('button.btn.btn-icon', { type: 'button', title: '放大 (+)', 'aria-label': '放大', onclick: () => zoomAt(1.25, c.x, c.y) }, '+'),
    el('button.btn.btn-icon', { type: 'button', title: '缩小 (−)', 'aria-label': '缩小', onclick: () => zoomAt(0.8, c.x, c.y) }, '−'),
    el('button.btn.btn-small', { type: 'button', title: '复位 (0)', onclick: reset }, '复位'));
  const counts = el('p.graph-counts', {},
    el('span', { 'data-count': 'nodes' }, `${nodes.length} 个节点`), ' · ',
    el('span', { 'data-count': 'edges' }, `${edges.length} 条边`));
  const info = el('div.graph-info', { 'aria-live': 'polite' });
  highlight(null);
  const filters = graphFilters(nodes, edges, clusters, neighbours, params, { nodeLayer, edgeLayer, counts, findNode });
  stage.replaceChildren(el('div.graph-top', {}, counts, toolbar), filters, el('div.graph-canvas', {}, canvas), info, legend(nodes, clusters));
  apply();

  // Centres the view on a node and gives it the focus (which lights it up).
  function findNode(id) {
    const n = byId.get(id);
    if (!n) return false;
    const cx = view.x + view.w / 2, cy = view.y + view.h / 2;
    t.x = cx - n.x * t.k;
    t.y = cy - n.y * t.k;
    apply();
    nodeLayer.querySelector(`.node[data-id="${CSS.escape(id)}"]`)?.focus();
    return true;
  }
}

// Type and cluster filters, a node finder, and the neighbourhood of one page
// (#/graph?focus=ID): nodes and edges are hidden, not redrawn, so positions
// and zoom stay. The choices live in the address.
function graphFilters(nodes, edges, clusters, neighbours, params, { nodeLayer, edgeLayer, counts, findNode }) {
  const state = { type: params.get('type') || '', cluster: params.get('cluster') || '', focus: params.get('focus') || '' };
  if (state.focus && !neighbours.has(state.focus)) state.focus = '';
  const types = [...new Set(nodes.map((n) => n.t).filter(Boolean))];
  const typeSel = el('select.input', { id: 'graph-type', 'aria-label': '按类型筛选' },
    el('option', { value: '' }, '全部类型'),
    ...types.map((t) => el('option', { value: t, selected: t === state.type }, typeLabel(t))));
  const words = [...new Set(nodes.map((n) => n.c).filter(Boolean))];
  const clusterName = (w) => clusters.filter((c) => c.color === w).map((c) => c.name).join(' / ') || w;
  const clusterSel = el('select.input', { id: 'graph-cluster', 'aria-label': '按聚类筛选' },
    el('option', { value: '' }, '全部聚类'),
    ...words.map((w) => el('option', { value: w, selected: w === state.cluster }, clusterName(w))));
  const find = el('input.input', { type: 'search', id: 'graph-find', list: 'graph-ids', placeholder: '查找节点', 'aria-label': '查找节点', autocomplete: 'off' });
  const ids = el('datalist', { id: 'graph-ids' }, ...nodes.map((n) => el('option', { value: n.id })));
  const focusChip = el('span.focus-chip');
  const shown = el('span', { 'data-count': 'shown' });
  counts.append(' · ', shown);

  const sync = () => {
    const q = new URLSearchParams();
    for (const k of ['type', 'cluster', 'focus']) if (state[k]) q.set(k, state[k]);
    history.replaceState(null, '', `#/graph${q.toString() ? `?${q}` : ''}`);
  };
  const draw = () => {
    const near = state.focus ? new Set([state.focus, ...neighbours.get(state.focus)]) : null;
    const visible = new Set(nodes.filter((n) => (!state.type || n.t === state.type) && (!state.cluster || n.c === state.cluster)
      && (!near || near.has(n.id))).map((n) => n.id));
    for (const g of nodeLayer.children) g.classList.toggle('is-filtered', !visible.has(g.getAttribute('data-id')));
    for (const line of edgeLayer.children) line.classList.toggle('is-filtered', !(visible.has(line.dataset.a) && visible.has(line.dataset.b)));
    shown.textContent = visible.size === nodes.length ? '全部显示' : `显示 ${visible.size} 个`;
    focusChip.replaceChildren(...(state.focus ? [`邻域：${state.focus} `,
      el('button.linklike', { type: 'button', onclick: () => { state.focus = ''; sync(); draw(); } }, '显示全部')] : []));
  };
  typeSel.addEventListener('change', () => { state.type = typeSel.value; sync(); draw(); });
  clusterSel.addEventListener('change', () => { state.cluster = clusterSel.value; sync(); draw(); });
  const go = () => {
    const id = find.value.trim();
    if (!id) return;
    const exact = neighbours.has(id) ? id : nodes.find((n) => n.id.toLowerCase().includes(id.toLowerCase()))?.id;
    if (!exact || !findNode(exact)) find.setCustomValidity('没有这个节点');
    else find.setCustomValidity('');
    find.reportValidity();
  };
  find.addEventListener('change', go);
  find.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); go(); } });
  draw();
  return el('div.graph-filters', {}, typeSel, clusterSel, find, ids, focusChip);
}

function nodeInfo(node, near) {
  return el('span', {},
    el('strong', {}, node.id), ` · ${typeLabel(node.t)} · 邻居：`,
    near.size ? [...near].join('、') : '无');
}

// Colours are named after the clusters that use them; node outlines tell
// the page kind.
function legend(nodes, clusters) {
  const words = [...new Set(nodes.map((n) => n.c))];
  const names = (w) => clusters.filter((c) => c.color === w).map((c) => c.name).join(' / ');
  return el('ul.legend', { 'aria-label': '图例' },
    ...words.map((w) => el('li', { dataset: { color: w || '' } },
      el('span.swatch', { class: colourClass(w), 'aria-hidden': 'true' }), names(w) || w || '—')),
    el('li.legend-kinds', {}, '实线：概念 · 虚线：实体 · 深色描边：对比 / 综述'));
}

function drawClusters(side, clusters) {
  const list = Array.isArray(clusters) ? clusters : [];
  side.replaceChildren(el('h2.aside-title', {}, `主题聚类 · ${list.length}`));
  if (!list.length) {
    side.append(el('p.muted', {}, '还没有聚类结果。'));
    return;
  }
  side.append(el('ol.cluster-list', {}, ...list.map((c) => {
    const score = Number(c.score) || 0;
    const low = score < LOW_SCORE;
    const bar = el('span.score-fill', { class: colourClass(c.color) });
    bar.style.width = `${Math.round(Math.min(1, Math.max(0, score)) * 100)}%`;
    return el('li.cluster', { class: low ? 'is-low' : '', dataset: { color: c.color || '' } },
      el('div.cluster-head', {},
        el('span.swatch', { class: colourClass(c.color), 'aria-hidden': 'true' }),
        el('span.cluster-name', {}, c.name || '未命名'),
        low ? el('span.badge.badge-warn', { title: `凝聚度低于 ${LOW_SCORE}` }, '凝聚度低') : null),
      el('p.cluster-desc', {}, c.desc || ''),
      el('div.score', {},
        el('span.score-bar', { role: 'meter', 'aria-valuemin': '0', 'aria-valuemax': '1', 'aria-valuenow': String(score), 'aria-label': `${c.name} 凝聚度` }, bar),
        el('span.score-num', {}, score.toFixed(2))));
  })), el('p.muted.small', {}, `凝聚度低于 ${LOW_SCORE} 的聚类会被标记，说明其中的页面关联较弱，值得补充链接或重新归类。`));
}
