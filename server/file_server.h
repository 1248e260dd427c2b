#pragma once
// A conventional static-file responder: whole files and byte ranges,
// Last-Modified and the conditions on it, content types by extension or by
// sniffing, directory redirects and listings, plain-text errors. Bodies are
// streamed from the open file by the connection layer; no file is read into
// memory beyond the first 512 bytes needed for sniffing.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "escape.h"
#include "http.h"

// Answers the request with the file or directory at diskPath. The request's
// path decides redirects (directory without "/", ".../index.html").
void serveFile(Response& w, const Request& r, const std::string& diskPath);

// A plain-text error: the message and a line feed, with "text/plain;
// charset=utf-8" and "X-Content-Type-Options: nosniff".
void writePlainError(Response& w, unsigned status, std::string_view message);

// ---- The pure parts, exposed for tests --------------------------------

struct ByteRange {
    uint64_t start = 0;
    uint64_t length = 0;
    bool operator==(const ByteRange&) const = default;
};

enum class RangeError {
    Invalid,    // malformed byte-range set
    NoOverlap,  // well-formed, but no range overlaps the content
};

// Parses a Range header against content of `size` bytes. An empty header,
// or a unit other than "bytes", gives no ranges (the whole content).
std::expected<std::vector<ByteRange>, RangeError> parseRange(std::string_view header, uint64_t size);

// The content type of a file name's extension (letter case ignored), or
// empty when the extension is not in the table.
std::string_view contentTypeByExtension(std::string_view fileName);

// The content type sniffed from the leading bytes of a file (the first 512
// count), after the WHATWG MIME sniffing patterns.
std::string_view sniffContentType(std::string_view head);

// HTTP dates. Written as IMF-fixdate; read in all three forms HTTP allows
// (IMF-fixdate, RFC 850, asctime). Seconds since the Unix epoch.
std::string formatHttpDate(int64_t unixSeconds);
std::optional<int64_t> parseHttpDate(std::string_view text);

struct Conditions {
    std::string_view ifMatch = {};
    std::string_view ifUnmodifiedSince = {};
    std::string_view ifNoneMatch = {};
    std::string_view ifModifiedSince = {};
};

enum class Precondition { Proceed, NotModified, Failed };

// Evaluates the conditional headers in the standard order for a resource
// that exists, has no entity tag and was last modified at mtime (seconds;
// nullopt when unknown).
Precondition evaluateConditions(std::string_view method, const Conditions& c, std::optional<int64_t> mtime);

// Whether a Range header is to be honoured given the request's If-Range.
bool ifRangeHolds(std::string_view ifRange, std::optional<int64_t> mtime);

struct DirEntry {
    std::string name;
    bool isDir = false;
};

// The HTML listing of a directory's entries, sorted by name.
std::string directoryListing(std::vector<DirEntry> entries);

// A relative URL naming one path element: percent-escaped, and with "./" in
// front when a colon would otherwise read as a URL scheme.
std::string relativeUrl(std::string_view name);

