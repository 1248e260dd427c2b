#pragma once
// A stored source as text an agent reads: Office documents through the
// document tool's Markdown view (its plain text view on a tool without one),
// other files as they are when they are UTF-8 text. Its promise: the digest
// given with a text is the SHA-256 of exactly the bytes the text came from
// (the file is read once, and the tool converts that copy; or, when a listing
// already read the digest of a file settled since, the tool reads the file
// itself, and its identity on disk, the same before and after, shows that
// nothing changed), so a file changed meanwhile can never be marked compiled
// on a stale reading.
// Recent conversions are kept by digest, so paging through one is cheap.
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mcp/context.h"
#include "result.h"

namespace mcp {

struct SourceText {
    std::string name;
    std::string digest;  // 64 hex digits
    std::string format;
    std::string view;    // "markdown", "text" or "plain" (the file itself)
    std::string text;
    int64_t chars = 0;  // code points in text
    // The byte offset of every kCharStep-th code point, so a page deep in a
    // long text is found without counting from the start.
    std::vector<size_t> steps;
    static constexpr int64_t kCharStep = 65536;
    // The byte offset of code point `at` (the text's size when past the end).
    size_t byteAt(int64_t at) const;
};

// Fills chars and steps from text.
void indexChars(SourceText& s);

class SourceReader {
public:
    SourceReader(Store& store, Parser& parser) : store(store), parser(parser) {}
    Result<std::shared_ptr<const SourceText>> read(const std::string& name, CallControl& control);

    static constexpr size_t kCacheBytes = size_t{64} << 20;

private:
    // The tool's view of the document of `bytes` bytes at toolPath; view names the one it gave.
    Result<std::string> convert(const std::string& toolPath, size_t bytes, std::string& view,
                                const std::function<bool()>& cancelled) const;
    // The text kept for name at digest, made the newest; null when none.
    std::shared_ptr<const SourceText> cachedText(const std::string& name, const std::string& digest);
    // Indexes a text and keeps it, dropping the oldest past kCacheBytes.
    std::shared_ptr<const SourceText> keep(const std::string& name, std::string digest, std::string view,
                                           std::string text);

    Store& store;
    Parser& parser;
    // mu guards cache (newest first) and cached (its bytes).
    std::mutex mu;
    std::list<std::shared_ptr<const SourceText>> cache;
    size_t cached = 0;
};

// SHA-256 of bytes in memory, 64 lower-case hex digits.
std::string sha256Hex(std::string_view bytes);

}  // namespace mcp
