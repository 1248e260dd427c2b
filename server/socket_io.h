#pragma once
// Bytes to and from a socket, and nothing about what they mean. Its promise:
// a send returns only once every byte is out or the connection has failed,
// an interrupted call is retried, and every failure comes back as a
// boost::system::error_code (the idiom of the parser that reads through it).
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include "fs.h"
#include "http.h"

using IoError = boost::system::error_code;

// Writes to a vanished peer must fail with EPIPE, not kill the process: every
// thread that writes to a socket calls this first.
void blockPipeSignal();

void setBlocking(int fd, bool blocking);

// Whether the socket stays without data for kStallMs (a body this long without
// data counts as stalled).
inline constexpr int kStallMs = 100;
bool stalled(int fd);

// Sends every byte of the iovecs (they are consumed on the way).
IoError sendAll(int fd, iovec* iov, int count);
IoError sendAll(int fd, std::string_view data);

// Streams a byte range of a file: sendfile, or pread when the file system
// cannot. A file that ends early fails with eof: the promised length cannot
// then be kept, so the connection must close.
IoError sendFileRange(int sock, int file, uint64_t offset, uint64_t length);

// Sends an answer whose header bytes are already composed: with `withBody`,
// the body and text pieces go out together with the header, file pieces in
// between are streamed from disk.
IoError sendAnswer(int fd, std::string& header, const Response& w, bool withBody);

// Sends a streamed answer (Response::more) chunked: the header, what the
// body already holds, then each part as the source gives it, until it ends
// or the peer is gone. Text pieces only.
IoError sendStream(int fd, std::string& header, const Response& w);
// Closes the sending side after an answer the client may still be sending a
// body behind, and drains its input for a while: closing at once with unread
// input would reset the connection and could destroy the answer before the
// client reads it. The descriptor itself stays open.
void lingeringClose(int fd);

// A blocking socket as Beast's SyncReadStream; writes go through sendAll.
struct FdStream {
    explicit FdStream(int socket) : fd(socket) {}

    int fd;
    // Called when a read has waited kStallMs for data without any (then the read waits on).
    std::function<void()> onStall;

    template <class Buffers>
    size_t read_some(const Buffers& buffers, IoError& ec) {
        iovec iov[8];
        int n = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers) && n < 8; ++it) {
            boost::asio::mutable_buffer b = *it;
            if (b.size() == 0) continue;
            iov[n++] = iovec{b.data(), b.size()};
        }
        ec = {};
        if (n == 0) return 0;
        if (onStall && stalled(fd)) onStall();
        return readv(iov, n, ec);
    }

    // The concept asks for a throwing form too; every read here passes an error_code.
    template <class Buffers>
    size_t read_some(const Buffers& buffers) {
        IoError ec;
        size_t n = read_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }

private:
    size_t readv(iovec* iov, int n, IoError& ec);
};
