/*
 * Tests a multipart/form-data parser. boundaryOf pulls the boundary from a Content-Type, and
 * Reader walks the parts of a body as views into it. findFile returns the first part under a field
 * name that carries a file name, and locateFile finds where that file's content starts in a body
 * that may be cut short. The helpers build CRLF parts delimited by --XyZ to match kType, with kEnd
 * as the closing delimiter.
 */
#include "multipart.h"

#include <gtest/gtest.h>

namespace {

const std::string kType = "multipart/form-data; boundary=XyZ";

// A part as a browser writes it, with CRLF line ends.
std::string part(const std::string& disposition, const std::string& content, const std::string& type = "") {
    // The blank line ends the headers. The CRLF after the content belongs to the next delimiter,
    // not to the content.
    std::string s = "--XyZ\r\nContent-Disposition: " + disposition + "\r\n";
    if (!type.empty()) s += "Content-Type: " + type + "\r\n";
    return s + "\r\n" + content + "\r\n";
}
const std::string kEnd = "--XyZ--\r\n";

}  // namespace

// Type and parameter names match case-insensitively, a quoted value may hold spaces and colons,
// and other parameters may come first. A missing, empty, unclosed or repeated boundary is an
// error, as is any type other than multipart/form-data.
TEST(MultipartBoundary, FromTheContentType) {
    struct Case {
        std::string contentType;
        std::optional<std::string> boundary;  // none: an error
    } cases[] = {
        {"multipart/form-data; boundary=abc", "abc"},
        {"Multipart/Form-Data;BOUNDARY=abc", "abc"},
        {"multipart/form-data; boundary=\"a b:c\"", "a b:c"},
        {"multipart/form-data; charset=utf-8; boundary=----WebKitFormBoundary7MA4YWxk", "----WebKitFormBoundary7MA4YWxk"},
        {"multipart/form-data", std::nullopt},
        {"multipart/form-data; boundary=", std::nullopt},
        {"multipart/form-data; boundary=\"\"", std::nullopt},
        {"multipart/form-data; boundary=\"open", std::nullopt},
        {"multipart/form-data; boundary=a; boundary=b", std::nullopt},
        {"multipart/mixed; boundary=abc", std::nullopt},
        {"application/json", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto b = multipart::boundaryOf(c.contentType);
        if (c.boundary) {
            ASSERT_TRUE(b) << c.contentType << ": " << b.error().message;
            EXPECT_EQ(*b, *c.boundary);
        } else {
            EXPECT_FALSE(b) << c.contentType;
        }
    }
}

TEST(MultipartReader, PartsWithAndWithoutContentType) {
    // The preamble before the first delimiter and the epilogue after the closing one are ignored,
    // even though the epilogue holds a delimiter-like line. The length 12 keeps the NUL byte, and
    // the CRLF--XyZ inside the content is followed by x, so it does not end the part.
    std::string body = "preamble text\r\n" + part("form-data; name=\"title\"", "hello") +
                       part("form-data; name=\"file\"; filename=\"a.docx\"", std::string("bin\0\r\n--XyZx", 12),
                            "application/octet-stream") +
                       part("form-data; name=\"empty\"", "") + kEnd + "epilogue --XyZ\r\n";
    multipart::Reader r(body, "XyZ");
    auto p1 = r.next();
    // next yields an error, a part, or an empty value once the closing delimiter is reached.
    ASSERT_TRUE(p1 && *p1) << (p1 ? "" : p1.error().message);
    EXPECT_EQ((*p1)->name, "title");
    EXPECT_FALSE((*p1)->filename);
    EXPECT_EQ((*p1)->contentType, "");
    EXPECT_EQ((*p1)->body, "hello");
    auto p2 = r.next();
    ASSERT_TRUE(p2 && *p2);
    EXPECT_EQ((*p2)->name, "file");
    EXPECT_EQ((*p2)->filename, "a.docx");
    EXPECT_EQ((*p2)->contentType, "application/octet-stream");
    EXPECT_EQ((*p2)->body, std::string("bin\0\r\n--XyZx", 12));  // a look-alike is content
    // The views point into the body: nothing was copied.
    EXPECT_GE((*p2)->body.data(), body.data());
    EXPECT_LE((*p2)->body.data() + (*p2)->body.size(), body.data() + body.size());
    auto p3 = r.next();
    ASSERT_TRUE(p3 && *p3);
    EXPECT_EQ((*p3)->body, "");
    auto end = r.next();
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
}

// Disposition type and parameter names match case-insensitively, and unquoted values are accepted.
// Backslash unescapes only a quote: C:\dir stays as written. A UTF-8 percent-encoded filename*
// takes precedence, while another charset or a bad escape falls back to filename. Paths are
// returned unchanged, and an empty filename makes the part a plain value.
TEST(MultipartFindFile, FileNames) {
    struct Case {
        std::string disposition;
        std::optional<std::string> filename;  // none: no file part found
    } cases[] = {
        {"form-data; name=\"file\"; filename=\"a.docx\"", "a.docx"},
        {"form-data; name=file; filename=a.docx", "a.docx"},
        {"Form-Data; NAME=\"file\"; FileName=\"a.docx\"", "a.docx"},
        {"form-data; name=\"file\"; filename=\"say \\\"hi\\\".docx\"", "say \"hi\".docx"},
        {"form-data; name=\"file\"; filename=\"C:\\dir\\a.docx\"", "C:\\dir\\a.docx"},
        {"form-data; name=\"file\"; filename=\"\xE6\x8A\xA5\xE5\x91\x8A.docx\"", "\xE6\x8A\xA5\xE5\x91\x8A.docx"},
        {"form-data; name=\"file\"; filename=\"fallback.docx\"; filename*=UTF-8''%E6%8A%A5.docx", "\xE6\x8A\xA5.docx"},
        {"form-data; name=\"file\"; filename*=utf-8'zh'a%20b.docx", "a b.docx"},
        {"form-data; name=\"file\"; filename=\"ok.docx\"; filename*=ISO-8859-1''x.docx", "ok.docx"},
        {"form-data; name=\"file\"; filename=\"ok.docx\"; filename*=UTF-8''bad%zz", "ok.docx"},
        {"form-data; name=\"file\"; filename=\"../../notes/a.docx\"", "../../notes/a.docx"},
        {"form-data; name=\"file\"; filename=\"/\"", "/"},
        {"form-data; name=\"file\"; filename=\"\"", std::nullopt},  // a plain value
        {"form-data; name=\"file\"", std::nullopt},
        {"form-data; name=\"upload\"; filename=\"a.docx\"", std::nullopt},
        {"attachment; name=\"file\"; filename=\"a.docx\"", std::nullopt},
        {"form-data; name=\"file\"; filename=\"a.docx", std::nullopt},  // unclosed quote
    };
    for (const auto& c : cases) {
        std::string body = part(c.disposition, "data") + kEnd;
        auto f = multipart::findFile(kType, body, "file");
        // A missing or non-matching file part is not an error: findFile still succeeds, with an
        // empty result.
        ASSERT_TRUE(f) << c.disposition << ": " << f.error().message;
        if (c.filename) {
            ASSERT_TRUE(*f) << c.disposition;
            EXPECT_EQ(*(*f)->filename, *c.filename);
            EXPECT_EQ((*f)->body, "data");
        } else {
            EXPECT_FALSE(*f) << c.disposition;
        }
    }
}

// The plain value named file and the file part named other are skipped. Of the two file parts
// named file, the first is returned.
TEST(MultipartFindFile, FirstFilePartOfTheNameWins) {
    std::string body = part("form-data; name=\"file\"", "value") +
                       part("form-data; name=\"other\"; filename=\"o.txt\"", "other") +
                       part("form-data; name=\"file\"; filename=\"one.txt\"", "one") +
                       part("form-data; name=\"file\"; filename=\"two.txt\"", "two") + kEnd;
    auto f = multipart::findFile(kType, body, "file");
    ASSERT_TRUE(f && *f);
    EXPECT_EQ((*f)->filename, "one.txt");
    EXPECT_EQ((*f)->body, "one");
}

// Delimiters may use bare LF and may be followed by spaces or tabs, and the final -- needs no line
// end. Only the line end just before a delimiter is removed, so content ending in CRLF keeps it,
// and an inner CRLF survives in an LF body. An empty part may have its delimiter straight after
// the header block.
TEST(MultipartFindFile, LineEnds) {
    struct Case {
        const char* label;
        std::string body;
        std::string content;
    } cases[] = {
        {"bare LF", "--XyZ\nContent-Disposition: form-data; name=\"file\"; filename=\"a\"\n\nx\r\ny\n--XyZ--\n", "x\r\ny"},
        {"padding after boundary", "--XyZ  \t\r\nContent-Disposition: form-data; name=file; filename=a\r\n\r\nz\r\n--XyZ \r\n"
                                    "Content-Disposition: form-data; name=b\r\n\r\n\r\n--XyZ--",
         "z"},
        {"content ending in CRLF", part("form-data; name=file; filename=a", "line\r\n") + kEnd, "line\r\n"},
        {"no final CRLF", part("form-data; name=file; filename=a", "q") + "--XyZ--", "q"},
        {"empty body without its line", "--XyZ\r\nContent-Disposition: form-data; name=file; filename=a\r\n\r\n--XyZ--\r\n", ""},
    };
    for (const auto& c : cases) {
        auto f = multipart::findFile(kType, c.body, "file");
        ASSERT_TRUE(f) << c.label << ": " << f.error().message;
        ASSERT_TRUE(*f) << c.label;
        EXPECT_EQ((*f)->body, c.content) << c.label;
    }
}

// A complete file part is not enough: a missing closing delimiter, or truncation in a later part,
// still fails. Every failure carries a non-empty message.
TEST(MultipartFindFile, MalformedBodiesFail) {
    std::string good = part("form-data; name=\"file\"; filename=\"a.docx\"", "data");
    struct Case {
        const char* label;
        std::string contentType, body;
    } cases[] = {
        {"not multipart", "application/json", "{}"},
        {"no boundary", "multipart/form-data", good + kEnd},
        {"empty body", kType, ""},
        {"boundary never found", kType, "just text"},
        {"missing closing boundary", kType, good},
        {"truncated inside content", kType, good.substr(0, good.size() - 3)},
        {"truncated inside headers", kType, "--XyZ\r\nContent-Disposition: form-da"},
        {"ends after the boundary line", kType, good + "--XyZ\r\n"},
        {"ends right after a boundary", kType, good + "--XyZ"},
        {"header without colon", kType, "--XyZ\r\nbroken header\r\n\r\ndata\r\n" + kEnd},
        {"truncated after the file part", kType, good + part("form-data; name=\"x\"", "y").substr(0, 20)},
    };
    for (const auto& c : cases) {
        auto f = multipart::findFile(c.contentType, c.body, "file");
        EXPECT_FALSE(f) << c.label;
        if (!f) {
            EXPECT_FALSE(f.error().message.empty());
        }
    }
}

// A body with only a closing delimiter succeeds with no part.
TEST(MultipartFindFile, NoPartsAtAll) {
    auto f = multipart::findFile(kType, "ignored preamble\r\n--XyZ--\r\n", "file");
    ASSERT_TRUE(f);
    EXPECT_FALSE(*f);
}

TEST(MultipartFindFile, LargeBinaryContent) {
    // 8 MiB of varied binary bytes must come back whole and unchanged.
    std::string content(8 << 20, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 3);
    std::string body = part("form-data; name=\"file\"; filename=\"big.bin\"", content) + kEnd;
    auto f = multipart::findFile(kType, body, "file");
    ASSERT_TRUE(f && *f);
    EXPECT_TRUE((*f)->body == content);
}

// For every prefix length n, once locateFile finds the file it must report the same content start
// as findFile on the whole body. It must not lose the file again at a longer prefix, and the start
// never exceeds n. A wrong type, or no file part under the name, gives no location.
TEST(MultipartLocateFile, EveryPrefixAgreesWithTheWholeBody) {
    std::string content = "bin\r\n--XyZx\r\n--Xy" + std::string(300, 'c');
    const std::string bodies[] = {
        "preamble\r\n" + part("form-data; name=\"title\"", "hello") +
            part("form-data; name=\"file\"; filename*=UTF-8''%E6%95%B0.txt", content, "text/plain") + kEnd,
        part("form-data; name=\"file\"", "a value") + part("form-data; name=\"file\"; filename=\"f.bin\"", content) +
            part("form-data; name=\"file\"; filename=\"later\"", "x") + kEnd,
        "--XyZ\nContent-Disposition: form-data; name=\"file\"; filename=\"lf\"\n\n" + content + "\n--XyZ--\n",
    };
    for (const auto& body : bodies) {
        auto whole = multipart::findFile(kType, body, "file");
        ASSERT_TRUE(whole && *whole);
        // The offset of the file's content within the body, taken from the view findFile returns.
        size_t start = static_cast<size_t>((*whole)->body.data() - body.data());
        bool seen = false;
        for (size_t n = 0; n <= body.size(); ++n) {
            auto at = multipart::locateFile(kType, std::string_view(body).substr(0, n), "file");
            if (!at) {
                EXPECT_FALSE(seen) << "lost again at " << n;
                continue;
            }
            seen = true;
            EXPECT_EQ(at->bodyStart, start) << n;
            EXPECT_EQ(at->filename, *(*whole)->filename);
            EXPECT_LE(at->bodyStart, n);
            // body[5] is '\n' only in the bare-LF body, whose first line is --XyZ, so the
            // delimiter follows the line end of the first boundary line.
            EXPECT_EQ(at->delimiter, body[5] == '\n' ? "\n--XyZ" : "\r\n--XyZ");
        }
        EXPECT_TRUE(seen);
    }
    EXPECT_FALSE(multipart::locateFile("text/plain", part("form-data; name=file; filename=a", "x"), "file"));
    EXPECT_FALSE(multipart::locateFile(kType, part("form-data; name=other; filename=a", "x") + kEnd, "file"));
}
