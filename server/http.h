#pragma once
// The request and answer as handlers see them. The connection layer
// (http_server) fills a Request from the socket and sends a Response back;
// handlers never touch a socket.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/beast/http/fields.hpp>

// Sees a request body while it arrives: after each read, on the
// connection's thread, with everything received so far. The view may move
// between calls (the buffer grows), but bytes once received never change.
class BodyWatcher {
public:
    virtual ~BodyWatcher() = default;
    virtual void received(std::string_view soFar) = 0;
    // The bytes of the body, [first, second), it has taken over for good: while
    // the body waits for more, the connection may let their memory go (they
    // then read as zeros), and whoever reads the body takes them from here.
    virtual std::pair<size_t, size_t> taken() const { return {0, 0}; }
};

struct Request {
    std::string method;    // exactly as sent ("get" is not "GET")
    std::string target;    // the request target as sent
    std::string path;      // the target's path, percent-escapes undone
    std::string rawPath;   // the target's path as sent
    std::string rawQuery;  // after "?", undecoded; empty when none
    boost::beast::http::fields headers;
    std::string body;
    // Set when the body could not be read whole (over the route's limit, or
    // broken framing); body then holds what was read. The connection closes
    // after the answer.
    std::optional<std::string> bodyError;
    // Set before the body is read (see BodyLimit) to follow it as it arrives.
    std::shared_ptr<BodyWatcher> bodyWatcher;
};

// An open file whose descriptor closes with the last reference.
struct OpenFile {
    int fd = -1;
    explicit OpenFile(int f) : fd(f) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile();
};

// A part of the answer body sent after Response::body: text, or a byte range
// of a file streamed from disk.
struct BodyPiece {
    std::string text;
    std::shared_ptr<OpenFile> file;
    uint64_t offset = 0;
    uint64_t length = 0;
};

class Response {
public:
    boost::beast::http::fields& header() { return headers_; }
    const boost::beast::http::fields& header() const { return headers_; }

    // Fixes the status; later calls are ignored (the status line is "sent").
    void writeHeader(unsigned status) {
        if (!statusSet_) { status_ = status; statusSet_ = true; }
    }
    // Appends to the body; without an earlier writeHeader the status is 200.
    void write(std::string_view data) {
        writeHeader(200);
        body_.append(data);
    }
    void writeFile(std::shared_ptr<OpenFile> f, uint64_t offset, uint64_t length) {
        writeHeader(200);
        pieces_.push_back(BodyPiece{{}, std::move(f), offset, length});
    }
    void writePiece(std::string text) {
        writeHeader(200);
        pieces_.push_back(BodyPiece{std::move(text), nullptr, 0, 0});
    }
    // Ask the connection to close after this answer.
    void closeAfter() { close_ = true; }
    // A body that goes on after body() and the pieces, for as long as the
    // source has more: each call fills the next part (empty: nothing yet) and
    // returns false once the body has ended. Sent chunked as it comes, on the
    // connection's own thread, so a route that streams is never quick.
    using More = std::function<bool(std::string&)>;
    void stream(More more) {
        writeHeader(200);
        more_ = std::move(more);
    }
    const More& more() const { return more_; }

    unsigned status() const { return statusSet_ ? status_ : 200; }
    const std::string& body() const { return body_; }
    const std::vector<BodyPiece>& pieces() const { return pieces_; }
    bool closeRequested() const { return close_; }
    uint64_t contentLength() const {
        uint64_t n = body_.size();
        for (const auto& p : pieces_) n += p.file ? p.length : p.text.size();
        return n;
    }

private:
    boost::beast::http::fields headers_;
    unsigned status_ = 200;
    bool statusSet_ = false;
    std::string body_;
    std::vector<BodyPiece> pieces_;
    bool close_ = false;
    More more_;
};

using Handler = std::function<void(Response&, Request&)>;
