#pragma once
// A request's body: read from a blocking socket into Request::body, by
// declared length or chunked, under the route's limit. Its promise: the
// buffer grows with the data that arrived, never on the client's word alone
// (except within a limit already checked against the header); a body over
// the limit is not read on; while a watched body stalls, its watcher hears of
// everything that arrived and the memory it took over is let go.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/beast/core/flat_buffer.hpp>

#include "http.h"
#include "request_header.h"

// Reads the body of the request whose header `p` holds into req.body. On
// failure sets req.bodyError (req.body then holds what was read); a body the
// header already declares over the limit is refused without reading a byte.
// `expectContinue`: the client waits for a "100 Continue" before it sends.
void takeBody(FdStream& stream, boost::beast::flat_buffer& buf, RequestParser& p, Request& req,
              std::optional<uint64_t> limit, bool expectContinue);

// Hands a request's body buffer back once the answer is out: one large buffer
// is kept for the next large body.
void releaseBody(std::string&& body);
