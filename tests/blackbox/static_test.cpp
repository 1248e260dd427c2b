// The front page, static files and the file server, through the real server.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

// A temporary root holding the data directory "data" (with "data/static")
// and room beside it for the fallback page.
class StaticServer : public ::testing::Test {
protected:
    // Creates data/static up front, so start() always finds a static directory unless a test
    // replaces it first.
    void SetUp() override {
        root = bb::makeTempDir();
        fs::create_directories(root + "/data/static");
    }
    // The server is shut down before its directory tree is removed.
    void TearDown() override {
        server.reset();
        bb::removeTree(root);
    }
    // Points the server at <root>/data. Files put elsewhere under root are outside the data
    // directory.
    bb::Server& start() {
        bb::ServerOptions opts;
        opts.dataDir = root + "/data";
        server = std::make_unique<bb::Server>(opts);
        return *server;
    }
    // Paths are relative to root. Parent directories are created first, so any depth can be
    // written in one call.
    void put(const std::string& rel, const std::string& content) {
        fs::create_directories(fs::path(root + "/" + rel).parent_path());
        bb::writeFile(root + "/" + rel, content);
    }

    std::string root;
    std::unique_ptr<bb::Server> server;
};

// An absent header reads as "", so a missing header and an empty one compare the same way.
std::string headerOf(const bb::HttpResult& r, const std::string& name) {
    auto it = r.headers.find(name);
    return it == r.headers.end() ? "" : it->second;
}

// Checks the exact text, type and nosniff header of the plain 404, which tells it apart from JSON
// API errors.
void expectPlain404(const bb::HttpResult& r, const std::string& what) {
    EXPECT_EQ(r.status, 404) << what;
    EXPECT_EQ(r.body, "404 page not found\n") << what;
    EXPECT_EQ(headerOf(r, "content-type"), "text/plain; charset=utf-8") << what;
    EXPECT_EQ(headerOf(r, "x-content-type-options"), "nosniff") << what;
}

// When the page exists both in static and beside the data directory, the static copy wins, both
// for "/" and for the page's own name.
TEST_F(StaticServer, FrontPageFromStaticDirectory) {
    put("data/static/lorewell.html", "<!doctype html><title>static</title>");
    put("lorewell.html", "fallback");
    auto& s = start();
    auto r = s.get("/");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "<!doctype html><title>static</title>");
    EXPECT_EQ(headerOf(r, "content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(headerOf(r, "access-control-allow-origin"), "*");
    EXPECT_EQ(s.get("/lorewell.html").body, "<!doctype html><title>static</title>");
}

TEST_F(StaticServer, FrontPageFallbackBesideTheDataDirectory) {
    put("lorewell.html", "fallback");
    auto& s = start();
    EXPECT_EQ(s.get("/").body, "fallback");
    EXPECT_EQ(s.get("/lorewell.html").body, "fallback");
    expectPlain404(s.get("/other.html"), "/other.html");  // the fallback serves the front page only
}

// With neither page present, "/" falls through to the plain 404. An /api path that no route claims
// does too, and it still carries the CORS header.
TEST_F(StaticServer, NeitherPageIsThePlain404) {
    auto& s = start();
    expectPlain404(s.get("/"), "/");
    auto r = s.get("/api/nothing");  // no API route claims it
    expectPlain404(r, "/api/nothing");
    EXPECT_EQ(headerOf(r, "access-control-allow-origin"), "*");
}

TEST_F(StaticServer, RangesAndConditions) {
    put("data/static/digits.txt", "0123456789");
    auto& s = start();

    auto whole = s.get("/digits.txt");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(headerOf(whole, "accept-ranges"), "bytes");
    EXPECT_EQ(headerOf(whole, "content-type"), "text/plain; charset=utf-8");
    const std::string lastModified = headerOf(whole, "last-modified");
    ASSERT_TRUE(lastModified.ends_with(" GMT")) << lastModified;

    // Range ends are inclusive: bytes 3 to 5 of "0123456789" are "345", and "/10" gives the full
    // size.
    auto one = s.request("GET", "/digits.txt", "", {{"Range", "bytes=3-5"}});
    EXPECT_EQ(one.status, 206);
    EXPECT_EQ(one.body, "345");
    EXPECT_EQ(headerOf(one, "content-range"), "bytes 3-5/10");

    // "-2" means the last two bytes, so of 10 bytes that is 8-9. Two ranges produce a multipart
    // body, and each part carries its own Content-Range.
    auto many = s.request("GET", "/digits.txt", "", {{"Range", "bytes=0-0,-2"}});
    EXPECT_EQ(many.status, 206);
    std::string type = headerOf(many, "content-type");
    ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary=")) << type;
    // The boundary is whatever follows the '=' in the content type, so it is taken from the
    // response rather than assumed.
    std::string b = type.substr(type.find('=') + 1);
    EXPECT_EQ(many.body, "--" + b + "\r\nContent-Range: bytes 0-0/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n0"
                         "\r\n--" + b + "\r\nContent-Range: bytes 8-9/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n89"
                         "\r\n--" + b + "--\r\n");

    // A range that starts at 10 lies wholly past the last byte (9), so the response gives "*" with
    // the full size.
    auto unsatisfiable = s.request("GET", "/digits.txt", "", {{"Range", "bytes=10-"}});
    EXPECT_EQ(unsatisfiable.status, 416);
    EXPECT_EQ(headerOf(unsatisfiable, "content-range"), "bytes */10");

    // The file's own Last-Modified date is not older than the file, so the answer is 304 with an
    // empty body.
    auto notModified = s.request("GET", "/digits.txt", "", {{"If-Modified-Since", lastModified}});
    EXPECT_EQ(notModified.status, 304);
    EXPECT_EQ(notModified.body, "");

    // A date one second after the epoch is older than the file, so the full body comes back. The
    // same date in If-Unmodified-Since fails the precondition with 412.
    auto changed = s.request("GET", "/digits.txt", "", {{"If-Modified-Since", "Thu, 01 Jan 1970 00:00:01 GMT"}});
    EXPECT_EQ(changed.status, 200);
    EXPECT_EQ(changed.body, "0123456789");

    auto failed = s.request("GET", "/digits.txt", "", {{"If-Unmodified-Since", "Thu, 01 Jan 1970 00:00:01 GMT"}});
    EXPECT_EQ(failed.status, 412);
}

TEST_F(StaticServer, HeadSendsHeadersOnly) {
    put("data/static/digits.txt", "0123456789");
    auto& s = start();
    // Connection: close makes the server end the stream, so the raw read holds the complete
    // answer.
    std::string answer = s.raw("HEAD /digits.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    size_t end = answer.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << answer;
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    EXPECT_NE(answer.find("Content-Length: 10\r\n"), std::string::npos) << answer;
    // The Content-Length of 10 is reported, but no body bytes follow the blank line.
    EXPECT_EQ(answer.substr(end + 4), "");
}

TEST_F(StaticServer, DirectoriesRedirectIndexAndList) {
    put("data/static/docs/index.html", "<p>docs");
    put("data/static/files/plain.txt", "p");
    put("data/static/files/<script>alert('x')<\\script>.txt", "x");
    fs::create_directories(root + "/data/static/files/sub dir");
    auto& s = start();

    // A directory requested without its slash is redirected to the relative "docs/", and the query
    // string is kept.
    auto redirect = s.get("/docs?x=1");
    EXPECT_EQ(redirect.status, 301);
    EXPECT_EQ(headerOf(redirect, "location"), "docs/?x=1");

    auto index = s.get("/docs/");
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.body, "<p>docs");

    // Asking for index.html by name redirects to the directory itself.
    auto toDir = s.get("/docs/index.html");
    EXPECT_EQ(toDir.status, 301);
    EXPECT_EQ(headerOf(toDir, "location"), "./");

    auto listing = s.get("/files/");
    EXPECT_EQ(listing.status, 200);
    EXPECT_EQ(headerOf(listing, "content-type"), "text/html; charset=utf-8");
    // Names are percent-encoded in the href and HTML-escaped in the link text, so the literal
    // "<script>" never reaches the page.
    EXPECT_EQ(listing.body.find("<script>"), std::string::npos) << listing.body;
    EXPECT_NE(listing.body.find("<a href=\"%3Cscript%3Ealert%28%27x%27%29%3C%5Cscript%3E.txt\">"
                                "&lt;script&gt;alert(&#39;x&#39;)&lt;\\script&gt;.txt</a>"),
              std::string::npos)
        << listing.body;
    EXPECT_NE(listing.body.find("<a href=\"sub%20dir/\">sub dir/</a>"), std::string::npos) << listing.body;
    // Directories are listed with a trailing slash. Entries are in name order, so plain.txt comes
    // before "sub dir/".
    EXPECT_LT(listing.body.find("plain.txt"), listing.body.find("sub dir/"));
}

TEST_F(StaticServer, SymlinkedStaticDirectoryIsFollowed) {
    fs::remove(root + "/data/static");
    put("web/app.js", "let x = 1;");
    // The static directory is replaced by a symlink to <root>/web, and files are served through
    // it.
    fs::create_directory_symlink(root + "/web", root + "/data/static");
    auto& s = start();
    auto r = s.get("/app.js");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "let x = 1;");
    EXPECT_EQ(headerOf(r, "content-type"), "text/javascript; charset=utf-8");
}

TEST_F(StaticServer, TraversalNeverLeavesTheStaticDirectory) {
    const std::string secret = "TOP-SECRET-CONTENT";
    put("secret.txt", secret);
    put("data/secret.txt", secret);
    put("data/static/ok.txt", "ok");
    auto& s = start();
    // Each target tries to reach a secret.txt above the static directory, using dot segments,
    // encoded slashes, backslashes, NUL bytes or doubled slashes. Copies sit both in the data
    // directory and above it.
    const char* targets[] = {
        "/../secret.txt",
        "/%2e%2e/secret.txt",
        "/%2e%2e%2fsecret.txt",
        "/%2e%2e%2f%2e%2e%2fsecret.txt",
        "/ok.txt/%2e%2e/%2e%2e/secret.txt",
        "/..%2f..%2fsecret.txt",
        "/%2F..%2F..%2Fsecret.txt",
        "/..\\secret.txt",
        "/..%5c..%5csecret.txt",
        "/%5c..%5c..%5csecret.txt",
        "/%00/../secret.txt",
        "/ok.txt%00/../../secret.txt",
        "/secret.txt%00",
        "//../secret.txt",
        "/./.././secret.txt",
    };
    for (const char* t : targets) {
        auto r = s.request("GET", t, "", {});
        EXPECT_EQ(r.body.find(secret), std::string::npos) << t;
        EXPECT_NE(r.status, 200) << t;
        // A cleaning redirect must lead nowhere outside either.
        if (r.status == 301) {
            std::string loc = headerOf(r, "location");
            // The redirect target is requested once more, so a cleaned path cannot reach the
            // secret in two steps.
            auto again = s.request("GET", loc, "", {});
            EXPECT_EQ(again.body.find(secret), std::string::npos) << t << " -> " << loc;
            EXPECT_NE(again.status, 200) << t << " -> " << loc;
        }
    }
    // The file inside the static directory is still served normally.
    EXPECT_EQ(s.get("/ok.txt").body, "ok");
}

// Root reads any file whatever its mode; a write-only kernel setting still
// refuses reading to root (drop_caches is there on every kernel).
TEST_F(StaticServer, UnreadableFileIs403) {
    const std::string link = root + "/data/static/locked.txt";
    // A non-root user is refused a file with mode 0. Root is not, so for root a symlink to a
    // write-only /proc file stands in.
    if (::geteuid() != 0) {
        put("data/static/locked.txt", "locked");
        ::chmod(link.c_str(), 0);
    } else {
        std::string writeOnly;
        // Keeps the last listed path that exists but is not readable.
        for (const char* p : {"/proc/sys/vm/compact_memory", "/proc/sys/vm/drop_caches"})
            if (::access(p, F_OK) == 0 && ::access(p, R_OK) != 0) writeOnly = p;
        ASSERT_FALSE(writeOnly.empty()) << "running as root and no write-only file under /proc/sys/vm to stand "
                                           "for a file root cannot read";
        fs::create_symlink(writeOnly, link);
    }
    auto& s = start();
    auto r = s.get("/locked.txt");
    // The read refusal must produce 403 with its own plain-text body, not a 404.
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, "403 Forbidden\n");
    EXPECT_EQ(headerOf(r, "content-type"), "text/plain; charset=utf-8");
}

}  // namespace
