/*
 * Tests a store rooted at one directory, made of raw/sources for uploads, wiki, an append-only
 * log.md of one JSON object per line, and a JSON digest cache in .sha256cache.json. The free
 * helpers it formats with are checked byte for byte first, then a StoreTest fixture builds a fresh
 * temporary directory and Store for each test. Listing reads digests, numbers files from a counter
 * that advances on every listing, and compares each digest with the cache to give new, changed or
 * cached. Compile writes the cache and a log entry, while AddFile, BeginUpload/AddUpload and
 * DeleteFile change raw/sources and log as they go. Injected hooks (now, settleTime,
 * FilesDigested) let the tests fix the clock and count real file reads.
 */
#include "store.h"
#include "unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "digest_cache.h"

#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Reads the whole file in binary. A file that cannot be opened inserts nothing and yields an empty
// string.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Binary and truncating, so embedded NULs and CR bytes are written exactly and old content never
// survives.
void writeAll(const fs::path& p, std::string_view data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::time_t localTime(int year, int mon, int day, int hour, int min, int sec) {
    struct tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    // -1 lets mktime decide daylight saving, so the result is that wall-clock time in the local
    // zone, which is what the formatters read back.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

void setMtime(const fs::path& p, std::time_t t) {
    struct timespec ts[2] = {{t, 0}, {t, 0}};
    // Sets access and modification time together. AT_SYMLINK_NOFOLLOW would change a link itself
    // rather than its target.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
}

// The header NewStore writes into a missing log; it is 99 bytes, as checked in FreshDirectory.
const std::string kHeader =
    "# log.md · 操作历史\n\n> 所有 raw/ 文件的增删与编译记录，由系统自动维护。\n\n";

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/store_test.XXXXXX";
        // mkdtemp replaces the X's in place, so the buffer must be writable and the name is unique
        // per test.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // NewStore makes raw/sources, wiki and log.md, so the fixture's raw path exists once SetUp
        // returns.
        auto s = NewStore(dir.string());
        ASSERT_TRUE(s) << s.error().message;
        store = std::move(*s);
        raw = dir / "raw" / "sources";
    }
    void TearDown() override { fs::remove_all(dir); }

    void put(const std::string& name, std::string_view content) { writeAll(raw / name, content); }
    // An absent list and an empty one both give an empty vector here.
    std::vector<std::string> names(const OptList<RawFile>& files) {
        std::vector<std::string> out;
        if (files) for (const auto& f : *files) out.push_back(f.Name);
        return out;
    }
    // Goes through ListFiles, so every call also advances the numbering and may read digests.
    std::map<std::string, std::string> statuses() {
        std::map<std::string, std::string> out;
        auto files = store->ListFiles();
        if (files) for (const auto& f : *files) out[f.Name] = f.Status;
        return out;
    }
    void fixClock(std::time_t t) {
        // Replaces the store's clock, so log times and suffixes made from the time of day are
        // known in advance.
        store->now = [t] { return std::chrono::system_clock::from_time_t(t); };
    }

    fs::path dir, raw;
    std::unique_ptr<Store> store;
};

}  // namespace

// ---- Helpers with byte-exact output ------------------------------------------

TEST(FormatSize, EdgesAndHalfToEvenRounding) {
    struct Case {
        int64_t n;
        const char* want;
    } cases[] = {
        {0, "0B"},          {1023, "1023B"},          {-5, "-5B"},          {1024, "1K"},
        {1536, "2K"},       {2560, "2K"},             {1048575, "1024K"},   {1048576, "1.0M"},
        {1310720, "1.2M"},  {1363148, "1.3M"},        {1073741823, "1024.0M"}, {1073741824, "1.0G"},
        {1610612736, "1.5G"}, {INT64_MAX, "8589934592.0G"},
    };
    // 1536 is 1.5K and 2560 is 2.5K; both give 2K, so halves go to the even value. 1310720 is
    // 1.25M, shown as 1.2M. 1048575 stays in K as 1024K, so the unit is chosen from the raw byte
    // count before rounding. Negative counts stay in bytes.
    for (const auto& c : cases) EXPECT_EQ(formatSize(c.n), c.want) << c.n;
}

TEST(FormatTime, DateAndTimestampUseLocalFields) {
    std::time_t t = localTime(2026, 8, 4, 9, 30, 15);
    // The date is the local month and day, zero-padded, with a dot and no year.
    EXPECT_EQ(formatDate(t), "08.04");
    EXPECT_EQ(formatTimestamp(t), "2026-08-04 09:30");
    EXPECT_EQ(formatDate(localTime(2025, 12, 31, 23, 59, 59)), "12.31");
}

TEST(SuffixedName, ExtensionRule) {
    std::time_t t = localTime(2026, 8, 4, 9, 30, 15);
    struct Case {
        const char* name;
        int attempt;
        const char* want;
    } cases[] = {
        {"report.docx", 1, "report_093015.docx"},
        {"notes", 1, "notes_093015"},
        {".env", 1, "_093015.env"},
        {"a.tar.gz", 1, "a.tar_093015.gz"},
        {"trailing.", 1, "trailing_093015."},
        {"report.docx", 2, "report_093015_2.docx"},
        {"notes", 3, "notes_093015_3"},
        {"..", 1, "._093015."},
    };
    // The time of day as HHMMSS goes before the last dot, or at the end when there is none. A
    // leading dot counts, so ".env" becomes "_093015.env". Attempts past 1 add _N after the time.
    for (const auto& c : cases) EXPECT_EQ(suffixedName(c.name, t, c.attempt), c.want) << c.name;
}

TEST(PlainName, OnlyEntriesDirectlyInTheDirectory) {
    // Empty, ".", "..", anything with a slash and anything with an embedded NUL are refused. Three
    // dots is an ordinary name.
    for (std::string bad : std::vector<std::string>{"", ".", "..", "a/b", "../../log.md", "/", std::string("a\0b", 3)})
        EXPECT_FALSE(isPlainName(bad)) << bad;
    for (std::string good : {"a.docx", ".env", "...", "报告.pptx", "a b"}) EXPECT_TRUE(isPlainName(good)) << good;
}

TEST(TrimUnicodeSpace, EveryWhiteSpaceCharacter) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"  {}\r", "{}"},
        {"\t\v\f{}\n", "{}"},
        {"\xC2\x85{}\xC2\xA0", "{}"},                 // NEL, NO-BREAK SPACE
        {"\xE3\x80\x80{} \xE2\x80\xA8", "{}"},        // IDEOGRAPHIC SPACE, LINE SEPARATOR
        {"\xE2\x80\x8B{}", "\xE2\x80\x8B{}"},         // ZERO WIDTH SPACE is not white space
        {"\xFF {}", "\xFF {}"},                        // invalid byte stops the trim
        {"   ", ""},
        {"", ""},
    };
    // Trimming covers ASCII and Unicode white space at both ends. It stops at a character that is
    // not white space or a byte that is not valid UTF-8.
    for (const auto& c : cases) EXPECT_EQ(trimUnicodeSpace(c.in), c.want);
}

TEST(ComputeSHA256, DigestsAndFailures) {
    char tmpl[] = "/tmp/sha_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    fs::path d = tmpl;
    writeAll(d / "abc", "abc");
    writeAll(d / "empty", "");
    EXPECT_EQ(*computeSHA256(d / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(*computeSHA256(d / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    auto missing = computeSHA256(d / "missing");
    ASSERT_FALSE(missing);
    // The error for a missing file names the path.
    EXPECT_NE(missing.error().message.find("missing"), std::string::npos);
    EXPECT_FALSE(computeSHA256(d));  // a directory cannot be read as a file
    fs::remove_all(d);
}

// ---- Store: start ------------------------------------------------------------

TEST_F(StoreTest, FreshDirectory) {
    EXPECT_TRUE(fs::is_directory(raw));
    EXPECT_TRUE(fs::is_directory(dir / "wiki"));
    EXPECT_EQ(readAll(dir / "log.md"), kHeader);
    EXPECT_EQ(kHeader.size(), 99u);
    EXPECT_EQ(fs::status(raw).permissions() & fs::perms::owner_all, fs::perms::owner_all);
    // With raw/sources present but empty, ListFiles returns no value, and GetLogs likewise returns
    // none when the log holds only the header.
    EXPECT_FALSE(store->ListFiles().has_value());
    EXPECT_EQ(store->GetTotalSize(), "0B");
    EXPECT_FALSE(store->GetLogs().has_value());
    EXPECT_EQ(store->BaseDir(), dir.string());
}

TEST_F(StoreTest, HeaderWrittenOnlyWhenTheLogIsMissing) {
    // An existing log is left as it is, even when empty: the header is written only when the file
    // is missing.
    writeAll(dir / "log.md", "");
    ASSERT_TRUE(NewStore(dir.string()));
    EXPECT_EQ(readAll(dir / "log.md"), "");
    writeAll(dir / "log.md", "mine\n");
    ASSERT_TRUE(NewStore(dir.string()));
    EXPECT_EQ(readAll(dir / "log.md"), "mine\n");
}

TEST_F(StoreTest, NewStoreFailsWhenADirectoryCannotBeMade) {
    writeAll(dir / "file", "x");
    auto s = NewStore((dir / "file").string());
    ASSERT_FALSE(s);
    std::string want = "创建目录失败 " + (dir / "file" / "raw" / "sources").string() + ": mkdir ";
    // A regular file in the base path makes the first directory creation fail, and the message
    // names raw/sources as that directory.
    EXPECT_EQ(s.error().message.rfind(want, 0), 0u) << s.error().message;
}

TEST_F(StoreTest, PathsAreInNormalForm) {
    // The doubled slash, "." and "x/.." are removed, so both GetFilePath and listed paths use the
    // plain dir/sub form.
    auto s = NewStore(dir.string() + "//sub/./x/../");
    ASSERT_TRUE(s);
    writeAll(dir / "sub" / "raw" / "sources" / "a.docx", "a");
    EXPECT_EQ((*s)->GetFilePath("a.docx"), (dir / "sub" / "raw" / "sources" / "a.docx").string());
    auto files = (*s)->ListFiles();
    ASSERT_TRUE(files);
    EXPECT_EQ((*files)[0].Path, (dir / "sub" / "raw" / "sources" / "a.docx").string());
}

// ---- Listing ---------------------------------------------------------------------

TEST_F(StoreTest, NumberingAdvancesOnEveryListingInNameOrder) {
    put("b.pdf", "b");
    put("a.docx", "a");
    put("c.xlsx", "c");
    auto first = store->ListFiles();
    ASSERT_TRUE(first);
    std::vector<int64_t> ids;
    for (const auto& f : *first) ids.push_back(f.ID);
    EXPECT_EQ(names(first), (std::vector<std::string>{"a.docx", "b.pdf", "c.xlsx"}));
    EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 3}));

    // Every file seen by a listing draws the next number, including listings made inside
    // GetCompileStatus. Three files here take 4 to 6, so the next listing starts at 7.
    CompileStatus s = store->GetCompileStatus();  // uses 4..6
    EXPECT_EQ(s.Total, 3);
    EXPECT_EQ(s.Pending, 3);
    auto third = store->ListFiles();
    EXPECT_EQ((*third)[0].ID, 7);
    EXPECT_EQ((*third)[2].ID, 9);
}

TEST_F(StoreTest, RecordFields) {
    put("a.docx", "abc");
    std::time_t t = localTime(2026, 8, 4, 10, 0, 0);
    setMtime(raw / "a.docx", t);
    auto files = store->ListFiles();
    ASSERT_TRUE(files);
    const RawFile& f = (*files)[0];
    EXPECT_EQ(f.Name, "a.docx");
    EXPECT_EQ(f.Type, "docx");
    EXPECT_EQ(f.Size, "3B");
    // Hash is the first six characters of FullHash, and Type is the extension without its dot.
    EXPECT_EQ(f.Hash, "ba7816");
    EXPECT_EQ(f.FullHash, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(f.Status, "new");
    EXPECT_EQ(f.Links, 0);
    EXPECT_EQ(f.Date, "08.04");
    EXPECT_EQ(f.Path, (raw / "a.docx").string());
}

TEST_F(StoreTest, SortedByDateTextDescendingWithTiesInNameOrder) {
    put("old.docx", "1");
    put("new.docx", "2");
    put("b.pdf", "3");
    put("a.pdf", "4");
    setMtime(raw / "old.docx", localTime(2025, 12, 31, 12, 0, 0));
    setMtime(raw / "new.docx", localTime(2026, 1, 5, 12, 0, 0));
    setMtime(raw / "a.pdf", localTime(2026, 1, 5, 8, 0, 0));
    setMtime(raw / "b.pdf", localTime(2026, 1, 5, 20, 0, 0));
    // Sorting uses the MM.DD text alone, in descending order, so the time of day is ignored.
    // a.pdf, b.pdf and new.docx tie and keep name order.
    auto files = store->ListFiles();
    // 12.31 sorts before 01.05: the date text has no year.
    EXPECT_EQ(names(files), (std::vector<std::string>{"old.docx", "a.pdf", "b.pdf", "new.docx"}));
    std::vector<int64_t> ids;
    for (const auto& f : *files) ids.push_back(f.ID);
    // Numbers are given in name order before the sort, so old.docx gets 4 although it is listed
    // first.
    EXPECT_EQ(ids, (std::vector<int64_t>{4, 1, 2, 3}));  // numbered in name order, before the sort
}

TEST_F(StoreTest, WhatTheListingShowsAndSkips) {
    put(".hidden", "h");
    put("plain.txt", "p");
    fs::create_directory(raw / "sub");
    writeAll(raw / "sub" / "inner.docx", std::string(2000, 'x'));
    fs::create_symlink(raw / "plain.txt", raw / "link.txt");
    fs::create_symlink(raw / "nowhere", raw / "dangling.txt");
    fs::create_symlink(raw / "sub", raw / "dirlink");
    ASSERT_EQ(::mkfifo((raw / "fifo").c_str(), 0644), 0);       // would block an open for reading
    fs::create_symlink("/dev/zero", raw / "endless");            // would never end a read
    // Only regular files and links to regular files are listed. The directory, dangling link, link
    // to a directory, FIFO and link to a device are left out.
    auto files = store->ListFiles();
    ASSERT_TRUE(files);
    EXPECT_EQ(names(files), (std::vector<std::string>{".hidden", "link.txt", "plain.txt"}));
    // The link is digested through, but sized as the link itself.
    EXPECT_EQ((*files)[1].FullHash, (*files)[2].FullHash);
    // A link's own size is the length of its target path, which is how the expected value is
    // built.
    EXPECT_EQ((*files)[1].Size, formatSize(static_cast<int64_t>((raw / "plain.txt").string().size())));
    // Sub-directory contents count in the total; links are not followed there.
    int64_t links = static_cast<int64_t>((raw / "plain.txt").string().size() + (raw / "nowhere").string().size() +
                                         (raw / "sub").string().size() + std::string("/dev/zero").size());
    // The total counts files inside sub, each link by its own size and the FIFO as 0, while
    // directories add nothing of their own.
    EXPECT_EQ(store->GetTotalSize(), formatSize(2000 + 1 + 1 + links));
}

TEST_F(StoreTest, UnreadableDirectoryGivesAnEmptyList) {
    fs::remove_all(raw);
    auto files = store->ListFiles();
    // A missing raw/sources gives a present, empty list, unlike the absent list for an empty
    // directory in FreshDirectory.
    ASSERT_TRUE(files.has_value());
    EXPECT_TRUE(files->empty());
    CompileStatus s = store->GetCompileStatus();
    EXPECT_EQ(s.Total + s.Cached + s.Pending, 0);
    EXPECT_EQ(store->GetTotalSize(), "0B");
}

TEST_F(StoreTest, ParallelDigestsMatchSequentialOnes) {
    std::vector<std::string> want;
    for (int i = 0; i < 40; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%02d.bin", i);
        // Sizes step by 20001 bytes, and every tenth file gains 3 MiB, so f00 alone is 3 MiB.
        put(name, std::string(static_cast<size_t>(i) * 20001 + (i % 10 == 0 ? 3 << 20 : 0), static_cast<char>('a' + i % 26)));
        want.push_back(*computeSHA256(raw / name));
    }
    auto files = store->ListFiles();
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 40u);
    std::map<std::string, std::pair<int64_t, std::string>> got;
    for (const auto& f : *files) got[f.Name] = {f.ID, f.FullHash};
    int64_t id = 1;
    int i = 0;
    // The map walks names in order, so IDs must run 1 to 40. Each digest must match the one
    // computed alone, whichever worker read it.
    for (const auto& [name, v] : got) {
        EXPECT_EQ(v.first, id++) << name;
        EXPECT_EQ(v.second, want[i++]) << name;
    }
}

// ---- Digest cache ------------------------------------------------------------

TEST_F(StoreTest, BrokenCacheFilesReadAsEmpty) {
    put("a.txt", "a");
    auto digest = *computeSHA256(raw / "a.txt");
    struct Case {
        std::string content, status;
    } cases[] = {
        {"[]", "new"},
        {"null", "new"},
        {"{broken", "new"},
        {"\"text\"", "new"},
        {"{\"a.txt\": \"" + digest + "\"} trailing", "new"},
        // A value that is not text is an empty digest: an entry that differs.
        {"{\"a.txt\": 5}", "changed"},
        {"{\"a.txt\": null}", "changed"},
        {"{\"a.txt\": \"" + digest + "\", \"a.txt\": 1}", "changed"},  // the later duplicate wins
    };
    // Anything other than one JSON object, or an object with trailing text, reads as an empty
    // cache, so the file is new. A non-text value is an empty digest, so the entry exists but
    // differs.
    for (const auto& c : cases) {
        writeAll(dir / ".sha256cache.json", c.content);
        EXPECT_EQ(statuses()["a.txt"], c.status) << c.content;
    }
    fs::remove(dir / ".sha256cache.json");
    EXPECT_EQ(statuses()["a.txt"], "new");
    // Keys match case-sensitively, so A.TXT is ignored. White space around the object is accepted.
    writeAll(dir / ".sha256cache.json", "  {\"A.TXT\": \"x\", \"a.txt\": \"" + digest + "\"}\n");
    EXPECT_EQ(statuses()["a.txt"], "cached");

    writeAll(dir / ".sha256cache.json", "[]");
    EXPECT_EQ(*store->Compile(), std::vector<std::string>{"a.txt"});
    // Compile over an unreadable cache writes a fresh one: two-space indent, one entry per line
    // and no final newline.
    EXPECT_EQ(readAll(dir / ".sha256cache.json"), "{\n  \"a.txt\": \"" + digest + "\"\n}");
}

TEST_F(StoreTest, CacheWrittenFormIsSortedEscapedAndKeepsOtherEntries) {
    writeAll(dir / ".sha256cache.json", "{\"zz-gone.docx\": \"ff\", \"b.docx\": 7}");
    put("b.docx", "b");
    put("a<&>.docx", "a");
    put("\xE6\x8A\xA5.docx", "c");
    put("B.docx", "d");
    ASSERT_TRUE(store->Compile());
    auto h = [&](const char* n) { return *computeSHA256(raw / n); };
    EXPECT_EQ(readAll(dir / ".sha256cache.json"),
              "{\n"
              "  \"B.docx\": \"" + h("B.docx") + "\",\n"
              "  \"a\\u003c\\u0026\\u003e.docx\": \"" + h("a<&>.docx") + "\",\n"
              "  \"b.docx\": \"" + h("b.docx") + "\",\n"
              "  \"zz-gone.docx\": \"ff\",\n"
              "  \"\xE6\x8A\xA5.docx\": \"" + h("\xE6\x8A\xA5.docx") + "\"\n"
              "}");
    struct stat st;
    ASSERT_EQ(::stat((dir / ".sha256cache.json").c_str(), &st), 0);
    // The mask can only be read by setting it, so it is set to 0 and put back at once.
    mode_t mask = ::umask(0);
    ::umask(mask);
    // The cache is created with 0644 less the process mask, and no temporary file from the write
    // is left in the directory.
    EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_FALSE(e.path().filename().string().starts_with(".sha256cache.json.tmp")) << e.path();
}

TEST_F(StoreTest, StatusFollowsContentNotTime) {
    put("a.docx", "v1");
    ASSERT_TRUE(store->Compile());
    EXPECT_EQ(statuses()["a.docx"], "cached");
    put("a.docx", "v2");
    EXPECT_EQ(statuses()["a.docx"], "changed");
    put("a.docx", "v1");
    // Status compares digests only: writing the old content back makes the file cached again,
    // whatever its times say.
    EXPECT_EQ(statuses()["a.docx"], "cached");
}

// ---- Digests kept by identity ----------------------------------------------------

TEST(DigestCache, AnyChangeOfIdentityMeansReadAgain) {
    // The fields are device, inode, size, modification time and change time in nanoseconds, in
    // that order, as the case labels show.
    const FileIdentity id{1, 2, 3, 4'000'000'000, 5'000'000'000};
    DigestCache c;
    // The last argument is a bound. The digest is kept only when the change time is before it;
    // here it is one nanosecond later than ctimeNs.
    c.remember("a", id, "d1", id.ctimeNs + 1);
    EXPECT_EQ(c.find("a", id), "d1");
    EXPECT_EQ(c.find("b", id), std::nullopt);
    struct Case {
        const char* what;
        FileIdentity id;
    };
    for (const Case& k : {Case{"device", {9, 2, 3, id.mtimeNs, id.ctimeNs}},
                          Case{"inode (a file made anew)", {1, 9, 3, id.mtimeNs, id.ctimeNs}},
                          Case{"size", {1, 2, 9, id.mtimeNs, id.ctimeNs}},
                          Case{"modification time", {1, 2, 3, id.mtimeNs + 1, id.ctimeNs}},
                          Case{"change time only (time stamps set back)", {1, 2, 3, id.mtimeNs, id.ctimeNs + 1}}})
        EXPECT_EQ(c.find("a", k.id), std::nullopt) << k.what;

    // A file changed at or after the bound is not kept, and drops what was.
    c.remember("a", id, "d2", id.ctimeNs);
    // Remembering at a bound equal to the change time keeps nothing and also drops the d1 entry
    // stored earlier.
    EXPECT_EQ(c.find("a", id), std::nullopt);
    c.remember("a", id, "d3", id.ctimeNs + 1);
    c.remember("b", id, "d4", id.ctimeNs + 1);
    // Names outside the given set are removed; "c" has no entry and is simply ignored.
    c.keepOnly({"b", "c"});
    EXPECT_EQ(c.find("a", id), std::nullopt);
    EXPECT_EQ(c.find("b", id), "d4");
}

TEST_F(StoreTest, UnchangedFilesAreNotReadAgain) {
    // A settle time of zero lets a digest be kept at once, so repeat listings can reuse it.
    store->settleTime = std::chrono::nanoseconds(0);
    put("a.docx", "aaa");
    put("b.pdf", "bb");
    ASSERT_TRUE(store->ListFiles());
    EXPECT_EQ(store->FilesDigested(), 2u);
    auto first = store->ListFiles();
    EXPECT_EQ(store->GetCompileStatus().Pending, 2);
    ASSERT_TRUE(store->Compile());
    EXPECT_EQ(store->GetCompileStatus().Cached, 2);
    // After the first listing, the later listing, both status calls and Compile read no file
    // again: the count stays at 2.
    EXPECT_EQ(store->FilesDigested(), 2u);
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)[0].FullHash, "9834876dcfb05cb167a5c24953eba58c4ac89b1adf57f28f2f9d09af107ee8f0");  // "aaa"
}

TEST_F(StoreTest, InPlaceRewriteWithTimeSetBackIsSeen) {
    store->settleTime = std::chrono::nanoseconds(0);
    put("a.docx", "one");
    ASSERT_TRUE(store->Compile());
    struct stat before;
    ASSERT_EQ(::stat((raw / "a.docx").c_str(), &before), 0);
    // Waits so the rewrite's change time falls on a later clock tick than the first write's.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // past the clock tick of the first write

    // Same inode, same size, modification time put back as it was.
    int fd = ::open((raw / "a.docx").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "two", 3, 0), 3);
    ::close(fd);
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    // Access and modification times can be put back, but the change time cannot. Only that field
    // tells the cache the file differs.
    ASSERT_EQ(::utimensat(AT_FDCWD, (raw / "a.docx").c_str(), times, 0), 0);
    struct stat after;
    ASSERT_EQ(::stat((raw / "a.docx").c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    uint64_t read = store->FilesDigested();
    auto files = store->ListFiles();
    ASSERT_TRUE(files);
    EXPECT_EQ((*files)[0].Status, "changed");
    EXPECT_EQ((*files)[0].FullHash, "3fc4ccfe745870e2c0d99f71f30ff0656c8dedd41cc1d7d3d376b0dbe685e2f3");  // "two"
    // Exactly one fresh read is made, for the rewritten file.
    EXPECT_EQ(store->FilesDigested(), read + 1);
}

TEST_F(StoreTest, AFileMadeAnewIsReadAgain) {
    store->settleTime = std::chrono::nanoseconds(0);
    put("a.docx", "one");
    ASSERT_TRUE(store->Compile());
    struct stat before;
    ASSERT_EQ(::stat((raw / "a.docx").c_str(), &before), 0);
    // Written beside the old one, so it cannot get its inode, then put in its place.
    put("a.new", "two");
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, (raw / "a.new").c_str(), times, 0), 0);
    fs::rename(raw / "a.new", raw / "a.docx");

    uint64_t read = store->FilesDigested();
    EXPECT_EQ(statuses()["a.docx"], "changed");
    EXPECT_EQ(store->FilesDigested(), read + 1);
    fs::remove(raw / "a.docx");
    put("a.docx", "one");
    EXPECT_EQ(statuses()["a.docx"], "cached");
    // Recreating the old content counts one more read, and its digest matches the cache again, so
    // the file is cached.
    EXPECT_EQ(store->FilesDigested(), read + 2);
}

TEST_F(StoreTest, FilesChangedJustNowAreReadAtEveryListing) {
    // The default settle time has not passed, so the digest is never kept. Each of the two
    // listings and the listing inside GetCompileStatus reads the file: 3 reads.
    put("a.docx", "one");  // the default settle time is far from over
    ASSERT_TRUE(store->ListFiles());
    ASSERT_TRUE(store->ListFiles());
    EXPECT_EQ(store->GetCompileStatus().Total, 1);
    EXPECT_EQ(store->FilesDigested(), 3u);
}

// ---- Compile -------------------------------------------------------------------

TEST_F(StoreTest, CompileWithNothingPendingTouchesNothing) {
    // With nothing pending, Compile returns no value and writes neither the cache nor a log entry.
    EXPECT_FALSE(store->Compile().has_value());
    EXPECT_FALSE(fs::exists(dir / ".sha256cache.json"));
    EXPECT_EQ(readAll(dir / "log.md"), kHeader);
}

TEST_F(StoreTest, CompileRecordsPendingFilesInListingOrder) {
    fixClock(localTime(2026, 8, 4, 9, 30, 15));
    put("cached.docx", "c");
    put("changed.pdf", "old");
    ASSERT_TRUE(store->Compile());
    put("changed.pdf", "new content");
    put("new.docx", "n");
    setMtime(raw / "new.docx", localTime(2030, 12, 30, 0, 0, 0));
    setMtime(raw / "changed.pdf", localTime(2030, 1, 2, 0, 0, 0));
    auto statusNow = statuses();
    EXPECT_EQ(statusNow["cached.docx"], "cached");
    EXPECT_EQ(statusNow["changed.pdf"], "changed");
    EXPECT_EQ(statusNow["new.docx"], "new");

    // Only pending files are returned, in listing order: new.docx dated 12.30 sorts before
    // changed.pdf dated 01.02. cached.docx is left out.
    auto names = store->Compile();
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<std::string>{"new.docx", "changed.pdf"}));
    CompileStatus s = store->GetCompileStatus();
    EXPECT_EQ(s.Total, 3);
    EXPECT_EQ(s.Cached, 3);
    EXPECT_EQ(s.Pending, 0);
    auto logs = store->GetLogs();
    ASSERT_TRUE(logs);
    ASSERT_EQ(logs->size(), 2u);
    EXPECT_EQ((*logs)[0].Type, "compile");
    EXPECT_EQ((*logs)[0].Time, "2026-08-04 09:30");
    EXPECT_EQ((*logs)[0].Act, "<span class=\"cp\">编译</span> 完成 · <b>2 个文件</b>处理");
    EXPECT_EQ((*logs)[0].Det, "SHA256 已更新 · new.docx · changed.pdf");
    // Entries come newest first. The earlier compile listed both files under the same date, so
    // they appear in name order.
    EXPECT_EQ((*logs)[1].Det, "SHA256 已更新 · cached.docx · changed.pdf");
}

TEST_F(StoreTest, ACacheEntryOutlivesItsFile) {
    put("a.docx", "same");
    ASSERT_TRUE(store->Compile());
    fs::remove(raw / "a.docx");
    // Removing a file by hand leaves its cache entry. The same content uploaded again is cached at
    // once.
    EXPECT_NE(readAll(dir / ".sha256cache.json").find("a.docx"), std::string::npos);
    put("a.docx", "same");
    EXPECT_EQ(statuses()["a.docx"], "cached");
}

// ---- Upload ------------------------------------------------------------------------

TEST_F(StoreTest, AddFileStoresNumbersAndLogs) {
    std::time_t t = localTime(2026, 8, 4, 9, 30, 15);
    fixClock(t);
    // The explicit length keeps the embedded NUL, giving 11 bytes.
    auto f = store->AddFile("report.docx", std::string_view("hello\0world", 11));
    ASSERT_TRUE(f) << f.error().message;
    // ID 1 because this upload is the first use of the store's counter.
    EXPECT_EQ(f->ID, 1);
    EXPECT_EQ(f->Name, "report.docx");
    EXPECT_EQ(f->Type, "docx");
    EXPECT_EQ(f->Size, "11B");
    EXPECT_EQ(f->Status, "new");
    EXPECT_EQ(f->Date, "08.04");
    EXPECT_EQ(f->FullHash, *computeSHA256(raw / "report.docx"));
    EXPECT_EQ(f->Hash, f->FullHash.substr(0, 6));
    EXPECT_EQ(f->Path, (raw / "report.docx").string());
    EXPECT_EQ(readAll(raw / "report.docx"), std::string("hello\0world", 11));
    struct stat st;
    ASSERT_EQ(::stat((raw / "report.docx").c_str(), &st), 0);
    mode_t mask = ::umask(0);
    ::umask(mask);
    // Uploaded files are created with 0666 less the process mask.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

    auto logs = store->GetLogs();
    ASSERT_TRUE(logs);
    ASSERT_EQ(logs->size(), 1u);
    EXPECT_EQ((*logs)[0].Time, "2026-08-04 09:30");
    EXPECT_EQ((*logs)[0].Type, "add");
    EXPECT_EQ((*logs)[0].Act, "<span class=\"add\">新增</span> report.docx");
    EXPECT_EQ((*logs)[0].Det, "raw/sources/ · 11B · 待编译");
    EXPECT_EQ(readAll(dir / "log.md"),
              kHeader + "{\"time\":\"2026-08-04 09:30\",\"type\":\"add\",\"act\":\"\\u003cspan class=\\\"add\\\"\\u003e"
                        "新增\\u003c/span\\u003e report.docx\",\"det\":\"raw/sources/ · 11B · 待编译\"}\n");
    // Any staging directory .tmp under the base is empty or absent once the upload is stored.
    EXPECT_TRUE(!fs::exists(dir / ".tmp") || fs::is_empty(dir / ".tmp"));
}

TEST_F(StoreTest, LargeUploadsAreStoredByteForByte) {
    // Sizes around the direct-write blocks, from an unaligned address.
    std::string buffer(9 << 20, '\0');
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<char>((i * 2654435761u) >> 13);
    // The data starts one byte into the buffer, so it is not aligned. Sizes sit at and just past
    // whole MiB counts.
    for (size_t size : {size_t(1) << 20, (size_t(1) << 20) + 1, (size_t(5) << 20) + 123, (size_t(8) << 20) + 4096}) {
        std::string_view content(buffer.data() + 1, size);
        std::string name = "big" + std::to_string(size) + ".bin";
        auto f = store->AddFile(name, content);
        ASSERT_TRUE(f) << f.error().message;
        EXPECT_EQ(fs::file_size(raw / name), size);
        EXPECT_TRUE(readAll(raw / name) == content) << size;
        EXPECT_EQ(f->FullHash, *computeSHA256(raw / name)) << size;
    }
}

TEST_F(StoreTest, UploadsArrivingInPiecesAreStoredByteForByte) {
    std::string content((9 << 20) + 77, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 2654435761u) >> 11);
    // Piece sizes that cross the write blocks at odd places; a size hint that
    // is wrong both ways must not matter.
    struct Case {
        size_t piece;
        uint64_t hint;
    } cases[] = {{1, 100}, {4093, content.size()}, {(1 << 20) + 5, 0}, {content.size(), content.size() * 2}};
    for (const auto& c : cases) {
        // One-byte pieces use only the first 300000 bytes to keep the run short.
        std::string_view data = c.piece == 1 ? std::string_view(content).substr(0, 300000) : content;
        std::string name = "piece" + std::to_string(c.piece) + ".bin";
        auto up = store->BeginUpload(name, c.hint);
        ASSERT_TRUE(up) << up.error().message;
        // Piece sizes and hints are both varied; 0 and twice the real size must give the same
        // stored bytes.
        for (size_t at = 0; at < data.size(); at += c.piece) (*up)->append(data.substr(at, c.piece));
        // Nothing shows before the upload is stored.
        EXPECT_FALSE(fs::exists(raw / name));
        auto f = store->AddUpload(name, **up);
        ASSERT_TRUE(f) << f.error().message;
        EXPECT_TRUE(readAll(raw / name) == data) << c.piece;
        EXPECT_EQ(f->FullHash, *computeSHA256(raw / name)) << c.piece;
    }
}

TEST_F(StoreTest, AnUploadNeverStoredLeavesNothing) {
    {
        auto up = store->BeginUpload("gone.bin", 20 << 20);
        ASSERT_TRUE(up);
        (*up)->append(std::string(20 << 20, 'g'));
    }
    // Destroying the upload without AddUpload leaves raw/sources empty, so the listing is absent
    // as for a fresh store.
    EXPECT_FALSE(store->ListFiles());
    EXPECT_TRUE(fs::is_empty(raw));
    // No staged data is left under .tmp either.
    EXPECT_TRUE(!fs::exists(dir / ".tmp") || fs::is_empty(dir / ".tmp"));
}

TEST_F(StoreTest, TakenNamesGetTimeSuffixesAndNothingIsOverwritten) {
    fixClock(localTime(2026, 8, 4, 9, 30, 15));
    struct Case {
        const char* name;
        const char* content;
        const char* stored;
    } cases[] = {
        {"report.docx", "1", "report.docx"},
        {"report.docx", "2", "report_093015.docx"},
        {"report.docx", "3", "report_093015_2.docx"},
        {"report.docx", "4", "report_093015_3.docx"},
        {"notes", "5", "notes"},
        {"notes", "6", "notes_093015"},
        {".env", "7", ".env"},
        {".env", "8", "_093015.env"},
        {"a.tar.gz", "9", "a.tar.gz"},
        {"a.tar.gz", "10", "a.tar_093015.gz"},
    };
    // With the clock fixed, every repeat of a name gets the same time suffix first, then _2, _3
    // and so on. No earlier file is replaced.
    for (const auto& c : cases) {
        auto f = store->AddFile(c.name, c.content);
        ASSERT_TRUE(f) << f.error().message;
        EXPECT_EQ(f->Name, c.stored);
    }
    for (const auto& c : cases) EXPECT_EQ(readAll(raw / c.stored), c.content) << c.stored;
}

TEST_F(StoreTest, UploadNeverWritesThroughALink) {
    fixClock(localTime(2026, 8, 4, 9, 30, 15));
    fs::create_symlink(dir / "outside.txt", raw / "a.txt");  // dangling: a status query fails
    auto f = store->AddFile("a.txt", "x");
    ASSERT_TRUE(f);
    // Even a dangling link marks the name as taken. The upload goes to a suffixed name, and the
    // link's target is never created.
    EXPECT_EQ(f->Name, "a_093015.txt");
    EXPECT_FALSE(fs::exists(dir / "outside.txt"));
    fs::create_directory(raw / "d");
    EXPECT_EQ(store->AddFile("d", "y")->Name, "d_093015");
    // ".." also counts as taken, and its suffixed form "._093015." is a plain name.
    EXPECT_EQ(store->AddFile("..", "z")->Name, "._093015.");
}

TEST_F(StoreTest, UploadStatusAgainstTheCache) {
    put("a.docx", "compiled");
    ASSERT_TRUE(store->Compile());
    fs::remove(raw / "a.docx");
    EXPECT_EQ(store->AddFile("a.docx", "compiled")->Status, "cached");
    fs::remove(raw / "a.docx");
    // A fresh upload with a new digest is "new", while the listing of the same file against the
    // cache says "changed".
    EXPECT_EQ(store->AddFile("a.docx", "different")->Status, "new");
    EXPECT_EQ(statuses()["a.docx"], "changed");
}

TEST_F(StoreTest, UploadFailures) {
    auto nul = store->AddFile(std::string("a\0b", 3), "x");
    ASSERT_FALSE(nul);
    // The name with a NUL fails when the file is opened, and the message starts with the open
    // error.
    EXPECT_EQ(nul.error().message.rfind("创建文件失败: open ", 0), 0u);
    fs::remove_all(raw);
    auto gone = store->AddFile("a.docx", "x");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message.rfind("创建文件失败: ", 0), 0u) << gone.error().message;
}

TEST_F(StoreTest, ALostLogEntryDoesNotFailTheOperation) {
    fs::remove(dir / "log.md");
    // A directory where log.md should be makes every log write fail, yet the upload and the delete
    // both succeed.
    fs::create_directory(dir / "log.md");
    auto f = store->AddFile("a.docx", "x");
    ASSERT_TRUE(f);
    EXPECT_TRUE(store->DeleteFile("a.docx"));
    auto logs = store->GetLogs();
    ASSERT_TRUE(logs.has_value());
    EXPECT_TRUE(logs->empty());  // unreadable: empty, not absent
}

TEST_F(StoreTest, ConcurrentUploadsOfOneNameLoseNothing) {
    fixClock(localTime(2026, 8, 4, 9, 30, 15));
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            // All threads use one name and one fixed time, so each must take a different suffix
            // attempt to succeed.
            if (!store->AddFile("same.docx", "content " + std::to_string(i))) ++failures;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    auto files = store->ListFiles();
    ASSERT_TRUE(files);
    EXPECT_EQ(files->size(), static_cast<size_t>(kThreads));
    std::set<std::string> contents;
    for (const auto& f : *files) contents.insert(readAll(f.Path));
    // Eight distinct contents in eight files and eight log lines show no upload overwrote another
    // or lost its entry.
    EXPECT_EQ(contents.size(), static_cast<size_t>(kThreads));
    EXPECT_EQ(store->GetLogs()->size(), static_cast<size_t>(kThreads));
}

// ---- Delete and existence ------------------------------------------------------

TEST_F(StoreTest, DeleteRemovesTheFileAndItsCacheEntry) {
    put("a.docx", "a");
    put("b.docx", "b");
    ASSERT_TRUE(store->Compile());
    ASSERT_TRUE(store->DeleteFile("a.docx"));
    EXPECT_FALSE(fs::exists(raw / "a.docx"));
    std::string cache = readAll(dir / ".sha256cache.json");
    // Deleting rewrites the cache without the removed name and keeps the others.
    EXPECT_EQ(cache.find("a.docx"), std::string::npos);
    EXPECT_NE(cache.find("b.docx"), std::string::npos);
    auto logs = store->GetLogs();
    EXPECT_EQ((*logs)[0].Type, "del");
    EXPECT_EQ((*logs)[0].Act, "<span class=\"rm\">删除</span> a.docx");
    EXPECT_EQ((*logs)[0].Det, "已从 raw/sources/ 移除");
}

TEST_F(StoreTest, DeletingAnUncompiledFileStillWritesTheCache) {
    put("a.docx", "a");
    ASSERT_TRUE(store->DeleteFile("a.docx"));
    // The cache is written even when the file was never compiled, giving an empty object.
    EXPECT_EQ(readAll(dir / ".sha256cache.json"), "{}");
    fs::create_directory(raw / "emptydir");
    // An empty directory can be deleted like a file.
    EXPECT_TRUE(store->DeleteFile("emptydir"));
}

TEST_F(StoreTest, DeleteFailures) {
    fs::create_directory(raw / "full");
    writeAll(raw / "full" / "x", "x");
    // A missing name, each kind of name that is not plain, and a non-empty directory all fail with
    // the same remove prefix.
    for (std::string name : std::vector<std::string>{"missing.docx", "", ".", "..", "../../log.md", "full", std::string("a\0b", 3)}) {
        auto r = store->DeleteFile(name);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().message.rfind("删除失败: remove ", 0), 0u) << r.error().message;
    }
    EXPECT_TRUE(fs::exists(dir / "log.md"));
    // A failed delete writes no cache.
    EXPECT_FALSE(fs::exists(dir / ".sha256cache.json"));
}

TEST_F(StoreTest, FileExistsTakesPlainNamesOnly) {
    put("a.docx", "a");
    fs::create_directory(raw / "sub");
    struct Case {
        std::string name;
        bool want;
    } cases[] = {{"a.docx", true}, {"sub", true}, {"missing", false}, {"../../log.md", false},
                 {"", false},      {".", false},  {"..", false},      {"sub/../a.docx", false}};
    // Directories count as present. Any name that is not plain is false, even when it would
    // resolve to an existing file.
    for (const auto& c : cases) EXPECT_EQ(store->FileExists(c.name), c.want) << c.name;
}

// ---- Operation log -------------------------------------------------------------

TEST_F(StoreTest, LogLinesAreDecodedStrictly) {
    writeAll(dir / "log.md",
             kHeader +
                 "{\"time\":\"1\",\"type\":\"add\",\"act\":\"a\",\"det\":\"d\"}\n"
                 "   {\"time\":\"2\"}\r\n"
                 "{}\n"
                 "{\"time\":3}\n"
                 "{\"time\":\"4\"} trailing\n"
                 "not json\n"
                 "\n"
                 "{\"time\":\"5\",\"TYPE\":\"del\",\"extra\":[1,2],\"act\":null}\n"
                 "{\"time\":\"6\",\"act\":\"\\u003cb\\u003e\\u0026\"}\xE3\x80\x80\n"
                 "{\"time\":\"7\"");  // half-written last line
    auto logs = store->GetLogs();
    ASSERT_TRUE(logs);
    std::vector<std::string> times;
    for (const auto& e : *logs) times.push_back(e.Time);
    // Lines are read newest first after trimming. Only lines holding exactly one JSON object
    // survive, so time 3, time 4, plain text, the blank line and the half-written line are
    // dropped, while {} gives an entry with empty fields.
    EXPECT_EQ(times, (std::vector<std::string>{"6", "5", "", "2", "1"}));
    EXPECT_EQ((*logs)[0].Act, "<b>&");
    // Field names match regardless of case. Unknown fields are ignored and null reads as empty,
    // while a number in time drops the line.
    EXPECT_EQ((*logs)[1].Type, "del");
    EXPECT_EQ((*logs)[1].Act, "");
    EXPECT_EQ((*logs)[4].Det, "d");
}

TEST_F(StoreTest, LogOrderAndRecreation) {
    put("a.docx", "a");
    ASSERT_TRUE(store->AddFile("b.docx", "b"));
    ASSERT_TRUE(store->DeleteFile("a.docx"));
    ASSERT_TRUE(store->Compile());
    std::vector<std::string> types;
    auto logs = store->GetLogs();
    for (const auto& e : *logs) types.push_back(e.Type);
    // Entries are returned newest first across add, delete and compile.
    EXPECT_EQ(types, (std::vector<std::string>{"compile", "del", "add"}));

    fs::remove(dir / "log.md");
    ASSERT_TRUE(store->DeleteFile("b.docx"));
    std::string text = readAll(dir / "log.md");
    // A log recreated by an entry gets no header, only that one line.
    EXPECT_EQ(text.rfind("{\"time\":", 0), 0u);  // no header
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

// A child with a file size limit stands in for a full disk: the kernel writes
// what fits and refuses the rest, as it does when the disk fills up.
TEST_F(StoreTest, AnEntryCutShortByAFullDiskIsTakenBack) {
    ASSERT_TRUE(store->AddFile("a.docx", "a"));
    ASSERT_TRUE(store->AddFile("b.docx", "b"));
    const std::string before = readAll(dir / "log.md");
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        // The limit leaves 20 bytes past the current log, fewer than any full entry. Ignoring
        // SIGXFSZ makes the write fail instead of killing the child.
        struct rlimit lim{before.size() + 20, before.size() + 20};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        ::_exit(store->DeleteFile("a.docx") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(fs::exists(raw / "a.docx"));
    // The child's delete still succeeds, and the log is cut back to its length before the failed
    // write, with no partial line.
    EXPECT_EQ(readAll(dir / "log.md"), before);  // no half line left behind

    ASSERT_TRUE(store->DeleteFile("b.docx"));
    auto logs = store->GetLogs();
    ASSERT_TRUE(logs);
    std::vector<std::string> acts;
    for (const auto& e : *logs) acts.push_back(e.Act);
    // Later appends continue cleanly after the taken-back entry, so the parent's own delete of
    // b.docx follows the two adds.
    EXPECT_EQ(acts, (std::vector<std::string>{"<span class=\"rm\">删除</span> b.docx",
                                              "<span class=\"add\">新增</span> b.docx",
                                              "<span class=\"add\">新增</span> a.docx"}));
}

TEST_F(StoreTest, AnEntryNeverGluesOntoALineCutEarlier) {
    writeAll(dir / "log.md", kHeader + "{\"time\":\"1\",\"type\":\"add\"}\n{\"time\":\"2\",\"ty");
    // The log ends in a cut line with no newline. The new entry must start on a fresh line rather
    // than extend it.
    ASSERT_TRUE(store->AddFile("a.docx", "a"));
    auto logs = store->GetLogs();
    ASSERT_TRUE(logs);
    ASSERT_EQ(logs->size(), 2u);
    EXPECT_EQ((*logs)[0].Act, "<span class=\"add\">新增</span> a.docx");
    // The cut line does not parse and is dropped; the complete older entry and the new one remain.
    EXPECT_EQ((*logs)[1].Time, "1");
    std::string text = readAll(dir / "log.md");
    EXPECT_EQ(text.substr(text.size() - 1), "\n");
}
