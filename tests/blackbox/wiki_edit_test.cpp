// Writing the wiki through the real server: page writes, batches and
// deletions read back through every read endpoint and across restarts,
// refusals, kill -9 in the middle of writes, live reload of wiki.json, and
// backlinks.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "harness.h"
#include "wiki.h"
#include "wiki_decode.h"

namespace {

using namespace std::chrono_literals;

using bb::envelope;
using bb::failure;

// A data directory that outlives the servers started on it.
struct DataDir {
    // root is a fresh temporary directory and every other path hangs under it, so the destructor's
    // removeTree(root) clears the data, wiki.json and the journal in one go; Servers declared
    // after the DataDir in a test are destroyed before it.
    std::string root = bb::makeTempDir();
    std::string data = root + "/data";
    std::string wikiFile = data + "/wiki/wiki.json";
    // The journal is wiki.json with ".journal" appended; the tests check whether it exists to tell
    // a change kept in the journal from one written into wiki.json.
    std::string journal = wikiFile + ".journal";
    ~DataDir() { bb::removeTree(root); }
    // Every Server started from options() uses the same data directory, which is what lets the
    // restart checks read back what an earlier server wrote.
    bb::ServerOptions options() const { return bb::ServerOptions{.dataDir = data}; }
};

// A page that links an existing page (MoE) and a missing one (Nope), so answers carry
// "dangling":["Nope"] and Nope gains Foo as a backlink; the body opens with a paragraph, which the
// refusals below show is required.
const char* kFoo = R"({"title":"Foo 页","type":"concept","tags":["测试"],"related":["MoE"],)"
                   R"("body":"导语，见 [[MoE]] 与 [[Nope]]。\n\n## 一节\n\n正文 **重点**。"})";

// Every read endpoint's answer, for comparing two wikis byte for byte.
std::vector<std::string> readAll(const bb::Server& s, const std::vector<std::string>& ids) {
    // The six list, search, graph, cluster and stats answers come first in a fixed order, then one
    // page read per id, so two results compare element by element.
    std::vector<std::string> out;
    // t is a std::string, not a const char*, so t + " " concatenates; each entry starts with its
    // target so a mismatch names the endpoint.
    for (std::string t : {"/api/wiki/pages", "/api/wiki/pages?q=moe", "/api/wiki/pages?type=concept",
                          "/api/wiki/graph", "/api/wiki/clusters", "/api/wiki/stats"}) {
        out.push_back(t + " " + s.get(t).body);
    }
    for (const auto& id : ids) out.push_back(id + " " + s.get("/api/wiki/page/" + id).body);
    return out;
}

// Polls ok every 50 ms until the limit passes (about 60 tries for the 3000 ms default), then
// checks once more so a condition that turns true during the last sleep still counts.
template <class F>
bool eventually(F ok, std::chrono::milliseconds limit = 3000ms) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (ok()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return ok();
}

// Writes a sibling .new file and renames it over path, so the server's watcher sees either the old
// file or the whole new one, unlike the in-place writes further down.
void replaceFile(const std::string& path, const std::string& text) {
    bb::writeFile(path + ".new", text);
    std::filesystem::rename(path + ".new", path);
}

}  // namespace

// The expected answers come from an in-process store given the same seed and the same change, and
// the server's JSON must match it byte for byte.
TEST(WikiEdit, WriteReadsBackEverywhereAndSurvivesRestart) {
    DataDir dir;
    // What the server should answer: the same change on an in-process store.
    std::string expectDir = bb::makeTempDir();
    // The expected store lives in its own temporary directory, so it never touches the files of
    // the server under test.
    WikiStore expected(expectDir + "/wiki/wiki.json");
    expected.seedData();
    WikiChange change;
    // The page is decoded from kFoo with the ID taken from the request path, as in the PUT that
    // follows.
    change.write.push_back(*decodePageInput(kFoo, "Foo"));
    ASSERT_TRUE(expected.Apply(change));

    std::vector<std::string> before;
    {
        bb::Server s(dir.options());
        // Snapshot of wiki.json as the server left it after starting, compared after reads and
        // after the first write.
        auto seeded = bb::readFile(dir.wikiFile);
        // Reads alone leave the data file as it was and make no journal.
        readAll(s, {"MoE"});
        EXPECT_EQ(bb::readFile(dir.wikiFile), seeded);
        EXPECT_FALSE(std::filesystem::exists(dir.journal));

        auto r = s.request("PUT", "/api/wiki/edit/Foo", kFoo);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, envelope(R"({"id":"Foo","created":true,"dangling":["Nope"]})"));
        EXPECT_EQ(bb::readFile(dir.wikiFile), seeded);  // the change went to the journal

        EXPECT_EQ(s.get("/api/wiki/page/Foo").body, envelope(*expected.PageJson("Foo")));
        EXPECT_EQ(s.get("/api/wiki/pages").body, envelope(expected.PageListJson("", "all")));
        EXPECT_EQ(s.get("/api/wiki/pages?q=%E6%B5%8B%E8%AF%95").body, envelope(expected.PageListJson("测试", "all")));
        EXPECT_EQ(s.get("/api/wiki/graph").body, envelope(expected.GraphJson()));
        EXPECT_EQ(s.get("/api/wiki/clusters").body, envelope(expected.ClustersJson()));
        // Written out by hand rather than taken from the expected store, so the counts themselves
        // are checked too.
        EXPECT_EQ(s.get("/api/wiki/stats").body, envelope(R"({"pages":16,"links":24,"clusters":4,"sources":0})"));
        // Spelled out once: what the server worked out for the page and the graph.
        auto page = s.get("/api/wiki/page/Foo").body;
        EXPECT_NE(page.find(R"("cat":"CONCEPT · 概念词条","title":"Foo 页","mark":"F","links":2,)"), std::string::npos);
        // The Foo–MoE edge is followed by the array and object close, so it must be the last edge
        // in the graph.
        EXPECT_NE(s.get("/api/wiki/graph").body.find(R"({"a":"Foo","b":"MoE"}]})"), std::string::npos);

        // Replacing keeps one edge per pair and reports the page as not created.
        r = s.request("PUT", "/api/wiki/edit/Foo", kFoo);
        // The second identical PUT replaces the page; the graph still equals the expected one,
        // which holds a single Foo–MoE edge.
        EXPECT_EQ(r.body, envelope(R"({"id":"Foo","created":false,"dangling":["Nope"]})"));
        EXPECT_EQ(s.get("/api/wiki/graph").body, envelope(expected.GraphJson()));

        // The write is also recorded in the activity log as a wiki entry whose detail is the page
        // ID.
        auto logs = s.get("/api/logs").body;
        EXPECT_NE(logs.find(R"("type":"wiki")"), std::string::npos);
        EXPECT_NE(logs.find(R"("det":"Foo")"), std::string::npos);
        // Captured inside the block; the server is destroyed at the closing brace, and the one
        // started on the same directory must give the same answers from wiki.json and the journal.
        before = readAll(s, {"Foo", "MoE"});
    }
    bb::Server again(dir.options());
    EXPECT_EQ(readAll(again, {"Foo", "MoE"}), before);
    bb::removeTree(expectDir);
}

TEST(WikiEdit, BatchIsAllOrNothing) {
    bb::Server s;
    const std::string batch = R"({"write":[)"
                              R"({"id":"A","title":"甲","type":"entity","body":"链到 [[B]] 与 [[C]]。"},)"
                              R"({"id":"B","title":"乙","type":"overview","related":["A"],"body":"总览。"}],)"
                              R"("delete":["RAG"]})";
    // A links B and C; B is written in the same batch, so only C dangles, and RAG's deletion is
    // reported alongside.
    auto r = s.request("POST", "/api/wiki/edit", batch);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, envelope(R"({"written":[{"id":"A","created":true,"dangling":["C"]},)"
                               R"({"id":"B","created":true,"dangling":[]}],"deleted":["RAG"]})"));
    EXPECT_EQ(s.get("/api/wiki/page/RAG").status, 404);
    EXPECT_EQ(s.get("/api/wiki/page/B").body.find(R"("mark":"◎")") != std::string::npos, true);
    auto graph = s.get("/api/wiki/graph").body;
    EXPECT_NE(graph.find(R"({"a":"A","b":"B"})"), std::string::npos);
    // A links B in its body and B lists A as related, yet the pair yields one edge.
    EXPECT_EQ(graph.find(R"({"a":"B","b":"A"})"), std::string::npos);  // one edge for the pair
    EXPECT_EQ(graph.find(R"("RAG")"), std::string::npos);             // node and edges of the deleted page

    // A refused entry or deletion leaves everything as it was.
    auto stats = s.get("/api/wiki/stats").body;
    // X is valid on its own, but RAG is already gone; the 404 for the deletion keeps X from being
    // written.
    r = s.request("POST", "/api/wiki/edit",
                  R"({"write":[{"id":"X","title":"X","type":"concept","body":"好。"}],"delete":["RAG"]})");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, failure("页面不存在: RAG"));
    // The second entry's body opens with a heading, so the whole batch fails with an error naming
    // item 2, and X is again not written.
    r = s.request("POST", "/api/wiki/edit",
                  R"({"write":[{"id":"X","title":"X","type":"concept","body":"好。"},)"
                  R"({"id":"Y","title":"Y","type":"concept","body":"# 标题"}]})");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, failure("字段 \\\"write\\\" 第 2 项：正文须以一段导语开头：第一块应是段落，而不是标题、列表、引用、表格或代码"));
    EXPECT_EQ(s.get("/api/wiki/page/X").status, 404);
    // Stats taken before both refused batches are unchanged.
    EXPECT_EQ(s.get("/api/wiki/stats").body, stats);
}

TEST(WikiEdit, DeleteRemovesPageNodeAndEdges) {
    bb::Server s;
    auto r = s.request("DELETE", "/api/wiki/edit/MoE");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, envelope(R"({"id":"MoE"})"));
    EXPECT_EQ(s.get("/api/wiki/page/MoE").body, failure("页面不存在: MoE"));
    EXPECT_EQ(s.get("/api/wiki/graph").body.find(R"("MoE")"), std::string::npos);
    EXPECT_EQ(s.get("/api/wiki/pages?q=moe").body.find(R"({"id":"MoE")"), std::string::npos);
    // Deleting an ID that no longer exists is a 404 with the same message as reading it.
    r = s.request("DELETE", "/api/wiki/edit/MoE");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, failure("页面不存在: MoE"));
    // Pages that linked to it keep their links, now dangling, and still list as its backlinks.
    EXPECT_NE(s.get("/api/wiki/backlinks/MoE").body.find(R"({"id":"DeepSeek",)"), std::string::npos);
}

TEST(WikiEdit, RefusalsTable) {
    bb::Server s;
    struct Case {
        std::string method, target, body;
        int status;
        std::string error;
    };
    const std::string page = R"({"title":"T","type":"concept","body":"导语。"})";
    const Case cases[] = {
        {"PUT", "/api/wiki/edit/", page, 400, "缺少页面 ID"},
        {"PUT", "/api/wiki/edit/a%2Fb", page, 400, "页面 ID 不能含有 \\\"/\\\""},
        {"PUT", "/api/wiki/edit/X", "{", 400, "请求体不是有效的 JSON"},
        {"PUT", "/api/wiki/edit/X", "\xff", 400, "请求体不是有效的 UTF-8"},
        {"PUT", "/api/wiki/edit/X", "[]", 400, "页面应为 JSON 对象"},
        {"PUT", "/api/wiki/edit/X", R"({"title":"T","type":"concept","body":"b","Title":"x"})", 400,
         "未知字段 \\\"Title\\\""},
        {"PUT", "/api/wiki/edit/X", R"({"type":"concept","body":"b"})", 400, "缺少字段 \\\"title\\\""},
        {"PUT", "/api/wiki/edit/X", R"({"title":"T","type":"Concept","body":"b"})", 400,
         "未知的页面类型 \\\"Concept\\\"：应为 concept、entity、compare 或 overview"},
        {"PUT", "/api/wiki/edit/X", R"({"id":"Y","title":"T","type":"concept","body":"b"})", 400,
         "字段 \\\"id\\\" 与请求路径中的页面 ID 不一致"},
        {"PUT", "/api/wiki/edit/X", R"({"title":"T","type":"concept","body":"- 列表"})", 400,
         "正文须以一段导语开头：第一块应是段落，而不是标题、列表、引用、表格或代码"},
        {"GET", "/api/wiki/edit/X", "", 405, "方法不允许"},
        {"POST", "/api/wiki/edit/X", page, 405, "方法不允许"},
        {"PUT", "/api/wiki/edit", page, 405, "方法不允许"},
        {"POST", "/api/wiki/edit", "{}", 400, "批量修改为空：应至少有一项 write 或 delete"},
        {"POST", "/api/wiki/edit", R"({"write":{}})", 400, "字段 \\\"write\\\" 应为数组"},
        {"POST", "/api/wiki/edit", R"({"remove":[]})", 400, "未知字段 \\\"remove\\\""},
        {"POST", "/api/wiki/edit", R"({"write":[{"title":"T","type":"concept","body":"b"}]})", 400,
         "字段 \\\"write\\\" 第 1 项：缺少字段 \\\"id\\\""},
        {"POST", "/api/wiki/edit", R"({"delete":["MoE",3]})", 400, "字段 \\\"delete\\\" 第 2 项：应为字符串"},
        {"POST", "/api/wiki/edit", R"({"delete":["MoE","MoE"]})", 400, "页面 ID \\\"MoE\\\" 在批量修改中出现多次"},
        {"POST", "/api/wiki/edit", R"({"write":[{"id":"MoE","title":"T","type":"concept","body":"b"}],"delete":["MoE"]})",
         400, "页面 ID \\\"MoE\\\" 在批量修改中出现多次"},
        {"POST", "/api/wiki/edit", R"({"clusters":["MoE"]})", 400, "字段 \\\"clusters\\\" 应为对象"},
        {"POST", "/api/wiki/edit", R"({"clusters":{"a/b":"x"}})", 400,
         "字段 \\\"clusters\\\" 的 \\\"a/b\\\"：页面 ID 不能含有 \\\"/\\\""},
        {"POST", "/api/wiki/edit", R"({"clusters":{"MoE":3}})", 400, "字段 \\\"clusters\\\" 的 \\\"MoE\\\"：应为字符串"},
        {"POST", "/api/wiki/edit", R"({"clusters":{"MoE":"a\u0007"}})", 400,
         "字段 \\\"clusters\\\" 的 \\\"MoE\\\"：聚类名称含有控制字符"},
        {"POST", "/api/wiki/edit", R"({"clusters":{"Nope":"x"}})", 404, "页面不存在: Nope"},
    };
    auto pages = s.get("/api/wiki/pages").body;
    for (const auto& c : cases) {
        auto r = s.request(c.method, c.target, c.body);
        // Method, target and body are streamed so a failing row can be identified.
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << c.body;
        EXPECT_EQ(r.body, failure(c.error)) << c.method << " " << c.target << " " << c.body;
    }
    EXPECT_EQ(s.get("/api/wiki/pages").body, pages);
    EXPECT_FALSE(std::filesystem::exists(s.dataDir() + "/wiki/wiki.json.journal"));
}

// Writes go on until the server is killed; after a restart every write it
// acknowledged is there and wiki.json decodes. Large bodies make the journal
// fold into wiki.json several times on the way.
TEST(WikiEdit, KillDuringWritesLosesNothingAcknowledged) {
    DataDir dir;
    std::vector<std::string> acknowledged;
    {
        bb::Server s(dir.options());
        // Every third write (i % 3 == 0) carries 300,000 bytes, so the journal grows fast and is
        // folded into wiki.json several times before the kill.
        std::string filler(300 * 1000, 'x');
        std::atomic<bool> killed = false;
        // After 1.5 s the server gets SIGKILL; killed then ends the write loop, and the 100000 cap
        // bounds it if the kill is slow.
        std::thread killer([&] {
            std::this_thread::sleep_for(1500ms);
            ::kill(s.pid(), SIGKILL);
            killed = true;
        });
        bb::Client c(s.port());
        for (int i = 0; !killed && i < 100000; ++i) {
            std::string id = "P" + std::to_string(i);
            // Page Pi links P(i/2), for example P7 links P3; the escaped \\n puts a JSON \n escape
            // into the request body.
            std::string body = R"({"title":")" + id + R"(","type":"concept","body":"导语 [[P)" + std::to_string(i / 2) +
                               "]]。\\n\\n" + (i % 3 == 0 ? filler : "短") + "\"}";
            auto r = c.request("PUT", "/api/wiki/edit/" + id, body);
            // Once the server is dead the request does not return 200 and the loop stops; only
            // writes answered with 200 are recorded, so one in flight at the kill may be lost.
            if (r.status != 200) break;
            acknowledged.push_back(id);
        }
        killer.join();
    }
    ASSERT_GT(acknowledged.size(), 10u);
    // wiki.json is decoded straight from disk before a new server opens the directory, so a file
    // torn by the kill would fail here.
    auto file = readWikiFile(dir.wikiFile);
    ASSERT_TRUE(file) << file.error().message;
    bb::Server again(dir.options());
    for (const auto& id : acknowledged) EXPECT_EQ(again.get("/api/wiki/page/" + id).status, 200) << id;
}

TEST(WikiEdit, LiveReloadTakesGoodFilesAndKeepsServingThroughBadOnes) {
    DataDir dir;
    bb::Server s(dir.options());
    const std::string good =
        R"({"pages":{"Solo":{"id":"Solo","type":"entity","title":"独","body":"<p class=\"lead\">x</p>"}},)"
        R"("graph":{"nodes":[],"edges":[]},"clusters":[]})";
    replaceFile(dir.wikiFile, good);
    // The reload is done once stats report a single page, the one in the good file.
    EXPECT_TRUE(eventually([&] { return s.get("/api/wiki/stats").body.find(R"("pages":1,)") != std::string::npos; }));
    EXPECT_EQ(s.get("/api/wiki/page/Solo").status, 200);

    // A broken file: the wiki served stays, a warning is printed, changes are refused.
    replaceFile(dir.wikiFile, R"({"pages":{"Solo":{"links":2.5}}})");
    EXPECT_TRUE(eventually([&] { return s.errors().find("Wiki 数据文件已被替换，但无法读取") != std::string::npos; }));
    EXPECT_EQ(s.get("/api/wiki/page/Solo").status, 200);
    auto r = s.request("PUT", "/api/wiki/edit/Two", R"({"title":"T","type":"concept","body":"导语。"})");
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(r.body.find("暂不接受修改"), std::string::npos);
    EXPECT_EQ(bb::readFile(dir.wikiFile), R"({"pages":{"Solo":{"links":2.5}}})");  // never written over

    // Half written in place, then finished: the half is ignored, the whole taken.
    bb::writeFile(dir.wikiFile, good.substr(0, good.size() / 2));
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(s.get("/api/wiki/page/Solo").status, 200);
    // The 3-byte UTF-8 "独" becomes "全", and the whole file is again written in place; once it is
    // taken, writes are accepted again.
    bb::writeFile(dir.wikiFile, std::string(good).replace(good.find("独"), 3, "全"));
    EXPECT_TRUE(eventually([&] { return s.get("/api/wiki/page/Solo").body.find("全") != std::string::npos; }));
    r = s.request("PUT", "/api/wiki/edit/Two", R"({"title":"T","type":"concept","body":"导语 [[Solo]]。"})");
    EXPECT_EQ(r.status, 200);
    // Two links Solo, giving two pages and one link.
    EXPECT_EQ(s.get("/api/wiki/stats").body, envelope(R"({"pages":2,"links":1,"clusters":0,"sources":0})"));
}

TEST(WikiEdit, Backlinks) {
    bb::Server s;
    auto r = s.get("/api/wiki/backlinks/LoRA");
    EXPECT_EQ(r.status, 200);
    // LoRA's backlinks from the seed, listed with title and type.
    EXPECT_EQ(r.body, envelope(R"({"id":"LoRA","pages":[{"id":"RLHF","title":"RLHF 人类反馈强化学习","type":"concept"},)"
                               R"({"id":"overview","title":"overview · 全局摘要","type":"overview"}]})"));
    ASSERT_EQ(s.request("PUT", "/api/wiki/edit/Foo", kFoo).status, 200);
    // Nope has no page, yet its backlinks still list Foo, which links it.
    EXPECT_NE(s.get("/api/wiki/backlinks/Nope").body.find(R"({"id":"Foo","title":"Foo 页","type":"concept"})"),
              std::string::npos);
    // No page links Foo, so its backlinks are an empty list rather than an error.
    EXPECT_EQ(s.get("/api/wiki/backlinks/Foo").body, envelope(R"({"id":"Foo","pages":[]})"));
    EXPECT_EQ(s.get("/api/wiki/backlinks/").body, failure("缺少页面 ID"));
}

// The version moves with every change (and only then), so a client can poll
// it instead of the wiki.
TEST(WikiEdit, VersionChangesWithEachChange) {
    bb::Server s;
    // Reads the number after "version": (10 characters) and gives -1 when the field is missing.
    auto versionOf = [&] {
        auto r = s.get("/api/wiki/version");
        EXPECT_EQ(r.status, 200);
        auto at = r.body.find("\"version\":");
        return at == std::string::npos ? -1L : std::stol(r.body.substr(at + 10));
    };
    long start = versionOf();
    EXPECT_GE(start, 1);
    // Reads in between must leave the version where it was.
    s.get("/api/wiki/pages");
    s.get("/api/wiki/page/MoE");
    EXPECT_EQ(versionOf(), start);
    ASSERT_EQ(s.request("PUT", "/api/wiki/edit/Foo", kFoo).status, 200);
    long afterPut = versionOf();
    EXPECT_GT(afterPut, start);
    ASSERT_EQ(s.request("DELETE", "/api/wiki/edit/Foo").status, 200);
    EXPECT_GT(versionOf(), afterPut);
    // A refused change changes nothing.
    long now = versionOf();
    EXPECT_EQ(s.request("DELETE", "/api/wiki/edit/Foo").status, 404);
    EXPECT_EQ(versionOf(), now);
    // The version endpoint is read-only; POST is refused with 405.
    EXPECT_EQ(s.request("POST", "/api/wiki/version").status, 405);
}
