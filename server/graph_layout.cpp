#include "graph_layout.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <deque>
#include <numbers>
#include <unordered_map>

namespace {

constexpr int64_t kOrigin = 40;
constexpr int64_t kMinSide = 360;
constexpr double kSpacePerNode = 80;  // side of the square each node gets
constexpr double kEdgeLength = 60;    // the relaxed length of an edge
constexpr double kFreeDistance = 40;  // a free spot has no node nearer than this
constexpr int kIterations = 30;
// Stored coordinates come from a file; one far-off node must not make the
// canvas (and the free-spot scan) overflow.
constexpr int64_t kFarthest = 1'000'000'000;

// FNV-1a: stable across runs and machines, unlike std::hash.
uint64_t idHash(const std::string& id) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : id) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

double idAngle(const std::string& id) {
    return static_cast<double>(idHash(id) >> 11) / static_cast<double>(1ull << 53) * 2 * std::numbers::pi;
}

struct Vec {
    double x = 0, y = 0;
};

// Nodes by grid cell, for "who is near" in constant time.
class Grid {
public:
    explicit Grid(double cell) : cell_(cell) {}
    void add(uint32_t i, Vec p) { cells_[key(cellOf(p.x), cellOf(p.y))].push_back(i); }
    void clear() { cells_.clear(); }
    // Calls f(j) for every node in the 3x3 cells around p.
    template <class F>
    void near(Vec p, F&& f) const {
        int64_t cx = cellOf(p.x), cy = cellOf(p.y);
        for (int64_t dy = -1; dy <= 1; ++dy)
            for (int64_t dx = -1; dx <= 1; ++dx) {
                auto it = cells_.find(key(cx + dx, cy + dy));
                if (it == cells_.end()) continue;
                for (uint32_t j : it->second) f(j);
            }
    }

private:
    int64_t cellOf(double v) const { return static_cast<int64_t>(std::floor(v / cell_)); }
    static uint64_t key(int64_t cx, int64_t cy) {
        return (static_cast<uint64_t>(cx) << 32) ^ static_cast<uint64_t>(cy & 0xffffffff);
    }
    double cell_;
    std::unordered_map<uint64_t, std::vector<uint32_t>> cells_;
};

Vec clamp(Vec p, const Bounds& b) {
    return {std::clamp(p.x, double(b.x0), double(b.x1)), std::clamp(p.y, double(b.y0), double(b.y1))};
}

// The first grid spot, scanning from one the ID picks, with no node within
// kFreeDistance; the picked spot itself when the canvas is full.
Vec freeSpot(const std::string& id, const Bounds& b, const std::vector<Vec>& pos, const Grid& grid) {
    const int64_t step = static_cast<int64_t>(kEdgeLength);
    const int64_t cols = (b.x1 - b.x0) / step + 1, rows = (b.y1 - b.y0) / step + 1;
    const uint64_t cells = static_cast<uint64_t>(cols * rows);
    const uint64_t start = idHash(id) % cells;
    auto spot = [&](uint64_t c) {
        return Vec{double(b.x0 + int64_t(c % cols) * step), double(b.y0 + int64_t(c / cols) * step)};
    };
    for (uint64_t k = 0; k < cells; ++k) {
        Vec p = spot((start + k) % cells);
        bool taken = false;
        grid.near(p, [&](uint32_t j) {
            taken = taken || std::hypot(pos[j].x - p.x, pos[j].y - p.y) < kFreeDistance;
        });
        if (!taken) return p;
    }
    return spot(start);
}

}  // namespace

Bounds layoutBounds(std::size_t n, const std::vector<std::optional<Point>>& fixed) {
    const int64_t side = std::max(kMinSide, static_cast<int64_t>(std::ceil(kSpacePerNode * std::sqrt(double(n)))));
    Bounds b{kOrigin, kOrigin, kOrigin + side, kOrigin + side};
    for (const auto& p : fixed) {
        if (!p || std::abs(p->x) > kFarthest || std::abs(p->y) > kFarthest) continue;
        b.x0 = std::min(b.x0, p->x);
        b.y0 = std::min(b.y0, p->y);
        b.x1 = std::max(b.x1, p->x);
        b.y1 = std::max(b.y1, p->y);
    }
    return b;
}

std::vector<Point> layoutNodes(const std::vector<std::string>& ids, const std::vector<std::optional<Point>>& fixed,
                               const Adjacency& adj) {
    const std::size_t n = ids.size();
    const Bounds b = layoutBounds(n, fixed);
    std::vector<Vec> pos(n);
    std::vector<char> placed(n, 0);
    std::vector<uint32_t> fresh;  // the nodes to place, in index order
    Grid grid(kEdgeLength);
    for (std::size_t i = 0; i < n; ++i) {
        if (fixed[i]) {
            pos[i] = {double(fixed[i]->x), double(fixed[i]->y)};
            placed[i] = 1;
            grid.add(uint32_t(i), pos[i]);
        } else {
            fresh.push_back(uint32_t(i));
        }
    }
    if (fresh.empty()) {
        std::vector<Point> out(n);
        for (std::size_t i = 0; i < n; ++i) out[i] = *fixed[i];
        return out;
    }

    // Breadth first from the placed nodes, so that a chain of new pages
    // grows out from the old page it hangs on.
    std::vector<char> queued(n, 0);
    std::deque<uint32_t> queue;
    auto enqueueNeighbours = [&](uint32_t i) {
        for (uint32_t j : adj[i])
            if (!placed[j] && !queued[j]) {
                queued[j] = 1;
                queue.push_back(j);
            }
    };
    for (uint32_t i : fresh)
        for (uint32_t j : adj[i])
            if (placed[j] && !queued[i]) {
                queued[i] = 1;
                queue.push_back(i);
            }
    std::size_t nextFresh = 0;
    for (std::size_t done = 0; done < fresh.size(); ++done) {
        if (queue.empty()) {
            while (placed[fresh[nextFresh]] || queued[fresh[nextFresh]]) ++nextFresh;
            uint32_t i = fresh[nextFresh];
            pos[i] = freeSpot(ids[i], b, pos, grid);
            placed[i] = 1;
            grid.add(i, pos[i]);
            enqueueNeighbours(i);
            continue;
        }
        uint32_t i = queue.front();
        queue.pop_front();
        Vec c;
        int count = 0;
        for (uint32_t j : adj[i])
            if (placed[j]) {
                c.x += pos[j].x;
                c.y += pos[j].y;
                ++count;
            }
        double a = idAngle(ids[i]);
        double off = kEdgeLength * 0.75;
        pos[i] = clamp({c.x / count + off * std::cos(a), c.y / count + off * std::sin(a)}, b);
        placed[i] = 1;
        grid.add(i, pos[i]);
        enqueueNeighbours(i);
    }

    // Fruchterman-Reingold on the new nodes only: springs along edges,
    // repulsion from every node nearby, steps capped by a falling temperature.
    std::vector<Vec> shift(fresh.size());
    for (int it = 0; it < kIterations; ++it) {
        grid.clear();
        for (std::size_t i = 0; i < n; ++i) grid.add(uint32_t(i), pos[i]);
        const double temperature = kEdgeLength * (1.0 - double(it) / kIterations) * 0.5;
        for (std::size_t f = 0; f < fresh.size(); ++f) {
            const uint32_t i = fresh[f];
            Vec d;
            grid.near(pos[i], [&](uint32_t j) {
                if (j == i) return;
                double dx = pos[i].x - pos[j].x, dy = pos[i].y - pos[j].y;
                double dist = std::hypot(dx, dy);
                if (dist < 0.01) {  // on top of each other: part along the ID's angle
                    double a = idAngle(ids[i]);
                    dx = std::cos(a), dy = std::sin(a), dist = 1;
                }
                if (dist > 2 * kEdgeLength) return;
                double push = kEdgeLength * kEdgeLength / dist;
                d.x += dx / dist * push;
                d.y += dy / dist * push;
            });
            for (uint32_t j : adj[i]) {
                double dx = pos[j].x - pos[i].x, dy = pos[j].y - pos[i].y;
                double dist = std::hypot(dx, dy);
                if (dist < 0.01) continue;
                double pull = dist * dist / kEdgeLength;
                d.x += dx / dist * pull;
                d.y += dy / dist * pull;
            }
            double len = std::hypot(d.x, d.y);
            if (len > temperature) {
                d.x *= temperature / len;
                d.y *= temperature / len;
            }
            shift[f] = d;
        }
        for (std::size_t f = 0; f < fresh.size(); ++f) {
            const uint32_t i = fresh[f];
            pos[i] = clamp({pos[i].x + shift[f].x, pos[i].y + shift[f].y}, b);
        }
    }

    std::vector<Point> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = fixed[i] ? *fixed[i] : Point{std::llround(pos[i].x), std::llround(pos[i].y)};
    return out;
}
