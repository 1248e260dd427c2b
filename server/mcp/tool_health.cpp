// wiki_health: what a careful editor would fix next.
#include <map>
#include <set>

#include "mcp/tools.h"
#include "store.h"
#include "wiki.h"
#include "wiki_derive.h"
#include "wiki_search.h"

namespace mcp {

namespace json = boost::json;

namespace {

// Clusters scoring below this are reported as low cohesion; the tool description below states the
// same 0.3, so a change here belongs there too.
constexpr double kLowCohesion = 0.3;

// Drops the last extension only: "notes.tar.gz" gives "notes.tar". A name without a dot, or whose
// only dot is at position 0 such as ".env", comes back whole, so the stem is never empty for a
// non-empty name.
std::string stem(std::string_view name) {
    size_t dot = name.rfind('.');
    return std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

// Ignores its arguments and makes three passes over one snapshot of all pages (links, then
// sources, then clusters), reporting progress after each, so every list describes the same set of
// pages.
std::expected<ToolResult, RpcError> wikiHealth(Context& ctx, const json::object&, CallControl& control) {
    std::map<std::string, WikiPage> pages = ctx.wiki->AllPages();
    control.progress(1, 3, "links");
    std::set<std::string> linkedTo;
    json::array dangling, noSources;
    for (const auto& [key, page] : pages) {
        // Self-links are skipped, so a page that links only to itself still counts as an orphan.
        for (const std::string& target : pageLinks(page)) {
            if (target == key) continue;
            linkedTo.insert(target);
            // A target with no page of that key is dangling; each one is reported with the page
            // that holds it.
            if (!pages.contains(target)) dangling.push_back(json::object{{"page", key}, {"target", target}});
        }
        // Judged by the front matter's source count alone, whatever SourceFiles holds.
        if (page.FM.Sources == 0) noSources.push_back(json::string(key));
    }
    json::array orphans;
    // An orphan is a page no other page links to, by body or related list as pageLinks reports
    // them.
    for (const auto& [key, page] : pages) {
        if (!linkedTo.contains(key)) orphans.push_back(json::string(key));
    }
    control.progress(2, 3, "sources");
    // A source is covered when a page was written from it by name; pages
    // written without names (by hand, or before names were kept) cover a
    // source when their title, tags or text names it (or its stem).
    std::set<std::string> named;
    // Every title, tag and body is folded and joined by newlines into one string, so each source
    // name below costs one substring search over the whole wiki.
    std::string wikiText;
    for (const auto& [key, page] : pages) {
        if (page.SourceFiles) named.insert(page.SourceFiles->begin(), page.SourceFiles->end());
        wikiText += foldText(page.Title);
        if (page.FM.Tags) {
            for (const auto& t : *page.FM.Tags) wikiText += "\n" + foldText(t);
        }
        wikiText += "\n" + foldText(bodyText(page.Body)) + "\n";
    }
    json::array unused;
    // When the store gives no file list, no source is reported as unused.
    if (OptList<RawFile> files = ctx.store->ListFiles()) {
        for (const RawFile& f : *files) {
            // Folded the same way as wikiText, so the match ignores whatever foldText normalises
            // away.
            std::string s = foldText(stem(f.Name));
            if (named.contains(f.Name)) continue;
            // For "report.docx", the page text is searched for the folded "report.docx" and then
            // for "report"; the source is unused only when neither occurs. An empty stem is not
            // searched, because find of an empty string matches at position 0.
            if (wikiText.find(foldText(f.Name)) == std::string::npos && (s.empty() || wikiText.find(s) == std::string::npos))
                unused.push_back(json::string(f.Name));
        }
    }
    json::array weak;
    if (OptList<Cluster> clusters = ctx.wiki->GetClusters()) {
        for (const Cluster& c : *clusters) {
            if (c.Score < kLowCohesion)
                weak.push_back(json::object{{"name", c.Name}, {"pages", c.Desc}, {"cohesion", c.Score}});
        }
    }
    control.progress(3, 3, "done");
    // These six keys are exactly the output schema's required list; renaming one means changing
    // the schema too.
    json::object out{{"pages", static_cast<int64_t>(pages.size())}};
    out["orphan_pages"] = std::move(orphans);
    out["dangling_links"] = std::move(dangling);
    out["pages_without_sources"] = std::move(noSources);
    out["sources_without_pages"] = std::move(unused);
    out["low_cohesion_clusters"] = std::move(weak);
    return toolOk(std::move(out));
}

}  // namespace

std::vector<Tool> healthTools() {
    return {
        {"wiki_health", "Wiki health",
         "检查 Wiki 的健康状况：孤立页面（无页面链接到它）、悬空链接、没有来源的页面、"
         "没有页面提及的源文件、内聚度低（< 0.3）的聚类。"
         " Reports orphan pages (nothing links to them), dangling links, pages without sources, sources no page "
         "mentions, and clusters of low cohesion (below 0.3).",
         R"({"type":"object","properties":{}})",
         R"({"type":"object","properties":{"pages":{"type":"integer"},
            "orphan_pages":{"type":"array","items":{"type":"string"}},
            "dangling_links":{"type":"array","items":{"type":"object","properties":{"page":{"type":"string"},
              "target":{"type":"string"}},"required":["page","target"]}},
            "pages_without_sources":{"type":"array","items":{"type":"string"}},
            "sources_without_pages":{"type":"array","items":{"type":"string"}},
            "low_cohesion_clusters":{"type":"array","items":{"type":"object","properties":{
              "name":{"type":"string"},"pages":{"type":"string"},"cohesion":{"type":"number"}}}}},
            "required":["pages","orphan_pages","dangling_links","pages_without_sources","sources_without_pages",
              "low_cohesion_clusters"]})",
         true, false, wikiHealth},
    };
}

}  // namespace mcp
