/*
 * Keeps the wiki as immutable snapshots. makeEntry works out each page's lower-cased search
 * fields, link hashes and compact JSON; buildSnapshot assembles a loaded file's pages on several
 * threads; applyTo edits a copied snapshot for each change. Queries copy the current snapshot
 * pointer under a shared lock and then read without locks. Apply, loadLocked, foldLocked and the
 * watcher thread all run under writeMu: a change is journalled before publish swaps its snapshot
 * in, and the journal is folded into a rewritten data file once it passes foldBytes. Clusters and
 * their JSON are worked out lazily, once per snapshot, at the first read.
 */
#include "wiki.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "fs.h"
#include "json_read.h"
#include "json_writer.h"
#include "wiki_decode.h"
#include "wiki_derive.h"
#include "wiki_graph.h"

std::string lowerText(std::string_view s) {
    // Pure ASCII takes the fast path: only A–Z change, byte for byte, so "Wiki-Page" becomes
    // "wiki-page" without touching ICU.
    bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        std::string out(s);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    // Invalid sequences become U+FFFD first, which is what lets the unchecked U8_NEXT_UNSAFE below
    // read without bounds or validity checks.
    std::string valid = toValidUtf8(s);
    std::string out;
    out.reserve(valid.size());
    const auto* p = reinterpret_cast<const uint8_t*>(valid.data());
    size_t n = valid.size();
    for (size_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT_UNSAFE(p, i, c);
        // u_tolower is the simple one-to-one mapping, so "Ä" becomes "ä", but no code point ever
        // expands into several.
        c = u_tolower(c);
        uint8_t buf[U8_MAX_LENGTH];
        int32_t len = 0;
        U8_APPEND_UNSAFE(buf, len, c);
        out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
    }
    return out;
}

namespace {

// Written with the writer's default layout; makeEntry, graphJson and clustersJson use it for the
// compact text the endpoints send.
std::string compactJson(const auto& record) {
    JsonWriter w;
    writeJson(w, record);
    return w.take();
}

}  // namespace


// ---- Snapshots ----------------------------------------------------------------

namespace {

// Result order of every search: type, then title, by unsigned bytes
// (std::string compares that way); the key only makes ties repeatable.
template <class E>
bool listedBefore(const E* a, const E* b) {
    if (int c = a->page.Type.compare(b->page.Type); c != 0) return c < 0;
    if (int c = a->page.Title.compare(b->page.Title); c != 0) return c < 0;
    return a->key < b->key;
}

}  // namespace

WikiStore::EntryPtr WikiStore::makeEntry(std::string key, WikiPage page) {
    auto e = std::make_shared<Entry>();
    e->key = std::move(key);
    // The lower-cased ID, title and tags are worked out once here, so that matches only runs
    // substring searches per query.
    e->lowerID = lowerText(page.ID);
    e->lowerTitle = lowerText(page.Title);
    if (page.FM.Tags) {
        for (const auto& t : *page.FM.Tags) e->lowerTags.push_back(lowerText(t));
    }
    e->links = pageLinks(page);
    for (const auto& l : e->links) e->linkHashes.push_back(linkHash(l));
    // Sorted so that linksToAny in applyTo can binary-search each page's hashes.
    std::sort(e->linkHashes.begin(), e->linkHashes.end());
    e->json = compactJson(page);
    e->json.shrink_to_fit();  // the writer's doubling would otherwise stay with every page
    // Where the body lies: the JSON without it has ,"body":"" there, and
    // only the member itself reads so, since the writer escapes every
    // quotation mark inside a string.
    std::string body = std::move(page.Body);
    page.Body.clear();
    std::string shell = compactJson(page);
    // The pattern is ten bytes long, and +9 lands on the closing quote of the empty body in the
    // shell; in the full JSON that is the first byte of the escaped body, because everything
    // before it is identical.
    e->bodyAt = shell.find(",\"body\":\"\"") + 9;
    // Both texts differ only in the escaped body, so the length difference is exactly its size: a
    // body a"b is written as a\"b, making the JSON four bytes longer than the shell.
    e->bodyLen = e->json.size() - shell.size();
    std::string().swap(body);  // held once, in the JSON
    // The page kept here has an empty Body; record() restores it from json.
    e->page = std::move(page);
    return e;
}

std::shared_ptr<WikiStore::Snapshot> WikiStore::buildSnapshot(std::map<std::string, WikiPage> pages, GraphData graph,
                                                              OptList<Cluster> clusters) {
    auto s = std::make_shared<Snapshot>();
    // Entries are made on several threads: at start a large wiki's JSON and
    // links are most of the work, and each page's are its own.
    std::vector<std::pair<std::string, WikiPage>> items;
    items.reserve(pages.size());
    // Extracting map nodes lets the keys be moved out rather than copied, since a map's keys are
    // const; items stays in ascending key order.
    for (auto it = pages.begin(); it != pages.end();) {
        auto node = pages.extract(it++);
        items.emplace_back(std::move(node.key()), std::move(node.mapped()));
    }
    std::vector<EntryPtr> entries(items.size());
    // Under 256 pages one thread does it all; otherwise up to four, and clamp also turns a
    // hardware_concurrency of 0 into 1.
    size_t workers = items.size() < 256 ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
    std::atomic<size_t> next{0};
    auto work = [&] {
        // Each fetch_add claims a disjoint block of 64 indexes, so every slot of entries is
        // written by exactly one thread; with 1,000 pages the blocks start at 0, 64, …, 960.
        for (size_t i; (i = next.fetch_add(64)) < items.size();) {
            for (size_t k = i; k < std::min(i + 64, items.size()); ++k) {
                entries[k] = makeEntry(std::move(items[k].first), std::move(items[k].second));
            }
        }
    };
    std::vector<std::thread> helpers;
    for (size_t w = 1; w < workers; ++w) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // no thread to be had (a tight limit): this one does the rest
        }
    }
    // The calling thread works too, so the build finishes even when no helper could be started.
    work();
    for (auto& t : helpers) t.join();
    s->ordered.reserve(entries.size());
    for (auto& e : entries) {
        s->ordered.push_back(e.get());
        // The map key is a view of the entry's own key, which lives as long as the entry the map
        // holds.
        s->byKey.emplace_hint(s->byKey.end(), e->key, std::move(e));  // still in key order
    }
    // byKey stays in key order while ordered is re-sorted into result order; both hold the same
    // entries.
    std::sort(s->ordered.begin(), s->ordered.end(), listedBefore<Entry>);
    s->graph = std::move(graph);
    s->clusters = std::move(clusters);
    // The base copies stay fixed as the loaded file's graph and clusters, even while later changes
    // edit graph and clusters; settle matches fresh clusters against them.
    s->baseGraph = std::make_shared<const GraphData>(s->graph);
    s->baseClusters = std::make_shared<const OptList<Cluster>>(s->clusters);
    return s;
}

std::shared_ptr<WikiStore::Snapshot> WikiStore::rebased(const Snapshot& s) {
    auto next = std::make_shared<Snapshot>(s);
    // Whatever settle worked out becomes the stored graph and clusters, so the next changes start
    // from what the fold has just written.
    next->graph = s.servedGraph();
    next->clusters = s.servedClusters();
    next->baseGraph = std::make_shared<const GraphData>(next->graph);
    next->baseClusters = std::make_shared<const OptList<Cluster>>(next->clusters);
    next->clusterNames.clear();  // written into the clusters' names
    next->stale = false;
    return next;
}

// call_once makes concurrent readers of one snapshot share a single clustering run; a snapshot
// that is not stale does nothing and serves its stored graph.
void WikiStore::Snapshot::settle() const {
    std::call_once(settleOnce, [this] {
        if (!stale) return;
        // The graph as drawn is what gets clustered: each node a page, each edge a link from a to b.
        std::vector<GraphPage> pages;
        std::unordered_map<std::string_view, size_t> at;
        if (graph.Nodes) {
            pages.reserve(graph.Nodes->size());
            for (const auto& n : *graph.Nodes) {
                // A node ID seen twice keeps only its first occurrence; at indexes pages by ID for
                // the edge pass.
                if (!at.emplace(n.ID, pages.size()).second) continue;
                auto it = byKey.find(n.ID);
                // The title comes from the page when it exists, otherwise the node's ID stands in
                // for it.
                pages.push_back({n.ID, n.T, it != byKey.end() ? it->second->page.Title : n.ID, {}});
            }
        }
        if (graph.Edges) {
            for (const auto& e : *graph.Edges) {
                // Edges starting at an unknown node are dropped; the target is kept whether or not
                // it is a node.
                if (auto it = at.find(e.A); it != at.end()) pages[it->second].links.push_back(e.B);
            }
        }
        PageClusters pc = clusterPages(pages, *baseGraph, *baseClusters);
        auto indexOf = [&pc](std::string_view id) -> int32_t {
            // The binary search relies on pc.ids being in ascending order; -1 means the page was
            // not clustered.
            auto it = std::lower_bound(pc.ids.begin(), pc.ids.end(), id);
            if (it == pc.ids.end() || *it != id) return -1;
            return pc.clusterOf[static_cast<size_t>(it - pc.ids.begin())];
        };
        // clusterNames is oldest first, so a later name for the same cluster overwrites an earlier
        // one.
        for (const auto& [page, name] : clusterNames) {
            if (int32_t g = indexOf(page); g >= 0) pc.clusters[static_cast<size_t>(g)].Name = name;
        }
        freshGraph = graph;
        if (freshGraph.Nodes) {
            for (auto& n : *freshGraph.Nodes) {
                int32_t g = indexOf(n.ID);
                // A node outside every cluster gets an empty colour rather than keeping its stored
                // one.
                n.C = g >= 0 ? pc.clusters[static_cast<size_t>(g)].Color : std::string();
            }
        }
        freshClusters = std::move(pc.clusters);
    });
}

const GraphData& WikiStore::Snapshot::servedGraph() const {
    settle();
    // A snapshot that is not stale never fills the fresh copies, so it hands out its stored graph.
    return stale ? freshGraph : graph;
}

const OptList<Cluster>& WikiStore::Snapshot::servedClusters() const {
    settle();
    return stale ? freshClusters : clusters;
}

const std::string& WikiStore::Snapshot::graphJson() const {
    // Both texts are made in one call_once, which is why clustersJson goes through graphJson
    // first.
    std::call_once(jsonOnce, [this] {
        graphText = compactJson(servedGraph());
        clustersText = compactJson(servedClusters());
    });
    return graphText;
}

const std::string& WikiStore::Snapshot::clustersJson() const {
    graphJson();
    return clustersText;
}

const std::string& WikiStore::Snapshot::allPagesJson() const {
    // Every snapshot has this cached unfiltered list for the most frequent request; filtered lists
    // are built per request.
    std::call_once(listOnce, [this] { listText = listJson(ordered); });
    return listText;
}

// Edits s in place; s must be a fresh copy that no reader can see yet, since published snapshots
// never change.
void WikiStore::applyTo(Snapshot& s, std::vector<std::pair<std::string, WikiPage>> writes,
                        const std::vector<std::string>& deletes,
                        const std::vector<std::pair<std::string, std::string>>& names) {
    // Any change, even a rename alone, makes the clusters be worked out anew at the next read.
    s.stale = true;
    auto forget = [&s](std::string_view page) {
        std::erase_if(s.clusterNames, [&](const auto& n) { return n.first == page; });
    };
    // Forgetting names of deleted IDs comes before the new names, so a name given in the same
    // change for a rewritten page survives.
    for (const auto& id : deletes) forget(id);  // a page written anew under the ID starts unnamed
    for (const auto& [page, name] : names) {
        forget(page);
        // An empty name only clears the page's earlier name.
        if (!name.empty()) s.clusterNames.emplace_back(page, name);
    }
    std::vector<EntryPtr> replaced;  // alive until ordered no longer points at them
    std::unordered_set<const Entry*> gone;
    std::vector<const Entry*> added;
    std::vector<std::string> changed;
    // A deleted page's entry is held in replaced, because ordered still points at it until the
    // erase_if below.
    for (const auto& id : deletes) {
        auto it = s.byKey.find(id);
        if (it == s.byKey.end()) continue;  // a replayed deletion may find the page gone already
        gone.insert(it->second.get());
        replaced.push_back(std::move(it->second));
        s.byKey.erase(it);
        changed.push_back(id);
    }
    for (auto& [key, page] : writes) {
        EntryPtr e = makeEntry(key, std::move(page));
        added.push_back(e.get());
        changed.push_back(key);
        if (auto it = s.byKey.find(key); it != s.byKey.end()) {
            gone.insert(it->second.get());
            replaced.push_back(std::move(it->second));
            // emplace would leave an existing element in place, so the old one is erased first.
            s.byKey.erase(it);  // its key points into the entry it replaces
        }
        std::string_view k = e->key;
        s.byKey.emplace(k, std::move(e));
    }
    // Removals happen before insertions, so upper_bound only sees entries that stay; with the key
    // as tie-break every position is exact.
    std::erase_if(s.ordered, [&](const Entry* e) { return gone.contains(e); });
    for (const Entry* e : added) {
        s.ordered.insert(std::upper_bound(s.ordered.begin(), s.ordered.end(), e, listedBefore<Entry>), e);
    }

    LinkView view;
    view.find = [&s](std::string_view id, std::string* type, const std::vector<std::string>** links) {
        auto it = s.byKey.find(id);
        if (it == s.byKey.end()) return false;
        if (type) *type = it->second->page.Type;
        if (links) *links = &it->second->links;
        return true;
    };
    view.forEach = [&s](const std::function<void(std::string_view, const std::vector<std::string>&)>& each) {
        for (const auto& [key, e] : s.byKey) each(key, e->links);
    };
    std::vector<uint64_t> changedHashes;
    for (const auto& id : changed) changedHashes.push_back(linkHash(id));
    // The changed IDs' hashes are copied into the lambda; a page whose sorted linkHashes holds any
    // of them is passed on, which may include a page whose hash merely collides.
    view.linksToAny = [&s, changedHashes](const std::function<void(std::string_view, const std::vector<std::string>&)>& each) {
        for (const Entry* e : s.ordered) {  // a vector walks faster than the map's tree
            bool maybe = std::any_of(changedHashes.begin(), changedHashes.end(), [&](uint64_t h) {
                return std::binary_search(e->linkHashes.begin(), e->linkHashes.end(), h);
            });
            if (maybe) each(e->key, e->links);
        }
    };
    // changed lists deleted and written IDs alike, and a page both deleted and written appears
    // twice.
    recomputeDerived(s.graph, view, changed);
}

std::vector<const WikiStore::Entry*> WikiStore::matches(const Snapshot& s, std::string_view query,
                                                        std::string_view pageType) {
    std::string q = lowerText(query);
    // "all" accepts every type; any other value must equal the page's type byte for byte.
    bool allTypes = pageType == "all";
    std::vector<const Entry*> hits;
    for (const Entry* e : s.ordered) {
        if (!allTypes && e->page.Type != pageType) continue;
        // An empty query matches every page of the type; otherwise the lowered query must be a
        // substring of the lowered ID, title or a tag.
        if (!q.empty() && e->lowerID.find(q) == std::string::npos && e->lowerTitle.find(q) == std::string::npos &&
            std::none_of(e->lowerTags.begin(), e->lowerTags.end(),
                         [&](const std::string& t) { return t.find(q) != std::string::npos; })) {
            continue;
        }
        // Hits keep the snapshot's order, so results come out sorted by type, then title.
        hits.push_back(e);
    }
    return hits;
}

std::string WikiStore::listJson(const std::vector<const Entry*>& hits) {
    std::map<std::string_view, int64_t> counts;  // keys in byte order
    for (const auto* e : hits) ++counts[e->page.Type];
    // Sized first, so that a list as large as the whole wiki is never copied to grow.
    size_t size = 64;
    for (const auto* e : hits) size += e->json.size() + 1;
    // Each type name may escape to six bytes a character, and 24 bytes cover its quotes, colon,
    // count and comma.
    for (const auto& c : counts) size += 6 * c.first.size() + 24;  // escapes take at most six bytes
    std::string out;
    out.reserve(size);
    out += "{\"pages\":";
    if (hits.empty()) {
        // No hits gives "pages":null, a total of 0 and an empty type_counts object.
        out += "null";
    } else {
        out += '[';
        for (size_t i = 0; i < hits.size(); ++i) {
            if (i > 0) out += ',';
            out += hits[i]->json;
        }
        out += ']';
    }
    out += ",\"total\":";
    out += std::to_string(hits.size());
    out += ",\"type_counts\":{";
    bool first = true;
    for (const auto& [type, n] : counts) {
        if (!first) out += ',';
        first = false;
        out += '"';
        appendJsonEscaped(out, type);
        out += "\":";
        out += std::to_string(n);
    }
    out += "}}";
    return out;
}

WikiPage WikiStore::Entry::record() const {
    // The copy has an empty Body, which is filled from the escaped slice of json that makeEntry
    // measured.
    WikiPage p = page;
    // Our own writer's string: read back as the text it was written from, without a parser.
    p.Body = unescapeOwnJson(std::string_view(json).substr(bodyAt, bodyLen));
    return p;
}

// ---- The store ----------------------------------------------------------------

WikiStore::WikiStore(std::string dataFile)
    : snap(buildSnapshot({}, {}, std::nullopt)), dataFile(std::move(dataFile)), journal(this->dataFile + ".journal") {}

WikiStore::~WikiStore() {
    {
        std::lock_guard lock(stopMu);
        // Setting stopping under stopMu means the watcher cannot miss it between its check and its
        // wait.
        stopping = true;
    }
    // Wakes the watcher at once rather than at the end of its 500 ms wait, so the join is quick.
    stopCv.notify_all();
    if (watcher.joinable()) watcher.join();
}

WikiStore::SnapshotPtr WikiStore::current() const {
    std::shared_lock lock(mu);
    // Only the pointer copy is locked; the caller's reference keeps the snapshot alive however
    // long it reads.
    return snap;
}

void WikiStore::publish(SnapshotPtr next) {
    std::unique_lock lock(mu);
    snap.swap(next);
    // The release pairs with the acquire in Generation(), so a reader that sees the new number
    // also sees the new snapshot through current().
    generation.fetch_add(1, std::memory_order_release);
    lock.unlock();
    // next now holds the old snapshot: freed here, outside the lock, unless a reader still has it.
}

Status WikiStore::load() {
    // load takes writeMu so that it cannot run alongside a change or a watcher reload; the
    // identity returned by loadLocked is dropped here.
    std::lock_guard lock(writeMu);
    auto r = loadLocked();
    if (!r) return std::unexpected(r.error());
    return {};
}

namespace {

// One journal record: the deleted IDs as a JSON array on the first line, then
// the written pages as a data file of their own ({"pages":{…}}).
std::string recordOf(const std::vector<std::pair<std::string, WikiPage>>& writes,
                     const std::vector<std::string>& deletes,
                     const std::vector<std::pair<std::string, std::string>>& names) {
    // The header line is split off at the first newline by decodeRecord, so it relies on the
    // writer putting no raw newline in it.
    JsonWriter d;
    auto deleted = [&] {
        d.beginArray();
        for (const auto& id : deletes) d.string(id);
        d.endArray();
    };
    // Without names the header stays a bare array of deleted IDs; decodeRecord accepts both forms.
    if (names.empty()) {
        deleted();
    } else {  // {"delete":[…],"clusters":[[page,name]…]}; a bare array is what records without names hold
        d.beginObject();
        d.key("delete");
        deleted();
        d.key("clusters");
        d.beginArray();
        for (const auto& [page, name] : names) {
            d.beginArray();
            d.string(page);
            d.string(name);
            d.endArray();
        }
        d.endArray();
        d.endObject();
    }
    JsonWriter w;
    w.beginObject();
    w.key("pages");
    w.beginObject();
    for (const auto& [key, page] : writes) {
        w.key(key);
        writeStoredJson(w, page);
    }
    w.endObject();
    w.endObject();
    // The pages part is written like a data file, so WikiFileDecoder can read it back.
    return d.take() + "\n" + w.take();
}

struct Record {
    std::vector<std::string> deletes;
    std::vector<std::pair<std::string, std::string>> names;
    std::vector<std::pair<std::string, WikiPage>> writes;
};

Result<Record> decodeRecord(std::string_view payload) {
    size_t nl = payload.find('\n');
    // A payload without a newline has no pages part and is refused.
    if (nl == std::string_view::npos) return fail("日志记录不完整");
    Record r;
    auto head = jsonread::parseDocument(payload.substr(0, nl));
    if (!head || !(head->is_array() || head->is_object())) return fail("日志记录不完整");
    // An array header is the deletions themselves; an object header holds them under "delete",
    // which may be absent.
    const boost::json::value* dels = head->is_array() ? &*head : head->get_object().if_contains("delete");
    if (dels && dels->is_array()) {
        for (const auto& v : dels->get_array()) {
            // Non-string entries are skipped rather than refusing the record.
            if (v.is_string()) r.deletes.emplace_back(v.get_string());
        }
    }
    const boost::json::value* names = head->is_object() ? head->get_object().if_contains("clusters") : nullptr;
    if (names && names->is_array()) {
        for (const auto& v : names->get_array()) {
            // Only pairs of two strings count as names; anything else is skipped.
            if (!v.is_array() || v.get_array().size() != 2) continue;
            const auto& pair = v.get_array();
            if (pair[0].is_string() && pair[1].is_string()) {
                r.names.emplace_back(std::string(pair[0].get_string()), std::string(pair[1].get_string()));
            }
        }
    }
    WikiFileDecoder dec;
    dec.write(payload.substr(nl + 1));
    auto file = dec.finish();
    // A pages part that does not decode refuses the whole record, deletions included.
    if (!file) return std::unexpected(file.error());
    for (auto& [key, page] : file->pages) r.writes.emplace_back(key, std::move(page));
    return r;
}

}  // namespace

Result<DataFileId> WikiStore::loadLocked() {
    // The identity is taken before and after reading; journal records are tied to it, and it
    // becomes base and seen.
    auto before = identityOf(dataFile);
    if (!before) return std::unexpected(sysError("stat", dataFile));
    auto decoded = readWikiFile(dataFile);
    if (!decoded) return std::unexpected(decoded.error());
    // A file still being written reads differently from one moment to the next.
    if (identityOf(dataFile) != before) return fail("read " + dataFile + ": the file changed while it was read");
    auto next = buildSnapshot(std::move(decoded->pages), std::move(decoded->graph), std::move(decoded->clusters));
    // replay yields the records appended on this file's identity, so a journal left from an
    // earlier file is not applied.
    for (const auto& payload : journal.replay(*before)) {
        auto rec = decodeRecord(payload);
        // Replay stops at the first undecodable record, so no later record is applied out of
        // order.
        if (!rec) break;  // synced with its checksum, so only a foreign hand makes one unreadable
        applyTo(*next, std::move(rec->writes), rec->deletes, rec->names);
    }
    publish(std::move(next));
    // base lets changes be taken again, seen keeps the watcher from reloading this same file, and
    // clearing refusal ends any earlier refusal.
    base = seen = *before;
    refusal.clear();
    // A reload reports no written or deleted pages, only reloaded, since the whole wiki may
    // differ.
    if (observer) observer(ChangeEvent{{}, {}, true});
    if (listener) listener();
    return *before;
}

namespace {

// writePages fills the pages object, so save and foldLocked can share the layout while taking
// pages from different snapshots.
std::string indentedJson(const auto& writePages, const GraphData& graph, const OptList<Cluster>& clusters) {
    JsonWriter w(JsonWriter::Layout::Indented);
    w.beginObject();
    w.key("pages");
    w.beginObject();
    writePages(w);
    w.endObject();
    w.key("graph");
    writeJson(w, graph);
    w.key("clusters");
    writeJson(w, clusters);
    w.endObject();
    return w.take();
}

}  // namespace

Status WikiStore::save() const {
    // save takes no writeMu; it writes whatever snapshot is current, served graph and clusters
    // included.
    SnapshotPtr s = current();
    std::filesystem::path file(dataFile);
    if (auto r = makeDirs(file.parent_path().string()); !r) return r;
    std::string text = indentedJson(
        [&s](JsonWriter& w) {
            // Each page is written with its body restored by record().
            for (const auto& [id, e] : s->byKey) {  // ascending byte order of the IDs
                w.key(id);
                writeStoredJson(w, e->record());
            }
        },
        s->servedGraph(), s->servedClusters());
    // The text is written with mode 0644 through replaceFileAtomically, which the header describes
    // as replacing the file atomically.
    return replaceFileAtomically(dataFile, text, 0644, KeepMode::Yes);
}

Status WikiStore::foldLocked(const Snapshot& s) {
    std::filesystem::path file(dataFile);
    if (auto r = makeDirs(file.parent_path().string()); !r) return r;
    std::string text = indentedJson(
        [&s](JsonWriter& w) {
            for (const auto& [id, e] : s.byKey) {
                w.key(id);
                writeStoredJson(w, e->record());
            }
        },
        s.servedGraph(), s.servedClusters());
    // On failure the journal is left as it is, so no change is lost.
    if (auto r = replaceFileAtomically(dataFile, text, 0644, KeepMode::Yes); !r) return r;
    // The new file holds every change; the journal made on the old one is void from here.
    journal.discard();
    // Clusters worked out after this point are matched against the file's, as a restart would.
    if (s.stale) publish(rebased(s));
    // seen is updated with base, so the watcher does not take this fold for a replacement from
    // outside; if the stat fails, base is left empty and changes are refused.
    base = seen = identityOf(dataFile);
    if (!base) return std::unexpected(sysError("stat", dataFile));
    refusal.clear();
    return {};
}


// ---- Queries ------------------------------------------------------------------

std::pair<WikiPage, bool> WikiStore::GetPage(std::string_view id) const {
    SnapshotPtr s = current();
    auto it = s->byKey.find(id);
    if (it == s->byKey.end()) return {WikiPage{}, false};
    // record() returns the body unescaped from the JSON; an unknown ID gives an empty page and
    // false.
    return {it->second->record(), true};
}

OptList<WikiPage> WikiStore::SearchPages(std::string_view query, std::string_view pageType) const {
    SnapshotPtr s = current();
    auto hits = matches(*s, query, pageType);
    // No hits gives nullopt, not an empty list.
    if (hits.empty()) return std::nullopt;
    std::vector<WikiPage> out;
    out.reserve(hits.size());
    for (const auto* e : hits) out.push_back(e->record());
    return out;
}

// A copy is returned, so the caller keeps nothing that depends on the snapshot's lifetime.
GraphData WikiStore::GetGraph() const { return current()->servedGraph(); }

OptList<Cluster> WikiStore::GetClusters() const { return current()->servedClusters(); }

WikiStats WikiStore::GetStats() const {
    SnapshotPtr s = current();
    WikiStats st;
    st.Pages = static_cast<int64_t>(s->byKey.size());
    // The stored graph's edge count is used; settle copies the graph and sets only node colours,
    // so the count matches the served graph.
    st.Links = s->graph.Edges ? static_cast<int64_t>(s->graph.Edges->size()) : 0;
    const auto& clusters = s->servedClusters();
    st.Clusters = clusters ? static_cast<int64_t>(clusters->size()) : 0;
    return st;
}

std::vector<Backlink> WikiStore::Backlinks(std::string_view id) const {
    SnapshotPtr s = current();
    std::vector<Backlink> out;
    // A linear scan with exact string comparison; walking ordered puts the results in page-list
    // order.
    for (const Entry* e : s->ordered) {
        if (e->key != id && std::find(e->links.begin(), e->links.end(), id) != e->links.end()) {
            out.push_back({e->key, e->page.Title, e->page.Type});
        }
    }
    return out;
}

std::optional<std::vector<std::string>> WikiStore::PageSources(std::string_view id) const {
    SnapshotPtr s = current();
    auto it = s->byKey.find(id);
    if (it == s->byKey.end()) return std::nullopt;
    // A page without SourceFiles gives an empty list, told apart from a missing page by nullopt.
    return it->second->page.SourceFiles.value_or(std::vector<std::string>{});
}

std::optional<std::string> WikiStore::PageJson(std::string_view id) const {
    SnapshotPtr s = current();
    auto it = s->byKey.find(id);
    if (it == s->byKey.end()) return std::nullopt;
    return it->second->json;
}

std::string WikiStore::PageListJson(std::string_view query, std::string_view pageType) const {
    SnapshotPtr s = current();
    // The unfiltered list is served from the snapshot's cache; any filter builds a new one.
    if (query.empty() && pageType == "all") return s->allPagesJson();
    return listJson(matches(*s, query, pageType));
}

std::string WikiStore::GraphJson() const { return current()->graphJson(); }

std::string WikiStore::ClustersJson() const { return current()->clustersJson(); }

// ---- Changes ------------------------------------------------------------------

Result<ChangeOutcome> WikiStore::Apply(const WikiChange& change) {
    std::lock_guard lock(writeMu);
    SnapshotPtr cur = current();
    // base is empty after a failed load or an unreadable replacement, or when the first save of
    // the seed failed.
    if (!base) {
        // A data file we could not read is its owner's to mend; only a missing
        // one (a first save that failed) is written anew, before the change.
        if (identityOf(dataFile) || !refusal.empty()) {
            return fail(ErrorKind::Unavailable,
                        refusal.empty() ? "Wiki 数据文件无法读取，暂不接受修改" : refusal);
        }
        if (auto r = foldLocked(*cur); !r) return std::unexpected(wrap("保存 Wiki 失败: ", r.error()));
        cur = current();
    }

    std::set<std::string, std::less<>> deleted(change.remove.begin(), change.remove.end());
    std::set<std::string, std::less<>> writing;
    for (const auto& in : change.write) writing.insert(in.id);
    for (const auto& [key, page] : change.records) writing.insert(key);
    for (const auto& id : change.remove) {
        // Every removal is checked against the current snapshot before anything is built, so the
        // change is refused whole.
        if (!cur->byKey.contains(id)) return fail(ErrorKind::NotFound, "页面不存在: " + id);
    }
    // A page exists for this change if it is being written, or is present and not being deleted; a
    // page both deleted and written counts as existing.
    auto exists = [&](std::string_view id) {
        return writing.contains(id) || (cur->byKey.contains(id) && !deleted.contains(id));
    };
    for (const auto& [page, name] : change.clusterNames) {
        if (!exists(page)) return fail(ErrorKind::NotFound, "页面不存在: " + page);
    }

    Day today = localToday();
    ChangeOutcome outcome;
    std::vector<std::pair<std::string, WikiPage>> writes;
    for (size_t i = 0; i < change.write.size(); ++i) {
        const PageInput& in = change.write[i];
        // buildPage gets exists and today; its result carries the page and the dangling links
        // reported for it.
        auto built = buildPage(in, exists, today);
        if (!built) {
            if (!change.batch) return std::unexpected(built.error());
            // In a batch the error names the failing input by its 1-based index within "write".
            return fail(built.error().kind,
                        "字段 \"write\" 第 " + std::to_string(i + 1) + " 项：" + built.error().message);
        }
        // created is judged against the snapshot before the change, so a page deleted and
        // rewritten in one change counts as updated.
        outcome.written.push_back({in.id, !cur->byKey.contains(in.id), std::move(built->dangling)});
        writes.emplace_back(in.id, std::move(built->page));
    }
    for (const auto& [key, page] : change.records) {
        outcome.written.push_back({key, !cur->byKey.contains(key), {}});
        // records are stored exactly as given, with no dangling links reported.
        writes.emplace_back(key, page);
    }
    outcome.deleted = change.remove;
    outcome.named = change.clusterNames.size();

    // The journal append comes before any snapshot is published: if it fails, nothing is visible
    // and the change is refused.
    if (auto r = journal.append(*base, recordOf(writes, change.remove, change.clusterNames)); !r) {
        return std::unexpected(wrap("保存 Wiki 修改失败: ", r.error()));
    }
    auto next = std::make_shared<Snapshot>(*cur);
    std::vector<std::pair<std::string, WikiPage>> told;
    // writes is moved into applyTo, so the observer's copy is taken first, and only when an
    // observer is set.
    if (observer) told = writes;
    applyTo(*next, std::move(writes), change.remove, change.clusterNames);
    // A pointer is kept for the fold below, because publish moves next away.
    SnapshotPtr published = next;
    publish(std::move(next));
    if (observer) observer(ChangeEvent{told, change.remove});
    if (listener) listener();
    // The change is already safe in the journal; a fold that fails leaves it there.
    if (journal.size() > foldBytes) (void)foldLocked(*published);
    return outcome;
}

std::map<std::string, WikiPage> WikiStore::AllPages() const {
    SnapshotPtr s = current();
    std::map<std::string, WikiPage> out;
    // byKey is already ascending, so every insertion goes at the end.
    for (const auto& [key, e] : s->byKey) out.emplace_hint(out.end(), key, e->record());
    return out;
}

void WikiStore::OnChange(std::function<void(const ChangeEvent&)> fn) {
    // Taking writeMu means a callback is never swapped while a change or reload is calling it.
    std::lock_guard lock(writeMu);
    observer = std::move(fn);
}

void WikiStore::OnAnyChange(std::function<void()> fn) {
    std::lock_guard lock(writeMu);
    listener = std::move(fn);
}

// ---- Watching the data file -----------------------------------------------

void WikiStore::StartWatching(std::function<void(const std::string&)> warnFn) {
    // warn is set before the thread starts, so the watcher sees it from its first pass.
    warn = std::move(warnFn);
    watcher = std::thread([this] { watch(); });
}

void WikiStore::watch() {
    for (;;) {
        {
            std::unique_lock lock(stopMu);
            // Waits 500 ms between looks, returning at once when the destructor sets stopping.
            if (stopCv.wait_for(lock, std::chrono::milliseconds(500), [this] { return stopping; })) return;
        }
        // Looked at under the lock, so that a fold of our own is never taken for a replacement.
        std::lock_guard lock(writeMu);
        auto now = identityOf(dataFile);
        // A vanished file is not a replacement: the store keeps serving and the next pass looks
        // again.
        if (now == seen || !now) continue;  // unchanged, or gone: keep serving what we have
        if (auto r = loadLocked(); !r) {
            // Recording the bad file as seen stops it from being reloaded, and warned about, every
            // 500 ms; a later replacement has a new identity and is tried.
            seen = now;
            // The bad file must not be written over by the next fold.
            base.reset();
            // While refusal is set, Apply refuses every change; a successful loadLocked clears it.
            refusal = "Wiki 数据文件无法读取，暂不接受修改: " + r.error().message;
            if (warn) warn("⚠️  Wiki 数据文件已被替换，但无法读取，继续使用原有内容: " + r.error().message);
        }
    }
}

// ---- Start ----------------------------------------------------------------------

std::unique_ptr<WikiStore> NewWikiStore(const std::string& baseDir) {
    // The path is normalised so that the file and its parent directory are named the same way
    // everywhere.
    std::string file = (std::filesystem::path(baseDir) / "wiki" / "wiki.json").lexically_normal().string();
    auto store = std::make_unique<WikiStore>(file);
    // A file that loads, its journal replayed, is served as it is.
    if (store->load()) return store;
    // Only a data file that is truly absent is a first start; one that exists
    // but cannot be read or decoded is left as it is for its owner to mend.
    struct stat st;
    // lstat does not follow links, so only a path with nothing at all behind it counts as missing;
    // any other failure is treated as an existing file.
    bool missing = ::lstat(file.c_str(), &st) != 0 && errno == ENOENT;
    // The seed is served in both cases; a file that exists but cannot be read is never overwritten
    // by it.
    store->seedData();
    if (missing) {
        // Temporary files of a first save that a crash cut short.
        std::error_code ec;
        auto dir = std::filesystem::path(file).parent_path();
        // Only names beginning with "wiki.json.tmp-" are removed; the error_code overloads make
        // failures skipped, not thrown.
        std::string prefix = std::filesystem::path(file).filename().string() + ".tmp-";
        for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
            if (e.path().filename().string().starts_with(prefix)) std::filesystem::remove(e.path(), ec);
        }
        // A failed first write is dropped: the seed is served from memory, and the first change tries again.
        if (store->save()) store->base = store->seen = identityOf(file);
    } else {
        std::lock_guard lock(store->writeMu);
        // seen holds the unreadable file's identity, so the watcher reloads only once the file is
        // replaced.
        store->seen = identityOf(file);
        store->refusal = "Wiki 数据文件无法读取，暂不接受修改（修复或替换 wiki/wiki.json 后自动恢复）";
    }
    return store;
}

std::pair<std::string, std::string> describeChange(const ChangeOutcome& outcome) {
    std::string act = "<span class=\"wk\">Wiki</span>";
    size_t created = 0;
    // Written pages split into created and updated by their created flag.
    for (const auto& w : outcome.written) created += w.created ? 1 : 0;
    auto part = [&act](std::string_view verb, size_t n) {
        // A count of 0 leaves its phrase out altogether.
        if (n > 0) act += " " + std::string(verb) + " <b>" + std::to_string(n) + " 个页面</b>";
    };
    part("新建", created);
    part("更新", outcome.written.size() - created);
    part("删除", outcome.deleted.size());
    if (outcome.named > 0) act += " 命名 <b>" + std::to_string(outcome.named) + " 个聚类</b>";
    std::vector<std::string_view> ids;
    // Written IDs come first, then deleted ones, in the order asked.
    for (const auto& w : outcome.written) ids.push_back(w.id);
    for (const auto& d : outcome.deleted) ids.push_back(d);
    constexpr size_t kShown = 10;
    std::string det;
    for (size_t i = 0; i < ids.size() && i < kShown; ++i) {
        if (i > 0) det += "、";
        det += ids[i];
    }
    // With more than ten IDs, ten are listed and the total follows: 12 IDs show ten names and the
    // number 12.
    if (ids.size() > kShown) det += " 等 " + std::to_string(ids.size()) + " 个";
    return {act, det};
}
