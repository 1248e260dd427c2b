#include "package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

#include "xml.h"

namespace scx {
namespace {

std::string normaliseName(std::string_view raw) {
    std::string s(raw);
    std::replace(s.begin(), s.end(), '\\', '/');
    size_t start = s.find_first_not_of('/');
    return start == std::string::npos ? std::string() : s.substr(start);
}

// Up to n bytes from offset on, fewer at the end of the file.
std::string readAt(int fd, size_t n, off_t offset) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd, out.data() + got, n - got, offset + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
}

// What a file that is not a zip most likely is, for a clear error. Reads the
// descriptor already checked to be a regular file, never the path again.
std::string describeNonZip(int fd, uint64_t fileSize) {
    std::string head = readAt(fd, 4096, 0);
    static const char ole[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    if (head.size() >= 8 && std::memcmp(head.data(), ole, 8) == 0) {
        // Encrypted OOXML lives in an OLE2 container with these UTF-16 stream names.
        std::string body = readAt(fd, static_cast<size_t>(fileSize), 0);
        static const char enc[] = "E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0";
        if (body.find(std::string_view(enc, sizeof enc - 1)) != std::string::npos)
            return "the document is encrypted (password-protected); it cannot be read without the password";
        return "this is a legacy binary Office file (Word/Excel/PowerPoint 97-2003, OLE2), not an Office Open XML package";
    }
    if (head.size() >= 4 && head.compare(0, 4, "PK\x03\x04") == 0)
        return "the zip archive is truncated or damaged (its central directory cannot be read)";
    if (head.size() >= 4 && head.compare(0, 4, "PK\x05\x06") == 0)
        return "the zip archive is empty";
    if (head.starts_with("%PDF")) return "this is a PDF file, not an Office Open XML package";
    if (head.starts_with("{\\rtf")) return "this is an RTF file, not an Office Open XML package";
    if (head.empty()) return "the file is empty";
    return "not a zip archive, so not an Office Open XML package";
}

const char* kindOfFile(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "a special file";
}

// Opens the input without blocking: a FIFO or a device would otherwise hang
// the open or the first read. Anything but a regular file is refused, so the
// non-blocking flag never reaches a read that could notice it.
Result<int> openRegular(const std::string& path, uint64_t& size) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return fail("cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return fail("cannot open " + path + ": " + std::strerror(e));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(path + ": this is " + std::string(kindOfFile(st.st_mode)) + ", not a regular file");
    }
    size = static_cast<uint64_t>(st.st_size);
    return fd;
}

}  // namespace

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view Relationship::kind() const {
    std::string_view t = type;
    size_t slash = t.rfind('/');
    return slash == std::string_view::npos ? t : t.substr(slash + 1);
}

std::string partDirectory(std::string_view partName) {
    size_t slash = partName.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(partName.substr(0, slash));
}

std::string relsPartName(std::string_view partName) {
    if (partName.empty()) return "_rels/.rels";
    std::string dir = partDirectory(partName);
    std::string file(partName.substr(dir.empty() ? 0 : dir.size() + 1));
    return (dir.empty() ? "" : dir + "/") + "_rels/" + file + ".rels";
}

std::string resolvePartName(std::string_view baseDir, std::string_view target) {
    std::string t;
    // Percent-decode (targets are URIs).
    for (size_t i = 0; i < target.size(); ++i) {
        if (target[i] == '%' && i + 2 < target.size() && std::isxdigit(static_cast<unsigned char>(target[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(target[i + 2]))) {
            t += static_cast<char>(std::stoi(std::string(target.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            t += target[i] == '\\' ? '/' : target[i];
        }
    }
    size_t hash = t.find('#');
    if (hash != std::string::npos) t.resize(hash);
    std::string full = !t.empty() && t[0] == '/' ? t : std::string(baseDir) + "/" + t;
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= full.size()) {
        size_t next = full.find('/', pos);
        if (next == std::string::npos) next = full.size();
        std::string seg = full.substr(pos, next - pos);
        if (seg == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        pos = next + 1;
    }
    std::string out;
    for (auto& p : parts) {
        if (!out.empty()) out += '/';
        out += p;
    }
    return out;
}

Result<std::string> readSourceFile(const std::string& path, uint64_t maxBytes) {
    uint64_t size = 0;
    auto fd = openRegular(path, size);
    if (!fd) return std::unexpected(fd.error());
    if (size > maxBytes) {
        ::close(*fd);
        return fail(path + ": the file holds " + std::to_string(size) + " bytes, more than the limit of " +
                    std::to_string(maxBytes) + " (raise it with --max-part-bytes N)");
    }
    std::string data = readAt(*fd, static_cast<size_t>(size), 0);
    ::close(*fd);
    return data;
}

Result<Package> Package::open(const std::string& path, const Limits& limits) {
    uint64_t size = 0;
    auto fd = openRegular(path, size);
    if (!fd) return std::unexpected(fd.error());
    // The zip reader owns (and on failure closes) its descriptor; the
    // description of a non-zip reads a second one of the same file.
    int spare = ::dup(*fd);
    auto z = ZipFile::open(*fd);
    if (!z) {
        std::string why = spare >= 0 ? describeNonZip(spare, size) : "not a zip archive, so not an Office Open XML package";
        if (spare >= 0) ::close(spare);
        return fail(path + ": " + why);
    }
    if (spare >= 0) ::close(spare);
    Package pkg;
    pkg.limits_ = limits;
    pkg.fileSize_ = z->fileSize();
    if (z->members().empty()) return fail(path + ": the zip archive is empty, so it holds no document");
    if (auto both = z->overlappingMembers())
        return fail(path + ": zip entries " + z->members()[both->first].name + " and " + z->members()[both->second].name +
                    " overlap (they share compressed bytes, a zip bomb?); refusing to read the package");
    const auto& members = z->members();
    for (size_t i = 0; i < members.size(); ++i) {
        const ZipMember& m = members[i];
        Entry e;
        e.name = normaliseName(m.name);
        if (e.name.empty() || e.name.back() == '/') continue;  // directories
        e.index = i;
        e.size = m.size;
        e.compressed = m.compressed;
        e.encrypted = m.encrypted();
        e.method = m.method;
        e.crc = m.crc;
        pkg.byName_.emplace(lowerAscii(e.name), pkg.entries_.size());
        pkg.entries_.push_back(std::move(e));
    }
    pkg.zip_ = std::move(*z);
    pkg.loadContentTypes();
    return pkg;
}

const Entry* Package::find(std::string_view partName) const {
    std::string key = lowerAscii(partName.starts_with("/") ? partName.substr(1) : partName);
    auto it = byName_.find(key);
    return it == byName_.end() ? nullptr : &entries_[it->second];
}

uint64_t Package::declaredUncompressed() const {
    uint64_t total = 0;
    for (auto& e : entries_) total += e.size;
    return total;
}

Result<std::string> Package::read(std::string_view partName) const {
    const Entry* e = find(partName);
    if (!e) return fail("part " + std::string(partName) + " is missing from the package");
    return read(*e);
}

namespace {

// Inflation goes in steps of at most kStep bytes and the limits are checked after
// each, so a bomb is stopped after a step or two of output, never after a huge read.
constexpr size_t kStep = 1u << 20;
constexpr size_t kSlack = 1u << 16;

// The bytes of a part as they are inflated, handed to the filter after every
// step. Sized once from the declared size (capped by the limits) so that a big
// part is never copied over; grown without zero-filling, as every byte is
// written before it is read, so pages past what is written are never touched.
class Sink {
public:
    Sink(ReadFilter* filter, size_t hint, uint64_t cap) : filter_(filter), cap_(cap) { grow(hint); }

    // Room for the next step, at most kStep bytes. A part as big as it says fills
    // its first buffer exactly; the buffer grows only once it is full.
    std::span<char> space() {
        if (out_.size() == have_)
            grow(std::max<size_t>(have_ + kSlack, std::min<uint64_t>(out_.size() * 2, cap_ + kStep)));
        return {out_.data() + have_, std::min(out_.size() - have_, kStep)};
    }
    void commit(size_t n) {
        have_ += n;
        if (filter_) have_ = filter_->process(out_.data(), have_, false);
    }
    // The filter has all it wants: the rest of the part need not be inflated.
    bool done() const { return filter_ && filter_->done(); }
    std::string finish() {
        if (filter_) have_ = filter_->process(out_.data(), have_, true);
        out_.resize(have_);
        return std::move(out_);
    }

private:
    void grow(size_t n) { out_.resize_and_overwrite(n, [](char*, size_t k) { return k; }); }
    ReadFilter* filter_;
    uint64_t cap_;  // what the limits let the part reach; the buffer never grows far past it
    std::string out_;
    size_t have_ = 0;
};

// Ends the inflater whichever way the read ends.
struct InflateEnder {
    z_stream* z;
    ~InflateEnder() { inflateEnd(z); }
};

}  // namespace

Result<std::string> Package::read(const Entry& e, ReadFilter* filter) const {
    if (e.encrypted) return fail("part " + e.name + " is encrypted (zip password protection)");
    if (e.method != kStored && e.method != kDeflated)
        return fail("part " + e.name + " uses compression method " + std::to_string(e.method) +
                    ", which packages never use (only stored and deflated parts are read)");
    auto raw = zip_.reader(zip_.members()[e.index]);
    if (!raw) return fail("part " + e.name + " cannot be read: " + raw.error().message);
    return e.method == kDeflated ? inflateDeflated(e, *raw, filter) : readStored(e, *raw, filter);
}

double Package::ratioAllowance(uint64_t compressedSoFar) const {
    return limits_.maxRatio * static_cast<double>(compressedSoFar) + static_cast<double>(limits_.ratioSlack);
}

std::string Package::overLimit(const Entry& e, uint64_t inflatedHere, uint64_t compressedSoFar) const {
    std::string limit;
    if (inflatedHere > limits_.maxPartBytes)
        limit = "inflates past the per-part limit of " + std::to_string(limits_.maxPartBytes) + " bytes";
    else if (inflated_ > limits_.maxTotalBytes)
        limit = "takes the package past the total limit of " + std::to_string(limits_.maxTotalBytes) + " inflated bytes";
    else if (static_cast<double>(inflatedHere) > ratioAllowance(compressedSoFar))
        limit = "inflates more than " + std::to_string(static_cast<int>(limits_.maxRatio)) + " times its compressed size";
    return limit.empty() ? limit : "part " + e.name + " " + limit + " (a zip bomb?); refusing to read it";
}

namespace {

// What a part may inflate to under the limits, for sizing buffers: the declared
// sizes are hints at most. The compressed size cannot honestly exceed the file.
uint64_t allowedSize(const Entry& e, const Limits& limits, uint64_t fileSize) {
    uint64_t compressed = std::max<uint64_t>(fileSize ? std::min(e.compressed, fileSize) : e.compressed, 1);
    double byRatio = limits.maxRatio * static_cast<double>(compressed);
    if (byRatio >= static_cast<double>(limits.maxPartBytes)) return limits.maxPartBytes;
    return std::min(limits.maxPartBytes, limits.ratioSlack + static_cast<uint64_t>(std::max(byRatio, 0.0)));
}

// A filter keeps only what it has not consumed yet, so its buffer starts at a few
// steps: reserving the whole part would count against the memory cap for nothing.
size_t firstAllocation(const Entry& e, uint64_t allowed, const ReadFilter* filter) {
    uint64_t most = filter ? 4 * kStep : 256ull << 20;
    return static_cast<size_t>(std::min<uint64_t>({e.size + 1, allowed + 1, most}));
}

}  // namespace

// Deflated parts (nearly all of them) are inflated in steps, so the ratio is known
// on the compressed bytes consumed so far, not only at the end.
Result<std::string> Package::inflateDeflated(const Entry& e, ZipFile::Reader& raw, ReadFilter* filter) const {
    auto damaged = [&e](const std::string& why) { return fail("part " + e.name + " is damaged: " + why); };
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return fail("part " + e.name + " cannot be read: out of memory");
    InflateEnder ender{&zs};
    const uint64_t allowed = allowedSize(e, limits_, fileSize_);
    Sink sink(filter, firstAllocation(e, allowed, filter), allowed);
    // Input in steps of at most 64 KiB, in a buffer no bigger than the part's data,
    // never zero-filled: a small part touches a page or two, not sixteen.
    const size_t inSize = static_cast<size_t>(std::clamp<uint64_t>(e.compressed, 1, 1u << 16));
    std::unique_ptr<unsigned char[]> in(new unsigned char[inSize]);
    uint64_t fed = 0;
    uint64_t inflatedHere = 0;
    bool inputDone = false;
    uLong crc = crc32(0, nullptr, 0);
    for (;;) {
        if (zs.avail_in == 0 && !inputDone) {
            auto got = raw.read({reinterpret_cast<char*>(in.get()), inSize});
            if (!got) return damaged(got.error().message);
            inputDone = *got == 0;
            zs.next_in = in.get();
            zs.avail_in = static_cast<uInt>(*got);
            fed += *got;
        }
        // No step inflates past what the ratio allows on the input consumed so far (and
        // one byte more, to be seen): zlib then consumes only what it needs, so a bomb
        // is refused after about ratioSlack bytes rather than after a whole step.
        std::span<char> space = sink.space();
        const double room = ratioAllowance(fed - zs.avail_in) - static_cast<double>(inflatedHere);
        if (room < static_cast<double>(space.size())) space = space.first(static_cast<size_t>(std::max(room, 0.0)) + 1);
        zs.next_out = reinterpret_cast<Bytef*>(space.data());
        zs.avail_out = static_cast<uInt>(space.size());
        int rc = inflate(&zs, Z_NO_FLUSH);
        size_t produced = space.size() - zs.avail_out;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(space.data()), static_cast<uInt>(produced));
        sink.commit(produced);
        inflatedHere += produced;
        inflated_ += produced;
        if (std::string limit = overLimit(e, inflatedHere, fed - zs.avail_in); !limit.empty()) return fail(limit);
        if (rc == Z_STREAM_END) break;
        if (sink.done()) return sink.finish();  // cut short on purpose: no CRC to check
        if (rc == Z_BUF_ERROR && (inputDone || zs.avail_in > 0)) return damaged("the compressed data ends too early");
        if (rc != Z_OK && rc != Z_BUF_ERROR) return damaged(std::string("Zlib error: ") + (zs.msg ? zs.msg : "invalid data"));
    }
    if (crc != e.crc) return damaged("CRC error");
    return sink.finish();
}

// Stored parts: their ratio is 1, so only the size limits can stop them.
Result<std::string> Package::readStored(const Entry& e, ZipFile::Reader& raw, ReadFilter* filter) const {
    const uint64_t allowed = allowedSize(e, limits_, fileSize_);
    Sink sink(filter, firstAllocation(e, allowed, filter), allowed);
    uint64_t readHere = 0;
    uLong crc = crc32(0, nullptr, 0);
    for (;;) {
        std::span<char> space = sink.space();
        auto got = raw.read(space);
        if (!got) return fail("part " + e.name + " is damaged: " + got.error().message);
        if (*got == 0) break;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(space.data()), static_cast<uInt>(*got));
        sink.commit(*got);
        readHere += *got;
        inflated_ += *got;
        if (std::string limit = overLimit(e, readHere, e.compressed); !limit.empty()) return fail(limit);
        if (sink.done()) return sink.finish();
    }
    if (crc != e.crc) return fail("part " + e.name + " is damaged: CRC error");
    return sink.finish();
}

void Package::loadContentTypes() {
    const Entry* e = find("[Content_Types].xml");
    if (!e) return;
    auto text = read(*e);
    if (!text) return;
    auto doc = parseXml(std::move(*text), e->name);
    if (!doc) return;
    contentTypesFound_ = true;
    for (pugi::xml_node n : (*doc)->document_element().children()) {
        std::string_view ln = localName(n);
        if (ln == "Default")
            defaults_[lowerAscii(n.attribute("Extension").value())] = n.attribute("ContentType").value();
        else if (ln == "Override")
            overrides_[lowerAscii(normaliseName(n.attribute("PartName").value()))] = n.attribute("ContentType").value();
    }
}

std::string Package::contentType(std::string_view partName) const {
    std::string key = lowerAscii(partName);
    if (auto it = overrides_.find(key); it != overrides_.end()) return it->second;
    size_t dot = key.rfind('.');
    if (dot != std::string::npos && key.find('/', dot) == std::string::npos)
        if (auto it = defaults_.find(key.substr(dot + 1)); it != defaults_.end()) return it->second;
    return {};
}

const std::vector<Relationship>& Package::relationships(std::string_view partName) const {
    if (auto it = rels_.find(partName); it != rels_.end()) return it->second;
    std::vector<Relationship> list;
    std::string relsName = relsPartName(partName);
    if (const Entry* e = find(relsName)) {
        if (auto text = read(*e)) {
            if (auto doc = parseXml(std::move(*text), relsName)) {
                std::string base = partDirectory(partName);
                for (pugi::xml_node n : (*doc)->document_element().children()) {
                    if (localName(n) != "Relationship") continue;
                    Relationship r;
                    r.id = n.attribute("Id").value();
                    r.type = n.attribute("Type").value();
                    std::string_view mode = n.attribute("TargetMode").value();
                    // A bare "#fragment" points inside the document, not at a part.
                    r.external = lowerAscii(mode) == "external" || std::string_view(n.attribute("Target").value()).starts_with("#");
                    r.target = r.external ? n.attribute("Target").value() : resolvePartName(base, n.attribute("Target").value());
                    list.push_back(std::move(r));
                }
            }
        }
    }
    return rels_.emplace(std::string(partName), std::move(list)).first->second;
}

const Relationship* Package::relationship(std::string_view partName, std::string_view id) const {
    for (auto& r : relationships(partName))
        if (r.id == id) return &r;
    return nullptr;
}

const Relationship* Package::relationshipOfKind(std::string_view partName, std::string_view kind) const {
    for (auto& r : relationships(partName))
        if (r.kind() == kind) return &r;
    return nullptr;
}

}  // namespace scx
