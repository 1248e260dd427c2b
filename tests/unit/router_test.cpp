// Path cleaning and the router's choices: which handler runs, and when a
// redirect answers instead.
#include <gtest/gtest.h>

#include <string>

#include "router.h"

namespace {

// cleanPath adds a leading slash, collapses repeated slashes, resolves "." and "..", and never
// climbs above the root. A trailing slash survives only when the input ended with one, so
// "/a/b/.." gives "/a" while "/a/b/../" gives "/a/".
TEST(CleanPath, Table) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"", "/"},
        {"/", "/"},
        {"a", "/a"},
        {"a/b/", "/a/b/"},
        {"//", "/"},
        {"/a//b", "/a/b"},
        {"/a///b///", "/a/b/"},
        {"/./", "/"},
        {"/.", "/"},
        {"/..", "/"},
        {"/../..", "/"},
        {"/../a", "/a"},
        {"/a/..", "/"},
        {"/a/../", "/"},
        {"/a/b/..", "/a"},
        {"/a/b/../", "/a/"},
        {"/a/./b", "/a/b"},
        {"/a/./", "/a/"},
        {"/a/b/../../c", "/c"},
        {"/a/b/../../../c/", "/c/"},
        {"/api/files/../logs", "/api/logs"},
        {"/api//files", "/api/files"},
        // Dots inside a name are ordinary characters.
        {"/a/...", "/a/..."},
        {"/a/..b/.c", "/a/..b/.c"},
        {"/a/b./", "/a/b./"},
    };
    for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << "cleanPath(\"" << c.in << "\")";
}

// A router over the real route shapes whose handlers record their name.
class RouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Patterns ending in "/" are subtrees that match everything below them; the others match
        // only themselves. "/" takes whatever nothing else matches.
        for (const char* p : {"/api/files", "/api/files/", "/api/logs", "/api/wiki/page/", "/api/wiki/pages", "/a/b/",
                              "/a/b/c/", "/"}) {
            std::string name = p;
            // name is copied into the lambda, which outlives the loop, so each handler records its
            // own pattern.
            router.handle(name, [this, name](Response& w, Request&) {
                ran = name;
                w.write("ok");
            });
        }
    }

    Response serve(const std::string& method, const std::string& path, const std::string& query = "") {
        Request r;
        r.method = method;
        r.path = path;
        r.rawPath = path;
        r.rawQuery = query;
        r.target = path + (query.empty() ? "" : "?" + query);
        // Cleared before each request, so a redirect or a 404 leaves ran empty; the redirect test
        // relies on this.
        ran.clear();
        Response w;
        router.serve(w, r);
        return w;
    }

    Router router;
    std::string ran;
};

// An exact pattern wins first, and otherwise the longest subtree pattern that prefixes the path.
// "/a/b/cd" goes to "/a/b/" because "/a/b/c/" is not its prefix. "/api/logs/" falls to "/" because
// only the exact "/api/logs" exists.
TEST_F(RouterTest, PicksExactThenLongestSubtree) {
    struct Case {
        const char* path;
        const char* handler;
    };
    const Case cases[] = {
        {"/api/files", "/api/files"},
        {"/api/files/", "/api/files/"},
        {"/api/files/x.docx", "/api/files/"},
        {"/api/files/a/b", "/api/files/"},
        {"/api/logs", "/api/logs"},
        {"/api/logs/", "/"},
        {"/api/logsx", "/"},
        {"/api/wiki/pages", "/api/wiki/pages"},
        {"/api/wiki/page/x", "/api/wiki/page/"},
        {"/api/wiki/pagesx", "/"},
        {"/a/b/c/d", "/a/b/c/"},
        {"/a/b/cd", "/a/b/"},
        {"/a/b/", "/a/b/"},
        {"/", "/"},
        {"/nothing", "/"},
    };
    for (const auto& c : cases) {
        auto w = serve("GET", c.path);
        EXPECT_EQ(ran, c.handler) << c.path;
        EXPECT_EQ(w.status(), 200u) << c.path;
    }
}

// A redirect runs no handler and answers 301, keeping the query after "?". Method case does not
// matter, as the lowercase "get" row shows.
TEST_F(RouterTest, RedirectsInsteadOfRunningAHandler) {
    struct Case {
        const char* method;
        const char* path;
        const char* query;
        const char* location;
    };
    // "/数据/../%/x/" cleans to "/%/x/", and its "%" is escaped to "%25" in the location. The
    // punctuation in the last row comes back unescaped.
    const Case cases[] = {
        // A subtree pattern named without its "/" and no exact pattern of that name.
        {"GET", "/api/wiki/page", "", "/api/wiki/page/"},
        {"POST", "/api/wiki/page", "q=1", "/api/wiki/page/?q=1"},
        {"GET", "/a/b", "", "/a/b/"},
        {"GET", "/a/b/c", "", "/a/b/c/"},
        // A path that cleaning changes.
        {"GET", "/api//files", "", "/api/files"},
        {"DELETE", "/api/files/../logs", "x=%20&y", "/api/logs?x=%20&y"},
        {"GET", "api/logs", "", "/api/logs"},
        {"GET", "/api/wiki/../wiki/page", "", "/api/wiki/page/"},
        {"get", "/x/./y", "", "/x/y"},
        // The location is the cleaned path escaped again.
        {"GET", "/a b//c", "", "/a%20b/c"},
        {"GET", "/数据/../%/x/", "", "/%25/x/"},
        {"GET", "//d$&+,:;=@~", "", "/d$&+,:;=@~"},
    };
    for (const auto& c : cases) {
        auto w = serve(c.method, c.path, c.query);
        EXPECT_EQ(ran, "") << c.path;
        EXPECT_EQ(w.status(), 301u) << c.path;
        EXPECT_EQ(std::string(w.header()["Location"]), c.location) << c.path;
    }
}

TEST_F(RouterTest, ExactPatternPreventsTheSubtreeRedirect) {
    // "/api/files" exists as an exact pattern beside "/api/files/".
    serve("GET", "/api/files");
    EXPECT_EQ(ran, "/api/files");
}

// The GET redirect carries an HTML body whose link escapes "&" as "&amp;", and its content type is
// set. The POST redirect has the same status and an empty body.
TEST_F(RouterTest, RedirectBodyOnlyForGetAndHead) {
    auto g = serve("GET", "/api//logs", "a=1&b=2");
    EXPECT_EQ(g.body(), "<a href=\"/api/logs?a=1&amp;b=2\">Moved Permanently</a>.\n\n");
    EXPECT_EQ(std::string(g.header()["Content-Type"]), "text/html; charset=utf-8");
    auto p = serve("POST", "/api//logs");
    EXPECT_EQ(p.status(), 301u);
    EXPECT_EQ(p.body(), "");
}

// CONNECT takes the path as it is. "/api/files/../logs" matches the "/api/files/" subtree by
// prefix, and "/api/wiki/page" falls to "/" instead of being redirected.
TEST_F(RouterTest, ConnectIsNeitherCleanedNorRedirected) {
    serve("CONNECT", "/api/files/../logs");
    EXPECT_EQ(ran, "/api/files/");
    serve("CONNECT", "/api/wiki/page");
    EXPECT_EQ(ran, "/");
}

// Without a "/" pattern, a path that no pattern matches gets a 404 with a plain-text body.
TEST(Router, PlainNotFoundWithoutACatchAll) {
    Router router;
    router.handle("/api/logs", [](Response& w, Request&) { w.write("ok"); });
    Request r;
    r.method = "GET";
    r.path = "/other";
    Response w;
    router.serve(w, r);
    EXPECT_EQ(w.status(), 404u);
    EXPECT_EQ(w.body(), "404 page not found\n");
}

}  // namespace
