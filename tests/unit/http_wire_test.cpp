// The answer's bytes, without a socket: framing fields are the wire's own.
#include <gtest/gtest.h>

#include <string>

#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "http_wire.h"
#include "socket_io.h"

namespace {

// The header with its Date line cut out (it changes every second).
std::string withoutDate(std::string header) {
    auto at = header.find("Date: ");
    if (at != std::string::npos) header.erase(at, header.find("\r\n", at) + 2 - at);
    return header;
}

TEST(HttpWire, ComposeFraming) {
    struct Case {
        const char* name;
        unsigned status;
        AnswerFraming framing;
        const char* want;  // without Date
    };
    const Case cases[] = {
        {"keep-alive 1.1", 200, {false, false, false}, "HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Length: 5\r\n\r\nhello"},
        {"close", 200, {false, true, false}, "HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello"},
        {"1.0 keep-alive", 200, {false, false, true},
         "HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nhello"},
        {"HEAD keeps the length, drops the body", 200, {true, false, false},
         "HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Length: 5\r\n\r\n"},
        {"304 has no length and no body", 304, {false, false, false}, "HTTP/1.1 304 Not Modified\r\nX-A: 1\r\n\r\n"},
        {"unknown status", 299, {false, false, false},
         "HTTP/1.1 299 status code 299\r\nX-A: 1\r\nContent-Length: 5\r\n\r\nhello"},
    };
    for (const auto& c : cases) {
        Response w;
        w.writeHeader(c.status);
        w.header().set("X-A", "1");
        // The handler's own framing never reaches the wire.
        w.header().set("Content-Length", "999");
        w.header().set("Connection", "upgrade");
        w.header().set("Transfer-Encoding", "chunked");
        w.write("hel");
        w.writePiece("lo");
        std::string out;
        composeResponse(w, c.framing, out);
        EXPECT_NE(out.find("\r\nDate: "), std::string::npos) << c.name;
        EXPECT_EQ(withoutDate(out), c.want) << c.name;
    }
}

TEST(HttpWire, FieldValueCannotStartALine) {
    Response w;
    w.header().set("Content-Disposition", "attachment; filename=\"a\r\nSet-Cookie: x\"");
    w.header().set("Date", "Thu, 01 Jan 1970 00:00:00 GMT");  // the handler's own Date stays, alone
    std::string out;
    composeHeader(w, {}, out);
    EXPECT_EQ(out,
              "HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=\"a  Set-Cookie: x\"\r\n"
              "Date: Thu, 01 Jan 1970 00:00:00 GMT\r\nContent-Length: 0\r\n\r\n");
}

TEST(HttpWire, Refusal) {
    EXPECT_EQ(refusalAnswer(431),
              "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Connection: close\r\nContent-Length: 35\r\n\r\n431 Request Header Fields Too Large");
}



// A streamed answer: chunked framing in place of a length, what the body
// already holds first, then each part as the source gives it, an empty part
// sending nothing, and the last chunk once the source ends.
TEST(HttpWire, StreamedAnswerGoesOutChunked) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    Response w;
    w.header().set("Content-Type", "text/event-stream");
    w.write("first\n");
    std::vector<std::string> parts = {"", "second\n", "third\n"};
    size_t next = 0;
    w.stream([&](std::string& part) {
        if (next == parts.size()) return false;
        part = parts[next++];
        return true;
    });
    std::string header;
    composeHeader(w, {}, header);
    EXPECT_NE(header.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
    EXPECT_EQ(header.find("Content-Length"), std::string::npos);
    ASSERT_FALSE(sendStream(fds[0], header, w));
    ::close(fds[0]);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[1], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    ::close(fds[1]);
    EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), "6\r\nfirst\n\r\n7\r\nsecond\n\r\n6\r\nthird\n\r\n0\r\n\r\n");
}

}  // namespace
