/*
 * Keeps the stored graph in step with page edits without rebuilding it. pageLinks takes a page's
 * outgoing links from its related list and from the page spans in its body. recomputeDerived drops
 * the nodes of changed pages that no longer exist and every edge touching a changed page. It then
 * rebuilds those edges from the changed pages' own links and from other pages' links to them,
 * refreshes node types, and places nodes for new pages through placeNode. Placement angles come
 * from stableHash of the ID, so the same edits give the same coordinates on any machine.
 */
#include "wiki_derive.h"

#include <cmath>
#include <map>
#include <set>
#include <unordered_set>

namespace {

// FNV-1a: the same on every run and machine, unlike std::hash.
uint64_t stableHash(std::string_view s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
}

// Unknown and empty types fall to "signal". Only a node with no placed neighbours takes its colour
// from here.
std::string_view colourOfType(std::string_view type) {
    if (type == "entity") return "terra";
    if (type == "compare") return "plum";
    if (type == "overview") return "gold";
    return "signal";
}

// Decodes only the listed references. Any other ampersand, including an unknown or other numeric
// reference, is copied as it stands.
std::string unescapeHtml(std::string_view s) {
    static const std::pair<std::string_view, char> kRefs[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&#39;", '\''}};
    std::string out;
    for (size_t i = 0; i < s.size();) {
        bool done = false;
        if (s[i] == '&') {
            for (const auto& [ref, c] : kRefs) {
                if (s.substr(i).starts_with(ref)) {
                    out += c;
                    i += ref.size();
                    done = true;
                    break;
                }
            }
        }
        if (!done) out += s[i++];
    }
    return out;
}

// A new node beside the nodes it links with, or on a spiral around the
// drawing's centre when it links with none; the angle comes from the ID.
GraphNode placeNode(std::string_view id, std::string_view type, const std::vector<const GraphNode*>& neighbours,
                    const std::vector<GraphNode>& all) {
    GraphNode n;
    n.ID = std::string(id);
    n.T = std::string(type);
    n.R = 12;
    // The hash modulo 3600 gives the angle in tenths of a degree. For example, a remainder of 900
    // is a quarter turn, pointing along +y.
    double angle = static_cast<double>(stableHash(id) % 3600) / 3600.0 * 2 * M_PI;
    if (!neighbours.empty()) {
        double x = 0, y = 0;
        std::map<std::string, int> colours;
        for (const auto* nb : neighbours) {
            x += static_cast<double>(nb->X);
            y += static_cast<double>(nb->Y);
            ++colours[nb->C];
        }
        // Example: neighbours at (0,0) and (100,0) put the centre at (50,0), and the node then
        // sits 60 units from it along the ID's angle.
        x /= static_cast<double>(neighbours.size());
        y /= static_cast<double>(neighbours.size());
        n.X = std::llround(x + 60 * std::cos(angle));
        n.Y = std::llround(y + 60 * std::sin(angle));
        // Takes the colour most neighbours share. Because the test is a strict >, a tie goes to
        // the colour first in the map's byte order. Neighbours with an empty colour vote like any
        // other.
        int best = 0;
        for (const auto& [c, k] : colours) {
            if (k > best) best = k, n.C = c;
        }
        return n;
    }
    // With no nodes yet the spiral is centred on (400, 300); otherwise it is centred on the mean
    // of all nodes.
    double cx = 400, cy = 300;
    if (!all.empty()) {
        cx = cy = 0;
        for (const auto& o : all) cx += static_cast<double>(o.X), cy += static_cast<double>(o.Y);
        cx /= static_cast<double>(all.size());
        cy /= static_cast<double>(all.size());
    }
    // The radius grows with the square root of the node count, so with 3 nodes a new one goes 40 *
    // sqrt(4) = 80 from the centre.
    double radius = 40 * std::sqrt(static_cast<double>(all.size()) + 1);
    n.X = std::llround(cx + radius * std::cos(angle));
    n.Y = std::llround(cy + radius * std::sin(angle));
    n.C = std::string(colourOfType(type));
    return n;
}

}  // namespace

uint64_t linkHash(std::string_view id) { return stableHash(id); }

std::vector<std::string> pageLinks(const WikiPage& page) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    // Drops empty IDs, the page itself and repeats. Related IDs are added first, so they keep the
    // front of the list.
    auto add = [&](std::string id) {
        if (id.empty() || id == page.ID || !seen.insert(id).second) return;
        out.push_back(std::move(id));
    };
    if (page.FM.Related) {
        for (const auto& id : *page.FM.Related) add(id);
    }
    constexpr std::string_view kAttr = "<span class=\"wk\" data-page=\"";
    // Each match moves past the attribute's prefix to the value, which runs to the next double
    // quote, and the search resumes at that quote. A value with no closing quote ends the scan.
    // Each value is unescaped before it is compared or stored.
    for (size_t at = page.Body.find(kAttr); at != std::string::npos; at = page.Body.find(kAttr, at)) {
        at += kAttr.size();
        size_t end = page.Body.find('"', at);
        if (end == std::string::npos) break;
        add(unescapeHtml(std::string_view(page.Body).substr(at, end - at)));
        at = end;
    }
    return out;
}

namespace {

// The changed IDs: usually one or a few, so a plain list beats hashing every
// link and edge end of a large wiki.
struct Touched {
    std::vector<std::string_view> ids;
    bool contains(std::string_view id) const {
        for (auto t : ids) {
            if (t == id) return true;
        }
        return false;
    }
};

}  // namespace

void recomputeDerived(GraphData& graph, const LinkView& pages, const std::vector<std::string>& changed) {
    if (changed.empty()) return;
    std::set<std::string_view> many(changed.begin(), changed.end());
    // many sorts changed and removes repeats, so few holds each changed ID once. Up to 8 IDs are
    // checked by a linear scan; more are checked through the set.
    Touched few{std::vector<std::string_view>(many.begin(), many.end())};
    auto touched = [&](std::string_view id) { return few.ids.size() <= 8 ? few.contains(id) : many.contains(id); };
    // Creates missing node or edge lists, so after any non-empty change both lists are present.
    if (!graph.Nodes) graph.Nodes.emplace();
    if (!graph.Edges) graph.Edges.emplace();
    auto& nodes = *graph.Nodes;
    auto& edges = *graph.Edges;

    // Nodes of deleted pages go, with every edge at a changed page.
    std::erase_if(nodes, [&](const GraphNode& n) { return touched(n.ID) && !pages.find(n.ID, nullptr, nullptr); });
    // A changed page's node stays if the page still exists, and only its type is refreshed below.
    // All of its edges go and are rebuilt from current links.
    std::erase_if(edges, [&](const GraphEdge& e) { return touched(e.A) || touched(e.B); });

    // The edges of the changed pages, one per pair, from both sides' links.
    std::set<std::pair<std::string, std::string>> pairs;
    std::vector<GraphEdge> fresh;
    // Keyed by the unordered pair, so A linking B and B linking A give one edge, kept in the
    // direction first seen.
    auto link = [&](std::string_view a, std::string_view b) {
        auto key = a < b ? std::pair{std::string(a), std::string(b)} : std::pair{std::string(b), std::string(a)};
        if (pairs.insert(key).second) fresh.push_back({std::string(a), std::string(b)});
    };
    // Links to IDs that have no page make no edge.
    for (const auto& id : changed) {
        const std::vector<std::string>* links = nullptr;
        if (!pages.find(id, nullptr, &links)) continue;
        for (const auto& to : *links) {
            if (pages.find(to, nullptr, nullptr)) link(id, to);
        }
    }
    (pages.linksToAny ? pages.linksToAny : pages.forEach)([&](std::string_view from, const std::vector<std::string>& links) {
        if (touched(from)) return;
        for (const auto& to : links) {
            if (touched(to) && pages.find(to, nullptr, nullptr)) link(from, to);
        }
    });

    // Nodes: the changed pages' type brought up to date, new pages placed.
    auto nodeOf = [&nodes](std::string_view id) -> GraphNode* {
        for (auto& n : nodes) {
            if (n.ID == id) return &n;
        }
        return nullptr;
    };
    // A repeated ID in changed finds its node on the second pass and only rewrites the type.
    for (const auto& id : changed) {
        std::string type;
        if (!pages.find(id, &type, nullptr)) continue;
        if (GraphNode* n = nodeOf(id)) {
            n->T = type;
            continue;
        }
        // Neighbours are the existing nodes at the other end of this page's new edges. This
        // includes nodes placed earlier in this same loop.
        std::vector<const GraphNode*> neighbours;
        for (const auto& e : fresh) {
            std::string_view other = e.A == id ? e.B : e.B == id ? e.A : std::string_view();
            if (other.empty()) continue;
            if (const GraphNode* nb = nodeOf(other)) neighbours.push_back(nb);
        }
        // placed is built before the push_back because growing nodes can move its elements, and
        // the neighbour pointers point into them.
        GraphNode placed = placeNode(id, type, neighbours, nodes);
        nodes.push_back(std::move(placed));
    }
    // New edges go after the kept ones, in the order they were found.
    edges.insert(edges.end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
}
