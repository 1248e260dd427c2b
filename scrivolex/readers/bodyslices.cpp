#include "bodyslices.h"

namespace scx {
namespace {

constexpr size_t kMaxAround = 64 * 1024;

std::string_view qname(std::string_view xml, size_t from) {
    size_t i = from;
    while (i < xml.size() && xml[i] != ' ' && xml[i] != '/' && xml[i] != '>' && xml[i] != '\t' && xml[i] != '\n' &&
           xml[i] != '\r')
        ++i;
    return xml.substr(from, i - from);
}

std::string_view local(std::string_view q) {
    size_t c = q.find(':');
    return c == std::string_view::npos ? q : q.substr(c + 1);
}

// End (one past '>') of the start tag at `lt`, quote-aware; npos when cut short.
size_t startTagEnd(std::string_view xml, size_t lt) {
    char quote = 0;
    for (size_t i = lt + 1; i < xml.size(); ++i) {
        char c = xml[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        } else if (c == '<') {
            return std::string_view::npos;
        }
    }
    return std::string_view::npos;
}

size_t after(std::string_view xml, size_t from, std::string_view end) {
    size_t e = xml.find(end, from);
    return e == std::string_view::npos ? e : e + end.size();
}

}  // namespace

std::string BodySlices::slice(std::string_view xml, size_t i) const {
    auto [b, e] = ranges[i];
    std::string s;
    s.reserve(head.size() + (e - b) + tail.size());
    s.append(head).append(xml.substr(b, e - b)).append(tail);
    return s;
}

std::optional<BodySlices> sliceBody(std::string_view xml, size_t target) {
    size_t p = xml.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    // UTF-16 and other byte layouts go to the whole-part parse, which converts them.
    while (p < xml.size() && (xml[p] == ' ' || xml[p] == '\n' || xml[p] == '\r' || xml[p] == '\t')) ++p;
    if (p >= xml.size() || xml[p] != '<') return std::nullopt;
    std::string_view decl = xml.substr(0, std::min<size_t>(xml.size(), 200));
    if (decl.starts_with("<?xml") || decl.find("<?xml") != std::string_view::npos) {
        size_t enc = decl.find("encoding");
        if (enc != std::string_view::npos && decl.find("?>") > enc) {
            std::string_view v = decl.substr(enc, 24);
            if (v.find("UTF-8") == std::string_view::npos && v.find("utf-8") == std::string_view::npos) return std::nullopt;
        }
    }
    BodySlices out;
    std::string_view bodyName;
    size_t bodyOpenEnd = 0, sliceStart = 0;
    int depth = 0;
    bool inBody = false;
    while ((p = xml.find('<', p)) != std::string_view::npos) {
        if (p + 1 >= xml.size()) return std::nullopt;
        char c = xml[p + 1];
        size_t e;
        if (c == '?') {
            e = after(xml, p + 2, "?>");
        } else if (c == '!') {
            if (xml.compare(p, 4, "<!--") == 0) e = after(xml, p + 4, "-->");
            else if (xml.compare(p, 9, "<![CDATA[") == 0) e = after(xml, p + 9, "]]>");
            else return std::nullopt;  // a DTD: the whole-part parse knows what to do with it
        } else if (c == '/') {
            e = xml.find('>', p);
            if (e == std::string_view::npos) return std::nullopt;
            ++e;
            --depth;
            if (inBody && depth == 1) {  // the body ends
                if (qname(xml, p + 2) != bodyName) return std::nullopt;
                if (p > sliceStart) out.ranges.emplace_back(sliceStart, p);
                // Everything around the body goes with every slice, so each slice is
                // the part with only some of its blocks, and any fault outside the
                // body still fails each parse; when that is large, slicing does not pay.
                out.head = xml.substr(0, bodyOpenEnd);
                out.tail = xml.substr(p);
                if (out.head.size() + out.tail.size() > kMaxAround) return std::nullopt;
                return out;
            }
            if (depth < 2) return std::nullopt;
            if (inBody && depth == 2 && e - sliceStart >= target) {
                out.ranges.emplace_back(sliceStart, e);
                sliceStart = e;
            }
        } else {
            e = startTagEnd(xml, p);
            if (e == std::string_view::npos) return std::nullopt;
            bool selfClosing = xml[e - 2] == '/';
            std::string_view name = qname(xml, p + 1);
            if (depth == 0) {
                if (selfClosing) return std::nullopt;
                out.rootName = name;
            } else if (depth == 1 && !inBody && local(name) == "body") {
                if (selfClosing) return std::nullopt;
                inBody = true;
                bodyName = name;
                bodyOpenEnd = sliceStart = e;
            }
            if (!selfClosing) ++depth;
            else if (inBody && depth == 2 && e - sliceStart >= target) {
                out.ranges.emplace_back(sliceStart, e);
                sliceStart = e;
            }
        }
        if (e == std::string_view::npos) return std::nullopt;
        p = e;
    }
    return std::nullopt;
}

}  // namespace scx
