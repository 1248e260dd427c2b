#include "wiki_search_feed.h"

#include <cstdio>

#include "wiki.h"

WikiSearchFeed::WikiSearchFeed(WikiStore& wiki, std::string indexDir) : wiki(wiki), indexDir(std::move(indexDir)) {
    wiki.OnChange([this](const WikiStore::ChangeEvent& e) {
        std::lock_guard lock(mu);
        // Before the first search the index is not open: the sync it starts with covers these.
        if (!active) return;
        Job job;
        job.full = e.reloaded;
        job.written = e.written;
        job.deleted = e.deleted;
        queue.push_back(std::move(job));
        ++queued;
        cv.notify_all();
    });
}

WikiSearchFeed::~WikiSearchFeed() {
    wiki.OnChange(nullptr);
    {
        std::lock_guard lock(mu);
        stopping = true;
        cv.notify_all();
    }
    if (worker.joinable()) worker.join();
}

Status WikiSearchFeed::start() {
    std::lock_guard lock(startMu);
    if (index) return {};
    auto opened = WikiSearch::open(indexDir);
    if (!opened) return std::unexpected(opened.error());
    index = std::move(*opened);
    {
        // The full sync goes first and reads the pages when it runs, so every
        // change it cannot see is queued behind it.
        std::lock_guard qlock(mu);
        active = true;
        Job sync;
        sync.full = true;
        queue.push_front(std::move(sync));
        ++queued;
    }
    worker = std::thread([this] { run(); });
    return {};
}

Result<SearchResults> WikiSearchFeed::search(std::string_view query, size_t offset, size_t limit) {
    if (Status s = start(); !s) return std::unexpected(s.error());
    {
        std::unique_lock lock(mu);
        uint64_t ticket = queued;
        cv.wait_for(lock, catchUp, [&] { return done >= ticket || stopping; });
    }
    return index->search(query, offset, limit);
}

void WikiSearchFeed::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mu);
            cv.wait(lock, [this] { return stopping || !queue.empty(); });
            if (stopping) return;
            job = std::move(queue.front());
            queue.pop_front();
        }
        Status s;
        if (job.full) {
            s = index->sync(wiki.AllPages());
        } else {
            for (const auto& [key, page] : job.written) {
                if (s) s = index->put(key, page);
            }
            for (const auto& key : job.deleted) {
                if (s) s = index->remove(key);
            }
        }
        // A failed commit leaves the index behind the wiki until the next reload or restart syncs it.
        if (!s) std::fprintf(stderr, "⚠️  搜索索引更新失败: %s\n", s.error().message.c_str());
        std::lock_guard lock(mu);
        ++done;
        cv.notify_all();
    }
}
