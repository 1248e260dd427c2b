/*
 * Reads a zip archive's central directory with plain pread calls and hands out each member's
 * stored bytes. open finds the end record in a tail read of up to 65577 bytes. It takes the 32-bit
 * or ZIP64 directory location from that record, reads the directory from the tail or from the
 * file, and parses it into ZipMember records. overlappingMembers checks those records for shared
 * data, and reader turns one record into a Reader that preads its compressed bytes piece by piece.
 * The ZipFile owns the descriptor and closes it when destroyed, while a Reader holds only a copy
 * of it, so a Reader must not outlive its ZipFile.
 */
#include "zipfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace scx {
namespace {

// Record signatures and fixed sizes from the zip format: the end record is 22 bytes before its
// comment, the ZIP64 locator 20, the ZIP64 end record 56, a central header 46 and a local header
// 30.
constexpr uint32_t kCentralSig = 0x02014b50, kEndSig = 0x06054b50;
constexpr uint32_t kEnd64Sig = 0x06064b50, kEnd64LocatorSig = 0x07064b50;
constexpr size_t kEndSize = 22, kEnd64LocatorSize = 20, kEnd64Size = 56, kCentralSize = 46, kLocalSize = 30;
// General purpose bit 11, set when a name is stored as UTF-8.
constexpr uint16_t kUtf8Flag = 0x0800;

// Every zip integer is little-endian: the bytes 34 12 give 0x1234, and le32 and le64 join two
// halves with the low half first.
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const unsigned char* p) { return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16; }
uint64_t le64(const unsigned char* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }

// All of [off, off+n) or an error; a short read means the file ends early.
bool preadAll(int fd, void* buf, size_t n, uint64_t off) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        // pread may return fewer bytes than asked, so the loop advances buffer and offset by what
        // came and retries on EINTR; 0 (end of file) or any other error fails.
        ssize_t got = ::pread(fd, p, n, static_cast<off_t>(off));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
        off += static_cast<uint64_t>(got);
    }
    return true;
}

bool validUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // The lead byte's high bits give the sequence length: 0xxxxxxx gives 1, 110xxxxx gives 2,
        // 1110xxxx gives 3 and 11110xxx gives 4; a stray continuation byte or anything else gives
        // 0 and fails.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // A sequence cut off by the end of the string fails as well.
        if (len == 0 || i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

// Names without the UTF-8 flag that are not UTF-8 either are in the DOS code page.
std::string fromCp437(std::string_view s) {
    // Indexed by byte minus 0x80, covering bytes 0x80 to 0xFF; bytes below 0x80 pass through
    // unchanged.
    static const uint16_t high[128] = {
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
        0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
        0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
        0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
        0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
        0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
        0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
        0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
    };
    std::string out;
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
            continue;
        }
        uint16_t u = high[c - 0x80];
        // Each value fits in 16 bits, so two or three UTF-8 bytes are enough: 0x0100 gives C4 80,
        // and 0x3000 gives E3 80 80.
        if (u < 0x800) {
            out += static_cast<char>(0xC0 | u >> 6);
        } else {
            out += static_cast<char>(0xE0 | u >> 12);
            out += static_cast<char>(0x80 | (u >> 6 & 0x3F));
        }
        // The low six bits close the sequence after the lead byte, and after the middle byte for
        // three-byte values.
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
    return out;
}

// The directory as the end record, or the ZIP64 end record, states it: entry count, byte size and
// file offset.
struct Directory {
    uint64_t entries = 0, size = 0, offset = 0;
};

// The end record: the one that ends exactly at the end of the file with its
// comment, else (trailing bytes after the archive) the last one whose directory
// fits before it. A comment may itself contain the signature.
// The tail read for it is kept: for a small archive it holds the directory too.
bool findDirectory(int fd, uint64_t fileSize, Directory& dir, std::string& tail, uint64_t& tailStart) {
    if (fileSize < kEndSize) return false;
    // The end record is 22 bytes plus a comment of at most 0xFFFF bytes, and a ZIP64 locator may
    // sit just before it, so 65577 bytes (or the whole smaller file) hold both wherever they are.
    const uint64_t tailSize = std::min<uint64_t>(fileSize, kEndSize + 0xFFFF + kEnd64LocatorSize);
    tail.assign(tailSize, '\0');
    tailStart = fileSize - tailSize;
    if (!preadAll(fd, tail.data(), tailSize, tailStart)) return false;
    const auto* t = reinterpret_cast<const unsigned char*>(tail.data());
    // Fills d from the record at tail index i and accepts it only when both disk numbers are 0 and
    // the directory ends no later than the record that states it.
    auto plausible = [&](size_t i, Directory& d) {
        const uint64_t endPos = tailStart + i;
        d = {le16(t + i + 10), le32(t + i + 12), le32(t + i + 16)};
        if (le16(t + i + 4) != 0 || le16(t + i + 6) != 0) return false;  // split archives are not packages
        // A locator 20 bytes before the record takes over: its offset at +8 must point at or
        // before this record to a 56-byte ZIP64 end record with its own signature, and that
        // record's directory must end at or before it.
        if (i >= kEnd64LocatorSize && le32(t + i - kEnd64LocatorSize) == kEnd64LocatorSig) {
            uint64_t at = le64(t + i - kEnd64LocatorSize + 8);
            unsigned char z[kEnd64Size];
            if (at > endPos || !preadAll(fd, z, sizeof z, at) || le32(z) != kEnd64Sig) return false;
            d = {le64(z + 32), le64(z + 40), le64(z + 48)};
            return d.offset <= at && d.size <= at - d.offset;
        }
        return d.offset <= endPos && d.size <= endPos - d.offset;
    };
    // Two passes: first only a record whose comment length makes it end exactly at the file's end,
    // then any plausible one. For example, a 100-byte file with an empty comment matches at index
    // 78, because 78 + 22 + 0 = 100.
    for (bool exact : {true, false})
        for (size_t i = tailSize - kEndSize + 1; i-- > 0;) {
            if (le32(t + i) != kEndSig) continue;
            if (exact && i + kEndSize + le16(t + i + 20) != tailSize) continue;
            if (plausible(i, dir)) return true;
        }
    return false;
}

// Each member's fields; 64-bit values replace the saturated 32-bit ones.
bool parseDirectory(std::string_view cd, uint64_t count, std::vector<ZipMember>& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(cd.data());
    size_t pos = 0;
    // The reservation is capped by how many 46-byte headers cd could hold: a declared count of
    // 1000000 in a 460-byte directory reserves only 10.
    out.reserve(static_cast<size_t>(std::min<uint64_t>(count, cd.size() / kCentralSize)));
    for (uint64_t k = 0; k < count; ++k) {
        // pos never exceeds cd.size(), so these subtractions cannot wrap; a count larger than the
        // headers actually present fails here.
        if (cd.size() - pos < kCentralSize || le32(p + pos) != kCentralSig) return false;
        const unsigned char* h = p + pos;
        size_t nameLen = le16(h + 28), extraLen = le16(h + 30), commentLen = le16(h + 32);
        // The name, extra field and comment must all fit in what is left after the fixed header.
        if (cd.size() - pos - kCentralSize < nameLen + extraLen + commentLen) return false;
        ZipMember m;
        m.flags = le16(h + 8);
        m.method = le16(h + 10);
        m.crc = le32(h + 16);
        m.compressed = le32(h + 20);
        m.size = le32(h + 24);
        m.localOffset = le32(h + 42);
        std::string_view name(cd.data() + pos + kCentralSize, nameLen);
        // A name is kept as it is when flagged UTF-8 or when it already is valid UTF-8; any other
        // name is converted from the DOS code page.
        m.name = (m.flags & kUtf8Flag) || validUtf8(name) ? std::string(name) : fromCp437(name);
        const unsigned char* x = h + kCentralSize + nameLen;
        // Each extra block is a 2-byte id and a 2-byte length; a block running past the field ends
        // the scan but keeps the member.
        for (size_t e = 0; e + 4 <= extraLen;) {
            uint16_t id = le16(x + e), len = le16(x + e + 2);
            if (e + 4 + len > extraLen) break;
            // Block 0x0001 is the ZIP64 extra field. It holds 8-byte values only for fields
            // saturated at 0xFFFFFFFF, in the order uncompressed size, compressed size, local
            // offset. take passes over an unsaturated field without consuming bytes and stops once
            // fewer than 8 remain.
            if (id == 0x0001) {
                const unsigned char* v = x + e + 4;
                size_t left = len;
                auto take = [&](uint64_t& field) {
                    if (field != 0xFFFFFFFF || left < 8) return;
                    field = le64(v);
                    v += 8;
                    left -= 8;
                };
                take(m.size);
                take(m.compressed);
                take(m.localOffset);
            }
            e += 4 + len;
        }
        out.push_back(std::move(m));
        // Advancing by the whole record, comment included, lands on the next header.
        pos += kCentralSize + nameLen + extraLen + commentLen;
    }
    return true;
}

}  // namespace

ZipFile::~ZipFile() {
    if (fd_ >= 0) ::close(fd_);
}

// Members start at their defaults (fd_ is -1), so the assignment closes nothing before taking o's
// state.
ZipFile::ZipFile(ZipFile&& o) noexcept { *this = std::move(o); }

ZipFile& ZipFile::operator=(ZipFile&& o) noexcept {
    if (this == &o) return *this;
    // The descriptor held until now is closed before the other one is taken.
    if (fd_ >= 0) ::close(fd_);
    // o is left with -1, so its destructor does not close the descriptor that is now owned here.
    fd_ = std::exchange(o.fd_, -1);
    fileSize_ = o.fileSize_;
    members_ = std::move(o.members_);
    return *this;
}

Result<ZipFile> ZipFile::open(int fd) {
    ZipFile z;
    // z owns fd from here on, so every failure return below closes it through the destructor.
    z.fd_ = fd;
    struct stat st {};
    if (::fstat(z.fd_, &st) != 0 || !S_ISREG(st.st_mode)) return fail("not a regular file");
    z.fileSize_ = static_cast<uint64_t>(st.st_size);
    Directory dir;
    std::string tail;
    uint64_t tailStart = 0;
    if (!findDirectory(z.fd_, z.fileSize_, dir, tail, tailStart)) return fail("no central directory");
    std::string_view cd;
    std::string read;
    // The directory is sliced from the tail when it lies wholly inside it; for a file below 65577
    // bytes the tail is the whole file with tailStart 0, so no second read happens.
    if (dir.offset >= tailStart && dir.offset - tailStart + dir.size <= tail.size()) {
        cd = std::string_view(tail).substr(static_cast<size_t>(dir.offset - tailStart), static_cast<size_t>(dir.size));
    } else {
        // read must live to the end of open because cd views it.
        read.assign(dir.size, '\0');
        if (!preadAll(z.fd_, read.data(), read.size(), dir.offset)) return fail("the central directory cannot be read");
        cd = read;
    }
    if (!parseDirectory(cd, dir.entries, z.members_)) return fail("the central directory is damaged");
    return z;
}

std::optional<std::pair<size_t, size_t>> ZipFile::overlappingMembers() const {
    std::vector<size_t> order(members_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Indices are sorted by local offset, and equal offsets keep directory order, so the pair
    // returned indexes members().
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return members_[a].localOffset < members_[b].localOffset; });
    // A member takes at least its fixed local header and its compressed bytes (its
    // name, extra field and descriptor only add to that), so less than that between
    // two starts is an overlap for certain. The span reaching furthest so far is kept.
    uint64_t reach = 0;
    size_t reacher = 0;
    for (size_t k = 0; k < order.size(); ++k) {
        const ZipMember& m = members_[order[k]];
        // The comparison is against the furthest end seen so far: A at 0 with 100 compressed bytes
        // reaches 130, so B at 120 returns the pair (A, B).
        if (k > 0 && m.localOffset < reach) return std::make_pair(reacher, order[k]);
        // The compressed size is capped at the file size before the span is added to the offset.
        uint64_t end = m.localOffset + kLocalSize + std::min(m.compressed, fileSize_);
        if (end > reach) reach = end, reacher = order[k];
    }
    return std::nullopt;
}

Result<ZipFile::Reader> ZipFile::reader(const ZipMember& m) const {
    // Lenient on purpose: a damaged signature or a compressed size running past the
    // end still lets a deflate stream that ends in time be read; the inflater and
    // the CRC judge the bytes.
    unsigned char h[kLocalSize];
    if (m.localOffset > fileSize_ || !preadAll(fd_, h, sizeof h, m.localOffset))
        return fail("its local header is missing");
    // Data starts after the local header's own name (length at +26) and extra field (length at
    // +28), which may differ in length from the central copies.
    uint64_t start = m.localOffset + kLocalSize + le16(h + 26) + le16(h + 28);
    if (start > fileSize_) return fail("its data starts past the end of the file");
    Reader r;
    r.fd_ = fd_;
    r.pos_ = start;
    // left_ is capped to the bytes remaining in the file, so a declared size past the end reads
    // only what is there.
    r.left_ = std::min(m.compressed, fileSize_ - start);
    return r;
}

Result<size_t> ZipFile::Reader::read(std::span<char> buf) {
    // want is 0 once left_ is spent or when the buffer is empty, and that 0 reports the end.
    size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), left_));
    if (want == 0) return 0;
    for (;;) {
        // One pread per call; a short result is returned as it is, and the caller reads again.
        ssize_t got = ::pread(fd_, buf.data(), want, static_cast<off_t>(pos_));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(std::strerror(errno));
        // Because left_ was capped at open time, a 0 here means the file is now shorter than it
        // was.
        if (got == 0) return fail("the file ends early");
        pos_ += static_cast<uint64_t>(got);
        left_ -= static_cast<uint64_t>(got);
        return static_cast<size_t>(got);
    }
}

}  // namespace scx
