/*
 * Tests the file helpers: replaceFileAtomically on success, on each failing step and under a file
 * size limit; writeAll on an interrupted pipe and on a broken one; readWholeFile and readToEnd;
 * makeDirs; lexical path joining; and UniqueFd ownership. FsTest gives each test a fresh mkdtemp
 * directory that TearDown removes. The put, contentOf and namesIn helpers let a test compare
 * contents and show that no ".tmp-" sibling was left. Each expected error is built as the step,
 * the path, ": " and the strerror text, matching what the helpers report.
 */
#include "fs.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace stdfs = std::filesystem;

namespace {

std::string contentOf(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void put(const stdfs::path& p, std::string_view data) {
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Every name in dir, so a test can tell that no temporary file stayed behind.
std::vector<std::string> namesIn(const stdfs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Builds the expected error suffix from the same strerror text that the code under test appends.
std::string text(int err) { return std::strerror(err); }

class FsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/lorewell-fs-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { stdfs::remove_all(dir); }
    stdfs::path dir;
};

// Each failure leaves the old content (or the old directory) in place, no
// temporary sibling, and an error naming the step that failed.
TEST_F(FsTest, ReplaceLeavesOldOrNewOnEveryPath) {
    // arrange sets up one situation inside the case's own directory and returns the path to
    // replace; wantError is the step-name prefix and wantErrorEnd the errno suffix.
    struct Case {
        const char* name;
        std::function<std::string(const stdfs::path&)> arrange;  // gives the path to replace
        std::string wantError;                                 // "" for success; a prefix otherwise
        std::string wantErrorEnd;
    };
    const std::string big(1 << 20, 'n');
    // The temporary file is named path + ".tmp-" plus a suffix, as the expected message prefix
    // shows. A missing parent or a file used as a parent fails at open. A directory in the
    // target's place fails only at rename, after the temporary file was written, so that file must
    // still be removed.
    std::vector<Case> cases = {
        {"replaces a file", [](const stdfs::path& d) { put(d / "f", "old"); return (d / "f").string(); }, "", ""},
        {"creates a new file", [](const stdfs::path& d) { return (d / "new").string(); }, "", ""},
        {"a dot part in the path", [](const stdfs::path& d) {
             put(d / "rel", "old");
             return (d / "." / "rel").string();
         }, "", ""},
        {"missing parent", [](const stdfs::path& d) { return (d / "none" / "f").string(); }, "open ",
         ": " + text(ENOENT)},
        {"a file as parent", [](const stdfs::path& d) { put(d / "file", "x"); return (d / "file" / "f").string(); },
         "open ", ": " + text(ENOTDIR)},
        {"a directory in the way", [](const stdfs::path& d) {
             stdfs::create_directories(d / "sub" / "keep");
             return (d / "sub").string();
         }, "rename ", ": " + text(EISDIR)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a subdirectory named by its index, so no case sees another's files.
        stdfs::path d = dir / std::to_string(&c - cases.data());
        stdfs::create_directory(d);
        std::string path = c.arrange(d);
        auto before = namesIn(d);
        // The old content is recorded only when a regular file already exists, for comparison
        // after a failure.
        std::string old = stdfs::is_regular_file(path) ? contentOf(path) : "";
        auto r = replaceFileAtomically(path, big);
        if (c.wantError.empty()) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(contentOf(path), big);
            // umask can only be read by setting it, so it is set to 0 and restored at once. With
            // umask 022, for example, the expected mode is 0644 & ~022 = 0644.
            mode_t mask = ::umask(0);
            ::umask(mask);
            struct stat st;
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0644 & ~mask);
        } else {
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().message.starts_with(c.wantError + path + ".tmp-")) << r.error().message;
            EXPECT_TRUE(r.error().message.ends_with(c.wantErrorEnd)) << r.error().message;
            if (stdfs::is_regular_file(path)) {
                EXPECT_EQ(contentOf(path), old);
            }
            EXPECT_EQ(namesIn(d), before);
        }
        // This check also runs on success, so a temporary file may not be left behind on any path.
        if (stdfs::is_directory(stdfs::path(path).parent_path())) {
            for (const auto& n : namesIn(stdfs::path(path).parent_path())) {
                EXPECT_EQ(n.find(".tmp-"), std::string::npos) << n;
            }
        }
    }
}

// A write cut short by the file size limit: a short write first, then EFBIG.
TEST_F(FsTest, ReplaceCutShortKeepsTheOldFile) {
    stdfs::path p = dir / "f";
    put(p, "old content");
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ is ignored because its default action would end the process. Ignored, the limit
    // instead gives a short write of 4096 bytes and then EFBIG on the next write.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = replaceFileAtomically(p.string(), std::string(10000, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("write " + p.string() + ".tmp-")) << r.error().message;
    EXPECT_TRUE(r.error().message.ends_with(": " + text(EFBIG))) << r.error().message;
    EXPECT_EQ(contentOf(p), "old content");
    // Only f remains, which shows the temporary file was removed after the failed write.
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"f"});
}

// KeepMode::Yes keeps the file's existing 0600 and ignores the 0644 given; KeepMode::No applies
// the given 0640, masked by umask.
TEST_F(FsTest, ReplaceKeepsTheModeOnlyWhenAsked) {
    stdfs::path p = dir / "f";
    put(p, "old");
    ASSERT_EQ(::chmod(p.c_str(), 0600), 0);
    ASSERT_TRUE(replaceFileAtomically(p.string(), "a", 0644, KeepMode::Yes));
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_TRUE(replaceFileAtomically(p.string(), "b", 0640, KeepMode::No));
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 07777, 0640 & ~mask);
    EXPECT_EQ(contentOf(p), "b");
}

// An empty handler lets SIGALRM interrupt the write instead of ending the process.
void onAlarm(int) {}

// Signals that interrupt a blocked pipe write give short writes and EINTR;
// every byte must still arrive, once and in order.
TEST_F(FsTest, WriteAllOnAnInterruptedPipeDeliversEverything) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
    std::string data(4 << 20, '\0');
    // The i / 4093 term keeps the pattern from repeating at short periods, so a lost or doubled
    // chunk changes the bytes.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4093);

    // The reader runs with the alarm blocked, so the signals hit the writer.
    sigset_t alarm, old;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    // A new thread inherits the creating thread's signal mask, so the reader starts with SIGALRM
    // blocked; the old mask is restored right after.
    pthread_sigmask(SIG_BLOCK, &alarm, &old);
    std::string got;
    std::thread reader([&] {
        char buf[1000];
        for (;;) {
            ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
    });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);

    struct sigaction sa {}, oldSa;
    sa.sa_handler = onAlarm;  // no SA_RESTART: the write returns early
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(::sigaction(SIGALRM, &sa, &oldSa), 0);
    // The timer fires every 200 microseconds for as long as writeAll runs.
    struct itimerval every{{0, 200}, {0, 200}}, stop{};
    ::setitimer(ITIMER_REAL, &every, nullptr);
    auto r = writeAll(fds[1], data, "pipe");
    ::setitimer(ITIMER_REAL, &stop, nullptr);
    ::sigaction(SIGALRM, &oldSa, nullptr);
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    ASSERT_TRUE(r) << r.error().message;
    // The strings are compared inside EXPECT_TRUE so that a failure prints sizes instead of 4 MiB
    // of data.
    EXPECT_TRUE(got == data) << "got " << got.size() << " of " << data.size() << " bytes";
}

TEST_F(FsTest, WriteAllNamesThePathOnFailure) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    // With the read end closed the write fails with EPIPE; ignoring SIGPIPE lets writeAll see that
    // error instead of the process being ended.
    auto oldHandler = std::signal(SIGPIPE, SIG_IGN);
    auto r = writeAll(fds[1], "x", "/some/where");
    std::signal(SIGPIPE, oldHandler);
    ::close(fds[1]);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "write /some/where: " + text(EPIPE));
}

TEST_F(FsTest, ReadWholeFile) {
    std::string big(200000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
    put(dir / "big", big);
    put(dir / "empty", "");
    auto r = readWholeFile((dir / "big").string());
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r == big);
    EXPECT_EQ(readWholeFile((dir / "empty").string()).value(), "");
    EXPECT_EQ(readWholeFile((dir / "none").string()).error().message,
              "open " + (dir / "none").string() + ": " + text(ENOENT));
    // A directory opens without error, so the failure is reported at the read step with EISDIR.
    EXPECT_EQ(readWholeFile(dir.string()).error().message, "read " + dir.string() + ": " + text(EISDIR));
}

TEST_F(FsTest, ReadToEndKeepsEveryByteWhateverTheHint) {
    // Past the size that asks for huge pages, through a pipe in uneven pieces,
    // and after what out already held.
    std::string big(9 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
    put(dir / "big", big);
    struct Case {
        size_t size, hint;
    };
    // Each case is a byte count and a size hint: nothing at all, one byte, an exact hint, a
    // too-small hint, and 9 MiB with no hint or an exact one. The writer sends pieces of 1 + at %
    // 99991 bytes, so reads end at irregular points.
    for (const Case& c : {Case{0, 0}, Case{1, 0}, Case{70000, 70000}, Case{70000, 10}, Case{big.size(), 0},
                          Case{big.size(), big.size()}}) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        std::thread writer([&] {
            for (size_t at = 0; at < c.size;) {
                size_t n = std::min<size_t>(c.size - at, 1 + at % 99991);
                ASSERT_GT(::write(fds[1], big.data() + at, n), 0);
                at += n;
            }
            ::close(fds[1]);
        });
        // out starts as "kept", so readToEnd must append after existing content and not overwrite
        // it.
        std::string out = "kept";
        EXPECT_TRUE(readToEnd(fds[0], out, c.hint)) << c.size;
        writer.join();
        ::close(fds[0]);
        EXPECT_TRUE(out == "kept" + big.substr(0, c.size)) << c.size << " " << c.hint << " got " << out.size();
    }
    UniqueFd f(::open((dir / "big").c_str(), O_RDONLY));
    std::string whole;
    EXPECT_TRUE(readToEnd(f.get(), whole, big.size()));
    EXPECT_TRUE(whole == big);
    // An invalid descriptor makes readToEnd return false.
    EXPECT_FALSE(readToEnd(-1, whole));
}

TEST_F(FsTest, MakeDirs) {
    std::string deep = (dir / "a" / "b" / "c").string();
    ASSERT_TRUE(makeDirs(deep + "/", 0700));
    struct stat st;
    ASSERT_EQ(::stat(deep.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // With mode 0700, no group or other bits are set on the deepest level or on the first one
    // made.
    EXPECT_EQ(st.st_mode & 0077, 0u);  // the mode reaches every level made
    ASSERT_EQ(::stat((dir / "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
    EXPECT_TRUE(makeDirs(deep));  // already there
    put(dir / "file", "x");
    // The error names the part in the way, not the path asked for.
    EXPECT_EQ(makeDirs((dir / "file" / "x" / "y").string()).error().message,
              "mkdir " + (dir / "file").string() + ": " + text(ENOTDIR));
    // The error names the component in the way, and that is also the case when the path asked for
    // is itself the file.
    EXPECT_EQ(makeDirs((dir / "file").string()).error().message,
              "mkdir " + (dir / "file").string() + ": " + text(ENOTDIR));
}

TEST(JoinClean, Cases) {
    struct Case {
        std::string_view a, b, want;
    };
    // b is joined under a even when it starts with '/', and the result is cleaned lexically. ".."
    // can climb above a, "/" with ".." stays "/", a relative path can end as ".." or ".", and a
    // leading "./" is dropped. Non-ASCII bytes pass through unchanged.
    const Case cases[] = {
        {"/data", "raw/sources", "/data/raw/sources"},
        {"/data/", "/wiki", "/data/wiki"},
        {"/data", "../lorewell.html", "/lorewell.html"},
        {"/", "..", "/"},
        {"/a/./b", "c/.", "/a/b/c"},
        {"/a", "b/", "/a/b"},
        {"rel", "../..", ".."},
        {"rel", "..", "."},
        {"./x", "y", "x/y"},
        {"/data", "a\xE6\x8A\xA5 b.docx", "/data/a\xE6\x8A\xA5 b.docx"},
    };
    for (const auto& c : cases) EXPECT_EQ(joinClean(c.a, c.b), c.want) << c.a << " + " << c.b;
    // An empty path cleans to "."; repeated slashes collapse and a trailing slash is dropped.
    EXPECT_EQ(cleanFilePath(""), ".");
    EXPECT_EQ(cleanFilePath("//a//b/"), "/a/b");
}

TEST(UniqueFdTest, ClosesOnceAndHandsOver) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[1]);
    {
        UniqueFd a(fds[0]);
        UniqueFd b(std::move(a));
        // A moved-from UniqueFd tests false, so only the object it was moved into closes the
        // descriptor.
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), fds[0]);
        UniqueFd c;
        c = std::move(b);
        EXPECT_EQ(c.close(), 0);
        // The first close releases the descriptor and returns 0; a second close has nothing left
        // and also returns 0.
        EXPECT_EQ(c.close(), 0);  // nothing left to close
    }
    // After the scope ends, F_GETFD failing shows the descriptor is closed and was not left open
    // by any of the moved-from objects.
    EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);
}

}  // namespace
