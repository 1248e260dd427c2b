#pragma once
// The server's one home for files: descriptors, whole writes and reads,
// atomic replacement, directory creation and path joining. Every error reads
// "<op> <path>: <strerror>" (sysError), naming the call that failed.
#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>

#include "result.h"

// Owns one descriptor and closes it once; -1 owns nothing.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    // Closes what is owned now and takes fd.
    void reset(int fd = -1);
    // Closes now and gives close's result, for callers to whom a failed close matters.
    int close();

private:
    int fd_;
};

// Writes all of data, going on after short writes and EINTR; the first
// failure is "write <path>: ...".
Status writeAll(int fd, std::string_view data, std::string_view path);

// The whole content of a file; "open <path>: ..." or "read <path>: ...".
Result<std::string> readWholeFile(const std::string& path);

// Reads fd to its end onto out, straight into its buffer (no bounce through
// a small one); `expected` is about how many bytes come (0 when unknown).
// False on a read error (errno tells), out then holding what came.
bool readToEnd(int fd, std::string& out, size_t expected = 0);

// What mode a replaced file gets: the one given, or that of the file it replaces.
enum class KeepMode { No, Yes };

// Writes a sibling "<path>.tmp-<pid>-<n>", fsyncs it, renames it over path and
// fsyncs the directory: path holds the old content or the new, never a part,
// and no temporary file is left behind on failure. Errors name the step:
// open, chmod, write, fsync, close, rename (on the temporary file).
Status replaceFileAtomically(const std::string& path, std::string_view data, mode_t mode = 0644,
                             KeepMode keep = KeepMode::No);

// Makes a rename or creation in path's directory durable (fsyncs the directory); best effort.
void syncParentDir(const std::string& path);

// mkdir -p: path and its missing parents with mode (before the umask); an
// existing directory is fine, anything else in the way is "mkdir <it>: Not a directory".
Status makeDirs(const std::string& path, mode_t mode = 0755);

// A file path in lexical normal form: no doubled "/", no "." parts, ".."
// resolved where it can be, no trailing "/", "." for nothing.
std::string cleanFilePath(std::string_view p);

// a + "/" + b, cleaned as above.
std::string joinClean(std::string_view a, std::string_view b);
