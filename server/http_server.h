#pragma once
// The connection layer: accepts TCP connections on every interface and
// serves each on a thread of its own (blocking I/O, HTTP/1.1 keep-alive, no
// time limits). It turns bytes into a Request, runs the handler, and turns the
// Response back into bytes; it knows nothing of what a request means.
#include <cstdint>
#include <functional>
#include <optional>

#include "http.h"
#include "result.h"

// The body limit of one request, asked once its header is read; nullopt means
// unlimited. A body over the limit is not read on: Request::bodyError is set,
// the handler answers, and the connection closes.
using BodyLimit = std::function<std::optional<uint64_t>(const Request&)>;

// Listens on ":port" (IPv6 dual-stack, or IPv4 when IPv6 is unavailable) and
// serves until a fatal accept error; returns only with an error.
Status ListenAndServe(uint16_t port, const Handler& handler, BodyLimit bodyLimit);
