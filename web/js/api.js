// The server's API. Every answer is the envelope {"success", "data"|"error"};
// callers get the data or an ApiError with the server's own message.

export class ApiError extends Error {
  constructor(message, status = 0, aborted = false) {
    super(message);
    this.status = status;
    this.aborted = aborted;
  }
}

// The server reads at most this many bytes of an upload body.
export const UPLOAD_LIMIT = 104857600;

function unwrap(envelope, status) {
  // Some answers are HTTP 200 with success false (the tool version), so the
  // envelope decides, not the status.
  if (envelope && envelope.success === true) return envelope.data;
  const message = envelope && typeof envelope.error === 'string' && envelope.error
    ? envelope.error
    : `请求失败（HTTP ${status}）`;
  throw new ApiError(message, status);
}

async function request(method, path, body, signal) {
  const init = { method, signal, headers: {} };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(path, init);
  } catch (err) {
    if (err && err.name === 'AbortError') throw new ApiError('已取消', 0, true);
    throw new ApiError('无法连接服务器，请确认 lorewell-server 正在运行');
  }
  let envelope;
  try {
    envelope = await response.json();
  } catch {
    throw new ApiError(`服务器返回了无法识别的内容（HTTP ${response.status}）`, response.status);
  }
  return unwrap(envelope, response.status);
}

const get = (path, signal) => request('GET', path, undefined, signal);
const post = (path, body, signal) => request('POST', path, body, signal);

export const api = {
  files: (signal) => get('/api/files', signal),
  deleteFile: (name) => request('DELETE', `/api/files/${encodeURIComponent(name)}`),
  fileTimes: (signal) => get('/api/file-times', signal),
  compile: () => post('/api/compile'),
  compileStatus: (signal) => get('/api/compile/status', signal),
  compileProgress: (signal) => get('/api/compile/progress', signal),
  logs: (signal) => get('/api/logs', signal),

  pages: (q, type, signal) => get(`/api/wiki/pages?${new URLSearchParams({ q, type })}`, signal),
  page: (id, signal) => get(`/api/wiki/page/${encodeURIComponent(id)}`, signal),
  graph: (signal) => get('/api/wiki/graph', signal),
  clusters: (signal) => get('/api/wiki/clusters', signal),
  stats: (signal) => get('/api/wiki/stats', signal),
  wikiVersion: (signal) => get('/api/wiki/version', signal),
  search: (q, limit, signal) => get(`/api/wiki/search?${new URLSearchParams({ q, limit: String(limit) })}`, signal),
  backlinks: (id, signal) => get(`/api/wiki/backlinks/${encodeURIComponent(id)}`, signal),
  pageSources: (id, signal) => get(`/api/wiki/sources/${encodeURIComponent(id)}`, signal),
  savePage: (id, page) => request('PUT', `/api/wiki/edit/${encodeURIComponent(id)}`, page),
  deletePage: (id) => request('DELETE', `/api/wiki/edit/${encodeURIComponent(id)}`),

  toolStatus: (signal) => get('/api/scrivolex/status', signal),
  toolVersion: (signal) => get('/api/scrivolex/version', signal),
  // mode: text, outline, html, stats, issues, element, query, full.
  parse: (mode, body, signal) => post(`/api/parse/${mode}`, body, signal),
  validate: (filename, signal) => post('/api/validate', { filename }, signal),

  // Upload through XMLHttpRequest: fetch has no upload progress events.
  upload(file, onProgress) {
    const xhr = new XMLHttpRequest();
    const promise = new Promise((resolve, reject) => {
      xhr.open('POST', '/api/files');
      xhr.upload.addEventListener('progress', (e) => {
        if (e.lengthComputable && e.total > 0) onProgress(e.loaded / e.total);
      });
      xhr.addEventListener('load', () => {
        let envelope = null;
        try { envelope = JSON.parse(xhr.responseText); } catch { /* reported below */ }
        try { resolve(unwrap(envelope, xhr.status)); } catch (err) { reject(err); }
      });
      xhr.addEventListener('error', () =>
        reject(new ApiError('上传中断：连接被关闭（文件可能超过 100 MiB 上限）')));
      xhr.addEventListener('abort', () => reject(new ApiError('已取消', 0, true)));
      const form = new FormData();
      form.append('file', file, file.name);
      xhr.send(form);
    });
    return { promise, abort: () => xhr.abort() };
  },
};
