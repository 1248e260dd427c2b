// The wiki followed live: one cheap request (the wiki's version number) every
// 1.5 s while the page is visible; views that show the wiki hear when it
// changed and fetch again. Nothing is polled in a hidden tab.
import { api } from './api.js';

const POLL_MS = 1500;
const listeners = new Set();
let version = null;
let timer = 0;

async function poll() {
  clearTimeout(timer);
  timer = 0;
  if (!listeners.size || document.hidden) return;
  try {
    const v = (await api.wikiVersion()).version;
    if (version !== null && v !== version) for (const fn of [...listeners]) fn();
    version = v;
  } catch { /* the next round tries again */ }
  if (listeners.size && !document.hidden && !timer) timer = setTimeout(poll, POLL_MS);
}

document.addEventListener('visibilitychange', () => { if (!document.hidden) poll(); });

// Calls fn after each change of the wiki until the signal ends.
export function onWikiChange(signal, fn) {
  listeners.add(fn);
  signal.addEventListener('abort', () => listeners.delete(fn), { once: true });
  if (!timer) timer = setTimeout(poll, version === null ? 0 : POLL_MS);
}
