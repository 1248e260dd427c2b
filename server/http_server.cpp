// Connections: listening, one event loop per core for requests answered at
// once, and a thread of its own for a connection while slow work runs. Its
// promise: a connection belongs to exactly one thread at a time, and no
// client waits for another. What the bytes are is the wire's (http_wire),
// how they move is the socket's (socket_io), and a request's header and body
// are read by request_header and request_body.
#include "http_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>

#include "http_wire.h"
#include "request_body.h"
#include "request_header.h"
#include "socket_io.h"

namespace {

namespace http = boost::beast::http;

// Threads for slow requests mostly sit in recv; their stacks are virtual memory until touched.
constexpr size_t kThreadStack = 2 << 20;

struct Shared {
    Handler handler;
    BodyLimit bodyLimit;
    QuickRoute quick;
};

// Runs the handler; false when it threw (the connection then closes
// unanswered). Handlers are the one place exceptions may come from; they stop here.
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

AnswerFraming framingOf(const Framing& f, bool close) { return {f.headOnly, close, f.http10 && !close}; }

// Answers a request that no handler can see with a plain "<status> <reason>"
// and closes; blocking, since the client may still be sending.
void refuse(int fd, unsigned status) {
    (void)sendAll(fd, refusalAnswer(status));
    lingeringClose(fd);
}

// Refuses a header the parser could not read; a client that left or broke
// off gets no answer.
void refuseHeader(int fd, IoError ec) {
    if (unsigned status = headerRefusal(ec)) refuse(fd, status);
}

class Loop;

// A request whose header is read and whose small body is still arriving.
struct Arriving {
    std::unique_ptr<RequestParser> parser;
    Request req;
    Framing framing;
    size_t length = 0;  // of the body
};

// One client connection. It belongs to exactly one thread at a time: an I/O
// loop while it waits for or answers quick requests, a thread of its own
// while a slow request is served.
struct Conn {
    UniqueFd fd;
    Loop* home;  // loops live as long as the process
    boost::beast::flat_buffer buf;
    std::unique_ptr<RequestParser> parser;  // a header in the making
    std::unique_ptr<Arriving> arriving;     // or a body gathered on the loop
};

// Reads the next header on a blocking socket; false when the connection is
// over (the client left, or was refused here).
bool readHeaderBlocking(Conn& c, std::unique_ptr<RequestParser>& p, Request& req, Framing& f) {
    FdStream stream{c.fd.get()};
    p = newParser();
    if (auto ec = readHeader(stream, c.buf, *p)) {
        refuseHeader(c.fd.get(), ec);
        return false;
    }
    if (unsigned status = takeHeader(*p, req, f)) {
        refuse(c.fd.get(), status);
        return false;
    }
    return true;
}

// Runs the handler of a request whose body is in, on a blocking socket, and
// sends the answer; true when the connection goes on.
bool answerBlocking(Conn& c, const Shared& shared, Request& req, const Framing& f) {
    int fd = c.fd.get();
    Response w;
    if (!runHandler(shared, w, req)) return false;
    // What watched the body (a staged upload's file, say) is let go before
    // the client hears the answer and acts on it.
    req.bodyWatcher.reset();
    bool close = mustClose(f, w, req);
    AnswerFraming af = framingOf(f, close);
    std::string out;
    composeHeader(w, af, out);
    bool withBody = !af.headOnly && !bodyless(w.status());
    IoError sent = w.more() && withBody ? sendStream(fd, out, w) : sendAnswer(fd, out, w, withBody);
    releaseBody(std::move(req.body));
    if (sent) return false;
    if (close) {
        if (req.bodyError) lingeringClose(fd);
        return false;
    }
    return true;
}

// Serves requests on a blocking socket, starting with one whose header `p`
// has been read (or, without one, with the next header), until the
// connection ends or its input is drained; true when the connection may go
// back to waiting in a loop.
bool serveBlocking(Conn& c, const Shared& shared, std::unique_ptr<RequestParser> p, Request req, Framing f) {
    FdStream stream{c.fd.get()};
    for (;;) {
        if (!p && !readHeaderBlocking(c, p, req, f)) return false;
        if (!p->is_done()) {
            std::optional<uint64_t> limit = shared.bodyLimit ? shared.bodyLimit(req) : std::nullopt;
            takeBody(stream, c.buf, *p, req, limit, f.expectContinue);
        }
        p.reset();
        if (!answerBlocking(c, shared, req, f)) return false;
        if (c.buf.size() == 0) {
            // Keep a large request's buffer from living on with the connection.
            c.buf.shrink_to_fit();
            return true;
        }
        req = Request{};
        f = Framing{};
    }
}

// Work a connection is handed to a thread with; true when the connection may
// go on (its buffered requests, then back to its loop).
using ConnWork = std::move_only_function<bool(Conn&, const Shared&)>;

// Quick requests are answered on the loop thread itself; everything that
// may wait (a body to read, a slow handler, an answer the socket cannot take
// at once) moves the connection to a thread of its own and back afterwards,
// so no client ever waits for another.
class Loop {
public:
    static Result<std::shared_ptr<Loop>> open(std::shared_ptr<const Shared> shared) {
        UniqueFd ep(::epoll_create1(EPOLL_CLOEXEC));
        if (ep.get() < 0) return fail(std::string("epoll_create1: ") + std::strerror(errno));
        return std::make_shared<Loop>(std::move(shared), std::move(ep));
    }

    Loop(std::shared_ptr<const Shared> shared, UniqueFd ep) : shared_(std::move(shared)), ep_(std::move(ep)) {}

    // Takes a connection in; safe from any thread. While it waits here, the
    // epoll set holds it (its pointer is the event's data).
    void add(std::unique_ptr<Conn> c) {
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.ptr = c.get();
        if (::epoll_ctl(ep_.get(), EPOLL_CTL_ADD, c->fd.get(), &ev) == 0) c.release();
    }

    [[noreturn]] void run() {
        blockPipeSignal();
        epoll_event events[128];
        for (;;) {
            int n = ::epoll_wait(ep_.get(), events, 128, -1);
            for (int i = 0; i < n; ++i) onReadable(static_cast<Conn*>(events[i].data.ptr));
        }
    }

private:
    // Takes a connection back out of the epoll set, with its ownership.
    std::unique_ptr<Conn> take(Conn* c) {
        ::epoll_ctl(ep_.get(), EPOLL_CTL_DEL, c->fd.get(), nullptr);
        return std::unique_ptr<Conn>(c);
    }

    void onReadable(Conn* c) {
        ssize_t r;
        do r = ::recv(c->fd.get(), scratch_, sizeof scratch_, 0);
        while (r < 0 && errno == EINTR);
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (r == 0 && c->arriving) {
            // A body cut short is answered as such, as the blocking reader does.
            auto a = std::move(c->arriving);
            std::optional<uint64_t> limit = shared_->bodyLimit ? shared_->bodyLimit(a->req) : std::nullopt;
            readBodyOnThread(c, std::move(*a), limit);
            return;
        }
        if (r <= 0) {
            take(c);  // the client left; a request cut short gets no answer
            return;
        }
        auto room = c->buf.prepare(static_cast<size_t>(r));
        std::memcpy(room.data(), scratch_, static_cast<size_t>(r));
        c->buf.commit(static_cast<size_t>(r));
        serveBuffered(c);
    }

    // Answers every complete request in the buffer, in order.
    void serveBuffered(Conn* c) {
        for (;;) {
            if (c->arriving) {
                if (c->buf.size() < c->arriving->length) return;  // wait for the rest of the body
                auto a = std::move(c->arriving);
                if (!serveGathered(c, std::move(*a))) return;
                continue;
            }
            if (c->buf.size() == 0) break;
            if (!c->parser) c->parser = newParser();
            IoError ec = parseBuffered(c->buf, *c->parser);
            if (ec == http::error::need_more) return;  // wait for the rest of the header
            if (ec) {
                handOff(c, [ec](Conn& conn, const Shared&) {
                    refuseHeader(conn.fd.get(), ec);
                    return false;
                });
                return;
            }
            auto p = std::move(c->parser);
            Request req;
            Framing f;
            if (unsigned status = takeHeader(*p, req, f)) {
                handOff(c, [status](Conn& conn, const Shared&) {
                    refuse(conn.fd.get(), status);
                    return false;
                });
                return;
            }
            Pace pace = shared_->quick ? shared_->quick(req, p->is_done()) : Pace::Slow;
            if (pace == Pace::ByBody && !p->is_done()) {
                auto length = p->content_length();
                if (length && *length <= kLoopBody && !f.expectContinue) {
                    c->arriving = std::make_unique<Arriving>(
                        Arriving{std::move(p), std::move(req), f, static_cast<size_t>(*length)});
                    continue;
                }
            }
            if (pace != Pace::Quick || !p->is_done()) {
                handOff(c, [p = std::move(p), req = std::move(req), f](Conn& conn, const Shared& shared) mutable {
                    return serveBlocking(conn, shared, std::move(p), std::move(req), f);
                });
                return;
            }
            if (!answerQuick(c, req, f)) return;
        }
        c->buf.shrink_to_fit();  // idle connections hold no buffer
    }

    // A request whose body has arrived whole in the buffer: answered here
    // when its route says so once it sees the body, else on a thread. False
    // when the connection left this loop.
    bool serveGathered(Conn* c, Arriving a) {
        Request& req = a.req;
        std::optional<uint64_t> limit = shared_->bodyLimit ? shared_->bodyLimit(req) : std::nullopt;
        if ((limit && a.length > *limit) || req.bodyWatcher) {
            readBodyOnThread(c, std::move(a), limit);  // refused, or watched as it arrives
            return false;
        }
        req.body.assign(static_cast<const char*>(c->buf.data().data()), a.length);
        c->buf.consume(a.length);
        a.parser.reset();
        if (shared_->quick(req, true) == Pace::Quick) return answerQuick(c, req, a.framing);
        handOff(c, [req = std::move(req), f = a.framing](Conn& conn, const Shared& shared) mutable {
            return answerBlocking(conn, shared, req, f);
        });
        return false;
    }

    // The blocking reader takes the body (and knows how to refuse it, or to
    // answer one cut short), then the request is served on that thread.
    void readBodyOnThread(Conn* c, Arriving a, std::optional<uint64_t> limit) {
        handOff(c, [a = std::move(a), limit](Conn& conn, const Shared& shared) mutable {
            FdStream stream{conn.fd.get()};
            takeBody(stream, conn.buf, *a.parser, a.req, limit, false);
            return answerBlocking(conn, shared, a.req, a.framing);
        });
    }

    // Answers a request whose body is in on this thread; false when the
    // connection left this loop (closed or handed off).
    bool answerQuick(Conn* c, Request& req, const Framing& f) {
        auto w = std::make_shared<Response>();
        if (!runHandler(*shared_, *w, req)) {
            take(c);
            return false;
        }
        bool close = mustClose(f, *w, req);
        AnswerFraming af = framingOf(f, close);
        bool hasFile = std::any_of(w->pieces().begin(), w->pieces().end(), [](const BodyPiece& p) { return p.file; });
        if (hasFile || w->more()) {
            handOff(c, [w, af](Conn& conn, const Shared&) {
                std::string out;
                composeHeader(*w, af, out);
                bool withBody = !af.headOnly && !bodyless(w->status());
                int fd = conn.fd.get();
                return !(w->more() && withBody ? sendStream(fd, out, *w) : sendAnswer(fd, out, *w, withBody)) &&
                       !af.close;
            });
            return false;
        }
        auto bytes = std::make_shared<std::string>();
        composeResponse(*w, af, *bytes);
        size_t sent = 0;
        while (sent < bytes->size()) {
            ssize_t r = ::send(c->fd.get(), bytes->data() + sent, bytes->size() - sent, MSG_NOSIGNAL);
            if (r > 0) {
                sent += static_cast<size_t>(r);
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            take(c);
            return false;
        }
        if (sent < bytes->size()) {
            // The client reads slowly: finish on a thread that may wait for it.
            handOff(c, [bytes, sent, close](Conn& conn, const Shared&) {
                return !sendAll(conn.fd.get(), std::string_view(*bytes).substr(sent)) && !close;
            });
            return false;
        }
        if (close) {
            take(c);
            return false;
        }
        return true;
    }

    // What a thread for one connection starts with.
    struct Start {
        std::unique_ptr<Conn> conn;
        ConnWork work;
        const Shared* shared;
    };

    // Serves the connection on a thread of its own: `first` does the waiting
    // work, then any requests already buffered follow, and the connection
    // comes back to its loop once its input is drained.
    void handOff(Conn* c, ConnWork first) {
        idleThreads().run(std::make_unique<Start>(Start{take(c), std::move(first), shared_.get()}));
    }

    static void serveOnThread(std::unique_ptr<Start> s) {
        Conn& conn = *s->conn;
        setBlocking(conn.fd.get(), true);
        bool keep = false;
        // Out of memory here ends this connection, not the process.
        try {
            keep = s->work(conn, *s->shared);
            // Requests already buffered behind it are served here, in order.
            if (keep && conn.buf.size() > 0) keep = serveBlocking(conn, *s->shared, nullptr, {}, {});
        } catch (...) {
            keep = false;
        }
        if (!keep) return;
        setBlocking(conn.fd.get(), false);
        conn.home->add(std::move(s->conn));
    }

    // A thread that has served a connection waits a while for the next one:
    // a steady flow of slow requests (a search each) then starts no thread
    // per request. Connections are never queued behind a busy thread: with
    // none idle, a new thread starts.
    class IdleThreads {
    public:
        void run(std::unique_ptr<Start> s) {
            {
                std::lock_guard lock(mu_);
                if (idle_ > 0) {
                    --idle_;
                    ready_.push_back(std::move(s));
                    cv_.notify_one();
                    return;
                }
            }
            pthread_t t;
            // On success the thread owns the start; on failure it comes back and the connection closes.
            if (pthread_create(&t, &threadAttr(), threadMain, s.get()) == 0) s.release();
        }

    private:
        static constexpr size_t kMaxIdle = 32;
        static constexpr auto kIdleTime = std::chrono::seconds(30);

        static void* threadMain(void* arg) {
            std::unique_ptr<Start> s(static_cast<Start*>(arg));
            blockPipeSignal();
            IdleThreads& pool = idleThreads();
            for (;;) {
                serveOnThread(std::move(s));
                std::unique_lock lock(pool.mu_);
                if (pool.idle_ >= kMaxIdle) return nullptr;
                ++pool.idle_;
                if (!pool.cv_.wait_for(lock, kIdleTime, [&] { return !pool.ready_.empty(); })) {
                    --pool.idle_;  // no work came: this thread ends
                    return nullptr;
                }
                s = std::move(pool.ready_.front());
                pool.ready_.pop_front();
            }
        }

        // mu_ guards idle_ (threads waiting, less those already given work) and ready_.
        std::mutex mu_;
        std::condition_variable cv_;
        size_t idle_ = 0;
        std::deque<std::unique_ptr<Start>> ready_;
    };

    static IdleThreads& idleThreads() {
        static IdleThreads* pool = new IdleThreads;  // its threads outlive any exit path
        return *pool;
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

    std::shared_ptr<const Shared> shared_;
    UniqueFd ep_;
    char scratch_[64 << 10];
};

// IPv6 dual-stack, or IPv4 when this host has no IPv6.
Result<UniqueFd> listenSocket(uint16_t port) {
    std::string addr = "listen tcp :" + std::to_string(port) + ": ";
    auto failed = [&](const char* call, int err) { return fail(addr + call + ": " + std::strerror(err)); };
    int one = 1;
    UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() >= 0) {
        int off = 0;
        ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_any;
        a.sin6_port = htons(port);
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            if (::listen(fd.get(), 4096) == 0) return fd;
            return failed("listen", errno);
        }
        // Anything but "no IPv6 here" is the real answer (a port in use, say).
        if (errno != EADDRNOTAVAIL && errno != EAFNOSUPPORT) return failed("bind", errno);
    } else if (errno != EAFNOSUPPORT && errno != EPROTONOSUPPORT) {
        return failed("socket", errno);
    }
    fd = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return failed("socket", errno);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd.get(), 4096) != 0)
        return failed("bind", errno);
    return fd;
}

}  // namespace

Status ListenAndServe(uint16_t port, const Handler& handler, BodyLimit bodyLimit, QuickRoute quick) {
    auto listener = listenSocket(port);
    if (!listener) return std::unexpected(listener.error());
    blockPipeSignal();
    auto shared = std::make_shared<const Shared>(Shared{handler, std::move(bodyLimit), std::move(quick)});

    // One loop per core, as many as can work at once. Each runs until the
    // process ends, and its thread keeps it (and what it shares) alive.
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::shared_ptr<Loop>> loops;
    for (unsigned i = 0; i < cores; ++i) {
        auto loop = Loop::open(shared);
        if (!loop) return std::unexpected(loop.error());
        loops.push_back(*loop);
        std::thread([loop = *loop] { loop->run(); }).detach();
    }

    auto backoff = std::chrono::milliseconds(0);
    for (size_t next = 0;; ++next) {
        int fd = ::accept4(listener->get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            int err = errno;
            if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
            // Out of descriptors or memory: wait for connections to end, then try again.
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
                backoff = std::min(std::max(backoff * 2, std::chrono::milliseconds(5)), std::chrono::milliseconds(1000));
                std::this_thread::sleep_for(backoff);
                continue;
            }
            return fail("accept tcp: " + std::string(std::strerror(err)));
        }
        backoff = std::chrono::milliseconds(0);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Round robin keeps the loops evenly loaded when clients connect in a burst.
        Loop* home = loops[next % loops.size()].get();
        home->add(std::make_unique<Conn>(Conn{UniqueFd(fd), home, {}, nullptr, nullptr}));
    }
}
