// The HTTP frame as clients see it: CORS, the router's redirects and
// fallback, the connection layer's framing (keep-alive, HEAD, HTTP/1.0,
// malformed requests, body limits).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// All tests in the suite share one server. SetUpTestSuite builds it once and TearDownTestSuite
// deletes it, so state one test leaves, such as stored files, is seen by the later ones.
class Frame : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new bb::Server(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    static bb::Server* server;
};
bb::Server* Frame::server = nullptr;

// Uses at(), which throws when a header is absent, so a missing CORS header fails the test with an
// exception rather than a plain mismatch.
void expectCors(const bb::HttpResult& r) {
    EXPECT_EQ(r.headers.at("access-control-allow-origin"), "*");
    EXPECT_EQ(r.headers.at("access-control-allow-methods"), "GET, POST, DELETE, OPTIONS");
    EXPECT_EQ(r.headers.at("access-control-allow-headers"), "Content-Type, Authorization");
}

// OPTIONS is answered before routing. Even the "//" target, which the router would redirect, and
// the real routes get 200, an empty body, length 0 and no Location.
TEST_F(Frame, OptionsAnswersEveryPathWithoutTheRouter) {
    // An unknown path, a path the router would redirect, and a real route.
    for (std::string target : {"/api/nothing", "/api//files?x=1", "/api/wiki/page", "/api/files", "/"}) {
        SCOPED_TRACE(target);
        auto r = server->request("OPTIONS", target);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "");
        EXPECT_EQ(r.headers.count("location"), 0u);
        EXPECT_EQ(r.headers.at("content-length"), "0");
        expectCors(r);
    }
}

// Each case gives method, raw target and expected Location. For example, "/api/files/a/../b" drops
// "a" at "..", giving "/api/files/b", and "/../../api/logs" cannot climb above the root, so its
// leading ".." segments vanish. The query after "?" is carried over unchanged.
TEST_F(Frame, RedirectsToTheCleanPathKeepingTheQuery) {
    struct Case {
        std::string method, target, location;
    };
    const Case cases[] = {
        {"GET", "/api/wiki/page", "/api/wiki/page/"},
        {"GET", "/api/wiki/page?id=1", "/api/wiki/page/?id=1"},
        {"GET", "/api//files", "/api/files"},
        {"GET", "/api//files?a=1&b=%20", "/api/files?a=1&b=%20"},
        {"GET", "/api/files/../logs", "/api/logs"},
        {"GET", "/api/./logs", "/api/logs"},
        {"GET", "/api/files/./", "/api/files/"},
        {"GET", "/../../api/logs", "/api/logs"},
        {"POST", "/api//compile", "/api/compile"},
        {"DELETE", "/api/files/a/../b", "/api/files/b"},
        // The subtree redirect comes first and adds the "/".
        {"GET", "/api/wiki/../wiki/page", "/api/wiki/page/"},
        // Escapes are undone before cleaning; the location is escaped again.
        {"GET", "/api/%2E%2E/api/logs", "/api/logs"},
        {"GET", "/a%20b//c", "/a%20b/c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        auto r = server->request(c.method, c.target);
        EXPECT_EQ(r.status, 301);
        EXPECT_EQ(r.headers["location"], c.location);
        expectCors(r);
    }
}

// Paths no route claims get the fixed plain-text 404. "/api/wiki" without a slash is not
// redirected the way "/api/wiki/page" is.
TEST_F(Frame, UnclaimedPathsFallToTheStaticHandler) {
    for (std::string target : {"/api/nothing", "/api/wiki", "/api/parse/", "/nothing.txt"}) {
        SCOPED_TRACE(target);
        auto r = server->get(target);
        EXPECT_EQ(r.status, 404);
        // This body is 19 bytes: 18 characters plus the newline. That is the length the HEAD and
        // date tests expect.
        EXPECT_EQ(r.body, "404 page not found\n");
        EXPECT_EQ(r.headers["content-type"], "text/plain; charset=utf-8");
        expectCors(r);
    }
}

// The status is not checked here, so these headers and the trailing newline must hold whether the
// handler succeeds or fails.
TEST_F(Frame, JsonAnswersCarryCorsAndContentType) {
    // Whatever a handler answers today, it is JSON with the CORS headers.
    for (std::string target : {"/api/logs", "/api/wiki/stats", "/api/scrivolex/status"}) {
        SCOPED_TRACE(target);
        auto r = server->get(target);
        EXPECT_EQ(r.headers["content-type"], "application/json");
        ASSERT_FALSE(r.body.empty());
        EXPECT_EQ(r.body.back(), '\n');
        expectCors(r);
    }
}

// Method names are matched case-sensitively. "options" gets the router's 404 instead of the
// pre-flight 200, and an unknown method is still cleaned and redirected.
TEST_F(Frame, MethodsAreComparedExactly) {
    // A lower-case "options" is not a pre-flight request: the router answers.
    auto r = server->request("options", "/api/nothing");
    EXPECT_EQ(r.status, 404);
    expectCors(r);
    // Unknown methods reach the router too.
    auto q = server->request("BREW", "/api//logs");
    EXPECT_EQ(q.status, 301);
    EXPECT_EQ(q.headers["location"], "/api/logs");
}

// Alternates OPTIONS (even i, 200) and GET (odd i, 404) on one connection. Keep-alive answers
// carry no Connection header. The last request asks to close, and the answer must echo that before
// the peer shuts the socket.
TEST_F(Frame, KeepAliveCarriesManyRequests) {
    bb::Client c(server->port());
    ASSERT_TRUE(c.connected());
    for (int i = 0; i < 5; ++i) {
        auto r = c.request(i % 2 ? "GET" : "OPTIONS", "/api/nothing");
        ASSERT_EQ(r.status, i % 2 ? 404 : 200) << "request " << i;
        EXPECT_EQ(r.headers.count("connection"), 0u);
    }
    auto last = c.request("GET", "/api/nothing", "", {{"Connection", "close"}});
    EXPECT_EQ(last.status, 404);
    EXPECT_EQ(last.headers["connection"], "close");
    EXPECT_TRUE(c.closedByPeer());
}

// All three requests go in one send. The answers must come back in order: 301 for the doubled
// slash, 200 for OPTIONS, 404 for "/c".
TEST_F(Frame, PipelinedRequestsAreAnsweredInOrder) {
    bb::Client c(server->port());
    ASSERT_TRUE(c.send("GET /api//a HTTP/1.1\r\nHost: x\r\n\r\nOPTIONS /b HTTP/1.1\r\nHost: x\r\n\r\n"
                       "GET /c HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto a = c.read();
    auto b = c.read();
    auto d = c.read();
    ASSERT_TRUE(a && b && d);
    EXPECT_EQ(a->status, 301);
    EXPECT_EQ(b->status, 200);
    EXPECT_EQ(d->status, 404);
}

TEST_F(Frame, PipelinedRequestBehindALargeOneSurvives) {
    // The large request grows the read buffer; the one behind it is already in it.
    bb::Client c(server->port());
    // Two 50000-byte values make a header block above 100000 bytes. That is large, yet under the 1
    // MiB total tested in OversizedHeaderGets431.
    std::string big = "X-A: " + std::string(50000, 'a') + "\r\nX-B: " + std::string(50000, 'b') + "\r\n";
    ASSERT_TRUE(c.send("GET /api/nothing HTTP/1.1\r\nHost: x\r\n" + big + "\r\nOPTIONS /next HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto a = c.read();
    auto b = c.read();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->status, 404);
    EXPECT_EQ(b->status, 200);
}

// HEAD reports the GET length of 19 but sends no body.
TEST_F(Frame, HeadSendsTheHeadersOnly) {
    bb::Client c(server->port());
    auto h = c.request("HEAD", "/api/nothing");
    EXPECT_EQ(h.status, 404);
    EXPECT_EQ(h.headers["content-length"], "19");
    EXPECT_EQ(h.body, "");
    // Had a body been sent, this answer would be read as its tail.
    auto g = c.request("GET", "/api/nothing");
    EXPECT_EQ(g.status, 404);
    EXPECT_EQ(g.body, "404 page not found\n");
}

TEST_F(Frame, Http10ClosesUnlessAskedToKeepAlive) {
    std::string closed = server->raw("GET /api/nothing HTTP/1.0\r\n\r\n");
    // rfind(prefix, 0) == 0 is a prefix test. Even an HTTP/1.0 request is answered with an
    // HTTP/1.1 status line, and without keep-alive the server closes.
    EXPECT_EQ(closed.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << closed;
    EXPECT_NE(closed.find("\r\nConnection: close\r\n"), std::string::npos);

    bb::Client c(server->port());
    // With keep-alive asked for, the header is echoed and the socket stays open through the wait
    // given to closedByPeer, so a second request still works.
    ASSERT_TRUE(c.send("GET /api/nothing HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->headers["connection"], "keep-alive");
    EXPECT_FALSE(c.closedByPeer(200));
    EXPECT_EQ(c.request("GET", "/api/nothing").status, 404);
}

TEST_F(Frame, EveryAnswerHasDateAndLength) {
    auto r = server->get("/api/nothing");
    EXPECT_TRUE(r.headers.count("date"));
    EXPECT_EQ(r.headers["content-length"], "19");
}

// The cases are, in order: a line with no target or version, an unknown version, a header line
// without a colon, an invalid percent escape, and a non-numeric Content-Length.
TEST_F(Frame, MalformedRequestsGetAPlain400AndTheConnectionCloses) {
    const std::string cases[] = {
        "GARBAGE\r\n\r\n",
        "GET /x HTTP/9.9\r\n\r\n",
        "GET /x HTTP/1.1\r\nBad Header Line\r\n\r\n",
        "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n",
        "POST /x HTTP/1.1\r\nContent-Length: abc\r\n\r\n",
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c);
        std::string out = server->raw(c);
        EXPECT_EQ(out.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << out;
        EXPECT_NE(out.find("\r\nConnection: close\r\n"), std::string::npos);
    }
}

// A body whose end the server cannot know must never be read as the next
// request: here each body hides a DELETE of a stored file, which must not run.
TEST_F(Frame, BodiesOfUnknownFramingAreRefusedNotReadAsRequests) {
    const std::string boundary = "frameBoundary";
    const std::string smuggled = "DELETE /api/files/keep.txt HTTP/1.1\r\nHost: x\r\n\r\n";
    struct Case {
        std::string what, head, body;
        unsigned status;
    };
    // Any coding list that is not exactly "chunked" gets 501, even "gzip, chunked" ending in
    // chunked. Duplicate Transfer-Encoding fields, a missing Host on HTTP/1.1 and two Host fields
    // get 400. "0\r\n\r\n" is an empty chunked body, so whatever follows it would be a separate
    // request.
    const Case cases[] = {
        {"gzip", "POST /api/nothing HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n", smuggled, 501},
        {"xchunked", "POST /api/nothing HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n", smuggled, 501},
        {"chunked, identity", "POST /api/nothing HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n",
         smuggled, 501},
        {"identity", "POST /api/nothing HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n", smuggled, 501},
        {"gzip, chunked", "POST /api/nothing HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n",
         "0\r\n\r\n" + smuggled, 501},
        {"two fields", "POST /api/nothing HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n",
         "0\r\n\r\n" + smuggled, 400},  // refused by the parser itself
        {"HTTP/1.0 gzip", "POST /api/nothing HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: gzip\r\n",
         smuggled, 501},
        {"no Host", "POST /api/nothing HTTP/1.1\r\nContent-Length: 0\r\n", smuggled, 400},
        {"no Host, chunked", "POST /api/nothing HTTP/1.1\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n" + smuggled,
         400},
        {"two Hosts", "GET /api/nothing HTTP/1.1\r\nHost: x\r\nHost: y\r\n", smuggled, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto up = server->request("POST", "/api/files", bb::multipartBody(boundary, "file", "keep.txt", "kept"),
                                  {{"Content-Type", "multipart/form-data; boundary=" + boundary}});
        // ASSERT stops the pass if the upload fails, because the file check below would otherwise
        // prove nothing.
        ASSERT_EQ(up.status, 200) << up.body;
        // The expected answer is byte-exact, and its length is the reason text's size. "501 Not
        // Implemented" is 19 bytes and "400 Bad Request" is 15.
        std::string reason = c.status == 501 ? "501 Not Implemented" : "400 Bad Request";
        // One plain answer, and nothing after it: the connection closes.
        EXPECT_EQ(server->raw(c.head + "\r\n" + c.body),
                  "HTTP/1.1 " + reason + "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n" +
                      "Content-Length: " + std::to_string(reason.size()) + "\r\n\r\n" + reason);
        EXPECT_EQ(bb::readFile(server->dataDir() + "/raw/sources/keep.txt"), "kept");
        EXPECT_EQ(server->request("DELETE", "/api/files/keep.txt").status, 200);
    }
    // HTTP/1.0 needs no Host, and "chunked" in any case is the one coding read.
    EXPECT_EQ(server->raw("GET /api/nothing HTTP/1.0\r\n\r\n").rfind("HTTP/1.1 404 ", 0), 0u);
    // Mixed-case "ChunKed" is accepted. The body is one chunk of size 1 holding "a", then the zero
    // chunk.
    std::string ok = server->raw("POST /api/nothing HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: ChunKed\r\n"
                                 "Connection: close\r\n\r\n1\r\na\r\n0\r\n\r\n");
    EXPECT_EQ(ok.rfind("HTTP/1.1 404 ", 0), 0u) << ok;
}

TEST_F(Frame, OversizedHeaderGets431) {
    // Over 1 MiB in all, and one field too large for a header store of 64 KiB fields.
    std::string many;
    // Each field is "X-F", one or two digits, ": ", 60000 bytes and CRLF, which is 60008 or 60009
    // bytes. Twenty come to 1200170 bytes, above 1048576 (1 MiB), though each field is under
    // 65536.
    for (int i = 0; i < 20; ++i) many += "X-F" + std::to_string(i) + ": " + std::string(60000, 'a') + "\r\n";
    // The second block is a single field of over 70000 bytes, which alone exceeds 64 KiB.
    for (const std::string& fields : {many, "X-Big: " + std::string(70000, 'a') + "\r\n"}) {
        std::string out = server->raw("GET /x HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n");
        EXPECT_EQ(out.rfind("HTTP/1.1 431 ", 0), 0u) << out.substr(0, 200);
    }
    // Just under 1 MiB in all is fine.
    std::string fine;
    // Sixteen fields total 10 × 60008 + 6 × 60009 = 960134 bytes, below 1 MiB.
    for (int i = 0; i < 16; ++i) fine += "X-F" + std::to_string(i) + ": " + std::string(60000, 'a') + "\r\n";
    std::string out = server->raw("GET /api/nothing HTTP/1.1\r\nHost: x\r\n" + fine + "Connection: close\r\n\r\n");
    EXPECT_EQ(out.rfind("HTTP/1.1 404 ", 0), 0u) << out.substr(0, 200);
}

TEST_F(Frame, ChunkedBodiesAreRead) {
    bb::Client c(server->port());
    // The chunked body "5\r\nhello\r\n0\r\n\r\n" must be consumed exactly, so the GET behind it is
    // read as its own request and both get 404.
    ASSERT_TRUE(c.send("POST /api/nothing HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                       "5\r\nhello\r\n0\r\n\r\n"
                       "GET /api/nothing HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto a = c.read();
    auto b = c.read();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->status, 404);
    EXPECT_EQ(b->status, 404);
}

TEST_F(Frame, UploadOverTheLimitIsRefusedAndTheConnectionCloses) {
    // The limit is decided from the header: no byte of the body needs to arrive.
    bb::Client c(server->port());
    // 104857601 is 100 × 1048576 + 1, one byte over 100 MiB. No body follows, so the refusal and
    // the close must come from the header alone.
    ASSERT_TRUE(c.send("POST /api/files HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                       "Content-Length: 104857601\r\n\r\n"));
    auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_GE(r->status, 400);
    EXPECT_EQ(r->headers["connection"], "close");
    EXPECT_TRUE(c.closedByPeer());
}

TEST_F(Frame, ChunkedUploadOverTheLimitIsCutOff) {
    bb::Client c(server->port());
    ASSERT_TRUE(c.send("POST /api/files HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"));
    std::string chunk(1 << 20, 'x');
    // The hex size "100000" is 1048576, matching the 1 << 20 chunk. Sending 101 chunks gives 101
    // MiB, one over the 100 MiB limit.
    std::string framed = "100000\r\n" + chunk + "\r\n";
    bool sent = true;
    // The loop stops at the first failed send, because a server that refuses may close the socket
    // before every chunk is written.
    for (int i = 0; i < 101 && sent; ++i) sent = c.send(framed);
    auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_GE(r->status, 400);
    EXPECT_EQ(r->headers["connection"], "close");
}

TEST_F(Frame, ExpectContinueIsHonoured) {
    bb::Client c(server->port());
    // Only the head is sent. The body "abc" follows the interim 100 answer and matches
    // Content-Length 3.
    ASSERT_TRUE(c.send("POST /api/nothing HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n"));
    // The interim answer comes before any byte of the body is sent.
    EXPECT_EQ(c.receive(), "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(c.send("abc"));
    auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
}

TEST_F(Frame, StalledConnectionsDoNotStallOthers) {
    // One connection stuck mid-body, one stuck mid-header, one idle.
    bb::Client body(server->port()), header(server->port()), idle(server->port());
    // This connection promises 1000 body bytes but sends 3, and the header connection stops
    // mid-value. New requests must still get answers meanwhile.
    ASSERT_TRUE(body.send("POST /api/nothing HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\nabc"));
    ASSERT_TRUE(header.send("GET /api/nothing HTTP/1.1\r\nHost: x\r\nX-Half: "));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(server->get("/api/nothing").status, 404);
    // The stuck ones carry on once their bytes arrive.
    ASSERT_TRUE(header.send("y\r\n\r\n"));
    auto h = header.read();
    ASSERT_TRUE(h);
    EXPECT_EQ(h->status, 404);
    EXPECT_EQ(idle.request("GET", "/api/nothing").status, 404);
}

TEST_F(Frame, ListensOnIPv6LoopbackToo) {
    // A raw IPv6 socket to ::1 on the server's port. The test skips if IPv6 sockets cannot be made
    // or the loopback is unusable, and fails on any other connect error.
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) GTEST_SKIP() << "no IPv6 here";
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(static_cast<uint16_t>(server->port()));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // errno is saved before close, which may overwrite it.
        int err = errno;
        ::close(fd);
        if (err == EADDRNOTAVAIL || err == ENETUNREACH || err == EAFNOSUPPORT) GTEST_SKIP() << "no IPv6 loopback";
        FAIL() << "connect [::1]: " << std::strerror(err);
    }
    std::string req = "OPTIONS /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
    char buf[512];
    // One recv of up to 512 bytes is enough to check the status line prefix.
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ::close(fd);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

}  // namespace
