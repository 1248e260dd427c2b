// Hash router: #/wiki, #/page/ID, #/edit[/ID], #/graph, #/sources, #/history, #/stats.
// Each view module exports render(container, ctx) and may return a cleanup
// function; ctx carries the route's parameters and an AbortSignal that ends
// when the user navigates away.
import * as wiki from './views/wiki.js';
import * as page from './views/page.js';
import * as graph from './views/graph.js';
import * as sources from './views/sources.js';
import * as historyView from './views/history.js';
import * as stats from './views/stats.js';
import * as edit from './views/edit.js';
import { openSwitcher } from './switcher.js';
import { onCompile, checkCompile } from './compile.js';

const ROUTES = {
  wiki: { view: wiki, nav: 'wiki', title: '知识库' },
  page: { view: page, nav: 'wiki', title: '页面' },
  graph: { view: graph, nav: 'graph', title: '知识图谱' },
  sources: { view: sources, nav: 'sources', title: '源文件' },
  history: { view: historyView, nav: 'history', title: '操作历史' },
  stats: { view: stats, nav: 'stats', title: '统计与工具' },
  edit: { view: edit, nav: 'wiki', title: '编辑页面' },
};
const DEFAULT_ROUTE = 'wiki';

// "#/page/Some%2FID?x=1" -> { name: 'page', rest: 'Some/ID', params }
export function parseHash(hash) {
  const raw = hash.replace(/^#\/?/, '');
  const q = raw.indexOf('?');
  const path = q >= 0 ? raw.slice(0, q) : raw;
  const params = new URLSearchParams(q >= 0 ? raw.slice(q + 1) : '');
  const slash = path.indexOf('/');
  const name = slash >= 0 ? path.slice(0, slash) : path;
  let rest = slash >= 0 ? path.slice(slash + 1) : '';
  try { rest = decodeURIComponent(rest); } catch { /* keep it as typed */ }
  return { name, rest, params };
}

let current = null;

function route() {
  let parsed = parseHash(location.hash);
  if (!Object.hasOwn(ROUTES, parsed.name)) {
    history.replaceState(null, '', `#/${DEFAULT_ROUTE}`);
    parsed = parseHash(location.hash);
  }
  const entry = ROUTES[parsed.name];
  if (current) {
    current.controller.abort();
    if (typeof current.cleanup === 'function') current.cleanup();
  }
  for (const link of document.querySelectorAll('.mainnav a')) {
    if (link.dataset.nav === entry.nav) link.setAttribute('aria-current', 'page');
    else link.removeAttribute('aria-current');
  }
  document.title = `${entry.title} · Lorewell`;
  const container = document.getElementById('view');
  container.replaceChildren();
  container.dataset.view = parsed.name;
  const controller = new AbortController();
  const cleanup = entry.view.render(container, { ...parsed, signal: controller.signal });
  current = { controller, cleanup };
  window.scrollTo(0, 0);
  const heading = container.querySelector('.view-title');
  if (heading && !first) heading.focus({ preventScroll: true });
  first = false;
}

// On first load the focus stays where the browser puts it.
let first = true;
window.addEventListener('hashchange', route);
route();

// A running compile shows in the navigation whatever the view; a reload picks
// it up from the server.
const sourcesLink = document.querySelector('.mainnav a[data-nav="sources"]');
if (sourcesLink) {
  const badge = document.createElement('span');
  badge.className = 'nav-badge';
  badge.dataset.compile = '';
  badge.hidden = true;
  sourcesLink.append(badge);
  onCompile((s) => {
    badge.hidden = !s.running;
    badge.textContent = s.running ? (s.total ? `编译中 ${s.done}/${s.total}` : '编译中') : '';
  });
  checkCompile();
}

// Ctrl+K (⌘K) opens the quick switcher from anywhere.
document.addEventListener('keydown', (e) => {
  if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'k') {
    e.preventDefault();
    openSwitcher();
  }
});
