/*
 * Posts resource notifications to sessions from a worker thread of its own. The wiki store's
 * change callback sets a flag under the mutex and wakes the thread; otherwise the thread wakes
 * each second. On each wake, look compares stamps of the source directory and of every subscribed
 * URI with the ones it saw last. It then posts list_changed and per-URI updated notices to
 * initialized sessions. The stamps belong to the worker alone; only the flag and the stop request
 * cross threads.
 */
#include "mcp/change_notices.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <set>

#include "mcp/jsonrpc.h"
#include "store.h"
#include "wiki.h"

namespace mcp {

namespace {

constexpr std::string_view kSourcePrefix = "lorewell://source/";
constexpr std::string_view kPagePrefix = "lorewell://page/";

// A file's stamp is its modification time to the nanosecond plus its size: second 12, nanosecond
// 500 and 40 bytes give "12.500:40". It is "gone" when stat fails.
std::string fileStamp(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return "gone";
    return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
           std::to_string(st.st_size);
}

// Each %XY becomes the byte with that hex value; every other character is copied as it is.
std::string percentDecoded(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

ChangeNotices::ChangeNotices(Context& ctx, SessionTable& sessions) : ctx(ctx), sessions(sessions) {
    ctx.wiki->OnAnyChange([this] {
        std::lock_guard lock(mu);
        wikiDirty = true;
        cv.notify_all();
    });
    // Started with every signal blocked, like every other thread of the
    // server, so that only the signal watcher ever takes SIGINT and SIGTERM
    // (this starts before the watcher sets the process's mask).
    sigset_t all, before;
    sigfillset(&all);
    // A new thread starts with its creator's mask, so the full mask is set only while the thread
    // is created, and the old one is restored after.
    pthread_sigmask(SIG_BLOCK, &all, &before);
    worker = std::thread([this] { run(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

ChangeNotices::~ChangeNotices() {
    ctx.wiki->OnAnyChange(nullptr);
    {
        std::lock_guard lock(mu);
        stopping = true;
        cv.notify_all();
    }
    worker.join();
}

void ChangeNotices::run() {
    for (;;) {
        bool wiki = false;
        {
            std::unique_lock lock(mu);
            cv.wait_for(lock, std::chrono::seconds(1), [this] { return stopping || wikiDirty; });
            if (stopping) return;
            wiki = wikiDirty;
            // Cleared under the lock, so a change heard while look runs sets it again for the next
            // round.
            wikiDirty = false;
        }
        try {
            look(wiki);
        } catch (const std::exception&) {
            // A notice missed is not worth the server: the next look starts afresh.
        }
    }
}

void ChangeNotices::look(bool wikiChanged) {
    if (sessions.size() == 0) return;
    std::string now = fileStamp(ctx.store->BaseDir() + "/raw/sources");
    // The first look only records the stamp; a change is reported from the second look on.
    bool sourcesChanged = !sourcesStamp.empty() && now != sourcesStamp;
    sourcesStamp = now;

    // Subscribed URIs whose content stamp moved since last looked at.
    std::set<std::string> updated;
    std::set<std::string> subscribed;
    sessions.forEach([&](Session& s) {
        for (const auto& uri : s.subscriptions()) subscribed.insert(uri);
    });
    for (const auto& uri : subscribed) {
        std::string stamp;
        if (std::string_view(uri).starts_with(kSourcePrefix)) {
            std::string name = percentDecoded(std::string_view(uri).substr(kSourcePrefix.size()));
            stamp = isPlainName(name) ? fileStamp(ctx.store->GetFilePath(name)) : "gone";
        } else if (std::string_view(uri).starts_with(kPagePrefix)) {
            if (!wikiChanged && stamps.contains(uri)) continue;
            auto json = ctx.wiki->PageJson(percentDecoded(std::string_view(uri).substr(kPagePrefix.size())));
            stamp = json ? std::to_string(std::hash<std::string>{}(*json)) : "gone";
        }
        // A URI seen for the first time only gets its stamp recorded; it goes into updated once a
        // later stamp differs.
        auto [it, fresh] = stamps.try_emplace(uri, stamp);
        if (!fresh && it->second != stamp) {
            it->second = stamp;
            updated.insert(uri);
        }
    }
    if (!wikiChanged && !sourcesChanged && updated.empty()) return;
    std::string listChanged = notificationText("notifications/resources/list_changed", nullptr);
    sessions.forEach([&](Session& s) {
        if (!s.initialized()) return;
        if (wikiChanged || sourcesChanged) s.post(listChanged);
        for (const auto& uri : updated) {
            if (s.subscribed(uri))
                s.post(notificationText("notifications/resources/updated", boost::json::object{{"uri", uri}}));
        }
    });
}

}  // namespace mcp
