#pragma once
// Full-text search over the wiki's pages: titles, tags and the text of the
// bodies (markup and character references left out), Chinese and English.
//
// Promises:
// - Text is folded before it is indexed or searched (NFKC with case folding),
//   so "ＡＢＣ", "ABC" and "abc" are one word.
// - Chinese runs are cut into single characters and pairs, so a query of one
//   or two characters matches, and text without spaces needs no dictionary.
// - A query is plain words: every word must occur, in any order. Quotes,
//   operators, wildcards and brackets are ordinary text and never an error.
// - Ranking: pages whose title holds every word, then pages whose tags hold
//   every word, then the rest; within each group by BM25 relevance over
//   title (counted thrice), tags and body; ties in indexing order.
// - The index is a Xapian database in its own directory. It survives a
//   restart; sync() brings it up to date with the pages given, re-indexing
//   only the pages whose content changed since they were indexed.
// - Any number of threads may search while one thread writes; the searches
//   run on a thread per core, the others wait their turn in the order they
//   came.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core_pool.h"
#include "result.h"
#include "types.h"

namespace Xapian {
class Database;
class WritableDatabase;
}  // namespace Xapian

struct SearchHit {
    std::string key;      // the page's key in the wiki
    std::string title;
    std::string type;
    std::string snippet;  // HTML: body text around the matches, matches in <mark>
};

struct SearchResults {
    size_t total = 0;  // every page that matches, not only this slice
    std::vector<SearchHit> hits;
    double cpuMs = 0;  // the CPU time the search took, for benchmarks
};

class WikiSearch {
public:
    // Opens (creating when missing) the index in dir.
    static Result<std::unique_ptr<WikiSearch>> open(const std::string& dir);
    ~WikiSearch();
    WikiSearch(const WikiSearch&) = delete;
    WikiSearch& operator=(const WikiSearch&) = delete;

    // ---- Writing (one writer at a time; each call is committed when it returns) ----
    // Makes the index hold exactly these pages: indexes new and changed
    // pages, drops the ones no longer there. Cheap when nothing changed.
    Status sync(const std::map<std::string, WikiPage>& pages);
    // Adds the page, or replaces the page indexed under key.
    Status put(const std::string& key, const WikiPage& page);
    // Drops the page; a key never indexed is not an error.
    Status remove(std::string_view key);

    // ---- Reading (any thread) ----
    // Pages matching every word of query, ranked, from offset, at most limit.
    // An empty query matches nothing.
    Result<SearchResults> search(std::string_view query, size_t offset, size_t limit) const;
    size_t size() const;

private:
    WikiSearch(std::string dir, std::unique_ptr<Xapian::WritableDatabase> db);
    struct PooledReader {
        std::unique_ptr<Xapian::Database> db;
        uint64_t revision = 0;
    };
    // A reader at the latest committed revision, from the pool or new.
    Result<PooledReader> takeReader() const;
    void giveBack(PooledReader reader) const;
    void indexPage(const std::string& key, const WikiPage& page);  // caller holds writeMu
    Status commit();                                                // caller holds writeMu

    std::string dir;
    std::mutex writeMu;  // guards writer
    std::unique_ptr<Xapian::WritableDatabase> writer;
    std::atomic<uint64_t> revision{0};  // bumped after each commit; readers reopen when behind

    mutable std::mutex poolMu;  // guards pool
    mutable std::vector<PooledReader> pool;
    mutable CorePool workers;  // last: stopped before the readers go
};

// ---- The pure parts, exposed for tests ----
// NFKC with case folding; invalid UTF-8 becomes U+FFFD.
std::string foldText(std::string_view s);
// The text of an HTML body: tags dropped (block ends become line feeds),
// character references decoded.
std::string bodyText(std::string_view html);
// HTML-escaped text of at most about maxChars code points around the best
// cluster of the query's words in text, each occurrence in <mark>; the start
// of the text when no word occurs. "…" marks a cut end.
inline constexpr size_t kSnippetChars = 160;
std::string makeSnippet(std::string_view text, std::string_view query, size_t maxChars = kSnippetChars);
