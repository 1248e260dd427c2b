#pragma once
// Community detection by modularity, the Louvain way: move single nodes to
// the neighbouring community that gains most, fold each community into one
// node, and repeat until a round moves nothing. Deterministic: nodes are
// visited in index order, staying wins a tie and a tie between communities
// goes to the lower label, so one graph always gives one answer.
#include <cstdint>
#include <vector>

// An undirected, unweighted graph as adjacency lists of node indices: each
// pair on both sides, in ascending order, no self-loops, no repeats.
using Adjacency = std::vector<std::vector<uint32_t>>;

// The community of every node, numbered from 0 in the order of each
// community's lowest node. A node without edges is a community of its own.
std::vector<uint32_t> louvainCommunities(const Adjacency& adj);
