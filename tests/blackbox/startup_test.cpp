// The process as its operator sees it: options, banner, start-up lines,
// fatal failures and the signal-driven exit.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "routes.h"

namespace {

// Used with std::regex_match, so the text tested must be exactly one line: a date and time such as
// "2024/05/01 12:00:00", a space, the ❌ mark and the rest of the line, ending in its newline.
const std::regex kFatalLine(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ❌ [^\n]*\n)");

// Runs the server binary to completion with an isolated HOME and a data
// directory in a fresh temporary directory; exit status and stdout+stderr.
struct Run {
    // Tests compare it with the process's exit codes 0, 1 and 2.
    int status;
    std::string out;
};
// Puts "-dir <tmp>/data" ahead of the caller's arguments, so an argument that is taken as the data
// directory overrides it. The temporary tree is removed before returning, so nothing of one run is
// seen by the next.
Run runServer(std::vector<std::string> args) {
    std::string tmp = bb::makeTempDir();
    std::filesystem::create_directories(tmp + "/home");
    std::vector<std::string> argv = {bb::serverBinary(), "-dir", tmp + "/data"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto [status, out] = bb::run(argv, bb::isolatedEnv(tmp + "/home"));
    bb::removeTree(tmp);
    return {status, out};
}

// Returns the last n bytes of s, or the whole of s when it is no longer than n. It keeps failure
// messages short.
std::string tail(const std::string& s, size_t n) { return s.size() > n ? s.substr(s.size() - n) : s; }

// Only the fixed start and end of the output are compared exactly. The middle, which holds the
// tool and knowledge-base set-up results, differs from machine to machine and is only searched
// for.
TEST(Startup, BannerAndListingAreExact) {
    bb::Server s;
    std::string out = s.output();
    std::string head =
        "╔══════════════════════════════════════════╗\n"
        "║   lorewell Server · 知识库后端服务       ║\n"
        "║   Scrivolex + Cx · 文档解析引擎          ║\n"
        "╚══════════════════════════════════════════╝\n"
        "\n"
        "📂 数据目录: " + s.dataDir() + "\n"
        "🔌 服务端口: " + std::to_string(s.port()) + "\n"
        "\n"
        "⚡ 初始化存储… ✓ raw/sources/ 就绪\n"
        "⚡ 初始化 Scrivolex…";
    // Stops right after the tool's set-up step begins, because what follows that step depends on
    // whether the tool is present.
    EXPECT_EQ(out.substr(0, head.size()), head);
    // The listing comes from the route table; EveryListedRouteIsServed checks the rows behind it.
    const std::string rule = "──────────────────────────────────────────\n";
    // Built from the same endpointListing() the server prints, so adding a route changes both
    // sides together.
    std::string tail = "\n" + rule + "📡 API 端点:\n" + endpointListing() + rule +
        "\n"
        "🚀 服务已启动: http://localhost:" + std::to_string(s.port()) + "\n"
        "   按 Ctrl+C 停止\n"
        "\n";
    // Guards the substr below: without it, a short output would make the start position wrap
    // around.
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    // The leading newline and the ✓ show that the knowledge-base step starts its own line and
    // succeeds.
    EXPECT_NE(out.find("\n⚡ 初始化 Wiki 知识库… ✓ "), std::string::npos);
    EXPECT_EQ(s.errors(), "");
}

TEST(Startup, EveryListedRouteIsServed) {
    // Each listed method and path reaches a JSON handler of the running server:
    // not the static handler's plain 404, and not refused.
    bb::Server s;
    for (const Route& row : routeTable()) {
        for (const ListingLine& l : row.listing) {
            std::string path(l.path);
            // Drops everything from the first brace and appends "x", so "/api/items/{id}/history"
            // is requested as "/api/items/x". A real handler still answers in JSON, even if it
            // only reports that nothing is found.
            if (auto at = path.find('{'); at != std::string::npos) path = path.substr(0, at) + "x";
            SCOPED_TRACE(std::string(l.method) + " " + path);
            auto r = s.request(std::string(l.method), path);
            // The static handler's plain 404 is text/plain, so a JSON type shows that an API
            // handler took the path.
            EXPECT_EQ(r.headers["content-type"], "application/json");
            EXPECT_NE(r.status, 405);
            EXPECT_TRUE(r.body.starts_with("{\"")) << r.body;
        }
    }
}

TEST(Startup, OptionsThatEndTheProcessEarly) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string complaint;  // in the output before the option list; empty: none
    };
    // Status 0 is for a help request and 2 is for a bad or unknown option. "-port 9000 -h" shows
    // that help is honoured after a valid option. "-Port=1" shows that names are case-sensitive. A
    // value that is not a whole number, that is empty or that overflows is rejected.
    const Case cases[] = {
        {{"-h"}, 0, ""},
        {{"-help"}, 0, ""},
        {{"--help"}, 0, ""},
        {{"--h"}, 0, ""},
        {{"-port", "9000", "-h"}, 0, ""},
        {{"-port", "abc"}, 2, "abc"},
        {{"--port=abc"}, 2, "abc"},
        {{"-port=1.5"}, 2, "1.5"},
        {{"-port=0x10"}, 2, "0x10"},
        {{"-port="}, 2, "-port"},
        {{"-port=99999999999999999999"}, 2, "99999999999999999999"},
        {{"-port"}, 2, "-port"},
        {{"--dir"}, 2, "-dir"},
        {{"-nope"}, 2, "-nope"},
        {{"-Port=1"}, 2, "-Port"},
        {{"---port=1"}, 2, "---port=1"},
        {{"-=1"}, 2, "-=1"},
    };
    for (const auto& c : cases) {
        std::string line;
        // Builds the SCOPED_TRACE label, so a failure names the argument list it came from.
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        auto r = runServer(c.args);
        EXPECT_EQ(r.status, c.status) << r.out;
        // Nothing of the banner; the option list names both options with type, help and default.
        EXPECT_EQ(r.out.find("╔"), std::string::npos);
        for (const char* want : {"-port int", "服务端口", "8090", "-dir string", "数据根目录 (含 raw/ wiki/ log.md)",
                                 "\"./data\""})
            EXPECT_NE(r.out.find(want), std::string::npos) << want << " missing in:\n" << r.out;
        // When the complaint is missing, find returns npos, which is never less than the list's
        // position, so the check fails as well. The complaint has to come first because "-port"
        // also appears inside the list itself.
        if (!c.complaint.empty()) {
            EXPECT_LT(r.out.find(c.complaint), r.out.find("-port int")) << r.out;
        }
    }
}

TEST(Startup, OptionParsingStopsAtTheFirstNonOption) {
    // An impossible port makes the process stop after the banner with status 1,
    // which shows that the undefined option behind the stop was never looked at.
    const std::vector<std::string> cases[] = {
        {"-port=70000", "stray", "-nope"},
        {"-port", "70000", "--", "-nope"},
        {"--port", "70000", "-", "-nope"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back());
        auto r = runServer(args);
        EXPECT_EQ(r.status, 1) << r.out;
        // The port line shows that the option before the stop was parsed. "stray", "--" and "-"
        // each end option parsing.
        EXPECT_NE(r.out.find("🔌 服务端口: 70000\n"), std::string::npos);
    }
}

TEST(Startup, ImpossiblePortFailsAfterTheWholeBanner) {
    // 70000 is above 65535 and -1 is negative. Both pass as integers but fail when the server
    // tries to use them, so the whole banner is printed first.
    for (const char* port : {"70000", "-1"}) {
        auto r = runServer({"-port", port});
        EXPECT_EQ(r.status, 1);
        std::string last = "   按 Ctrl+C 停止\n\n";
        size_t at = r.out.find(last);
        ASSERT_NE(at, std::string::npos) << r.out;
        // Everything after the banner's last line must be the single fatal line that names the
        // port.
        std::string fatal = r.out.substr(at + last.size());
        EXPECT_TRUE(std::regex_match(fatal, kFatalLine)) << fatal;
        EXPECT_NE(fatal.find("❌ 服务器启动失败: "), std::string::npos) << fatal;
        EXPECT_NE(fatal.find(port), std::string::npos) << fatal;
    }
}

TEST(Startup, PortInUseFailsAfterTheWholeBanner) {
    // Binding port 0 (a{} zeroes sin_port) lets the kernel choose a free port, and getsockname
    // then reads which one it chose.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    std::string port = std::to_string(ntohs(a.sin_port));

    // The test's socket is still listening while the server runs, so the server's own listen on
    // that port fails. It is closed only after the run.
    auto r = runServer({"-port", port});
    ::close(fd);
    EXPECT_EQ(r.status, 1);
    std::string last = "🚀 服务已启动: http://localhost:" + port + "\n   按 Ctrl+C 停止\n\n";
    size_t at = r.out.find(last);
    ASSERT_NE(at, std::string::npos) << r.out;
    // rfind with start position 0 only checks whether the output begins with "╔", that is, with
    // the banner.
    EXPECT_EQ(r.out.rfind("╔", 0), 0u);
    std::string fatal = r.out.substr(at + last.size());
    EXPECT_TRUE(std::regex_match(fatal, kFatalLine)) << fatal;
    EXPECT_NE(fatal.find("❌ 服务器启动失败: "), std::string::npos);
    EXPECT_NE(fatal.find("already in use"), std::string::npos) << fatal;
}

TEST(Startup, UnresolvableWorkingDirectoryIsFatalBeforeTheBanner) {
    // A relative data directory needs the working directory, which is gone here.
    std::string tmp = bb::makeTempDir();
    std::string gone = tmp + "/gone";
    std::filesystem::create_directories(gone);
    // The shell enters the directory, removes it and then execs the server inside it, so the
    // process starts with a deleted working directory. Port 70000 makes sure the process ends even
    // if the path were resolved.
    auto [status, out] = bb::run({"/bin/sh", "-c", "cd '" + gone + "' && rmdir '" + gone + "' && exec '" +
                                                    bb::serverBinary() + "' -dir kb -port 70000"},
                                 bb::isolatedEnv(tmp + "/home"));
    bb::removeTree(tmp);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(std::regex_match(out, kFatalLine)) << out;
    // 20 is the length of the timestamp prefix: 10 for the date, a space, 8 for the time and a
    // space.
    EXPECT_EQ(out.find("❌ 无法解析路径: "), 20u) << out;
}

TEST(Startup, DataDirectoryIsMadeAbsoluteAndClean) {
    std::string tmp = bb::makeTempDir();
    std::filesystem::create_directories(tmp + "/srv/app");
    struct Case {
        std::vector<std::string> args;
        std::string shown;
    };
    // Each case is resolved against <tmp>/srv/app. In the second case ".." goes up to srv, "." is
    // dropped, "//" is collapsed and the trailing slash is removed, which gives <tmp>/srv/kb/x.
    const Case cases[] = {
        {{"-dir", "../kb"}, tmp + "/srv/kb"},
        {{"--dir=.././kb//x/"}, tmp + "/srv/kb/x"},
        {{"-dir", tmp + "//srv/app/../abs/"}, tmp + "/srv/abs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        bb::Server s({.extraArgs = c.args, .workDir = tmp + "/srv/app"});
        EXPECT_NE(s.output().find("📂 数据目录: " + c.shown + "\n"), std::string::npos) << s.output();
    }
    // Without the option: ./data in the working directory.
    bb::Server d({.workDir = tmp + "/srv/app", .passDir = false});
    // passDir=false leaves out -dir entirely, so the default ./data is joined to the working
    // directory.
    EXPECT_NE(d.output().find("📂 数据目录: " + tmp + "/srv/app/data\n"), std::string::npos) << d.output();
    bb::removeTree(tmp);
}

TEST(Startup, MissingToolPrintsTheWarningAndTheInstallHint) {
    // Without a home directory the tool manager fails before it looks anywhere.
    bb::Server s({.env = {"LOREWELL_SCRIVOLEX_INSTALL_URL=https://example.invalid/i.sh", "HOME="}});
    std::string out = s.output();
    // HOME is empty, and the custom install URL should reappear in the hint below.
    size_t warn = out.find("⚡ 初始化 Scrivolex…\n⚠️  Scrivolex 初始化失败: 无法获取用户目录: ");
    ASSERT_NE(warn, std::string::npos) << out;
    // Searching from the warning's position requires the hint lines to follow the warning, and the
    // knowledge-base step to follow the hint.
    size_t hint = out.find(
        "\n   文档解析功能将不可用，文件管理仍可正常使用\n"
        "   可手动安装: curl -fsSL https://example.invalid/i.sh | bash\n"
        "⚡ 初始化 Wiki 知识库… ✓ ",
        warn);
    EXPECT_NE(hint, std::string::npos) << out;
}

// Servers started together over an empty cache: one unpacks the copy it
// carries, and every other one uses that copy rather than going without.
TEST(Startup, ServersStartedTogetherAllGetTheTool) {
    // The race is repeated over five rounds, each with a fresh HOME whose cache starts empty.
    constexpr int kRounds = 5, kServers = 4;
    for (int round = 0; round < kRounds; ++round) {
        std::string home = bb::makeTempDir();
        std::string cached = home + "/.scrivolex/bin/scrivolex";
        std::vector<std::unique_ptr<bb::Server>> servers(kServers);
        std::vector<std::thread> starts;
        for (auto& s : servers) {
            // Each thread writes only its own slot, and the join below happens before any slot is
            // read. Because of that, the vector needs no lock.
            starts.emplace_back([&s, &home] { s = std::make_unique<bb::Server>(bb::ServerOptions{.env = {"HOME=" + home}}); });
        }
        for (auto& t : starts) t.join();
        for (const auto& s : servers) {
            EXPECT_EQ(s->get("/api/scrivolex/status").body,
                      R"({"success":true,"data":{"installed":true,"path":")" + cached + "\"}}\n")
                << "round " << round << "\n" << s->output();
            EXPECT_EQ(s->output().find("⚠️"), std::string::npos) << "round " << round << "\n" << s->output();
        }
        // A size equal to the file at SCRIVOLEX_BIN shows that the cached copy was written out
        // whole.
        EXPECT_EQ(std::filesystem::file_size(cached), std::filesystem::file_size(SCRIVOLEX_BIN));
        // No file with the ".tmp" suffix may be left behind by any of the servers.
        EXPECT_FALSE(std::filesystem::exists(cached + ".tmp"));
        // Destroys the servers before their HOME directory is deleted.
        servers.clear();
        bb::removeTree(home);
    }
}

TEST(Startup, SignalDuringARequestSaysFarewellAndExitsZero) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        bb::Server s;
        bb::Client c(s.port());
        // A request in progress: its body never arrives whole.
        ASSERT_TRUE(c.send("POST /api/nothing HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\npartial"));
        // Gives the server time to accept the connection and start reading the body. The header
        // announces 100 bytes, but only the 7 bytes of "partial" are sent.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::kill(s.pid(), sig);
        EXPECT_EQ(s.terminate(), 0);
        // The farewell line follows the banner's blank line after one more newline, and nothing
        // comes after it.
        EXPECT_TRUE(s.output().ends_with("   按 Ctrl+C 停止\n\n\n👋 正在关闭服务…\n")) << tail(s.output(), 80);
        EXPECT_FALSE(c.read().has_value());  // cut off without an answer
    }
}

TEST(Startup, NoSocketSurvivesAnExec) {
    bb::Server s;
    bb::Client c(s.port());
    // Completing a request ensures that an accepted connection is open beside the listener, which
    // is why at least 2 sockets are expected.
    ASSERT_EQ(c.request("GET", "/api/nothing").status, 404);
    // Every socket the server holds (listener and connection) is close-on-exec.
    int sockets = 0;
    std::string proc = "/proc/" + std::to_string(s.pid());
    for (const auto& e : std::filesystem::directory_iterator(proc + "/fd")) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(e.path(), ec).string();
        // Only descriptors whose /proc link reads "socket:[…]" are counted.
        if (target.rfind("socket:", 0) != 0) continue;
        ++sockets;
        std::string info = bb::readFile(proc + "/fdinfo/" + e.path().filename().string());
        auto at = info.find("flags:");
        ASSERT_NE(at, std::string::npos);
        // Starts after the 6 characters of "flags:". stoul skips the spaces that follow and reads
        // the field as octal, as /proc prints it.
        unsigned long flags = std::stoul(info.substr(at + 6), nullptr, 8);
        // 02000000 is the O_CLOEXEC bit on Linux.
        EXPECT_TRUE(flags & 02000000) << target << " " << info;
    }
    EXPECT_GE(sockets, 2);
}

}  // namespace
