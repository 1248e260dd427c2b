#include "mcp/source_reader.h"

#include <stdlib.h>
#include <unistd.h>

#include <openssl/evp.h>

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

void indexChars(SourceText& s) {
    s.steps.clear();
    int64_t n = 0;
    for (size_t i = 0; i < s.text.size(); ++i) {
        if ((static_cast<unsigned char>(s.text[i]) & 0xC0) == 0x80) continue;
        if (n % SourceText::kCharStep == 0) s.steps.push_back(i);
        ++n;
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

// A private copy of the bytes under the source's extension (the tool goes by
// it), removed when this goes.
struct TempCopy {
    std::string path;
    ~TempCopy() {
        if (!path.empty()) ::unlink(path.c_str());
    }
};

Result<std::unique_ptr<TempCopy>> writeCopy(const std::string& name, const std::string& bytes) {
    const char* tmp = std::getenv("TMPDIR");
    std::string ext;
    if (size_t dot = name.rfind('.'); dot != std::string::npos) ext = name.substr(dot);
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lorewell-source-XXXXXX" + ext;
    int fd = ::mkstemps(pattern.data(), static_cast<int>(ext.size()));
    if (fd < 0) return std::unexpected(sysError("mkstemps", pattern));
    auto copy = std::make_unique<TempCopy>();
    copy->path = pattern;
    UniqueFd f(fd);
    if (auto w = writeAll(fd, bytes, pattern); !w) return std::unexpected(w.error());
    return copy;
}

}  // namespace

Result<std::string> SourceReader::convert(const std::string& name, const std::string& bytes,
                                          std::string& view) const {
    if (!IsToolSource(name)) {
        if (!isValidUtf8(bytes)) return fail(ErrorKind::Unavailable, "不是文本文件 / not a text file: " + name);
        view = "plain";
        return bytes;
    }
    if (auto a = parser.available(); !a) return std::unexpected(a.error());
    auto copy = writeCopy(name, bytes);
    if (!copy) return std::unexpected(copy.error());
    Scrivolex& tool = *parser.Tool();
    RunResult run = tool.execCommand({"view", (*copy)->path, "markdown"});
    view = "markdown";
    // A tool without the Markdown view refuses the view name; its text view still reads the document.
    if (run.error && run.output.find("unknown view") != std::string::npos) {
        run = tool.execCommand({"view", (*copy)->path, "text"});
        view = "text";
    }
    if (run.error) return fail(ErrorKind::Unavailable, "文档转换失败 / conversion failed: " + run.error->message);
    return std::move(run.output);
}

Result<std::shared_ptr<const SourceText>> SourceReader::read(const std::string& name, CallControl& control) {
    if (!Store::CheckName(name) || !isPlainName(name) || !store.FileExists(name))
        return fail(ErrorKind::NotFound, "文件不存在 / no such source: " + name);
    control.progress(0, 3, "reading");
    auto bytes = readWholeFile(store.GetFilePath(name));
    if (!bytes) return fail(ErrorKind::NotFound, "文件不存在 / no such source: " + name);
    std::string digest = sha256Hex(*bytes);
    {
        std::lock_guard lock(mu);
        for (auto it = cache.begin(); it != cache.end(); ++it) {
            if ((*it)->digest == digest && (*it)->name == name) {
                cache.splice(cache.begin(), cache, it);
                control.progress(3, 3, "cached");
                return cache.front();
            }
        }
    }
    control.progress(1, 3, "converting");
    if (control.cancelled()) return fail(ErrorKind::InvalidInput, "已取消 / cancelled");
    auto out = std::make_shared<SourceText>();
    out->name = name;
    out->digest = digest;
    out->format = detectFormat(name);
    auto text = convert(name, *bytes, out->view);
    if (!text) return std::unexpected(text.error());
    // Checked before copied: tool output is UTF-8 already, and a copy of megabytes is not free.
    out->text = isValidUtf8(*text) ? std::move(*text) : toValidUtf8(*text);
    indexChars(*out);
    control.progress(3, 3, "done");
    std::lock_guard lock(mu);
    cache.push_front(out);
    cached += out->text.size();
    while (cached > kCacheBytes && cache.size() > 1) {
        cached -= cache.back()->text.size();
        cache.pop_back();
    }
    return std::shared_ptr<const SourceText>(out);
}

}  // namespace mcp
