// The route table as the router serves it: every row reachable, methods a
// row does not take refused with the JSON 405, and the start-up listing made
// from the same rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "handlers.h"
#include "router.h"
#include "routes.h"

namespace {

std::string bodyOf(const Response& w) {
    std::string out = w.body();
    for (const auto& p : w.pieces()) out += p.text;
    return out;
}

// A path a row serves: a subtree's pattern with a name below it.
std::string pathOf(std::string_view pattern) {
    std::string p(pattern);
    if (p.ends_with('/')) p += "x";
    return p;
}

// The listing's placeholders ("{name}", "{id}") become a name.
std::string pathOfListed(std::string_view shown) {
    std::string p(shown);
    if (auto at = p.find('{'); at != std::string::npos) p = p.substr(0, at) + "x";
    return p;
}

Request request(std::string method, std::string path) {
    Request r;
    r.method = std::move(method);
    r.path = path;
    r.rawPath = path;
    r.target = path;
    return r;
}

// No refusal and no route check below reaches a component.
class RoutesTest : public ::testing::Test {
protected:
    void SetUp() override { registerRoutes(router, handlers); }

    Response serve(const std::string& method, const std::string& path) {
        Request r = request(method, path);
        Response w;
        router.serve(w, r);
        return w;
    }

    Handlers handlers{nullptr, nullptr, nullptr};
    Router router;
};

TEST_F(RoutesTest, EveryRowIsReachable) {
    for (const Route& row : routeTable()) {
        Request r = request("GET", pathOf(row.pattern));
        EXPECT_EQ(router.route(r), row.pattern);
        EXPECT_EQ(findRoute(row.pattern), &row);
    }
    EXPECT_EQ(findRoute(""), nullptr);
}

TEST_F(RoutesTest, MethodOutsideTheRowGetsTheJson405) {
    struct Case {
        const char* method;
        const char* path;
    };
    const Case cases[] = {
        {"PUT", "/api/files"},      {"DELETE", "/api/files"},      {"HEAD", "/api/files"},
        {"get", "/api/files"},      {"GET", "/api/compile"},       {"DELETE", "/api/compile"},
        {"post", "/api/compile"},   {"GET", "/api/files/a.docx"},  {"POST", "/api/files/a.docx"},
        {"delete", "/api/files/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        auto w = serve(c.method, c.path);
        EXPECT_EQ(w.status(), 405u);
        EXPECT_EQ(w.header()[boost::beast::http::field::content_type], "application/json");
        EXPECT_EQ(bodyOf(w), "{\"success\":false,\"error\":\"方法不允许\"}\n");
    }
    for (const Route& row : routeTable()) {
        if (row.methods != kAnyMethod) continue;
        for (const char* m : {"GET", "POST", "DELETE", "PUT", "get", "BREW"})
            EXPECT_TRUE(takesMethod(row, m)) << row.pattern << " " << m;
    }
}

TEST_F(RoutesTest, MissingFileNameComesBeforeTheMethod) {
    for (const char* method : {"GET", "DELETE", "PUT"}) {
        auto w = serve(method, "/api/files/");
        EXPECT_EQ(w.status(), 400u) << method;
        EXPECT_EQ(bodyOf(w), "{\"success\":false,\"error\":\"缺少文件名\"}\n") << method;
    }
}

TEST(RouteListing, EveryListedLineNamesAMethodItsRowTakes) {
    Router router;
    Handlers handlers{nullptr, nullptr, nullptr};
    registerRoutes(router, handlers);
    std::string text = endpointListing();
    size_t lines = 0;
    for (const Route& row : routeTable()) {
        for (const ListingLine& l : row.listing) {
            ++lines;
            SCOPED_TRACE(std::string(l.method) + " " + std::string(l.path));
            EXPECT_TRUE(takesMethod(row, l.method));
            EXPECT_EQ(router.route(request(std::string(l.method), pathOfListed(l.path))), row.pattern);
            EXPECT_NE(text.find(std::string(l.path) + " "), std::string::npos);
        }
        EXPECT_EQ(row.listing.empty(), row.section == Section::None) << row.pattern;
    }
    // One line per listed method and path, besides the four section heads.
    EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), lines + 4);
}

TEST(RouteListing, ColumnsAndSections) {
    // Methods take 7 columns; paths 21 in the first two sections and 23 in the
    // last two; a longer path keeps one blank.
    std::string text = endpointListing();
    const char* const inOrder[] = {
        "   文件管理:\n",
        "     GET    /api/files           列出文件\n",
        "     POST   /api/files           上传文件\n",
        "     DELETE /api/files/{name}    删除文件\n",
        "   文档解析 (Scrivolex):\n",
        "     POST   /api/parse/screenshot 截图\n",
        "   Scrivolex:\n",
        "     GET    /api/scrivolex/status  二进制状态\n",
        "     GET    /api/scrivolex/version 版本信息\n",
        "   Wiki 知识库:\n",
        "     GET    /api/wiki/page/{id}    页面详情\n",
    };
    size_t at = 0;
    for (const char* line : inOrder) {
        size_t found = text.find(line, at);
        EXPECT_NE(found, std::string::npos) << line;
        if (found != std::string::npos) at = found;
    }
    EXPECT_TRUE(text.starts_with("   文件管理:\n"));
    EXPECT_TRUE(text.ends_with("     GET    /api/wiki/stats        统计信息\n"));
}

}  // namespace
