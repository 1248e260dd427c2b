#pragma once
// The wiki store: pages, graph and clusters from wiki/wiki.json, the seed wiki, and the queries.
// The wiki never changes after start, so the store works out at start what
// every query needs (lower-cased search fields, the sort order, the compact
// JSON of each page, the graph and the clusters) and answers from that.
// Bodies are most of a wiki, so each is held once: in its page's JSON, from
// which a record asked for gets it back.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"
#include "types.h"

class WikiStore {
public:
    explicit WikiStore(std::string dataFile);
    WikiStore(const WikiStore&) = delete;
    WikiStore& operator=(const WikiStore&) = delete;

    // ---- Queries (shared lock; none of them fails) ----
    // Exact key lookup: the page and true, or an empty page and false.
    std::pair<WikiPage, bool> GetPage(std::string_view id) const;
    // Pages of pageType ("all": every type) whose ID, title or a tag holds the
    // lower-cased query, sorted by type then title; absent when none match.
    OptList<WikiPage> SearchPages(std::string_view query, std::string_view pageType) const;
    // Read-only views: the store never changes after start.
    const GraphData& GetGraph() const;
    const OptList<Cluster>& GetClusters() const;
    WikiStats GetStats() const;

    // ---- The same answers as compact JSON, as the endpoints send them ----
    // The page's JSON, or nullopt when no page has that key.
    std::optional<std::string_view> PageJson(std::string_view id) const;
    // {"pages":…,"total":n,"type_counts":{…}} for SearchPages(query, pageType).
    std::string PageListJson(std::string_view query, std::string_view pageType) const;
    std::string_view GraphJson() const;
    std::string_view ClustersJson() const;

    // ---- Construction (start-up thread only) ----
    // Reads and decodes the data file; on failure the store is unchanged.
    Status load();
    // Writes the data file in its indented form, atomically.
    Status save() const;
    // Puts the demonstration wiki in place of the store's content.
    void seedData();

private:
    // One page with what the queries need, worked out at start.
    struct Indexed {
        const std::string* key;
        const WikiPage* page;
        std::string lowerID;
        std::string lowerTitle;
        std::vector<std::string> lowerTags;
        std::string json;
        size_t bodyAt = 0, bodyLen = 0;  // the escaped body inside json
        // The whole record, body included.
        WikiPage record() const;
    };

    // Works out the index of fresh records, and takes their bodies into it.
    void buildIndex();
    std::vector<const Indexed*> matches(std::string_view query, std::string_view pageType) const;
    // {"pages":[…]|null,"total":n,"type_counts":{…}} from pages already in result order.
    static std::string listJson(const std::vector<const Indexed*>& hits);

    mutable std::shared_mutex mu;  // shared by every query and save; nothing takes it exclusively
    std::string dataFile;
    std::map<std::string, WikiPage> pages;  // bodies moved into the index by buildIndex
    GraphData graph;
    OptList<Cluster> clusters;

    // Derived from the above by buildIndex; as read-only as they are.
    std::vector<Indexed> ordered;                                      // by type, then title
    std::map<std::string_view, const Indexed*, std::less<>> byKey;     // keys point into pages
    std::string graphJson;
    std::string clustersJson;
};

// The store over baseDir/wiki/wiki.json: the file's wiki, or the seed wiki
// (written to the file when there was none). Never fails.
std::unique_ptr<WikiStore> NewWikiStore(const std::string& baseDir);

// Simple Unicode lower-casing, one code point to one (invalid UTF-8 becomes U+FFFD first).
std::string lowerText(std::string_view s);
