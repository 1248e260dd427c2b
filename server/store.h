#pragma once
// Source store: the raw files under raw/sources, their SHA-256 change
// tracking against the digest cache, the compile operation and the
// operation log. No HTTP here: every operation gives a value or an Error.
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <ctime>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "digest_cache.h"
#include "result.h"
#include "types.h"

using HashCache = std::map<std::string, std::string>;  // file name -> 64 hex digits; byte order

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};
using AlignedBuffer = std::unique_ptr<char, FreeDeleter>;  // from posix_memalign

// An upload being written and digested while it arrives, before it has a
// name in the listing (Store::BeginUpload, then Store::AddUpload).
class Upload {
public:
    virtual ~Upload() = default;
    // The next bytes of the content.
    virtual void append(std::string_view data) = 0;
    virtual uint64_t size() const = 0;
};

// A stored file's modification time, to the second.
struct FileTime {
    std::string name;
    int64_t mtime = 0;     // seconds since the epoch
    std::string modified;  // the same in local time, "2026-08-04 09:05:07"
};

class Store {
public:
    // Forms the paths only; NewStore makes the directories and the log header.
    explicit Store(std::string baseDir);

    const std::string& BaseDir() const { return baseDir; }

    // Every file directly in rawDir, sorted by date text descending; absent
    // when nothing was listed, empty when rawDir cannot be read. A file is
    // read for its digest only when its identity on disk changed (DigestCache).
    OptList<RawFile> ListFiles();
    // The files of the listing with their times, in name order: one scan of
    // rawDir, no digests (the listing's date gives only the day).
    std::vector<FileTime> FileTimes() const;
    // Whether the file system can hold name as a file name: at most 255
    // bytes, no NUL. The error is the message shown to the client.
    static Status CheckName(std::string_view name);
    // Stores content under name (a plain file name), never replacing a file.
    Result<RawFile> AddFile(const std::string& name, std::string_view content);
    // AddFile in two steps, for content that arrives over time: BeginUpload
    // opens a file no listing shows (about sizeHint bytes are coming) and
    // takes no lock; AddUpload writes out the rest and then stores the upload
    // under the lock, exactly as AddFile stores content.
    Result<std::unique_ptr<Upload>> BeginUpload(const std::string& name, uint64_t sizeHint);
    Result<RawFile> AddUpload(const std::string& name, Upload& upload);
    Status DeleteFile(const std::string& name);
    bool FileExists(const std::string& name) const;
    std::string GetFilePath(const std::string& name) const;
    std::string GetTotalSize() const;

    // Records the digests of every pending file; the names in listing order,
    // absent when nothing was pending.
    OptList<std::string> Compile();
    CompileStatus GetCompileStatus();
    // Records one file's digest as compiled, only while digest is still the
    // file's own (NotFound: no such file; InvalidInput: it changed since),
    // and logs it as a compile of that file. A file already compiled at that
    // digest is left as it is, unlogged.
    Result<RawFile> MarkCompiled(const std::string& name, std::string_view digest);

    // Adds an entry stamped with now(): for changes made elsewhere (the wiki).
    void RecordLog(std::string type, std::string act, std::string det);

    // Newest first; absent when the log holds no entry, empty when unreadable.
    OptList<LogEntry> GetLogs() const;
    // The same entries one at a time, newest first, without holding them all
    // (the log only grows); false when the log cannot be read.
    bool ForEachLog(const std::function<void(const LogEntry&)>& each) const;

    // The clock behind upload names, dates and log times; tests set it.
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
    // A digest is kept across listings only for a file whose last change lies
    // this long before it was read; time stamps of a newer one may not yet tell
    // a further change (coarse clocks, two-second file systems). Tests shorten it.
    std::chrono::nanoseconds settleTime = std::chrono::seconds(2);
    // Files read for digests so far, by every listing together.
    uint64_t FilesDigested() const { return filesDigested; }
    // The digest a listing read for name, while the file keeps the identity
    // it had then (it had settled, so a change since would show); else none.
    std::optional<std::string> KnownDigest(const std::string& name, const FileIdentity& id) const {
        return digests.find(name, id);
    }

private:
    friend Result<std::unique_ptr<Store>> NewStore(const std::string& baseDir);

    void digestAhead(DigestCache& fresh);
    int64_t settledBefore() const;
    OptList<RawFile> listFilesLocked(const DigestCache& fresh);
    HashCache loadHashCache() const;
    void saveHashCache(const HashCache& cache) const;
    void writeLogHeader() const;
    void appendLog(const LogEntry& entry) const;
    RawFile makeRecord(const std::string& name, const std::string& digest, int64_t size, const std::string& date);

    std::string baseDir;
    std::string rawDir;
    std::string wikiDir;
    std::string logFile;
    std::string cacheFile;
    std::string tmpDir;  // uploads are written here when rawDir's file system has no O_TMPFILE

    // mu serialises listings (all but their hashing ahead), uploads, deletions,
    // compiles and counts, and so nextID, every read-modify-write of cacheFile
    // and every append to logFile.
    std::mutex mu;
    int64_t nextID = 1;  // guarded by mu
    DigestCache digests;  // by identity on disk; its own lock
    // hashMu lets one listing at a time hash without mu (digestAhead); the
    // second one then finds the digests of the first.
    std::mutex hashMu;
    std::vector<AlignedBuffer> hashBuffers;  // one per hashing worker; guarded by hashMu
    std::atomic<uint64_t> filesDigested{0};
};

Result<std::unique_ptr<Store>> NewStore(const std::string& baseDir);

// Helpers with byte-exact outputs, shared with the tests.
std::string formatSize(int64_t n);
std::string formatDate(std::time_t t);
std::string formatTimestamp(std::time_t t);
std::string formatDateTime(std::time_t t);  // "2026-08-04 09:05:07"
Result<std::string> computeSHA256(const std::string& path);
// The stored name for a taken name at a given local time: stem + "_HHMMSS" + extension,
// then "_2", "_3"... before the extension for further tries (attempt >= 2).
std::string suffixedName(std::string_view name, std::time_t t, int attempt);
// A plain entry name of a directory: not empty, ".", "..", no "/" or NUL.
bool isPlainName(std::string_view name);
