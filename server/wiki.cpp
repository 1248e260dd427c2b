#include "wiki.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "fs.h"
#include "json_read.h"
#include "json_writer.h"
#include "wiki_decode.h"

std::string lowerText(std::string_view s) {
    bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        std::string out(s);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    std::string valid = toValidUtf8(s);
    std::string out;
    out.reserve(valid.size());
    const auto* p = reinterpret_cast<const uint8_t*>(valid.data());
    size_t n = valid.size();
    for (size_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT_UNSAFE(p, i, c);
        c = u_tolower(c);
        uint8_t buf[U8_MAX_LENGTH];
        int32_t len = 0;
        U8_APPEND_UNSAFE(buf, len, c);
        out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
    }
    return out;
}

namespace {

std::string compactJson(const auto& record) {
    JsonWriter w;
    writeJson(w, record);
    return w.take();
}

}  // namespace

// ---- The store --------------------------------------------------------------

WikiStore::WikiStore(std::string dataFile) : dataFile(std::move(dataFile)) { buildIndex(); }

Status WikiStore::load() {
    auto decoded = readWikiFile(dataFile);
    if (!decoded) return std::unexpected(decoded.error());
    pages = std::move(decoded->pages);
    graph = std::move(decoded->graph);
    clusters = std::move(decoded->clusters);
    buildIndex();
    return {};
}

Status WikiStore::save() const {
    std::shared_lock lock(mu);
    if (auto r = makeDirs(std::filesystem::path(dataFile).parent_path().string()); !r) return r;
    JsonWriter w(JsonWriter::Layout::Indented);
    w.beginObject();
    w.key("pages");
    w.beginObject();
    for (const auto& [id, page] : pages) {  // std::map: ascending byte order of the IDs
        w.key(id);
        writeJson(w, byKey.find(id)->second->record());
    }
    w.endObject();
    w.key("graph");
    writeJson(w, graph);
    w.key("clusters");
    writeJson(w, clusters);
    w.endObject();
    return replaceFileAtomically(dataFile, w.str(), 0644, KeepMode::Yes);
}

void WikiStore::buildIndex() {
    ordered.clear();
    byKey.clear();
    ordered.reserve(pages.size());
    for (auto& [key, page] : pages) {
        Indexed e{&key, &page, lowerText(page.ID), lowerText(page.Title), {}, compactJson(page)};
        e.json.shrink_to_fit();  // the writer's doubling would otherwise stay with every page
        // Where the body lies: the JSON without it has ,"body":"" there, and
        // only the member itself reads so, since the writer escapes every
        // quotation mark inside a string.
        std::string shell = compactJson(WikiPage{page.ID, page.Type, page.Cat, page.Title, page.Mark, page.Links,
                                                 page.Updated, {}, page.FM});
        e.bodyAt = shell.find(",\"body\":\"\"") + 9;
        e.bodyLen = e.json.size() - shell.size();
        std::string().swap(page.Body);  // held once, in the JSON (assigning "" would keep the buffer)
        if (page.FM.Tags) {
            for (const auto& t : *page.FM.Tags) e.lowerTags.push_back(lowerText(t));
        }
        ordered.push_back(std::move(e));
    }
    // Result order of every search: type, then title, by unsigned bytes
    // (std::string compares that way); the key only makes ties repeatable.
    std::sort(ordered.begin(), ordered.end(), [](const Indexed& a, const Indexed& b) {
        if (int c = a.page->Type.compare(b.page->Type); c != 0) return c < 0;
        if (int c = a.page->Title.compare(b.page->Title); c != 0) return c < 0;
        return *a.key < *b.key;
    });
    for (const auto& e : ordered) byKey.emplace(*e.key, &e);

    graphJson = compactJson(graph);
    clustersJson = compactJson(clusters);
}

std::vector<const WikiStore::Indexed*> WikiStore::matches(std::string_view query, std::string_view pageType) const {
    std::string q = lowerText(query);
    bool allTypes = pageType == "all";
    std::vector<const Indexed*> hits;
    for (const auto& e : ordered) {
        if (!allTypes && e.page->Type != pageType) continue;
        if (!q.empty() && e.lowerID.find(q) == std::string::npos && e.lowerTitle.find(q) == std::string::npos &&
            std::none_of(e.lowerTags.begin(), e.lowerTags.end(),
                         [&](const std::string& t) { return t.find(q) != std::string::npos; })) {
            continue;
        }
        hits.push_back(&e);
    }
    return hits;
}

std::string WikiStore::listJson(const std::vector<const Indexed*>& hits) {
    std::map<std::string_view, int64_t> counts;  // keys in byte order
    for (const auto* e : hits) ++counts[e->page->Type];
    // Sized first, so that a list as large as the whole wiki is never copied to grow.
    size_t size = 64;
    for (const auto* e : hits) size += e->json.size() + 1;
    for (const auto& c : counts) size += 6 * c.first.size() + 24;  // escapes take at most six bytes
    std::string out;
    out.reserve(size);
    out += "{\"pages\":";
    if (hits.empty()) {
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

std::pair<WikiPage, bool> WikiStore::GetPage(std::string_view id) const {
    std::shared_lock lock(mu);
    auto it = byKey.find(id);
    if (it == byKey.end()) return {WikiPage{}, false};
    return {it->second->record(), true};
}

OptList<WikiPage> WikiStore::SearchPages(std::string_view query, std::string_view pageType) const {
    std::shared_lock lock(mu);
    auto hits = matches(query, pageType);
    if (hits.empty()) return std::nullopt;
    std::vector<WikiPage> out;
    out.reserve(hits.size());
    for (const auto* e : hits) out.push_back(e->record());
    return out;
}

const GraphData& WikiStore::GetGraph() const {
    std::shared_lock lock(mu);
    return graph;
}

const OptList<Cluster>& WikiStore::GetClusters() const {
    std::shared_lock lock(mu);
    return clusters;
}

WikiStats WikiStore::GetStats() const {
    std::shared_lock lock(mu);
    WikiStats s;
    s.Pages = static_cast<int64_t>(pages.size());
    s.Links = graph.Edges ? static_cast<int64_t>(graph.Edges->size()) : 0;
    s.Clusters = clusters ? static_cast<int64_t>(clusters->size()) : 0;
    return s;
}

std::optional<std::string_view> WikiStore::PageJson(std::string_view id) const {
    std::shared_lock lock(mu);
    auto it = byKey.find(id);
    if (it == byKey.end()) return std::nullopt;
    return std::string_view(it->second->json);
}

WikiPage WikiStore::Indexed::record() const {
    WikiPage p = *page;
    // Our own writer's string, so it always reads back, as the text it was written from.
    std::string quoted = "\"" + json.substr(bodyAt, bodyLen) + "\"";
    if (auto v = jsonread::parseDocument(quoted); v && v->is_string()) p.Body = jsonread::stringOf(v->get_string());
    return p;
}

std::string WikiStore::PageListJson(std::string_view query, std::string_view pageType) const {
    std::shared_lock lock(mu);
    return listJson(matches(query, pageType));
}

std::string_view WikiStore::GraphJson() const {
    std::shared_lock lock(mu);
    return graphJson;
}

std::string_view WikiStore::ClustersJson() const {
    std::shared_lock lock(mu);
    return clustersJson;
}

std::unique_ptr<WikiStore> NewWikiStore(const std::string& baseDir) {
    std::string file = (std::filesystem::path(baseDir) / "wiki" / "wiki.json").lexically_normal().string();
    auto store = std::make_unique<WikiStore>(file);
    if (store->load()) return store;
    // Only a data file that is truly absent is a first start; one that exists
    // but cannot be read or decoded is left as it is for its owner to mend.
    struct stat st;
    bool missing = ::lstat(file.c_str(), &st) != 0 && errno == ENOENT;
    store->seedData();
    if (missing) {
        // Temporary files of a first save that a crash cut short.
        std::error_code ec;
        auto dir = std::filesystem::path(file).parent_path();
        std::string prefix = std::filesystem::path(file).filename().string() + ".tmp-";
        for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
            if (e.path().filename().string().starts_with(prefix)) std::filesystem::remove(e.path(), ec);
        }
        (void)store->save();  // a failed first write is dropped: the seed is served from memory
    }
    return store;
}
