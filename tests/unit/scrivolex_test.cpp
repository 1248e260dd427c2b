// The tool manager: how it runs the tool, and where it finds or unpacks it.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "../fixtures/tool_fixture.h"
#include "scrivolex.h"

using namespace toolfix;

namespace {

// Views the string's bytes without copying, so the span is valid only while the string lives; each
// caller passes it straight into the call that reads it.
std::span<const unsigned char> bytes(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// A manager over the double, with its control directory in DOUBLE_CTL.
struct DoubleRun : ::testing::Test {
    // Holds the control directory, the installed double and the cache, so each test starts from an
    // empty tree. It is declared first because ctl is built from it during member initialisation.
    TempDir dir;
    std::string ctl = dir / "ctl";
    std::string exe;
    // Kept in an optional so DOUBLE_CTL is set in SetUp, only after the control directory exists.
    std::optional<EnvGuard> ctlEnv;
    // Built in SetUp because it needs the executable path that installDouble returns.
    std::optional<Scrivolex> tool;

    void SetUp() override {
        std::filesystem::create_directory(ctl);
        exe = installDouble(dir.path);
        ctlEnv.emplace("DOUBLE_CTL", ctl);
        tool.emplace(exe, dir / "cache");
    }
    // Each test steers the double by writing a named file into ctl. The tests here use out, exit,
    // signal, sleep, script and out.--version.
    void control(const std::string& name, const std::string& content) { writeFile(ctl + "/" + name, content); }
};

// A space, $HOME, *, quotes and an empty string would be split, expanded or dropped by a shell.
// One recorded argv equal to the input shows the tool was started directly with each argument
// intact.
TEST_F(DoubleRun, PassesEachArgumentAsItIsWithoutAShell) {
    std::vector<std::string> args{"view", "/data/raw/sources/a b.docx", "$HOME", "*", "'q'", "", "--json"};
    auto r = tool->execCommand(args);
    ASSERT_FALSE(r.error) << r.error->message;
    EXPECT_EQ(recordedArgs(ctl), std::vector<std::vector<std::string>>{args});
}

TEST_F(DoubleRun, JsonVariantAppendsTheFlag) {
    // The result is ignored; only the recorded argv matters, with --json added after the caller's
    // arguments.
    tool->execCommandJSON({"query", "f.xlsx", "cell"});
    EXPECT_EQ(recordedArgs(ctl), (std::vector<std::vector<std::string>>{{"query", "f.xlsx", "cell", "--json"}}));
}

// The parent's own SCRIVOLEX_SKIP_UPDATE=0 is set here. A command run must not see it.
TEST_F(DoubleRun, RunsSeeSkipUpdateOneOnceAndLastButVersionSeesTheServersValue) {
    EnvGuard skip("SCRIVOLEX_SKIP_UPDATE", "0");
    EnvGuard other("LOREWELL_TOOL_TEST", "kept");
    tool->execCommand({"view", "x.docx", "text"});
    auto env = recordedEnv(ctl);
    ASSERT_FALSE(env.empty());
    // The override comes last. The count of one shows the inherited =0 entry was replaced, not
    // merely shadowed, while unrelated variables such as LOREWELL_TOOL_TEST pass through.
    EXPECT_EQ(env.back(), "SCRIVOLEX_SKIP_UPDATE=1");
    EXPECT_EQ(std::count_if(env.begin(), env.end(),
                            [](const std::string& e) { return e.starts_with("SCRIVOLEX_SKIP_UPDATE="); }),
              1);
    EXPECT_NE(std::find(env.begin(), env.end(), "LOREWELL_TOOL_TEST=kept"), env.end());

    // Version is the exception: it runs with the parent's value, so the child sees =0 and never
    // =1.
    ASSERT_TRUE(tool->Version());
    env = recordedEnv(ctl);
    EXPECT_NE(std::find(env.begin(), env.end(), "SCRIVOLEX_SKIP_UPDATE=0"), env.end());
    EXPECT_EQ(std::find(env.begin(), env.end(), "SCRIVOLEX_SKIP_UPDATE=1"), env.end());
}

TEST_F(DoubleRun, CapturesBothStreamsInTheOrderWritten) {
    // An empty script file makes the double alternate writes to its two streams. The single
    // expected string shows both streams end up in one output, in the order written.
    control("script", "");
    auto r = tool->execCommand({"x"});
    ASSERT_FALSE(r.error);
    EXPECT_EQ(r.output, "out1\nerr1\nout2\nerr2\n");
}

TEST_F(DoubleRun, NonZeroExitGivesOutputAndWrappedError) {
    control("out", "one line\n");
    control("exit", "2");
    auto r = tool->execCommand({"validate", "a.docx"});
    EXPECT_EQ(r.output, "one line\n");
    ASSERT_TRUE(r.error);
    // The error text is the prefix, then the exit description, then ", 输出: " and the whole
    // captured output. The output also stays in r.output.
    EXPECT_EQ(r.error->message, "scrivolex 执行失败: exit status 2, 输出: one line\n");
}

TEST_F(DoubleRun, DeathBySignalIsNamed) {
    control("out", "partial");
    control("signal", "KILL");
    auto r = tool->execCommand({"x"});
    ASSERT_TRUE(r.error);
    // A death by signal is described as "signal: killed" in place of an exit status. The partial
    // output is still kept.
    EXPECT_EQ(r.error->message, "scrivolex 执行失败: signal: killed, 输出: partial");
}

// A caller that gives up stops the tool: the run ends with "cancelled" and
// what was printed so far, instead of waiting for a tool that hangs.
TEST_F(DoubleRun, GivingUpKillsTheToolAndSaysCancelled) {
    control("out", "partial");
    control("sleep", "60");
    // Read by the callback on the calling thread and set by the helper thread, so it must be
    // atomic.
    std::atomic<bool> gaveUp{false};
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        gaveUp = true;
    });
    // The third argument is the give-up callback, which returns true after about 200 ms. Against a
    // 60-second sleep, the run can only end early if the tool is stopped.
    auto r = tool->execCommand({"x"}, 0, [&] { return gaveUp.load(); });
    // Joined after the call returns, so the helper thread's reference to gaveUp stays valid for as
    // long as the callback may read it.
    later.join();
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->message, "scrivolex 执行失败: cancelled, 输出: partial");
    // A caller that never gives up gets the run as before.
    std::filesystem::remove(ctl + "/sleep");
    // With the sleep file gone, a callback that never returns true yields a normal run with no
    // error.
    auto whole = tool->execCommand({"x"}, 0, [] { return false; });
    EXPECT_FALSE(whole.error);
    EXPECT_EQ(whole.output, "partial");
}

TEST_F(DoubleRun, VersionIsTrimmedOfUnicodeWhiteSpace) {
    // The value is padded with a space, a tab, U+3000, a trailing U+00A0 and CR/LF. All of these
    // are white space, so all are trimmed, while the inner spaces stay.
    control("out.--version", " \t\u3000scrivolex 2.0 beta\u00a0\r\n\n");
    auto v = tool->Version();
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(*v, "scrivolex 2.0 beta");
    // Version passes only --version, so the double answers from out.--version.
    EXPECT_EQ(recordedArgs(ctl), (std::vector<std::vector<std::string>>{{"--version"}}));
}

TEST_F(DoubleRun, VersionFailureIsGivenUnwrapped) {
    control("out", "broken\n");
    control("exit", "3");
    auto v = tool->Version();
    ASSERT_FALSE(v);
    // Unlike execCommand, Version's error carries neither the prefix nor the output, only the exit
    // description.
    EXPECT_EQ(v.error().message, "exit status 3");
}

TEST(ScrivolexRun, FailedStartGivesTheSystemsReasonAndNoOutput) {
    TempDir dir;
    struct Case {
        std::string path;
        std::string reason;
    } cases[] = {
        {dir / "missing", "No such file or directory"},
        {dir.path, "Permission denied"},  // a directory at the path
    };
    // A missing file and a directory at the path both fail to start. The error text comes from the
    // system's reason for the failed exec, and nothing is captured.
    for (const auto& c : cases) {
        Scrivolex tool(c.path, dir.path);
        auto r = tool.execCommand({"view"});
        EXPECT_EQ(r.output, "");
        ASSERT_TRUE(r.error) << c.path;
        EXPECT_EQ(r.error->message, "scrivolex 执行失败: exec " + c.path + ": " + c.reason + ", 输出: ") << c.path;
        auto v = tool.Version();
        ASSERT_FALSE(v);
        // Version reports the same failure without the prefix and output suffix.
        EXPECT_EQ(v.error().message, "exec " + c.path + ": " + c.reason);
    }
}

TEST(ScrivolexRun, StandardInputReadsNothing) {
    // cat with no arguments copies standard input. An empty result that returns at all, rather
    // than hanging, shows the child's input reaches end of file at once.
    Scrivolex tool("/bin/cat", "/nonexistent");
    auto r = tool.execCommand({});
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.output, "");
}

// The server blocks SIGINT/SIGTERM in its threads and may ignore others; the
// tool must start with neither.
TEST(ScrivolexRun, ChildStartsWithEmptySignalMaskAndDefaultDispositions) {
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGINT);
    // Blocking these in the test thread and ignoring SIGUSR1 means the child would inherit both
    // states unless the start of the tool resets them.
    pthread_sigmask(SIG_BLOCK, &block, &old);
    auto oldUsr1 = ::signal(SIGUSR1, SIG_IGN);

    Scrivolex tool("/bin/grep", "/nonexistent");
    // grep reads its own /proc status, so the two lines describe the child, not the test process.
    // The pattern excludes SigPnd, ShdPnd and SigCgt.
    auto r = tool.execCommand({"-E", "^Sig(Blk|Ign):", "/proc/self/status"});

    ::signal(SIGUSR1, oldUsr1);
    // Restored before any assertion, so a failing check cannot leave the test process with signals
    // blocked or ignored.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ASSERT_FALSE(r.error) << r.error->message;
    unsigned long long blocked = ~0ull, ignored = ~0ull;
    // This relies on SigBlk coming before SigIgn in /proc status. Anything other than two parsed
    // fields fails before the masks are checked.
    ASSERT_EQ(std::sscanf(r.output.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blocked, &ignored), 2) << r.output;
    // Signals 1-31 only: the C library keeps the first real-time ones for itself.
    EXPECT_EQ(blocked & 0x7fffffffull, 0u);
    EXPECT_EQ(ignored & 0x7fffffffull, 0u);
}

TEST(ScrivolexRun, ManyRunsAtOnceKeepTheirOwnOutput) {
    // One manager is shared by all threads. Each run echoes a word unique to its thread and
    // iteration, so any crossed output shows up as a mismatch.
    Scrivolex tool("/bin/echo", "/nonexistent");
    constexpr int kThreads = 8, kRuns = 10;
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRuns; ++i) {
                std::string word = "run-" + std::to_string(t) + "-" + std::to_string(i);
                auto r = tool.execCommand({word});
                // Each thread writes only its own slot of wrong, so the counts need no lock.
                if (r.error || r.output != word + "\n") ++wrong[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(std::count(wrong.begin(), wrong.end(), 0), kThreads);
}

// No more tool processes at once than cores; the rest wait and still succeed.
// Each run of the fake tool counts the runs alive beside it: a count can only
// fall short of the truth, never exceed it, so the bound is exact.
TEST(ScrivolexRun, RunsAtOnceNeverOutnumberTheCores) {
    TempDir dir;
    std::string alive = dir / "alive", counts = dir / "counts", exe = dir / "counting-tool";
    std::filesystem::create_directory(alive);
    // The script touches a marker named by its pid, appends the number of markers it sees, sleeps
    // 0.3 s so runs overlap, then removes its marker.
    writeFile(exe,
              "#!/bin/bash\n"
              "touch \"$1/run.$$\"\n"
              "ls \"$1\" | grep -c '^run\\.' >>\"$2\"\n"
              "sleep 0.3\n"
              "rm \"$1/run.$$\"\n");
    ::chmod(exe.c_str(), 0755);
    Scrivolex tool(exe, dir.path);
    // hardware_concurrency may return 0, so at least one core is assumed.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // Three threads more than cores, each running twice, guarantees more requests than cores are
    // made at the same time.
    const unsigned threads = cores + 3, runsEach = 2;
    std::vector<int> failed(threads, 0);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (unsigned i = 0; i < runsEach; ++i) failed[t] += tool.execCommand({alive, counts}).error ? 1 : 0;
        });
    }
    for (auto& th : pool) th.join();
    EXPECT_EQ(std::count(failed.begin(), failed.end(), 0), static_cast<long>(threads));
    std::istringstream in(readFile(counts));
    unsigned runs = 0, most = 0;
    // Each line holds one run's count. runs counts the lines and most keeps the largest.
    for (unsigned n; in >> n; ++runs) most = std::max(most, n);
    // One line per run shows every waiting run did go ahead.
    EXPECT_EQ(runs, threads * runsEach);
    EXPECT_GE(most, 1u);
    EXPECT_LE(most, cores);
}

TEST(ScrivolexPresence, AnythingAtThePathCountsUntilItIsGone) {
    TempDir dir;
    std::string exe = installDouble(dir.path);
    Scrivolex tool(exe, dir.path);
    // Presence means any entry at the path: an executable, a file without execute bits, or a
    // directory all count. Only removal makes it false, and BinaryPath stays the same throughout.
    EXPECT_TRUE(tool.IsInstalled());
    ::chmod(exe.c_str(), 0644);
    EXPECT_TRUE(tool.IsInstalled());
    std::filesystem::remove(exe);
    EXPECT_FALSE(tool.IsInstalled());
    EXPECT_EQ(tool.BinaryPath(), exe);
    auto r = tool.execCommand({"x"});
    ASSERT_TRUE(r.error);
    EXPECT_NE(r.error->message.find("No such file or directory"), std::string::npos);
    std::filesystem::create_directory(exe);
    EXPECT_TRUE(tool.IsInstalled());
}

// ---- Where the tool is found --------------------------------------------------

struct Locate : ::testing::Test {
    TempDir home;
    // The default cache sits under HOME, so each test gets its own cache inside the temporary
    // home.
    std::string cache = home / ".scrivolex/bin";
    std::string defaultPath = cache + "/scrivolex";
    EnvGuard homeEnv{"HOME", home.path};
    // An empty PATH finds nothing unless a test sets its own.
    EnvGuard pathEnv{"PATH", ""};
    // Downloads must never reach the network from these tests.
    EnvGuard baseEnv{"LOREWELL_SCRIVOLEX_RELEASE_BASE", "https://127.0.0.1:1"};
    EnvGuard digestEnv{"LOREWELL_SCRIVOLEX_SHA256", std::nullopt};

    // Captures standard output around NewScrivolex so the progress text can be compared. The text
    // is returned through console even when the result is an error.
    Result<std::unique_ptr<Scrivolex>> locate(const std::string& payload, std::string* console) {
        ::testing::internal::CaptureStdout();
        auto r = NewScrivolex(bytes(payload));
        *console = ::testing::internal::GetCapturedStdout();
        return r;
    }
};

TEST_F(Locate, HomeMustBeSet) {
    // HOME unset and HOME set to an empty string are both refused before anything is printed.
    for (std::optional<std::string> home : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        EnvGuard h("HOME", home);
        std::string console;
        auto r = locate("payload", &console);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().message.starts_with("无法获取用户目录: ")) << r.error().message;
        EXPECT_EQ(console, "");
    }
}

TEST_F(Locate, AbsolutePathEntryWinsAndTheCacheIsNotTouched) {
    TempDir a, b;
    std::filesystem::create_directory(a / "scrivolex");              // a directory: skipped
    writeFile(b / "scrivolex", "#!/bin/sh\n");                        // not executable: skipped
    TempDir c;
    installDouble(c.path);
    // The first two entries hold a directory and a non-executable file, which are skipped. The
    // third has trailing slashes, which do not appear in the expected path.
    EnvGuard p("PATH", a.path + ":" + b.path + ":" + c.path + "//");
    std::string console;
    auto r = locate("payload", &console);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)->BinaryPath(), c / "scrivolex");
    EXPECT_EQ(console, "");
    // Finding the tool on PATH leaves the cache directory uncreated.
    EXPECT_FALSE(exists(home / ".scrivolex"));
}

TEST_F(Locate, RelativeOrEmptyEntryThatMatchesFirstMakesTheLookupFail) {
    TempDir work, abs;
    installDouble(work.path);
    installDouble(abs.path);
    std::filesystem::create_directories(cache);
    writeFile(defaultPath, "cached");
    auto cwd = std::filesystem::current_path();
    // Both a leading empty entry and "." name the working directory, where a double is installed.
    std::filesystem::current_path(work.path);
    // When the first match comes through such an entry, the lookup ends with the cached default,
    // not with the absolute directory listed after it.
    for (std::string path : {":" + abs.path, ".:" + abs.path}) {
        EnvGuard p("PATH", path);
        std::string console;
        auto r = locate("payload", &console);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ((*r)->BinaryPath(), defaultPath) << path;
        EXPECT_EQ(console, "");
    }
    std::filesystem::current_path(cwd);
}

TEST_F(Locate, AnythingAtTheDefaultPathIsUsedAsItIs) {
    // A directory at the default path is taken without any check, and running it then fails.
    std::filesystem::create_directories(defaultPath);  // even a directory
    std::string console;
    auto r = locate("payload", &console);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)->BinaryPath(), defaultPath);
    EXPECT_EQ(console, "");
    EXPECT_TRUE(std::filesystem::is_directory(defaultPath));
    EXPECT_TRUE((*r)->execCommand({"x"}).error);
}

TEST_F(Locate, PayloadIsUnpackedIntoTheCache) {
    std::string payload = "#!/bin/sh\necho from-payload\n";
    ::umask(022);
    std::string console;
    auto r = locate(payload, &console);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)->BinaryPath(), defaultPath);
    EXPECT_EQ(console, "📦 从内嵌二进制释放 Scrivolex…\n  ✓ 已释放到 " + defaultPath + " (0.0 MB)\n");
    EXPECT_EQ(readFile(defaultPath), payload);
    EXPECT_EQ(modeOf(defaultPath), 0755u);
    EXPECT_EQ(modeOf(cache), 0755u);
    // The payload is written beside the target as .tmp and then put in place. No temporary file is
    // left behind.
    EXPECT_FALSE(exists(defaultPath + ".tmp"));
    EXPECT_EQ((*r)->execCommand({}).output, "from-payload\n");
}

TEST_F(Locate, UnpackedSizeIsShownInMegabytesWithOneDecimal) {
    // 35293861 bytes / 1048576 = 33.66, shown as 33.7. This shows the unit is 2^20 bytes; with
    // 10^6 the text would read 35.3.
    std::string payload(35293861, 'x');
    std::string console;
    auto r = locate(payload, &console);
    ASSERT_TRUE(r);
    EXPECT_NE(console.find(" (33.7 MB)\n"), std::string::npos) << console;
}

TEST_F(Locate, FailedUnpackingWarnsThenTriesTheDownload) {
    // HOME is a file, so the cache directory cannot be made at all.
    std::string fileHome = home / "plainfile";
    writeFile(fileHome, "");
    EnvGuard h("HOME", fileHome);
    std::string console;
    auto r = locate("payload", &console);
    ASSERT_FALSE(r);
    std::string mkdirErr = "创建缓存目录失败: mkdir " + fileHome + ": Not a directory";
    EXPECT_EQ(console, "📦 从内嵌二进制释放 Scrivolex…\n⚠️  内嵌释放失败: " + mkdirErr +
                           "，尝试在线下载…\n⬇ Scrivolex 未检测到，开始自动下载…\n");
    EXPECT_EQ(r.error().message, "下载 Scrivolex 失败: " + mkdirErr);
}

TEST_F(Locate, UnpackingOverATemporaryDirectoryFailsToRenameAndCleansUp) {
    Scrivolex tool(defaultPath, cache);
    // A non-empty directory at the target makes the rename of the .tmp file fail. The temporary
    // file is removed even so.
    std::filesystem::create_directories(defaultPath + "/occupied");  // rename cannot replace a full directory
    auto r = tool.extractEmbedded(bytes("abc"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("重命名失败: rename " + defaultPath + ".tmp " + defaultPath + ": "))
        << r.error().message;
    EXPECT_FALSE(exists(defaultPath + ".tmp"));
}

TEST_F(Locate, EmptyPayloadGoesStraightToTheDownload) {
    std::string console;
    // With an empty payload there is no unpacking message; the download message is printed first.
    auto r = locate("", &console);
    ASSERT_FALSE(r);
    EXPECT_EQ(console, "⬇ Scrivolex 未检测到，开始自动下载…\n");
}

}  // namespace
