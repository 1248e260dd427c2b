/*
 * Keeps an append-only record file tied to the identity of one data file. headerOf puts that
 * identity in the first line, replay returns the payload of every whole record after a matching
 * header and keeps the descriptor at the end of the last one, and append writes records, first
 * calling start when nothing is open or the base differs. fd, openBase and bytes are shared state.
 * bytes is the offset just past the last synced record, and a failed append truncates back to it.
 * close resets all three, so replay and start each begin from nothing.
 */
#include "wiki_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>

#include <boost/crc.hpp>

#include "fs.h"

namespace {

constexpr std::string_view kMagic = "lorewell-wiki-journal 1";

// The size and the nanosecond mtime are part of the header, so any write to the data file changes
// it, and replay's prefix test then treats the old journal as void.
std::string headerOf(const DataFileId& id) {
    return std::string(kMagic) + " " + std::to_string(id.dev) + " " + std::to_string(id.ino) + " " +
           std::to_string(id.size) + " " + std::to_string(id.mtimeNs) + "\n";
}

uint32_t crcOf(std::string_view s) {
    boost::crc_32_type crc;
    crc.process_bytes(s.data(), s.size());
    return crc.checksum();
}

}  // namespace

// mtime as a single count of nanoseconds (seconds times 10^9 plus the nanosecond part), so two
// writes in the same second still compare unequal when their timestamps differ.
std::optional<DataFileId> identityOf(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return DataFileId{st.st_dev, st.st_ino, st.st_size,
                        static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

WikiJournal::~WikiJournal() { close(); }

void WikiJournal::close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    openBase.reset();
    bytes = 0;
}

// Reads the whole file, then walks the records in order. The walk stops at the first record whose
// head line does not parse, whose payload runs past the end or lacks its line feed, or whose CRC
// differs. Example: head "5 <crc>\n" advances at by the head's length plus 5 payload bytes plus 1.
std::vector<std::string> WikiJournal::replay(const DataFileId& base) {
    close();
    std::vector<std::string> out;
    // Read-write, because the same descriptor is kept for appending and may be truncated.
    int rfd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (rfd < 0) return out;
    std::string text;
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(rfd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    std::string header = headerOf(base);
    if (!std::string_view(text).starts_with(header)) {
        ::close(rfd);  // another file's journal: void, left until a change replaces it
        return out;
    }
    size_t at = header.size();
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) break;
        unsigned long long len = 0;
        unsigned crc = 0;
        std::string line = text.substr(at, nl - at);
        if (std::sscanf(line.c_str(), "%llu %x", &len, &crc) != 2) break;
        size_t start = nl + 1;
        // Compares against the remaining length before adding, so a huge len cannot overflow the
        // offset arithmetic.
        if (len > text.size() - start || text.size() - start - len < 1 || text[start + len] != '\n') break;
        std::string_view payload(text.data() + start, len);
        if (crcOf(payload) != crc) break;
        out.emplace_back(payload);
        at = start + len + 1;
    }
    // A torn tail is cut off so that the next record follows the last whole one.
    if (at < text.size() && ::ftruncate(rfd, static_cast<off_t>(at)) == 0) ::fsync(rfd);
    // If seeking fails, the journal stays closed and the next append starts a fresh one.
    if (::lseek(rfd, static_cast<off_t>(at), SEEK_SET) < 0) {
        ::close(rfd);
        return out;
    }
    fd = rfd;
    openBase = base;
    bytes = at;
    return out;
}

// The header is written and synced in a temporary file, which is then renamed over path, so path
// holds either the old journal or a complete new header. The pid and counter keep the temporary
// names apart.
Status WikiJournal::start(const DataFileId& base) {
    close();
    static std::atomic<unsigned> counter{0};
    std::string tmp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    int nfd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (nfd < 0) return std::unexpected(sysError("open", tmp));
    std::string header = headerOf(base);
    auto failed = [&](Error e) -> Status {
        ::close(nfd);
        ::unlink(tmp.c_str());
        return std::unexpected(std::move(e));
    };
    if (auto r = writeAll(nfd, header, tmp); !r) return failed(r.error());
    if (::fsync(nfd) != 0) return failed(sysError("fsync", tmp));
    if (::rename(tmp.c_str(), path.c_str()) != 0) return failed(sysError("rename", tmp));
    syncParentDir(path);
    fd = nfd;
    openBase = base;
    bytes = header.size();
    return {};
}

Status WikiJournal::append(const DataFileId& base, std::string_view payload) {
    // A rewritten data file gets a new journal, so no record is ever appended under a header
    // naming another file.
    if (fd < 0 || openBase != base) {
        if (auto r = start(base); !r) return r;
    }
    char head[64];
    // Size in decimal and CRC as eight hex digits, the pair that replay's "%llu %x" reads back.
    int n = std::snprintf(head, sizeof head, "%zu %08x\n", payload.size(), crcOf(payload));
    std::string record;
    record.reserve(static_cast<size_t>(n) + payload.size() + 1);
    record.append(head, static_cast<size_t>(n));
    record += payload;
    record += '\n';
    if (auto r = writeAll(fd, record, path); !r) {
        // Whatever part went out is cut off again; the record never happened.
        (void)!::ftruncate(fd, static_cast<off_t>(bytes));
        ::lseek(fd, static_cast<off_t>(bytes), SEEK_SET);
        return r;
    }
    if (::fdatasync(fd) != 0) {
        Error e = sysError("fsync", path);
        (void)!::ftruncate(fd, static_cast<off_t>(bytes));
        ::lseek(fd, static_cast<off_t>(bytes), SEEK_SET);
        return std::unexpected(std::move(e));
    }
    // Counted only after the sync succeeds, so bytes always falls on a record boundary.
    bytes += record.size();
    return {};
}

void WikiJournal::discard() {
    close();
    ::unlink(path.c_str());
}
