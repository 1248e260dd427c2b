#pragma once
// The agent interface's sessions: one per initialize, named by a random
// 128-bit ID, each with the protocol version it agreed on, its resource
// subscriptions, the requests it cancelled, and an outbox of notifications
// waiting for its event stream. The table is capped: past kMaxSessions the
// session idle longest is dropped.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace mcp {

inline constexpr size_t kMaxSessions = 4096;
inline constexpr size_t kMaxOutbox = 64;  // undelivered notifications kept per session

class Session {
public:
    Session(std::string id, std::string version) : id(std::move(id)), version(std::move(version)) {}
    const std::string id;
    const std::string version;

    void markInitialized();
    bool initialized() const;
    void subscribe(const std::string& uri);
    void unsubscribe(const std::string& uri);
    bool subscribed(const std::string& uri) const;
    bool subscribedAny() const;
    std::set<std::string> subscriptions() const;
    // Request IDs (in their JSON text) the client gave up on.
    void cancel(const std::string& requestId);
    bool cancelled(const std::string& requestId) const;
    void forget(const std::string& requestId);

    // Queues a notification for the event stream (the oldest go past kMaxOutbox;
    // one equal to the last queued is dropped).
    void post(std::string message);
    // Waits up to `wait` for a notification; nullopt on time-out or once closed.
    std::optional<std::string> next(std::chrono::milliseconds wait);
    // Claims the one event stream a session has; false when one is open.
    bool openStream();
    void closeStream();
    // Ends the session: its stream stops waiting.
    void close();
    bool closed() const;

    void touch();
    std::chrono::steady_clock::time_point lastUsed() const;

private:
    // mu guards everything below; cv wakes the event stream.
    mutable std::mutex mu;
    std::condition_variable cv;
    bool initialized_ = false;
    bool closed_ = false;
    bool streaming_ = false;
    std::set<std::string> subscriptions_;
    std::set<std::string> cancelled_;
    std::deque<std::string> outbox_;
    std::chrono::steady_clock::time_point lastUsed_ = std::chrono::steady_clock::now();
};

class SessionTable {
public:
    std::shared_ptr<Session> create(std::string version);
    // Null for an unknown (or ended) ID.
    std::shared_ptr<Session> find(std::string_view id) const;
    // False when no session had the ID.
    bool end(std::string_view id);
    void forEach(const std::function<void(Session&)>& each) const;
    size_t size() const;

private:
    mutable std::mutex mu;  // guards sessions
    std::map<std::string, std::shared_ptr<Session>, std::less<>> sessions;
};

// 32 lower-case hex digits from the system's random source.
std::string newSessionId();

}  // namespace mcp
