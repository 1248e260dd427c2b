// One store and one wiki shared by many threads doing everything at once, as
// the connection threads do: nothing may be lost, the log must hold one entry
// per change, and the cache file must stay JSON. Also run under TSan
// (scripts/test-sanitize tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core_pool.h"
#include "json_read.h"
#include "store.h"
#include "wiki.h"

namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST(Concurrency, MixedStoreAndWikiLoadLosesNothing) {
    fs::path dir = fs::temp_directory_path() / ("lorewell-concurrency-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    auto store = NewStore(dir.string());
    ASSERT_TRUE(store);
    Store& s = **store;
    auto wiki = NewWikiStore(dir.string());

    constexpr int kWriters = 4, kReaders = 3, kRounds = 25;
    std::atomic<int> adds{0}, dels{0}, compiles{0}, badCache{0}, badWiki{0};
    std::vector<std::vector<std::string>> kept(kWriters);
    std::atomic<bool> writing{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                std::string name = "w" + std::to_string(t) + "-" + std::to_string(i) + (i % 3 ? ".txt" : ".docx");
                auto f = s.AddFile(name, std::string(100 + i, 'a' + t));
                if (!f) continue;
                ++adds;
                if (i % 4 == 1 && s.DeleteFile(f->Name)) ++dels;
                else kept[t].push_back(f->Name);
                if (i % 5 == 0 && s.Compile()) ++compiles;
            }
        });
    }
    for (int t = 0; t < kReaders; ++t) {
        threads.emplace_back([&] {
            while (writing) {
                (void)s.ListFiles();
                (void)s.GetCompileStatus();
                (void)s.GetLogs();
                (void)s.GetTotalSize();
                auto cache = readAll(dir / ".sha256cache.json");
                if (!cache.empty() && !jsonread::parseDocument(cache)) ++badCache;
                if (wiki->PageListJson("a", "all").empty() || wiki->GraphJson().empty()) ++badWiki;
                (void)wiki->SearchPages("模型", "all");
            }
        });
    }
    for (int t = 0; t < kWriters; ++t) threads[t].join();
    writing = false;
    for (size_t t = kWriters; t < threads.size(); ++t) threads[t].join();

    EXPECT_EQ(adds, kWriters * kRounds);
    EXPECT_EQ(badCache, 0);
    EXPECT_EQ(badWiki, 0);
    std::set<std::string> listed;
    if (auto files = s.ListFiles())
        for (const auto& f : *files) listed.insert(f.Name);
    std::set<std::string> want;
    for (const auto& k : kept) want.insert(k.begin(), k.end());
    EXPECT_EQ(listed, want);

    int logAdds = 0, logDels = 0, logCompiles = 0;
    if (auto logs = s.GetLogs())
        for (const auto& e : *logs) {
            logAdds += e.Type == "add";
            logDels += e.Type == "del";
            logCompiles += e.Type == "compile";
        }
    EXPECT_EQ(logAdds, adds);
    EXPECT_EQ(logDels, dels);
    EXPECT_EQ(logCompiles, compiles);
    fs::remove_all(dir);
}

// Eight callers on a pool of two: never more than two jobs at once, every
// job run once with its own answer (a lost wake-up would hang here), and a
// job's exception reaches its own caller.
TEST(Concurrency, CorePoolBoundsAndAnswersEveryone) {
    CorePool pool(2);
    std::atomic<int> inside{0}, most{0}, wrong{0}, thrown{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                int got = pool.run([&] {
                    int now = ++inside;
                    int seen = most.load();
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {
                    }
                    std::this_thread::yield();
                    --inside;
                    return t * 1000 + i;
                });
                if (got != t * 1000 + i) ++wrong;
                try {
                    pool.run([&] {
                        if (i % 50 == 0) throw std::runtime_error("job");
                    });
                } catch (const std::runtime_error&) {
                    ++thrown;
                }
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(thrown.load(), 8 * 4);
    EXPECT_EQ(most.load(), 2);  // bounded, and it does run two at once
}

}  // namespace

