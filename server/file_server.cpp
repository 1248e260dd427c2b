/*
 * Answers HTTP requests from a directory tree on disk. serveFile opens the path and redirects
 * requests for directories and for index.html. It hands regular files to serveContent and
 * directories to serveListing. serveContent checks the conditional headers against the file's
 * Last-Modified time through evaluateConditions, then picks a content type by extension or by
 * sniffing the first 512 bytes. It answers with the whole file, one range or a
 * multipart/byteranges body built from parseRange, handing the Response spans of the open file
 * instead of reading them. Headers are set on w.header() before writeHeader, and body pieces are
 * written only after it.
 */
#include "file_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>

#include <boost/beast/http/field.hpp>

namespace http = boost::beast::http;

namespace {

// ---- Small text helpers -------------------------------------------------

bool isOws(char c) { return c == ' ' || c == '\t'; }

// Strips spaces and tabs from the two ends only; inner blanks stay, so "a b" is returned
// unchanged.
std::string_view trimOws(std::string_view s) {
    while (!s.empty() && isOws(s.front())) s.remove_prefix(1);
    while (!s.empty() && isOws(s.back())) s.remove_suffix(1);
    return s;
}

// Lowers ASCII A–Z only; every other byte, non-ASCII included, passes through, so comparisons
// built on it ignore case for ASCII letters only.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
    // Views of different lengths never match, which also keeps the indexed loop inside both views.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Digits only, no sign; nullopt when empty or out of range.
std::optional<uint64_t> parseDigits(std::string_view s) {
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        unsigned d = static_cast<unsigned>(c - '0');
        // Rejects before multiplying: v*10+d would exceed UINT64_MAX exactly when v >
        // (UINT64_MAX-d)/10, so "18446744073709551616" gives nullopt instead of wrapping around.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// Trailing slashes are dropped first, so "/a/b/" gives "b". A lone "/" stays "/" because the loop
// keeps one character, and a name without slashes is returned whole.
std::string_view baseName(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    size_t slash = p.rfind('/');
    return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

std::string_view headerValue(const Request& r, http::field f) {
    auto it = r.headers.find(f);
    // A missing header and an empty one both come back as an empty view, and callers treat the two
    // alike.
    return it == r.headers.end() ? std::string_view{} : std::string_view(it->value());
}

// ---- Content types ----------------------------------------------------

struct ExtensionType {
    std::string_view ext;
    std::string_view type;
};

// Searched linearly in this order with equalsNoCase, so the first matching extension wins; the
// charset parameter is part of the returned type.
constexpr ExtensionType kExtensionTypes[] = {
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"css", "text/css; charset=utf-8"},
    {"csv", "text/csv; charset=utf-8"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"gif", "image/gif"},
    {"htm", "text/html; charset=utf-8"},
    {"html", "text/html; charset=utf-8"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"md", "text/markdown; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"svg", "image/svg+xml"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain; charset=utf-8"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"webm", "video/webm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "text/xml; charset=utf-8"},
    {"zip", "application/zip"},
};

// A byte pattern compared under a mask; skipWs lets leading whitespace pass.
struct Signature {
    // An empty pattern marks an entry whose test is done in code (isMp4) rather than by comparing
    // bytes.
    std::string_view pattern;
    std::string_view mask;  // empty: every byte must match exactly
    std::string_view type;
    bool skipWs = false;
};

using namespace std::string_view_literals;

// In the order the WHATWG sniffing algorithm tries them, after the HTML tags.
constexpr Signature kSignatures[] = {
    {"<?xml"sv, ""sv, "text/xml; charset=utf-8"sv, true},
    {"%PDF-"sv, ""sv, "application/pdf"sv},
    {"%!PS-Adobe-"sv, ""sv, "application/postscript"sv},
    {"\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16be"sv},
    {"\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16le"sv},
    {"\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, "text/plain; charset=utf-8"sv},
    {"\x00\x00\x01\x00"sv, ""sv, "image/x-icon"sv},
    {"\x00\x00\x02\x00"sv, ""sv, "image/x-icon"sv},
    {"BM"sv, ""sv, "image/bmp"sv},
    {"GIF87a"sv, ""sv, "image/gif"sv},
    {"GIF89a"sv, ""sv, "image/gif"sv},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"sv},
    {"\x89PNG\r\n\x1A\n"sv, ""sv, "image/png"sv},
    {"\xFF\xD8\xFF"sv, ""sv, "image/jpeg"sv},
    {".snd"sv, ""sv, "audio/basic"sv},
    {"FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"sv},
    {"ID3"sv, ""sv, "audio/mpeg"sv},
    {"OggS\x00"sv, ""sv, "application/ogg"sv},
    {"MThd\x00\x00\x00\x06"sv, ""sv, "audio/midi"sv},
    {"RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"sv},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/wave"sv},
    {""sv, ""sv, "video/mp4"sv},  // no pattern: the MP4 box check (isMp4)
    {"\x1A\x45\xDF\xA3"sv, ""sv, "video/webm"sv},
    // Embedded OpenType: 34 bytes of anything, then "LP".
    {"\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0LP"sv,
     "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xFF\xFF"sv,
     "application/vnd.ms-fontobject"sv},
    {"\x00\x01\x00\x00"sv, ""sv, "font/ttf"sv},
    {"OTTO"sv, ""sv, "font/otf"sv},
    {"ttcf"sv, ""sv, "font/collection"sv},
    {"wOFF"sv, ""sv, "font/woff"sv},
    {"wOF2"sv, ""sv, "font/woff2"sv},
    {"\x1F\x8B\x08"sv, ""sv, "application/x-gzip"sv},
    {"PK\x03\x04"sv, ""sv, "application/zip"sv},
    {"Rar!\x1A\x07\x00"sv, ""sv, "application/x-rar-compressed"sv},
    {"Rar!\x1A\x07\x01\x00"sv, ""sv, "application/x-rar-compressed"sv},
    {"\x00" "asm"sv, ""sv, "application/wasm"sv},
};

// Tags that mark HTML when they open the content (after whitespace), letter
// case ignored, followed by a blank or ">".
constexpr std::string_view kHtmlTags[] = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",    "<DIV", "<FONT", "<TABLE",
    "<A",             "<STYLE", "<TITLE", "<B",    "<BODY",   "<BR", "<P",   "<!--",
};

// The whitespace skipped before HTML tags and before skipWs signatures: tab, LF, FF, CR and space.
bool isSniffWs(unsigned char c) { return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' '; }

bool matchesHtmlTag(std::string_view data, std::string_view tag) {
    // One byte past the tag must exist for the terminator test, so "<html" with nothing after it
    // does not match.
    if (data.size() < tag.size() + 1) return false;
    for (size_t i = 0; i < tag.size(); ++i) {
        unsigned char d = static_cast<unsigned char>(data[i]);
        // Clearing bit 5 upper-cases an ASCII letter, so "<hTmL" matches "<HTML". Only positions
        // where the tag holds a capital are folded, so "<!--" compares exactly.
        if (tag[i] >= 'A' && tag[i] <= 'Z') d &= 0xDF;
        if (d != static_cast<unsigned char>(tag[i])) return false;
    }
    char next = data[tag.size()];
    // The terminator keeps short tags from matching longer ones: "<br>" fails "<B" because the
    // next byte is 'r', but it passes "<BR".
    return next == ' ' || next == '>';
}

bool matchesSignature(std::string_view data, const Signature& s) {
    // Data shorter than the pattern cannot match. The mask, when present, is indexed alongside the
    // pattern, so it must be at least as long as the pattern.
    if (data.size() < s.pattern.size()) return false;
    for (size_t i = 0; i < s.pattern.size(); ++i) {
        unsigned char d = static_cast<unsigned char>(data[i]);
        // The data byte is masked before the comparison, so a position with a zero mask accepts
        // any byte where the pattern holds zero.
        if (!s.mask.empty()) d &= static_cast<unsigned char>(s.mask[i]);
        if (d != static_cast<unsigned char>(s.pattern[i])) return false;
    }
    return true;
}

// An ISO media "ftyp" box whose major or compatible brands include "mp4".
bool isMp4(std::string_view data) {
    if (data.size() < 12) return false;
    auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(data[i])); };
    // The first four bytes give the box size, big-endian. The whole box must then lie inside the
    // data, and its size must be a multiple of 4.
    uint32_t boxSize = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    if (boxSize % 4 != 0 || data.size() < boxSize || data.substr(4, 4) != "ftyp") return false;
    // Brands start at offset 8 and come every 4 bytes up to the end of the box. A 24-byte box
    // checks offsets 8, 16 and 20; offset 12 is skipped.
    for (size_t at = 8; at + 3 <= boxSize; at += 4) {
        if (at == 12) continue;  // the major brand's version number
        if (data.substr(at, 3) == "mp4") return true;
    }
    return false;
}

// Control bytes that do not occur in text. Tab, LF, FF, CR and ESC are left out, so they never
// mark content as binary.
bool isBinaryByte(unsigned char b) {
    return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

// ---- HTTP dates ---------------------------------------------------------

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March so that the leap day ends the year; January and February belong
    // to the previous year.
    y -= m <= 2;
    // Divides into 400-year eras, which repeat exactly every 146097 days. Subtracting 399 first
    // makes the division round down for negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Gives the day of the year counted from March 1. (153*i+2)/5 is the number of days before
    // month index i, so March gives 0 and April gives 31.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    // Gives the day within the era: 365 per year, plus a leap day every 4 years, minus one every
    // 100 years.
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The last constant moves the origin from the era start to the epoch, so that
    // daysFromCivil(1970, 1, 1) is 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Expects m in 1..12 because days is indexed by m-1, so callers must check the month first.
unsigned daysInMonth(int64_t y, unsigned m) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Applies the Gregorian rule: 2000 is a leap year and 1900 is not.
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

// A cursor over a date text; every step fails the whole parse on a mismatch.
struct DateScanner {
    // The text not yet consumed.
    std::string_view s;
    // The flag is sticky. Once a step fails, every later step does nothing, and the values it
    // returns are not to be used.
    bool ok = true;

    void literal(std::string_view lit) {
        // If an earlier step has failed, the else branch runs, so ok stays false and s is not
        // touched.
        if (ok && s.starts_with(lit)) s.remove_prefix(lit.size());
        else ok = false;
    }
    // Returns the index of the first name the text begins with, or -1. An abbreviation also
    // matches the start of a longer word, such as "Sun" in "Sunday", and the next step then has to
    // reject what is left.
    template <size_t N>
    int oneOf(const std::array<std::string_view, N>& names) {
        if (!ok) return -1;
        for (size_t i = 0; i < N; ++i) {
            if (s.starts_with(names[i])) {
                s.remove_prefix(names[i].size());
                return static_cast<int>(i);
            }
        }
        ok = false;
        return -1;
    }
    // Exactly n digits; a leading blank stands for a zero when spacePad.
    int digits(size_t n, bool spacePad = false) {
        // With fewer than n characters left, the step fails at once instead of reading past the
        // end.
        if (!ok || s.size() < n) {
            ok = false;
            return 0;
        }
        int v = 0;
        for (size_t i = 0; i < n; ++i) {
            char c = s[i];
            // Only the first position may be blank, so " 6" reads as 6 and "6 " fails.
            if (spacePad && i == 0 && c == ' ') c = '0';
            if (c < '0' || c > '9') {
                ok = false;
                return 0;
            }
            v = v * 10 + (c - '0');
        }
        s.remove_prefix(n);
        return v;
    }
};

std::optional<int64_t> toUnix(int64_t year, int month, int day, int hour, int minute, int second) {
    // month is checked before daysInMonth is called, which keeps its index in range. second may be
    // 60 for a leap second, and the scanner's digits never give negative fields.
    if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 60)
        return std::nullopt;
    // Seconds are simply added, so a second of 60 lands on second 0 of the next minute.
    return daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

// ---- Writing answers ----------------------------------------------------

// A relative redirect; the query string of the request goes along.
void localRedirect(Response& w, const Request& r, std::string location) {
    // Appends the query string: location "docs/" with query "x=1" becomes "docs/?x=1".
    if (!r.rawQuery.empty()) {
        location += '?';
        location += r.rawQuery;
    }
    w.header().set(http::field::location, location);
    w.writeHeader(301);
}

void writeOpenError(Response& w, int err) {
    switch (err) {
    case ENOENT:
    case ENOTDIR:       // a file used as a directory: nothing there either
    case ENAMETOOLONG:  // no such name can exist
        writePlainError(w, 404, "404 page not found");
        break;
    case EACCES:
    case EPERM:
        writePlainError(w, 403, "403 Forbidden");
        break;
    // Any other errno, such as EIO or EMFILE, is answered as a server-side failure.
    default:
        writePlainError(w, 500, "500 Internal Server Error");
    }
}

// Holds a descriptor together with the stat taken from it at open time.
struct Opened {
    std::shared_ptr<OpenFile> file;
    struct stat st {};
};

// Opens without blocking (a FIFO would otherwise wait for a writer) and
// without taking a terminal as the controlling one; errno on failure.
std::expected<Opened, int> openPath(const std::string& path) {
    // O_CLOEXEC keeps the descriptor out of any program started through exec.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::unexpected(errno);
    Opened o{std::make_shared<OpenFile>(fd)};
    if (::fstat(fd, &o.st) != 0) return std::unexpected(errno);
    // Only regular files are switched back to blocking reads. Directories are read through
    // readdir, and other types are refused, so they keep O_NONBLOCK.
    if (S_ISREG(o.st.st_mode)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return o;
}

std::optional<int64_t> modTime(const struct stat& st) {
    // A zero time means "unknown" on many file systems and archives.
    if (st.st_mtim.tv_sec == 0) return std::nullopt;
    return static_cast<int64_t>(st.st_mtim.tv_sec);
}

// Absent headers become empty views, which evaluateConditions treats as not sent.
Conditions conditionsOf(const Request& r) {
    return Conditions{headerValue(r, http::field::if_match), headerValue(r, http::field::if_unmodified_since),
                      headerValue(r, http::field::if_none_match), headerValue(r, http::field::if_modified_since)};
}

// Sets Last-Modified and answers 304/412 when a condition says so; true when
// the answer is complete.
bool answerConditions(Response& w, const Request& r, const struct stat& st) {
    auto mtime = modTime(st);
    // Last-Modified is set before the evaluation so that a 304 or 412 answer carries it too. When
    // the time is unknown, the header is left out.
    if (mtime) w.header().set(http::field::last_modified, formatHttpDate(*mtime));
    switch (evaluateConditions(r.method, conditionsOf(r), mtime)) {
    case Precondition::Proceed:
        return false;
    case Precondition::NotModified:
        w.writeHeader(304);
        return true;
    case Precondition::Failed:
        w.writeHeader(412);
        return true;
    }
    // Not reached for the three listed values; it keeps the function returning a value for any
    // other enum value.
    return false;
}

std::string makeBoundary() {
    static constexpr char hex[] = "0123456789abcdef";
    std::random_device rd;
    std::string b;
    // Takes four hex digits from the low 16 bits of each of fifteen random words, giving a
    // 60-character boundary.
    for (int i = 0; i < 15; ++i) {
        unsigned v = rd();
        b += hex[v & 15];
        b += hex[(v >> 4) & 15];
        b += hex[(v >> 8) & 15];
        b += hex[(v >> 12) & 15];
    }
    return b;
}

// The end is inclusive: start 0 and length 100 on a 1000-byte file give "bytes 0-99/1000". This
// needs a length of at least 1, which parseRange ensures.
std::string contentRange(const ByteRange& ra, uint64_t size) {
    return "bytes " + std::to_string(ra.start) + "-" + std::to_string(ra.start + ra.length - 1) + "/" +
           std::to_string(size);
}

// Sends a regular file: conditions, content type, ranges, body.
void serveContent(Response& w, const Request& r, std::string_view name, const Opened& o) {
    if (answerConditions(w, r, o.st)) return;

    std::string type(contentTypeByExtension(name));
    // The extension decides first; only an unknown extension costs a read of the file's head.
    if (type.empty()) {
        char head[512];
        // pread reads from offset 0 without moving the descriptor's position. A short file yields
        // fewer bytes, and an empty one yields none, which sniffs as text/plain.
        ssize_t n = ::pread(o.file->fd, head, sizeof head, 0);
        if (n < 0) {
            writePlainError(w, 500, "500 Internal Server Error");
            return;
        }
        type = sniffContentType(std::string_view(head, static_cast<size_t>(n)));
    }

    const uint64_t size = static_cast<uint64_t>(o.st.st_size);
    std::vector<ByteRange> ranges;
    // Ranges are defined for GET only; HEAD mirrors GET's headers.
    std::string_view rangeHeader = headerValue(r, http::field::range);
    // Ranges are honoured only for GET or HEAD with a non-empty Range header and an If-Range that
    // holds. Any miss falls through to the whole file with status 200.
    if ((r.method == "GET" || r.method == "HEAD") && !rangeHeader.empty() &&
        ifRangeHolds(headerValue(r, http::field::if_range), modTime(o.st))) {
        auto parsed = parseRange(rangeHeader, size);
        if (!parsed) {
            // Empty content has no satisfiable range; it is sent whole instead.
            if (!(parsed.error() == RangeError::NoOverlap && size == 0)) {
                w.header().set(http::field::content_range, "bytes */" + std::to_string(size));
                writePlainError(w, 416, "416 Requested Range Not Satisfiable");
                return;
            }
        } else {
            ranges = std::move(*parsed);
        }
        // Ranges adding up to more than the file are no honest client's: send it whole.
        uint64_t total = 0;
        // For example, "bytes=0-999,0-999" on a 1000-byte file totals 2000, which exceeds 1000, so
        // the file goes out once with 200.
        for (const auto& ra : ranges) total += ra.length;
        if (total > size) ranges.clear();
    }

    // HEAD is answered like GET: the connection layer sends the header of
    // this answer, Content-Length included, and leaves the body out.
    w.header().set(http::field::accept_ranges, "bytes");
    // With no ranges, the whole file goes out with 200. An empty file gets only the header.
    if (ranges.empty()) {
        w.header().set(http::field::content_type, type);
        w.writeHeader(200);
        if (size > 0) w.writeFile(o.file, 0, size);
        return;
    }
    // A single range is sent bare, with its Content-Range and the file's own type.
    if (ranges.size() == 1) {
        const ByteRange& ra = ranges.front();
        w.header().set(http::field::content_type, type);
        w.header().set(http::field::content_range, contentRange(ra, size));
        w.writeHeader(206);
        w.writeFile(o.file, ra.start, ra.length);
        return;
    }
    // Several ranges: a multipart/byteranges body, each part with its own headers.
    const std::string boundary = makeBoundary();
    w.header().set(http::field::content_type, "multipart/byteranges; boundary=" + boundary);
    w.writeHeader(206);
    for (size_t i = 0; i < ranges.size(); ++i) {
        // The first delimiter needs no leading CRLF. Every later delimiter is preceded by a CRLF
        // that closes the previous part's bytes.
        std::string head = i == 0 ? "" : "\r\n";
        head += "--" + boundary + "\r\nContent-Range: " + contentRange(ranges[i], size) +
                "\r\nContent-Type: " + type + "\r\n\r\n";
        w.writePiece(std::move(head));
        w.writeFile(o.file, ranges[i].start, ranges[i].length);
    }
    // The closing delimiter carries "--" after the boundary and ends the multipart body.
    w.writePiece("\r\n--" + boundary + "--\r\n");
}

// Reads a directory's entries; a link counts as a directory when it leads to one.
std::expected<std::vector<DirEntry>, int> readEntries(int fd) {
    // fdopendir takes over the descriptor it is given, and closedir closes it. A duplicate is
    // therefore handed over, so the descriptor in o.file stays open.
    int dupFd = ::dup(fd);
    if (dupFd < 0) return std::unexpected(errno);
    DIR* dir = ::fdopendir(dupFd);
    if (!dir) {
        int err = errno;
        ::close(dupFd);
        return std::unexpected(err);
    }
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    ::rewinddir(dir);
    std::vector<DirEntry> entries;
    // readdir returns null both at the end and on error. Resetting errno before each call tells
    // the two apart when the loop exits.
    errno = 0;
    while (dirent* e = ::readdir(dir)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        bool isDir = e->d_type == DT_DIR;
        // Without a usable d_type, fstatat with flags 0, which follows links, decides. A broken
        // link or a failed stat counts as not a directory.
        if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
            struct stat st {};
            isDir = ::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        entries.push_back(DirEntry{std::string(name), isDir});
        errno = 0;
    }
    if (errno != 0) return std::unexpected(errno);
    return entries;
}

void serveListing(Response& w, const Request& r, const Opened& o) {
    if (answerConditions(w, r, o.st)) return;
    auto entries = readEntries(o.file->fd);
    if (!entries) {
        // answerConditions may already have set Last-Modified; the error answer goes out without
        // it.
        w.header().erase(http::field::last_modified);
        writeOpenError(w, entries.error());
        return;
    }
    w.header().set(http::field::content_type, "text/html; charset=utf-8");
    w.writeHeader(200);
    // Listings are always sent whole; the Range header is not looked at on this path.
    w.write(directoryListing(std::move(*entries)));
}

}  // namespace

// ---- Public parts -------------------------------------------------------

void writePlainError(Response& w, unsigned status, std::string_view message) {
    w.header().set(http::field::content_type, "text/plain; charset=utf-8");
    // nosniff asks browsers to keep the text/plain type instead of guessing one from the message.
    w.header().set("X-Content-Type-Options", "nosniff");
    w.writeHeader(status);
    std::string body(message);
    body += '\n';
    w.write(body);
}

void serveFile(Response& w, const Request& r, const std::string& diskPath) {
    // Checked before any open, so the redirect happens even when no such file exists.
    // "/a/index.html" is sent to "./", which resolves to "/a/".
    if (r.path.ends_with("/index.html")) {
        localRedirect(w, r, "./");
        return;
    }
    auto opened = openPath(diskPath);
    if (!opened) {
        writeOpenError(w, opened.error());
        return;
    }
    if (S_ISDIR(opened->st.st_mode)) {
        // A directory reached without a trailing slash is redirected to its own name plus "/".
        // "/docs" gets "docs/", which resolves to "/docs/", so the relative links in its listing
        // resolve inside it.
        if (r.path.empty() || r.path.back() != '/') {
            localRedirect(w, r, relativeUrl(baseName(r.path)) + "/");
            return;
        }
        std::string dir = diskPath;
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        auto index = openPath(dir + "/index.html");
        // If the index fails to open or is not a regular file, the directory listing is served
        // instead.
        if (index && S_ISREG(index->st.st_mode)) {
            serveContent(w, r, "index.html", *index);
            return;
        }
        serveListing(w, r, *opened);
        return;
    }
    // Devices, FIFOs and sockets are no files to serve.
    if (!S_ISREG(opened->st.st_mode)) {
        writePlainError(w, 403, "403 Forbidden");
        return;
    }
    // The type lookup by extension uses the name on disk, not the request path.
    serveContent(w, r, baseName(diskPath), *opened);
}

std::expected<std::vector<ByteRange>, RangeError> parseRange(std::string_view header, uint64_t size) {
    std::vector<ByteRange> ranges;
    // No header gives an empty list, which means the whole content.
    if (header.empty()) return ranges;
    size_t eq = header.find('=');
    if (eq == std::string_view::npos) return std::unexpected(RangeError::Invalid);
    // Another range unit is not understood, and so ignored.
    if (!equalsNoCase(trimOws(header.substr(0, eq)), "bytes")) return ranges;

    bool sawRange = false;
    std::string_view set = header.substr(eq + 1);
    while (true) {
        size_t comma = set.find(',');
        std::string_view spec = trimOws(set.substr(0, comma));
        // Empty elements, as in "bytes=0-1,,5-6", are skipped, but at least one spec must be
        // present.
        if (!spec.empty()) {
            sawRange = true;
            size_t dash = spec.find('-');
            if (dash == std::string_view::npos) return std::unexpected(RangeError::Invalid);
            std::string_view first = trimOws(spec.substr(0, dash));
            std::string_view last = trimOws(spec.substr(dash + 1));
            if (first.empty()) {
                // "-N": the last N bytes. A zero length is never satisfiable.
                auto n = parseDigits(last);
                if (!n) return std::unexpected(RangeError::Invalid);
                // A suffix longer than the content is clipped: "-500" on 200 bytes gives start 0
                // and length 200.
                uint64_t len = std::min(*n, size);
                if (len > 0) ranges.push_back(ByteRange{size - len, len});
            } else {
                auto start = parseDigits(first);
                if (!start) return std::unexpected(RangeError::Invalid);
                // With no last position, the range runs to the final byte.
                uint64_t end = size == 0 ? 0 : size - 1;
                if (!last.empty()) {
                    auto e = parseDigits(last);
                    // A last position below the first is malformed, so "5-3" is Invalid. A last
                    // position past the end is clipped to the final byte.
                    if (!e || *e < *start) return std::unexpected(RangeError::Invalid);
                    end = std::min(*e, end);
                }
                // A start at or past the end is dropped, not an error: on 1000 bytes,
                // "bytes=2000-" yields no ranges and so NoOverlap.
                if (*start < size) ranges.push_back(ByteRange{*start, end - *start + 1});
            }
        }
        if (comma == std::string_view::npos) break;
        set.remove_prefix(comma + 1);
    }
    if (!sawRange) return std::unexpected(RangeError::Invalid);
    if (ranges.empty()) return std::unexpected(RangeError::NoOverlap);
    // Ranges are returned in header order, as given.
    return ranges;
}

std::string_view contentTypeByExtension(std::string_view fileName) {
    // Only the last path element is examined, so a dot in a directory name does not count.
    std::string_view name = baseName(fileName);
    // The last dot decides. "a.tar.gz" has the extension "gz", which is not listed, so the result
    // is empty; "README" has no extension at all.
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string_view ext = name.substr(dot + 1);
    for (const auto& e : kExtensionTypes)
        if (equalsNoCase(e.ext, ext)) return e.type;
    return {};
}

std::string_view sniffContentType(std::string_view head) {
    // Only the first 512 bytes are examined, however many the caller passes.
    std::string_view data = head.substr(0, std::min<size_t>(head.size(), 512));
    size_t firstNonWs = 0;
    while (firstNonWs < data.size() && isSniffWs(static_cast<unsigned char>(data[firstNonWs]))) ++firstNonWs;
    std::string_view afterWs = data.substr(firstNonWs);

    // HTML tags are tried first and only after leading whitespace. The signatures then run in
    // table order, and the first hit wins.
    for (auto tag : kHtmlTags)
        if (matchesHtmlTag(afterWs, tag)) return "text/html; charset=utf-8";
    for (const Signature& s : kSignatures) {
        bool hit = s.pattern.empty() ? isMp4(data) : matchesSignature(s.skipWs ? afterWs : data, s);
        if (hit) return s.type;
    }
    // As the fallback, any binary control byte after the leading whitespace makes the content
    // octet-stream; otherwise it is plain text.
    for (unsigned char b : afterWs)
        if (isBinaryByte(b)) return "application/octet-stream";
    return "text/plain; charset=utf-8";
}

std::string formatHttpDate(int64_t unixSeconds) {
    int64_t days = unixSeconds / 86400;
    int64_t secs = unixSeconds % 86400;
    // Division truncates toward zero, so negative times are moved to floor division. For example,
    // -1 gives day -1 and second 86399, which is 1969-12-31 23:59:59.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Civil date from days since the epoch (inverse of daysFromCivil).
    int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    // Months counted from March are mapped back to 1..12. January and February then belong to the
    // following civil year, which y adds back.
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
    // For example, days = -1 gives (-1 + 11) % 7 = 3, which is Wed.
    const int64_t weekday = ((days % 7) + 11) % 7;  // 1970-01-01 was a Thursday

    char buf[64];
    // Always written in IMF-fixdate form in GMT; years below 1000 are zero-padded to four digits.
    std::snprintf(buf, sizeof buf, "%s, %02u %s %04lld %02d:%02d:%02d GMT", kDays[weekday].data(), d,
                  kMonths[m - 1].data(), static_cast<long long>(y), static_cast<int>(secs / 3600),
                  static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
    return buf;
}

std::optional<int64_t> parseHttpDate(std::string_view text) {
    // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
    {
        // Each form starts a fresh scanner on the whole text, and the text must be consumed
        // entirely, so trailing characters fail that form.
        DateScanner s{text};
        s.oneOf(kDays);
        s.literal(", ");
        int day = s.digits(2);
        s.literal(" ");
        // oneOf returns -1 on failure, which makes month 0. By then ok is false, so toUnix never
        // sees that value.
        int month = s.oneOf(kMonths) + 1;
        s.literal(" ");
        int year = s.digits(4);
        s.literal(" ");
        int hh = s.digits(2);
        s.literal(":");
        int mm = s.digits(2);
        s.literal(":");
        int ss = s.digits(2);
        s.literal(" GMT");
        if (s.ok && s.s.empty()) return toUnix(year, month, day, hh, mm, ss);
    }
    // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
    {
        DateScanner s{text};
        s.oneOf(kLongDays);
        s.literal(", ");
        int day = s.digits(2);
        s.literal("-");
        int month = s.oneOf(kMonths) + 1;
        s.literal("-");
        int yy = s.digits(2);
        s.literal(" ");
        int hh = s.digits(2);
        s.literal(":");
        int mm = s.digits(2);
        s.literal(":");
        int ss = s.digits(2);
        s.literal(" GMT");
        // Two-digit years: 69 and later are the 1900s, as POSIX reads them.
        if (s.ok && s.s.empty()) return toUnix(yy >= 69 ? 1900 + yy : 2000 + yy, month, day, hh, mm, ss);
    }
    // asctime: "Sun Nov  6 08:49:37 1994"
    {
        DateScanner s{text};
        s.oneOf(kDays);
        s.literal(" ");
        int month = s.oneOf(kMonths) + 1;
        s.literal(" ");
        // The asctime day is space-padded, as in " 6".
        int day = s.digits(2, true);
        s.literal(" ");
        int hh = s.digits(2);
        s.literal(":");
        int mm = s.digits(2);
        s.literal(":");
        int ss = s.digits(2);
        s.literal(" ");
        int year = s.digits(4);
        if (s.ok && s.s.empty()) return toUnix(year, month, day, hh, mm, ss);
    }
    // None of the three forms matched the text.
    return std::nullopt;
}

namespace {

// Whether a comma-separated entity-tag list holds "*". With no entity tags
// of our own, "*" is the only member that can match.
bool listHasStar(std::string_view list) {
    // For example, "\"a\", *" holds the star, while "*x" does not, since each member is compared
    // whole after trimming.
    while (true) {
        size_t comma = list.find(',');
        if (trimOws(list.substr(0, comma)) == "*") return true;
        if (comma == std::string_view::npos) return false;
        list.remove_prefix(comma + 1);
    }
}

}  // namespace

Precondition evaluateConditions(std::string_view method, const Conditions& c, std::optional<int64_t> mtime) {
    const bool getOrHead = method == "GET" || method == "HEAD";
    // If-Match takes precedence over If-Unmodified-Since; the date is only looked at when If-Match
    // is absent or blank.
    if (!trimOws(c.ifMatch).empty()) {
        if (!listHasStar(c.ifMatch)) return Precondition::Failed;
    } else if (!c.ifUnmodifiedSince.empty() && mtime) {
        auto t = parseHttpDate(trimOws(c.ifUnmodifiedSince));
        // An unparseable date is ignored. A file changed after the given time fails: an mtime of
        // 1000 against a date of 999 gives Failed.
        if (t && *mtime > *t) return Precondition::Failed;
    }
    if (!trimOws(c.ifNoneMatch).empty()) {
        if (listHasStar(c.ifNoneMatch)) return getOrHead ? Precondition::NotModified : Precondition::Failed;
        // A list without "*" never matches, and it overrides If-Modified-Since.
        return Precondition::Proceed;
    }
    // Only GET and HEAD can get 304, and an unknown mtime or unparseable date proceeds. With an
    // mtime of 1000, a date of 1000 gives NotModified and a date of 999 proceeds.
    if (getOrHead && !c.ifModifiedSince.empty() && mtime) {
        auto t = parseHttpDate(trimOws(c.ifModifiedSince));
        if (t && *mtime <= *t) return Precondition::NotModified;
    }
    return Precondition::Proceed;
}

bool ifRangeHolds(std::string_view ifRange, std::optional<int64_t> mtime) {
    ifRange = trimOws(ifRange);
    // A request without If-Range keeps its ranges.
    if (ifRange.empty()) return true;
    // An entity tag cannot match: these files carry none.
    if (ifRange.front() == '"' || ifRange.starts_with("W/")) return false;
    auto t = parseHttpDate(ifRange);
    // Ranges are kept only when the date equals the file's time exactly. An unparseable date or an
    // unknown mtime drops them.
    return t && mtime && *t == *mtime;
}

std::string relativeUrl(std::string_view name) {
    // "a:b" would read as a URL with the scheme "a" ("javascript:" included).
    size_t colon = name.find(':');
    // Only a colon before any slash counts: "a:b" gets "./" in front, while "x/a:b" does not.
    bool scheme = colon != std::string_view::npos && name.substr(0, colon).find('/') == std::string_view::npos;
    return (scheme ? "./" : "") + escapePath(name);
}

std::string directoryListing(std::vector<DirEntry> entries) {
    // Uses plain string order, so upper-case names sort before lower-case ones.
    std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    std::string out = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
    for (const auto& e : entries) {
        // Directories get a trailing slash both in the link and in the displayed name.
        std::string name = e.isDir ? e.name + "/" : e.name;
        // The href is made relative first and then HTML-escaped for the attribute. The link text
        // is HTML-escaped only.
        out += "<a href=\"" + escapeHtml(relativeUrl(name)) + "\">" + escapeHtml(name) + "</a>\n";
    }
    out += "</pre>\n";
    return out;
}
