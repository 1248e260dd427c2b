// Time to work out the wiki graph again after a write, on a synthetic wiki
// of 10,000 pages and 25,000 distinct links grouped in 200 topics (most
// links stay inside a topic). Prints the medians of:
//   louvain    the community detection alone
//   write      buildWikiGraph with every old node placed and one new page
//   fresh      buildWikiGraph with no previous graph (all 10,000 laid out)
// Goal: louvain well under 100 ms, so a write can recompute clusters inline.
// On the 2-core build machine under a load of about 7 (other builds), 7
// rounds: louvain 21.7 ms, write 56.0 ms, fresh 297 ms.
//
// Usage: wiki_graph_bench [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "louvain.h"
#include "wiki_graph.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPages = 10'000;
constexpr int kEdges = 25'000;
constexpr int kTopics = 200;

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::vector<GraphPage> syntheticWiki() {
    std::mt19937 rng(42);
    std::vector<GraphPage> pages(kPages);
    for (int i = 0; i < kPages; ++i) pages[i] = {"Page-" + std::to_string(i), "concept", "标题 " + std::to_string(i), {}};
    std::set<std::pair<int, int>> seen;
    std::uniform_int_distribution<int> any(0, kPages - 1), inTopic(0, kPages / kTopics - 1);
    std::uniform_real_distribution<double> coin(0, 1);
    while (static_cast<int>(seen.size()) < kEdges) {
        int a = any(rng);
        int b = coin(rng) < 0.85 ? (a / (kPages / kTopics)) * (kPages / kTopics) + inTopic(rng) : any(rng);
        if (a == b || !seen.insert({std::min(a, b), std::max(a, b)}).second) continue;
        pages[a].links.push_back(pages[b].id);
    }
    return pages;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    std::vector<GraphPage> pages = syntheticWiki();

    // The adjacency that buildWikiGraph hands to Louvain (IDs sorted).
    std::vector<GraphEdge> edges = graphEdges(pages);
    std::vector<std::string> ids;
    for (const auto& p : pages) ids.push_back(p.id);
    std::sort(ids.begin(), ids.end());
    auto at = [&](const std::string& id) { return uint32_t(std::lower_bound(ids.begin(), ids.end(), id) - ids.begin()); };
    Adjacency adj(ids.size());
    for (const auto& e : edges) {
        adj[at(e.A)].push_back(at(e.B));
        adj[at(e.B)].push_back(at(e.A));
    }
    for (auto& l : adj) std::sort(l.begin(), l.end());

    std::vector<double> louvain, write, fresh;
    std::size_t communities = 0, clusters = 0;
    WikiGraph base = buildWikiGraph(pages, {}, std::nullopt);
    std::vector<GraphPage> plusOne = pages;
    plusOne.push_back({"Page-new", "concept", "新页", {"Page-1", "Page-2", "Page-3"}});
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        auto comm = louvainCommunities(adj);
        louvain.push_back(msSince(t0));
        communities = *std::max_element(comm.begin(), comm.end()) + 1;

        t0 = Clock::now();
        WikiGraph w = buildWikiGraph(plusOne, base.graph, base.clusters);
        write.push_back(msSince(t0));
        clusters = w.clusters.size();

        t0 = Clock::now();
        WikiGraph f = buildWikiGraph(pages, {}, std::nullopt);
        fresh.push_back(msSince(t0));
    }
    std::printf("pages %d, edges %zu, communities %zu, clusters %zu, rounds %d\n", kPages, edges.size(), communities,
                clusters, rounds);
    std::printf("louvain  median %.2f ms\n", median(louvain));
    std::printf("write    median %.2f ms (one new page, old nodes placed)\n", median(write));
    std::printf("fresh    median %.2f ms (no previous graph)\n", median(fresh));
    const double m = median(louvain);
    std::printf("RESULT wiki_louvain_ms %.2f - - <100 %s\n", m, m < 100 ? "pass" : "FAIL");
    return 0;
}
