#include "mcp/source_reader.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cstring>
#include <filesystem>

#include "formats.h"
#include "fs.h"
#include "json_writer.h"
#include "parser.h"
#include "scrivolex.h"
#include "store.h"

namespace mcp {

std::string sha256Hex(std::string_view bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out += kHex[md[i] >> 4];
        out += kHex[md[i] & 15];
    }
    return out;
}

namespace {

// Code points starting in 8 bytes: all but the continuation bytes (10xxxxxx).
int leadBytes(const char* p) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    uint64_t continuation = (x & ~(x << 1) & 0x8080808080808080ull) >> 7;  // one bit a byte
    return 8 - static_cast<int>((continuation * 0x0101010101010101ull) >> 56);
}

}  // namespace

void indexChars(SourceText& s) {
    s.steps.clear();
    const std::string& t = s.text;
    int64_t n = 0;
    size_t i = 0;
    while (i < t.size()) {
        // Eight bytes at a time while they cannot reach the next step's code point.
        int64_t next = static_cast<int64_t>(s.steps.size()) * SourceText::kCharStep;
        while (n + 8 <= next && i + 8 <= t.size()) {
            n += leadBytes(t.data() + i);
            i += 8;
        }
        for (size_t end = std::min(t.size(), i + 8); i < end; ++i) {
            if ((static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) continue;
            if (n % SourceText::kCharStep == 0) s.steps.push_back(i);
            ++n;
        }
    }
    s.chars = n;
}

size_t SourceText::byteAt(int64_t at) const {
    if (at >= chars) return text.size();
    size_t step = static_cast<size_t>(at / kCharStep);
    size_t i = steps[step];
    for (int64_t n = static_cast<int64_t>(step) * kCharStep; n < at; ++n) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return i;
}

namespace {

// A name the tool reads the source by, under the source's extension (the
// tool goes by it), removed when this goes: a private copy of the bytes, or a
// link to the stored file in a private directory.
struct TempName {
    std::string path;
    std::string dir;  // for a link
    ~TempName() {
        if (!path.empty()) ::unlink(path.c_str());
        if (!dir.empty()) ::rmdir(dir.c_str());
    }
};

std::string tempDir() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

std::string extensionOf(const std::string& name) {
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

// Copied by the kernel, file to file: the bytes never pass through here.
Result<std::unique_ptr<TempName>> copyOf(const std::string& name, int from) {
    std::string ext = extensionOf(name);
    std::string pattern = tempDir() + "/lorewell-source-XXXXXX" + ext;
    int fd = ::mkstemps(pattern.data(), static_cast<int>(ext.size()));
    if (fd < 0) return std::unexpected(sysError("mkstemps", pattern));
    auto copy = std::make_unique<TempName>();
    copy->path = pattern;
    UniqueFd to(fd);
    for (;;) {
        ssize_t n = ::sendfile(to.get(), from, nullptr, size_t{1} << 30);
        if (n == 0) break;
        if (n < 0 && errno != EINTR) return std::unexpected(sysError("sendfile", pattern));
    }
    return copy;
}

// The SHA-256 of a private file, and its size, read through a mapping.
Result<std::pair<std::string, size_t>> digestOf(const std::string& path) {
    UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st{};
    if (!f || ::fstat(f.get(), &st) != 0) return std::unexpected(sysError("open", path));
    size_t size = static_cast<size_t>(st.st_size);
    if (size == 0) return std::pair{sha256Hex({}), size};
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, f.get(), 0);
    if (p == MAP_FAILED) return std::unexpected(sysError("mmap", path));
    std::string digest = sha256Hex({static_cast<const char*>(p), size});
    ::munmap(p, size);
    return std::pair{std::move(digest), size};
}

Result<std::unique_ptr<TempName>> linkTo(const std::string& name, const std::string& target) {
    std::error_code ec;
    std::string absolute = std::filesystem::absolute(target, ec).string();
    if (ec) return std::unexpected(sysError("absolute", target, ec.value()));
    std::string dir = tempDir() + "/lorewell-source-XXXXXX";
    if (!::mkdtemp(dir.data())) return std::unexpected(sysError("mkdtemp", dir));
    auto link = std::make_unique<TempName>();
    link->dir = dir;
    std::string path = dir + "/source" + extensionOf(name);
    if (::symlink(absolute.c_str(), path.c_str()) != 0) return std::unexpected(sysError("symlink", path));
    link->path = path;
    return link;
}

bool sameIdentity(int fd, const std::string& path, const FileIdentity& id) {
    struct stat now{}, there{};
    return ::fstat(fd, &now) == 0 && identityOf(now) == id && ::stat(path.c_str(), &there) == 0 &&
           identityOf(there) == id;
}

}  // namespace

Result<std::string> SourceReader::convert(const std::string& toolPath, size_t bytes, std::string& view,
                                          const std::function<bool()>& cancelled) const {
    if (auto a = parser.available(); !a) return std::unexpected(a.error());
    Scrivolex& tool = *parser.Tool();
    // A document's text runs to a few times its compressed size; room that
    // stays unused is only address space.
    // A client that gives up on a long document stops the tool too.
    RunResult run = tool.execCommand({"view", toolPath, "markdown"}, std::min(bytes * 4, size_t{256} << 20), cancelled);
    view = "markdown";
    // A tool without the Markdown view refuses the view name; its text view still reads the document.
    if (run.error && run.output.find("unknown view") != std::string::npos) {
        run = tool.execCommand({"view", toolPath, "text"}, 0, cancelled);
        view = "text";
    }
    if (run.error && cancelled()) return fail(ErrorKind::InvalidInput, "已取消 / cancelled");
    if (run.error) return fail(ErrorKind::Unavailable, "文档转换失败 / conversion failed: " + run.error->message);
    return std::move(run.output);
}

std::shared_ptr<const SourceText> SourceReader::cachedText(const std::string& name, const std::string& digest) {
    std::lock_guard lock(mu);
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if ((*it)->digest == digest && (*it)->name == name) {
            cache.splice(cache.begin(), cache, it);
            return cache.front();
        }
    }
    return nullptr;
}

std::shared_ptr<const SourceText> SourceReader::keep(const std::string& name, std::string digest, std::string view,
                                                     std::string text) {
    auto out = std::make_shared<SourceText>();
    out->name = name;
    out->digest = std::move(digest);
    out->format = detectFormat(name);
    out->view = std::move(view);
    // Checked before copied: tool output is UTF-8 already, and a copy of megabytes is not free.
    out->text = isValidUtf8(text) ? std::move(text) : toValidUtf8(text);
    indexChars(*out);
    std::lock_guard lock(mu);
    cache.push_front(out);
    cached += out->text.size();
    while (cached > kCacheBytes && cache.size() > 1) {
        cached -= cache.back()->text.size();
        cache.pop_back();
    }
    return out;
}

Result<std::shared_ptr<const SourceText>> SourceReader::read(const std::string& name, CallControl& control) {
    auto missing = [&] { return fail(ErrorKind::NotFound, "文件不存在 / no such source: " + name); };
    if (!Store::CheckName(name) || !isPlainName(name) || !store.FileExists(name)) return missing();
    control.progress(0, 3, "reading");
    std::string path = store.GetFilePath(name);
    // Only a regular file: a FIFO or device would never end the read.
    UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st{};
    if (!f || ::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) return missing();
    FileIdentity id = identityOf(st);
    bool tool = IsToolSource(name);

    // A document whose digest a listing already read, unchanged since: the
    // tool reads the stored file itself, with nothing read, digested or
    // copied here. Still unchanged once the tool is done, it read those bytes.
    if (auto digest = tool ? store.KnownDigest(name, id) : std::nullopt) {
        if (auto hit = cachedText(name, *digest)) {
            control.progress(3, 3, "cached");
            return hit;
        }
        control.progress(1, 3, "converting");
        if (control.cancelled()) return fail(ErrorKind::InvalidInput, "已取消 / cancelled");
        if (auto link = linkTo(name, path)) {
            std::string view;
            auto text = convert((*link)->path, static_cast<size_t>(st.st_size), view, control.cancelled);
            if (sameIdentity(f.get(), path, id)) {
                if (!text) return std::unexpected(text.error());
                control.progress(3, 3, "done");
                return keep(name, std::move(*digest), std::move(view), std::move(*text));
            }
            // Changed meanwhile: read as any other.
            f.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
            if (!f || ::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) return missing();
        }
    }

    if (!tool) {
        // Text as it is: read once, digested, kept.
        std::string bytes;
        if (!readToEnd(f.get(), bytes, static_cast<size_t>(st.st_size))) return missing();
        std::string digest = sha256Hex(bytes);
        if (auto hit = cachedText(name, digest)) {
            control.progress(3, 3, "cached");
            return hit;
        }
        control.progress(1, 3, "converting");
        if (control.cancelled()) return fail(ErrorKind::InvalidInput, "已取消 / cancelled");
        if (!isValidUtf8(bytes)) return fail(ErrorKind::Unavailable, "不是文本文件 / not a text file: " + name);
        control.progress(3, 3, "done");
        return keep(name, std::move(digest), "plain", std::move(bytes));
    }

    // A private copy, digested: the tool converts exactly the bytes digested.
    auto copy = copyOf(name, f.get());
    if (!copy) return std::unexpected(copy.error());
    f.reset();
    auto digest = digestOf((*copy)->path);
    if (!digest) return std::unexpected(digest.error());
    if (auto hit = cachedText(name, digest->first)) {
        control.progress(3, 3, "cached");
        return hit;
    }
    control.progress(1, 3, "converting");
    if (control.cancelled()) return fail(ErrorKind::InvalidInput, "已取消 / cancelled");
    std::string view;
    auto text = convert((*copy)->path, digest->second, view, control.cancelled);
    if (!text) return std::unexpected(text.error());
    control.progress(3, 3, "done");
    return keep(name, std::move(digest->first), std::move(view), std::move(*text));
}

}  // namespace mcp
