#include "bodyslices.h"

#include <cstring>

namespace scx {
namespace {

constexpr size_t kMaxAround = 64 * 1024;

constexpr size_t npos = std::string_view::npos;

enum class Kind { Start, End, Empty, Other };

// One piece of markup starting at s[i] == '<': its kind and the index just past
// it, or npos when the buffer ends inside it.
size_t markupEnd(std::string_view s, size_t i, Kind& kind) {
    std::string_view rest = s.substr(i);
    auto past = [&](std::string_view close, size_t from) {
        size_t at = s.find(close, i + from);
        return at == npos ? npos : at + close.size();
    };
    kind = Kind::Other;
    if (rest.starts_with("<!--")) return past("-->", 4);
    if (rest.starts_with("<![CDATA[")) return past("]]>", 9);
    if (rest.starts_with("<?")) return past("?>", 2);
    if (rest.starts_with("<!")) {
        // A doctype may carry an internal subset in brackets.
        size_t gt = s.find('>', i), open = s.find('[', i);
        if (open != npos && (gt == npos || open < gt)) return past("]>", 2);
        return gt == npos ? npos : gt + 1;
    }
    if (rest.starts_with("</")) {
        kind = Kind::End;
        return past(">", 2);
    }
    char quote = 0;
    for (size_t j = i + 1; j < s.size(); ++j) {
        char c = s[j];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            kind = s[j - 1] == '/' ? Kind::Empty : Kind::Start;
            return j + 1;
        }
    }
    return npos;
}

std::string_view tagName(std::string_view tag) {
    size_t b = tag.starts_with("</") ? 2 : 1;
    size_t e = tag.find_first_of(" \t\r\n/>", b);
    return tag.substr(b, (e == npos ? tag.size() : e) - b);
}

std::string_view local(std::string_view qname) {
    size_t c = qname.find(':');
    return c == npos ? qname : qname.substr(c + 1);
}

// Index just past the element whose start tag begins at i, or npos when the buffer ends first.
size_t elementEnd(std::string_view s, size_t i) {
    Kind k;
    size_t j = markupEnd(s, i, k);
    if (j == npos || k == Kind::Empty) return j;
    long depth = 1;
    while (depth > 0) {
        size_t lt = s.find('<', j);
        if (lt == npos) return npos;
        j = markupEnd(s, lt, k);
        if (j == npos) return npos;
        if (k == Kind::Start) ++depth;
        else if (k == Kind::End) --depth;
    }
    return j;
}

}  // namespace

std::string BodySlices::slice(std::string_view xml, size_t i) const {
    auto [b, e] = ranges[i];
    std::string s;
    s.reserve(head.size() + (e - b) + tail.size());
    s.append(head).append(xml.substr(b, e - b)).append(tail);
    return s;
}

bool plainProlog(std::string_view xml) {
    size_t p = xml.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    // UTF-16 and other byte layouts go to the whole-part parse, which converts them.
    while (p < xml.size() && (xml[p] == ' ' || xml[p] == '\n' || xml[p] == '\r' || xml[p] == '\t')) ++p;
    if (p >= xml.size() || xml[p] != '<') return false;
    std::string_view decl = xml.substr(0, std::min<size_t>(xml.size(), 200));
    if (decl.starts_with("<?xml") || decl.find("<?xml") != std::string_view::npos) {
        size_t enc = decl.find("encoding");
        if (enc != std::string_view::npos && decl.find("?>") > enc) {
            std::string_view v = decl.substr(enc, 24);
            if (v.find("UTF-8") == std::string_view::npos && v.find("utf-8") == std::string_view::npos) return false;
        }
    }
    // Up to the root: declarations and comments only. A DTD is the whole-part parse's to refuse.
    while (p < xml.size()) {
        if (xml[p] == ' ' || xml[p] == '\n' || xml[p] == '\r' || xml[p] == '\t') {
            ++p;
            continue;
        }
        if (xml[p] != '<') return false;
        std::string_view rest = xml.substr(p);
        if (rest.starts_with("<!--") || rest.starts_with("<?")) {
            size_t e = xml.find(rest[1] == '!' ? "-->" : "?>", p);
            if (e == npos) return true;  // the root is beyond what the caller gave
            p = e + 2;
        } else {
            return !rest.starts_with("<!");
        }
    }
    return true;
}

std::optional<BodySlices> sliceBody(std::string_view xml, size_t target) {
    if (!plainProlog(xml.substr(0, std::min<size_t>(xml.size(), 200)))) return std::nullopt;
    size_t p = 0;
    BodySlices out;
    std::string_view bodyName;
    size_t bodyOpenEnd = 0, sliceStart = 0;
    int depth = 0;
    bool inBody = false;
    while ((p = xml.find('<', p)) != std::string_view::npos) {
        if (p + 1 >= xml.size()) return std::nullopt;
        Kind kind;
        size_t e = markupEnd(xml, p, kind);
        if (e == std::string_view::npos) return std::nullopt;
        if (kind == Kind::Other) {
            // A DTD: the whole-part parse knows what to do with it.
            if (xml[p + 1] == '!' && xml.compare(p, 4, "<!--") != 0 && xml.compare(p, 9, "<![CDATA[") != 0) return std::nullopt;
        } else if (kind == Kind::End) {
            --depth;
            if (inBody && depth == 1) {  // the body ends
                if (tagName(xml.substr(p, e - p)) != bodyName) return std::nullopt;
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
            bool selfClosing = kind == Kind::Empty;
            std::string_view name = tagName(xml.substr(p, e - p));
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
        p = e;
    }
    return std::nullopt;
}

bool BodyStream::give(std::string_view elements) {
    std::string out;
    out.reserve(rootTag_.size() + bodyTag_.size() + elements.size() + bodyName_.size() + rootName_.size() + 8);
    out += rootTag_;
    out += bodyTag_;
    out += elements;
    for (std::string_view piece : {std::string_view("</"), std::string_view(bodyName_), std::string_view("></"),
                                   std::string_view(rootName_), std::string_view(">")})
        out += piece;
    if (!sink_(std::move(out))) stopped_ = true;
    return !stopped_;
}

void BodyStream::keepAfter(std::string_view s) {
    size_t room = kMaxAfter - after_.size();
    if (s.size() > room) afterCut_ = true;
    after_.append(s.substr(0, room));
}

size_t BodyStream::process(char* data, size_t size, bool final) {
    if (bodyClosed()) keepAfter({data, size});  // for a reader that does not stop at the body's end
    if (done()) return 0;  // the rest is of no interest
    if (phase_ == Phase::Prolog) {
        size_t used = prolog(data, size, final);
        if (phase_ != Phase::Body) return done() ? 0 : size;  // still looking for the body, or given up
        std::memmove(data, data + used, size - used);
        size -= used;
    }
    return body(data, size, final);
}

// Finds the root's and the body's start tags; gives the index just past the body's.
size_t BodyStream::prolog(const char* s, size_t n, bool final) {
    std::string_view v(s, n);
    // The tags are searched for as ASCII; a UTF-16 part is left to a reader that converts it.
    if (n >= 2 && (v[0] == '\0' || v[1] == '\0' || (v[0] == '\xFF' && v[1] == '\xFE') || (v[0] == '\xFE' && v[1] == '\xFF'))) {
        error_ = "not UTF-8";
        return 0;
    }
    size_t i = 0;
    bool haveRoot = false;
    while ((i = v.find('<', i)) != npos) {
        Kind k;
        size_t end = markupEnd(v, i, k);
        if (end == npos) break;
        std::string_view tag = v.substr(i, end - i);
        if (!haveRoot) {
            if (k == Kind::Start) {
                haveRoot = true;
                rootTag_ = tag;
                rootName_ = tagName(tag);
            } else if (k != Kind::Other) {
                error_ = "no body";
                phase_ = Phase::Done;
                return 0;
            }
        } else if (k != Kind::Other) {
            if (k == Kind::End) {
                error_ = "no body";
                phase_ = Phase::Done;
                return 0;
            }
            if (local(tagName(tag)) == "body") {
                bodyName_ = tagName(tag);
                if (k == Kind::Empty) {
                    phase_ = Phase::Done;  // an empty body
                    return end;
                }
                bodyTag_ = tag;
                phase_ = Phase::Body;
                return end;
            }
            // Something before the body (a page background): skipped whole.
            size_t e = elementEnd(v, i);
            if (e == npos) break;
            end = e;
        }
        i = end;
    }
    if (final) error_ = "no body";
    return 0;
}

size_t BodyStream::body(char* s, size_t n, bool final) {
    std::string_view v(s, n);
    size_t from = 0;  // start of the batch being gathered
    size_t i = 0;     // between top-level elements
    while (!stopped_) {
        size_t lt = v.find('<', i);
        if (lt == npos) break;
        Kind k;
        size_t end = markupEnd(v, lt, k);
        if (end == npos) break;
        if (k == Kind::End) {  // the body's end tag
            if (lt > from) give(v.substr(from, lt - from));
            phase_ = Phase::Done;
            if (!stopped_) keepAfter(v.substr(lt));
            return 0;
        }
        if (k == Kind::Start) end = elementEnd(v, lt);
        if (end == npos) break;
        i = end;
        if (i - from >= batch_) {
            give(v.substr(from, i - from));
            from = i;
        }
    }
    if (stopped_) return 0;
    if (i > from) give(v.substr(from, i - from));
    if (stopped_) return 0;
    if (final) {
        error_ = "the body is not closed";
        return 0;
    }
    // Keep the unfinished element for the next call.
    std::memmove(s, s + i, n - i);
    return n - i;
}

}  // namespace scx
