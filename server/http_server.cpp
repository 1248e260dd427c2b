#include "http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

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
// Connection threads mostly sit in recv; their stacks are virtual memory until touched.
constexpr size_t kThreadStack = 2 << 20;
constexpr size_t kFileChunk = 1 << 20;

// A blocking socket as Beast's SyncReadStream; writes go through sendAll below.
struct FdStream {
    int fd;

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

// Writes the answer; false when the connection cannot carry another one.
bool sendResponse(int fd, const Response& w, bool headOnly, bool close, bool http10KeepAlive, std::string& out) {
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

// Resizes a body buffer; a large one is put on huge pages first, since here a
// page fault per 4 KiB costs far more than filling the memory.
void growBody(std::string& body, size_t n) {
    constexpr uintptr_t kHuge = 2 << 20;
    if (n >= 2 * kHuge && n > body.capacity()) {
        body.reserve(n);
        auto start = reinterpret_cast<uintptr_t>(body.data());
        uintptr_t from = (start + kHuge - 1) & ~(kHuge - 1);
        uintptr_t to = (start + n) & ~(kHuge - 1);
        if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    }
    body.resize(n);
}

// Reads the body into req.body, growing the string as data arrives (never on
// the client's word alone), and stops past the limit.
template <class Parser>
boost::system::error_code readBody(FdStream& s, boost::beast::flat_buffer& buf, Parser& p, Request& req,
                                   std::optional<uint64_t> limit) {
    boost::system::error_code ec;
    std::string& body = req.body;
    size_t used = 0;
    // Beast reads no more than the buffer's free room per call (512 bytes when
    // it is small); room for 64 KiB reads keeps a large body from taking a
    // system call per 512 bytes.
    buf.reserve(buf.size() + (64 << 10));
    auto cl = p.content_length();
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
        auto& b = p.get().body();
        b.data = body.data() + used;
        b.size = room;
        http::read(s, buf, p, ec);
        used += room - b.size;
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

struct Shared {
    Handler handler;
    BodyLimit bodyLimit;
};

void serveConnection(int fd, const Shared& shared) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    FdStream stream{fd};
    boost::beast::flat_buffer buf;
    std::string out;
    for (;;) {
        http::request_parser<http::buffer_body> p;
        p.header_limit(kHeaderLimit);
        p.body_limit(boost::none);  // the route's limit is enforced in readBody
        boost::system::error_code ec;
        try {
            http::read_header(stream, buf, p, ec);
        } catch (const std::length_error&) {
            // One field value over 64 KiB: more than the header store can hold.
            ec = http::error::header_limit;
        }
        if (ec) {
            if (ec == http::error::header_limit) {
                sendPlain(fd, 431, "431 Request Header Fields Too Large");
                lingeringClose(fd);
            } else if (ec != http::error::end_of_stream && ec != http::error::partial_message &&
                       ec.category() != boost::system::system_category()) {
                sendPlain(fd, 400, "400 Bad Request");
                lingeringClose(fd);
            }
            break;
        }
        auto& msg = p.get();
        Request req;
        if (!fillTarget(req, msg.method_string(), msg.target())) {
            sendPlain(fd, 400, "400 Bad Request");
            lingeringClose(fd);
            break;
        }
        bool keepAlive = msg.keep_alive();
        bool http10 = msg.version() < 11;
        bool headOnly = req.method == "HEAD";
        bool expectContinue = !http10 && boost::beast::iequals(msg[http::field::expect], "100-continue");
        // The header is complete: the limit callback sees it whole. The body
        // lives apart from the fields, so the parser can go on without them.
        req.headers = std::move(static_cast<http::fields&>(msg));

        std::optional<uint64_t> limit = shared.bodyLimit ? shared.bodyLimit(req) : std::nullopt;
        if (!p.is_done()) {
            auto cl = p.content_length();
            if (limit && cl && *cl > *limit) {
                req.bodyError = "请求体超过 " + std::to_string(*limit) + " 字节的上限";
            } else {
                if (expectContinue) sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
                auto bec = readBody(stream, buf, p, req, limit);
                if (bec == http::error::body_limit)
                    req.bodyError = "请求体超过 " + std::to_string(*limit) + " 字节的上限";
                else if (bec)
                    req.bodyError = "请求体读取失败: " + bec.message();
            }
        }
        Response w;
        try {
            shared.handler(w, req);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "http: 处理 %s %s 时出错: %s\n", req.method.c_str(), req.target.c_str(), e.what());
            break;
        } catch (...) {
            break;
        }
        bool close = !keepAlive || w.closeRequested() || req.bodyError.has_value();
        if (!close) {
            auto c = w.header()[http::field::connection];
            close = boost::beast::iequals(c, "close");
        }
        if (!sendResponse(fd, w, headOnly, close, http10 && !close, out)) break;
        if (close) {
            if (req.bodyError) lingeringClose(fd);
            break;
        }
        // Keep a large request's buffer from living on with an idle connection.
        if (buf.size() == 0 && buf.capacity() > (64 << 10)) buf = boost::beast::flat_buffer();
    }
    ::close(fd);
}

struct ConnectionStart {
    int fd;
    std::shared_ptr<const Shared> shared;
};

void* connectionThread(void* arg) {
    std::unique_ptr<ConnectionStart> start(static_cast<ConnectionStart*>(arg));
    // Writes to a vanished peer must fail with EPIPE, not kill the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    try {
        serveConnection(start->fd, *start->shared);
    } catch (...) {
        ::close(start->fd);
    }
    return nullptr;
}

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

Status ListenAndServe(uint16_t port, const Handler& handler, BodyLimit bodyLimit) {
    auto lfd = listenSocket(port);
    if (!lfd) return std::unexpected(lfd.error());
    auto shared = std::make_shared<const Shared>(Shared{handler, std::move(bodyLimit)});

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, kThreadStack);

    auto backoff = std::chrono::milliseconds(0);
    for (;;) {
        int fd = ::accept4(*lfd, nullptr, nullptr, SOCK_CLOEXEC);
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
        auto* start = new ConnectionStart{fd, shared};
        pthread_t t;
        if (pthread_create(&t, &attr, connectionThread, start) != 0) {
            delete start;
            ::close(fd);
        }
    }
}
