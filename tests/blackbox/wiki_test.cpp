// The wiki endpoints through the real server: exact bodies, statuses and headers.
#include <gtest/gtest.h>

#include <filesystem>

#include "harness.h"
#include "wiki.h"

namespace {

using bb::envelope;
using bb::failure;

// The seed wiki as the server should hold it, built in this process.
const WikiStore& seed() {
    // Built once on first call and kept for the process. The expected bodies below come from this
    // in-process store's own JSON methods, so the tests check that the server serves the same seed
    // without spelling every body out.
    static const std::unique_ptr<WikiStore> s = [] {
        auto store = std::make_unique<WikiStore>("/nonexistent/wiki.json");
        store->seedData();
        return store;
    }();
    return *s;
}

// One server is started before the first test of this fixture and deleted after the last. Every
// test here shares it, so a request that changed the wiki would change what later tests see.
class WikiEndpoints : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new bb::Server(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    static bb::Server* server;
};
bb::Server* WikiEndpoints::server = nullptr;

TEST_F(WikiEndpoints, PageList) {
    struct Case {
        std::string target;
        std::string data;  // the answer's "data"
    };
    // Several targets must equal this unfiltered list: no type, an empty type, an empty query, and
    // an upper-case "Q" parameter, which is not read as "q".
    const std::string all = seed().PageListJson("", "all");
    // A repeated parameter keeps its first value, so type=entity&type=concept gives entity and
    // q=rag&q=zzz gives rag. The type must match letter case exactly, while the query does not:
    // "MoE" matches like "moe". Both "+" and "%20" decode to a space. An empty result writes
    // "pages" as null, not [].
    const Case cases[] = {
        {"/api/wiki/pages", all},
        {"/api/wiki/pages?type=", all},
        {"/api/wiki/pages?q=&type=all", all},
        {"/api/wiki/pages?type=entity", seed().PageListJson("", "entity")},
        {"/api/wiki/pages?type=entity&type=concept", seed().PageListJson("", "entity")},  // first value counts
        {"/api/wiki/pages?type=Concept", R"({"pages":null,"total":0,"type_counts":{}})"},
        {"/api/wiki/pages?q=zzz", R"({"pages":null,"total":0,"type_counts":{}})"},
        {"/api/wiki/pages?q=moe", seed().PageListJson("moe", "all")},
        {"/api/wiki/pages?q=MoE&type=entity", seed().PageListJson("moe", "entity")},
        {"/api/wiki/pages?q=kv+cache", seed().PageListJson("kv cache", "all")},
        {"/api/wiki/pages?q=kv%20cache", seed().PageListJson("kv cache", "all")},
        {"/api/wiki/pages?q=%E6%B3%A8%E6%84%8F%E5%8A%9B", seed().PageListJson("注意力", "all")},
        {"/api/wiki/pages?q=rag&q=zzz", seed().PageListJson("rag", "all")},
        {"/api/wiki/pages?Q=zzz", all},                                        // names heed letter case
    };
    for (const auto& c : cases) {
        auto r = server->get(c.target);
        EXPECT_EQ(r.status, 200) << c.target;
        EXPECT_EQ(r.headers["content-type"], "application/json") << c.target;
        EXPECT_EQ(r.body, envelope(c.data)) << c.target;
    }
    // Spelled out once, so the shared answers above cannot drift together.
    auto r = server->get("/api/wiki/pages");
    // Fifteen pages in all, matching the type counts 1+10+2+2. Each answer ends with the envelope
    // and one newline.
    EXPECT_TRUE(r.body.ends_with(R"(],"total":15,"type_counts":{"compare":1,"concept":10,"entity":2,"overview":2}}})"
                                 "\n"));
    EXPECT_TRUE(r.body.starts_with(R"({"success":true,"data":{"pages":[{"id":"RAG-vs-Lorewell","type":"compare",)"));
    r = server->get("/api/wiki/pages?type=entity");
    EXPECT_TRUE(r.body.ends_with(R"(}}],"total":2,"type_counts":{"entity":2}}})"
                                 "\n"));
}

TEST_F(WikiEndpoints, SinglePage) {
    struct Case {
        std::string target;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"/api/wiki/page/MoE", 200, envelope(*seed().PageJson("MoE"))},
        {"/api/wiki/page/moe", 404, failure("页面不存在: moe")},
        {"/api/wiki/page/", 400, failure("缺少页面 ID")},
        {"/api/wiki/page/%E6%80%9D%E7%BB%B4%E9%93%BECoT", 200, envelope(*seed().PageJson("思维链CoT"))},
        {"/api/wiki/page/KV-Cache", 200, envelope(*seed().PageJson("KV-Cache"))},
        {"/api/wiki/page/KV%2DCache", 200, envelope(*seed().PageJson("KV-Cache"))},
        {"/api/wiki/page/MoE%20", 404, failure("页面不存在: MoE ")},
        {"/api/wiki/page/a%3Cb", 404, failure("页面不存在: a\\u003cb")},
        {"/api/wiki/page/MoE?x=1", 200, envelope(*seed().PageJson("MoE"))},
    };
    for (const auto& c : cases) {
        auto r = server->get(c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.headers["content-type"], "application/json") << c.target;
        EXPECT_EQ(r.body, c.body) << c.target;
    }
    // Without the trailing slash the path is redirected with 301 to the slash form, which then
    // answers 400 for the missing id.
    auto r = server->get("/api/wiki/page");
    EXPECT_EQ(r.status, 301);
    EXPECT_EQ(r.headers["location"], "/api/wiki/page/");
}

TEST_F(WikiEndpoints, GraphClustersStats) {
    auto r = server->get("/api/wiki/graph");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers["content-type"], "application/json");
    EXPECT_EQ(r.body, envelope(seed().GraphJson()));
    EXPECT_TRUE(r.body.starts_with(R"({"success":true,"data":{"nodes":[{"id":"Transformer","x":90,)"));

    r = server->get("/api/wiki/clusters");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers["content-type"], "application/json");
    EXPECT_EQ(r.body, envelope(seed().ClustersJson()));
    EXPECT_TRUE(r.body.starts_with(R"({"success":true,"data":[{"name":"架构原理",)"));

    // "sources" is 0 on this server. The next suite shows that it counts the files under
    // raw/sources.
    r = server->get("/api/wiki/stats");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers["content-type"], "application/json");
    EXPECT_EQ(r.body, R"({"success":true,"data":{"pages":15,"links":23,"clusters":4,"sources":0}})"
                      "\n");
}

// The graph answer does not depend on the method. POST, DELETE and PUT all get the same body as
// GET, and leave the shared server's wiki as it was.
TEST_F(WikiEndpoints, AnyMethodIsAnswered) {
    for (const char* method : {"POST", "DELETE", "PUT"}) {
        auto r = server->request(method, "/api/wiki/graph");
        EXPECT_EQ(r.status, 200) << method;
        EXPECT_EQ(r.body, envelope(seed().GraphJson())) << method;
    }
}

// The data file gives one page and one cluster, and links 0 because it has no graph edges. Its
// fm.sources of 9 is not used. The three raw files give "sources":3.
TEST(WikiStats, SourcesCountTheRawFiles) {
    std::string dir = bb::makeTempDir();
    for (const char* name : {"a.docx", "b.txt", "c.pdf"}) bb::writeFile(dir + "/raw/sources/" + name, name);
    // The wiki's own counts come from its data file; "sources" never does.
    bb::writeFile(dir + "/wiki/wiki.json", R"({"pages":{"x":{"fm":{"sources":9}}},"clusters":[{}]})");
    {
        // The scope stops the server before its directory tree is removed.
        bb::ServerOptions options;
        options.dataDir = dir;
        bb::Server s(options);
        EXPECT_EQ(s.get("/api/wiki/stats").body,
                  R"({"success":true,"data":{"pages":1,"links":0,"clusters":1,"sources":3}})"
                  "\n");
    }
    bb::removeTree(dir);
}

// A first start with no data file writes the seed as indented JSON, whose first page key is
// "DeepSeek". Later starts read the file.
TEST(WikiDataFile, FirstStartWritesSecondStartReads) {
    std::string dir = bb::makeTempDir();
    std::string file = dir + "/wiki/wiki.json";
    bb::ServerOptions options;
    options.dataDir = dir;
    {
        bb::Server s(options);
        EXPECT_EQ(s.get("/api/wiki/stats").status, 200);
    }
    std::string written = bb::readFile(file);
    EXPECT_TRUE(written.starts_with("{\n  \"pages\": {\n    \"DeepSeek\": {"));

    // A wiki of its own in the file: the server serves it, and leaves the file alone.
    const std::string own =
        R"({"pages":{"a/b":{"id":"a/b","type":"note","title":"Slash"},"k":{"id":"other"}},)"
        R"("graph":{"edges":[{"a":"x","b":"y"},{"a":"y","b":"x"}]}})";
    // The links count follows the two edges as listed, so x–y and y–x count as 2. The page under
    // key "k" is found by its key, yet answers with its own id "other". "a/b" is reached both as
    // %2F and as a plain slash. Missing fields come back as empty strings, 0 or null lists, and
    // missing clusters as data null.
    bb::writeFile(file, own);
    {
        bb::Server s(options);
        auto r = s.get("/api/wiki/stats");
        EXPECT_EQ(r.body, R"({"success":true,"data":{"pages":2,"links":2,"clusters":0,"sources":0}})"
                          "\n");
        r = s.get("/api/wiki/page/a%2Fb");
        EXPECT_EQ(r.status, 200);
        EXPECT_TRUE(r.body.starts_with(R"({"success":true,"data":{"id":"a/b","type":"note",)")) << r.body;
        r = s.get("/api/wiki/page/a/b");
        EXPECT_EQ(r.status, 200);
        EXPECT_TRUE(r.body.starts_with(R"({"success":true,"data":{"id":"a/b",)")) << r.body;
        r = s.get("/api/wiki/page/k");
        EXPECT_TRUE(r.body.starts_with(R"({"success":true,"data":{"id":"other",)")) << r.body;
        EXPECT_EQ(s.get("/api/wiki/clusters").body, "{\"success\":true,\"data\":null}\n");
        EXPECT_EQ(s.get("/api/wiki/graph").body,
                  R"({"success":true,"data":{"nodes":null,"edges":[{"a":"x","b":"y"},{"a":"y","b":"x"}]}})"
                  "\n");
        EXPECT_EQ(s.get("/api/wiki/pages?type=note").body,
                  R"({"success":true,"data":{"pages":[{"id":"a/b","type":"note","cat":"","title":"Slash","mark":"",)"
                  R"("links":0,"updated":"","body":"","fm":{"tags":null,"sources":0,"related":null,"updated":""}}],)"
                  R"("total":1,"type_counts":{"note":1}}})"
                  "\n");
    }
    // Serving a file it read leaves its bytes untouched.
    EXPECT_EQ(bb::readFile(file), own);

    // An undecodable file: the seed is served and the file survives.
    bb::writeFile(file, R"({"pages":{"a":{"links":2.5}}})");
    {
        bb::Server s(options);
        EXPECT_EQ(s.get("/api/wiki/stats").body,
                  R"({"success":true,"data":{"pages":15,"links":23,"clusters":4,"sources":0}})"
                  "\n");
    }
    EXPECT_EQ(bb::readFile(file), R"({"pages":{"a":{"links":2.5}}})");
    bb::removeTree(dir);
}

}  // namespace
