#pragma once
// The zip container under a package: its central directory, and each member's
// bytes exactly as stored. Inflating and limits are the package's business.
// Read with plain pread calls: a text view of a small document is mostly
// process start, and a general zip library costs more to load than the read.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "result.h"

namespace scx {

struct ZipMember {
    std::string name;  // as stored, in UTF-8 (names in the old DOS code page are converted)
    uint64_t localOffset = 0;
    uint64_t compressed = 0;
    uint64_t size = 0;  // declared uncompressed size: a hint, never trusted
    uint32_t crc = 0;
    uint16_t method = 0;  // 0 stored, 8 deflated
    uint16_t flags = 0;
    bool encrypted() const { return (flags & 0x01) != 0; }  // any zip encryption sets bit 0
};

class ZipFile {
public:
    ZipFile() = default;
    ~ZipFile();
    ZipFile(ZipFile&& o) noexcept;
    ZipFile& operator=(ZipFile&& o) noexcept;

    // The archive open on fd, which it takes over. The error means it has no
    // readable central directory.
    static Result<ZipFile> open(int fd);

    const std::vector<ZipMember>& members() const { return members_; }

    // Two members whose stored bytes overlap (one stream counted many times is a
    // zip bomb), as indices into members(); none in an honest archive.
    std::optional<std::pair<size_t, size_t>> overlappingMembers() const;
    uint64_t fileSize() const { return fileSize_; }

    // A member's stored bytes, read piece by piece.
    class Reader {
    public:
        // Up to buf.size() bytes; 0 at the end of the member's data.
        Result<size_t> read(std::span<char> buf);

    private:
        friend class ZipFile;
        int fd_ = -1;
        uint64_t pos_ = 0, left_ = 0;
    };
    Result<Reader> reader(const ZipMember& m) const;

private:
    int fd_ = -1;
    uint64_t fileSize_ = 0;
    std::vector<ZipMember> members_;
};

}  // namespace scx
