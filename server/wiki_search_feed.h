#pragma once
// Keeps the search index level with the wiki, and answers searches over it.
//
// The index is a cache: nothing touches the disk until the first search,
// which opens it (under <data dir>/wiki/search/) and starts one background
// thread. That thread first syncs the index with every page, then follows the
// store's changes from a queue, so a page save never waits for a Xapian
// commit. A search waits (up to a bound) for the changes made before it to be
// indexed, so a writer finds what it just wrote; a first build of a large
// wiki outlasts the bound, and searches meanwhile answer from what is indexed.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "result.h"
#include "types.h"
#include "wiki_search.h"

class WikiStore;

class WikiSearchFeed {
public:
    // Hooks into the store's changes; opens nothing yet.
    WikiSearchFeed(WikiStore& wiki, std::string indexDir);
    ~WikiSearchFeed();
    WikiSearchFeed(const WikiSearchFeed&) = delete;
    WikiSearchFeed& operator=(const WikiSearchFeed&) = delete;

    Result<SearchResults> search(std::string_view query, size_t offset, size_t limit);

    // How long a search waits for earlier changes to be indexed.
    std::chrono::milliseconds catchUp{3000};

private:
    // One change to index: a full sync, or the pages written and deleted.
    struct Job {
        bool full = false;
        std::vector<std::pair<std::string, WikiPage>> written;
        std::vector<std::string> deleted;
    };
    // Opens the index and starts the thread, once; the error of a failed open.
    Status start();
    void run();

    WikiStore& wiki;
    const std::string indexDir;

    std::mutex startMu;  // guards index and worker while starting
    std::unique_ptr<WikiSearch> index;
    std::thread worker;

    // mu guards what follows; cv wakes the worker (work or stop) and waiting searches (done).
    std::mutex mu;
    std::condition_variable cv;
    bool active = false;  // changes are queued only once the index is open
    bool stopping = false;
    std::deque<Job> queue;
    uint64_t queued = 0, done = 0;  // jobs ever queued and ever finished
};
