/*
 * Remembers file digests under one mutex, keyed by name, and returns a digest only while its
 * FileIdentity from stat still matches. remember refuses identities that changed too recently, and
 * keepOnly prunes names that are no longer listed.
 */
#include "digest_cache.h"

#include <algorithm>

namespace {

// For example, 2 s and 5 ns give 2000000005.
int64_t nanoseconds(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

}  // namespace

FileIdentity identityOf(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
            nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

std::optional<std::string> DigestCache::find(const std::string& name, const FileIdentity& id) const {
    std::lock_guard lock(mu);
    auto it = entries.find(name);
    if (it == entries.end() || !(it->second.id == id)) return std::nullopt;
    return it->second.digest;
}

void DigestCache::remember(const std::string& name, const FileIdentity& id, std::string digest,
                           int64_t settledBeforeNs) {
    std::lock_guard lock(mu);
    // A change time at or after the cutoff also erases any older entry, so no stale digest remains
    // for that name.
    if (id.ctimeNs >= settledBeforeNs) {
        entries.erase(name);
        return;
    }
    entries.insert_or_assign(name, Entry{id, std::move(digest)});
}

void DigestCache::keepOnly(const std::vector<std::string>& names) {
    std::lock_guard lock(mu);
    // binary_search needs names sorted the way std::less compares std::string, which is byte
    // order.
    std::erase_if(entries, [&](const auto& e) { return !std::binary_search(names.begin(), names.end(), e.first); });
}
