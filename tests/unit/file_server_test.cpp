/*
 * Exercises the static file server at two levels: the pure helpers (Range parsing, content types
 * by extension and by sniffing, HTTP dates, conditional requests, listings and relative URLs),
 * then serveFile and handleStatic against real files. ServeFileTest gives each test a fresh
 * directory from mkdtemp and removes it afterwards. Its put writes files there, serve builds a
 * Request and hands serveFile the disk path appended to that directory, and bodyOf puts the answer
 * back together by reading file pieces from their descriptors. StaticHandlerTest reuses the
 * fixture and roots a Store at the data subdirectory, so files beside it can check that requests
 * stay inside the static directory.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "file_server.h"
#include "handlers.h"
#include "store.h"

namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;

// ---- Range parsing --------------------------------------------------------

TEST(ParseRange, Table) {
    using R = std::vector<ByteRange>;
    // want holds either the expected list of ranges, each an offset and a length, or the
    // RangeError that parseRange should report.
    struct Case {
        std::string header;
        uint64_t size;
        std::expected<R, RangeError> want;
    };
    const auto invalid = std::unexpected(RangeError::Invalid);
    const auto noOverlap = std::unexpected(RangeError::NoOverlap);
    // Example: "bytes=-3" on 10 bytes starts at 10-3=7 with length 3, and "bytes=8-100" clamps its
    // end to byte 9, giving length 2. An empty list means there is no range to apply, which is not
    // an error. Invalid means the header is malformed. NoOverlap means it is well formed but no
    // range reaches into the file, which includes every range on a zero-length file.
    const Case cases[] = {
        {"", 10, R{}},
        {"bytes=0-4", 10, R{{0, 5}}},
        {"bytes=5-", 10, R{{5, 5}}},
        {"bytes=-3", 10, R{{7, 3}}},
        {"bytes=-30", 10, R{{0, 10}}},          // suffix longer than the file: all of it
        {"bytes=8-100", 10, R{{8, 2}}},         // end clamped
        {"bytes=9-9", 10, R{{9, 1}}},
        {"bytes=0-0,-1", 10, R{{0, 1}, {9, 1}}},
        {"bytes= 0-1 , 4-5 ", 10, R{{0, 2}, {4, 2}}},
        {"bytes=0-1,,4-5", 10, R{{0, 2}, {4, 2}}},  // empty list elements are allowed
        {"BYTES=0-1", 10, R{{0, 2}}},
        {"bytes=0-1,20-30", 10, R{{0, 2}}},     // the unsatisfiable one is dropped
        {"bytes=10-", 10, noOverlap},
        {"bytes=10-20,30-", 10, noOverlap},
        {"bytes=-0", 10, noOverlap},            // zero-length suffix
        {"bytes=0-", 0, noOverlap},
        {"bytes=-5", 0, noOverlap},
        {"items=0-4", 10, R{}},                 // unknown unit: ignored
        {"bytes=", 10, invalid},
        {"bytes=,", 10, invalid},
        {"bytes=5", 10, invalid},
        {"bytes=5-4", 10, invalid},
        {"bytes=a-4", 10, invalid},
        {"bytes=+1-4", 10, invalid},
        {"bytes=--4", 10, invalid},
        {"bytes=-", 10, invalid},
        {"bytes=0-1,x", 10, invalid},
        {"bytes=99999999999999999999-", 10, invalid},  // overflow
        {"0-4", 10, invalid},
    };
    for (const auto& c : cases) {
        auto got = parseRange(c.header, c.size);
        // Asserting on has_value first stops the case before the wrong side of the expected value
        // is dereferenced.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.header;
        if (got) EXPECT_EQ(*got, *c.want) << c.header;
        else EXPECT_EQ(got.error(), c.want.error()) << c.header;
    }
}

// ---- Content types ----------------------------------------------------------

TEST(ContentType, ByExtension) {
    struct Case { const char* name; const char* type; };
    // Matching ignores case and uses only the extension of the last path element. An unknown,
    // missing or empty extension gives "", and that is the case in which serveFile falls back to
    // sniffing the content.
    const Case cases[] = {
        {"lorewell.html", "text/html; charset=utf-8"},
        {"INDEX.HTM", "text/html; charset=utf-8"},
        {"app.css", "text/css; charset=utf-8"},
        {"app.js", "text/javascript; charset=utf-8"},
        {"mod.mjs", "text/javascript; charset=utf-8"},
        {"data.json", "application/json"},
        {"logo.svg", "image/svg+xml"},
        {"a.png", "image/png"},
        {"a.JPG", "image/jpeg"},
        {"a.jpeg", "image/jpeg"},
        {"a.gif", "image/gif"},
        {"a.webp", "image/webp"},
        {"favicon.ico", "image/x-icon"},
        {"notes.txt", "text/plain; charset=utf-8"},
        {"font.woff2", "font/woff2"},
        {"m.wasm", "application/wasm"},
        {"doc.pdf", "application/pdf"},
        {"feed.xml", "text/xml; charset=utf-8"},
        {"/dir.js/file", ""},   // the extension is the last element's
        {"archive.tar.unknown", ""},
        {"noext", ""},
        {"trailingdot.", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(contentTypeByExtension(c.name), c.type) << c.name;
}

TEST(ContentType, Sniffing) {
    using namespace std::string_literals;
    struct Case { std::string head; const char* type; };
    // Leading whitespace is skipped and tag names match in any case, but a tag name needs a
    // following blank or '>' to count. A control byte after text makes the data binary, though ESC
    // does not, and bytes past the first 512 are never looked at. The three ftyp cases differ only
    // in their brands: isom with mp41 and mp42 with isom give video/mp4, while isom with avc1 does
    // not.
    const Case cases[] = {
        {"", "text/plain; charset=utf-8"},
        {"plain text\n", "text/plain; charset=utf-8"},
        {"中文文本", "text/plain; charset=utf-8"},
        {"<!DOCTYPE html>\n<p>x", "text/html; charset=utf-8"},
        {"  \r\n\t<html>", "text/html; charset=utf-8"},
        {"<HtMl lang=x>", "text/html; charset=utf-8"},
        {"<p>para", "text/html; charset=utf-8"},
        {"<!-- c -->", "text/html; charset=utf-8"},
        {"<pre>", "text/plain; charset=utf-8"},      // "<P" must be followed by blank or ">"
        {"<html", "text/plain; charset=utf-8"},      // nothing after the tag name
        {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
        {"%PDF-1.7\n"s + '\x01', "application/pdf"},
        {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, "image/png"},
        {"GIF89a\x01\0"s, "image/gif"},
        {"\xFF\xD8\xFF\xE0"s, "image/jpeg"},
        {"RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
        {"RIFF\x10\0\0\0WAVEfmt "s, "audio/wave"},
        {"PK\x03\x04\x14\0"s, "application/zip"},
        {"\x1F\x8B\x08\0"s, "application/x-gzip"},
        {"\0asm\x01\0\0\0"s, "application/wasm"},
        {"wOF2\0\x01"s, "font/woff2"},
        {"\0\0\0\x14" "ftypisom\0\0\0\0mp41"s, "video/mp4"},
        {"\0\0\0\x14" "ftypmp42\0\0\0\0isom"s, "video/mp4"},
        {"\0\0\0\x14" "ftypisom\0\0\0\0avc1"s, "application/octet-stream"},
        {"\xEF\xBB\xBFtext"s, "text/plain; charset=utf-8"},
        {"\xFE\xFFxx"s, "text/plain; charset=utf-16be"},
        {"text then \x01 binary"s, "application/octet-stream"},
        {"\x1B[0m colour"s, "text/plain; charset=utf-8"},  // ESC is not a binary byte
        {std::string(600, 'a') + '\0', "text/plain; charset=utf-8"},  // past the first 512 bytes
    };
    for (const auto& c : cases) EXPECT_EQ(sniffContentType(c.head), c.type) << c.head;
}

// ---- HTTP dates and conditions ---------------------------------------------

TEST(HttpDate, FormatsImfFixdate) {
    // Seconds since the epoch go in and IMF-fixdate text comes out; 951782400 falls on a leap day
    // and 4102444799 is the last second of 2099.
    EXPECT_EQ(formatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(formatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(formatHttpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
    EXPECT_EQ(formatHttpDate(4102444799), "Thu, 31 Dec 2099 23:59:59 GMT");
}

TEST(HttpDate, ParsesTheThreeForms) {
    struct Case { const char* text; std::optional<int64_t> want; };
    // The three accepted forms are IMF-fixdate, the two-digit-year form with a full weekday, and
    // the asctime form with the day padded by a space or a zero. The two-digit years 94 and 25
    // read as 1994 and 2025. Any other zone name, a one-digit day in fixdate, trailing text, an
    // impossible date, hour 24, an unknown weekday or ISO 8601 text is rejected.
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"Sun Nov  6 08:49:37 1994", 784111777},
        {"Sun Nov 06 08:49:37 1994", 784111777},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
        {"Wednesday, 01-Jan-25 00:00:00 GMT", 1735689600},  // two-digit year in this century
        {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
        {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Xyz, 06 Nov 1994 08:49:37 GMT", std::nullopt},
        {"1994-11-06T08:49:37Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseHttpDate(c.text), c.want) << c.text;
}

TEST(Conditions, Table) {
    // mtime is the instant that same names; before and after lie one second either side of it.
    const int64_t mtime = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
    const char* same = "Sun, 06 Nov 1994 08:49:37 GMT";
    const char* before = "Sun, 06 Nov 1994 08:49:36 GMT";
    const char* after = "Sun, 06 Nov 1994 08:49:38 GMT";
    using P = Precondition;
    struct Case {
        const char* name;
        const char* method;
        Conditions c;
        std::optional<int64_t> mtime;
        P want;
    };
    // No entity tag is passed to evaluateConditions, so a quoted tag never matches: in If-Match it
    // fails, and in If-None-Match the request proceeds with If-Modified-Since ignored. If-Match
    // "*" passes and skips If-Unmodified-Since. A failed If-Unmodified-Since wins on any method
    // and is checked before If-Modified-Since. If-Modified-Since counts only for GET and HEAD. An
    // unparsable date, or no mtime, leaves a header without effect. If-None-Match "*" answers
    // NotModified on GET but Failed on PUT.
    const Case cases[] = {
        {"no conditions", "GET", {}, mtime, P::Proceed},
        {"IMS same second", "GET", {.ifModifiedSince = same}, mtime, P::NotModified},
        {"IMS later", "HEAD", {.ifModifiedSince = after}, mtime, P::NotModified},
        {"IMS earlier", "GET", {.ifModifiedSince = before}, mtime, P::Proceed},
        {"IMS on POST ignored", "POST", {.ifModifiedSince = same}, mtime, P::Proceed},
        {"IMS unparsable", "GET", {.ifModifiedSince = "yesterday"}, mtime, P::Proceed},
        {"IMS without mtime", "GET", {.ifModifiedSince = same}, std::nullopt, P::Proceed},
        {"IUS earlier", "GET", {.ifUnmodifiedSince = before}, mtime, P::Failed},
        {"IUS earlier on POST", "POST", {.ifUnmodifiedSince = before}, mtime, P::Failed},
        {"IUS same", "GET", {.ifUnmodifiedSince = same}, mtime, P::Proceed},
        {"IUS unparsable", "GET", {.ifUnmodifiedSince = "soon"}, mtime, P::Proceed},
        {"If-Match star", "GET", {.ifMatch = "*", .ifUnmodifiedSince = before}, mtime, P::Proceed},
        {"If-Match tag", "GET", {.ifMatch = "\"abc\""}, mtime, P::Failed},
        {"If-None-Match star", "GET", {.ifNoneMatch = "*"}, mtime, P::NotModified},
        {"If-None-Match star on PUT", "PUT", {.ifNoneMatch = "*"}, mtime, P::Failed},
        {"If-None-Match tag beats IMS", "GET", {.ifNoneMatch = "\"abc\"", .ifModifiedSince = same}, mtime,
         P::Proceed},
        {"IUS fails before IMS", "GET", {.ifUnmodifiedSince = before, .ifModifiedSince = same}, mtime, P::Failed},
    };
    for (const auto& c : cases) EXPECT_EQ(evaluateConditions(c.method, c.c, c.mtime), c.want) << c.name;
}

TEST(Conditions, IfRange) {
    const int64_t mtime = 784111777;
    // An absent If-Range holds. A date holds only when it equals the mtime to the second. No
    // mtime, an entity tag (strong or weak) or garbage makes it fail, and then the Range header is
    // ignored.
    EXPECT_TRUE(ifRangeHolds("", mtime));
    EXPECT_TRUE(ifRangeHolds("Sun, 06 Nov 1994 08:49:37 GMT", mtime));
    EXPECT_FALSE(ifRangeHolds("Sun, 06 Nov 1994 08:49:38 GMT", mtime));  // exact match only
    EXPECT_FALSE(ifRangeHolds("Sun, 06 Nov 1994 08:49:37 GMT", std::nullopt));
    EXPECT_FALSE(ifRangeHolds("\"etag\"", mtime));
    EXPECT_FALSE(ifRangeHolds("W/\"etag\"", mtime));
    EXPECT_FALSE(ifRangeHolds("garbage", mtime));
}

// ---- Listings ---------------------------------------------------------------

TEST(Listing, EscapesSortsAndMarksDirectories) {
    // Entries come out in byte order, so '<' sorts before letters and the UTF-8 name comes last.
    // Directories get a trailing slash in both href and text. Hrefs are percent-encoded and then
    // HTML-escaped, so & becomes &amp;. The text is HTML-escaped, with quotes written as &#34; and
    // &#39;. A name whose first element holds a colon gets a "./" prefix so that the href cannot
    // be read as a URL scheme.
    std::string page = directoryListing({
        {"zeta.txt", false},
        {"<img src=x onerror=alert(1)>.html", false},
        {"javascript:alert(1)", false},
        {"a dir", true},
        {"q?&#\"'.txt", false},
        {"中文.md", false},
    });
    EXPECT_EQ(page,
              "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
              "<a href=\"%3Cimg%20src=x%20onerror=alert%281%29%3E.html\">&lt;img src=x onerror=alert(1)&gt;.html</a>\n"
              "<a href=\"a%20dir/\">a dir/</a>\n"
              "<a href=\"./javascript:alert%281%29\">javascript:alert(1)</a>\n"
              "<a href=\"q%3F&amp;%23%22%27.txt\">q?&amp;#&#34;&#39;.txt</a>\n"
              "<a href=\"zeta.txt\">zeta.txt</a>\n"
              "<a href=\"%E4%B8%AD%E6%96%87.md\">中文.md</a>\n"
              "</pre>\n");
}

TEST(Listing, RelativeUrl) {
    // Unreserved characters stay as they are, while CR, LF and '%' are percent-encoded; the "./"
    // prefix is added only when the colon falls in the first path element.
    EXPECT_EQ(relativeUrl("plain-name_1.~"), "plain-name_1.~");
    EXPECT_EQ(relativeUrl("a:b"), "./a:b");
    EXPECT_EQ(relativeUrl("dir/a:b"), "dir/a:b");  // the colon is past the first element
    EXPECT_EQ(relativeUrl("line\r\nbreak"), "line%0D%0Abreak");
    EXPECT_EQ(relativeUrl("100%"), "100%25");
}

// ---- serveFile on real files ------------------------------------------------

class ServeFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in tmpl in place, so tmpl then holds the name of the
        // directory it made; an ASSERT failing in SetUp stops the test before its body runs.
        char tmpl[] = "/tmp/lorewell-fs-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    void put(const std::string& rel, const std::string& content) {
        fs::create_directories(fs::path(dir + "/" + rel).parent_path());
        // The ofstream is a temporary, so the file is flushed and closed at the end of this
        // statement, before any serve call reads it.
        std::ofstream(dir + "/" + rel, std::ios::binary) << content;
    }
    // path is what the request asks for, while disk is appended to dir to give the file that
    // serveFile opens, so a test can make the two differ. Headers are set, so a repeated field
    // replaces the earlier value.
    Response serve(const std::string& path, const std::string& disk,
                   std::vector<std::pair<http::field, std::string>> headers = {}, std::string method = "GET",
                   std::string query = "") {
        Request r;
        r.method = std::move(method);
        r.path = path;
        r.rawQuery = std::move(query);
        for (auto& [f, v] : headers) r.headers.set(f, v);
        Response w;
        serveFile(w, r, dir + disk);
        return w;
    }
    // The whole body: inline text and file pieces read back from their descriptors.
    static std::string bodyOf(const Response& w) {
        std::string out = w.body();
        for (const auto& p : w.pieces()) {
            if (!p.file) {
                out += p.text;
                continue;
            }
            // A file piece is read back as length bytes at its own offset. pread leaves the
            // descriptor's position alone, so the pieces are read independently of one another.
            std::string buf(p.length, '\0');
            EXPECT_EQ(::pread(p.file->fd, buf.data(), p.length, static_cast<off_t>(p.offset)),
                      static_cast<ssize_t>(p.length));
            out += buf;
        }
        return out;
    }
    // Gives "" when the header is absent, which lets tests check that a header is missing. It is a
    // template so that both http::field values and header name strings work.
    template <class Name>
    static std::string header(const Response& w, Name name) {
        auto it = w.header().find(name);
        return it == w.header().end() ? "" : std::string(it->value());
    }

    std::string dir;
};

TEST_F(ServeFileTest, WholeFileStreamedFromDisk) {
    put("a.txt", "hello world");
    Response w = serve("/a.txt", "/a.txt");
    EXPECT_EQ(w.status(), 200u);
    EXPECT_EQ(bodyOf(w), "hello world");
    // An empty inline body shows that the content went out as a file piece only.
    EXPECT_TRUE(w.body().empty());  // nothing copied into memory
    EXPECT_EQ(header(w, http::field::content_type), "text/plain; charset=utf-8");
    EXPECT_EQ(header(w, http::field::accept_ranges), "bytes");
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/a.txt").c_str(), &st), 0);
    // Last-Modified is expected to carry only the whole seconds of the file's mtime.
    EXPECT_EQ(header(w, http::field::last_modified), formatHttpDate(st.st_mtim.tv_sec));
}

// The connection layer leaves HEAD's body out; the answer must be GET's so
// that its Content-Length is too.
TEST_F(ServeFileTest, HeadIsAnsweredLikeGet) {
    put("a.txt", "hello world");
    // The third value covers the multipart answer, whose length includes the boundaries and the
    // part headers.
    for (const char* range : {"", "bytes=0-1", "bytes=0-1,3-4"}) {
        Response get = serve("/a.txt", "/a.txt", {{http::field::range, range}});
        Response head = serve("/a.txt", "/a.txt", {{http::field::range, range}}, "HEAD");
        EXPECT_EQ(head.status(), get.status()) << range;
        EXPECT_EQ(head.contentLength(), get.contentLength()) << range;
        EXPECT_EQ(header(head, http::field::content_range), header(get, http::field::content_range)) << range;
    }
}

TEST_F(ServeFileTest, SingleRange) {
    put("a.txt", "0123456789");
    Response w = serve("/a.txt", "/a.txt", {{http::field::range, "bytes=2-4"}});
    EXPECT_EQ(w.status(), 206u);
    EXPECT_EQ(bodyOf(w), "234");
    // Content-Range names the last byte inclusively, 2-4 for three bytes, followed by the total
    // size.
    EXPECT_EQ(header(w, http::field::content_range), "bytes 2-4/10");
}

TEST_F(ServeFileTest, MultipleRangesAsMultipart) {
    put("a.txt", "0123456789");
    Response w = serve("/a.txt", "/a.txt", {{http::field::range, "bytes=0-1,-2"}});
    EXPECT_EQ(w.status(), 206u);
    std::string type = header(w, http::field::content_type);
    // The boundary is generated, so it is read back from Content-Type and used to build the
    // expected body.
    ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary=")) << type;
    std::string b = type.substr(type.find('=') + 1);
    // "-2" on 10 bytes resolves to 8-9. Each part carries its own Content-Range and the file's
    // content type, and the last delimiter ends in "--".
    EXPECT_EQ(bodyOf(w), "--" + b + "\r\nContent-Range: bytes 0-1/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n01"
                         "\r\n--" + b + "\r\nContent-Range: bytes 8-9/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n89"
                         "\r\n--" + b + "--\r\n");
    EXPECT_EQ(w.contentLength(), bodyOf(w).size());
}

TEST_F(ServeFileTest, RangeEdgeCases) {
    put("a.txt", "0123456789");
    put("empty.txt", "");
    struct Case { const char* file; const char* range; unsigned status; const char* body; const char* contentRange; };
    const Case cases[] = {
        {"/a.txt", "bytes=10-", 416, "416 Requested Range Not Satisfiable\n", "bytes */10"},
        {"/a.txt", "bytes=x", 416, "416 Requested Range Not Satisfiable\n", "bytes */10"},
        {"/a.txt", "bytes=0-5,0-5", 200, "0123456789", ""},   // more than the file: sent whole
        {"/a.txt", "lines=1-2", 200, "0123456789", ""},
        {"/empty.txt", "bytes=0-", 200, "", ""},               // empty files are sent whole
    };
    for (const auto& c : cases) {
        Response w = serve(c.file, c.file, {{http::field::range, c.range}});
        EXPECT_EQ(w.status(), c.status) << c.range;
        EXPECT_EQ(bodyOf(w), c.body) << c.range;
        EXPECT_EQ(header(w, http::field::content_range), c.contentRange) << c.range;
    }
    // A range on POST is not a range request.
    EXPECT_EQ(serve("/a.txt", "/a.txt", {{http::field::range, "bytes=0-1"}}, "POST").status(), 200u);
    // If-Range naming another time: the whole file.
    Response w = serve("/a.txt", "/a.txt",
                       {{http::field::range, "bytes=0-1"}, {http::field::if_range, "Thu, 01 Jan 1970 00:00:01 GMT"}});
    // The file was just written, so its mtime is not the 1970 date named in If-Range; the range is
    // therefore dropped.
    EXPECT_EQ(w.status(), 200u);
    EXPECT_EQ(bodyOf(w), "0123456789");
}

TEST_F(ServeFileTest, ConditionalAnswers) {
    put("a.txt", "x");
    // Last-Modified is taken from a first answer, so the If-Modified-Since value matches the
    // file's mtime exactly.
    std::string lm = header(serve("/a.txt", "/a.txt"), http::field::last_modified);
    Response notModified = serve("/a.txt", "/a.txt", {{http::field::if_modified_since, lm}});
    EXPECT_EQ(notModified.status(), 304u);
    EXPECT_EQ(notModified.contentLength(), 0u);
    // 304 and 412 answers carry no body and no Content-Type.
    EXPECT_EQ(header(notModified, http::field::content_type), "");
    Response failed = serve("/a.txt", "/a.txt", {{http::field::if_unmodified_since, "Thu, 01 Jan 1970 00:00:01 GMT"}});
    EXPECT_EQ(failed.status(), 412u);
    EXPECT_EQ(failed.contentLength(), 0u);
}

// "page" has no extension and "bin2" is not known, so both content types come from sniffing the
// content.
TEST_F(ServeFileTest, SniffsWhenTheExtensionIsUnknown) {
    put("page", "<!DOCTYPE html><title>t</title>");
    put("blob.bin2", std::string("\x00\x01\x02", 3));
    EXPECT_EQ(header(serve("/page", "/page"), http::field::content_type), "text/html; charset=utf-8");
    EXPECT_EQ(header(serve("/blob.bin2", "/blob.bin2"), http::field::content_type), "application/octet-stream");
}

TEST_F(ServeFileTest, Redirects) {
    put("sub/x.txt", "x");
    put("sub/index.html", "<p>i");
    struct Case { const char* path; const char* disk; const char* query; const char* location; };
    // A directory asked for without its trailing slash is redirected to a relative "sub/" that
    // keeps the query string. A path ending in index.html is redirected to "./". The last case has
    // no file on disk, which shows the redirect is decided from the request path before anything
    // is opened.
    const Case cases[] = {
        {"/sub", "/sub", "", "sub/"},
        {"/sub", "/sub", "a=1", "sub/?a=1"},
        {"/sub/index.html", "/sub/index.html", "", "./"},
        {"/index.html", "/nothing/index.html", "", "./"},  // decided by the path, before opening
    };
    for (const auto& c : cases) {
        Response w = serve(c.path, c.disk, {}, "GET", c.query);
        EXPECT_EQ(w.status(), 301u) << c.path;
        EXPECT_EQ(header(w, http::field::location), c.location) << c.path;
    }
    fs::create_directory(dir + "/we ird?#");
    // The Location value percent-encodes the space, '?' and '#' so that they stay part of the
    // name.
    EXPECT_EQ(header(serve("/we ird?#", "/we ird?#"), http::field::location), "we%20ird%3F%23/");
}

TEST_F(ServeFileTest, DirectoryIndexOrListing) {
    put("sub/index.html", "<p>index");
    put("list/b.txt", "b");
    put("list/a/inner.txt", "a");
    put("list/<x>.txt", "x");
    // With an index.html present, the directory answers with that file's bytes as HTML instead of
    // a listing.
    Response index = serve("/sub/", "/sub/");
    EXPECT_EQ(index.status(), 200u);
    EXPECT_EQ(bodyOf(index), "<p>index");
    EXPECT_EQ(header(index, http::field::content_type), "text/html; charset=utf-8");

    Response listing = serve("/list/", "/list/");
    EXPECT_EQ(listing.status(), 200u);
    EXPECT_EQ(header(listing, http::field::content_type), "text/html; charset=utf-8");
    // Without an index, the listing shows the entries sorted, the nested directory with a slash,
    // and the '<' and '>' of a file name escaped in both href and text.
    EXPECT_EQ(bodyOf(listing),
              "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
              "<a href=\"%3Cx%3E.txt\">&lt;x&gt;.txt</a>\n<a href=\"a/\">a/</a>\n<a href=\"b.txt\">b.txt</a>\n</pre>\n");
}

TEST_F(ServeFileTest, OpenFailures) {
    put("a.txt", "x");
    // A FIFO with no writer would block a plain open for reading, so the expected 403 shows it is
    // refused without waiting.
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0644), 0);
    struct Case { const char* path; unsigned status; const char* body; };
    const Case cases[] = {
        {"/missing.txt", 404, "404 page not found\n"},
        {"/a.txt/more", 404, "404 page not found\n"},  // a file used as a directory
        {"/fifo", 403, "403 Forbidden\n"},           // answered at once, no wait for a writer
    };
    for (const auto& c : cases) {
        Response w = serve(c.path, c.path);
        EXPECT_EQ(w.status(), c.status) << c.path;
        EXPECT_EQ(w.body(), c.body) << c.path;
        // Every error answer is plain text with nosniff, whichever status it has.
        EXPECT_EQ(header(w, http::field::content_type), "text/plain; charset=utf-8");
        EXPECT_EQ(header(w, "X-Content-Type-Options"), "nosniff");
    }
}

// Root may read any file whose mode forbids it; a write-only kernel
// setting refuses reading even to root (drop_caches is there on every kernel).
std::string unreadableFile(const std::string& dir) {
    // A non-root user cannot read a file with mode 0. Root can, so for root a /proc/sys/vm entry
    // that exists but fails an R_OK check is used instead, and "" is returned when neither entry
    // qualifies.
    if (::geteuid() != 0) {
        std::string p = dir + "/secret.txt";
        std::ofstream(p) << "secret";
        ::chmod(p.c_str(), 0);
        return p;
    }
    for (const char* p : {"/proc/sys/vm/compact_memory", "/proc/sys/vm/drop_caches"})
        if (::access(p, F_OK) == 0 && ::access(p, R_OK) != 0) return p;
    return "";
}

TEST_F(ServeFileTest, PermissionDeniedIs403) {
    std::string target = unreadableFile(dir);
    ASSERT_FALSE(target.empty()) << "running as root and no write-only file under /proc/sys/vm to stand for a "
                                    "file root cannot read";
    // For root, the /proc entry is reached through a symlink so that the request path is the same
    // in both cases.
    if (target != dir + "/secret.txt") fs::create_symlink(target, dir + "/secret.txt");
    Response w = serve("/secret.txt", "/secret.txt");
    EXPECT_EQ(w.status(), 403u);
    EXPECT_EQ(w.body(), "403 Forbidden\n");
}

// ---- handleStatic without the router in front ------------------------------

class StaticHandlerTest : public ServeFileTest {
protected:
    // Each call builds a fresh Store rooted at dir/data and Handlers with two null pointers, then
    // calls handleStatic directly, with no router in front.
    Response get(const std::string& path) {
        Store store(dir + "/data");
        Handlers h(&store, nullptr, nullptr);
        Request r;
        r.method = "GET";
        r.path = path;
        Response w;
        h.handleStatic(w, r);
        return w;
    }
};

TEST_F(StaticHandlerTest, FrontPageAndFallback) {
    put("data/static/app.js", "js");
    EXPECT_EQ(get("/").status(), 404u);  // neither page
    put("lorewell.html", "fallback");
    EXPECT_EQ(bodyOf(get("/")), "fallback");
    EXPECT_EQ(bodyOf(get("/lorewell.html")), "fallback");
    EXPECT_EQ(get("/other.html").status(), 404u);  // the fallback is for the front page only
    put("data/static/lorewell.html", "static");
    EXPECT_EQ(bodyOf(get("/")), "static");
    EXPECT_EQ(bodyOf(get("/app.js")), "js");

    Response missing = get("/nothing");
    EXPECT_EQ(missing.status(), 404u);
    EXPECT_EQ(missing.body(), "404 page not found\n");
    EXPECT_EQ(header(missing, http::field::content_type), "text/plain; charset=utf-8");
    EXPECT_EQ(header(missing, "X-Content-Type-Options"), "nosniff");
}

TEST_F(StaticHandlerTest, UncleanPathsNeverLeaveTheStaticDirectory) {
    put("data/static/ok.txt", "ok");
    put("data/secret.txt", "secret");
    put("secret.txt", "secret");
    put("data/static/..\\secret.txt", "inside");  // a backslash is an ordinary byte here
    // Secret files exist both at dir and at dir/data, so any escape would show "secret" instead of
    // the 404 body. The 26-byte string keeps its embedded NUL. Paths without a leading slash, and
    // the empty path, are refused as well.
    const std::string cases[] = {
        "/../secret.txt",
        "/../../secret.txt",
        "/sub/../../secret.txt",
        "/..",
        std::string("/ok.txt\0/../../secret.txt", 26),
        std::string("/\0", 2),
        "secret.txt",
        "",
    };
    for (const auto& path : cases) {
        Response w = get(path);
        EXPECT_EQ(w.status(), 404u) << path;
        EXPECT_EQ(bodyOf(w), "404 page not found\n") << path;
    }
    // The backslash is not a separator, so this name stays inside the static directory and its own
    // file is served.
    EXPECT_EQ(bodyOf(get("/..\\secret.txt")), "inside");
}

}  // namespace
