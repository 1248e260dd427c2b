#pragma once
// An OPC package: the zip archive, with part names
// normalised, content types, relationships, and limits on what may be inflated.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "zipfile.h"

namespace scx {

// Limits apply to the bytes actually inflated, never to the sizes the archive declares.
struct Limits {
    uint64_t maxPartBytes = 256ull << 20;    // one part
    uint64_t maxTotalBytes = 1024ull << 20;  // all parts read in one run
    // Inflated bytes may not pass maxRatio times the compressed bytes consumed so far
    // plus ratioSlack, checked from the first byte on: a bomb stops within kilobytes.
    double maxRatio = 500;
    uint64_t ratioSlack = 64ull << 10;
};

struct Relationship {
    std::string id;
    std::string type;    // full type URI
    std::string target;  // part name (resolved, no leading "/") or the external address
    bool external = false;

    // The last segment of the type ("officeDocument", "styles", …), which is
    // the same in transitional and strict packages.
    std::string_view kind() const;
};

struct Entry {
    std::string name;      // normalised part name: "/" separators, no leading "/"
    uint64_t index = 0;    // index among the archive's members
    uint64_t size = 0;     // declared uncompressed size (for stats only)
    uint64_t compressed = 0;
    bool encrypted = false;
    int32_t method = 0;    // compression method: kStored or kDeflated (others are refused)
    uint32_t crc = 0;
};

// Transforms a part while it is inflated. process() gets the buffer so far
// (its first bytes as the filter left them last time) and returns its new
// length; with final set, the part is complete.
class ReadFilter {
public:
    virtual ~ReadFilter() = default;
    virtual size_t process(char* data, size_t size, bool final) = 0;
    // True once the filter has all it wants: the rest of the part is not inflated.
    virtual bool done() const { return false; }
};

inline constexpr int32_t kStored = 0, kDeflated = 8;

class Package {
public:

    // Opens a package; non-zip, truncated, encrypted and legacy binary files
    // give a clear error naming what they are.
    static Result<Package> open(const std::string& path, const Limits& limits = {});

    const std::vector<Entry>& entries() const { return entries_; }
    const Entry* find(std::string_view partName) const;  // case-insensitive, as OPC says
    bool has(std::string_view partName) const { return find(partName) != nullptr; }

    // The whole part, inflated under the limits (its CRC checked at the end).
    Result<std::string> read(std::string_view partName) const;
    Result<std::string> read(const Entry& e, ReadFilter* filter = nullptr) const;

    // Relationships of a part ("" for the package's own _rels/.rels).
    const std::vector<Relationship>& relationships(std::string_view partName) const;
    const Relationship* relationship(std::string_view partName, std::string_view id) const;
    // The first relationship of the given kind (see Relationship::kind).
    const Relationship* relationshipOfKind(std::string_view partName, std::string_view kind) const;

    // Content type of a part from [Content_Types].xml ("" when none).
    std::string contentType(std::string_view partName) const;
    bool hasContentTypes() const { return contentTypesFound_; }

    uint64_t fileSize() const { return fileSize_; }
    uint64_t declaredUncompressed() const;
    uint64_t inflatedSoFar() const { return inflated_; }
    const Limits& limits() const { return limits_; }

private:
    void loadContentTypes();
    Result<std::string> inflateDeflated(const Entry& e, ZipFile::Reader& raw, ReadFilter* filter) const;
    Result<std::string> readStored(const Entry& e, ZipFile::Reader& raw, ReadFilter* filter) const;
    std::string overLimit(const Entry& e, uint64_t inflatedHere, uint64_t compressedSoFar) const;
    double ratioAllowance(uint64_t compressedSoFar) const;  // inflated bytes the ratio allows
    ZipFile zip_;
    Limits limits_;
    std::vector<Entry> entries_;
    std::map<std::string, size_t, std::less<>> byName_;  // lower-cased name -> entry
    uint64_t fileSize_ = 0;
    mutable uint64_t inflated_ = 0;
    mutable std::map<std::string, std::vector<Relationship>, std::less<>> rels_;
    std::map<std::string, std::string, std::less<>> defaults_;   // extension -> type
    std::map<std::string, std::string, std::less<>> overrides_;  // lower-cased part -> type
    bool contentTypesFound_ = false;
};

// Part-name helpers.
std::string partDirectory(std::string_view partName);   // "word/document.xml" -> "word"
std::string resolvePartName(std::string_view baseDir, std::string_view target);  // handles "..", "/" and %xx
std::string relsPartName(std::string_view partName);     // "word/document.xml" -> "word/_rels/document.xml.rels"
std::string lowerAscii(std::string_view s);

// A whole file that is not a package (a page, a text), refused as a package is
// when it is not a regular file, and when it holds more than `maxBytes`.
Result<std::string> readSourceFile(const std::string& path, uint64_t maxBytes);

}  // namespace scx
