// The one compile of this server, followed across views and reloads. A page
// that started it has the POST's answer; any page (a reload, a second tab)
// follows it through the progress endpoint until it ends.
import { api } from './api.js';

const POLL_MS = 500;
const listeners = new Set();
let state = { running: false, done: 0, total: 0, current: '', startedAt: 0, result: null, error: null, endedAt: 0 };
let startedHere = false;
let timer = 0;

export function compileState() {
  return state;
}

// Calls fn now and on every change; returns the unsubscribe.
export function onCompile(fn) {
  listeners.add(fn);
  fn(state);
  return () => listeners.delete(fn);
}

function set(patch) {
  state = { ...state, ...patch };
  for (const fn of listeners) fn(state);
}

async function poll() {
  clearTimeout(timer);
  try {
    const p = await api.compileProgress();
    const wasRunning = state.running;
    // Our own POST ends the run; the endpoint alone ends someone else's.
    const running = startedHere || Boolean(p.running);
    set({ running, done: p.done || 0, total: p.total || 0, current: p.current || '', startedAt: p.startedAt || 0 });
    if (wasRunning && !running && !startedHere) set({ endedAt: Date.now() });
  } catch { /* the next round tries again */ }
  if (state.running) timer = setTimeout(poll, POLL_MS);
}

// Asks the server once; keeps following when a compile is under way.
export function checkCompile() {
  if (!state.running) poll();
}

// Resolves with the compile's answer; a second start while one runs is
// refused (the caller's button says why).
export async function startCompile() {
  if (state.running) return null;
  startedHere = true;
  set({ running: true, done: 0, total: 0, current: '', startedAt: Date.now(), result: null, error: null });
  timer = setTimeout(poll, POLL_MS / 2);
  try {
    const data = await api.compile();
    set({ result: data });
    return data;
  } catch (err) {
    set({ error: err });
    throw err;
  } finally {
    startedHere = false;
    clearTimeout(timer);
    set({ running: false, current: '', done: state.total, endedAt: Date.now() });
  }
}

export function clearCompileResult() {
  set({ result: null, error: null });
}
