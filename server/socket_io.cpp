/*
 * Writes answers to and reads requests from raw sockets, with every call retried on EINTR and
 * failures returned as an IoError that is empty on success. sendAnswer gathers the header, body
 * and text pieces into vectored sendmsg calls through sendAll, and sends each file piece with
 * sendFileRange where it falls among them. sendStream writes a chunked body and pulls further
 * parts from the response's more() callback. lingeringClose shuts down writing and drains incoming
 * data.
 */
#include "socket_io.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <vector>

#include <boost/asio/error.hpp>

namespace {

// Each sendfile call moves at most 1 MiB, so a large range is sent in several calls.
constexpr size_t kFileChunk = 1 << 20;

IoError lastError() { return IoError(errno, boost::system::system_category()); }

}  // namespace

OpenFile::~OpenFile() {
    if (fd >= 0) ::close(fd);
}

void blockPipeSignal() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

void setBlocking(int fd, bool blocking) {
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// True only when nothing became readable within kStallMs. Data, a hangup or a poll error all
// return false.
bool stalled(int fd) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, kStallMs);
    while (r < 0 && errno == EINTR);
    return r == 0;
}

size_t FdStream::readv(iovec* iov, int n, IoError& ec) {
    for (;;) {
        // A single buffer uses recv and several use readv. A return of 0 means the peer closed,
        // and it is reported as eof in ec.
        ssize_t r = n == 1 ? ::recv(fd, iov[0].iov_base, iov[0].iov_len, 0) : ::readv(fd, iov, n);
        if (r > 0) return static_cast<size_t>(r);
        if (r == 0) {
            ec = boost::asio::error::eof;
            return 0;
        }
        if (errno == EINTR) continue;
        ec = lastError();
        return 0;
    }
}

IoError sendAll(int fd, iovec* iov, int count) {
    while (count > 0) {
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = static_cast<size_t>(count);
        // MSG_NOSIGNAL makes a closed peer return an error here instead of raising SIGPIPE.
        ssize_t r = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (r < 0) {
            if (errno == EINTR) continue;
            return lastError();
        }
        // The caller's iovec array is advanced in place past the sent bytes. With lengths 10 and
        // 20 and r = 15, the first entry is dropped and the second starts 5 bytes in with 15 bytes
        // left.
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
    return {};
}

IoError sendAll(int fd, std::string_view data) {
    iovec iov{const_cast<char*>(data.data()), data.size()};
    return sendAll(fd, &iov, 1);
}

IoError sendFileRange(int sock, int file, uint64_t offset, uint64_t length) {
    off_t off = static_cast<off_t>(offset);
    while (length > 0) {
        ssize_t r = ::sendfile(sock, file, &off, std::min<uint64_t>(length, kFileChunk));
        if (r > 0) {
            length -= static_cast<uint64_t>(r);
            continue;
        }
        // The file ended before the requested length was sent.
        if (r == 0) return boost::asio::error::eof;
        if (errno == EINTR) continue;
        if (errno != EINVAL && errno != ENOSYS) return lastError();
        // Fallback for files that sendfile refuses.
        std::string chunk(std::min<uint64_t>(length, 64 << 10), '\0');
        while (length > 0) {
            ssize_t n = ::pread(file, chunk.data(), std::min<uint64_t>(length, chunk.size()), off);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return lastError();
            if (n == 0) return boost::asio::error::eof;
            if (auto ec = sendAll(sock, std::string_view(chunk.data(), static_cast<size_t>(n)))) return ec;
            off += n;
            length -= static_cast<uint64_t>(n);
        }
    }
    return {};
}

IoError sendAnswer(int fd, std::string& header, const Response& w, bool withBody) {
    if (!withBody) return sendAll(fd, header);
    std::vector<iovec> iov;
    iov.reserve(2 + w.pieces().size());
    iov.push_back(iovec{header.data(), header.size()});
    if (!w.body().empty()) iov.push_back(iovec{const_cast<char*>(w.body().data()), w.body().size()});
    for (const auto& p : w.pieces()) {
        if (!p.file) {
            if (!p.text.empty()) iov.push_back(iovec{const_cast<char*>(p.text.data()), p.text.size()});
            continue;
        }
        // Text gathered so far goes out before the file range, so the bytes stay in response
        // order.
        if (!iov.empty())
            if (auto ec = sendAll(fd, iov.data(), static_cast<int>(iov.size()))) return ec;
        iov.clear();
        if (auto ec = sendFileRange(fd, p.file->fd, p.offset, p.length)) return ec;
    }
    if (iov.empty()) return {};
    return sendAll(fd, iov.data(), static_cast<int>(iov.size()));
}

namespace {

void appendChunk(std::string& out, std::string_view data) {
    if (data.empty()) return;
    char size[24];
    // The chunk size is written in hex, so 300 bytes give "12c\r\n". Empty data is skipped because
    // a zero-size chunk would end the stream.
    int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    out.append(size, static_cast<size_t>(n));
    out.append(data);
    out += "\r\n";
}

}  // namespace

IoError sendStream(int fd, std::string& header, const Response& w) {
    std::string out = std::move(header);
    appendChunk(out, w.body());
    for (const auto& p : w.pieces()) appendChunk(out, p.text);
    std::string part;
    for (;;) {
        if (auto ec = sendAll(fd, out)) return ec;
        out.clear();
        part.clear();
        // more() fills part and returns false when there is nothing more. The header and the first
        // chunks leave in one send.
        if (!w.more()(part)) break;
        appendChunk(out, part);
    }
    // The zero-size chunk ends the chunked body.
    return sendAll(fd, "0\r\n\r\n");
}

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
