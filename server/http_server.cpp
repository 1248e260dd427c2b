#include "http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/sendfile.h>
#include <sys/mman.h>

#include <mutex>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/url/parse.hpp>

OpenFile::~OpenFile() {
    if (fd >= 0) ::close(fd);
}

namespace {

namespace http = boost::beast::http;
namespace net = boost::asio;

constexpr uint32_t kHeaderLimit = 1 << 20;
// Threads for slow requests mostly sit in recv; their stacks are virtual memory until touched.
constexpr size_t kThreadStack = 2 << 20;
constexpr size_t kFileChunk = 1 << 20;
constexpr size_t kWatchStep = 1 << 20;
constexpr int kStallMs = 100;  // a watched body this long without data counts as stalled

// Whether the socket stays without data for kStallMs.
bool stalled(int fd) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, kStallMs);
    while (r < 0 && errno == EINTR);
    return r == 0;
}

// A blocking socket as Beast's SyncReadStream; writes go through sendAll below.
struct FdStream {
    int fd;
    // Called when a read has waited kStallMs for data without any (then the read waits on).
    std::function<void()> onStall;

    template <class Buffers>
    size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
        iovec iov[8];
        int n = 0;
        for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers) && n < 8; ++it) {
            net::mutable_buffer b = *it;
            if (b.size() == 0) continue;
            iov[n++] = iovec{b.data(), b.size()};
        }
        ec = {};
        if (n == 0) return 0;
        if (onStall && stalled(fd)) onStall();
        for (;;) {
            ssize_t r = n == 1 ? ::recv(fd, iov[0].iov_base, iov[0].iov_len, 0) : ::readv(fd, iov, n);
            if (r > 0) return static_cast<size_t>(r);
            if (r == 0) {
                ec = net::error::eof;
                return 0;
            }
            if (errno == EINTR) continue;
            ec.assign(errno, boost::system::system_category());
            return 0;
        }
    }

    template <class Buffers>
    size_t read_some(const Buffers& buffers) {
        boost::system::error_code ec;
        size_t n = read_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }
};

// Sends every byte of the iovecs; false when the peer is gone.
bool sendAll(int fd, iovec* iov, int count) {
    while (count > 0) {
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = static_cast<size_t>(count);
        ssize_t r = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        size_t left = static_cast<size_t>(r);
        while (count > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<char*>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
    }
    return true;
}

bool sendAll(int fd, std::string_view data) {
    iovec iov{const_cast<char*>(data.data()), data.size()};
    return sendAll(fd, &iov, 1);
}

// Streams a byte range of a file: sendfile, or pread when the file system
// cannot. False when the peer is gone or the file ended early (the promised
// length can then not be kept, so the connection must close).
bool sendFileRange(int sock, int file, uint64_t offset, uint64_t length) {
    off_t off = static_cast<off_t>(offset);
    while (length > 0) {
        ssize_t r = ::sendfile(sock, file, &off, std::min<uint64_t>(length, kFileChunk));
        if (r > 0) {
            length -= static_cast<uint64_t>(r);
            continue;
        }
        if (r == 0) return false;
        if (errno == EINTR) continue;
        if (errno != EINVAL && errno != ENOSYS) return false;
        // Fallback for files that sendfile refuses.
        std::string chunk(std::min<uint64_t>(length, 64 << 10), '\0');
        while (length > 0) {
            ssize_t n = ::pread(file, chunk.data(), std::min<uint64_t>(length, chunk.size()), off);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            if (!sendAll(sock, std::string_view(chunk.data(), static_cast<size_t>(n)))) return false;
            off += n;
            length -= static_cast<uint64_t>(n);
        }
    }
    return true;
}

// The Date header value, formatted once per second per thread.
std::string_view httpDate() {
    thread_local time_t last = 0;
    thread_local char text[40];
    thread_local size_t len = 0;
    time_t now = std::time(nullptr);
    if (now != last) {
        tm t{};
        gmtime_r(&now, &t);
        len = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &t);
        last = now;
    }
    return {text, len};
}

void appendStatusLine(std::string& out, unsigned status) {
    out += "HTTP/1.1 ";
    out += std::to_string(status);
    out += ' ';
    auto s = http::int_to_status(status);
    if (s == http::status::unknown) {
        out += "status code ";
        out += std::to_string(status);
    } else {
        auto reason = http::obsolete_reason(s);
        out.append(reason.data(), reason.size());
    }
    out += "\r\n";
}

bool bodyless(unsigned status) { return status < 200 || status == 204 || status == 304; }

// The answers the connection layer gives itself, for requests no handler can see.
void sendPlain(int fd, unsigned status, std::string_view text) {
    std::string out;
    appendStatusLine(out, status);
    out += "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: ";
    out += std::to_string(text.size());
    out += "\r\n\r\n";
    out += text;
    sendAll(fd, out);
}

// The answer's status line and header fields, with our own framing.
void composeHeader(const Response& w, bool close, bool http10KeepAlive, std::string& out) {
    unsigned status = w.status();
    out.clear();
    appendStatusLine(out, status);
    bool hasDate = false;
    for (const auto& f : w.header()) {
        auto name = f.name_string();
        // The length and connection framing are ours to decide.
        if (boost::beast::iequals(name, "Content-Length") || boost::beast::iequals(name, "Connection") ||
            boost::beast::iequals(name, "Transfer-Encoding"))
            continue;
        if (boost::beast::iequals(name, "Date")) hasDate = true;
        out.append(name.data(), name.size());
        out += ": ";
        // A value that carries a line break (a file name, say) must not start a header of its own.
        size_t at = out.size();
        out.append(f.value().data(), f.value().size());
        for (size_t i = at; i < out.size(); ++i)
            if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
        out += "\r\n";
    }
    bool noBody = bodyless(status);
    if (!noBody) {
        out += "Content-Length: ";
        out += std::to_string(w.contentLength());
        out += "\r\n";
    }
    if (!hasDate) {
        out += "Date: ";
        out += httpDate();
        out += "\r\n";
    }
    if (close)
        out += "Connection: close\r\n";
    else if (http10KeepAlive)
        out += "Connection: keep-alive\r\n";
    out += "\r\n";
}

// The whole answer as bytes, for one that has no file pieces.
void composeResponse(const Response& w, bool headOnly, bool close, bool http10KeepAlive, std::string& out) {
    composeHeader(w, close, http10KeepAlive, out);
    if (headOnly || bodyless(w.status())) return;
    out += w.body();
    for (const auto& p : w.pieces()) out += p.text;
}

// Writes the answer; false when the connection cannot carry another one.
bool sendResponse(int fd, const Response& w, bool headOnly, bool close, bool http10KeepAlive, std::string& out) {
    composeHeader(w, close, http10KeepAlive, out);
    bool noBody = bodyless(w.status());
    if (headOnly || noBody) return sendAll(fd, out);

    // Header, body and text pieces go out together; file pieces in between are streamed.
    std::vector<iovec> iov;
    iov.reserve(2 + w.pieces().size());
    iov.push_back(iovec{out.data(), out.size()});
    if (!w.body().empty()) iov.push_back(iovec{const_cast<char*>(w.body().data()), w.body().size()});
    for (const auto& p : w.pieces()) {
        if (!p.file) {
            if (!p.text.empty()) iov.push_back(iovec{const_cast<char*>(p.text.data()), p.text.size()});
            continue;
        }
        if (!iov.empty() && !sendAll(fd, iov.data(), static_cast<int>(iov.size()))) return false;
        iov.clear();
        if (!sendFileRange(fd, p.file->fd, p.offset, p.length)) return false;
    }
    return iov.empty() || sendAll(fd, iov.data(), static_cast<int>(iov.size()));
}

// Closes after an answer the client may still be sending a body behind:
// closing at once with unread input would reset the connection and could
// destroy the answer before the client reads it.
void lingeringClose(int fd) {
    ::shutdown(fd, SHUT_WR);
    char sink[16 << 10];
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        ssize_t n = ::recv(fd, sink, sizeof sink, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
    }
}

// Fills method, target and the path and query parts; false for a target
// that is not a URI reference.
bool fillTarget(Request& req, std::string_view method, std::string_view target) {
    req.method.assign(method.data(), method.size());
    req.target.assign(target.data(), target.size());
    auto url = boost::urls::parse_uri_reference(target);
    if (!url) return false;
    auto rawPath = url->encoded_path();
    req.rawPath.assign(rawPath.data(), rawPath.size());
    req.path.clear();
    url->encoded_path().decode({}, boost::urls::string_token::assign_to(req.path));
    if (url->has_query()) {
        auto q = url->encoded_query();
        req.rawQuery.assign(q.data(), q.size());
    }
    return true;
}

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
    std::string kept_;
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
boost::system::error_code readSizedBody(int fd, boost::beast::flat_buffer& buf, Request& req, uint64_t length,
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
    boost::system::error_code ec;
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
template <class Parser>
boost::system::error_code readBody(FdStream& s, boost::beast::flat_buffer& buf, Parser& p, Request& req,
                                   std::optional<uint64_t> limit) {
    auto cl = p.content_length();
    if (cl && !p.chunked()) return readSizedBody(s.fd, buf, req, *cl, limit);
    boost::system::error_code ec;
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

using RequestParser = http::request_parser<http::buffer_body>;

std::unique_ptr<RequestParser> newParser() {
    auto p = std::make_unique<RequestParser>();
    p->header_limit(kHeaderLimit);
    p->body_limit(boost::none);  // the route's limit is enforced in readBody
    return p;
}

std::string overLimit(uint64_t limit) { return "请求体超过 " + std::to_string(limit) + " 字节的上限"; }

// What the connection needs to know of a request once its header is read.
struct Framing {
    bool keepAlive = false;
    bool http10 = false;
    bool headOnly = false;
    bool expectContinue = false;
};

// Whether the request's body framing is one this server reads: no
// Transfer-Encoding, or "chunked" alone. Any other coding leaves the body's
// end unknown, so its bytes must never be read as the next request.
bool knownCoding(const http::fields& fields) {
    size_t codings = 0;
    bool chunked = true;
    for (auto it = fields.find(http::field::transfer_encoding);
         it != fields.end() && it->name() == http::field::transfer_encoding; ++it) {
        std::string_view list = it->value();
        while (!list.empty()) {
            size_t comma = std::min(list.find(','), list.size());
            std::string_view item = list.substr(0, comma);
            list.remove_prefix(std::min(comma + 1, list.size()));
            while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
            while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
            if (item.empty()) continue;
            ++codings;
            chunked = chunked && boost::beast::iequals(item, "chunked");
        }
    }
    return codings <= 1 && chunked;
}

// Moves a complete header into req; 0 when it can be served, else the
// status of the refusal (a target that is not a URI reference, an HTTP/1.1
// request without exactly one Host, a transfer coding not understood).
unsigned takeHeader(RequestParser& p, Request& req, Framing& f) {
    auto& msg = p.get();
    if (!knownCoding(msg)) return 501;
    if (msg.version() >= 11 && msg.count(http::field::host) != 1) return 400;
    if (!fillTarget(req, msg.method_string(), msg.target())) return 400;
    f.keepAlive = msg.keep_alive();
    f.http10 = msg.version() < 11;
    f.headOnly = req.method == "HEAD";
    f.expectContinue = !f.http10 && boost::beast::iequals(msg[http::field::expect], "100-continue");
    // The body lives apart from the fields, so the parser can go on without them.
    req.headers = std::move(static_cast<http::fields&>(msg));
    return 0;
}

// Answers a request that no handler can see with a plain "<status> <reason>"
// and closes; blocking, since the client may still be sending.
void refuse(int fd, unsigned status) {
    auto reason = http::obsolete_reason(http::int_to_status(status));
    sendPlain(fd, status, std::to_string(status) + " " + std::string(reason.data(), reason.size()));
    lingeringClose(fd);
}

// Refuses a header the parser could not read (broken or oversized); a
// client that left or broke off gets no answer.
void refuseHeader(int fd, boost::system::error_code ec) {
    if (ec == http::error::header_limit)
        refuse(fd, 431);
    else if (ec != http::error::end_of_stream && ec != http::error::partial_message &&
             ec.category() != boost::system::system_category())
        refuse(fd, 400);
}

bool mustClose(const Framing& f, const Response& w, const Request& req) {
    return !f.keepAlive || w.closeRequested() || req.bodyError.has_value() ||
           boost::beast::iequals(w.header()[http::field::connection], "close");
}

struct Shared {
    Handler handler;
    BodyLimit bodyLimit;
    QuickRoute quick;
};

// Runs the handler; false when it threw (the connection then closes unanswered).
bool runHandler(const Shared& shared, Response& w, Request& req) {
    try {
        shared.handler(w, req);
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "http: 处理 %s %s 时出错: %s\n", req.method.c_str(), req.target.c_str(), e.what());
    } catch (...) {
    }
    return false;
}

class Loop;

// One client connection. It belongs to exactly one thread at a time: an I/O
// loop while it waits for or answers quick requests, a thread of its own
// while a slow request is served.
struct Conn {
    int fd;
    Loop* home;
    boost::beast::flat_buffer buf;
    std::unique_ptr<RequestParser> parser;  // a header in the making
    ~Conn() { ::close(fd); }
};

void blockPipeSignal() {
    // Writes to a vanished peer must fail with EPIPE, not kill the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

void setBlocking(int fd, bool blocking) {
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// Reads the next header on a blocking socket; false when the connection is
// over (the client left, or was refused here).
bool readHeaderBlocking(Conn& c, std::unique_ptr<RequestParser>& p, Request& req, Framing& f) {
    FdStream stream{c.fd};
    p = newParser();
    boost::system::error_code ec;
    try {
        http::read_header(stream, c.buf, *p, ec);
    } catch (const std::length_error&) {
        ec = http::error::header_limit;  // one field value over 64 KiB
    }
    if (ec) {
        refuseHeader(c.fd, ec);
        return false;
    }
    if (unsigned status = takeHeader(*p, req, f)) {
        refuse(c.fd, status);
        return false;
    }
    return true;
}

// Serves requests on a blocking socket, starting with one whose header `p`
// has been read (or, without one, with the next header), until the
// connection ends or its input is drained; true when the connection may go
// back to waiting in a loop.
bool serveBlocking(Conn& c, const Shared& shared, std::unique_ptr<RequestParser> p, Request req, Framing f) {
    FdStream stream{c.fd};
    std::string out;
    for (;;) {
        if (!p && !readHeaderBlocking(c, p, req, f)) return false;
        if (!p->is_done()) {
            std::optional<uint64_t> limit = shared.bodyLimit ? shared.bodyLimit(req) : std::nullopt;
            if (auto cl = p->content_length(); limit && cl && *cl > *limit) {
                req.bodyError = overLimit(*limit);  // refused on the header's word; no byte is read
            } else {
                if (f.expectContinue) sendAll(c.fd, "HTTP/1.1 100 Continue\r\n\r\n");
                auto ec = readBody(stream, c.buf, *p, req, limit);
                if (ec == http::error::body_limit)
                    req.bodyError = overLimit(*limit);
                else if (ec)
                    req.bodyError = "请求体读取失败: " + ec.message();
            }
        }
        p.reset();
        Response w;
        if (!runHandler(shared, w, req)) return false;
        // What watched the body (a staged upload's file, say) is let go before
        // the client hears the answer and acts on it.
        req.bodyWatcher.reset();
        bool close = mustClose(f, w, req);
        bool sent = sendResponse(c.fd, w, f.headOnly, close, f.http10 && !close, out);
        bodyCache().give(std::move(req.body));
        if (!sent) return false;
        if (close) {
            if (req.bodyError) lingeringClose(c.fd);
            return false;
        }
        if (c.buf.size() == 0) {
            // Keep a large request's buffer from living on with the connection.
            c.buf.shrink_to_fit();
            return true;
        }
        req = Request{};
        f = Framing{};
    }
}

// Quick requests are answered on the loop thread itself; everything that
// may wait (a body to read, a slow handler, an answer the socket cannot take
// at once) moves the connection to a thread of its own and back afterwards,
// so no client ever waits for another.
class Loop {
public:
    explicit Loop(const Shared& shared) : shared_(shared), ep_(::epoll_create1(EPOLL_CLOEXEC)) {
        if (ep_ < 0) throw std::runtime_error(std::string("epoll_create1: ") + std::strerror(errno));
    }

    // Takes a connection in; safe from any thread.
    void add(Conn* c) {
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.ptr = c;
        if (::epoll_ctl(ep_, EPOLL_CTL_ADD, c->fd, &ev) != 0) delete c;
    }

    [[noreturn]] void run() {
        blockPipeSignal();
        epoll_event events[128];
        for (;;) {
            int n = ::epoll_wait(ep_, events, 128, -1);
            for (int i = 0; i < n; ++i) onReadable(static_cast<Conn*>(events[i].data.ptr));
        }
    }

private:
    void remove(Conn* c) { ::epoll_ctl(ep_, EPOLL_CTL_DEL, c->fd, nullptr); }

    void onReadable(Conn* c) {
        ssize_t r;
        do r = ::recv(c->fd, scratch_, sizeof scratch_, 0);
        while (r < 0 && errno == EINTR);
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (r <= 0) {
            // The client left; a request cut short gets no answer.
            remove(c);
            delete c;
            return;
        }
        auto room = c->buf.prepare(static_cast<size_t>(r));
        std::memcpy(room.data(), scratch_, static_cast<size_t>(r));
        c->buf.commit(static_cast<size_t>(r));
        serveBuffered(c);
    }

    // Answers every complete request in the buffer, in order.
    void serveBuffered(Conn* c) {
        while (c->buf.size() > 0) {
            if (!c->parser) c->parser = newParser();
            boost::system::error_code ec;
            size_t used = 0;
            try {
                used = c->parser->put(c->buf.data(), ec);
            } catch (const std::length_error&) {
                ec = http::error::header_limit;  // one field value over 64 KiB
            }
            c->buf.consume(used);
            if (ec == http::error::need_more) return;  // wait for the rest of the header
            if (ec) {
                handOff(c, [ec](Conn& conn, const Shared&) {
                    refuseHeader(conn.fd, ec);
                    return false;
                });
                return;
            }
            auto p = std::move(c->parser);
            Request req;
            Framing f;
            if (unsigned status = takeHeader(*p, req, f)) {
                handOff(c, [status](Conn& conn, const Shared&) {
                    refuse(conn.fd, status);
                    return false;
                });
                return;
            }
            if (!p->is_done() || !shared_.quick || !shared_.quick(req)) {
                handOff(c, [p = std::move(p), req = std::move(req), f](Conn& conn, const Shared& shared) mutable {
                    return serveBlocking(conn, shared, std::move(p), std::move(req), f);
                });
                return;
            }
            if (!answerQuick(c, req, f)) return;
        }
        c->buf.shrink_to_fit();  // idle connections hold no buffer
    }

    // Answers a request without a body on this thread; false when the
    // connection left this loop (closed or handed off).
    bool answerQuick(Conn* c, Request& req, const Framing& f) {
        auto w = std::make_shared<Response>();
        if (!runHandler(shared_, *w, req)) {
            remove(c);
            delete c;
            return false;
        }
        bool close = mustClose(f, *w, req);
        bool hasFile = std::any_of(w->pieces().begin(), w->pieces().end(), [](const BodyPiece& p) { return p.file; });
        if (hasFile) {
            handOff(c, [w, f, close](Conn& conn, const Shared&) {
                std::string out;
                return sendResponse(conn.fd, *w, f.headOnly, close, f.http10 && !close, out) && !close;
            });
            return false;
        }
        auto bytes = std::make_shared<std::string>();
        composeResponse(*w, f.headOnly, close, f.http10 && !close, *bytes);
        size_t sent = 0;
        while (sent < bytes->size()) {
            ssize_t r = ::send(c->fd, bytes->data() + sent, bytes->size() - sent, MSG_NOSIGNAL);
            if (r > 0) {
                sent += static_cast<size_t>(r);
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            remove(c);
            delete c;
            return false;
        }
        if (sent < bytes->size()) {
            // The client reads slowly: finish on a thread that may wait for it.
            handOff(c, [bytes, sent, close](Conn& conn, const Shared&) {
                return sendAll(conn.fd, std::string_view(*bytes).substr(sent)) && !close;
            });
            return false;
        }
        if (close) {
            remove(c);
            delete c;
            return false;
        }
        return true;
    }

    // Serves the connection on a thread of its own: `first` does the waiting
    // work, then any requests already buffered follow, and the connection
    // comes back here once its input is drained.
    template <class Work>
    void handOff(Conn* c, Work first) {
        remove(c);
        struct Start {
            Conn* conn;
            Work work;
            const Shared* shared;
        };
        auto* start = new Start{c, std::move(first), &shared_};
        auto body = [](void* arg) -> void* {
            std::unique_ptr<Start> s(static_cast<Start*>(arg));
            blockPipeSignal();
            Conn* conn = s->conn;
            setBlocking(conn->fd, true);
            bool keep = false;
            try {
                keep = s->work(*conn, *s->shared);
                // Requests already buffered behind it are served here, in order.
                if (keep && conn->buf.size() > 0) keep = serveBlocking(*conn, *s->shared, nullptr, {}, {});
            } catch (...) {
                keep = false;
            }
            if (!keep) {
                delete conn;
                return nullptr;
            }
            setBlocking(conn->fd, false);
            conn->home->add(conn);
            return nullptr;
        };
        pthread_t t;
        if (pthread_create(&t, &threadAttr(), body, start) != 0) {
            delete start->conn;
            delete start;
        }
    }

    static const pthread_attr_t& threadAttr() {
        static pthread_attr_t attr = [] {
            pthread_attr_t a;
            pthread_attr_init(&a);
            pthread_attr_setdetachstate(&a, PTHREAD_CREATE_DETACHED);
            pthread_attr_setstacksize(&a, kThreadStack);
            return a;
        }();
        return attr;
    }

    const Shared& shared_;
    int ep_;
    char scratch_[64 << 10];
};

Result<int> listenSocket(uint16_t port) {
    std::string addr = "listen tcp :" + std::to_string(port) + ": ";
    int one = 1;
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        int off = 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_any;
        a.sin6_port = htons(port);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            if (::listen(fd, 4096) == 0) return fd;
            int err = errno;
            ::close(fd);
            return fail(addr + "listen: " + std::strerror(err));
        }
        int err = errno;
        ::close(fd);
        // Anything but "no IPv6 here" is the real answer (a port in use, say).
        if (err != EADDRNOTAVAIL && err != EAFNOSUPPORT) return fail(addr + "bind: " + std::strerror(err));
    } else if (errno != EAFNOSUPPORT && errno != EPROTONOSUPPORT) {
        return fail(addr + "socket: " + std::strerror(errno));
    }
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(addr + "socket: " + std::strerror(errno));
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4096) != 0) {
        int err = errno;
        ::close(fd);
        return fail(addr + "bind: " + std::strerror(err));
    }
    return fd;
}

}  // namespace

Status ListenAndServe(uint16_t port, const Handler& handler, BodyLimit bodyLimit, QuickRoute quick) {
    auto lfd = listenSocket(port);
    if (!lfd) return std::unexpected(lfd.error());
    blockPipeSignal();
    // Lives until the process ends, like the loops that refer to it.
    auto* shared = new Shared{handler, std::move(bodyLimit), std::move(quick)};

    // One loop per core, as many as can work at once.
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::vector<Loop*> loops;
    for (unsigned i = 0; i < cores; ++i) {
        auto* loop = new Loop(*shared);
        loops.push_back(loop);
        std::thread([loop] { loop->run(); }).detach();
    }

    auto backoff = std::chrono::milliseconds(0);
    for (size_t next = 0;; ++next) {
        int fd = ::accept4(*lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            int err = errno;
            if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
            // Out of descriptors or memory: wait for connections to end, then try again.
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
                backoff = std::min(std::max(backoff * 2, std::chrono::milliseconds(5)), std::chrono::milliseconds(1000));
                std::this_thread::sleep_for(backoff);
                continue;
            }
            ::close(*lfd);
            return fail("accept tcp: " + std::string(std::strerror(err)));
        }
        backoff = std::chrono::milliseconds(0);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Round robin keeps the loops evenly loaded when clients connect in a burst.
        Loop* home = loops[next % loops.size()];
        home->add(new Conn{fd, home, {}, nullptr});
    }
}
