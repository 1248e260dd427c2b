// The reading tools of the wiki: search, one page, the page list, backlinks.
#include "mcp/page_markdown.h"
#include "mcp/tools.h"
#include "wiki.h"
#include "wiki_search_feed.h"

namespace mcp {

namespace json = boost::json;

namespace {

// An absent list becomes an empty array, never null, so the records always carry arrays; pageText
// depends on that when it calls as_array.
json::array strings(const OptList<std::string>& list) {
    json::array a;
    if (list) {
        for (const auto& s : *list) a.push_back(json::string(s));
    }
    return a;
}

// The limit and offset bounds here are the ones the input schema advertises (limit 20 by default,
// at most 100; offset from 0), so the two must change together.
std::expected<ToolResult, RpcError> searchWiki(Context& ctx, const json::object& args, CallControl&) {
    auto query = stringArg(args, "query");
    if (!query) return std::unexpected(query.error());
    auto limit = countArg(args, "limit", 20, 100);
    if (!limit) return std::unexpected(limit.error());
    auto offset = countArg(args, "offset", 0, 1 << 30);
    if (!offset) return std::unexpected(offset.error());
    auto found = ctx.search->search(*query, static_cast<size_t>(*offset), static_cast<size_t>(*limit));
    // A failed search comes back as a tool error result, not an RPC error, so the agent reads the
    // message as the tool's output.
    if (!found) return toolError("搜索失败: " + found.error().message, "search failed");
    json::array hits;
    for (const auto& h : found->hits) {
        hits.push_back(json::object{{"id", h.key}, {"title", h.title}, {"type", h.type}, {"snippet", h.snippet}});
    }
    // total is the search's own count of matches, so it can exceed the number of hits on this
    // page.
    json::object out{{"query", *query}, {"total", static_cast<int64_t>(found->total)}};
    out["hits"] = std::move(hits);
    return toolOk(std::move(out));
}

}  // namespace

// Shared with the page resources: the page as an agent reads it.
json::object pageRecord(const WikiPage& p, std::string_view key) {
    // The record is keyed and linked by the key passed in, not by p.ID, so the caller decides
    // which ID the agent sees.
    json::object o{{"id", key},       {"title", p.Title},    {"type", p.Type}, {"cat", p.Cat},
                   {"links", p.Links}, {"updated", p.Updated}, {"sources", p.FM.Sources}};
    o["tags"] = strings(p.FM.Tags);
    o["related"] = strings(p.FM.Related);
    o["source_files"] = strings(p.SourceFiles);
    o["markdown"] = bodyMarkdown(p.Body);
    // The URI is built from the same key, so an agent can use it to reach the page resource.
    o["uri"] = "lorewell://page/" + std::string(key);
    return o;
}

// Expects a record built by pageRecord: at() throws on a missing key and as_string or as_array
// throws on a value of another kind. A page titled "Rust" with tags a and b gives "# Rust", a
// blank line, then "id: rust · type: concept · tags: a, b · related: ", a blank line and the
// Markdown body.
std::string pageText(const json::object& rec) {
    std::string t = "# " + std::string(rec.at("title").as_string()) + "\n\n";
    t += "id: " + std::string(rec.at("id").as_string()) + " · type: " + std::string(rec.at("type").as_string());
    auto list = [&](const char* key) {
        std::string s;
        for (const auto& v : rec.at(key).as_array()) s += (s.empty() ? "" : ", ") + std::string(v.as_string());
        return s;
    };
    t += " · tags: " + list("tags") + " · related: " + list("related");
    // The sources segment appears only when the page has source files; tags and related always
    // appear, even when empty.
    if (!rec.at("source_files").as_array().empty()) t += " · sources: " + list("source_files");
    t += "\n\n";
    t += rec.at("markdown").as_string();
    return t;
}

namespace {

// An unknown ID is a tool error naming the ID, not an RPC error.
std::expected<ToolResult, RpcError> readPage(Context& ctx, const json::object& args, CallControl&) {
    auto id = stringArg(args, "id");
    if (!id) return std::unexpected(id.error());
    auto [page, found] = ctx.wiki->GetPage(*id);
    if (!found) return toolError("页面不存在: " + *id, "no such page: " + *id);
    json::object rec = pageRecord(page, *id);
    // Backlinks scan the whole wiki: only when asked.
    if (const json::value* want = args.if_contains("backlinks"); want && want->is_bool() && want->get_bool()) {
        json::array back;
        for (const auto& b : ctx.wiki->Backlinks(*id)) back.push_back(json::string(b.id));
        rec["backlinks"] = std::move(back);
    }
    // The same page goes out twice: as readable text and as the structured record that matches
    // kPageOut.
    ToolResult r;
    r.text = pageText(rec);
    r.structured = std::move(rec);
    return r;
}

// The cursor is the decimal offset of the next page in the filtered list, given back as
// next_cursor; an absent or empty cursor starts at 0.
std::expected<ToolResult, RpcError> listPages(Context& ctx, const json::object& args, CallControl&) {
    auto cursor = optionalString(args, "cursor");
    if (!cursor) return std::unexpected(cursor.error());
    auto limit = countArg(args, "limit", 100, 500);
    if (!limit) return std::unexpected(limit.error());
    auto type = optionalString(args, "type");
    if (!type) return std::unexpected(type.error());
    auto query = optionalString(args, "query");
    if (!query) return std::unexpected(query.error());
    size_t from = 0;
    if (*cursor && !(*cursor)->empty()) {
        try {
            size_t used = 0;
            from = std::stoul(**cursor, &used);
            // stoul stops at the first non-digit, so "12abc" would parse as 12; comparing the
            // consumed length with the cursor's length rejects it instead.
            if (used != (*cursor)->size()) throw std::invalid_argument("cursor");
        } catch (const std::exception&) {
            // Both invalid_argument and out_of_range land here, so any unreadable cursor is a
            // parameter error rather than a thrown exception.
            return std::unexpected(badParam("\"cursor\" is not one list_pages gave"));
        }
    }
    // An absent query is passed as empty and an absent type as "all".
    OptList<WikiPage> pages = ctx.wiki->SearchPages(query->value_or(""), type->value_or("all"));
    // When no list comes back, total is 0 and the loop below adds nothing.
    size_t total = pages ? pages->size() : 0;
    json::array out;
    // A cursor at or past the end yields no pages and a null next_cursor.
    for (size_t i = from; i < total && out.size() < static_cast<size_t>(*limit); ++i) {
        const WikiPage& p = (*pages)[i];
        out.push_back(json::object{{"id", p.ID}, {"title", p.Title}, {"type", p.Type}, {"links", p.Links},
                                   {"updated", p.Updated}, {"tags", strings(p.FM.Tags)}});
    }
    // With 250 pages and a limit of 100, cursor "100" returns pages 100 to 199 and next_cursor
    // "200"; cursor "200" returns 50 pages, end reaches 250 and next_cursor is null.
    size_t end = from + out.size();
    json::object result{{"total", static_cast<int64_t>(total)}};
    result["next_cursor"] = end < total ? json::value(std::to_string(end)) : json::value(nullptr);
    result["pages"] = std::move(out);
    return toolOk(std::move(result));
}

// The ID is not checked against the wiki: an unknown page gets an empty list, not an error.
std::expected<ToolResult, RpcError> backlinks(Context& ctx, const json::object& args, CallControl&) {
    auto id = stringArg(args, "id");
    if (!id) return std::unexpected(id.error());
    json::array pages;
    for (const auto& b : ctx.wiki->Backlinks(*id)) {
        pages.push_back(json::object{{"id", b.id}, {"title", b.title}, {"type", b.type}});
    }
    json::object out{{"id", *id}};
    out["pages"] = std::move(pages);
    return toolOk(std::move(out));
}

// The output schema of read_page; backlinks is not required because readPage adds it only when
// asked.
constexpr std::string_view kPageOut = R"({"type":"object","properties":{
  "id":{"type":"string"},"title":{"type":"string"},"type":{"type":"string"},"cat":{"type":"string"},
  "links":{"type":"integer"},"updated":{"type":"string"},"sources":{"type":"integer"},
  "tags":{"type":"array","items":{"type":"string"}},"related":{"type":"array","items":{"type":"string"}},
  "source_files":{"type":"array","items":{"type":"string"}},
  "markdown":{"type":"string"},"uri":{"type":"string"},"backlinks":{"type":"array","items":{"type":"string"}}},
  "required":["id","title","type","markdown"]})";

}  // namespace

// Each entry gives the tool's name, title, bilingual description, input and output schemas as JSON
// text, two flags and the handler that serves it.
std::vector<Tool> pageTools() {
    return {
        {"search_wiki", "Search the wiki",
         "全文搜索 Wiki 页面（标题、标签、正文，中英文皆可），按相关度排序。"
         " Full-text search over the wiki's pages (titles, tags, bodies; Chinese and English), ranked.",
         R"({"type":"object","properties":{"query":{"type":"string","minLength":1},
            "limit":{"type":"integer","minimum":0,"maximum":100,"default":20},
            "offset":{"type":"integer","minimum":0,"default":0}},"required":["query"]})",
         R"({"type":"object","properties":{"query":{"type":"string"},"total":{"type":"integer"},
            "hits":{"type":"array","items":{"type":"object","properties":{"id":{"type":"string"},
            "title":{"type":"string"},"type":{"type":"string"},"snippet":{"type":"string"}},
            "required":["id","title","type"]}}},"required":["query","total","hits"]})",
         true, false, searchWiki},
        {"read_page", "Read a page",
         "读取一个 Wiki 页面：Markdown 正文（[[id]] 为页面链接）与元数据；backlinks 为 true 时附反向链接。"
         " Reads one wiki page: its body as Markdown ([[id]] links) and metadata; backlinks too when asked.",
         R"({"type":"object","properties":{"id":{"type":"string"},
            "backlinks":{"type":"boolean","default":false,"description":"also list the pages linking here"}},
            "required":["id"]})", kPageOut, true, false,
         readPage},
        {"list_pages", "List pages",
         "分页列出 Wiki 页面（按类型、标题排序），可按类型和关键词筛选；next_cursor 为 null 时已到末尾。"
         " Lists the wiki's pages by type then title, paginated by cursor, optionally filtered by type or words.",
         R"({"type":"object","properties":{"cursor":{"type":"string"},
            "limit":{"type":"integer","minimum":1,"maximum":500,"default":100},
            "type":{"type":"string","enum":["all","concept","entity","compare","overview"]},
            "query":{"type":"string"}}})",
         R"({"type":"object","properties":{"total":{"type":"integer"},"next_cursor":{"type":["string","null"]},
            "pages":{"type":"array","items":{"type":"object","properties":{"id":{"type":"string"},
            "title":{"type":"string"},"type":{"type":"string"},"links":{"type":"integer"},
            "updated":{"type":"string"},"tags":{"type":"array","items":{"type":"string"}}},
            "required":["id","title","type"]}}},"required":["total","next_cursor","pages"]})",
         true, false, listPages},
        {"backlinks", "Backlinks",
         "列出链接到某页面的页面（related 列表或正文中的 [[id]]）。"
         " Lists the pages that link to a page, through their related list or body.",
         R"({"type":"object","properties":{"id":{"type":"string"}},"required":["id"]})",
         R"({"type":"object","properties":{"id":{"type":"string"},"pages":{"type":"array","items":{
            "type":"object","properties":{"id":{"type":"string"},"title":{"type":"string"},
            "type":{"type":"string"}},"required":["id","title","type"]}}},"required":["id","pages"]})",
         true, false, backlinks},
    };
}

}  // namespace mcp
