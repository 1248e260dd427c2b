/*
 * Reads multipart/form-data bodies in place. boundaryOf takes the boundary from the request's
 * Content-Type, and Reader then walks the body one part per next() call. The first call skips any
 * preamble up to the opening boundary. Each call then reads header lines up to the blank line and
 * searches for the delimiter that ends the part's body. afterBoundary decides what follows each
 * candidate boundary, so boundary-like text inside the data is skipped rather than ending the
 * part. Part bodies and content types are views into the body handed in, so that body must outlive
 * them. locateFile runs a Reader over a body prefix to learn where a file's bytes begin. findFile
 * reads the whole body and keeps the first matching file part.
 */
#include "multipart.h"

#include <cstring>
#include <utility>
#include <vector>

namespace multipart {
namespace {

// strchr treats the terminating NUL as part of the set, so without the extra test '\0' would count
// as special.
bool isTSpecial(char c) { return std::strchr("()<>@,;:\\\"/[]?=", c) != nullptr && c != '\0'; }

// Printable ASCII other than space and the specials. A Content-Type such as multipart/form-data is
// therefore read as two tokens split at '/'.
bool isTokenChar(char c) {
    auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f && !isTSpecial(c);
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// memmem: the body can be 100 MiB, and glibc's search is much faster than a naive scan.
size_t findBytes(std::string_view hay, std::string_view needle, size_t from) {
    // A start equal to the size is allowed and searches an empty range; only a start past the end
    // is refused outright.
    if (from > hay.size()) return std::string_view::npos;
    const void* p = ::memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
    // The match is returned as an offset into the whole hay, not into the searched tail.
    return p ? static_cast<size_t>(static_cast<const char*>(p) - hay.data()) : std::string_view::npos;
}

// ASCII only: bytes outside A-Z, including UTF-8 bytes, pass through unchanged.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The size test comes first, so strings of different lengths are not copied and lowered.
bool equalsFold(std::string_view a, std::string_view b) { return a.size() == b.size() && lower(a) == lower(b); }

void skipBlanks(std::string_view& s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
}

// Consumes the longest run of token characters. When the first character is not one, it returns
// empty and leaves s as it was, and callers treat that empty token as malformed.
std::string_view takeToken(std::string_view& s) {
    size_t n = 0;
    while (n < s.size() && isTokenChar(s[n])) ++n;
    std::string_view t = s.substr(0, n);
    s.remove_prefix(n);
    return t;
}

// A quoted-string after its opening quote. A backslash escapes only a special
// character; before anything else it is a literal backslash, as in the
// unescaped Windows paths some browsers send.
std::optional<std::string> takeQuoted(std::string_view& s) {
    // Example: given a\"b" rest it returns a"b and leaves " rest". Given C:\dir" it returns
    // C:\dir, because 'd' is not special. A raw line break, or input that ends before the closing
    // quote, gives nullopt.
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return out;
        }
        if (c == '\r' || c == '\n') return std::nullopt;
        if (c == '\\' && i + 1 < s.size() && isTSpecial(s[i + 1])) {
            out += s[++i];
            continue;
        }
        out += c;
    }
    return std::nullopt;
}

// param is a linear search over names stored in lower case, so callers must pass lower-case names
// such as "boundary".
struct HeaderValue {
    std::string type;  // lower case
    std::vector<std::pair<std::string, std::string>> params;  // names lower case
    const std::string* param(std::string_view name) const {
        for (const auto& [k, v] : params) {
            if (k == name) return &v;
        }
        return nullptr;
    }
};

// `type *( ";" name "=" ( token / quoted-string ) )`, as Content-Type and
// Content-Disposition have it. A repeated parameter makes it malformed.
std::optional<HeaderValue> parseHeaderValue(std::string_view s) {
    HeaderValue hv;
    skipBlanks(s);
    std::string_view type = takeToken(s);
    if (type.empty()) return std::nullopt;
    hv.type = lower(type);
    // The subtype is optional: Content-Disposition has the bare type form-data, while Content-Type
    // has multipart/form-data.
    if (!s.empty() && s.front() == '/') {
        s.remove_prefix(1);
        std::string_view sub = takeToken(s);
        if (sub.empty()) return std::nullopt;
        hv.type += '/';
        hv.type += lower(sub);
    }
    for (;;) {
        skipBlanks(s);
        if (s.empty()) break;
        if (s.front() != ';') return std::nullopt;
        s.remove_prefix(1);
        skipBlanks(s);
        // A trailing ";" with nothing after it is accepted.
        if (s.empty()) break;
        std::string name = lower(takeToken(s));
        if (name.empty()) return std::nullopt;
        skipBlanks(s);
        if (s.empty() || s.front() != '=') return std::nullopt;
        s.remove_prefix(1);
        skipBlanks(s);
        std::string value;
        if (!s.empty() && s.front() == '"') {
            s.remove_prefix(1);
            auto q = takeQuoted(s);
            if (!q) return std::nullopt;
            value = std::move(*q);
        } else {
            std::string_view t = takeToken(s);
            if (t.empty()) return std::nullopt;
            value = std::string(t);
        }
        // The check runs after the value is read, so name=a; name=b fails as a whole rather than
        // keeping either value.
        if (hv.param(name)) return std::nullopt;
        hv.params.emplace_back(std::move(name), std::move(value));
    }
    return hv;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// RFC 5987 ext-value: charset'language'percent-encoded; UTF-8 and US-ASCII only.
std::optional<std::string> decodeExtValue(std::string_view v) {
    // Example: utf-8''a%20b.txt gives "a b.txt". The language between the quotes is ignored.
    size_t q1 = v.find('\'');
    if (q1 == std::string_view::npos) return std::nullopt;
    size_t q2 = v.find('\'', q1 + 1);
    if (q2 == std::string_view::npos) return std::nullopt;
    std::string charset = lower(v.substr(0, q1));
    if (charset != "utf-8" && charset != "us-ascii") return std::nullopt;
    std::string out;
    for (size_t i = q2 + 1; i < v.size(); ++i) {
        if (v[i] != '%') {
            out += v[i];
            continue;
        }
        // A '%' needs two more characters, so a trailing "%4" fails.
        if (i + 2 >= v.size()) return std::nullopt;
        int hi = hexValue(v[i + 1]), lo = hexValue(v[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    // The check runs on the decoded bytes, so us-ascii''%C3 fails even though the encoded text is
    // plain ASCII.
    if (charset == "us-ascii") {
        for (unsigned char c : out) {
            if (c >= 0x80) return std::nullopt;
        }
    }
    return out;
}

// Fills name and filename from a Content-Disposition value. Only a
// "form-data" disposition names a form field.
void readDisposition(std::string_view value, Part& part) {
    // A malformed value, or a type other than form-data, leaves part as it was.
    auto hv = parseHeaderValue(value);
    if (!hv || hv->type != "form-data") return;
    if (const std::string* n = hv->param("name")) part.name = *n;
    // filename* takes precedence only when it decodes; a filename* that does not decode falls back
    // to filename.
    if (const std::string* ext = hv->param("filename*")) {
        if (auto f = decodeExtValue(*ext)) {
            part.filename = std::move(*f);
            return;
        }
    }
    if (const std::string* f = hv->param("filename")) part.filename = *f;
}

}  // namespace

// After lowering, the type must be exactly multipart/form-data. A quoted empty boundary="" fails
// like a missing one.
Result<std::string> boundaryOf(std::string_view contentType) {
    auto hv = parseHeaderValue(contentType);
    if (!hv || hv->type != "multipart/form-data") return fail(ErrorKind::InvalidInput, "请求的 Content-Type 不是 multipart/form-data");
    const std::string* b = hv->param("boundary");
    if (!b || b->empty()) return fail(ErrorKind::InvalidInput, "Content-Type 缺少 boundary 参数");
    return *b;
}

// p is where the dash-boundary ends. "--" gives Close. " \t\r\n" gives Open, with next past the LF
// and bareLF false. "\n" gives Open with bareLF true. A lone '\r', or only blanks, at the end of
// data gives Truncated. "x" gives NotBoundary.
After afterBoundary(std::string_view data, size_t p, size_t* next, bool* bareLF) {
    // The close test comes before blanks are skipped, so only "--" directly after the boundary
    // closes the body.
    if (p + 2 <= data.size() && data.compare(p, 2, "--") == 0) {
        if (next) *next = p + 2;
        return After::Close;
    }
    while (p < data.size() && isBlank(data[p])) ++p;
    if (p >= data.size()) return After::Truncated;
    if (data[p] == '\n') {
        if (bareLF) *bareLF = true;
        if (next) *next = p + 1;
        return After::Open;
    }
    if (data[p] == '\r' && p + 1 < data.size() && data[p + 1] == '\n') {
        if (bareLF) *bareLF = false;
        if (next) *next = p + 2;
        return After::Open;
    }
    if (data[p] == '\r' && p + 1 >= data.size()) return After::Truncated;
    return After::NotBoundary;
}

Reader::Reader(std::string_view body, std::string boundary) : body_(body), dashBoundary_("--" + boundary) {}

// Once done_ is set, every further call returns none without reading.
Result<std::optional<Part>> Reader::next() {
    if (done_) return std::nullopt;
    // pos_ moves only on Close or Open, so a NotBoundary or Truncated probe leaves the position
    // unchanged.
    auto after = [&](size_t at, bool& lf) {
        size_t next = 0;
        After a = afterBoundary(body_, at + dashBoundary_.size(), &next, &lf);
        if (a == After::Close || a == After::Open) pos_ = next;
        return a;
    };

    if (!started_) {
        // The first boundary stands at the start of a line; a preamble may come before.
        size_t at = 0;
        for (;;) {
            // at is 0 or just past a newline, so a boundary is only recognised at the start of a
            // line.
            if (body_.compare(at, dashBoundary_.size(), dashBoundary_) == 0) {
                bool lf = false;
                After a = after(at, lf);
                if (a == After::Close) {
                    done_ = true;
                    return std::nullopt;
                }
                if (a == After::Open) {
                    // The line ending seen after the first boundary fixes delimiter() for every
                    // later part.
                    bareLF_ = lf;
                    break;
                }
                if (a == After::Truncated) return fail(ErrorKind::InvalidInput, "multipart 正文不完整，缺少结束边界");
            }
            // Searching from at finds a later "\n--boundary", because the newline before the
            // current at lies before it. A NotBoundary match is therefore passed over.
            size_t nl = findBytes(body_, "\n" + dashBoundary_, at);
            if (nl == std::string_view::npos) return fail(ErrorKind::InvalidInput, "multipart 正文中未找到边界");
            at = nl + 1;
        }
        started_ = true;
    }

    // Headers, up to the empty line.
    Part part;
    std::string_view disposition;
    for (;;) {
        size_t nl = body_.find('\n', pos_);
        if (nl == std::string_view::npos) return fail(ErrorKind::InvalidInput, "multipart 正文不完整，部分的头部没有结束");
        std::string_view line = body_.substr(pos_, nl - pos_);
        pos_ = nl + 1;
        // Dropping a trailing CR lets both CRLF and bare-LF header lines through.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) break;
        if (isBlank(line.front())) continue;  // folded continuation: not used by form fields
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return fail(ErrorKind::InvalidInput, "multipart 部分的头部格式错误");
        std::string_view name = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        skipBlanks(value);
        while (!value.empty() && isBlank(value.back())) value.remove_suffix(1);
        if (equalsFold(name, "Content-Disposition")) {
            // Only the first Content-Disposition and the first Content-Type count; repeats are
            // ignored.
            if (disposition.empty()) disposition = value;
        } else if (equalsFold(name, "Content-Type")) {
            if (part.contentType.empty()) part.contentType = value;
        }
    }
    readDisposition(disposition, part);
    // opened_ is recorded before the body end is searched, so locateFile still sees the name and
    // body start when the prefix stops mid-body.
    opened_ = Opened{part.name, part.filename, pos_};

    // The body runs to the next delimiter: a line end, then the boundary.
    std::string delimiter = this->delimiter();
    size_t start = pos_;
    size_t search = pos_;
    // An empty body may leave the boundary right after the headers.
    if (body_.compare(start, dashBoundary_.size(), dashBoundary_) == 0) {
        bool lf = false;
        After a = after(start, lf);
        if (a == After::Close || a == After::Open) {
            // An empty view positioned at start, not a default view.
            part.body = body_.substr(start, 0);
            if (a == After::Close) done_ = true;
            return part;
        }
    }
    for (;;) {
        size_t at = findBytes(body_, delimiter, search);
        if (at == std::string_view::npos) return fail(ErrorKind::InvalidInput, "multipart 正文不完整，缺少结束边界");
        bool lf = false;
        // This points past the line end at the "--". Example: at 100, delimiter "\r\n--xyz" (7
        // bytes) and dash-boundary 5 bytes give 102.
        size_t boundaryAt = at + delimiter.size() - dashBoundary_.size();
        After a = after(boundaryAt, lf);
        if (a == After::NotBoundary) {
            // Boundary-like text such as "--xyzq" stays in the body; the search resumes one byte
            // later.
            search = at + 1;
            continue;
        }
        if (a == After::Truncated) return fail(ErrorKind::InvalidInput, "multipart 正文不完整，缺少结束边界");
        // The body excludes the line end that belongs to the delimiter.
        part.body = body_.substr(start, at - start);
        if (a == After::Close) done_ = true;
        return part;
    }
}

// prefix may stop anywhere, so next() is expected to fail once it runs out. lastOpened is checked
// after every call, including the failed one. It only changes once a part's header end is seen, so
// a bodyStart is reported only when the whole header is present.
std::optional<FileStart> locateFile(std::string_view contentType, std::string_view prefix, std::string_view fieldName) {
    auto boundary = boundaryOf(contentType);
    if (!boundary) return std::nullopt;
    Reader reader(prefix, *boundary);
    for (;;) {
        auto part = reader.next();
        const auto& o = reader.lastOpened();
        // Returns as soon as the header matches, whether or not the part's end is in the prefix.
        if (o && o->name == fieldName && o->filename && !o->filename->empty())
            return FileStart{o->bodyStart, *o->filename, reader.delimiter()};
        if (!part || !*part) return std::nullopt;
    }
}

// Reading continues after a match, so a malformed later part still fails the whole call.
Result<std::optional<Part>> findFile(std::string_view contentType, std::string_view body, std::string_view fieldName) {
    auto boundary = boundaryOf(contentType);
    if (!boundary) return std::unexpected(boundary.error());
    Reader reader(body, *boundary);
    std::optional<Part> found;
    for (;;) {
        auto part = reader.next();
        if (!part) return std::unexpected(part.error());
        if (!*part) break;
        // A part with an empty file name is a plain form value.
        if (!found && (*part)->name == fieldName && (*part)->filename && !(*part)->filename->empty())
            found = std::move(**part);
    }
    return found;
}

}  // namespace multipart
