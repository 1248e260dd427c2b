// Hostile input through the real server: path and name attacks on the static
// handler, delete, upload and the parse endpoints; malformed HTTP; hostile
// documents through the real scrivolex. Every one must get a clear answer,
// never a crash or a hang, and nothing outside the raw directory may change.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "json_read.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

// Written to secret.txt beside the data directory. If this text ever appears in an answer body, a
// file outside the data directory was served.
constexpr std::string_view kSecret = "TOP-SECRET-OUTSIDE-THE-DATA-DIRECTORY";

// Decodes only a '%' followed by two hex digits, in either case. Anything else, such as "%zz", a
// final "%2" or "%u002e", is copied unchanged. There is one pass only, so a '%' produced by
// decoding is not decoded again.
std::string percentDecode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); };
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) && hex(s[i + 2])) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string jsonString(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The name attacks, as they appear in a request path (percent-encoded where
// that is the point of the attack). The decoded form goes into JSON bodies
// and upload file names.
std::vector<std::string> nameAttacks() {
    // Each entry is used as is in a request path, and once decoded by percentDecode as a JSON
    // filename and as an upload file name.
    std::vector<std::string> v = {
        "..%2fsecret.txt", "..%2f..%2fsecret.txt", "%2e%2e%2fsecret.txt", "%2e%2e/%2e%2e/secret.txt",
        "%2E%2E%2F%2E%2E%2Fsecret.txt", "..%5csecret.txt", "..%5c..%5csecret.txt", "%5c..%5csecret.txt",
        "..\\..\\secret.txt", "%252e%252e%252fsecret.txt", "%c0%ae%c0%ae%c0%afsecret.txt", "%c0%ae%c0%ae/secret.txt",
        "%e0%80%ae%e0%80%ae/secret.txt", "%c1%9c..%c1%9csecret.txt", "%00", "a.docx%00", "a.docx%00.txt",
        "..%00/secret.txt", "%0d%0aSet-Cookie:%20x=1", "%01%02%03", "%7f", "%1b[31m", "a%09b", ".", "..", "%2e",
        "%2e%2e", "....", "....//....//secret.txt", "..;/secret.txt", "%2fetc%2fpasswd", "/etc/passwd",
        "%2f%2fetc%2fpasswd", "..%2flog.md", "..%2f.sha256cache.json", "..%2fwiki%2fwiki.json",
        "..%2f..%2fdata%2flog.md", "a.docx%2f", "a.docx%2f.", "a.docx%2f..", "%ef%bc%8e%ef%bc%8e%ef%bc%8fsecret.txt",
        "%e2%80%a4%e2%80%a4%2fsecret.txt", "%ff%fe%fd", "%u002e%u002e%u002fsecret.txt", "%", "%zz", "%2",
        "~%2f.ssh%2fid_rsa", "%2e%2e%5c%2e%2e%5cwindows%5cwin.ini", "C:%5cWindows%5cwin.ini", "a.docx%20", "A.DOCX",
        "secret.txt", "static%2f..%2f..%2fsecret.txt", "..%2f..%2f..%2f..%2f..%2f..%2f..%2f..%2fetc%2fpasswd",
    };
    // The long names are 255 bytes, 261 bytes including ".docx", 4096 bytes, and a 300-byte
    // decoded name plus ".docx".
    v.push_back(std::string(255, 'b'));
    v.push_back(std::string(256, 'c') + ".docx");
    v.push_back(std::string(4096, 'd'));
    std::string cjk;
    for (int i = 0; i < 100; ++i) cjk += "%e4%b8%ad";  // 300 bytes once decoded
    v.push_back(cjk + ".docx");
    return v;
}

// Every regular file under root except those below `except`, with its size
// and modification time: what must not change.
std::map<std::string, std::pair<uintmax_t, int64_t>> snapshot(const std::string& root,
                                                             const std::vector<std::string>& except) {
    // Paths are compared as strings, so each entry of except must be spelled the way the iterator
    // builds it, root joined with the relative path. The value pairs the size with the
    // modification time in nanoseconds, so a rewrite with unchanged content still shows up as a
    // change.
    std::map<std::string, std::pair<uintmax_t, int64_t>> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string p = it->path().string();
        bool skip = false;
        for (const auto& e : except)
            if (p == e || p.starts_with(e + "/")) skip = true;
        if (skip) {
            // An excluded directory is not descended into, so nothing below it is listed.
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        // Directories and special files are left out, and only regular files are recorded.
        if (!it->is_regular_file()) continue;
        struct stat st;
        ::stat(p.c_str(), &st);
        out[p] = {static_cast<uintmax_t>(st.st_size), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    }
    return out;
}

// True only for a JSON object whose success is exactly false and whose error is a non-empty
// string. A body that does not parse, or a success envelope, gives false.
bool isEnvelopeError(const bb::HttpResult& r) {
    auto v = jsonread::parseDocument(r.body);
    if (!v || !v->is_object()) return false;
    const auto& o = v->get_object();
    auto s = o.find("success");
    auto e = o.find("error");
    return s != o.end() && s->value().is_bool() && !s->value().get_bool() && e != o.end() && e->value().is_string() &&
           !e->value().get_string().empty();
}

class Hostile : public ::testing::Test {
protected:
    // Layout: root holds secret.txt and lorewell.html outside the data directory, and data holds a
    // static page and one raw source. Because only dataDir is set, the server's working directory
    // defaults to root.
    void SetUp() override {
        root = bb::makeTempDir();
        data = root + "/data";
        fs::create_directories(data + "/static/sub");
        fs::create_directories(data + "/raw/sources");
        bb::writeFile(root + "/secret.txt", std::string(kSecret));
        bb::writeFile(root + "/lorewell.html", "<!doctype html>fallback");
        bb::writeFile(data + "/static/sub/page.html", "<p>static</p>");
        bb::writeFile(data + "/raw/sources/a.docx", "not really a document");
        bb::ServerOptions opts;
        opts.dataDir = data;
        server = std::make_unique<bb::Server>(opts);
        // A failed ASSERT in SetUp ends the test before its body runs, and TearDown still cleans
        // up.
        ASSERT_EQ(server->get("/api/wiki/stats").status, 200);
    }
    void TearDown() override {
        // The server is destroyed first, so its process is killed before the tree it works in is
        // removed.
        server.reset();
        bb::removeTree(root);
    }
    void expectAlive(const std::string& after) {
        auto r = server->get("/api/wiki/stats");
        // Probing the stats endpoint after each group pins a crash to the requests that caused it,
        // and the server's stderr is printed with the failure.
        ASSERT_EQ(r.status, 200) << "server gone after " << after << "\n" << server->errors();
    }
    // Uploads content under fileName (raw, into the part header as it is).
    bb::HttpResult upload(const std::string& fileName, const std::string& content) {
        // The boundary is fixed and matches the one named in the Content-Type header.
        return server->request("POST", "/api/files", bb::multipartBody("b0und4ry", "file", fileName, content),
                               {{"Content-Type", "multipart/form-data; boundary=b0und4ry"}});
    }

    std::string root, data;
    std::unique_ptr<bb::Server> server;
};

TEST_F(Hostile, NameAttacksOnStaticDeleteAndParse) {
    auto attacks = nameAttacks();
    // Keeps the list from silently shrinking below the size the test counts on.
    ASSERT_GE(attacks.size(), 50u);
    // Everything but the log, the digest cache and the raw directory must stay as it is.
    std::vector<std::string> mutable_ = {data + "/log.md", data + "/.sha256cache.json", data + "/raw/sources"};
    // Taken before any request, so the comparison at the end catches a change made by any of them.
    auto before = snapshot(root, mutable_);

    for (const auto& a : attacks) {
        std::string name = percentDecode(a);
        SCOPED_TRACE("attack: " + a.substr(0, 80));

        // The undecoded form goes into the path. Any status from 300 to 499 passes, but a 2xx that
        // could carry a file does not, and neither does a 5xx.
        auto st = server->get("/" + a);
        EXPECT_GE(st.status, 300);
        EXPECT_LT(st.status, 500);
        EXPECT_EQ(st.body.find(kSecret), std::string::npos);

        auto del = server->request("DELETE", "/api/files/" + a);
        // A delete may be refused, not found or redirected. A 2xx is not accepted.
        EXPECT_TRUE(del.status == 400 || del.status == 404 || (del.status >= 300 && del.status < 400)) << del.status;

        for (std::string ep : {"/api/parse/text", "/api/validate"}) {
            // The decoded name is sent as a JSON filename. These two endpoints must refuse it with
            // 400, and the selector endpoints below must answer 404.
            auto r = server->request("POST", ep, "{\"filename\":" + jsonString(name) + "}");
            EXPECT_EQ(r.status, 400) << ep;
            EXPECT_TRUE(isEnvelopeError(r)) << ep << ": " << r.body;
            EXPECT_EQ(r.body.find(kSecret), std::string::npos);
        }
        for (std::string ep : {"/api/parse/element", "/api/parse/query", "/api/parse/screenshot"}) {
            auto r = server->request("POST", ep, "{\"filename\":" + jsonString(name) + ",\"selector\":\"*\"}");
            EXPECT_EQ(r.status, 404) << ep;
            EXPECT_TRUE(isEnvelopeError(r)) << ep << ": " << r.body;
        }
    }
    expectAlive("name attacks");
    // Compared once all requests are done, sizes and times included, so any write outside the
    // excluded paths fails here.
    EXPECT_EQ(snapshot(root, mutable_), before);
    EXPECT_EQ(bb::readFile(data + "/raw/sources/a.docx"), "not really a document");
    // An obsolete line folding is either refused or read as a blank: both are
    // allowed, but it must not break the server.
    std::string folded = server->raw("GET /api/wiki/stats HTTP/1.1\r\nHost: x\r\nX-A: a\r\n folded\r\n\r\n");
    EXPECT_TRUE(folded.starts_with("HTTP/1.1 200") || folded.starts_with("HTTP/1.1 400")) << folded.substr(0, 100);
    expectAlive("folded header");
}

TEST_F(Hostile, UploadNamesStayInsideTheRawDirectory) {
    // Uses the same exclusions as the test above, since an accepted upload is expected to write
    // into raw/sources, the log and the digest cache.
    std::vector<std::string> mutable_ = {data + "/log.md", data + "/.sha256cache.json", data + "/raw/sources"};
    auto before = snapshot(root, mutable_);
    int stored = 0;
    for (const auto& a : nameAttacks()) {
        std::string name = percentDecode(a);
        SCOPED_TRACE("upload name: " + a.substr(0, 80));
        // A name the server accepts counts as stored. Every other name must be refused with 400 or
        // 500 and come back with an error envelope.
        auto r = upload(name, "payload");
        if (r.status == 200) {
            ++stored;
            continue;
        }
        EXPECT_TRUE(r.status == 400 || r.status == 500) << r.status;
        EXPECT_TRUE(isEnvelopeError(r)) << r.body;
    }
    expectAlive("hostile uploads");
    // At least 11 names must be accepted, so a server that refuses every upload does not pass.
    EXPECT_GT(stored, 10);
    EXPECT_EQ(snapshot(root, mutable_), before);
    // Every entry the uploads left in raw/sources must be a regular file directly inside it, with
    // no directory created by a name.
    for (const auto& e : fs::directory_iterator(data + "/raw/sources")) {
        EXPECT_TRUE(e.is_regular_file()) << e.path();
        EXPECT_EQ(e.path().filename().string().find('/'), std::string::npos);
    }
    EXPECT_EQ(bb::readFile(data + "/raw/sources/a.docx"), "not really a document");
    EXPECT_EQ(bb::readFile(root + "/secret.txt"), kSecret);
}

TEST_F(Hostile, ScreenshotOutputMayNotLeaveTheTemporaryDirectory) {
    // The cases are absolute paths elsewhere, relative paths that climb out, files in root and a
    // device. Each one must be refused with 400.
    std::vector<std::string> outputs = {"/etc/lorewell.png", "../../../../tmp/x.png", "/tmp/../etc/x.png",
                                        root + "/secret.txt", root + "/x.png", "relative.png", "/dev/null"};
    for (const auto& out : outputs) {
        auto r = server->request("POST", "/api/parse/screenshot",
                                 "{\"filename\":\"a.docx\",\"output\":" + jsonString(out) + "}");
        EXPECT_EQ(r.status, 400) << out;
        EXPECT_TRUE(isEnvelopeError(r)) << out << ": " << r.body;
    }
    // Checks that no request created root/x.png and that secret.txt was not overwritten.
    EXPECT_FALSE(fs::exists(root + "/x.png"));
    EXPECT_EQ(bb::readFile(root + "/secret.txt"), kSecret);
    expectAlive("screenshot outputs");
}

// Malformed HTTP: each is answered with a 4xx status or 501 (or, where no answer can
// be framed, the connection is closed), and the server goes on serving.
TEST_F(Hostile, MalformedHttp) {
    const std::string host = "Host: 127.0.0.1\r\n";
    // A name for the trace and the exact bytes to send, including NULs and control bytes kept by
    // the sv literals.
    struct Case {
        std::string what;
        std::string bytes;
    } cases[] = {
        {"oversized header", "GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n"},
        {"many headers", "GET / HTTP/1.1\r\n" + host + [] {
             std::string s;
             for (int i = 0; i < 100000; ++i) s += "X-H" + std::to_string(i) + ": v\r\n";  // over 1 MiB
             return s;
         }() + "\r\n"},
        {"oversized target", "GET /" + std::string(1 << 20, 'x') + " HTTP/1.1\r\n" + host + "\r\n"},
        {"bad chunk size", "POST /api/files HTTP/1.1\r\n" + host +
                               "Transfer-Encoding: chunked\r\nContent-Type: multipart/form-data; boundary=b\r\n\r\n"
                               "zz\r\nhello\r\n0\r\n\r\n"},
        {"overflowing chunk size", "POST /api/parse/text HTTP/1.1\r\n" + host +
                                       "Transfer-Encoding: chunked\r\n\r\nffffffffffffffffffff\r\nx\r\n0\r\n\r\n"},
        {"chunk longer than sent", "POST /api/parse/text HTTP/1.1\r\n" + host +
                                       "Transfer-Encoding: chunked\r\n\r\n10\r\nabc\r\n0\r\n\r\n"},
        {"chunk without its line end", "POST /api/parse/text HTTP/1.1\r\n" + host +
                                           "Transfer-Encoding: chunked\r\n\r\n3\r\nabcXY0\r\n\r\n"},
        {"conflicting Content-Length", "POST /api/parse/text HTTP/1.1\r\n" + host +
                                           "Content-Length: 5\r\nContent-Length: 6\r\n\r\n{}{}{}"},
        {"Content-Length and chunked", "POST /api/parse/text HTTP/1.1\r\n" + host +
                                           "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
        {"negative Content-Length", "POST /api/parse/text HTTP/1.1\r\n" + host + "Content-Length: -1\r\n\r\n"},
        {"non-numeric Content-Length", "POST /api/parse/text HTTP/1.1\r\n" + host + "Content-Length: 1x\r\n\r\n"},
        {"huge Content-Length", "POST /api/files HTTP/1.1\r\n" + host +
                                    "Content-Length: 99999999999999999999999\r\n\r\nabc"},
        {"upload over the limit announced", "POST /api/files HTTP/1.1\r\n" + host +
                                                "Content-Type: multipart/form-data; boundary=b\r\n"
                                                "Content-Length: 104857601\r\n\r\n--b\r\n"},
        {"unknown transfer coding", "POST /api/parse/text HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\n\r\nx"},
        {"garbage request line", std::string("\x01\x02\x03 / HTTP/1.1\r\n"sv) + host + "\r\n"},
        {"NUL in the header", std::string("GET / HTTP/1.1\r\nX-A: a\0b\r\n"sv) + host + "\r\n"},
        {"unknown version", "GET / HTTP/7.3\r\n" + host + "\r\n"},
        {"no version", "GET /\r\n\r\n"},
        {"header without colon", "GET / HTTP/1.1\r\n" + host + "nocolon\r\n\r\n"},
        {"space before colon", "GET / HTTP/1.1\r\n" + host + "Content-Length : 3\r\n\r\nabc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto t0 = std::chrono::steady_clock::now();
        // raw half-closes the socket after sending, so a server that waits for more body bytes
        // sees end of input instead of waiting forever.
        std::string answer = server->raw(c.bytes);
        auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(secs, 120.0);  // a hang detector, not a speed check
        // An empty answer means the connection was closed without a response, which is allowed.
        // Otherwise the answer must start with an HTTP/1.1 status line.
        if (!answer.empty()) {
            ASSERT_GE(answer.size(), 12u);
            EXPECT_EQ(answer.substr(0, 9), "HTTP/1.1 ");
            // The three characters after "HTTP/1.1 " are the status code, for example 400 from
            // "HTTP/1.1 400 Bad Request".
            int status = std::stoi(answer.substr(9, 3));
            EXPECT_GE(status, 400) << answer.substr(0, 200);
            // 501: a transfer coding the server does not implement.
            EXPECT_TRUE(status < 500 || status == 501) << answer.substr(0, 200);
        }
        // Checked after every case, so a crash is blamed on the case that caused it.
        expectAlive(c.what);
    }
}

// Hostile documents through every parse endpoint with the real tool: each
// answer is an envelope (a result or a clear error), within a bounded time.
TEST_F(Hostile, HostileDocumentsThroughTheParseEndpoints) {
    std::string docs = root + "/docs";
    // run gets no extra environment entries, so the script runs with the test's own PATH and
    // writes its documents into root/docs.
    auto [rc, out] = bb::run({"python3", std::string(LOREWELL_TEST_DIR) + "/hostile/make_docs.py", docs});
    ASSERT_EQ(rc, 0) << out;
    // The test stops here unless the status body contains "installed":true.
    auto status = server->get("/api/scrivolex/status");
    ASSERT_NE(status.body.find("\"installed\":true"), std::string::npos) << status.body;

    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(docs)) names.push_back(e.path().filename().string());
    // Sorting fixes the order in which documents are uploaded and checked, so the timing line
    // reads the same way on every run.
    std::sort(names.begin(), names.end());
    ASSERT_GE(names.size(), 10u);
    for (const auto& n : names) {
        // Every document must be accepted as an upload first, so a later failure comes from the
        // parse endpoints and not from the upload.
        auto r = upload(n, bb::readFile(docs + "/" + n));
        ASSERT_EQ(r.status, 200) << n << ": " << r.body;
    }
    const char* endpoints[] = {"/api/parse/text",  "/api/parse/outline", "/api/parse/html",
                               "/api/parse/stats", "/api/parse/full",    "/api/parse/issues",
                               "/api/validate",    "/api/parse/element", "/api/parse/query",
                               "/api/parse/screenshot"};
    std::string timings;
    for (const auto& n : names) {
        double slowest = 0;
        for (const char* ep : endpoints) {
            SCOPED_TRACE(n + " " + ep);
            // One body serves every endpoint. It always carries filename, path "/", depth 50 and
            // selector "*", whichever of them an endpoint reads.
            std::string body = "{\"filename\":" + jsonString(n) + ",\"path\":\"/\",\"depth\":50,\"selector\":\"*\"}";
            auto t0 = std::chrono::steady_clock::now();
            auto r = server->request("POST", ep, body);
            auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            // A hang detector, not a speed check: the limits stop a bomb within a
            // fraction of a second, a loaded machine may still take many seconds.
            EXPECT_LT(secs, 60.0);
            slowest = std::max(slowest, secs);
            // Only 200 or 500 is accepted, and every body must be a JSON object. A 500 must also
            // be an error envelope.
            ASSERT_TRUE(r.status == 200 || r.status == 500) << r.status << " " << r.body.substr(0, 300);
            auto v = jsonread::parseDocument(r.body);
            ASSERT_TRUE(v && v->is_object()) << r.body.substr(0, 300);
            if (r.status == 500) {
                EXPECT_TRUE(isEnvelopeError(r)) << r.body.substr(0, 300);
            }
            // The external entity's target is never read into an answer.
            EXPECT_EQ(r.body.find("root:x:0:0"), std::string::npos);
        }
        // Each entry is at most 160 bytes, and snprintf cuts a longer name short instead of
        // writing past the buffer.
        char line[160];
        std::snprintf(line, sizeof line, "%s %.2f s; ", n.c_str(), slowest);
        timings += line;
    }
    // The slowest answer per document, for the record (not asserted beyond the hang bound).
    RecordProperty("slowest_answer_per_document", timings);
    std::printf("slowest answer per document: %s\n", timings.c_str());
    // Once every hostile document sits in the raw directory, compiling must still answer 200.
    auto c = server->request("POST", "/api/compile");
    EXPECT_EQ(c.status, 200) << c.body.substr(0, 300);
    expectAlive("hostile documents");
    // The file beside the data directory must be unchanged after all the parsing and compiling.
    EXPECT_EQ(bb::readFile(root + "/secret.txt"), kSecret);
}

}  // namespace
