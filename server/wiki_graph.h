#pragma once
// The wiki's graph and clusters, worked out again from its pages' links
// after a write. Pure: the caller hands in the pages and the previous graph
// and clusters, and stores what comes back.
//
// Rules:
// - A node per page; one edge per linked pair of pages, whichever way the
//   link goes and however often; no self-loops; links to pages not given
//   are dropped. Edges are ordered by (a, b) in byte order, a being the
//   page that links (the lower ID of the two when both link each other).
// - Nodes keep the previous graph's order, then new pages follow by ID.
//   Old nodes keep x and y exactly; new ones are placed by layoutNodes.
// - r grows with the node's degree d (distinct neighbours): 13 +
//   floor(2 * log2(d + 1)), at most 20 — 13 alone, 15 with one link, 17
//   with three or four, 20 from eleven on, the seed's range.
// - t is the page's type; c is its cluster's colour, empty when the page
//   is in no cluster.
// - Clusters are the Louvain communities of two pages or more, largest
//   first (ties: lowest member ID first). A new cluster holding at least
//   half of an old cluster's members takes its name and colour; pairs are
//   matched largest overlap first (ties: earlier new, then earlier old
//   cluster), each old cluster at most once. Any other cluster is
//   named after the title of its highest-degree page (ties: lowest ID) and
//   takes the palette colour fewest clusters use so far.
// - desc lists up to five members, highest degree first, by ID, joined by " · ".
// - score is the cluster's share of modularity against the most it could
//   have at its size: (f - a) / (1 - a), f the share of its members' edge
//   ends that stay inside, a its share of all edge ends. 1 when no edge
//   leaves, 0 when no more stay inside than chance would keep; two decimals.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "types.h"

struct GraphPage {
    std::string id;
    std::string type;
    std::string title;
    std::vector<std::string> links;  // related IDs and body link targets, in any order, repeats allowed
};

struct WikiGraph {
    GraphData graph;  // both lists present
    std::vector<Cluster> clusters;
};

// The colour words of clusters, in the order new clusters take them.
inline constexpr const char* kClusterColours[] = {"signal", "terra", "plum", "gold"};

// The edges of the rules above.
std::vector<GraphEdge> graphEdges(const std::vector<GraphPage>& pages);

// A node's radius for its number of distinct neighbours.
int64_t nodeRadius(std::size_t degree);

// The clusters of pages by the rules above, and each page's place in them.
struct PageClusters {
    std::vector<std::string> ids;  // every page once, in byte order; the indices below are into it
    std::vector<Cluster> clusters;
    std::vector<int32_t> clusterOf;  // per page: index into clusters, -1 for none
    std::vector<std::pair<uint32_t, uint32_t>> pairs;  // the edges, in the documented order
    std::vector<std::vector<uint32_t>> adj;
};
PageClusters clusterPages(const std::vector<GraphPage>& pages, const GraphData& previous,
                          const OptList<Cluster>& previousClusters);

// Graph and clusters for pages (unique IDs; a repeated ID counts once, its
// first entry). previous and previousClusters are the stored ones, absent
// lists allowed: old clusters' members are read from the node colours,
// and where several clusters share a colour, from the IDs their desc lists.
WikiGraph buildWikiGraph(const std::vector<GraphPage>& pages, const GraphData& previous,
                         const OptList<Cluster>& previousClusters);
