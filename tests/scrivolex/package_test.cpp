// The package reader's inflation limits: a bomb is stopped after a few MiB of
// output (whatever sizes the archive declares), honest parts read whole.
#include "package.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "fixture.h"

namespace {

constexpr uint64_t MiB = 1ull << 20;

// Text that deflate cannot squeeze much: honest parts stay far below any ratio limit.
std::string noisyText(size_t size) {
    std::string s;
    s.reserve(size);
    uint32_t x = 12345;
    while (s.size() < size) {
        x = x * 1103515245u + 12345u;
        s += static_cast<char>('a' + (x >> 16) % 26);
    }
    return s;
}

// Overwrites the 4 bytes at `offset` in every central directory entry.
void patchCentralDirectory(const std::string& path, size_t offset, std::string_view bytes) {
    std::string data;
    {
        std::ifstream in(path, std::ios::binary);
        data.assign(std::istreambuf_iterator<char>(in), {});
    }
    for (size_t i = data.find("PK\x01\x02"); i != std::string::npos; i = data.find("PK\x01\x02", i + 4))
        data.replace(i + offset, bytes.size(), bytes);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// Rewrites every uncompressed size in the central directory to 1 byte, as a
// hostile archive may, so the reader cannot trust it for anything.
void declareTinySizes(const std::string& path) { patchCentralDirectory(path, 24, std::string("\x01\0\0\0", 4)); }

// The same part stored without compression, which libzip reads for the package.
std::string writeStored(const std::string& name, const std::string& part, const std::string& content) {
    std::string path = fx::tempPath(name);
    std::filesystem::remove(path);
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    zip_int64_t i = zip_file_add(z, part.c_str(), src, ZIP_FL_OVERWRITE);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
    zip_close(z);
    return path;
}

scx::Package openOrDie(const std::string& path, const scx::Limits& limits) {
    auto pkg = scx::Package::open(path, limits);
    EXPECT_TRUE(pkg) << (pkg ? "" : pkg.error().message);
    return std::move(*pkg);
}

struct BombCase {
    const char* name;
    scx::Limits limits;
    bool lyingSizes;
    const char* message;
    uint64_t maxInflated;  // bytes the reader may inflate before it gives up
};

// The size limits stop a part after at most one more step (1 MiB) past the limit;
// the ratio, checked from the first byte, after little more than twice its 64 KiB slack.
TEST(PackageLimits, BombsStopEarlyOnTheBytesInflated) {
    const std::string bomb(12 * MiB, ' ');  // deflates about 1000:1
    const auto truthful = fx::writeZip("bomb.zip", {{"big.xml", bomb}});
    const auto lying = fx::writeZip("bomb-lying.zip", {{"big.xml", bomb}});
    declareTinySizes(lying);
    const BombCase cases[] = {
        {"ratio", {}, false, "times its compressed size", MiB / 4},
        {"ratio-lying-sizes", {}, true, "times its compressed size", MiB / 4},
        {"part", {.maxPartBytes = 4 * MiB, .maxRatio = 1e300}, false, "per-part limit", 5 * MiB},
        {"part-lying-sizes", {.maxPartBytes = 4 * MiB, .maxRatio = 1e300}, true, "per-part limit", 5 * MiB},
        {"total", {.maxTotalBytes = 6 * MiB, .maxRatio = 1e300}, false, "total limit", 7 * MiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& path = c.lyingSizes ? lying : truthful;
        auto pkg = openOrDie(path, c.limits);
        auto r = pkg.read("big.xml");
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message.find(c.message), std::string::npos) << r.error().message;
        EXPECT_NE(r.error().message.find("zip bomb"), std::string::npos) << r.error().message;
        EXPECT_LE(pkg.inflatedSoFar(), c.maxInflated);
    }
}

// The total limit counts every part read from the package, not one part at a time.
TEST(PackageLimits, TotalLimitAddsUpParts) {
    auto text = noisyText(2 * MiB);
    auto path = fx::writeZip("parts.zip", {{"a.xml", text}, {"b.xml", text}, {"c.xml", text}});
    auto pkg = openOrDie(path, {.maxTotalBytes = 5 * MiB});
    EXPECT_TRUE(pkg.read("a.xml"));
    EXPECT_TRUE(pkg.read("b.xml"));
    auto third = pkg.read("c.xml");
    ASSERT_FALSE(third);
    EXPECT_NE(third.error().message.find("total limit"), std::string::npos) << third.error().message;
}

// Removes every 'x' as the part streams in, keeping what it has filtered at the front.
class DropX : public scx::ReadFilter {
public:
    size_t process(char* data, size_t size, bool) override {
        for (size_t i = keep_; i < size; ++i)
            if (data[i] != 'x') data[keep_++] = data[i];
        ++calls;
        return keep_;
    }
    int calls = 0;

private:
    size_t keep_ = 0;
};

// Honest parts bigger than one step, deflated (with true or lying declared sizes) or
// stored, come back byte for byte, also through a filter.
TEST(PackageLimits, HonestPartsReadWhole) {
    auto text = noisyText(9 * MiB + 123);
    const char* kinds[] = {"deflated", "deflated, lying sizes", "stored"};
    for (std::string kind : kinds) {
        SCOPED_TRACE(kind);
        auto path = kind == "stored" ? writeStored("stored.zip", "doc.xml", text) : fx::writeZip("honest.zip", {{"doc.xml", text}});
        if (kind.find("lying") != std::string::npos) declareTinySizes(path);
        auto pkg = openOrDie(path, {});
        auto r = pkg.read("doc.xml");
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_TRUE(*r == text);
        EXPECT_EQ(pkg.inflatedSoFar(), text.size());

        DropX filter;
        auto filtered = pkg.read(*pkg.find("doc.xml"), &filter);
        ASSERT_TRUE(filtered) << filtered.error().message;
        std::string expected = text;
        std::erase(expected, 'x');
        EXPECT_TRUE(*filtered == expected);
        EXPECT_GT(filter.calls, 2);
    }
}

// A bomb cut into many members is stopped as early in each: a megabyte of
// output allowed per member would add up over thousands of them.
TEST(PackageLimits, SmallBombsStopAtTheirFirstBytes) {
    std::map<std::string, std::string> parts;
    for (int i = 0; i < 20; ++i) parts["bomb" + std::to_string(i) + ".bin"] = std::string(4 * MiB, '\0');
    auto pkg = openOrDie(fx::writeZip("small-bombs.zip", parts), {});
    for (const auto& e : pkg.entries()) {
        auto r = pkg.read(e);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message.find("times its compressed size"), std::string::npos) << r.error().message;
    }
    EXPECT_LE(pkg.inflatedSoFar(), 20 * (MiB / 4));
}

// Overwrites the 4 bytes at `offset` in the central directory entry number `index`.
void patchCentralEntry(const std::string& path, int index, size_t offset, uint32_t value) {
    std::string data;
    {
        std::ifstream in(path, std::ios::binary);
        data.assign(std::istreambuf_iterator<char>(in), {});
    }
    size_t i = data.find("PK\x01\x02");
    for (int k = 0; k < index; ++k) i = data.find("PK\x01\x02", i + 4);
    for (int b = 0; b < 4; ++b) data[i + offset + b] = static_cast<char>(value >> (8 * b));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// Members whose stored bytes overlap (one stream counted many times over) are a
// zip bomb: the package refuses to open, naming two of them. Adjacent members are fine.
TEST(PackageZip, OverlappingEntriesAreRefusedByName) {
    struct Case {
        const char* name;
        uint32_t secondOffset;  // where the second member's local header is said to be
        bool refused;
    };
    const std::string a = noisyText(4000), b = noisyText(3000);
    const auto honest = fx::writeZip("adjacent.zip", {{"a.xml", a}, {"b.xml", b}});
    const auto pkg0 = openOrDie(honest, {});
    const uint32_t secondAt = static_cast<uint32_t>(30 + 5 + pkg0.entries()[0].compressed);
    const Case cases[] = {
        {"adjacent", secondAt, false},
        {"same start", 0, true},
        {"inside the first's data", secondAt - 100, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = fx::writeZip("overlap.zip", {{"a.xml", a}, {"b.xml", b}});
        patchCentralEntry(path, 1, 42, c.secondOffset);
        auto pkg = scx::Package::open(path);
        if (!c.refused) {
            ASSERT_TRUE(pkg) << pkg.error().message;
            continue;
        }
        ASSERT_FALSE(pkg);
        EXPECT_EQ(pkg.error().message, path + ": zip entries a.xml and b.xml overlap (they share compressed bytes, "
                                              "a zip bomb?); refusing to read the package");
    }
}

// A part whose bytes do not match its CRC is reported damaged, not returned.
TEST(PackageLimits, CrcMismatchIsDamage) {
    auto path = fx::writeZip("crc.zip", {{"doc.xml", noisyText(3 * MiB)}});
    patchCentralDirectory(path, 16, "\xde\xad\xbe\xef");
    auto pkg = openOrDie(path, {});
    auto r = pkg.read("doc.xml");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "part doc.xml is damaged: CRC error");
}

// The zip directory is read by our own code: the odd but legal archives must open
// and read as they are, and what packages never use is refused by name.
TEST(PackageZip, UnusualArchivesOpenAndReadExactly) {
    const std::string text = "<doc>caf\xc3\xa9</doc>";
    struct Case {
        std::string name;
        std::string part;           // name as written (raw bytes)
        std::string expectedName;   // as the package lists it
        zip_uint16_t method = ZIP_CM_DEFLATE;
        std::string comment;        // archive comment
        std::string error;          // expected read error, "" when the read succeeds
    };
    const Case cases[] = {
        {"dos-code-page", "caf\x82.xml", "caf\xc3\xa9.xml", ZIP_CM_DEFLATE, "", ""},
        {"utf8-name", "\xe6\x96\x87.xml", "\xe6\x96\x87.xml", ZIP_CM_DEFLATE, "", ""},
        // The comment holds what looks like the end record of an empty archive.
        {"comment-with-fake-end-record", "doc.xml", "doc.xml", ZIP_CM_DEFLATE, std::string("PK\x05\x06", 4) + std::string(18, '\0') + "x", ""},
        {"stored", "doc.xml", "doc.xml", ZIP_CM_STORE, "", ""},
        {"bzip2", "doc.xml", "doc.xml", ZIP_CM_BZIP2, "", "part doc.xml uses compression method 12, which packages never use"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = fx::tempPath(c.name + ".zip");
        std::filesystem::remove(path);
        int err = 0;
        zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        zip_source_t* src = zip_source_buffer(z, text.data(), text.size(), 0);
        zip_int64_t i = zip_file_add(z, c.part.c_str(), src, ZIP_FL_ENC_RAW);
        zip_set_file_compression(z, static_cast<zip_uint64_t>(i), c.method, 0);
        if (!c.comment.empty()) zip_set_archive_comment(z, c.comment.data(), static_cast<zip_uint16_t>(c.comment.size()));
        ASSERT_EQ(zip_close(z), 0);

        auto pkg = openOrDie(path, {});
        ASSERT_EQ(pkg.entries().size(), 1u);
        EXPECT_EQ(pkg.entries()[0].name, c.expectedName);
        auto r = pkg.read(c.expectedName);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(*r, text);
        } else {
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
        }
    }
}

}  // namespace
