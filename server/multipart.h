#pragma once
// A multipart/form-data reader (RFC 7578 over RFC 2046) that works in place:
// every text it gives back is a view into the body it was handed, so an
// upload is held in memory once. Its errors are of kind InvalidInput: the body is at fault.
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace multipart {

struct Part {
    std::string name;                     // form name; empty when the part has none
    std::optional<std::string> filename;  // filename*= (RFC 5987) before filename=
    std::string_view contentType;         // empty when the part has no Content-Type
    std::string_view body;
};

// The boundary parameter of a multipart Content-Type header value.
Result<std::string> boundaryOf(std::string_view contentType);

// Walks the parts of body one by one.
class Reader {
public:
    Reader(std::string_view body, std::string boundary);
    // The next part; none after the closing delimiter. A body that ends
    // before the closing delimiter, or a part without a header end, fails.
    Result<std::optional<Part>> next();

    // The part whose header next() read last, with where its body starts;
    // known even when next() then failed for want of the part's end.
    struct Opened {
        std::string name;
        std::optional<std::string> filename;
        size_t bodyStart = 0;
    };
    const std::optional<Opened>& lastOpened() const { return opened_; }
    // What ends a part's body: a line end, then "--" and the boundary.
    std::string delimiter() const { return (bareLF_ ? "\n" : "\r\n") + dashBoundary_; }

private:
    std::optional<Opened> opened_;
    std::string_view body_;
    std::string dashBoundary_;  // "--" + boundary
    size_t pos_ = 0;
    bool started_ = false;
    bool done_ = false;
    bool bareLF_ = false;  // lines end in LF alone (lenient clients)
};

// What follows a dash-boundary ("--" and the boundary) that ends just before
// `at` in data: the closing "--", blanks and a line end that open the next
// part (`next` is set to where it begins), anything else (it only looked like
// a boundary), or too little data to tell yet.
enum class After { Close, Open, NotBoundary, Truncated };
After afterBoundary(std::string_view data, size_t at, size_t* next = nullptr, bool* bareLF = nullptr);

// Where the body of the part findFile would give begins, as soon as the
// first bytes of a body show it; none while they do not (yet). The part's
// body ends at the first `delimiter` after bodyStart, or later.
struct FileStart {
    size_t bodyStart = 0;
    std::string filename;
    std::string delimiter;
};
std::optional<FileStart> locateFile(std::string_view contentType, std::string_view prefix, std::string_view fieldName);

// The first part named fieldName that has a non-empty file name, after
// checking that the whole body is well formed. None when no such part exists.
Result<std::optional<Part>> findFile(std::string_view contentType, std::string_view body, std::string_view fieldName);

}  // namespace multipart
