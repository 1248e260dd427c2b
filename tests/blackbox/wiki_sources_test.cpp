// The source names of a page (GET /api/wiki/sources/{id}) and the stored
// files' times (GET /api/file-times) through the real server.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "harness.h"

namespace {

using bb::envelope;
using bb::failure;

struct DataDir {
    std::string root = bb::makeTempDir();
    std::string data = root + "/data";
    ~DataDir() { bb::removeTree(root); }
    bb::ServerOptions options() const { return bb::ServerOptions{.dataDir = data}; }
};

const char* kFoo = R"({"title":"Foo 页","type":"concept","sources":["报告.docx"," b.pdf ","报告.docx"],)"
                   R"("body":"导语。"})";

}  // namespace

TEST(WikiSources, NamesGivenWithAPageAnswerAndSurviveRestart) {
    DataDir dir;
    {
        bb::Server s(dir.options());
        ASSERT_EQ(s.request("PUT", "/api/wiki/edit/Foo", kFoo).status, 200);
        ASSERT_EQ(s.request("POST", "/api/wiki/edit",
                            R"({"write":[{"id":"A","title":"甲","type":"entity","sources":["x.xlsx"],"body":"甲。"},)"
                            R"({"id":"B","title":"乙","type":"entity","body":"乙。"}]})")
                      .status,
                  200);
        auto r = s.get("/api/wiki/sources/Foo");
        EXPECT_EQ(r.status, 200);
        // Trimmed and rid of repeats, in the order given.
        EXPECT_EQ(r.body, envelope(R"({"id":"Foo","sources":["报告.docx","b.pdf"]})"));
        // The page answer keeps its count and nothing more.
        auto page = s.get("/api/wiki/page/Foo").body;
        EXPECT_NE(page.find(R"("fm":{"tags":[],"sources":2,"related":[],)"), std::string::npos);
        EXPECT_EQ(page.find("报告"), std::string::npos);
        EXPECT_EQ(s.get("/api/wiki/pages?q=foo").body.find("报告"), std::string::npos);
    }
    bb::Server s(dir.options());  // the journal replayed
    struct Case {
        std::string target;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"/api/wiki/sources/Foo", 200, envelope(R"({"id":"Foo","sources":["报告.docx","b.pdf"]})")},
        {"/api/wiki/sources/A", 200, envelope(R"({"id":"A","sources":["x.xlsx"]})")},
        {"/api/wiki/sources/B", 200, envelope(R"({"id":"B","sources":[]})")},
        {"/api/wiki/sources/MoE", 200, envelope(R"({"id":"MoE","sources":[]})")},  // a seed page: a count, no names
        {"/api/wiki/sources/Nope", 404, failure("页面不存在: Nope")},
        {"/api/wiki/sources/%E6%97%A0", 404, failure("页面不存在: 无")},
        {"/api/wiki/sources/", 400, failure("缺少页面 ID")},
    };
    for (const auto& c : cases) {
        auto r = s.get(c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.body, c.body) << c.target;
    }
    // Writing the page again without names leaves it none.
    ASSERT_EQ(s.request("PUT", "/api/wiki/edit/Foo", R"({"title":"Foo 页","type":"concept","body":"导语。"})").status,
              200);
    EXPECT_EQ(s.get("/api/wiki/sources/Foo").body, envelope(R"({"id":"Foo","sources":[]})"));
    // Not in the start-up listing, whose lines clients know.
    EXPECT_EQ(s.output().find("/api/wiki/sources"), std::string::npos);
}

// A data file written by hand: names where given, none where not.
TEST(WikiSources, HandWrittenDataFileWithAndWithoutNames) {
    DataDir dir;
    std::filesystem::create_directories(dir.data + "/wiki");
    bb::writeFile(dir.data + "/wiki/wiki.json",
                  R"({"pages":{)"
                  R"("P":{"id":"P","type":"concept","title":"P","body":"<p>p</p>","fm":{"sources":1},"source_files":["a.docx"]},)"
                  R"("Q":{"id":"Q","type":"concept","title":"Q","body":"<p>q</p>","fm":{"sources":3}}}})");
    bb::Server s(dir.options());
    EXPECT_EQ(s.get("/api/wiki/sources/P").body, envelope(R"({"id":"P","sources":["a.docx"]})"));
    EXPECT_EQ(s.get("/api/wiki/sources/Q").body, envelope(R"({"id":"Q","sources":[]})"));
    EXPECT_EQ(s.get("/api/wiki/page/P").body.find("a.docx"), std::string::npos);
}

TEST(FileTimes, EveryStoredFileWithItsTimeInNameOrder) {
    bb::Server s;
    EXPECT_EQ(s.get("/api/file-times").body, envelope(R"({"files":[]})"));
    std::string raw = s.dataDir() + "/raw/sources";
    std::filesystem::create_directories(raw);
    // Two seconds apart within one day: the listing's date cannot order them, the times can.
    struct File {
        std::string name;
        time_t mtime;
    };
    const File files[] = {{"b.docx", 1786000002}, {"a 文件.pdf", 1786000000}, {"c.txt", 1786000001}};
    for (const auto& f : files) {
        bb::writeFile(raw + "/" + f.name, f.name);
        struct timespec times[2] = {{f.mtime, 0}, {f.mtime, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (raw + "/" + f.name).c_str(), times, 0), 0);
    }
    std::filesystem::create_directories(raw + "/sub");  // not a file: left out, as the listing does
    // The server's local time: it inherits the test's environment and zone.
    auto local = [](time_t t) {
        struct tm tm;
        localtime_r(&t, &tm);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
        return std::string(buf);
    };
    auto r = s.get("/api/file-times");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, envelope(R"({"files":[{"name":"a 文件.pdf","modified":")" + local(1786000000) +
                               R"(","mtime":1786000000},{"name":"b.docx","modified":")" + local(1786000002) +
                               R"(","mtime":1786000002},{"name":"c.txt","modified":")" + local(1786000001) +
                               R"(","mtime":1786000001}]})"));
    EXPECT_EQ(s.request("POST", "/api/file-times").status, 405);
    EXPECT_EQ(s.output().find("/api/file-times"), std::string::npos);
}
