#pragma once
// The journal beside the wiki data file: one record per change, each synced
// before the change is answered, so that a write costs an append instead of
// a rewrite of the whole file.
//
// Promise: a journal names the data file it was started on (device, inode,
// size, modification time) and is replayed only on top of that very file; a
// data file written since (our own fold, or a replacement from outside) makes
// the old journal void. A record is its length and CRC-32 on one line, then
// the payload and a line feed; a torn or damaged record ends the journal and
// is cut off before the next append.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

struct DataFileId {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtimeNs = 0;
    bool operator==(const DataFileId&) const = default;
};

// The identity of the file at path; nullopt when it cannot be queried.
std::optional<DataFileId> identityOf(const std::string& path);

class WikiJournal {
public:
    explicit WikiJournal(std::string path) : path(std::move(path)) {}
    ~WikiJournal();
    WikiJournal(const WikiJournal&) = delete;
    WikiJournal& operator=(const WikiJournal&) = delete;

    // The payloads of the records made on top of base, oldest first; none
    // when the journal is missing or belongs to another data file.
    std::vector<std::string> replay(const DataFileId& base);
    // Appends one record and syncs it; the first append on a new base starts
    // a fresh journal for it (written aside and renamed into place).
    Status append(const DataFileId& base, std::string_view payload);
    // The journal's size in bytes, 0 when none is open.
    uint64_t size() const { return bytes; }
    // Forgets the journal and removes its file (after a fold made it void).
    void discard();
    const std::string& file() const { return path; }

private:
    Status start(const DataFileId& base);
    void close();

    std::string path;
    int fd = -1;                         // open for appending on openBase
    std::optional<DataFileId> openBase;
    uint64_t bytes = 0;
};
