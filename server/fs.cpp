/*
 * POSIX file helpers: a descriptor owner, loops that finish whole reads and writes across short
 * transfers and EINTR, replacement of a file through a temporary sibling, recursive directory
 * creation and lexical path cleaning. Failures come back as Status or Result values built by
 * sysError, except in readToEnd, which reports through a bool and errno. replaceFileAtomically
 * chains the rest: UniqueFd owns the temporary, writeAll fills it, and syncParentDir makes the
 * rename durable.
 */
#include "fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

// The old descriptor is closed before the new one is taken, and the result of that close is
// dropped; callers who need it use close().
void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

// release() clears fd_ before ::close runs, so the object owns nothing afterwards even when the
// close fails.
int UniqueFd::close() {
    if (fd_ < 0) return 0;
    return ::close(release());
}

Status writeAll(int fd, std::string_view data, std::string_view path) {
    while (!data.empty()) {
        // A short write returns fewer bytes than asked, and the rest stays in data for the next
        // pass.
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(sysError("write", path));
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

Result<std::string> readWholeFile(const std::string& path) {
    UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!f) return std::unexpected(sysError("open", path));
    std::string out;
    struct stat st;
    // The size is only a capacity hint, since the loop reads until read returns 0; a file that
    // changes size meanwhile is still read to its end.
    if (::fstat(f.get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(f.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(sysError("read", path));
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

bool readToEnd(int fd, std::string& out, size_t expected) {
    constexpr size_t kStep = 64 << 10;
    // One byte over what is expected: the read that finds the end needs room.
    if (expected) out.reserve(out.size() + expected + 1);
    for (;;) {
        // The buffer grows by doubling, with kStep (64 KiB) as the least size. After reserving
        // expected+1, with expected 100, the first read takes all 100 bytes. The next read returns
        // 0 into the spare room without any further growth.
        if (out.size() == out.capacity()) out.reserve(std::max(kStep, out.capacity() * 2));
        size_t at = out.size();
        ssize_t n = 0;
        // No zero-filling: only what the read wrote is kept.
        out.resize_and_overwrite(out.capacity(), [&](char* p, size_t room) {
            // Only [at, room) is read into, so earlier bytes stay as they are. The returned length
            // drops the unread tail, and a failed read leaves the size at at.
            n = ::read(fd, p + at, room - at);
            return at + static_cast<size_t>(std::max<ssize_t>(n, 0));
        });
        if (n == 0) return true;
        // EINTR loops back with out unchanged.
        if (n < 0 && errno != EINTR) return false;
    }
}

Status replaceFileAtomically(const std::string& path, std::string_view data, mode_t mode, KeepMode keep) {
    // The pid and a counter keep concurrent writers, and leftovers of a crashed
    // process with the same pid, apart.
    static std::atomic<unsigned> counter{0};
    std::string tmp;
    UniqueFd f;
    // With O_EXCL, open fails with EEXIST on a name already taken, and the loop then tries the
    // next counter value, up to 100 times. Any other error stops it at once.
    for (int attempt = 0; attempt < 100 && !f; ++attempt) {
        tmp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        f.reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (!f && errno != EEXIST) break;
    }
    // tmp holds the last name tried, so the error names the open that failed.
    if (!f) return std::unexpected(sysError("open", tmp));
    // The descriptor is closed before the temporary is unlinked, so every failure after open
    // removes the file.
    auto cleanup = [&](Error e) -> Status {
        f.reset();
        ::unlink(tmp.c_str());
        return std::unexpected(std::move(e));
    };
    // A file written over keeps its permissions, as a truncating rewrite would.
    if (struct stat old; keep == KeepMode::Yes && ::stat(path.c_str(), &old) == 0 &&
                         ::fchmod(f.get(), old.st_mode & 07777) != 0) {
        return cleanup(sysError("chmod", tmp));
    }
    if (auto r = writeAll(f.get(), data, tmp); !r) return cleanup(r.error());
    // The data must be on disk before the rename, or a crash could leave path naming a file whose
    // content is not yet written.
    if (::fsync(f.get()) != 0) return cleanup(sysError("fsync", tmp));
    if (f.close() != 0) return cleanup(sysError("close", tmp));
    // rename swaps path in one step because the temporary lies in the same directory.
    if (::rename(tmp.c_str(), path.c_str()) != 0) return cleanup(sysError("rename", tmp));
    // Make the rename itself durable; a failure here loses nothing already written.
    syncParentDir(path);
    return {};
}

void syncParentDir(const std::string& path) {
    size_t slash = path.rfind('/');
    // "a.txt" gives ".", "/a.txt" gives "/", and "x/y/a.txt" gives "x/y".
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); d) ::fsync(d.get());
}

Status makeDirs(const std::string& path, mode_t mode) {
    struct stat st;
    // stat follows links, so a link to a directory counts as one.
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return std::unexpected(sysError("mkdir", path, ENOTDIR));
    }
    // Trailing slashes are skipped before the parent is looked for, so "a/b/" has parent "a". For
    // "/a" the slash is at 0, and no parent is made.
    size_t slash = path.find_last_not_of('/');
    slash = slash == std::string::npos ? std::string::npos : path.rfind('/', slash);
    if (slash != std::string::npos && slash > 0) {
        if (auto r = makeDirs(path.substr(0, slash), mode); !r) return r;
    }
    if (::mkdir(path.c_str(), mode) != 0) {
        int err = errno;
        // Another thread or process may have made it meanwhile.
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        return std::unexpected(sysError("mkdir", path, err));
    }
    return {};
}

std::string cleanFilePath(std::string_view p) {
    bool rooted = !p.empty() && p[0] == '/';
    std::vector<std::string_view> parts;
    size_t i = 0;
    // Using <= also visits the segment after a trailing slash, or the one empty segment of "".
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        std::string_view seg = p.substr(i, j - i);
        if (seg.empty() || seg == ".") {
        } else if (seg == "..") {
            // ".." pops the previous real segment. At the root it is dropped ("/.." gives "/"). In
            // a relative path with nothing left to pop it is kept, so "a/../.." gives "..".
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!rooted) parts.push_back(seg);
        } else {
            parts.push_back(seg);
        }
        i = j + 1;
    }
    std::string out = rooted ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out += '/';
        out += parts[k];
    }
    // An empty relative result, as from "a/..", becomes ".".
    if (out.empty()) out = ".";
    return out;
}

// An absolute b is joined below a, since the doubled slash goes away: ("/x", "/y") gives "/x/y". A
// ".." in b still climbs: ("/x", "../y") gives "/y".
std::string joinClean(std::string_view a, std::string_view b) {
    std::string s(a);
    s += '/';
    s += b;
    return cleanFilePath(s);
}
