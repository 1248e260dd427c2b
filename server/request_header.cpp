#include "request_header.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/url/parse.hpp>

namespace http = boost::beast::http;

namespace {

constexpr uint32_t kHeaderLimit = 1 << 20;

// Fills method, target and the path and query parts; false for a target
// that is not a URI reference.
bool fillTarget(Request& req, std::string_view method, std::string_view target) {
    req.method.assign(method.data(), method.size());
    req.target.assign(target.data(), target.size());
    auto url = boost::urls::parse_uri_reference(target);
    if (!url) return false;
    auto rawPath = url->encoded_path();
    req.rawPath.assign(rawPath.data(), rawPath.size());
    req.path.clear();
    url->encoded_path().decode({}, boost::urls::string_token::assign_to(req.path));
    if (url->has_query()) {
        auto q = url->encoded_query();
        req.rawQuery.assign(q.data(), q.size());
    }
    return true;
}

// Whether the request's body framing is one this server reads: no
// Transfer-Encoding, or "chunked" alone. Any other coding leaves the body's
// end unknown, so its bytes must never be read as the next request.
bool knownCoding(const http::fields& fields) {
    size_t codings = 0;
    bool chunked = true;
    for (auto it = fields.find(http::field::transfer_encoding);
         it != fields.end() && it->name() == http::field::transfer_encoding; ++it) {
        std::string_view list = it->value();
        while (!list.empty()) {
            size_t comma = std::min(list.find(','), list.size());
            std::string_view item = list.substr(0, comma);
            list.remove_prefix(std::min(comma + 1, list.size()));
            while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
            while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
            if (item.empty()) continue;
            ++codings;
            chunked = chunked && boost::beast::iequals(item, "chunked");
        }
    }
    return codings <= 1 && chunked;
}

}  // namespace

std::unique_ptr<RequestParser> newParser() {
    auto p = std::make_unique<RequestParser>();
    p->header_limit(kHeaderLimit);
    p->body_limit(boost::none);
    return p;
}

// The parser throws length_error for one field value over 64 KiB; here it
// becomes the header limit it is.
IoError readHeader(FdStream& stream, boost::beast::flat_buffer& buf, RequestParser& p) {
    IoError ec;
    try {
        http::read_header(stream, buf, p, ec);
    } catch (const std::length_error&) {
        ec = http::error::header_limit;
    }
    return ec;
}

IoError parseBuffered(boost::beast::flat_buffer& buf, RequestParser& p) {
    IoError ec;
    size_t used = 0;
    try {
        used = p.put(buf.data(), ec);
    } catch (const std::length_error&) {
        ec = http::error::header_limit;
    }
    buf.consume(used);
    return ec;
}

unsigned takeHeader(RequestParser& p, Request& req, Framing& f) {
    auto& msg = p.get();
    if (!knownCoding(msg)) return 501;
    if (msg.version() >= 11 && msg.count(http::field::host) != 1) return 400;
    if (!fillTarget(req, msg.method_string(), msg.target())) return 400;
    f.keepAlive = msg.keep_alive();
    f.http10 = msg.version() < 11;
    f.headOnly = req.method == "HEAD";
    f.expectContinue = !f.http10 && boost::beast::iequals(msg[http::field::expect], "100-continue");
    // The body lives apart from the fields, so the parser can go on without them.
    req.headers = std::move(static_cast<http::fields&>(msg));
    return 0;
}

unsigned headerRefusal(IoError ec) {
    if (ec == http::error::header_limit) return 431;
    if (ec != http::error::end_of_stream && ec != http::error::partial_message &&
        ec.category() != boost::system::system_category())
        return 400;
    return 0;
}

bool mustClose(const Framing& f, const Response& w, const Request& req) {
    return !f.keepAlive || w.closeRequested() || req.bodyError.has_value() ||
           boost::beast::iequals(w.header()[http::field::connection], "close");
}
