#pragma once
// Places new nodes of the graph drawing without moving the old ones: a new
// node starts beside the centroid of its placed neighbours (or on a free
// spot of the canvas when it has none), then a short force-directed
// relaxation moves the new nodes only. Deterministic: every choice that
// would be random is drawn from a hash of the node's ID.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "louvain.h"

struct Point {
    int64_t x = 0;
    int64_t y = 0;
    bool operator==(const Point&) const = default;
};

struct Bounds {
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // inclusive
};

// The canvas for n nodes: a square from (40, 40) whose side grows with the
// square root of n (360 at least, the scale of the seed drawing), widened
// to take in every fixed node (but one absurdly far away). A fixed node
// outside it keeps its place all the same.
Bounds layoutBounds(std::size_t n, const std::vector<std::optional<Point>>& fixed);

// Positions for all nodes. ids, fixed and adj are indexed alike; a node with
// a fixed position keeps it exactly, every other one lands inside layoutBounds.
std::vector<Point> layoutNodes(const std::vector<std::string>& ids, const std::vector<std::optional<Point>>& fixed,
                               const Adjacency& adj);
