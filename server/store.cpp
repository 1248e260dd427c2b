#include "store.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "json_read.h"
#include "formats.h"
#include "fs.h"
#include "json_writer.h"
#include "log_text.h"
#include "unicode.h"

namespace {

// Large reads keep the per-call overhead small next to the hashing itself.
constexpr size_t kReadChunk = 2 << 20;  // one huge page
constexpr size_t kWriteChunk = 8 << 20;
constexpr size_t kDirectMin = 1 << 20;     // smaller uploads are written through the page cache
constexpr size_t kDirectAlign = 4096;      // O_DIRECT offsets, lengths and addresses
constexpr size_t kBounceSize = 4 << 20;
constexpr size_t kNameMax = 255;  // bytes in one path element (NAME_MAX)

Result<std::string> hashFile(const std::string& path, unsigned char* buf, size_t size,
                             std::optional<FileIdentity>* readAs = nullptr);

constexpr size_t kHugePage = 2 << 20;

// A buffer aligned to 2 MiB and, unless told otherwise, put on huge pages:
// here a page fault per 4 KiB costs more than the hashing of the page.
AlignedBuffer allocateHuge(size_t size, bool huge = true) {
    void* p = nullptr;
    if (::posix_memalign(&p, kHugePage, size) != 0) return nullptr;
    if (huge) ::madvise(p, size, MADV_HUGEPAGE);
    return AlignedBuffer(static_cast<char*>(p));
}

bool hasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

class Sha256 {
public:
    Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(ctx_); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const void* p, size_t n) { EVP_DigestUpdate(ctx_, p, n); }
    std::string hex() {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx_, md, &len);
        static constexpr char digits[] = "0123456789abcdef";
        std::string out;
        out.reserve(len * 2);
        for (unsigned i = 0; i < len; ++i) {
            out += digits[md[i] >> 4];
            out += digits[md[i] & 0xF];
        }
        return out;
    }

private:
    EVP_MD_CTX* ctx_;
};

struct DirEntry {
    std::string name;
    unsigned char type;
};

// The entries of dir in byte order of their names, "." and ".." left out;
// none when the directory cannot be read.
std::optional<std::vector<DirEntry>> readDirSorted(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return std::nullopt;
    std::vector<DirEntry> out;
    for (;;) {
        errno = 0;
        struct dirent* e = ::readdir(d);
        if (!e) break;
        std::string_view n(e->d_name);
        if (n == "." || n == "..") continue;
        out.push_back({std::string(n), e->d_type});
    }
    int err = errno;
    ::closedir(d);
    if (err != 0) return std::nullopt;
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
}

unsigned usableCores() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

struct Candidate {
    std::string name;
    std::string path;
    struct stat st;                       // of the entry itself (a link is not followed)
    std::optional<FileIdentity> id;       // of what reading it reads
    std::optional<std::string> digest;
    std::optional<FileIdentity> readAs;   // set when it did not change while it was digested
    bool hashed = false;
};

// The entries of dir that a listing considers, in name order; none when the
// directory cannot be read.
std::optional<std::vector<Candidate>> scanDir(const std::string& dir) {
    auto entries = readDirSorted(dir);
    if (!entries) return std::nullopt;
    // Names looked up in the open directory: a path walk per file costs
    // more than the rest of an unchanged file's listing.
    UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!d) return std::nullopt;
    std::vector<Candidate> files;
    for (auto& e : *entries) {
        if (e.type == DT_DIR) continue;
        Candidate c;
        c.path = dir + "/" + e.name;
        if (::fstatat(d.get(), e.name.c_str(), &c.st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (e.type == DT_UNKNOWN && S_ISDIR(c.st.st_mode)) continue;
        struct stat target;  // a link's content is that of the file it leads to
        if (!S_ISLNK(c.st.st_mode)) c.id = identityOf(c.st);
        else if (::fstatat(d.get(), e.name.c_str(), &target, 0) == 0) c.id = identityOf(target);
        c.name = std::move(e.name);
        files.push_back(std::move(c));
    }
    return files;
}

int64_t realNowNs() {
    struct timespec t;
    ::clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Digests every candidate that has no digest yet, largest files first on all
// cores; each result lands in its own slot, so the outcome is that of a
// sequential pass. One read buffer per worker, kept by the caller between
// listings.
void hashAll(std::vector<Candidate>& files, std::vector<AlignedBuffer>& buffers) {
    std::vector<size_t> order;
    for (size_t i = 0; i < files.size(); ++i) {
        if (!files[i].digest) order.push_back(i);
    }
    if (order.empty()) return;
    for (size_t i : order) files[i].hashed = true;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return files[a].st.st_size > files[b].st.st_size; });
    size_t workers = std::min<size_t>(usableCores(), order.size());
    while (buffers.size() < workers) {
        AlignedBuffer b = allocateHuge(kReadChunk);
        if (!b) break;
        buffers.push_back(std::move(b));
    }
    if (buffers.empty()) {
        std::unique_ptr<unsigned char[]> buf(new unsigned char[kReadChunk]);
        for (size_t i : order) {
            Candidate& c = files[i];
            if (auto d = hashFile(c.path, buf.get(), kReadChunk, &c.readAs)) c.digest = std::move(*d);
        }
        return;
    }
    workers = std::min(workers, buffers.size());
    std::atomic<size_t> next{0};
    auto work = [&](unsigned char* buf) {
        for (size_t i; (i = next.fetch_add(1)) < order.size();) {
            Candidate& c = files[order[i]];
            if (auto d = hashFile(c.path, buf, kReadChunk, &c.readAs)) c.digest = std::move(*d);
        }
    };
    std::vector<std::thread> threads;
    for (size_t i = 1; i < workers; ++i) {
        try {
            threads.emplace_back(work, reinterpret_cast<unsigned char*>(buffers[i].get()));
        } catch (const std::system_error&) {
            break;  // fewer threads; this one still does the work
        }
    }
    work(reinterpret_cast<unsigned char*>(buffers[0].get()));
    for (auto& t : threads) t.join();
}

// Digests the candidates that have none yet and keeps each digest in kept
// (when its file had settled) and in fresh; gives how many files were read.
size_t digestMissing(std::vector<Candidate>& files, std::vector<AlignedBuffer>& buffers, DigestCache& kept,
                     int64_t settledBefore, DigestCache* fresh) {
    hashAll(files, buffers);
    size_t read = 0;
    for (const auto& c : files) {
        if (!c.hashed) continue;
        ++read;
        if (!c.digest || !c.readAs) continue;
        kept.remember(c.name, *c.readAs, *c.digest, settledBefore);
        if (fresh) fresh->remember(c.name, *c.readAs, *c.digest, INT64_MAX);
    }
    return read;
}

std::string statusFor(const HashCache& cache, const std::string& name, const std::string& digest, bool listing) {
    auto it = cache.find(name);
    if (it == cache.end()) return "new";
    if (it->second == digest) return "cached";
    return listing ? "changed" : "new";
}

struct tm localTime(std::time_t t) {
    struct tm tm{};
    ::localtime_r(&t, &tm);
    return tm;
}

}  // namespace

// ---- Helpers ------------------------------------------------------------

std::string formatSize(int64_t n) {
    char buf[64];
    if (n < 1024) std::snprintf(buf, sizeof buf, "%lldB", static_cast<long long>(n));
    else if (n < 1048576) std::snprintf(buf, sizeof buf, "%.0fK", static_cast<double>(n) / 1024);
    else if (n < 1073741824) std::snprintf(buf, sizeof buf, "%.1fM", static_cast<double>(n) / 1048576);
    else std::snprintf(buf, sizeof buf, "%.1fG", static_cast<double>(n) / 1073741824);
    return buf;
}

std::string formatDate(std::time_t t) {
    struct tm tm = localTime(t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d.%02d", tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

std::string formatTimestamp(std::time_t t) {
    struct tm tm = localTime(t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min);
    return buf;
}

std::string formatDateTime(std::time_t t) {
    struct tm tm = localTime(t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

namespace {

// Streams a file through SHA-256 with the caller's buffer; readAs, if given,
// gets the file's identity when it was the same after the read as before.
Result<std::string> hashFile(const std::string& path, unsigned char* buf, size_t size,
                             std::optional<FileIdentity>* readAs) {
    if (hasNul(path)) return std::unexpected(sysError("open", path, EINVAL));
    // A FIFO or device (or a link to one) would block the open or never end
    // the read, with the store's lock held: only regular files are read.
    UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!f) return std::unexpected(sysError("open", path));
    struct stat st;
    if (::fstat(f.get(), &st) != 0) return std::unexpected(sysError("stat", path));
    if (S_ISDIR(st.st_mode)) return std::unexpected(sysError("read", path, EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected(sysError("read", path, EINVAL));
    ::posix_fadvise(f.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256 h;
    for (;;) {
        ssize_t n = ::read(f.get(), buf, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(sysError("read", path));
        }
        if (n == 0) break;
        h.update(buf, static_cast<size_t>(n));
    }
    struct stat after;
    if (readAs && ::fstat(f.get(), &after) == 0 && identityOf(after) == identityOf(st)) *readAs = identityOf(st);
    return h.hex();
}

}  // namespace

Result<std::string> computeSHA256(const std::string& path) {
    std::unique_ptr<unsigned char[]> buf(new unsigned char[kReadChunk]);
    return hashFile(path, buf.get(), kReadChunk);
}

std::string suffixedName(std::string_view name, std::time_t t, int attempt) {
    size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && name.find('/', dot) != std::string_view::npos) dot = std::string_view::npos;
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
    std::string_view stem = name.substr(0, name.size() - ext.size());
    struct tm tm = localTime(t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "_%02d%02d%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string out(stem);
    out += buf;
    if (attempt >= 2) out += "_" + std::to_string(attempt);
    out += ext;
    return out;
}

bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos && !hasNul(name);
}

// ---- Store ----------------------------------------------------------------

Store::Store(std::string base)
    : baseDir(std::move(base)),
      rawDir(joinClean(baseDir, "raw/sources")),
      wikiDir(joinClean(baseDir, "wiki")),
      logFile(joinClean(baseDir, "log.md")),
      cacheFile(joinClean(baseDir, ".sha256cache.json")),
      tmpDir(joinClean(baseDir, ".tmp")) {}

Result<std::unique_ptr<Store>> NewStore(const std::string& baseDir) {
    auto s = std::make_unique<Store>(baseDir);
    for (const std::string& dir : {s->rawDir, s->wikiDir, cleanFilePath(baseDir)}) {
        if (auto r = makeDirs(dir, 0755); !r) return fail("创建目录失败 " + dir + ": " + r.error().message);
    }
    struct stat st;
    if (::stat(s->logFile.c_str(), &st) != 0 && errno == ENOENT) s->writeLogHeader();
    return s;
}

RawFile Store::makeRecord(const std::string& name, const std::string& digest, int64_t size, const std::string& date) {
    RawFile f;
    f.ID = nextID++;
    f.Name = name;
    f.Type = detectFormat(name);
    f.Size = formatSize(size);
    f.Hash = digest.substr(0, 6);
    f.FullHash = digest;
    f.Links = 0;
    f.Date = date;
    f.Path = joinClean(rawDir, name);
    return f;
}

OptList<RawFile> Store::ListFiles() {
    DigestCache fresh;
    digestAhead(fresh);
    std::lock_guard lock(mu);
    return listFilesLocked(fresh);
}

std::vector<FileTime> Store::FileTimes() const {
    std::vector<FileTime> out;
    auto files = scanDir(rawDir);
    if (!files) return out;
    for (const auto& c : *files) {
        if (!c.id) continue;  // a link that leads nowhere: the listing leaves it out too
        out.push_back({c.name, static_cast<int64_t>(c.st.st_mtim.tv_sec), formatDateTime(c.st.st_mtim.tv_sec)});
    }
    return out;
}

// The hashing of a listing, done before it takes the store's lock: the
// listing under the lock then only finds the digests, in digests or, for
// files changed too lately to be kept there, in fresh.
void Store::digestAhead(DigestCache& fresh) {
    std::lock_guard lock(hashMu);
    auto files = scanDir(rawDir);
    if (!files) return;
    for (auto& c : *files) {
        if (c.id) c.digest = digests.find(c.name, *c.id);
    }
    filesDigested += digestMissing(*files, hashBuffers, digests, settledBefore(), &fresh);
}

int64_t Store::settledBefore() const { return realNowNs() - settleTime.count(); }

OptList<RawFile> Store::listFilesLocked(const DigestCache& fresh) {
    auto files = scanDir(rawDir);
    if (!files) return std::vector<RawFile>{};
    HashCache cache = loadHashCache();

    std::vector<std::string> names;
    for (auto& c : *files) {
        names.push_back(c.name);
        if (!c.id) continue;
        c.digest = digests.find(c.name, *c.id);
        if (!c.digest) c.digest = fresh.find(c.name, *c.id);
    }
    digests.keepOnly(names);
    // Only what changed since digestAhead is read here, under the lock.
    std::vector<AlignedBuffer> buffers;
    filesDigested += digestMissing(*files, buffers, digests, settledBefore(), nullptr);

    std::vector<RawFile> out;
    out.reserve(files->size());
    for (const auto& c : *files) {
        if (!c.digest) continue;
        RawFile f = makeRecord(c.name, *c.digest, c.st.st_size, formatDate(c.st.st_mtim.tv_sec));
        f.Status = statusFor(cache, c.name, *c.digest, true);
        out.push_back(std::move(f));
    }
    // By the "MM.DD" text, newest first; equal dates keep name order.
    std::stable_sort(out.begin(), out.end(), [](const RawFile& a, const RawFile& b) { return a.Date > b.Date; });
    if (out.empty()) return std::nullopt;
    return out;
}

namespace {

// An upload being written to a file no listing can see: an unnamed file in
// rawDir when the file system allows, else a named one in tmpDir. The bytes
// are digested as they come; large uploads go to the disk on a thread of
// their own (past the page cache, whose fresh pages cost more than the copy
// here), so that writing overlaps with receiving.
class StagedUpload final : public Upload {
public:
    StagedUpload(std::string shown, bool direct) : shownPath(std::move(shown)), direct_(direct) {}
    ~StagedUpload() override {
        stopWriter();
        if (!tmpPath.empty()) ::unlink(tmpPath.c_str());
    }

    void append(std::string_view data) override {
        hash_.update(data.data(), data.size());
        if (!direct_) {
            if (!error_) {
                if (auto r = writeAt(fd.get(), data, size_, shownPath); !r) error_ = r.error();
            }
            size_ += data.size();
            return;
        }
        while (!data.empty()) {
            if (!current_.buf && !takeFreeBlock()) {
                size_ += data.size();  // no memory for a block: the error is kept
                return;
            }
            // Huge pages only once the upload has shown it is large: a small one
            // that stalls then holds what it sent, not a whole huge page.
            if (!current_.huge && size_ >= kHugePage) {
                size_t from = (current_.len + kHugePage - 1) & ~(kHugePage - 1);
                if (from < kBounceSize) ::madvise(current_.buf.get() + from, kBounceSize - from, MADV_HUGEPAGE);
                current_.huge = true;
            }
            size_t n = std::min(kBounceSize - current_.len, data.size());
            std::memcpy(current_.buf.get() + current_.len, data.data(), n);
            current_.len += n;
            size_ += n;
            data.remove_prefix(n);
            if (current_.len == kBounceSize) queueCurrent();
        }
    }
    uint64_t size() const override { return size_; }

    // Writes what is left, waits for the disk and digests; after this the
    // file holds exactly the content.
    Status finish() {
        if (direct_) {
            if (current_.len > 0) queueCurrent();
            stopWriter();
        }
        if (error_) return std::unexpected(*error_);
        // The data and what finds it (size, blocks); the name comes with the link.
        if (::fdatasync(fd.get()) != 0) return std::unexpected(sysError("fdatasync", shownPath));
        digest = hash_.hex();
        return {};
    }

    UniqueFd fd;
    std::string tmpPath;  // empty for an unnamed (O_TMPFILE) file
    std::string shownPath;
    std::string digest;

private:
    struct Block {
        AlignedBuffer buf;
        size_t len = 0;
        uint64_t offset = 0;
        bool huge = false;  // its untouched pages are advised onto huge pages
    };

    // Buffered writes start their write-back at once, so the closing fsync
    // has little left to wait for.
    static Status writeAt(int fd, std::string_view data, uint64_t offset, const std::string& shownPath) {
        while (!data.empty()) {
            size_t n = std::min(data.size(), kWriteChunk);
            ssize_t w = ::pwrite(fd, data.data(), n, static_cast<off_t>(offset));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return std::unexpected(sysError("write", shownPath));
            if (w == 0) return std::unexpected(sysError("write", shownPath, EIO));
            ::sync_file_range(fd, static_cast<off_t>(offset), w, SYNC_FILE_RANGE_WRITE);
            data.remove_prefix(static_cast<size_t>(w));
            offset += static_cast<uint64_t>(w);
        }
        return {};
    }

    bool takeFreeBlock() {
        std::unique_lock lock(mu_);
        if (free_.empty() && blocks_ < kBlocks) {
            AlignedBuffer b = allocateHuge(kBounceSize, false);
            if (!b) {
                if (!error_) error_ = sysError("write", shownPath, ENOMEM);
                return false;
            }
            ++blocks_;
            current_ = Block{std::move(b), 0, size_, false};
            return true;
        }
        cv_.wait(lock, [&] { return !free_.empty(); });
        current_ = std::move(free_.back());
        free_.pop_back();
        current_.len = 0;
        current_.offset = size_;
        return true;
    }

    void queueCurrent() {
        {
            std::lock_guard lock(mu_);
            full_.push_back(std::move(current_));
            if (!writer_.joinable()) {
                try {
                    writer_ = std::thread([this] { writerLoop(); });
                } catch (const std::system_error&) {
                    // No thread: write here instead.
                    Block b = std::move(full_.back());
                    full_.pop_back();
                    writeBlock(b);
                    free_.push_back(std::move(b));
                }
            }
        }
        current_ = Block{};
        cv_.notify_all();
    }

    void writerLoop() {
        std::unique_lock lock(mu_);
        for (;;) {
            cv_.wait(lock, [&] { return !full_.empty() || closing_; });
            if (full_.empty()) return;
            Block b = std::move(full_.front());
            full_.pop_front();
            lock.unlock();
            writeBlock(b);
            lock.lock();
            free_.push_back(std::move(b));
            cv_.notify_all();
        }
    }

    // Whole aligned blocks go straight to the disk; an unaligned tail, and
    // everything on a file system that refuses direct writes, the usual way.
    void writeBlock(const Block& b) {
        if (errorSeen()) return;
        size_t off = 0;
        if (directOn_) {
            while (b.len - off >= kDirectAlign) {
                size_t n = (b.len - off) & ~(kDirectAlign - 1);
                ssize_t w = ::pwrite(fd.get(), b.buf.get() + off, n, static_cast<off_t>(b.offset + off));
                if (w < 0 && errno == EINTR) continue;
                if (w < 0 && errno == EINVAL) break;  // direct writes not supported after all
                if (w < 0) return setError(sysError("write", shownPath));
                off += static_cast<size_t>(w);
                if (static_cast<size_t>(w) % kDirectAlign != 0) break;
            }
            if (off < b.len) {
                ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_DIRECT);
                directOn_ = false;
            }
        }
        if (off < b.len) {
            if (auto r = writeAt(fd.get(), std::string_view(b.buf.get() + off, b.len - off), b.offset + off, shownPath); !r)
                setError(r.error());
        }
    }

    bool errorSeen() {
        std::lock_guard lock(mu_);
        return error_.has_value();
    }
    void setError(Error e) {
        std::lock_guard lock(mu_);
        if (!error_) error_ = std::move(e);
    }

    void stopWriter() {
        {
            std::lock_guard lock(mu_);
            closing_ = true;
        }
        cv_.notify_all();
        if (writer_.joinable()) writer_.join();
    }

    static constexpr size_t kBlocks = 4;  // at most 16 MiB in flight

    Sha256 hash_;
    uint64_t size_ = 0;
    bool direct_;
    bool directOn_ = true;  // the file still has O_DIRECT set; writer thread only
    Block current_;         // being filled by append
    std::mutex mu_;         // guards everything below
    std::condition_variable cv_;
    std::deque<Block> full_;
    std::vector<Block> free_;
    size_t blocks_ = 0;
    bool closing_ = false;
    std::optional<Error> error_;
    std::thread writer_;
};

// Gives the staged file the name dest; fails with EEXIST rather than replace.
int linkStaged(const StagedUpload& s, const std::string& dest) {
    if (!s.tmpPath.empty()) return ::link(s.tmpPath.c_str(), dest.c_str());
    std::string proc = "/proc/self/fd/" + std::to_string(s.fd.get());
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, dest.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno == EEXIST) return -1;
    int err = errno;
    if (::linkat(s.fd.get(), "", AT_FDCWD, dest.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno != EEXIST) errno = err;
    return -1;
}

}  // namespace

Status Store::CheckName(std::string_view name) {
    if (name.size() > kNameMax) return fail(ErrorKind::InvalidInput, "文件名过长");
    if (hasNul(name)) return fail(ErrorKind::InvalidInput, "文件名含有无效字符");
    return {};
}

Result<std::unique_ptr<Upload>> Store::BeginUpload(const std::string& name, uint64_t sizeHint) {
    std::string shownPath = rawDir + "/" + name;
    if (hasNul(name)) return std::unexpected(wrap("创建文件失败: ", sysError("open", shownPath, EINVAL)));
    // An unnamed file would take any name; the link at the end would not.
    if (name.size() > kNameMax) return std::unexpected(wrap("创建文件失败: ", sysError("open", shownPath, ENAMETOOLONG)));
    static std::atomic<uint64_t> serial{0};
    int direct = sizeHint >= kDirectMin ? O_DIRECT : 0;
    int fd = ::open(rawDir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC | direct, 0666);
    if (fd < 0 && direct && errno == EINVAL) {
        direct = 0;
        fd = ::open(rawDir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    }
    auto staged = std::make_unique<StagedUpload>(shownPath, direct != 0);
    staged->fd.reset(fd);
    if (fd < 0) {
        int err = errno;
        if (err != EOPNOTSUPP && err != EISDIR && err != EINVAL)
            return std::unexpected(wrap("创建文件失败: ", sysError("open", shownPath, err)));
        if (auto r = makeDirs(tmpDir, 0755); !r) return std::unexpected(wrap("创建文件失败: ", r.error()));
        staged = std::make_unique<StagedUpload>(shownPath, false);
        staged->tmpPath = tmpDir + "/upload-" + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1));
        ::unlink(staged->tmpPath.c_str());
        staged->fd.reset(::open(staged->tmpPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!staged->fd) {
            int e = errno;
            staged->tmpPath.clear();
            return std::unexpected(wrap("创建文件失败: ", sysError("open", shownPath, e)));
        }
    }
    return staged;
}

Result<RawFile> Store::AddUpload(const std::string& name, Upload& upload) {
    auto& staged = static_cast<StagedUpload&>(upload);
    // The content is complete and on the disk before the lock is taken:
    // only naming, the record and the log entry need it.
    if (auto done = staged.finish(); !done) return std::unexpected(wrap("写入文件失败: ", done.error()));

    std::lock_guard lock(mu);
    std::time_t t = std::chrono::system_clock::to_time_t(now());
    std::string shownPath = rawDir + "/" + name;
    // The name itself when nothing answers to it, else the time-suffixed one;
    // a name that turns out taken moves on to the next, never over it.
    int attempt = 0;
    struct stat st;
    if (!isPlainName(name) || ::stat(shownPath.c_str(), &st) == 0) attempt = 1;
    std::string stored;
    for (;; ++attempt) {
        stored = attempt == 0 ? name : suffixedName(name, t, attempt);
        if (linkStaged(staged, rawDir + "/" + stored) == 0) break;
        int err = errno;
        if (err != EEXIST || attempt >= 100000)
            return std::unexpected(wrap("创建文件失败: ", sysError("link", rawDir + "/" + stored, err)));
    }

    if (::fstat(staged.fd.get(), &st) != 0) return std::unexpected(wrap("写入文件失败: ", sysError("stat", shownPath)));
    HashCache cache = loadHashCache();
    RawFile f = makeRecord(stored, staged.digest, st.st_size, formatDate(t));
    f.Status = statusFor(cache, stored, f.FullHash, false);

    appendLog(addedLogEntry(formatTimestamp(t), stored, formatSize(static_cast<int64_t>(staged.size()))));
    return f;
}

Result<RawFile> Store::AddFile(const std::string& name, std::string_view content) {
    auto upload = BeginUpload(name, content.size());
    if (!upload) return std::unexpected(upload.error());
    (*upload)->append(content);
    return AddUpload(name, **upload);
}

Status Store::DeleteFile(const std::string& name) {
    std::lock_guard lock(mu);
    std::string path = rawDir + "/" + name;
    if (!isPlainName(name)) return std::unexpected(wrap("删除失败: ", sysError("remove", path, ENOENT)));
    // A file, or else an empty directory. rmdir's error tells which was meant
    // unless it says "not a directory".
    if (::unlink(path.c_str()) != 0) {
        int unlinkErr = errno;
        if (::rmdir(path.c_str()) != 0) {
            int err = errno == ENOTDIR ? unlinkErr : errno;
            return std::unexpected(wrap("删除失败: ", sysError("remove", path, err)));
        }
    }
    HashCache cache = loadHashCache();
    cache.erase(name);
    saveHashCache(cache);
    appendLog(deletedLogEntry(formatTimestamp(std::chrono::system_clock::to_time_t(now())), name));
    return {};
}

bool Store::FileExists(const std::string& name) const {
    if (!isPlainName(name)) return false;
    struct stat st;
    return ::stat((rawDir + "/" + name).c_str(), &st) == 0;
}

std::string Store::GetFilePath(const std::string& name) const { return joinClean(rawDir, name); }

namespace {

// Sizes of everything below an open directory, links not followed.
int64_t treeSize(int dirFd) {
    DIR* d = ::fdopendir(dirFd);
    if (!d) {
        ::close(dirFd);
        return 0;
    }
    int64_t total = 0;
    while (struct dirent* e = ::readdir(d)) {
        std::string_view n(e->d_name);
        if (n == "." || n == "..") continue;
        struct stat st;
        if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            int sub = ::openat(dirFd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) total += treeSize(sub);
        } else {
            total += st.st_size;
        }
    }
    ::closedir(d);
    return total;
}

}  // namespace

std::string Store::GetTotalSize() const {
    struct stat st;
    if (::lstat(rawDir.c_str(), &st) != 0) return formatSize(0);
    if (!S_ISDIR(st.st_mode)) return formatSize(st.st_size);
    int fd = ::open(rawDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return formatSize(fd >= 0 ? treeSize(fd) : 0);
}

// ---- Digest cache -----------------------------------------------------------

HashCache Store::loadHashCache() const {
    HashCache cache;
    auto text = readWholeFile(cacheFile);
    if (!text) return cache;
    auto v = jsonread::parseDocument(*text);
    if (!v || !v->is_object()) return cache;
    for (const auto& m : v->get_object()) {
        std::string key = toValidUtf8(std::string_view(m.key().data(), m.key().size()));
        // A value that is not text never equals a digest.
        cache[std::move(key)] = m.value().is_string() ? jsonread::stringOf(m.value().get_string()) : std::string();
    }
    return cache;
}

void Store::saveHashCache(const HashCache& cache) const {
    JsonWriter w(JsonWriter::Layout::Indented);
    w.beginObject();
    for (const auto& [name, digest] : cache) {
        w.key(name);
        w.string(digest);
    }
    w.endObject();
    (void)replaceFileAtomically(cacheFile, w.str(), 0644);  // the cache is a hint: a failed save costs a rehash
}

// ---- Compile ---------------------------------------------------------------

OptList<std::string> Store::Compile() {
    DigestCache fresh;
    digestAhead(fresh);
    std::lock_guard lock(mu);
    OptList<RawFile> files = listFilesLocked(fresh);
    HashCache cache = loadHashCache();
    std::vector<std::string> names;
    if (files) {
        for (const auto& f : *files) {
            if (f.Status == "cached") continue;
            names.push_back(f.Name);
            cache[f.Name] = f.FullHash;
        }
    }
    if (names.empty()) return std::nullopt;
    saveHashCache(cache);

    appendLog(compiledLogEntry(formatTimestamp(std::chrono::system_clock::to_time_t(now())), names));
    return names;
}

Result<RawFile> Store::MarkCompiled(const std::string& name, std::string_view digest) {
    DigestCache fresh;
    digestAhead(fresh);
    std::lock_guard lock(mu);
    OptList<RawFile> files = listFilesLocked(fresh);
    const RawFile* file = nullptr;
    if (files) {
        auto it = std::ranges::find(*files, name, &RawFile::Name);
        if (it != files->end()) file = &*it;
    }
    if (!file) return fail(ErrorKind::NotFound, "文件不存在: " + name);
    if (file->FullHash != digest) return fail(ErrorKind::InvalidInput, "文件已更改: " + name);
    RawFile out = *file;
    if (out.Status == "cached") return out;
    HashCache cache = loadHashCache();
    cache[name] = out.FullHash;
    saveHashCache(cache);
    appendLog(compiledLogEntry(formatTimestamp(std::chrono::system_clock::to_time_t(now())), {name}));
    out.Status = "cached";
    return out;
}

CompileStatus Store::GetCompileStatus() {
    DigestCache fresh;
    digestAhead(fresh);
    std::lock_guard lock(mu);
    OptList<RawFile> files = listFilesLocked(fresh);
    CompileStatus s;
    if (!files) return s;
    for (const auto& f : *files) {
        ++s.Total;
        if (f.Status == "cached") ++s.Cached;
        else ++s.Pending;
    }
    return s;
}

// ---- Operation log -------------------------------------------------------------

void Store::writeLogHeader() const {
    UniqueFd f(::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (f) (void)writeAll(f.get(), kLogHeader, logFile);
}

// An entry lands whole or not at all: what a short write (a full disk) left
// is cut off again, and a file that ends inside a line (cut by a crash) gets
// its line feed first, so that no entry is ever glued onto a broken one.
void Store::appendLog(const LogEntry& entry) const {
    JsonWriter w;
    writeJson(w, entry);
    std::string line = w.take();
    line += '\n';
    UniqueFd f(::open(logFile.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!f) return;
    struct stat st;
    if (::fstat(f.get(), &st) != 0) return;
    char last = '\n';
    if (st.st_size > 0 && ::pread(f.get(), &last, 1, st.st_size - 1) != 1) return;
    if (last != '\n') line.insert(line.begin(), '\n');
    // Normally one write, so that a concurrent reader sees whole lines.
    if (!writeAll(f.get(), line, logFile)) (void)!::ftruncate(f.get(), st.st_size);
}

void Store::RecordLog(std::string type, std::string act, std::string det) {
    std::lock_guard lock(mu);  // appends to the log are serialised under mu
    appendLog({formatTimestamp(std::chrono::system_clock::to_time_t(now())), std::move(type), std::move(act),
               std::move(det)});
}

OptList<LogEntry> Store::GetLogs() const {
    std::vector<LogEntry> out;
    if (!ForEachLog([&out](const LogEntry& e) { out.push_back(e); })) return out;
    if (out.empty()) return std::nullopt;
    return out;
}

bool Store::ForEachLog(const std::function<void(const LogEntry&)>& each) const {
    auto text = readWholeFile(logFile);
    if (!text) return false;
    // Lines from the last to the first; one entry is decoded at a time.
    std::string_view all(*text);
    size_t end = all.size();
    for (;;) {
        size_t nl = end == 0 ? std::string_view::npos : all.rfind('\n', end - 1);
        size_t start = nl == std::string_view::npos ? 0 : nl + 1;
        std::string_view line = trimUnicodeSpace(all.substr(start, end - start));
        if (!line.empty() && line.front() == '{') {
            LogEntry e;
            auto v = jsonread::parseDocument(line);
            if (v && jsonread::decodeObject(*v, {jsonread::field("time", e.Time), jsonread::field("type", e.Type),
                                                 jsonread::field("act", e.Act), jsonread::field("det", e.Det)}))
                each(e);
        }
        if (nl == std::string_view::npos) return true;
        end = nl;
    }
}
