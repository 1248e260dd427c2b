#pragma once
// The wiki store: pages, graph and clusters from wiki/wiki.json, the seed wiki,
// the queries, and the changes writers make.
//
// What the queries read is one immutable snapshot: the pages with what every
// query needs worked out in advance (lower-cased search fields, the sort
// order, the compact JSON of each page, the graph and the clusters). A change
// builds the next snapshot beside the current one, sharing the pages it does
// not touch, and swaps it in, so a reader sees the wiki before or after a
// change, never between. Bodies are most of a wiki, so each is held once: in
// its page's JSON, from which a record asked for gets it back.
//
// Durability: a change is appended to the journal beside the data file and
// synced before it is answered; the journal is folded into the data file (a
// whole new file renamed over it) once it grows large. The data file is
// never written over while the store could not read it.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "result.h"
#include "types.h"
#include "wiki_change.h"
#include "wiki_journal.h"

// What a change did: each written page (created or replaced, with its
// dangling links) and each deleted ID, in the order asked.
struct WrittenPage {
    std::string id;
    bool created = false;
    std::vector<std::string> dangling;
};
struct ChangeOutcome {
    std::vector<WrittenPage> written;
    std::vector<std::string> deleted;
    size_t named = 0;  // cluster names given
};

// A page that links to another, as the backlinks list shows it.
struct Backlink {
    std::string id;
    std::string title;
    std::string type;
};

class WikiStore {
public:
    explicit WikiStore(std::string dataFile);
    ~WikiStore();
    WikiStore(const WikiStore&) = delete;
    WikiStore& operator=(const WikiStore&) = delete;

    // ---- Queries (none of them fails) ----
    // Exact key lookup: the page and true, or an empty page and false.
    std::pair<WikiPage, bool> GetPage(std::string_view id) const;
    // Pages of pageType ("all": every type) whose ID, title or a tag holds the
    // lower-cased query, sorted by type then title; absent when none match.
    OptList<WikiPage> SearchPages(std::string_view query, std::string_view pageType) const;
    GraphData GetGraph() const;
    OptList<Cluster> GetClusters() const;
    WikiStats GetStats() const;
    // The pages whose related list or body names id, in page-list order (the
    // page itself left out); the ID need not be a page's.
    std::vector<Backlink> Backlinks(std::string_view id) const;
    // The names of the source files a page was written from, as its writer
    // gave them (none for a page written without); nullopt when no page has that key.
    std::optional<std::vector<std::string>> PageSources(std::string_view id) const;
    // Grows with every change and reload: equal numbers, the same wiki.
    uint64_t Generation() const { return generation.load(std::memory_order_acquire); }

    // ---- The same answers as compact JSON, as the endpoints send them ----
    // The page's JSON, or nullopt when no page has that key.
    std::optional<std::string> PageJson(std::string_view id) const;
    // {"pages":…,"total":n,"type_counts":{…}} for SearchPages(query, pageType).
    std::string PageListJson(std::string_view query, std::string_view pageType) const;
    std::string GraphJson() const;
    std::string ClustersJson() const;

    // ---- Changes ----
    // Writes and deletes pages as one durable change: refused whole (a page
    // input the wiki cannot take, a deletion of a missing page: NotFound), or
    // synced to disk and visible when it returns.
    Result<ChangeOutcome> Apply(const WikiChange& change);

    // Every page, whole: for an index that must be brought level with the
    // wiki (search's sync after a reload).
    std::map<std::string, WikiPage> AllPages() const;

    // Told of every change once it is durable and visible, in change order
    // (called with the change lock held, so keep it short: queue the work).
    // written holds the stored records; reloaded means the data file was
    // replaced and the whole wiki may differ (written and deleted are empty).
    // Search indexing hangs here (WikiSearch::put/remove, or sync(AllPages())).
    struct ChangeEvent {
        const std::vector<std::pair<std::string, WikiPage>>& written;
        const std::vector<std::string>& deleted;
        bool reloaded = false;
    };
    void OnChange(std::function<void(const ChangeEvent&)> observer);
    // A second, independent hearer: told only that the wiki changed (the
    // agent interface's change notices). Same rules as OnChange.
    void OnAnyChange(std::function<void()> listener);

    // ---- Construction (start-up thread only) ----
    // Reads and decodes the data file, then replays the journal made on top
    // of it; on failure the store is unchanged (and takes no changes until a
    // readable data file is loaded).
    Status load();
    // Writes the data file in its indented form, atomically.
    Status save() const;
    // Puts the demonstration wiki in place of the store's content.
    void seedData();
    // From now on, a data file replaced from outside is taken within a
    // second; one that cannot be read is reported through warn and ignored.
    void StartWatching(std::function<void(const std::string&)> warn);

    // The journal folds into the data file once it passes this many bytes; tests lower it.
    uint64_t foldBytes = uint64_t{4} << 20;  // about 800 page writes; replayed at start in well under a second

private:
    // One page with what the queries need, worked out when it is stored.
    struct Entry {
        std::string key;
        WikiPage page;  // body moved into json
        std::string lowerID;
        std::string lowerTitle;
        std::vector<std::string> lowerTags;
        std::vector<std::string> links;  // pageLinks of the page
        std::vector<uint64_t> linkHashes;  // of links, sorted: finds a page's backlinks without touching strings
        std::string json;
        size_t bodyAt = 0, bodyLen = 0;  // the escaped body inside json
        // The whole record, body included.
        WikiPage record() const;
    };
    using EntryPtr = std::shared_ptr<const Entry>;
    struct Snapshot {
        std::map<std::string_view, EntryPtr> byKey;  // keys point into their entries
        std::vector<const Entry*> ordered;  // by type, then title; kept alive by byKey
        GraphData graph;  // nodes and edges, kept up to date by each change
        OptList<Cluster> clusters;  // as the data file has them, until a change makes them stale
        // What fresh clusters are matched against, so that they keep their
        // names and colours: the graph and clusters of the data file that
        // the changes since stand on (a restart replays onto the same).
        std::shared_ptr<const GraphData> baseGraph;
        std::shared_ptr<const OptList<Cluster>> baseClusters;
        // Names writers gave: the cluster holding the page takes the name; oldest first, the last one wins.
        std::vector<std::pair<std::string, std::string>> clusterNames;
        bool stale = false;  // changed since the data file: clusters and node colours are worked out anew

        // The graph and clusters as readers get them. A stale snapshot works
        // them out at the first read (Louvain over the whole graph costs tens
        // of milliseconds at 10,000 pages, too much for every write), once.
        const GraphData& servedGraph() const;
        const OptList<Cluster>& servedClusters() const;
        // Serialised at the first read, not by the change that made the snapshot.
        const std::string& graphJson() const;
        const std::string& clustersJson() const;
        // The unfiltered page list, the answer asked for most.
        const std::string& allPagesJson() const;

        Snapshot() = default;
        // The content only: the next snapshot works out and serialises its own.
        Snapshot(const Snapshot& o)
            : byKey(o.byKey), ordered(o.ordered), graph(o.graph), clusters(o.clusters), baseGraph(o.baseGraph),
              baseClusters(o.baseClusters), clusterNames(o.clusterNames), stale(o.stale) {}

    private:
        void settle() const;
        mutable std::once_flag settleOnce, jsonOnce, listOnce;
        mutable GraphData freshGraph;
        mutable OptList<Cluster> freshClusters;
        mutable std::string graphText, clustersText, listText;
    };
    using SnapshotPtr = std::shared_ptr<const Snapshot>;

    static EntryPtr makeEntry(std::string key, WikiPage page);
    static std::shared_ptr<Snapshot> buildSnapshot(std::map<std::string, WikiPage> pages, GraphData graph,
                                                   OptList<Cluster> clusters);
    // Puts the pages in place of their keys and takes the deleted ones out,
    // then brings the graph up to date.
    static void applyTo(Snapshot& s, std::vector<std::pair<std::string, WikiPage>> writes,
                        const std::vector<std::string>& deletes,
                        const std::vector<std::pair<std::string, std::string>>& names);
    // The same wiki with its served graph and clusters as the stored ones,
    // the base of the changes to come (after a fold wrote them).
    static std::shared_ptr<Snapshot> rebased(const Snapshot& s);
    static std::vector<const Entry*> matches(const Snapshot& s, std::string_view query, std::string_view pageType);
    // {"pages":[…]|null,"total":n,"type_counts":{…}} from pages already in result order.
    static std::string listJson(const std::vector<const Entry*>& hits);

    SnapshotPtr current() const;
    void publish(SnapshotPtr next);
    // Loads the data file as it is now (writeMu held); the identity it was read at.
    Result<DataFileId> loadLocked();
    // Writes snap as the data file, then voids the journal and serves the
    // snapshot rebased on the new file (writeMu held).
    Status foldLocked(const Snapshot& snap);
    void watch();
    friend std::unique_ptr<WikiStore> NewWikiStore(const std::string& baseDir);

    // mu guards snap, the pointer only: queries copy it under a shared lock,
    // a change swaps it under an exclusive one. Snapshots never change.
    mutable std::shared_mutex mu;
    SnapshotPtr snap;
    // Counts the snapshots published: clients poll it to learn of a change
    // without fetching the wiki.
    std::atomic<uint64_t> generation{0};

    const std::string dataFile;

    // writeMu serialises changes, folds and reloads, and guards what follows.
    std::mutex writeMu;
    WikiJournal journal;
    std::optional<DataFileId> base;  // the data file snap stands on; none: changes refused
    std::optional<DataFileId> seen;  // the data file as the watcher last looked at it
    std::string refusal;               // why changes are refused, when base is none

    // The watcher thread and its stop signal (guarded by stopMu).
    std::mutex stopMu;
    std::condition_variable stopCv;
    bool stopping = false;
    std::function<void(const std::string&)> warn;
    std::function<void(const ChangeEvent&)> observer;  // set before start; called under writeMu
    std::function<void()> listener;                     // the same
    std::thread watcher;
};

// The store over baseDir/wiki/wiki.json: the file's wiki, or the seed wiki
// (written to the file when there was none). Never fails.
std::unique_ptr<WikiStore> NewWikiStore(const std::string& baseDir);

// The operation log's act (markup of the log's own few tags) and detail
// (plain text: page IDs are the writer's) for a change.
std::pair<std::string, std::string> describeChange(const ChangeOutcome& outcome);

// Simple Unicode lower-casing, one code point to one (invalid UTF-8 becomes U+FFFD first).
std::string lowerText(std::string_view s);
