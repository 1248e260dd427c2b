#include "routes.h"

#include "access_token.h"
#include "envelope.h"
#include "handlers.h"
#include "router.h"

const std::vector<Route>& routeTable() {
    using H = Handlers;
    using enum BodyPolicy;
    using enum Section;
    static const std::vector<Route> table = {
        {"/api/files", kGet | kPost, &H::handleFiles, Upload, false, Files,
         {{"GET", "/api/files", "列出文件"}, {"POST", "/api/files", "上传文件"}}, kPost},
        {"/api/files/", kDelete, &H::handleFile, Whole, false, Files, {{"DELETE", "/api/files/{name}", "删除文件"}}, kDelete},
        // Modification times to the second, for sorting (the listing's date is a day); additive, not listed.
        {"/api/file-times", kGet, &H::handleFileTimes, Whole, false, None, {}},
        {"/api/compile", kPost, &H::handleCompile, Whole, false, Files, {{"POST", "/api/compile", "触发编译"}}, kEveryMethod},
        {"/api/compile/status", kAnyMethod, &H::handleCompileStatus, Whole, false, Files,
         {{"GET", "/api/compile/status", "编译状态"}}},
        // Read from memory while a compile runs elsewhere; additive, so not in the listing.
        {"/api/compile/progress", kGet, &H::handleCompileProgress, Whole, true, None, {}},
        {"/api/logs", kAnyMethod, &H::handleLogs, Whole, false, Files, {{"GET", "/api/logs", "操作历史"}}},
        // The wiki is read-only and in memory once started; its statistics count
        // the sources, which hashes them: not quick.
        {"/api/wiki/pages", kAnyMethod, &H::handleWikiPages, Whole, true, Wiki,
         {{"GET", "/api/wiki/pages", "页面列表/搜索"}}},
        {"/api/wiki/page/", kAnyMethod, &H::handleWikiPage, Whole, true, Wiki,
         {{"GET", "/api/wiki/page/{id}", "页面详情"}}},
        {"/api/wiki/graph", kAnyMethod, &H::handleWikiGraph, Whole, true, Wiki, {{"GET", "/api/wiki/graph", "知识图谱"}}},
        {"/api/wiki/clusters", kAnyMethod, &H::handleWikiClusters, Whole, true, Wiki,
         {{"GET", "/api/wiki/clusters", "聚类数据"}}},
        {"/api/wiki/stats", kAnyMethod, &H::handleWikiStats, Whole, false, Wiki, {{"GET", "/api/wiki/stats", "统计信息"}}},
        // Changes to the wiki: synced to disk before they are answered, so not
        // quick. Like backlinks, left out of the start-up listing, whose lines
        // clients know (docs/wiki-writing.md lists them).
        {"/api/wiki/edit/", kPut | kDelete, &H::handleWikiEdit, Whole, false, None, {}, kEveryMethod},
        {"/api/wiki/edit", kPost, &H::handleWikiBatch, Whole, false, None, {}, kEveryMethod},
        {"/api/wiki/backlinks/", kAnyMethod, &H::handleWikiBacklinks, Whole, true, None, {}},
        // The names of the files a page was written from (its answer has only their number).
        {"/api/wiki/sources/", kAnyMethod, &H::handleWikiSources, Whole, true, None, {}},
        // Opens and builds the index at the first call and may wait for it: not quick.
        {"/api/wiki/search", kGet, &H::handleWikiSearch, Whole, false, None, {}},
        // A number that changes with the wiki, for clients that follow it live.
        {"/api/wiki/version", kGet, &H::handleWikiVersion, Whole, true, None, {}},
        {"/api/parse/text", kAnyMethod, &H::handleParseText, Whole, false, Parse, {{"POST", "/api/parse/text", "提取文本"}}},
        // Left out of the start-up listing, whose lines clients know.
        {"/api/parse/markdown", kAnyMethod, &H::handleParseMarkdown, Whole, false, None, {}},
        {"/api/parse/outline", kAnyMethod, &H::handleParseOutline, Whole, false, Parse,
         {{"POST", "/api/parse/outline", "提取大纲"}}},
        {"/api/parse/html", kAnyMethod, &H::handleParseHTML, Whole, false, Parse,
         {{"POST", "/api/parse/html", "渲染 HTML"}}},
        {"/api/parse/stats", kAnyMethod, &H::handleParseStats, Whole, false, Parse,
         {{"POST", "/api/parse/stats", "统计信息"}}},
        {"/api/parse/full", kAnyMethod, &H::handleParseFull, Whole, false, Parse, {{"POST", "/api/parse/full", "完整解析"}}},
        {"/api/parse/element", kAnyMethod, &H::handleGetElement, Whole, false, Parse,
         {{"POST", "/api/parse/element", "获取元素 (L2)"}}},
        {"/api/parse/query", kAnyMethod, &H::handleQuery, Whole, false, Parse,
         {{"POST", "/api/parse/query", "查询元素 (L2)"}}},
        {"/api/parse/issues", kAnyMethod, &H::handleViewIssues, Whole, false, Parse,
         {{"POST", "/api/parse/issues", "查看问题"}}},
        {"/api/parse/screenshot", kAnyMethod, &H::handleScreenshot, Whole, false, Parse,
         {{"POST", "/api/parse/screenshot", "截图"}}, kEveryMethod},
        // The first page, slide or sheet as PNG bytes, for the inspector; additive, not listed.
        {"/api/parse/preview/", kGet, &H::handleDocumentPreview, Whole, false, None, {}},
        {"/api/validate", kAnyMethod, &H::handleValidate, Whole, false, Parse, {{"POST", "/api/validate", "验证文档"}}},
        {"/api/scrivolex/status", kAnyMethod, &H::handleScrivolexStatus, Whole, false, Tool,
         {{"GET", "/api/scrivolex/status", "二进制状态"}}},
        {"/api/scrivolex/version", kAnyMethod, &H::handleScrivolexVersion, Whole, false, Tool,
         {{"GET", "/api/scrivolex/version", "版本信息"}}},
        // The agent interface (docs/agents.md): its event streams and tools may
        // wait, so not quick; a call it answers from memory is.
        {"/mcp", kAnyMethod, &H::handleMcp, Capped, false, None, {}, kEveryMethod, &H::mcpAnswersAtOnce},
        // Every path no other row claims: the front end and its files.
        {"/", kAnyMethod, &H::handleStatic, Whole, false, None, {}},
    };
    return table;
}

const Route* findRoute(std::string_view pattern) {
    for (const Route& row : routeTable()) {
        if (row.pattern == pattern) return &row;
    }
    return nullptr;
}

namespace {

// The bit of a method name, 0 for a method no row names.
unsigned methodBit(std::string_view method) {
    constexpr std::pair<std::string_view, Method> kNames[] = {
        {"GET", kGet}, {"POST", kPost}, {"DELETE", kDelete}, {"PUT", kPut}};
    for (const auto& [name, bit] : kNames) {
        if (method == name) return bit;
    }
    return 0;
}

}  // namespace

bool takesMethod(const Route& row, std::string_view method) {
    if (row.methods == kAnyMethod) return true;
    return row.methods & methodBit(method);
}

bool isGuarded(const Route& row, std::string_view method) {
    return row.guarded == kEveryMethod || (row.guarded & methodBit(method));
}

bool admitted(const Route* row, const Request& r) {
    const AccessToken& token = AccessToken::fromEnvironment();
    if (!token.required() || !row || !isGuarded(*row, r.method)) return true;
    return token.admits(r.headers[boost::beast::http::field::authorization]);
}

void refuseUnauthorized(Response& w) {
    setJson(w);
    w.header().set(boost::beast::http::field::www_authenticate, "Bearer realm=\"lorewell\"");
    writeError(w, 401, "未授权 / unauthorized");
}

void registerRoutes(Router& router, Handlers& handlers) {
    for (const Route& row : routeTable()) {
        router.handle(std::string(row.pattern), [&handlers, &row](Response& w, Request& r) {
            if (!admitted(&row, r)) {
                // Its body was not read: the connection cannot go on.
                if (r.bodyError) w.closeAfter();
                return refuseUnauthorized(w);
            }
            bool namesNothing = row.pattern.ends_with('/') && r.path == row.pattern;
            if (!takesMethod(row, r.method) && !namesNothing) {
                setJson(w);
                return writeError(w, 405, "方法不允许");
            }
            (handlers.*row.handler)(w, r);
        });
    }
}

namespace {

struct SectionHead {
    Section section;
    std::string_view title;
    size_t pathWidth;  // the path column, in bytes; a longer path keeps one blank
};

constexpr SectionHead kSections[] = {
    {Section::Files, "文件管理", 21},
    {Section::Parse, "文档解析 (Scrivolex)", 21},
    {Section::Tool, "Scrivolex", 23},
    {Section::Wiki, "Wiki 知识库", 23},
};

void appendPadded(std::string& out, std::string_view text, size_t width) {
    out += text;
    out.append(text.size() < width ? width - text.size() : 1, ' ');
}

}  // namespace

std::string endpointListing() {
    std::string out;
    for (const SectionHead& s : kSections) {
        out += "   ";
        out += s.title;
        out += ":\n";
        for (const Route& row : routeTable()) {
            if (row.section != s.section) continue;
            for (const ListingLine& line : row.listing) {
                out += "     ";
                appendPadded(out, line.method, 7);
                appendPadded(out, line.path, s.pathWidth);
                out += line.what;
                out += '\n';
            }
        }
    }
    return out;
}
