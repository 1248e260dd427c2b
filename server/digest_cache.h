#pragma once
// Digests of files remembered with what identifies their content on disk, so
// that a listing reads again only what may have changed. Any write to a file
// sets its change time to the present, and nothing sets it back (touch and
// utimensat included); with the device, inode, size and modification time it
// tells a file that may differ from one that cannot.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

struct FileIdentity {
    uint64_t dev = 0;
    uint64_t ino = 0;
    int64_t size = 0;
    int64_t mtimeNs = 0;
    int64_t ctimeNs = 0;

    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identityOf(const struct stat& st);

// Thread-safe; its lock is the innermost, taken around nothing else.
class DigestCache {
public:
    // The digest of name if the file still has the identity it was read with.
    std::optional<std::string> find(const std::string& name, const FileIdentity& id) const;
    // Keeps digest for a file read with identity id, unless the file changed
    // at or after settledBeforeNs (real time): time stamps are coarse, so a
    // change in the same tick as the last one could leave them all as they were.
    void remember(const std::string& name, const FileIdentity& id, std::string digest, int64_t settledBeforeNs);
    // Drops every name missing from names (sorted in byte order).
    void keepOnly(const std::vector<std::string>& names);

private:
    struct Entry {
        FileIdentity id;
        std::string digest;
    };
    mutable std::mutex mu;
    std::map<std::string, Entry, std::less<>> entries;  // guarded by mu
};
