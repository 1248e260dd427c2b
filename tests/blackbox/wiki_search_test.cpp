// Searching the wiki through the real server: pages written over HTTP are
// found in Chinese and English in rank order, deletions drop out, and the
// index on disk carries over a restart.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <regex>

#include "harness.h"

namespace {

std::string failure(std::string_view message) {
    return "{\"success\":false,\"error\":\"" + std::string(message) + "\"}\n";
}

// The IDs of the hits in answer order.
std::vector<std::string> hitIds(const std::string& body) {
    static const std::regex id(R"re(\{"id":"([^"]*)")re");
    std::vector<std::string> out;
    for (std::sregex_iterator it(body.begin(), body.end(), id), end; it != end; ++it) out.push_back((*it)[1]);
    return out;
}

std::string totalOf(const std::string& body) {
    std::smatch m;
    static const std::regex total(R"re("total":(\d+))re");
    return std::regex_search(body, m, total) ? m[1].str() : "";
}

// One word in each field, so the ranking groups decide the order: title, tags, body.
const char* kInTitle = R"({"title":"鲸歌 Zebrafrost","type":"concept","tags":[],"body":"Nothing else here."})";
const char* kInTags = R"({"title":"Second","type":"entity","tags":["鲸歌","zebrafrost"],"body":"Plain text."})";
const char* kInBody = R"({"title":"Third","type":"concept","tags":[],)"
                      R"("body":"Intro.\n\n深海里的鲸歌 and a zebrafrost sighting."})";

const std::string kChinese = "/api/wiki/search?q=%E9%B2%B8%E6%AD%8C";  // 鲸歌
const std::string kEnglish = "/api/wiki/search?q=ZEBRAFROST";

}  // namespace

TEST(WikiSearch, FindsWrittenPagesInRankOrderDropsDeletedAndSurvivesRestart) {
    std::string root = bb::makeTempDir();
    bb::ServerOptions opts{.dataDir = root + "/data"};
    std::string indexDir = opts.dataDir + "/wiki/search";
    {
        bb::Server s(opts);
        // Written before any search: picked up by the sync the first search starts with.
        ASSERT_EQ(s.request("PUT", "/api/wiki/edit/C", kInBody).status, 200);
        ASSERT_EQ(s.request("PUT", "/api/wiki/edit/B", kInTags).status, 200);
        EXPECT_FALSE(std::filesystem::exists(indexDir));  // no search, no index

        auto r = s.get(kChinese);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(hitIds(r.body), (std::vector<std::string>{"B", "C"}));
        EXPECT_TRUE(std::filesystem::exists(indexDir));

        // Written after: followed from the change queue, and seen by the next search.
        ASSERT_EQ(s.request("PUT", "/api/wiki/edit/A", kInTitle).status, 200);
        for (const auto& target : {kChinese, kEnglish}) {
            r = s.get(target);
            EXPECT_EQ(hitIds(r.body), (std::vector<std::string>{"A", "B", "C"})) << target;
            EXPECT_EQ(totalOf(r.body), "3") << target;
        }
        // The envelope writes < and > as escapes; a page matched by title or tags shows its body's start.
        EXPECT_NE(r.body.find(R"({"id":"C","title":"Third","type":"concept","snippet":")"
                              R"(Intro. 深海里的鲸歌 and a \u003cmark\u003ezebrafrost\u003c/mark\u003e sighting."})"),
                  std::string::npos)
            << r.body;
        EXPECT_NE(r.body.find(R"({"id":"B","title":"Second","type":"entity","snippet":"Plain text."})"),
                  std::string::npos);
        EXPECT_EQ(r.body.rfind(R"({"success":true,"data":{"q":"ZEBRAFROST","total":3,"hits":[)", 0), 0u) << r.body;

        // Slices of the one ranking; total stays the whole count.
        r = s.get(kEnglish + "&limit=1&offset=1");
        EXPECT_EQ(hitIds(r.body), std::vector<std::string>{"B"});
        EXPECT_EQ(totalOf(r.body), "3");
        EXPECT_EQ(hitIds(s.get(kEnglish + "&offset=5").body), std::vector<std::string>{});

        ASSERT_EQ(s.request("DELETE", "/api/wiki/edit/B").status, 200);
        EXPECT_EQ(hitIds(s.get(kChinese).body), (std::vector<std::string>{"A", "C"}));
    }
    bb::Server again(opts);
    EXPECT_EQ(hitIds(again.get(kEnglish).body), (std::vector<std::string>{"A", "C"}));
    ASSERT_EQ(again.request("PUT", "/api/wiki/edit/C", R"({"title":"Third","type":"concept","body":"Gone."})").status,
              200);
    EXPECT_EQ(hitIds(again.get(kChinese).body), std::vector<std::string>{"A"});
    bb::removeTree(root);
}

TEST(WikiSearch, Refusals) {
    bb::Server s;
    struct Case {
        std::string target;
        int status;
        std::string body;
    } cases[] = {
        {"/api/wiki/search", 400, failure("缺少搜索词")},
        {"/api/wiki/search?q=", 400, failure("缺少搜索词")},
        {"/api/wiki/search?q=a&limit=x", 400, failure("limit 与 offset 须为非负整数")},
        {"/api/wiki/search?q=a&offset=-1", 400, failure("limit 与 offset 须为非负整数")},
    };
    for (const auto& c : cases) {
        auto r = s.get(c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.body, c.body) << c.target;
    }
    // No word in the query is no match, not an error.
    auto r = s.get("/api/wiki/search?q=%22%2B%22");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"success":true,"data":{"q":"\"+\"","total":0,"hits":[]}})" "\n");
    EXPECT_EQ(s.request("POST", "/api/wiki/search?q=a").status, 405);
}

TEST(WikiSearch, ReplacedDataFileIsSyncedWhole) {
    using namespace std::chrono_literals;
    bb::Server s;
    std::string wikiFile = s.dataDir() + "/wiki/wiki.json";
    ASSERT_EQ(s.request("PUT", "/api/wiki/edit/A", kInTitle).status, 200);
    EXPECT_EQ(hitIds(s.get(kEnglish).body), std::vector<std::string>{"A"});

    bb::writeFile(wikiFile + ".new",
                  R"({"pages":{"Solo":{"id":"Solo","type":"entity","title":"独","body":"<p>zebrafrost 在此</p>"}},)"
                  R"("graph":{"nodes":[],"edges":[]},"clusters":[]})");
    std::filesystem::rename(wikiFile + ".new", wikiFile);
    std::vector<std::string> ids;
    for (auto end = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < end;) {
        ids = hitIds(s.get(kEnglish).body);
        if (ids == std::vector<std::string>{"Solo"}) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(ids, std::vector<std::string>{"Solo"});
}
