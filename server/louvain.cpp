#include "louvain.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace {

// The graph of one level: weighted, with the weight folded inside each node.
struct Level {
    std::vector<std::vector<std::pair<uint32_t, double>>> adj;  // ascending by neighbour
    std::vector<double> inner;   // twice the weight of the edges folded into the node
    std::vector<double> degree;  // inner plus the weights of the node's edges
    double total = 0;            // sum of degrees, 2m
};

// Gains are sums of small integers at first; this keeps float noise from
// turning a tie into a move.
constexpr double kEps = 1e-10;
// A guard against a float cycle; real graphs settle in a handful of rounds.
constexpr int kMaxRounds = 64;

Level firstLevel(const Adjacency& adj) {
    Level g;
    g.adj.resize(adj.size());
    g.inner.assign(adj.size(), 0);
    g.degree.assign(adj.size(), 0);
    for (std::size_t i = 0; i < adj.size(); ++i) {
        for (uint32_t j : adj[i]) g.adj[i].emplace_back(j, 1.0);
        g.degree[i] = static_cast<double>(adj[i].size());
        g.total += g.degree[i];
    }
    return g;
}

// Local moves until a round moves nothing. Returns whether any node moved.
bool moveNodes(const Level& g, std::vector<uint32_t>& comm) {
    const std::size_t n = g.adj.size();
    std::vector<double> tot(g.degree);
    std::vector<double> link(n, 0);      // weight from the node to each community
    std::vector<uint32_t> touched;
    bool movedAny = false;
    for (int round = 0; round < kMaxRounds; ++round) {
        bool moved = false;
        for (std::size_t i = 0; i < n; ++i) {
            const double k = g.degree[i];
            if (k == 0) continue;
            const uint32_t own = comm[i];
            touched.clear();
            for (auto [j, w] : g.adj[i]) {
                uint32_t c = comm[j];
                if (link[c] == 0) touched.push_back(c);
                link[c] += w;
            }
            tot[own] -= k;
            const double ratio = k / g.total;
            double bestGain = link[own] - tot[own] * ratio;  // staying
            uint32_t best = own;
            double otherGain = 0;
            uint32_t other = own;
            for (uint32_t c : touched) {
                if (c == own) continue;
                double gain = link[c] - tot[c] * ratio;
                if (other == own || gain > otherGain + kEps || (gain > otherGain - kEps && c < other)) {
                    otherGain = gain;
                    other = c;
                }
            }
            if (other != own && otherGain > bestGain + kEps) {
                best = other;
                bestGain = otherGain;
            }
            tot[best] += k;
            comm[i] = best;
            if (best != own) moved = true;
            for (uint32_t c : touched) link[c] = 0;
        }
        if (!moved) break;
        movedAny = true;
    }
    return movedAny;
}

// Renumbers labels from 0 in order of first appearance; returns their count.
uint32_t renumber(std::vector<uint32_t>& labels) {
    std::vector<uint32_t> map(labels.size(), UINT32_MAX);
    uint32_t next = 0;
    for (auto& l : labels) {
        if (map[l] == UINT32_MAX) map[l] = next++;
        l = map[l];
    }
    return next;
}

// One node per community; edges between communities summed, edges inside folded.
Level aggregate(const Level& g, const std::vector<uint32_t>& comm, uint32_t count) {
    Level out;
    out.adj.resize(count);
    out.inner.assign(count, 0);
    out.degree.assign(count, 0);
    out.total = g.total;
    std::vector<std::vector<uint32_t>> members(count);
    for (std::size_t i = 0; i < comm.size(); ++i) members[comm[i]].push_back(static_cast<uint32_t>(i));
    std::vector<double> weight(count, 0);
    std::vector<uint32_t> touched;
    for (uint32_t c = 0; c < count; ++c) {
        touched.clear();
        for (uint32_t i : members[c]) {
            out.inner[c] += g.inner[i];
            out.degree[c] += g.degree[i];
            for (auto [j, w] : g.adj[i]) {
                uint32_t d = comm[j];
                if (d == c) {
                    out.inner[c] += w;  // seen from both ends: twice the edge, as inner counts it
                    continue;
                }
                if (weight[d] == 0) touched.push_back(d);
                weight[d] += w;
            }
        }
        std::sort(touched.begin(), touched.end());
        for (uint32_t d : touched) {
            out.adj[c].emplace_back(d, weight[d]);
            weight[d] = 0;
        }
    }
    return out;
}

}  // namespace

std::vector<uint32_t> louvainCommunities(const Adjacency& adj) {
    std::vector<uint32_t> result(adj.size());
    for (std::size_t i = 0; i < adj.size(); ++i) result[i] = static_cast<uint32_t>(i);
    Level g = firstLevel(adj);
    if (g.total == 0) return result;
    while (true) {
        std::vector<uint32_t> comm(g.adj.size());
        for (std::size_t i = 0; i < comm.size(); ++i) comm[i] = static_cast<uint32_t>(i);
        if (!moveNodes(g, comm)) break;
        uint32_t count = renumber(comm);
        for (auto& r : result) r = comm[r];
        if (count == g.adj.size()) break;
        g = aggregate(g, comm, count);
    }
    renumber(result);
    return result;
}
