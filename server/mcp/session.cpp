/*
 * Holds per-client session state behind one mutex per Session: whether the client sent
 * initialized, its resource subscriptions, the request IDs it cancelled, and an outbox of server
 * messages. post fills the outbox and next drains it for a streaming reader. SessionTable owns the
 * live sessions by ID, caps them at kMaxSessions, and closes a dropped session only after
 * releasing its own lock.
 */
#include "mcp/session.h"

#include <sys/random.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace mcp {

void Session::markInitialized() {
    std::lock_guard lock(mu);
    initialized_ = true;
}

bool Session::initialized() const {
    std::lock_guard lock(mu);
    return initialized_;
}

void Session::subscribe(const std::string& uri) {
    std::lock_guard lock(mu);
    subscriptions_.insert(uri);
}

void Session::unsubscribe(const std::string& uri) {
    std::lock_guard lock(mu);
    subscriptions_.erase(uri);
}

bool Session::subscribed(const std::string& uri) const {
    std::lock_guard lock(mu);
    return subscriptions_.contains(uri);
}

std::set<std::string> Session::subscriptions() const {
    std::lock_guard lock(mu);
    return subscriptions_;
}

bool Session::subscribedAny() const {
    std::lock_guard lock(mu);
    return !subscriptions_.empty();
}

void Session::cancel(const std::string& requestId) {
    std::lock_guard lock(mu);
    // At most 1024 cancellations are kept at once. Beyond that a cancel is not recorded, and that
    // request still gets its reply. run's forget call frees a slot.
    if (cancelled_.size() < 1024) cancelled_.insert(requestId);
}

bool Session::cancelled(const std::string& requestId) const {
    std::lock_guard lock(mu);
    return cancelled_.contains(requestId);
}

void Session::forget(const std::string& requestId) {
    std::lock_guard lock(mu);
    cancelled_.erase(requestId);
}

void Session::post(std::string message) {
    std::lock_guard lock(mu);
    // The same notice twice in a row tells nothing new (list_changed after each of many writes).
    if (closed_ || (!outbox_.empty() && outbox_.back() == message)) return;
    outbox_.push_back(std::move(message));
    // When the outbox is over its cap, the oldest message is dropped to make room for the newest.
    if (outbox_.size() > kMaxOutbox) outbox_.pop_front();
    cv.notify_all();
}

std::optional<std::string> Session::next(std::chrono::milliseconds wait) {
    std::unique_lock lock(mu);
    // Returns early on a new message or on close. Afterwards, nullopt means either the wait timed
    // out or the session is closed.
    cv.wait_for(lock, wait, [this] { return closed_ || !outbox_.empty(); });
    if (closed_ || outbox_.empty()) return std::nullopt;
    std::string m = std::move(outbox_.front());
    outbox_.pop_front();
    return m;
}

bool Session::openStream() {
    std::lock_guard lock(mu);
    // Only one stream is allowed at a time, and none after close; a caller that gets true must
    // later call closeStream.
    if (streaming_ || closed_) return false;
    streaming_ = true;
    return true;
}

void Session::closeStream() {
    std::lock_guard lock(mu);
    streaming_ = false;
}

void Session::close() {
    std::lock_guard lock(mu);
    closed_ = true;
    // Clearing the outbox and waking all waiters makes every blocked next return nullopt at once.
    outbox_.clear();
    cv.notify_all();
}

bool Session::closed() const {
    std::lock_guard lock(mu);
    return closed_;
}

void Session::touch() {
    std::lock_guard lock(mu);
    lastUsed_ = std::chrono::steady_clock::now();
}

std::chrono::steady_clock::time_point Session::lastUsed() const {
    std::lock_guard lock(mu);
    return lastUsed_;
}

std::shared_ptr<Session> SessionTable::create(std::string version) {
    auto s = std::make_shared<Session>(newSessionId(), std::move(version));
    std::shared_ptr<Session> dropped;
    {
        std::lock_guard lock(mu);
        if (sessions.size() >= kMaxSessions) {
            // Evicts the session used longest ago. Each lastUsed call takes that session's lock
            // while the table's lock is held, so the lock order is table first, then session.
            auto idlest = std::min_element(sessions.begin(), sessions.end(), [](const auto& a, const auto& b) {
                return a.second->lastUsed() < b.second->lastUsed();
            });
            dropped = idlest->second;
            sessions.erase(idlest);
        }
        sessions.emplace(s->id, s);
    }
    // Closing after the table lock is released keeps session locks out of the table's critical
    // section; the new session is already in the table by then.
    if (dropped) dropped->close();
    return s;
}

std::shared_ptr<Session> SessionTable::find(std::string_view id) const {
    std::lock_guard lock(mu);
    auto it = sessions.find(id);
    return it == sessions.end() ? nullptr : it->second;
}

bool SessionTable::end(std::string_view id) {
    std::shared_ptr<Session> s;
    {
        std::lock_guard lock(mu);
        auto it = sessions.find(id);
        if (it == sessions.end()) return false;
        s = std::move(it->second);
        sessions.erase(it);
    }
    s->close();
    return true;
}

// Copies the pointers under the lock and calls each outside it, so the callback may itself use the
// table, and every session stays alive through its call.
void SessionTable::forEach(const std::function<void(Session&)>& each) const {
    std::vector<std::shared_ptr<Session>> all;
    {
        std::lock_guard lock(mu);
        all.reserve(sessions.size());
        for (const auto& [id, s] : sessions) all.push_back(s);
    }
    for (const auto& s : all) each(*s);
}

size_t SessionTable::size() const {
    std::lock_guard lock(mu);
    return sessions.size();
}

std::string newSessionId() {
    uint8_t bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        // Loops until all 16 bytes are filled, retrying on short reads and on errors. The result
        // is 32 lowercase hex characters.
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    for (uint8_t b : bytes) {
        id += kHex[b >> 4];
        id += kHex[b & 15];
    }
    return id;
}

}  // namespace mcp
