// The connection layer with handlers of the test's own: what a handler sees
// of a request, and how an answer's parts reach the socket.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "http_server.h"

namespace {

// What the last request looked like to the handler and to the limit callback.
struct Seen {
    // Guards all three fields; tests lock it to read what the server threads last stored.
    std::mutex mu;
    // Copied by the handler before it branches, so it holds even requests whose handler then
    // throws.
    Request req;
    // Copied by the limit callback, which is asked before the body is read.
    Request atLimit;
    std::string gathered;  // the last body the route judged its pace by
};

// Lets /wait handlers block until /release sets open; the waiting test resets it to false before
// each round.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
};

// Binding port 0 asks the kernel for a free port; getsockname reads the one it picked, and the
// socket is closed so the server can bind that port.
int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Retries up to 200 times, 10 ms apart, since the server thread may not be listening yet; returns
// -1 if no attempt connects.
int connectTo(int port) {
    for (int i = 0; i < 200; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// Sends the bytes, then reads until the server closes.
std::string roundTrip(int port, const std::string& bytes) {
    int fd = connectTo(port);
    if (fd < 0) return "no connection";
    // A 30-second receive timeout makes recv fail instead of blocking forever if the server never
    // closes, which ends the read loop with whatever arrived.
    timeval tv{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);  // nothing more comes: a cut-off request stays cut off
    // Filled until recv returns 0 on the server's close, or fails, as on the timeout.
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

// Everything after the first blank line, or "" when there is none; a HEAD answer also gives "".
std::string bodyOf(const std::string& answer) {
    auto at = answer.find("\r\n\r\n");
    return at == std::string::npos ? "" : answer.substr(at + 4);
}

// The bodies of answers sent one after another (each with a Content-Length).
std::vector<std::string> bodiesOf(const std::string& out) {
    std::vector<std::string> bodies;
    size_t at = 0;
    // Each round finds one answer's header end and its Content-Length; e.g. "...Content-Length:
    // 3\r\n\r\nabcHTTP/1.1..." yields "abc" and moves at to the next answer's start.
    while (at < out.size()) {
        size_t end = out.find("\r\n\r\n", at);
        auto cl = out.find("Content-Length: ", at);
        // A header without its own Content-Length would match one in a later answer, past end, so
        // it is reported as unreadable and parsing stops.
        if (end == std::string::npos || cl > end) {
            bodies.push_back("unreadable: " + out.substr(at, 200));
            break;
        }
        // 16 is the length of "Content-Length: "; stoul stops at the CR after the digits.
        size_t n = std::stoul(out.substr(cl + 16));
        bodies.push_back(out.substr(end + 4, n));
        at = end + 4 + n;
    }
    return bodies;
}

// One server for the whole suite; it serves until the test process ends.
class HttpServer : public ::testing::Test {
protected:
    // Runs once before the first test: writes the test file, picks the port, starts the server and
    // waits until it accepts.
    static void SetUpTestSuite() {
        // mkstemp replaces XXXXXX with a unique name and opens the file.
        char tmpl[] = "/tmp/lorewell-http-XXXXXX";
        int fd = ::mkstemp(tmpl);
        file = tmpl;
        std::string content;
        // 300000 bytes of repeating a..z, kept in fileContent so any range of the file can be
        // checked with substr.
        for (int i = 0; i < 300000; ++i) content += static_cast<char>('a' + i % 26);
        ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        ::close(fd);
        fileContent = content;

        port = freePort();
        // Each request is stored in seen first, then dispatched on its decoded path; unknown paths
        // echo the body or the body error.
        Handler handler = [](Response& w, Request& r) {
            {
                std::lock_guard lock(seen.mu);
                seen.req = r;
            }
            if (r.path == "/pieces") {
                // Text, a file range, text: the answer is their concatenation.
                w.header().set("Content-Type", "text/plain");
                w.write("head|");
                // Offset 1000, 200000 bytes: the test expects fileContent.substr(1000, 200000)
                // between the two texts.
                w.writeFile(std::make_shared<OpenFile>(::open(file.c_str(), O_RDONLY)), 1000, 200000);
                w.writePiece("|tail");
            } else if (r.path == "/empty204") {
                w.writeHeader(204);
            } else if (r.path == "/throw") {
                throw std::runtime_error("boom");
            } else if (r.path == "/close") {
                w.closeAfter();
                w.write("bye");
            } else if (r.path == "/newline") {
                w.header().set("X-Name", "a\r\nSet-Cookie: x=1\nb");
                w.write("ok");
            } else if (r.path == "/status470") {
                w.writeHeader(470);
            } else if (r.path == "/echo") {
                w.write(r.path + "?" + r.rawQuery);
            } else if (r.path == "/big") {
                // 16 << 20 is 16777216 bytes, far more than a socket buffer holds, so the answer
                // goes out across many writes.
                w.write(std::string(16 << 20, 'b'));
            } else if (r.path == "/wait") {
                // Holds its thread until another client's request lets it go.
                std::unique_lock lock(gate.mu);
                // The predicate rechecks open, so a wakeup before /release sets it does not let
                // the handler go.
                gate.cv.wait(lock, [] { return gate.open; });
                w.write("released");
            } else if (r.path == "/release") {
                std::lock_guard lock(gate.mu);
                gate.open = true;
                // notify_all wakes every /wait handler at once, as a round of the waiting test
                // holds up to three.
                gate.cv.notify_all();
                w.write("done");
            } else {
                // The default answer is "body=" plus the body, or "error: " plus the body error's
                // text.
                w.write(r.bodyError ? "error: " + *r.bodyError : "body=" + r.body);
            }
        };
        // Records the request it is asked about; only /limited gets a limit, 10 bytes, and every
        // other path gets none.
        BodyLimit limit = [](const Request& r) -> std::optional<uint64_t> {
            std::lock_guard lock(seen.mu);
            seen.atLimit = r;
            if (r.path == "/limited") return 10;
            return std::nullopt;
        };
        // Requests run on the event loop unless their query names a thread;
        // with "bybody", a body naming a thread sends it to one.
        QuickRoute quick = [](const Request& r, bool bodyRead) {
            // "thread" anywhere in the query, e.g. "2thread", sends the request to a thread.
            if (r.rawQuery.find("thread") != std::string::npos) return Pace::Slow;
            if (r.rawQuery.find("bybody") == std::string::npos) return Pace::Quick;
            // On the first call, before the body is read, asks to be called again once the body is
            // gathered.
            if (!bodyRead) return Pace::ByBody;
            std::lock_guard lock(seen.mu);
            // Recorded only on the call that has the body, so gathered shows which bodies reached
            // the route.
            seen.gathered = r.body;
            return r.body.find("thread") == std::string::npos ? Pace::Quick : Pace::Slow;
        };
        // The server runs on a detached thread for the rest of the process, its result dropped;
        // the connect that follows returns once it accepts, before any test starts.
        std::thread([handler, limit, quick] {
            (void)ListenAndServe(static_cast<uint16_t>(port), handler, limit, quick);
        }).detach();
        ::close(connectTo(port));
    }
    // Removes the temp file; the server keeps running until the process exits.
    static void TearDownTestSuite() { std::remove(file.c_str()); }

    // Static inline, so the capture-less handler, limit and route lambdas can reach this state.
    static inline int port = 0;
    static inline std::string file;
    static inline std::string fileContent;
    static inline Seen seen;
    static inline Gate gate;
};

// The server closes only after answering, so once roundTrip returns the handler has already stored
// the request.
TEST_F(HttpServer, RequestAsTheHandlerSeesIt) {
    roundTrip(port,
             "PATCH /a%20b/c%2Fd/%E6%95%B0?x=1&y=%20 HTTP/1.1\r\nHost: h\r\nX-One: 1\r\nContent-Length: 3\r\n"
             "Connection: close\r\n\r\nxyz");
    std::lock_guard lock(seen.mu);
    EXPECT_EQ(seen.req.method, "PATCH");
    EXPECT_EQ(seen.req.target, "/a%20b/c%2Fd/%E6%95%B0?x=1&y=%20");
    // %2F decodes to "/" in path, so there it cannot be told from a real slash; rawPath keeps the
    // encoding.
    EXPECT_EQ(seen.req.path, "/a b/c/d/数");
    EXPECT_EQ(seen.req.rawPath, "/a%20b/c%2Fd/%E6%95%B0");
    EXPECT_EQ(seen.req.rawQuery, "x=1&y=%20");
    EXPECT_EQ(seen.req.headers["X-One"], "1");
    EXPECT_EQ(seen.req.body, "xyz");
    EXPECT_FALSE(seen.req.bodyError);
    // The limit is asked before the body is read, with everything else filled.
    EXPECT_EQ(seen.atLimit.path, "/a b/c/d/数");
    EXPECT_EQ(seen.atLimit.method, "PATCH");
    EXPECT_EQ(seen.atLimit.headers["X-One"], "1");
    EXPECT_EQ(seen.atLimit.body, "");
}

TEST_F(HttpServer, MethodAndQueryAsSent) {
    struct Case {
        std::string requestLine, method, path, query;
    };
    // Method case is kept, a bare "?" gives an empty query, "+" stays literal, and an absolute URL
    // is reduced to its path and query.
    const Case cases[] = {
        {"get /x HTTP/1.1", "get", "/x", ""},
        {"M-SEARCH /x? HTTP/1.1", "M-SEARCH", "/x", ""},
        {"GET /x?a+b=%2B HTTP/1.1", "GET", "/x", "a+b=%2B"},
        {"GET /a+b HTTP/1.1", "GET", "/a+b", ""},
        {"GET http://example.test/p/q?z HTTP/1.1", "GET", "/p/q", "z"},
    };
    for (const auto& c : cases) {
        roundTrip(port, c.requestLine + "\r\nHost: h\r\nConnection: close\r\n\r\n");
        std::lock_guard lock(seen.mu);
        EXPECT_EQ(seen.req.method, c.method) << c.requestLine;
        EXPECT_EQ(seen.req.path, c.path) << c.requestLine;
        EXPECT_EQ(seen.req.rawQuery, c.query) << c.requestLine;
    }
}

TEST_F(HttpServer, TextAndFilePiecesFollowTheBody) {
    std::string out = roundTrip(port, "GET /pieces HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    // The Content-Length must be 5 + 200000 + 5 = 200010.
    std::string want = "head|" + fileContent.substr(1000, 200000) + "|tail";
    EXPECT_NE(out.find("\r\nContent-Length: " + std::to_string(want.size()) + "\r\n"), std::string::npos);
    EXPECT_EQ(bodyOf(out), want);
    // HEAD: the same length, no bytes.
    out = roundTrip(port, "HEAD /pieces HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    EXPECT_NE(out.find("\r\nContent-Length: " + std::to_string(want.size()) + "\r\n"), std::string::npos);
    EXPECT_EQ(bodyOf(out), "");
}

TEST_F(HttpServer, StatusLines) {
    std::string out = roundTrip(port, "GET /empty204 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    // rfind with position 0 tests for a prefix: the answer must start with this status line.
    EXPECT_EQ(out.rfind("HTTP/1.1 204 No Content\r\n", 0), 0u) << out;
    EXPECT_EQ(out.find("Content-Length"), std::string::npos);
    out = roundTrip(port, "GET /status470 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    // A status without a known reason phrase gets "status code N".
    EXPECT_EQ(out.rfind("HTTP/1.1 470 status code 470\r\n", 0), 0u) << out;
}

TEST_F(HttpServer, BodyOverTheLimitReachesTheHandlerAsAnError) {
    // Declared too long: not read at all. Chunked: read up to the limit, then cut.
    const std::string cases[] = {
        "POST /limited HTTP/1.1\r\nHost: h\r\nContent-Length: 11\r\n\r\n01234567890",
        "POST /limited HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n012345\r\n6\r\n678901\r\n0\r\n\r\n",
    };
    for (const auto& c : cases) {
        std::string out = roundTrip(port, c);  // no "Connection: close": the server closes by itself
        // The answer itself announces the close, as the connection is not kept after an over-limit
        // body.
        EXPECT_NE(out.find("\r\nConnection: close\r\n"), std::string::npos) << out;
        EXPECT_EQ(bodyOf(out).rfind("error: ", 0), 0u) << out;
    }
    // At the limit exactly is fine, in one piece or in chunks.
    const std::string fine[] = {
        "POST /limited HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\nConnection: close\r\n\r\n0123456789",
        "POST /limited HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
        "6\r\n012345\r\n4\r\n6789\r\n0\r\n\r\n",
    };
    // Chunks of 6 + 4 = 10 meet the limit exactly, while the earlier 6 + 6 = 12 went past it.
    for (const auto& c : fine) EXPECT_EQ(bodyOf(roundTrip(port, c)), "body=0123456789") << c;
}

TEST_F(HttpServer, BodyThatDecidesThePaceIsGatheredOnTheLoopWhenSmall) {
    struct Case {
        std::string name, request;
        std::string answer;  // the whole body, or its start when it ends in ": "
        std::string gathered;
    };
    // kLoopBody + 1 bytes is just over the size gathered on the loop, so the route never records
    // this body and gathered stays "".
    const std::string big(kLoopBody + 1, 'x');
    const std::string post = "POST /x?bybody HTTP/1.1\r\nHost: h\r\n";
    const Case cases[] = {
        {"answered on the loop", post + "Content-Length: 3\r\nConnection: close\r\n\r\nabc", "body=abc", "abc"},
        {"sent to a thread by its body", post + "Content-Length: 6\r\nConnection: close\r\n\r\nthread", "body=thread",
         "thread"},
        {"too large to gather", post + "Content-Length: " + std::to_string(big.size()) + "\r\nConnection: close\r\n\r\n" + big,
         "body=" + big, ""},
        {"chunked", post + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "body=abc", ""},
        {"over the limit", "POST /limited?bybody HTTP/1.1\r\nHost: h\r\nContent-Length: 11\r\n\r\n01234567890", "error: ", ""},
        {"cut short", post + "Content-Length: 10\r\n\r\nabc", "error: ", ""},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(seen.mu);
            // Cleared before each case, so an empty expectation is not met, or missed, because of
            // the previous case's body.
            seen.gathered.clear();
        }
        std::string body = bodyOf(roundTrip(port, c.request));
        // Error texts vary, so for those cases only the "error: " prefix is compared.
        if (c.answer.ends_with(": ")) EXPECT_EQ(body.substr(0, c.answer.size()), c.answer) << c.name;
        else EXPECT_EQ(body, c.answer) << c.name;
        std::lock_guard lock(seen.mu);
        EXPECT_EQ(seen.gathered, c.gathered) << c.name;
    }
}

TEST_F(HttpServer, GatheredBodyMayArriveInPiecesAndTheConnectionGoesOn) {
    int fd = connectTo(port);
    ASSERT_GE(fd, 0);
    // Two of the six body bytes come first; the 100 ms pause makes the other four arrive in a
    // later read, together with a pipelined GET.
    std::string first = "POST /x?bybody HTTP/1.1\r\nHost: h\r\nContent-Length: 6\r\n\r\nab";
    std::string rest = "cdefGET /echo?after HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    ::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    // Both answers come back in order on the one connection, split apart by their Content-Length.
    EXPECT_EQ(bodiesOf(out), (std::vector<std::string>{"body=abcdef", "/echo?after"}));
    std::lock_guard lock(seen.mu);
    EXPECT_EQ(seen.gathered, "abcdef");
}

TEST_F(HttpServer, TruncatedChunkedBodyIsAnError) {
    // The chunk size 5 announces five bytes, but only "ab" arrives before the write side shuts,
    // with no final chunk.
    std::string out = roundTrip(port, "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab");
    EXPECT_EQ(bodyOf(out).rfind("error: ", 0), 0u) << out;
}

TEST_F(HttpServer, LineBreaksInHeaderValuesCannotAddHeaders) {
    std::string out = roundTrip(port, "GET /newline HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    // CR and LF each become a space: "a\r\nSet-Cookie: x=1\nb" turns into "a  Set-Cookie: x=1 b".
    EXPECT_NE(out.find("\r\nX-Name: a  Set-Cookie: x=1 b\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("\r\nSet-Cookie"), std::string::npos) << out;
}

TEST_F(HttpServer, HandlerAskingToClose) {
    // The request does not ask to close, so the Connection: close in the answer comes from
    // closeAfter.
    std::string out = roundTrip(port, "GET /close HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_NE(out.find("\r\nConnection: close\r\n"), std::string::npos) << out;
    EXPECT_EQ(bodyOf(out), "bye");
}

TEST_F(HttpServer, FailingHandlerClosesWithoutAnAnswerAndTheServerGoesOn) {
    // An empty string means the server closed without sending a byte; the next request shows it
    // still serves.
    EXPECT_EQ(roundTrip(port, "GET /throw HTTP/1.1\r\nHost: h\r\n\r\n"), "");
    // /ok falls to the default branch with no body, hence "body=".
    EXPECT_EQ(bodyOf(roundTrip(port, "GET /ok HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")), "body=");
}

TEST_F(HttpServer, ThreadedRequestsAnswerAsTheLoopDoes) {
    auto withoutDate = [](std::string s) {
        auto at = s.find("\r\nDate: ");
        // Erases from the CRLF before "Date: " up to the next CRLF, keeping that one, so the
        // remaining lines still line up.
        if (at != std::string::npos) s.erase(at, s.find("\r\n", at + 2) - at);
        return s;
    };
    const std::string paths[] = {"/pieces", "/empty204", "/newline", "/status470", "/close"};
    for (const auto& p : paths) {
        for (const std::string method : {"GET", "HEAD"}) {
            // The two requests differ only in query, "?x" on the loop and "?thread" on a thread;
            // none of these handlers uses the query.
            std::string loop = roundTrip(port, method + " " + p + "?x HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
            std::string thread =
                roundTrip(port, method + " " + p + "?thread HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
            EXPECT_EQ(withoutDate(loop), withoutDate(thread)) << method << " " << p;
        }
    }
}

TEST_F(HttpServer, PipelinedRequestsAreAnsweredInOrderAcrossThreadAndLoop) {
    // Loop, thread, a body (thread), loop again, a large answer, then the last.
    std::string out = roundTrip(port,
                                "GET /echo?1 HTTP/1.1\r\nHost: h\r\n\r\n"
                                "GET /echo?2thread HTTP/1.1\r\nHost: h\r\n\r\n"
                                "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc"
                                "GET /echo?4 HTTP/1.1\r\nHost: h\r\n\r\n"
                                "GET /big HTTP/1.1\r\nHost: h\r\n\r\n"
                                "GET /echo?6 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    // Exactly six answers: none dropped or merged; the order is then checked body by body.
    std::vector<std::string> bodies = bodiesOf(out);
    ASSERT_EQ(bodies.size(), 6u);
    EXPECT_EQ(bodies[0], "/echo?1");
    EXPECT_EQ(bodies[1], "/echo?2thread");
    EXPECT_EQ(bodies[2], "body=abc");
    EXPECT_EQ(bodies[3], "/echo?4");
    // The sixth answer follows the whole 16 MiB fifth one in the byte stream.
    EXPECT_EQ(bodies[4], std::string(16 << 20, 'b'));
    EXPECT_EQ(bodies[5], "/echo?6");
}

TEST_F(HttpServer, SlowClientOfALargeAnswerGetsItWhole) {
    int fd = connectTo(port);
    ASSERT_GE(fd, 0);
    std::string req = "GET /big HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    // Not reading yet: the answer outgrows what the socket holds.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    // The full 16 MiB still arrives once reading starts, so the server kept the unsent rest and
    // resumed as the socket drained.
    EXPECT_EQ(bodyOf(out), std::string(16 << 20, 'b'));
}

TEST_F(HttpServer, WaitingHandlerHoldsUpNoOtherClient) {
    // /wait holds its thread until /release, sent on another connection,
    // gets through: with a stalled server this never ends. Later rounds find
    // the threads of earlier ones idle, and need more than are idle: each
    // request still gets a thread of its own.
    for (int waiters = 1; waiters <= 3; ++waiters) {
        {
            // Closed again each round, since the previous round's /release left it open.
            std::lock_guard lock(gate.mu);
            gate.open = false;
        }
        std::vector<std::future<std::string>> waiting;
        for (int i = 0; i < waiters; ++i) {
            // Each waiter runs on its own std::async thread, blocked in roundTrip until its /wait
            // is released.
            waiting.push_back(std::async(std::launch::async, [] {
                return bodyOf(roundTrip(port, "GET /wait?thread HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
            }));
        }
        // Gives the waiters time to reach the handler before the other requests go out.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Loop-run /echo requests must still be answered while the waiters hold their threads.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(bodyOf(roundTrip(port, "GET /echo?q HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")), "/echo?q");
        // /release itself asks for a thread, so it needs one beyond those the waiters hold.
        EXPECT_EQ(bodyOf(roundTrip(port, "GET /release?thread HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")),
                  "done");
        // get blocks until that waiter's answer arrives; the round count is printed with any
        // failure.
        for (auto& w : waiting) EXPECT_EQ(w.get(), "released") << waiters;
    }
}

}  // namespace
