// A compile of 20 pending Office files runs 100 tool processes (five per
// file). This compares 100 runs through Scrivolex::execCommand with the same
// 100 runs of the same executable from a bash loop, round by round, and
// prints the medians and their ratio (goal: at most 1.2).
//
// Usage: tool_exec_bench TOOL [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "scrivolex.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 100;

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The five command lines of a full parse, twenty times over.
std::vector<std::vector<std::string>> compileRuns() {
    std::vector<std::vector<std::string>> runs;
    for (int f = 0; f < kRuns / 5; ++f) {
        std::string file = "/data/raw/sources/doc" + std::to_string(f) + ".docx";
        runs.push_back({"view", file, "text", "--json"});
        runs.push_back({"view", file, "outline", "--json"});
        runs.push_back({"view", file, "stats", "--json"});
        runs.push_back({"get", file, "/", "--depth", "2", "--json"});
        runs.push_back({"validate", file});
    }
    return runs;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TOOL [ROUNDS]\n", argv[0]);
        return 2;
    }
    std::string tool = argv[1];
    int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    Scrivolex manager(tool, "/nonexistent");
    auto runs = compileRuns();

    // The shell does the same work: start the tool, read all it writes, wait.
    std::string loop = "bash -c 'for i in $(seq " + std::to_string(kRuns) + "); do \"$0\" view /data/raw/sources/doc.docx text --json >/dev/null 2>&1; done' '" + tool + "'";

    std::vector<double> viaManager, viaShell;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        for (const auto& args : runs) {
            if (manager.execCommand(args).error) {
                std::fprintf(stderr, "run failed\n");
                return 1;
            }
        }
        viaManager.push_back(msSince(t0));

        t0 = Clock::now();
        if (std::system(loop.c_str()) != 0) {
            std::fprintf(stderr, "shell loop failed\n");
            return 1;
        }
        viaShell.push_back(msSince(t0));
    }
    double m = median(viaManager), s = median(viaShell);
    std::printf("runs per round: %d, rounds: %d\n", kRuns, rounds);
    std::printf("execCommand: %.1f ms per round, %.3f ms per run\n", m, m / kRuns);
    std::printf("shell loop:  %.1f ms per round, %.3f ms per run\n", s, s / kRuns);
    std::printf("ratio execCommand / shell: %.2fx (goal <= 1.20x)\n", m / s);
    std::printf("RESULT tool_run_ms %.3f %.3f %.2f <=1.20 %s\n", m / kRuns, s / kRuns, m / s, m / s <= 1.2 ? "pass" : "FAIL");
    return m / s <= 1.2 ? 0 : 1;
}
