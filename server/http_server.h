#pragma once
// The connection layer: accepts TCP connections on every interface and
// serves them (HTTP/1.1 keep-alive, no time limits) from one event loop per
// core; a request that may wait runs on a thread of its own, so that it never
// holds up another client. It turns bytes into a Request, runs the handler, and turns the
// Response back into bytes; it knows nothing of what a request means.
#include <cstdint>
#include <functional>
#include <optional>

#include "http.h"
#include "result.h"

// The body limit of one request, asked once its header is read; nullopt means
// unlimited. A body over the limit is not read on: Request::bodyError is set,
// the handler answers, and the connection closes. It may also set the
// request's bodyWatcher.
using BodyLimit = std::function<std::optional<uint64_t>(Request&)>;

// Whether a request's handler answers at once from memory: no body to read,
// no disk, no child process, no lock held long. Such requests are answered on
// the event loop; every other one moves its connection to a thread.
using QuickRoute = std::function<bool(const Request&)>;

// Listens on ":port" (IPv6 dual-stack, or IPv4 when IPv6 is unavailable) and
// serves until a fatal accept error; returns only with an error. Without
// `quick`, every request runs on a thread.
Status ListenAndServe(uint16_t port, const Handler& handler, BodyLimit bodyLimit, QuickRoute quick = nullptr);
