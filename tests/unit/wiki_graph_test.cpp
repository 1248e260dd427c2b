// The wiki graph worked out from page links: edges, node fields, the layout
// of new nodes, Louvain communities and the clusters named after them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "graph_layout.h"
#include "louvain.h"
#include "wiki_graph.h"

namespace {

using Links = std::map<std::string, std::vector<std::string>>;

// Builds one page per map entry, with type "concept", title "<id> 标题" and the links as given;
// std::map iterates by key, so pages come out in byte order of their IDs, and tests that need
// another order shuffle afterwards.
std::vector<GraphPage> pagesOf(const Links& links) {
    std::vector<GraphPage> pages;
    for (const auto& [id, to] : links) pages.push_back({id, "concept", id + " 标题", to});
    return pages;
}

// Keeps only the A, B ends of each edge and their order, so whole edge lists compare with
// EXPECT_EQ and print readably on failure.
std::vector<std::pair<std::string, std::string>> pairsOf(const std::vector<GraphEdge>& edges) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : edges) out.emplace_back(e.A, e.B);
    return out;
}

// Undirected adjacency from index pairs, sorted as louvainCommunities wants it.
Adjacency adjacency(std::size_t n, const std::vector<std::pair<uint32_t, uint32_t>>& edges) {
    // Each pair is added in both directions and repeats are kept, so a pair listed twice shows up
    // twice in both lists.
    Adjacency adj(n);
    for (auto [a, b] : edges) {
        adj[a].push_back(b);
        adj[b].push_back(a);
    }
    for (auto& l : adj) std::sort(l.begin(), l.end());
    return adj;
}

// Cliques of the given sizes, numbered one after another.
std::vector<std::pair<uint32_t, uint32_t>> cliques(const std::vector<uint32_t>& sizes) {
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    uint32_t base = 0;
    for (uint32_t s : sizes) {
        // Node numbers run on from one clique to the next through base; for example, cliques({4,
        // 4}) gives six edges among nodes 0 to 3 and six among nodes 4 to 7.
        for (uint32_t a = 0; a < s; ++a)
            for (uint32_t b = a + 1; b < s; ++b) edges.emplace_back(base + a, base + b);
        base += s;
    }
    return edges;
}

// The seed's graph as links: every stored edge as a link from a to b.
Links seedLinks() {
    // There are 23 pairs, and three unordered pairs appear in both directions: RAG with
    // RAG-vs-Lorewell, MoE with DeepSeek, and 知识图谱 with Louvain.
    const char* edges[][2] = {
        {"Transformer", "注意力机制"}, {"Transformer", "MoE"},         {"Transformer", "overview"},
        {"注意力机制", "KV-Cache"},    {"MoE", "DeepSeek"},            {"MoE", "Mixtral"},
        {"RLHF", "LoRA"},              {"RLHF", "overview"},           {"LoRA", "思维链CoT"},
        {"RAG", "RAG-vs-Lorewell"},    {"RAG", "overview"},            {"RAG-vs-Lorewell", "overview"},
        {"知识图谱", "Louvain"},       {"知识图谱", "overview"},       {"DeepSeek", "Mixtral"},
        {"RAG", "知识图谱"},           {"Transformer", "知识图谱"},    {"MoE", "RLHF"},
        {"KV-Cache", "Transformer"},   {"RAG-vs-Lorewell", "RAG"},     {"思维链CoT", "RLHF"},
        {"DeepSeek", "MoE"},           {"Louvain", "知识图谱"},
    };
    Links links;
    for (auto& e : edges) {
        links[e[0]].push_back(e[1]);
        // Default-inserts the target so it exists as a page even with no links of its own, such as
        // overview or Mixtral; without it, links to such targets would be dropped as links to
        // missing pages.
        links[e[1]];
    }
    return links;
}

// Holds the 14 seed pages with fixed positions, radii between 13 and 20, colours and types; Edges
// is set to an empty but present list.
GraphData seedGraph() {
    GraphData g;
    g.Nodes = std::vector<GraphNode>{
        {"Transformer", 90, 120, 20, "signal", "concept"}, {"注意力机制", 60, 210, 17, "signal", "concept"},
        {"MoE", 150, 90, 18, "signal", "concept"},         {"KV-Cache", 170, 200, 15, "signal", "concept"},
        {"RLHF", 280, 90, 17, "terra", "concept"},         {"LoRA", 320, 160, 16, "terra", "concept"},
        {"思维链CoT", 300, 230, 14, "terra", "concept"},   {"DeepSeek", 230, 300, 18, "plum", "entity"},
        {"Mixtral", 300, 360, 16, "plum", "entity"},       {"RAG", 80, 330, 18, "gold", "concept"},
        {"RAG-vs-Lorewell", 160, 380, 17, "gold", "compare"}, {"overview", 220, 150, 14, "gold", "overview"},
        {"知识图谱", 120, 280, 15, "signal", "concept"},   {"Louvain", 60, 380, 13, "signal", "concept"},
    };
    g.Edges = std::vector<GraphEdge>{};
    return g;
}

// Holds four named clusters whose colours are the same four values the seed nodes carry in C.
const OptList<Cluster> kSeedClusters = std::vector<Cluster>{
    {"架构原理", "Transformer · 注意力 · MoE · KV-Cache", "signal", 0.82},
    {"对齐训练", "RLHF · LoRA · 思维链", "terra", 0.71},
    {"模型实体", "DeepSeek · Mixtral", "plum", 0.64},
    {"检索范式", "RAG · RAG-vs-Lorewell", "gold", 0.13},
};

// Returns a set, so tests compare members without regard to node order; Nodes must be present,
// because it is dereferenced.
std::set<std::string> membersOf(const WikiGraph& g, const std::string& colour) {
    std::set<std::string> out;
    for (const auto& n : *g.graph.Nodes)
        if (n.C == colour) out.insert(n.ID);
    return out;
}

// Returns a pointer into g's node list, valid only while g lives; callers dereference it directly,
// so an unknown ID ends the test.
const GraphNode* nodeOf(const WikiGraph& g, const std::string& id) {
    for (const auto& n : *g.graph.Nodes)
        if (n.ID == id) return &n;
    return nullptr;
}

// --- Edges and node fields ---

TEST(WikiGraphEdges, FromLinkSets) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* name;
        std::vector<GraphPage> pages;
        Pairs edges;
    };
    // In the byte-order case, "Z" (0x5A) sorts before "a" (0x61), which sorts before the UTF-8
    // lead byte of 知 (0xE7); a and 知识 link both ways, so their one edge runs from a. In the
    // repeated-ID case, the second "a" and its link to c are ignored, so c gets no edge.
    const Case cases[] = {
        {"no pages", {}, {}},
        {"a link listed twice is one edge", pagesOf({{"a", {"b", "b"}}, {"b", {}}}), {{"a", "b"}}},
        {"links both ways are one edge, from the lower ID",
         pagesOf({{"b", {"a"}}, {"a", {"b"}}}), {{"a", "b"}}},
        {"one way from the higher ID keeps its direction", pagesOf({{"b", {"a"}}, {"a", {}}}), {{"b", "a"}}},
        {"self-links dropped", pagesOf({{"a", {"a", "b"}}, {"b", {"b"}}}), {{"a", "b"}}},
        {"links to missing pages dropped", pagesOf({{"a", {"x", "b", ""}}, {"b", {"y"}}}), {{"a", "b"}}},
        {"ordered by linking page, then target, in byte order",
         pagesOf({{"知识", {"Z", "a"}}, {"a", {"知识", "Z"}}, {"Z", {}}}),
         {{"a", "Z"}, {"a", "知识"}, {"知识", "Z"}}},
        {"a repeated page ID counts once, its first entry",
         {{"a", "concept", "A", {"b"}}, {"b", "concept", "B", {}}, {"a", "entity", "A2", {"c"}}, {"c", "concept", "C", {}}},
         {{"a", "b"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(pairsOf(graphEdges(c.pages)), c.edges) << c.name;
}

TEST(WikiGraphEdges, InputOrderDoesNotMatter) {
    // Canonical edges of the seed, taken before any shuffling; every later round must reproduce
    // this exact sequence.
    auto pages = pagesOf(seedLinks());
    const auto expected = pairsOf(graphEdges(pages));
    EXPECT_EQ(expected.size(), 20u);  // the seed's 23 stored edges hold three pairs twice
    // A fixed seed makes the shuffles, and any failure, reproducible from run to run.
    std::mt19937 rng(7);
    for (int round = 0; round < 5; ++round) {
        std::shuffle(pages.begin(), pages.end(), rng);
        // The links inside each page are shuffled as well, so neither page order nor link order
        // may change which edges appear or in what order.
        for (auto& p : pages) std::shuffle(p.links.begin(), p.links.end(), rng);
        EXPECT_EQ(pairsOf(graphEdges(pages)), expected);
    }
}

TEST(WikiGraphNodes, RadiusGrowsWithDegreeInTheSeedRange) {
    // The radius rises from 13 at degree 0 and levels off at 20 from degree 11; 5000 and SIZE_MAX
    // check that it stays capped at the top of the range.
    const std::pair<std::size_t, int64_t> cases[] = {
        {0, 13}, {1, 15}, {2, 16}, {3, 17}, {4, 17}, {5, 18}, {6, 18}, {7, 19}, {10, 19}, {11, 20}, {5000, 20},
        {SIZE_MAX, 20},
    };
    for (auto [degree, r] : cases) EXPECT_EQ(nodeRadius(degree), r) << degree;
}

TEST(WikiGraphNodes, FieldsFromPagesAndDegree) {
    // hub reaches a, b and c; a's two links back to hub fold into the hub–a edge, and lone's link
    // to a missing page is dropped. That leaves three edges, with hub at degree 3 (radius 17), a
    // at degree 1 (radius 15) and lone at degree 0 (radius 13).
    std::vector<GraphPage> pages = {
        {"hub", "overview", "Hub", {"a", "b", "c"}},
        {"a", "entity", "A", {"hub", "hub"}},
        {"b", "compare", "B", {}},
        {"c", "concept", "C", {}},
        {"lone", "concept", "Lone", {"missing"}},
    };
    // Builds with an empty previous graph and no previous clusters, so every node is new.
    WikiGraph g = buildWikiGraph(pages, {}, std::nullopt);
    ASSERT_TRUE(g.graph.Nodes && g.graph.Edges);
    ASSERT_EQ(g.graph.Nodes->size(), 5u);
    EXPECT_EQ(g.graph.Edges->size(), 3u);
    // No previous graph: nodes by ID.
    std::vector<std::string> ids;
    for (const auto& n : *g.graph.Nodes) ids.push_back(n.ID);
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "hub", "lone"}));
    EXPECT_EQ(nodeOf(g, "hub")->R, 17);
    EXPECT_EQ(nodeOf(g, "hub")->T, "overview");
    EXPECT_EQ(nodeOf(g, "a")->R, 15);
    EXPECT_EQ(nodeOf(g, "a")->T, "entity");
    EXPECT_EQ(nodeOf(g, "lone")->R, 13);
    // The star is one cluster; the lone page is in none and has no colour.
    ASSERT_EQ(g.clusters.size(), 1u);
    EXPECT_EQ(nodeOf(g, "lone")->C, "");
    EXPECT_EQ(nodeOf(g, "hub")->C, g.clusters[0].Color);
}

TEST(WikiGraphNodes, EmptyWiki) {
    // With no pages, both node and edge lists are still present, only empty.
    WikiGraph g = buildWikiGraph({}, {}, std::nullopt);
    ASSERT_TRUE(g.graph.Nodes && g.graph.Edges);
    EXPECT_TRUE(g.graph.Nodes->empty());
    EXPECT_TRUE(g.graph.Edges->empty());
    EXPECT_TRUE(g.clusters.empty());
}

// --- Layout ---

TEST(GraphLayout, OldNodesKeepTheirPlaceNewOnesLandInsideDeterministically) {
    Links links = seedLinks();
    // Adds six new pages to the 14 seed pages, which gives the 20 nodes asserted below.
    links["index"] = {"overview"};
    links["新页"] = {"MoE", "DeepSeek"};
    links["孤页"] = {};
    links["链1"] = {"链2"};  // a chain of new pages hanging on an old one
    links["链2"] = {"链3"};
    links["链3"] = {"LoRA"};
    const GraphData prev = seedGraph();
    const WikiGraph g = buildWikiGraph(pagesOf(links), prev, kSeedClusters);
    ASSERT_EQ(g.graph.Nodes->size(), 20u);

    // Old nodes first, in their order, at their exact place.
    for (std::size_t i = 0; i < prev.Nodes->size(); ++i) {
        const GraphNode& o = (*prev.Nodes)[i];
        const GraphNode& n = (*g.graph.Nodes)[i];
        EXPECT_EQ(n.ID, o.ID);
        EXPECT_EQ(n.X, o.X) << o.ID;
        EXPECT_EQ(n.Y, o.Y) << o.ID;
    }
    // The first 14 entries are the old positions; resize pads the six new slots with empty
    // optionals, so layoutBounds sees 20 nodes of which only the old ones are fixed.
    std::vector<std::optional<Point>> fixed;
    for (const auto& n : *prev.Nodes) fixed.push_back(Point{n.X, n.Y});
    fixed.resize(20);
    const Bounds b = layoutBounds(20, fixed);
    std::set<std::pair<int64_t, int64_t>> spots;
    for (const auto& n : *g.graph.Nodes) {
        EXPECT_TRUE(n.X >= b.x0 && n.X <= b.x1 && n.Y >= b.y0 && n.Y <= b.y1) << n.ID << " " << n.X << "," << n.Y;
        // insert returns false for a spot already taken, which reports two nodes drawn at the same
        // point.
        EXPECT_TRUE(spots.insert({n.X, n.Y}).second) << n.ID << " shares a spot";
    }
    // New nodes near what they link to.
    auto dist = [&](const char* a, const char* b) {
        const GraphNode *p = nodeOf(g, a), *q = nodeOf(g, b);
        return std::hypot(double(p->X - q->X), double(p->Y - q->Y));
    };
    EXPECT_LT(dist("index", "overview"), 120);
    EXPECT_LT(dist("新页", "MoE"), 160);
    EXPECT_LT(dist("新页", "DeepSeek"), 160);
    EXPECT_LT(dist("链3", "LoRA"), 160);

    // Same input, same drawing; input order does not matter.
    auto shuffled = pagesOf(links);
    std::mt19937 rng(3);
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    // Positions are compared index by index, so the order of the nodes, not just their places,
    // must not depend on input order.
    const WikiGraph again = buildWikiGraph(shuffled, prev, kSeedClusters);
    for (std::size_t i = 0; i < g.graph.Nodes->size(); ++i) {
        EXPECT_EQ((*again.graph.Nodes)[i].X, (*g.graph.Nodes)[i].X);
        EXPECT_EQ((*again.graph.Nodes)[i].Y, (*g.graph.Nodes)[i].Y);
    }
}

TEST(GraphLayout, AllNewNodesSpreadInsideTheCanvas) {
    struct Case {
        const char* name;
        std::size_t n;
        std::vector<std::pair<uint32_t, uint32_t>> edges;
    };
    std::vector<std::pair<uint32_t, uint32_t>> ring;
    // The pair (39, 0) closes the ring.
    for (uint32_t i = 0; i < 40; ++i) ring.emplace_back(i, (i + 1) % 40);
    const Case cases[] = {
        {"one node", 1, {}},
        {"isolated nodes", 30, {}},
        {"a ring", 40, ring},
        {"two cliques", 12, cliques({6, 6})},
    };
    for (const auto& c : cases) {
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < c.n; ++i) ids.push_back("p" + std::to_string(i));
        // Every slot is empty, so every node is placed from scratch.
        const std::vector<std::optional<Point>> fixed(c.n);
        const Adjacency adj = adjacency(c.n, c.edges);
        const auto at = layoutNodes(ids, fixed, adj);
        ASSERT_EQ(at.size(), c.n);
        const Bounds b = layoutBounds(c.n, fixed);
        // For every size, even a single node, the left edge is 40 and the right edge is at least
        // 400.
        EXPECT_EQ(b.x0, 40);
        EXPECT_GE(b.x1, 400);
        std::set<std::pair<int64_t, int64_t>> spots;
        for (const auto& p : at) {
            EXPECT_TRUE(p.x >= b.x0 && p.x <= b.x1 && p.y >= b.y0 && p.y <= b.y1) << c.name;
            spots.insert({p.x, p.y});
        }
        EXPECT_EQ(spots.size(), c.n) << c.name << ": two nodes on one spot";
        // A second call with the same input must return identical points.
        EXPECT_EQ(layoutNodes(ids, fixed, adj), at) << c.name;
    }
}

TEST(GraphLayout, FarOffOldNodeStaysAndDoesNotStretchTheCanvas) {
    const std::vector<std::string> ids = {"far", "new"};
    // An old node at the int64 limits: it must keep its exact place, and the canvas must not grow
    // to reach it.
    const std::vector<std::optional<Point>> fixed = {Point{INT64_MAX, INT64_MIN}, std::nullopt};
    const Adjacency adj = adjacency(2, {{0, 1}});
    const auto at = layoutNodes(ids, fixed, adj);
    EXPECT_EQ(at[0], (Point{INT64_MAX, INT64_MIN}));
    const Bounds b = layoutBounds(2, fixed);
    EXPECT_EQ(b.x1, 400);
    EXPECT_TRUE(at[1].x >= b.x0 && at[1].x <= b.x1 && at[1].y >= b.y0 && at[1].y <= b.y1);
}

// --- Louvain ---

TEST(Louvain, KnownGraphs) {
    struct Case {
        const char* name;
        std::size_t n;
        std::vector<std::pair<uint32_t, uint32_t>> edges;
        std::vector<uint32_t> communities;
    };
    // Two 4-cliques, on nodes 0 to 3 and 4 to 7, joined by one edge between node 3 and node 4.
    auto joined = cliques({4, 4});
    joined.emplace_back(3, 4);
    // Six 5-cliques in a ring, each joined to the next by one edge.
    auto ringOfCliques = cliques({5, 5, 5, 5, 5, 5});
    // Clique k's first node links to the second node of the next clique; for k = 5, that is node
    // 25 to node 1.
    for (uint32_t k = 0; k < 6; ++k) ringOfCliques.emplace_back(k * 5, ((k + 1) % 6) * 5 + 1);
    std::vector<uint32_t> ringExpected;
    for (uint32_t k = 0; k < 6; ++k) ringExpected.insert(ringExpected.end(), 5, k);
    // A bridge whose ends belong to different cliques; isolated nodes around it.
    auto withIsolated = cliques({3});
    // Shifts the triangle to nodes 1 to 3, leaving nodes 0 and 4 alone.
    for (auto& [a, b] : withIsolated) a += 1, b += 1;
    const Case cases[] = {
        {"empty graph", 0, {}, {}},
        {"isolated nodes each alone", 4, {}, {0, 1, 2, 3}},
        {"one edge", 2, {{0, 1}}, {0, 0}},
        {"two cliques joined by one edge", 8, joined, {0, 0, 0, 0, 1, 1, 1, 1}},
        {"a ring of cliques", 30, ringOfCliques, ringExpected},
        {"isolated nodes beside a triangle", 5, withIsolated, {0, 1, 1, 1, 2}},
    };
    // Labels are compared exactly; the expected lists, such as {0, 1, 1, 1, 2}, number each
    // community in order of the lowest node index in it.
    for (const auto& c : cases)
        EXPECT_EQ(louvainCommunities(adjacency(c.n, c.edges)), c.communities) << c.name;
}

TEST(Louvain, TwoLevelsMergeSmallCommunities) {
    // Pairs joined in fours: the first pass finds pairs, aggregation merges them.
    // Each group of four is two triangles sharing an edge; groups hang in a chain.
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    // Group g covers nodes 4g to 4g+3, with triangles (0, 1, 2) and (1, 2, 3) sharing edge 1–2;
    // the chain edges are 3–4, 7–8 and 11–12.
    for (uint32_t g = 0; g < 4; ++g) {
        uint32_t b = g * 4;
        for (auto [x, y] : std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {0, 2}, {1, 2}, {1, 3}, {2, 3}})
            edges.emplace_back(b + x, b + y);
        if (g) edges.emplace_back(b - 1, b);
    }
    const auto c = louvainCommunities(adjacency(16, edges));
    // Each group of four is expected as one community, numbered by group.
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(c[i], i / 4) << i;
}

// --- Clusters ---

TEST(WikiClusters, DeterministicUnderInputPermutation) {
    Links links = seedLinks();
    links["孤页"] = {};
    auto pages = pagesOf(links);
    // Adds an isolated page 孤页 beside the seed; the first build is the reference for eight
    // shuffled rounds.
    const WikiGraph first = buildWikiGraph(pages, {}, std::nullopt);
    std::mt19937 rng(11);
    for (int round = 0; round < 8; ++round) {
        std::shuffle(pages.begin(), pages.end(), rng);
        for (auto& p : pages) std::shuffle(p.links.begin(), p.links.end(), rng);
        const WikiGraph g = buildWikiGraph(pages, {}, std::nullopt);
        ASSERT_EQ(g.clusters.size(), first.clusters.size());
        for (std::size_t i = 0; i < g.clusters.size(); ++i) {
            EXPECT_EQ(g.clusters[i].Name, first.clusters[i].Name);
            EXPECT_EQ(g.clusters[i].Desc, first.clusters[i].Desc);
            EXPECT_EQ(g.clusters[i].Color, first.clusters[i].Color);
            // Scores are doubles compared exactly, so their computation must not depend on input
            // order.
            EXPECT_EQ(g.clusters[i].Score, first.clusters[i].Score);
        }
        for (std::size_t i = 0; i < g.graph.Nodes->size(); ++i) {
            const auto &a = (*g.graph.Nodes)[i], &b = (*first.graph.Nodes)[i];
            EXPECT_TRUE(a.ID == b.ID && a.X == b.X && a.Y == b.Y && a.R == b.R && a.C == b.C);
        }
    }
}

TEST(WikiClusters, SeedNamesCarryOverToTheRebuiltSeed) {
    // Rebuilds the seed on top of its own graph and clusters, so the old names and colours can
    // carry over.
    const WikiGraph g = buildWikiGraph(pagesOf(seedLinks()), seedGraph(), kSeedClusters);
    std::map<std::string, std::string> colourOf;
    for (const auto& c : g.clusters) colourOf[c.Name] = c.Color;
    // Louvain splits the seed's 架构原理 (six pages by colour) in half:
    // {Transformer, 注意力机制, KV-Cache} keeps it, 知识图谱 and Louvain go
    // with the retrieval pages, MoE with the model entities.
    EXPECT_EQ(colourOf, (std::map<std::string, std::string>{
                            {"架构原理", "signal"}, {"对齐训练", "terra"}, {"模型实体", "plum"}, {"检索范式", "gold"}}));
    EXPECT_EQ(membersOf(g, "signal"), (std::set<std::string>{"Transformer", "注意力机制", "KV-Cache"}));
    for (const auto& c : g.clusters) {
        EXPECT_GE(c.Score, 0.0);
        EXPECT_LE(c.Score, 1.0);
        // A score must equal itself rounded to two decimals.
        EXPECT_EQ(std::round(c.Score * 100) / 100, c.Score) << c.Name;
    }
}

TEST(WikiClusters, NamesColoursDescAndScores) {
    // Two triangles joined by one edge, plus a separate pair.
    Links links = {{"a1", {"a2", "a3"}}, {"a2", {"a3"}}, {"a3", {"b1"}}, {"b1", {"b2", "b3"}},
                   {"b2", {"b3"}},       {"b3", {}},     {"p", {"q"}},   {"q", {}}};
    const WikiGraph first = buildWikiGraph(pagesOf(links), {}, std::nullopt);
    // This input has eight edges, so total degree is 16. The clusters are {a1, a2, a3} and {b1,
    // b2, b3}, of size 3 each, and {p, q}; the tie goes to a because a1 sorts before b1.
    ASSERT_EQ(first.clusters.size(), 3u);
    // Largest first, ties by lowest member ID; named after the top-degree page's title.
    EXPECT_EQ(first.clusters[0].Name, "a3 标题");
    // a3 has degree 3 and comes first; a1 and a2 tie at degree 2 and follow in ID order.
    EXPECT_EQ(first.clusters[0].Desc, "a3 · a1 · a2");
    EXPECT_EQ(first.clusters[0].Color, "signal");
    // Worked through: (6/7 − 7/16) / (9/16) = 47/63 ≈ 0.746, which rounds to 0.75.
    EXPECT_EQ(first.clusters[0].Score, 0.75);  // (f - a) / (1 - a), f = 6/7, a = 7/16
    EXPECT_EQ(first.clusters[1].Name, "b1 标题");
    EXPECT_EQ(first.clusters[1].Color, "terra");
    EXPECT_EQ(first.clusters[2].Name, "p 标题");
    EXPECT_EQ(first.clusters[2].Color, "plum");
    // For p and q, f = 1 and a = 2/16, so the score is (1 − a) / (1 − a) = 1.
    EXPECT_EQ(first.clusters[2].Score, 1.0);  // nothing leaves it

    // A writer renames the clusters; the next build keeps those names, and
    // a new page joining one cluster changes neither name nor colour.
    OptList<Cluster> named = first.clusters;
    (*named)[0].Name = "甲";
    (*named)[1].Name = "乙";
    (*named)[2].Name = "丙";
    // a4 links into the whole a-triangle and joins its cluster; x and y form a pair with no
    // previous members.
    links["a4"] = {"a1", "a2", "a3"};
    links["x"] = {"y"};
    links["y"] = {};
    // Passes the first build's graph and the renamed clusters as the previous state.
    const WikiGraph next = buildWikiGraph(pagesOf(links), first.graph, named);
    ASSERT_EQ(next.clusters.size(), 4u);
    EXPECT_EQ(next.clusters[0].Name, "甲");
    EXPECT_EQ(next.clusters[0].Color, "signal");
    EXPECT_EQ(membersOf(next, "signal"), (std::set<std::string>{"a1", "a2", "a3", "a4"}));
    EXPECT_EQ(next.clusters[1].Name, "乙");
    EXPECT_EQ(next.clusters[2].Name, "丙");
    // The new pair is new: named afresh, in the one colour no cluster uses.
    EXPECT_EQ(next.clusters[3].Name, "x 标题");
    EXPECT_EQ(next.clusters[3].Color, "gold");
}

TEST(WikiClusters, OldClusterLosesItsNameWhenItsMembersScatter) {
    // Old: {a1, a2, a3} called 甲. New links tie a1 and a2 to other groups and
    // leave a3 alone, so no new cluster holds most of 甲.
    GraphData prev;
    // All three previous nodes are gold and sit at zero position and radius.
    prev.Nodes = std::vector<GraphNode>{{"a1", 0, 0, 0, "gold", ""}, {"a2", 0, 0, 0, "gold", ""}, {"a3", 0, 0, 0, "gold", ""}};
    const OptList<Cluster> old = std::vector<Cluster>{{"甲", "a1 · a2 · a3", "gold", 0.5}};
    // a1 joins the x1, x2 triangle and a2 joins the y1, y2 triangle, while a3 has no links at all.
    Links links = {{"a1", {"x1", "x2"}}, {"x1", {"x2"}}, {"x2", {}}, {"a2", {"y1", "y2"}},
                   {"y1", {"y2"}},       {"y2", {}},     {"a3", {}}};
    const WikiGraph g = buildWikiGraph(pagesOf(links), prev, old);
    for (const auto& c : g.clusters) EXPECT_NE(c.Name, "甲");
}

TEST(WikiClusters, SharedColoursAreToldApartByTheirDesc) {
    // Five clusters and four colours: 甲 and 戊 both signal.
    GraphData prev;
    prev.Nodes = std::vector<GraphNode>{};
    const char* groups[][2] = {{"a", "signal"}, {"b", "terra"}, {"c", "plum"}, {"d", "gold"}, {"e", "signal"}};
    const char* names[] = {"甲", "乙", "丙", "丁", "戊"};
    OptList<Cluster> old = std::vector<Cluster>{};
    Links links;
    for (int k = 0; k < 5; ++k) {
        std::string g = groups[k][0];
        // Each group has three previous nodes, g0 to g2, in the group's colour, and an old cluster
        // whose Desc lists them.
        for (int i = 0; i < 3; ++i) prev.Nodes->push_back({g + std::to_string(i), 0, 0, 0, groups[k][1], ""});
        old->push_back({names[k], g + "0 · " + g + "1 · " + g + "2", groups[k][1], 1});
        links[g + "0"] = {g + "1", g + "2"};
        links[g + "1"] = {g + "2"};
        links[g + "2"] = {};
    }
    const WikiGraph g = buildWikiGraph(pagesOf(links), prev, old);
    ASSERT_EQ(g.clusters.size(), 5u);
    std::map<std::string, std::string> nameOfFirst;
    // All IDs are two ASCII bytes, so the first two bytes of Desc give the cluster's leading
    // member; within a triangle all degrees tie, so that member is g0.
    for (const auto& c : g.clusters) nameOfFirst[c.Desc.substr(0, 2)] = c.Name;
    EXPECT_EQ(nameOfFirst["a0"], "甲");
    // a and e are both signal, so matching each to its old name must rest on more than colour.
    EXPECT_EQ(nameOfFirst["e0"], "戊");
    EXPECT_EQ(nameOfFirst["c0"], "丙");
}

}  // namespace
