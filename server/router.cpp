#include "router.h"

#include "escape.h"

#include <boost/beast/http/status.hpp>

std::string cleanPath(std::string_view p) {
    if (p.empty()) return "/";
    // Work on a rooted path; resolve segments in one pass like Plan 9's cleanname.
    std::string out;
    out.reserve(p.size() + 1);
    out += '/';
    size_t i = p[0] == '/' ? 1 : 0;
    while (i < p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        std::string_view seg = p.substr(i, j - i);
        if (seg.empty() || seg == ".") {
            // skip
        } else if (seg == "..") {
            if (out.size() > 1) {
                out.pop_back();  // the "/" that ends the last kept segment
                out.erase(out.rfind('/') + 1);
            }
        } else {
            out.append(seg);
            out += '/';
        }
        i = j + 1;
    }
    // A trailing "/" is kept only when the request had one (and the path is not the root).
    bool trailing = p.back() == '/';
    if (out.size() > 1 && !trailing) out.pop_back();
    return out;
}

void Router::handle(std::string pattern, Handler h) { routes_.push_back(Route{std::move(pattern), std::move(h)}); }

namespace {

void redirect(Response& w, const Request& r, std::string_view path) {
    std::string location = escapePath(path);
    if (!r.rawQuery.empty()) {
        location += '?';
        location += r.rawQuery;
    }
    w.header().set(boost::beast::http::field::location, location);
    if (r.method == "GET" || r.method == "HEAD") {
        w.header().set(boost::beast::http::field::content_type, "text/html; charset=utf-8");
        w.writeHeader(301);
        // The query is the client's own text: escape it before it lands in HTML.
        w.write("<a href=\"" + escapeHtml(location) + "\">Moved Permanently</a>.\n\n");
    } else {
        w.writeHeader(301);
    }
}

}  // namespace

const Router::Route* Router::match(const Request& r, std::string& redirectTo) const {
    std::string path = r.method == "CONNECT" ? r.path : cleanPath(r.path);
    if (r.method != "CONNECT") {
        // A subtree pattern asked for without its "/" (and no exact pattern of that name).
        bool exact = false, subtree = false;
        for (const auto& rt : routes_) {
            if (rt.pattern == path) exact = true;
            if (rt.pattern.size() == path.size() + 1 && rt.pattern.back() == '/' &&
                rt.pattern.compare(0, path.size(), path) == 0)
                subtree = true;
        }
        if (subtree && !exact) {
            redirectTo = path + "/";
            return nullptr;
        }
        if (path != r.path) {
            redirectTo = std::move(path);
            return nullptr;
        }
    }
    const Route* best = nullptr;
    for (const auto& rt : routes_) {
        if (rt.pattern == path) return &rt;
    }
    for (const auto& rt : routes_) {
        if (rt.pattern.back() == '/' && path.compare(0, rt.pattern.size(), rt.pattern) == 0 &&
            (!best || rt.pattern.size() > best->pattern.size()))
            best = &rt;
    }
    return best;
}

std::string_view Router::route(const Request& r) const {
    std::string redirectTo;
    const Route* best = match(r, redirectTo);
    return best ? std::string_view(best->pattern) : std::string_view();
}

void Router::serve(Response& w, Request& r) const {
    std::string redirectTo;
    const Route* best = match(r, redirectTo);
    if (!redirectTo.empty()) {
        redirect(w, r, redirectTo);
        return;
    }
    if (!best) {
        w.header().set(boost::beast::http::field::content_type, "text/plain; charset=utf-8");
        w.header().set("X-Content-Type-Options", "nosniff");
        w.writeHeader(404);
        w.write("404 page not found\n");
        return;
    }
    best->handler(w, r);
}
