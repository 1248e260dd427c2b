#include "request_body.h"

#include <sys/mman.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "http_wire.h"

namespace http = boost::beast::http;

namespace {

constexpr size_t kWatchStep = 1 << 20;

// Gives the kernel advice on the whole `align`-sized pages inside [p, p+n).
void adviseInside(const char* p, size_t n, uintptr_t align, int advice) {
    auto start = reinterpret_cast<uintptr_t>(p);
    uintptr_t from = (start + align - 1) & ~(align - 1), to = (start + n) & ~(align - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, advice);
}

// Resizes a body buffer; a large one is put on huge pages first, since here a
// page fault per 4 KiB costs far more than filling the memory.
void growBody(std::string& body, size_t n) {
    constexpr uintptr_t kHuge = 2 << 20;
    if (n >= 2 * kHuge && n > body.capacity()) {
        body.reserve(n);
        adviseInside(body.data(), n, kHuge, MADV_HUGEPAGE);
    }
    // No zero-filling: every byte is written by a read before anyone looks.
    body.resize_and_overwrite(n, [](char*, size_t k) { return k; });
}

// One large body buffer is kept for the next large body. Its pages stay mapped
// (the kernel may take them back under memory pressure), so a second upload
// takes no fresh page: here fresh pages, not the copying, set the pace.
class BodyCache {
public:
    static constexpr size_t kMin = 4 << 20, kMax = 256 << 20;

    std::string take(size_t n) {
        std::lock_guard lock(mu_);
        if (kept_.capacity() < n) return {};
        std::string out = std::move(kept_);
        kept_ = std::string();
        return out;
    }

    void give(std::string&& s) {
        if (s.capacity() < kMin || s.capacity() > kMax) return;
        adviseInside(s.data(), s.capacity(), 4096, MADV_FREE);
        std::lock_guard lock(mu_);
        if (s.capacity() > kept_.capacity()) kept_ = std::move(s);
    }

private:
    std::mutex mu_;
    std::string kept_;  // guarded by mu_
};

BodyCache& bodyCache() {
    static BodyCache cache;
    return cache;
}

// While a body stalls, its watcher hears of all that has arrived, and the
// memory of what the watcher took over is let go: a stalled upload holds
// about what it sent.
void letGoTaken(Request& req, std::string& body, size_t used, size_t& told) {
    if (told < used) {
        told = used;
        req.bodyWatcher->received(std::string_view(body.data(), used));
    }
    auto [from, to] = req.bodyWatcher->taken();
    if (to > from && to <= used) adviseInside(body.data() + from, to - from, 4096, MADV_DONTNEED);
}

// A body of declared length, read from the socket straight into place: the
// parser would read it into its buffer first and copy it over.
IoError readSizedBody(int fd, boost::beast::flat_buffer& buf, Request& req, uint64_t length,
                      std::optional<uint64_t> limit) {
    std::string& body = req.body;
    if (limit && length >= BodyCache::kMin) body = bodyCache().take(static_cast<size_t>(length));
    // Within a limit (checked against the header before), the buffer takes the
    // declared length at once: only address space, as its pages are touched by
    // the data alone, and no copy when it would otherwise grow. Without one,
    // it grows as the data arrives.
    growBody(body, static_cast<size_t>(limit ? length : std::min<uint64_t>(length, 16 << 20)));
    // What came in with the header.
    size_t used = static_cast<size_t>(std::min<uint64_t>(buf.size(), length));
    std::memcpy(body.data(), buf.data().data(), used);
    buf.consume(used);
    size_t told = 0;
    IoError ec;
    while (used < length) {
        // Without a limit, grow as the data arrives, never on the client's word alone.
        if (body.size() == used)
            growBody(body, limit ? static_cast<size_t>(length)
                                 : static_cast<size_t>(std::min<uint64_t>(length, std::max<size_t>(body.size() * 2, used + (64 << 10)))));
        size_t room = static_cast<size_t>(std::min<uint64_t>(body.size() - used, length - used));
        if (req.bodyWatcher && stalled(fd)) letGoTaken(req, body, used, told);
        ssize_t r = ::recv(fd, body.data() + used, room, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) {
            ec = http::error::partial_message;
            break;
        }
        if (r < 0) {
            ec.assign(errno, boost::system::system_category());
            break;
        }
        used += static_cast<size_t>(r);
        // A watcher hears of the body in steps, not after every read.
        if (req.bodyWatcher && (used - told >= kWatchStep || used == length)) {
            told = used;
            req.bodyWatcher->received(std::string_view(body.data(), used));
        }
    }
    body.resize(used);
    return ec;
}

// Reads the body into req.body, growing the string as data arrives (never on
// the client's word alone), and stops past the limit.
IoError readBody(FdStream& s, boost::beast::flat_buffer& buf, RequestParser& p, Request& req,
                 std::optional<uint64_t> limit) {
    auto cl = p.content_length();
    if (cl && !p.chunked()) return readSizedBody(s.fd, buf, req, *cl, limit);
    IoError ec;
    std::string& body = req.body;
    size_t used = 0;
    // Beast reads no more than the buffer's free room per call (512 bytes when
    // it is small); room for 64 KiB reads keeps a large body from taking a
    // system call per 512 bytes.
    buf.reserve(buf.size() + (64 << 10));
    if (cl) growBody(body, static_cast<size_t>(std::min<uint64_t>(*cl, 16 << 20)));
    while (!p.is_done()) {
        // Once the first part has arrived, grow straight to the declared length
        // (checked against the limit before): doubling would end at 128 MiB for
        // a 100 MiB upload and hold old and new buffers at once on the way.
        if (body.size() == used)
            growBody(body, cl && limit && *cl > used ? static_cast<size_t>(*cl)
                                                     : std::max<size_t>(body.size() * 2, used + (64 << 10)));
        size_t room = body.size() - used;
        // Hand the parser no more room than the limit allows, so that it stops just past it.
        if (limit && *limit - std::min<uint64_t>(used, *limit) + 1 < room) room = *limit - used + 1;
        // A watcher hears of the body in steps, not once at the end.
        if (req.bodyWatcher) room = std::min<size_t>(room, kWatchStep);
        auto& b = p.get().body();
        b.data = body.data() + used;
        b.size = room;
        if (req.bodyWatcher) {
            s.onStall = [&, before = used] {
                size_t told = before;  // the watcher has heard of every read before this one
                letGoTaken(req, body, before + (room - b.size), told);
            };
        }
        http::read(s, buf, p, ec);
        s.onStall = nullptr;
        size_t before = used;
        used += room - b.size;
        if (req.bodyWatcher && used > before) req.bodyWatcher->received(std::string_view(body.data(), used));
        if (ec == http::error::need_buffer) ec = {};
        if (ec) break;
        if (limit && used > *limit) {
            ec = http::error::body_limit;
            break;
        }
    }
    body.resize(used);
    return ec;
}

std::string overLimit(uint64_t limit) { return "请求体超过 " + std::to_string(limit) + " 字节的上限"; }

}  // namespace

void takeBody(FdStream& stream, boost::beast::flat_buffer& buf, RequestParser& p, Request& req,
              std::optional<uint64_t> limit, bool expectContinue) {
    if (auto cl = p.content_length(); limit && cl && *cl > *limit) {
        req.bodyError = overLimit(*limit);  // refused on the header's word; no byte is read
        return;
    }
    if (expectContinue) (void)sendAll(stream.fd, kContinue);
    auto ec = readBody(stream, buf, p, req, limit);
    if (ec == http::error::body_limit)
        req.bodyError = overLimit(*limit);
    else if (ec)
        req.bodyError = "请求体读取失败: " + ec.message();
}

void releaseBody(std::string&& body) { bodyCache().give(std::move(body)); }
