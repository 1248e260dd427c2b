/*
 * Builds the wiki's graph from scratch. Pages are indexed by ID in byte order with repeats
 * removed, then turned into one edge per linked pair and an undirected adjacency list, then
 * grouped into communities by louvainCommunities. clusterPages turns each community of two or more
 * pages into a named, coloured, scored cluster, carrying over names and colours from previous
 * clusters it largely overlaps. buildWikiGraph then keeps previous nodes' positions and order,
 * hands the rest to layoutNodes, and emits nodes and edges. Node indices everywhere are positions
 * in the sorted page index, so the index, edge pairs, adjacency and comm all share one numbering.
 */
#include "wiki_graph.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "graph_layout.h"
#include "louvain.h"

namespace {

// A cluster's desc lists at most this many of its best-linked pages.
constexpr std::size_t kDescMembers = 5;
// oldMembers splits stored descs on this same separator, so writing and reading must agree on it.
constexpr std::string_view kDescSeparator = " · ";

// Pages by ID in byte order, each ID once; indices below are into this order.
struct PageIndex {
    std::vector<const GraphPage*> pages;
    // Holds views into the pages' own IDs, so the input vector must outlive the index.
    std::unordered_map<std::string_view, uint32_t> of;
};

PageIndex indexPages(const std::vector<GraphPage>& pages) {
    PageIndex idx;
    for (const auto& p : pages) idx.pages.push_back(&p);
    // stable_sort keeps equal IDs in input order and unique keeps the first of each, so the first
    // page given for an ID is the one indexed.
    std::stable_sort(idx.pages.begin(), idx.pages.end(), [](auto* a, auto* b) { return a->id < b->id; });
    auto last = std::unique(idx.pages.begin(), idx.pages.end(), [](auto* a, auto* b) { return a->id == b->id; });
    idx.pages.erase(last, idx.pages.end());
    for (uint32_t i = 0; i < idx.pages.size(); ++i) idx.of.emplace(idx.pages[i]->id, i);
    return idx;
}

// The edges as (linking page, linked page), in the documented order.
std::vector<std::pair<uint32_t, uint32_t>> edgePairs(const PageIndex& idx) {
    std::vector<std::pair<uint32_t, uint32_t>> links;
    for (uint32_t i = 0; i < idx.pages.size(); ++i)
        for (const auto& target : idx.pages[i]->links) {
            auto it = idx.of.find(target);
            // Links to unknown IDs and to the page itself are dropped.
            if (it != idx.of.end() && it->second != i) links.emplace_back(i, it->second);
        }
    // Sorting makes the result independent of link order. For a pair linked both ways, the
    // orientation from the lower index wins: if a (0) links b and b (1) links a, both (0,1) and
    // (1,0) appear and only (0,1) is kept.
    std::sort(links.begin(), links.end());
    std::unordered_set<uint64_t> seen;
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    for (auto [a, b] : links) {
        // Packs the unordered pair into one 64-bit key, with the smaller index in the high half.
        uint64_t key = (uint64_t{std::min(a, b)} << 32) | std::max(a, b);
        if (seen.insert(key).second) edges.emplace_back(a, b);
    }
    return edges;
}

Adjacency adjacencyOf(std::size_t n, const std::vector<std::pair<uint32_t, uint32_t>>& edges) {
    Adjacency adj(n);
    for (auto [a, b] : edges) {
        adj[a].push_back(b);
        adj[b].push_back(a);
    }
    // Since edges are already deduplicated, each list's size is that page's degree.
    for (auto& l : adj) std::sort(l.begin(), l.end());
    return adj;
}

// Returns every piece, including empty ones: "a · b" gives a and b, and an empty desc gives one
// empty piece.
std::vector<std::string_view> splitDesc(std::string_view desc) {
    std::vector<std::string_view> parts;
    while (true) {
        auto at = desc.find(kDescSeparator);
        parts.push_back(desc.substr(0, at));
        if (at == std::string_view::npos) return parts;
        desc.remove_prefix(at + kDescSeparator.size());
    }
}

// Members of the previous clusters as far as the stored graph tells them:
// a node belongs to the cluster of its colour, or, when several clusters
// share that colour, to the one whose desc lists it.
struct OldMembers {
    std::unordered_map<std::string_view, std::vector<uint32_t>> clustersOf;
    std::vector<std::size_t> size;
};

OldMembers oldMembers(const GraphData& previous, const std::vector<Cluster>& old) {
    OldMembers m;
    m.size.assign(old.size(), 0);
    if (!previous.Nodes) return m;
    std::map<std::string_view, int> users;
    std::vector<std::vector<std::string_view>> listed;
    for (const auto& c : old) {
        ++users[c.Color];
        listed.push_back(splitDesc(c.Desc));
    }
    std::unordered_set<std::string_view> seen;
    for (const auto& node : *previous.Nodes) {
        // Nodes without a colour belong to no cluster, and a repeated node ID is counted once.
        if (node.C.empty() || !seen.insert(node.ID).second) continue;
        for (uint32_t k = 0; k < old.size(); ++k) {
            if (old[k].Color != node.C) continue;
            // When a colour is unique, the node joins that cluster outright. When several clusters
            // share it, the node joins each one whose desc names it, so it can land in more than
            // one.
            if (users[node.C] > 1 && std::find(listed[k].begin(), listed[k].end(), node.ID) == listed[k].end()) continue;
            m.clustersOf[node.ID].push_back(k);
            ++m.size[k];
        }
    }
    return m;
}

// Old cluster for each new one: pairs where the new cluster holds at least
// half of the old one's members, taken largest overlap first, each side once.
std::vector<std::optional<uint32_t>> matchOld(const std::vector<std::vector<uint32_t>>& groups, const PageIndex& idx,
                                              const OldMembers& old) {
    struct Candidate {
        std::size_t overlap;
        uint32_t group, old;
    };
    // An old cluster is a candidate for a group when the group holds at least half of its known
    // members. With 5 old members, a group holding 3 qualifies (6 >= 5) and one holding 2 does
    // not.
    std::vector<Candidate> candidates;
    for (uint32_t g = 0; g < groups.size(); ++g) {
        std::map<uint32_t, std::size_t> overlap;
        for (uint32_t i : groups[g]) {
            auto it = old.clustersOf.find(idx.pages[i]->id);
            if (it == old.clustersOf.end()) continue;
            for (uint32_t k : it->second) ++overlap[k];
        }
        for (auto [k, count] : overlap)
            if (2 * count >= old.size[k]) candidates.push_back({count, g, k});
    }
    // The sort is stable, so equal overlaps keep group order (larger groups first) and then
    // old-cluster order. The greedy pass then gives each group and each old cluster at most one
    // partner.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.overlap > b.overlap; });
    std::vector<std::optional<uint32_t>> match(groups.size());
    std::vector<char> taken(old.size.size(), 0);
    for (const auto& c : candidates) {
        if (match[c.group] || taken[c.old]) continue;
        match[c.group] = c.old;
        taken[c.old] = 1;
    }
    return match;
}

double cohesion(std::size_t inside, std::size_t volume, std::size_t totalEnds) {
    if (volume == 0) return 0;
    double f = 2.0 * double(inside) / double(volume);
    double a = double(volume) / double(totalEnds);
    // A cluster holding every edge end scores 1.
    double s = a >= 1 ? 1 : (f - a) / (1 - a);
    s = std::clamp(s, 0.0, 1.0);
    return std::round(s * 100) / 100;
}

}  // namespace

// Uses the same deduplication and orientation as clusterPages, with indices mapped back to IDs.
std::vector<GraphEdge> graphEdges(const std::vector<GraphPage>& pages) {
    PageIndex idx = indexPages(pages);
    std::vector<GraphEdge> out;
    for (auto [a, b] : edgePairs(idx)) out.push_back({idx.pages[a]->id, idx.pages[b]->id});
    return out;
}

int64_t nodeRadius(std::size_t degree) {
    // floor(2 * log2(d + 1)) is floor(log2((d + 1)^2)), in integers.
    uint64_t d = std::min<uint64_t>(degree, 1'000'000) + 1;
    int64_t steps = std::bit_width(d * d) - 1;
    return std::min<int64_t>(20, 13 + steps);
}

PageClusters clusterPages(const std::vector<GraphPage>& pages, const GraphData& previous,
                          const OptList<Cluster>& previousClusters) {
    const PageIndex idx = indexPages(pages);
    const std::size_t n = idx.pages.size();
    PageClusters out;
    out.pairs = edgePairs(idx);
    out.adj = adjacencyOf(n, out.pairs);
    const auto& pairs = out.pairs;
    const Adjacency& adj = out.adj;

    // Communities of two pages or more, largest first.
    const std::vector<uint32_t> comm = louvainCommunities(adj);
    std::vector<std::vector<uint32_t>> groups;
    {
        std::vector<std::vector<uint32_t>> all(n);
        for (uint32_t i = 0; i < n; ++i) all[comm[i]].push_back(i);
        for (auto& g : all)
            if (g.size() >= 2) groups.push_back(std::move(g));
        // The sort is stable, so groups of equal size keep community-number order. Single pages
        // get no cluster.
        std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    }
    std::vector<std::size_t> inside(n, 0), volume(n, 0);
    // inside and volume are indexed by community number: inside counts edges with both ends in the
    // community, and volume sums its members' degrees.
    for (auto [a, b] : pairs)
        if (comm[a] == comm[b]) ++inside[comm[a]];
    for (uint32_t i = 0; i < n; ++i) volume[comm[i]] += adj[i].size();

    // With no previous clusters nothing matches, and every cluster takes a fresh name and colour.
    static const std::vector<Cluster> kNone;
    const std::vector<Cluster>& old = previousClusters ? *previousClusters : kNone;
    const OldMembers oldOf = oldMembers(previous, old);
    const auto match = matchOld(groups, idx, oldOf);

    out.clusters.resize(groups.size());
    std::vector<char> matched(groups.size(), 0);
    std::map<std::string, int> colourUse;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        Cluster& c = out.clusters[g];
        auto byDegree = groups[g];  // index order is ID order, so ties fall to the lower ID
        std::stable_sort(byDegree.begin(), byDegree.end(),
                         [&](uint32_t a, uint32_t b) { return adj[a].size() > adj[b].size(); });
        for (std::size_t i = 0; i < byDegree.size() && i < kDescMembers; ++i) {
            if (i) c.Desc += kDescSeparator;
            c.Desc += idx.pages[byDegree[i]]->id;
        }
        // Any member gives the group's community number; the first is used.
        const uint32_t gc = comm[groups[g][0]];
        // Each edge contributes two ends, so 2 * pairs.size() is the total degree.
        c.Score = cohesion(inside[gc], volume[gc], 2 * pairs.size());
        if (match[g]) {
            c.Name = old[*match[g]].Name;
            c.Color = old[*match[g]].Color;
        }
        // An inherited name that is empty is also replaced, by the best-linked page's title, or by
        // its ID when it has no title.
        if (c.Name.empty()) {
            const GraphPage& top = *idx.pages[byDegree[0]];
            c.Name = top.title.empty() ? top.id : top.title;
        }
        // This pass counts only inherited colours, so fresh colours are chosen against them.
        if (!c.Color.empty()) {
            matched[g] = 1;
            ++colourUse[c.Color];
        }
    }
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (matched[g]) continue;
        // Each unmatched cluster takes the least-used palette colour, with ties going to the
        // earliest. Example: palette p0, p1, p2 with p0 inherited once gives p1, then p2, then p0.
        const char* pick = kClusterColours[0];
        for (const char* w : kClusterColours)
            if (colourUse[w] < colourUse[pick]) pick = w;
        out.clusters[g].Color = pick;
        ++colourUse[pick];
    }
    out.ids.resize(n);
    for (uint32_t i = 0; i < n; ++i) out.ids[i] = idx.pages[i]->id;
    // Pages outside any cluster keep -1.
    out.clusterOf.assign(n, -1);
    for (std::size_t g = 0; g < groups.size(); ++g)
        for (uint32_t i : groups[g]) out.clusterOf[i] = static_cast<int32_t>(g);
    return out;
}

WikiGraph buildWikiGraph(const std::vector<GraphPage>& pages, const GraphData& previous,
                         const OptList<Cluster>& previousClusters) {
    PageClusters pc = clusterPages(pages, previous, previousClusters);
    const std::size_t n = pc.ids.size();
    const Adjacency& adj = pc.adj;
    std::unordered_map<std::string_view, uint32_t> indexOf;
    for (uint32_t i = 0; i < n; ++i) indexOf.emplace(pc.ids[i], i);
    // Uses the same first-wins rule as indexPages, so each node describes the page the index kept.
    std::unordered_map<std::string_view, const GraphPage*> pageOf;
    for (const auto& p : pages) pageOf.emplace(p.id, &p);  // the first entry of an ID counts

    WikiGraph out;
    out.clusters = std::move(pc.clusters);

    // Old nodes keep their place and their order; new ones follow by ID.
    std::vector<std::optional<Point>> fixed(n);
    std::vector<uint32_t> order;
    if (previous.Nodes)
        for (const auto& node : *previous.Nodes) {
            auto it = indexOf.find(node.ID);
            // A previous node whose page is gone is dropped, and a repeated previous ID keeps its
            // first position.
            if (it == indexOf.end() || fixed[it->second]) continue;
            fixed[it->second] = Point{node.X, node.Y};
            order.push_back(it->second);
        }
    for (uint32_t i = 0; i < n; ++i)
        if (!fixed[i]) order.push_back(i);
    // at is indexed by page index, not by order.
    const std::vector<Point> at = layoutNodes(pc.ids, fixed, adj);

    out.graph.Nodes.emplace();
    for (uint32_t i : order) {
        const GraphPage& p = *pageOf.at(pc.ids[i]);
        const int32_t g = pc.clusterOf[i];
        // Pages in no cluster get an empty colour, and the radius comes from the page's degree.
        out.graph.Nodes->push_back(
            {p.id, at[i].x, at[i].y, nodeRadius(adj[i].size()), g >= 0 ? out.clusters[g].Color : std::string(), p.type});
    }
    out.graph.Edges.emplace();
    // Edges come in edgePairs order: by the linking page's ID, then by the linked page's ID.
    for (auto [a, b] : pc.pairs) out.graph.Edges->push_back({pc.ids[a], pc.ids[b]});
    return out;
}
