#pragma once
// A request's header: read from the socket or the connection's buffer,
// checked, and moved into a Request. Its promise: a request whose body's end
// is unknown (a transfer coding not understood), or whose target or Host
// cannot be trusted, is refused before any of its body is read; a broken
// header and one over the limits come back as a parser error, never as an
// exception.
#include <memory>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "http.h"
#include "socket_io.h"

using RequestParser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

// A parser for the next request: header up to 1 MiB, no body limit of its own
// (the route's limit is kept while the body is read).
std::unique_ptr<RequestParser> newParser();

// Reads the next header from a blocking socket.
IoError readHeader(FdStream& stream, boost::beast::flat_buffer& buf, RequestParser& p);

// Feeds what is buffered to the parser and consumes what it took; need_more
// when the header is not complete yet.
IoError parseBuffered(boost::beast::flat_buffer& buf, RequestParser& p);

// What the connection needs to know of a request once its header is read.
struct Framing {
    bool keepAlive = false;
    bool http10 = false;
    bool headOnly = false;
    bool expectContinue = false;
};

// Moves a complete header into req; 0 when it can be served, else the
// status of the refusal (a target that is not a URI reference, an HTTP/1.1
// request without exactly one Host, a transfer coding not understood).
unsigned takeHeader(RequestParser& p, Request& req, Framing& f);

// The status a header the parser could not read is refused with (broken or
// oversized); 0 for a client that left or broke off, who gets no answer.
unsigned headerRefusal(IoError ec);

// Whether the connection closes after this answer.
bool mustClose(const Framing& f, const Response& w, const Request& req);
