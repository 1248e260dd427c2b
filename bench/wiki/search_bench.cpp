// Wiki search on a generated wiki: index build time, start-up over an index
// already on disk, peak memory, and search latency with concurrent clients.
// Two engines on the same pages and queries: "xapian" is the component the
// server uses (WikiSearch), "fts5" is SQLite FTS5 with its trigram tokenizer,
// kept as the comparison that chose the library.
//
// Usage: wiki_search_bench xapian|fts5 DIR [PAGES] [CLIENTS] [QUERIES_PER_CLIENT]
// Prints "name value" lines for bench/wiki/search.sh.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "wiki_search.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// This thread's CPU time: what a search costs, whatever else the machine runs.
double threadCpuMs() {
    // Only the calling thread's CPU is counted, so time spent waiting for the scheduler or for
    // locks while other clients run is left out; the FTS5 engine reads it before and after its own
    // query.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Peak resident memory of this process, in MB.
double peakRssMb() {
    // VmHWM is the process's high-water resident set in kB: substr(6) leaves leading spaces and a
    // trailing " kB", which stod skips and stops at, and dividing by 1024 gives MB. It returns 0
    // when no such line is found.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

uintmax_t dirBytes(const std::string& dir) {
    uintmax_t n = 0;
    // Sums the sizes of regular files at any depth under dir; std::filesystem throws if dir does
    // not exist.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file()) n += e.file_size();
    return n;
}

// Common words, used both in the generated prose and in the fixed queries, so those queries match
// many pages.
const char* kZhWords[] = {"模型", "语言", "检索", "增强", "生成", "知识", "图谱", "向量", "编译", "解释", "训练",
                          "推理", "注意力", "专家", "混合", "路由", "数据", "页面", "链接", "文档", "摘要", "概念",
                          "实体", "对比", "问题", "回答", "上下文", "参数", "记忆", "结构", "大语言模型", "微调"};
const char* kEnWords[] = {"model", "language", "retrieval", "augmented", "generation", "knowledge", "graph",
                          "vector", "compiler", "interpreter", "training", "inference", "attention", "expert",
                          "mixture", "routing", "data", "page", "link", "document", "summary", "concept",
                          "entity", "compare", "question", "answer", "context", "parameter", "memory",
                          "structure", "token", "transformer", "layer", "embedding", "the", "of", "and", "a"};
const char* kTypes[] = {"concept", "entity", "compare", "guide", "source"};

// Deterministic pages: about 5 KB of Chinese and English prose in <p> and <h3>
// blocks, a rare made-up word or character pair now and then, five links each.
std::map<std::string, WikiPage> makeWiki(size_t count) {
    // A fixed seed and one generator shared by every lambda below give the same wiki for the same
    // count on each run. Adding, removing or reordering any pick call changes every page generated
    // after it.
    std::mt19937 rng(20261214);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    auto rareEn = [&] {
        std::string w;
        // A rare English word is 4 to 9 random lowercase letters (pick(6) = 2 gives six letters),
        // so it is mostly absent from the word lists and matches few pages.
        for (size_t k = 0, len = 4 + pick(6); k < len; ++k) w += static_cast<char>('a' + pick(26));
        return w;
    };
    auto rareZh = [&] {
        std::string w;
        for (int k = 0; k < 2; ++k) {
            // Everyday Chinese uses about 3,500 characters.
            char32_t c = 0x4E00 + static_cast<char32_t>(pick(3500) * 5);
            // Three-byte UTF-8 written by hand: U+4E00 becomes E4 B8 80.
            w += static_cast<char>(0xE0 | (c >> 12));
            w += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            w += static_cast<char>(0x80 | (c & 0x3F));
        }
        return w;
    };
    auto sentence = [&](bool zh) {
        std::string s;
        // Each sentence has 8 to 19 words, and about one in four is rare. Chinese words run
        // together with no spaces, while English words are joined by single spaces.
        for (size_t k = 0, n = 8 + pick(12); k < n; ++k) {
            bool rare = pick(4) == 0;
            if (zh) {
                s += rare ? rareZh() : kZhWords[pick(std::size(kZhWords))];
            } else {
                if (k) s += ' ';
                s += rare ? rareEn() : kEnWords[pick(std::size(kEnWords))];
            }
        }
        s += zh ? "。" : ". ";
        return s;
    };
    std::map<std::string, WikiPage> pages;
    for (size_t i = 0; i < count; ++i) {
        WikiPage p;
        p.ID = "P" + std::to_string(i);
        p.Type = kTypes[pick(std::size(kTypes))];
        p.Title = std::string(kZhWords[pick(std::size(kZhWords))]) + kZhWords[pick(std::size(kZhWords))] + " " +
                  kEnWords[pick(std::size(kEnWords))] + " " + rareEn();
        p.FM.Tags = std::vector<std::string>{kZhWords[pick(std::size(kZhWords))], kEnWords[pick(std::size(kEnWords))],
                                             rareEn()};
        std::string body = "<p class=\"lead\">" + sentence(true) + sentence(false) + "</p>";
        int links = 0;
        // Paragraphs are added until the body reaches 5000 bytes, so each body ends a little past
        // that. Only the first five paragraphs carry a link, and a link may point to any page,
        // including the page itself.
        while (body.size() < 5000) {
            if (pick(5) == 0) body += "\n<h3>" + sentence(true) + "</h3>";
            body += "\n<p>";
            for (size_t k = 0, n = 2 + pick(4); k < n; ++k) body += sentence(pick(2) == 0);
            if (links < 5) {
                std::string target = "P" + std::to_string(pick(count));
                body += "<span class=\"wk\" data-page=\"" + target + "\">" + target + "</span>";
                ++links;
            }
            body += "</p>";
        }
        p.Body = std::move(body);
        // Keys are "P0", "P1" and so on, and the map sorts them as strings, so "P10" comes before
        // "P2" and begin() is "P0".
        pages.emplace(p.ID, std::move(p));
    }
    return pages;
}

// Common and rare words, one and several, Chinese, English and both, some with no match.
std::vector<std::string> makeQueries(const std::map<std::string, WikiPage>& pages) {
    // Twenty fixed queries include uppercase, full-width letters, a lone quote and a bracket to
    // exercise folding and query escaping, plus words such as "量子" and "zebra" that are not in the
    // word lists.
    std::vector<std::string> q = {"模型", "检索", "知识图谱", "大语言模型", "向量 检索", "注意力", "微调 训练",
                                  "model", "language model", "retrieval augmented", "token routing",
                                  "TRANSFORMER", "ｍｏｄｅｌ", "RAG 检索", "transformer 注意力", "量子",
                                  "zebra", "\"model", "(", "context 上下文 memory"};
    // Rare words taken from page titles: matches of one page or a few.
    std::mt19937 rng(7);
    for (int k = 0; k < 12; ++k) {
        // Each title ends with a rareEn word after its last space, so the text after rfind(' ') is
        // that word. These 12 bring the total to 32 queries. std::next walks the map one step at a
        // time.
        auto it = std::next(pages.begin(), static_cast<long>(rng() % pages.size()));
        q.push_back(it->second.Title.substr(it->second.Title.rfind(' ') + 1));
    }
    return q;
}

struct Latency {
    double p50 = 0, p99 = 0, max = 0;
    double cpuP50 = 0, cpuP99 = 0;  // CPU time of the search's thread
    // errors counts runs that returned a negative value, empty counts runs that returned 0, and
    // runs counts every timed call from every client.
    size_t errors = 0, empty = 0, runs = 0;
};

// Search must provide newClient() for each thread's state and run(state, query, cpuMs), which
// returns the hit count or a negative value on failure.
template <class Search>
Latency measure(size_t clients, size_t perClient, const std::vector<std::string>& queries, Search&& search) {
    // Each client thread writes only its own slot of these vectors, so no lock is needed; the
    // slots are merged after every thread is joined.
    std::vector<std::vector<double>> times(clients), cpu(clients);
    std::vector<size_t> errors(clients), empty(clients);
    std::vector<std::thread> threads;
    for (size_t c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            // The client state is created inside its thread, so anything it opens belongs to that
            // thread alone.
            auto state = search.newClient();
            for (size_t i = 0; i < perClient; ++i) {
                // The query index is (i * 7 + c) mod the query count. With 32 queries, client 1 at
                // i = 5 takes 36 mod 32 = 4, so clients at the same step start on different
                // queries.
                const std::string& q = queries[(i * 7 + c) % queries.size()];
                // Wall time includes any wait behind other clients, while cpuMs holds only what
                // run reports.
                auto t = Clock::now();
                double cpuMs = 0;
                long n = search.run(state, q, cpuMs);
                cpu[c].push_back(cpuMs);
                times[c].push_back(msSince(t));
                if (n < 0) ++errors[c];
                if (n == 0) ++empty[c];
            }
        });
    for (auto& t : threads) t.join();
    // SEARCH_PER_QUERY=1: each query's mean CPU time, to find the costly kinds.
    if (std::getenv("SEARCH_PER_QUERY")) {
        std::map<std::string, std::pair<double, size_t>> per;
        for (size_t c = 0; c < clients; ++c)
            for (size_t i = 0; i < cpu[c].size(); ++i) {
                // This rebuilds each run's query with the same formula as the measuring loop, so
                // the two must be changed together.
                auto& [sum, n] = per[queries[(i * 7 + c) % queries.size()]];
                sum += cpu[c][i];
                ++n;
            }
        for (const auto& [q, v] : per) std::printf("query_cpu_ms %.3f %s\n", v.first / static_cast<double>(v.second), q.c_str());
    }
    std::vector<double> all, allCpu;
    Latency l;
    for (size_t c = 0; c < clients; ++c) {
        all.insert(all.end(), times[c].begin(), times[c].end());
        allCpu.insert(allCpu.end(), cpu[c].begin(), cpu[c].end());
        l.errors += errors[c];
        l.empty += empty[c];
    }
    std::sort(all.begin(), all.end());
    l.runs = all.size();
    l.p50 = all[all.size() / 2];
    // With the default 8 × 500 = 4000 runs, p99 is element 3960. The min keeps the index in range
    // when there are fewer than 100 runs.
    l.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    l.max = all.back();
    std::sort(allCpu.begin(), allCpu.end());
    l.cpuP50 = allCpu[allCpu.size() / 2];
    l.cpuP99 = allCpu[std::min(allCpu.size() - 1, allCpu.size() * 99 / 100)];
    return l;
}

void print(const char* name, double v) { std::printf("%s %.3f\n", name, v); }

// build_ms covers the open plus a full sync of every page. The inner scope destroys that first
// handle before the index size is taken and before the reopen.
int runXapian(const std::string& dir, const std::map<std::string, WikiPage>& pages, size_t clients, size_t perClient,
              const std::vector<std::string>& queries) {
    auto t = Clock::now();
    {
        auto s = WikiSearch::open(dir);
        if (!s || !(*s)->sync(pages)) return std::fprintf(stderr, "build failed\n"), 1;
    }
    print("build_ms", msSince(t));
    print("build_peak_rss_mb", peakRssMb());
    print("index_mb", static_cast<double>(dirBytes(dir)) / 1e6);

    // A restart: open the index on disk and check it against the same pages.
    t = Clock::now();
    // startup_ms is a second open followed by a sync against the same, unchanged pages.
    auto s = WikiSearch::open(dir);
    if (!s || !(*s)->sync(pages)) return std::fprintf(stderr, "reopen failed\n"), 1;
    print("startup_ms", msSince(t));

    struct Engine {
        WikiSearch& s;
        // No per-client state is kept; every thread calls the one shared WikiSearch.
        int newClient() { return 0; }
        // The search runs on the component's own threads, which report its CPU time.
        long run(int, const std::string& q, double& cpuMs) {
            auto r = s.search(q, 0, 10);
            // On failure cpuMs keeps the 0 that measure set, the error goes to stderr, and -1 is
            // counted as an error.
            if (r) cpuMs = r->cpuMs;
            if (!r) std::fprintf(stderr, "search %s: %s\n", q.c_str(), r.error().message.c_str());
            return r ? static_cast<long>(r->hits.size()) : -1;
        }
    } engine{**s};
    Latency l = measure(clients, perClient, queries, engine);
    print("search_p50_ms", l.p50);
    print("search_p99_ms", l.p99);
    print("search_max_ms", l.max);
    print("search_cpu_p50_ms", l.cpuP50);
    print("search_cpu_p99_ms", l.cpuP99);
    print("search_errors", static_cast<double>(l.errors));
    print("search_empty_pct", 100.0 * static_cast<double>(l.empty) / static_cast<double>(l.runs));
    print("peak_rss_mb", peakRssMb());

    // One edit after start: the cost a page save adds.
    t = Clock::now();
    // Copies page "P0", appends one paragraph and times a single put of it.
    WikiPage edited = pages.begin()->second;
    edited.Body += "<p>edited</p>";
    if (!(*s)->put(edited.ID, edited)) return 1;
    print("update_ms", msSince(t));
    return 0;
}

// FTS5 with the trigram tokenizer over the same folded text; each query word a quoted string.
int runFts5(const std::string& dir, const std::map<std::string, WikiPage>& pages, size_t clients, size_t perClient,
            const std::vector<std::string>& queries) {
    // The database file sits directly in DIR, so index_mb sums everything under DIR.
    std::string file = dir + "/fts.db";
    auto t = Clock::now();
    {
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        // The key column is stored but not indexed. BEGIN opens one transaction around every
        // insert, and it is committed after the loop.
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; CREATE VIRTUAL TABLE pages USING fts5(key UNINDEXED, title, tags, "
                     "body, tokenize='trigram'); BEGIN;",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* ins = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO pages VALUES (?,?,?,?)", -1, &ins, nullptr);
        for (const auto& [key, p] : pages) {
            std::string tags;
            // Uses the same foldText that queries pass through in runOn, so indexed and searched
            // text are folded alike. The body goes through bodyText first. Every page from
            // makeWiki sets FM.Tags.
            for (const auto& tag : *p.FM.Tags) tags += foldText(tag) + " ";
            std::string title = foldText(p.Title), body = foldText(bodyText(p.Body));
            // SQLITE_TRANSIENT makes SQLite copy each string, because title, tags and body are
            // locals rebuilt on every iteration.
            sqlite3_bind_text(ins, 1, key.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 2, title.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 3, tags.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 4, body.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(ins);
            // Resetting lets the single prepared statement be reused for every page.
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    print("build_ms", msSince(t));
    print("build_peak_rss_mb", peakRssMb());
    print("index_mb", static_cast<double>(dirBytes(dir)) / 1e6);

    struct Engine {
        std::string file;
        struct Client {
            sqlite3* db = nullptr;
            sqlite3_stmt* st = nullptr;
        };
        Client newClient() {
            Client c;
            // Each client gets its own read-only connection opened with NOMUTEX, since only the
            // thread that made it ever uses it.
            sqlite3_open_v2(file.c_str(), &c.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
            // bm25 weights the columns as key 0, title 10, tags 5 and body 1. The snippet is taken
            // from column 3, the body, and at most 10 rows are counted as hits.
            sqlite3_prepare_v2(c.db,
                               "SELECT key, title, snippet(pages, 3, '<mark>', '</mark>', '…', 40) FROM pages "
                               "WHERE pages MATCH ? ORDER BY bm25(pages, 0, 10.0, 5.0, 1.0) LIMIT 10",
                               -1, &c.st, nullptr);
            return c;
        }
        long run(Client& c, const std::string& q, double& cpuMs) {
            // SQLite runs on the calling thread, so the change in this thread's CPU time is the
            // query's cost.
            double c0 = threadCpuMs();
            long n = runOn(c, q);
            cpuMs = threadCpuMs() - c0;
            return n;
        }
        long runOn(Client& c, const std::string& q) {
            // Every word as a quoted string, all required; quotes inside are doubled.
            std::string expr, word;
            // The appended space flushes the last word. For example, "zebra" becomes "zebra" in
            // quotes, two words become "a" AND "b", and the lone-quote query becomes """model".
            std::string folded = foldText(q) + " ";
            for (char ch : folded) {
                if (ch == ' ') {
                    if (!word.empty()) expr += (expr.empty() ? "\"" : " AND \"") + word + "\"";
                    word.clear();
                } else {
                    word += ch == '"' ? std::string("\"\"") : std::string(1, ch);
                }
            }
            // A query that folds to no words returns 0 without touching SQLite, so it is counted
            // as empty.
            if (expr.empty()) return 0;
            sqlite3_bind_text(c.st, 1, expr.c_str(), -1, SQLITE_TRANSIENT);
            long n = 0;
            int rc;
            while ((rc = sqlite3_step(c.st)) == SQLITE_ROW) ++n;
            sqlite3_reset(c.st);
            // If stepping stops on any code other than SQLITE_DONE, the run reports -1 even when
            // rows were already counted.
            return rc == SQLITE_DONE ? n : -1;
        }
    } engine{file};
    Latency l = measure(clients, perClient, queries, engine);
    print("search_p50_ms", l.p50);
    print("search_p99_ms", l.p99);
    print("search_max_ms", l.max);
    print("search_cpu_p50_ms", l.cpuP50);
    print("search_cpu_p99_ms", l.cpuP99);
    print("search_errors", static_cast<double>(l.errors));
    print("search_empty_pct", 100.0 * static_cast<double>(l.empty) / static_cast<double>(l.runs));
    print("peak_rss_mb", peakRssMb());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s xapian|fts5 DIR [PAGES] [CLIENTS] [QUERIES_PER_CLIENT]\n", argv[0]);
        return 2;
    }
    std::string engine = argv[1], dir = argv[2];
    // Defaults are 10000 pages, 8 clients and 500 queries per client.
    size_t count = argc > 3 ? std::stoul(argv[3]) : 10000;
    size_t clients = argc > 4 ? std::stoul(argv[4]) : 8;
    size_t perClient = argc > 5 ? std::stoul(argv[5]) : 500;
    auto pages = makeWiki(count);
    auto queries = makeQueries(pages);
    size_t bytes = 0;
    for (const auto& [k, p] : pages) bytes += p.Body.size();
    print("pages", static_cast<double>(pages.size()));
    print("body_mb", static_cast<double>(bytes) / 1e6);
    // Taken after the corpus is generated and before any index is built, so later peak figures
    // include this baseline.
    print("corpus_peak_rss_mb", peakRssMb());
    std::filesystem::create_directories(dir);
    // Xapian gets its own subdirectory DIR/index, while FTS5 writes DIR/fts.db.
    if (engine == "xapian") return runXapian(dir + "/index", pages, clients, perClient, queries);
    if (engine == "fts5") return runFts5(dir, pages, clients, perClient, queries);
    std::fprintf(stderr, "unknown engine %s\n", engine.c_str());
    return 2;
}
