#pragma once
// The connection layer: accepts TCP connections on every interface and
// serves them (HTTP/1.1 keep-alive, no time limits) from one event loop per
// core; a request that may wait runs on a thread of its own, so that it never
// holds up another client. It turns bytes into a Request, runs the handler, and turns the
// Response back into bytes; it knows nothing of what a request means.
//
// A request's steps, in order, and the file of each:
//   1. accept; wait in an event loop for bytes        http_server.cpp
//   2. read and check the header, or refuse it        request_header.cpp
//   3. answer on the loop, or hand off to a thread     http_server.cpp
//   4. ask the route's body limit (BodyLimit)          http_server.cpp
//   5. read the body, by length or chunked             request_body.cpp
//   6. run the handler                                 http_server.cpp
//   7. compose the answer's bytes                      http_wire.cpp
//   8. send them, file ranges by sendfile              socket_io.cpp
//   9. keep the connection, or close it (lingering     socket_io.cpp
//      while a refused body may still be arriving)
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

// How a request is served. Quick: its handler answers at once from memory (no
// disk, no child process, no lock held long), on the event loop. Slow: its
// connection moves to a thread. ByBody: its body says which; a body of
// declared length up to kLoopBody is gathered on the loop, and then the route
// is asked again (ByBody then means Slow); a larger or chunked one goes slow.
enum class Pace { Slow, Quick, ByBody };
// bodyRead: req.body is the whole body (always so for a request without one).
using QuickRoute = std::function<Pace(const Request&, bool bodyRead)>;
// Small request bodies (an API call's JSON) are gathered on the loop.
inline constexpr uint64_t kLoopBody = 64 << 10;

// Listens on ":port" (IPv6 dual-stack, or IPv4 when IPv6 is unavailable) and
// serves until a fatal accept error; returns only with an error. Without
// `quick`, every request runs on a thread.
Status ListenAndServe(uint16_t port, const Handler& handler, BodyLimit bodyLimit, QuickRoute quick = nullptr);
