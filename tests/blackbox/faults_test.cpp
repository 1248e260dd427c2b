// Faults through the real server: kill -9 in the middle of an upload, a
// compile and the first wiki save, then a restart on the same data directory;
// a full disk, raw entries that cannot be read, a data directory that cannot
// be made and a log that cannot be opened.
#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "json_read.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Parses one whole JSON document. On failure it records a non-fatal failure quoting the first 300
// characters and returns a null value. Callers' is_object checks then fail instead of
// dereferencing an empty result.
boost::json::value parsed(const std::string& text) {
    auto v = jsonread::parseDocument(text);
    EXPECT_TRUE(v.has_value()) << text.substr(0, 300);
    return v ? *v : boost::json::value();
}

// The "data" member of a successful answer.
boost::json::value dataOf(const bb::HttpResult& r) {
    // A non-200 answer is reported but still parsed, so a caller gets a null value when there is
    // no data member.
    EXPECT_EQ(r.status, 200) << r.body.substr(0, 300);
    auto v = parsed(r.body);
    if (!v.is_object() || !v.get_object().contains("data")) return {};
    return v.get_object().at("data");
}

// Builds the raw request text instead of calling request(). That way it can be written on a
// bb::Client that is never read while the server is killed mid-body. Content-Length counts only
// the multipart body.
std::string upload(int port, const std::string& name, const std::string& content) {
    std::string body = bb::multipartBody("fault-b", "file", name, content);
    return "POST /api/files HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: multipart/form-data; boundary=fault-b\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// SIGKILL gives the server no chance to clean up. The loop then polls kill(pid, 0) at most 200
// times, 5 ms apart (about one second), until the pid no longer answers.
void killHard(pid_t pid) {
    ::kill(pid, SIGKILL);
    // The harness reaps it; give the kernel a moment to drop the process.
    for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(5ms);
}

// What must hold after any crash: the log, the digest cache and the wiki data
// file are readable, and every listed file is whole (has one of the sizes it
// was written with).
void expectConsistent(const bb::Server& s, const std::map<std::string, size_t>& sizes) {
    const std::string dir = s.dataDir();
    // After an early crash the digest cache may not exist yet; when it does, it must parse as a
    // JSON object.
    if (fs::exists(dir + "/.sha256cache.json")) {
        auto v = jsonread::parseDocument(bb::readFile(dir + "/.sha256cache.json"));
        EXPECT_TRUE(v && v->is_object()) << "digest cache unreadable";
    }
    std::string log = bb::readFile(dir + "/log.md");
    size_t from = 0;
    // Walks log.md line by line; a last line with no newline is still checked. Only lines starting
    // with '{' are taken as JSON entries; other lines pass unchecked.
    while (from < log.size()) {
        size_t nl = log.find('\n', from);
        std::string line = log.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
        if (!line.empty() && line[0] == '{') {
            EXPECT_TRUE(jsonread::parseDocument(line)) << "log line: " << line;
        }
        if (nl == std::string::npos) break;
        from = nl + 1;
    }
    auto files = dataOf(s.get("/api/files"));
    ASSERT_TRUE(files.is_object());
    // When nothing is stored, files may be null rather than an array, and there is nothing to
    // compare.
    if (files.at("files").is_array()) {
        for (const auto& f : files.at("files").get_array()) {
            std::string name(f.at("name").get_string());
            // A taken name was stored with a time suffix: "big_071530.bin" is a "big.bin".
            size_t us = name.find('_');
            // Cuts the name at its first underscore and keeps the text from its last dot, so
            // "big_071530.bin" gives "big" + ".bin". A size other than the one in sizes means a
            // half-written file became visible.
            std::string base = us == std::string::npos ? name : name.substr(0, us) + name.substr(name.rfind('.'));
            auto it = sizes.find(base);
            ASSERT_NE(it, sizes.end()) << "unexpected file " << name;
            EXPECT_EQ(fs::file_size(s.dataDir() + "/raw/sources/" + name), it->second) << "partial file " << name;
        }
    }
    // Both endpoints must still answer after the restart.
    EXPECT_EQ(s.get("/api/logs").status, 200);
    EXPECT_EQ(s.get("/api/wiki/stats").status, 200);
}

// Sets only the data directory, so the successive servers of one test share it.
bb::ServerOptions at(const std::string& dataDir) {
    bb::ServerOptions o;
    o.dataDir = dataDir;
    return o;
}

// Each test gets its own temporary root, and TearDown removes it together with every data
// directory under it.
class Faults : public ::testing::Test {
protected:
    void SetUp() override { root = bb::makeTempDir(); }
    void TearDown() override { bb::removeTree(root); }
    std::string root;
};

TEST_F(Faults, KillDuringUploadLeavesNoPartialFile) {
    const std::string data = root + "/data";
    // 24 << 20 is 25,165,824 bytes, large enough that the body is still arriving at most of the
    // kill points.
    const std::string big(24 << 20, 'u');
    // The only sizes a listed file may have after any kill.
    std::map<std::string, size_t> sizes = {{"keep.txt", 4}, {"big.bin", big.size()}};
    {
        // This first server stores keep.txt and is stopped normally before any kill, so that file
        // is known to be whole.
        bb::Server s(at(data));
        ASSERT_EQ(s.request("POST", "/api/files", bb::multipartBody("b", "file", "keep.txt", "keep"),
                            {{"Content-Type", "multipart/form-data; boundary=b"}})
                      .status,
                  200);
    }
    // Delays from 0 to 200 ms put the kill at different points of the upload.
    for (auto delay : {0ms, 2ms, 10ms, 30ms, 80ms, 200ms}) {
        SCOPED_TRACE("kill after " + std::to_string(delay.count()) + " ms");
        bb::Server s(at(data));
        bb::Client c(s.port());
        ASSERT_TRUE(c.send(upload(s.port(), "big.bin", big)));
        std::this_thread::sleep_for(delay);
        killHard(s.pid());
        // Restarts on the same directory. keep.txt must survive every kill unchanged.
        bb::Server again(at(data));
        expectConsistent(again, sizes);
        EXPECT_EQ(bb::readFile(data + "/raw/sources/keep.txt"), "keep");
    }
}

TEST_F(Faults, KillDuringCompileKeepsCacheAndLogReadable) {
    const std::string data = root + "/data";
    std::string docs = root + "/docs";
    // A helper script writes the test documents; its exit code is checked, and its output shown,
    // before they are used.
    auto [rc, out] = bb::run({"python3", std::string(LOREWELL_TEST_DIR) + "/hostile/make_docs.py", docs});
    ASSERT_EQ(rc, 0) << out;
    std::map<std::string, size_t> sizes;
    {
        bb::Server s(at(data));
        for (std::string n : {"deep.docx", "deep.xlsx", "deep.pptx", "farcell.xlsx", "laughs.docx"}) {
            std::string content = bb::readFile(docs + "/" + n);
            sizes[n] = content.size();
            ASSERT_EQ(s.request("POST", "/api/files", bb::multipartBody("b", "file", n, content),
                                {{"Content-Type", "multipart/form-data; boundary=b"}})
                          .status,
                      200);
        }
    }
    // Each round starts a server, kills it during a compile, and restarts on the same directory.
    for (auto delay : {5ms, 50ms, 150ms, 400ms, 1000ms}) {
        SCOPED_TRACE("kill after " + std::to_string(delay.count()) + " ms");
        bb::Server s(at(data));
        fs::remove(data + "/.sha256cache.json");  // every file pending again
        bb::Client c(s.port());
        // The compile request is sent raw and never read, so the kill lands during the compile
        // rather than after it.
        ASSERT_TRUE(c.send("POST /api/compile HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"));
        std::this_thread::sleep_for(delay);
        killHard(s.pid());
        bb::Server again(at(data));
        expectConsistent(again, sizes);
        auto listed = dataOf(again.get("/api/files"));
        // A crash may lose compile work but never one of the 5 listed source files.
        EXPECT_EQ(listed.at("total").as_int64(), 5);
    }
    // And a compile that is left to finish records every file.
    bb::Server s(at(data));
    // A compile left to run must cache all 5 files, so no earlier kill left anything that blocks
    // it.
    EXPECT_EQ(s.request("POST", "/api/compile").status, 200);
    auto st = dataOf(s.get("/api/compile/status"));
    EXPECT_EQ(st.at("cached").as_int64(), 5);
}

// Starts the server without waiting for it; the first start writes the seed wiki.
pid_t spawnServer(const std::string& dataDir, const std::string& home) {
    // Forks and execs the server binary directly with port 0 and the given data directory. The
    // test then holds the pid and can kill at any point of startup. argv and envp point into
    // strings in the child's own copy of memory.
    std::vector<std::string> env = bb::isolatedEnv(home);
    pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv, envp;
        std::string bin = bb::serverBinary(), port = "0";
        std::string a1 = "-port", a3 = "-dir";
        for (auto* s : {&bin, &a1, &port, &a3}) argv.push_back(s->data());
        argv.push_back(const_cast<char*>(dataDir.c_str()));
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        // Output goes to /dev/null. If execve fails, the child exits with 127 instead of returning
        // into the test.
        int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::execve(bin.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

// Twelve rounds, each on a new data directory, so every start is a first start that writes the
// seed.
TEST_F(Faults, KillDuringFirstWikiSave) {
    const std::string home = root + "/home";
    fs::create_directories(home);
    int caughtInSave = 0;
    for (int round = 0; round < 12; ++round) {
        const std::string data = root + "/data" + std::to_string(round);
        pid_t pid = spawnServer(data, home);
        // Kill as soon as anything shows up in the wiki directory, or after a
        // growing delay, so that some rounds land inside the write.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(round < 6 ? 5000 : round * 40);
        // Rounds 0 to 5 poll, for up to 5 s, until the wiki directory holds anything, then kill at
        // once. Rounds 6 to 11 never look and kill after round*40 ms, i.e. 240 to 440 ms.
        bool seen = false;
        while (std::chrono::steady_clock::now() < deadline) {
            // The error_code overloads keep a directory that is missing or half made from
            // throwing.
            std::error_code ec;
            if (round < 6 && fs::exists(data + "/wiki", ec) && !fs::is_empty(data + "/wiki", ec)) {
                seen = true;
                break;
            }
        }
        ::kill(pid, SIGKILL);
        // waitpid reaps the child here, since spawnServer does not go through the harness.
        int st;
        ::waitpid(pid, &st, 0);
        std::string file = data + "/wiki/wiki.json";
        // A wiki.json that exists after the kill must already be a complete JSON object.
        if (fs::exists(file)) {
            auto v = jsonread::parseDocument(bb::readFile(file));
            EXPECT_TRUE(v && v->is_object()) << "round " << round << ": partial wiki data file";
        }
        if (seen) ++caughtInSave;
        // The restart must end with the 15 seed pages, a readable wiki.json, and no other entry
        // left in the wiki directory.
        bb::Server again(at(data));
        auto stats = dataOf(again.get("/api/wiki/stats"));
        ASSERT_TRUE(stats.is_object());
        EXPECT_EQ(stats.at("pages").as_int64(), 15) << "round " << round;
        EXPECT_TRUE(jsonread::parseDocument(bb::readFile(file))) << "round " << round;
        for (const auto& e : fs::directory_iterator(data + "/wiki"))
            EXPECT_EQ(e.path().filename(), "wiki.json") << "round " << round << ": left behind";
    }
    // Reports how many rounds were caught inside the save; no minimum is asserted.
    RecordProperty("caught_in_save", caughtInSave);
}

TEST_F(Faults, DiskFull) {
    const std::string mnt = root + "/small";
    fs::create_directories(mnt);
    // A 1 MiB tmpfs makes the disk fill quickly. Mounting needs privileges, and without them the
    // test fails instead of skipping.
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) {
        int err = errno;
        FAIL() << "cannot mount a small tmpfs (needs root with CAP_SYS_ADMIN): " << std::strerror(err);
    }
    // Detaches the mount on every exit from the test, including an ASSERT return.
    struct Unmount {
        std::string p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount{mnt};
    const std::string data = mnt + "/data";
    bb::Server s(at(data));
    auto ok = s.request("POST", "/api/files", bb::multipartBody("b", "file", "small.txt", "fits"),
                        {{"Content-Type", "multipart/form-data; boundary=b"}});
    ASSERT_EQ(ok.status, 200) << ok.body;
    // 3 << 20 bytes (3 MiB) cannot fit in the 1 MiB mount.
    auto r = s.request("POST", "/api/files", bb::multipartBody("b", "file", "big.bin", std::string(3 << 20, 'x')),
                       {{"Content-Type", "multipart/form-data; boundary=b"}});
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(r.body.find("写入文件失败: "), std::string::npos) << r.body;
    // The failed write must leave no file under its name, and the earlier small.txt must still be
    // whole.
    EXPECT_FALSE(fs::exists(data + "/raw/sources/big.bin"));
    expectConsistent(s, {{"small.txt", 4}});
    // Space freed again: uploads work.
    EXPECT_EQ(s.request("DELETE", "/api/files/small.txt").status, 200);
    EXPECT_EQ(s.request("POST", "/api/files", bb::multipartBody("b", "file", "again.txt", "ok"),
                        {{"Content-Type", "multipart/form-data; boundary=b"}})
                  .status,
              200);
}

// Entries of the raw directory that no one can read as a file (root
// included): a dangling link, a FIFO without a writer, a link to a device
// that never ends. They are left out of the listing, and the listing answers.
TEST_F(Faults, UnreadableRawEntriesAreLeftOut) {
    const std::string data = root + "/data";
    fs::create_directories(data + "/raw/sources");
    bb::writeFile(data + "/raw/sources/good.txt", "good");
    fs::create_symlink(root + "/nowhere", data + "/raw/sources/dangling.docx");
    // The FIFO must be created, or the test would not cover a reader that blocks on open.
    ASSERT_EQ(::mkfifo((data + "/raw/sources/pipe.docx").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", data + "/raw/sources/zero.docx");
    bb::Server s(at(data));
    auto t0 = std::chrono::steady_clock::now();
    auto files = dataOf(s.get("/api/files"));
    // The listing must come back within 20 s, so none of these entries held it up.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
    ASSERT_TRUE(files.is_object());
    ASSERT_TRUE(files.at("files").is_array());
    ASSERT_EQ(files.at("files").get_array().size(), 1u);
    EXPECT_EQ(files.at("files").get_array()[0].at("name").get_string(), "good.txt");
    // The compile and the counts see the same.
    EXPECT_EQ(dataOf(s.request("POST", "/api/compile")).at("processed").as_int64(), 1);
    EXPECT_EQ(dataOf(s.get("/api/compile/status")).at("total").as_int64(), 1);
}

TEST_F(Faults, DataDirectoryThatCannotBeCreated) {
    // A regular file in the path makes creating any directory below it fail.
    bb::writeFile(root + "/file", "a regular file where a directory should be");
    auto [rc, out] = bb::run({bb::serverBinary(), "-port", "0", "-dir", root + "/file/data"},
                             bb::isolatedEnv(root + "/home"));
    EXPECT_EQ(rc, 1) << out;
    // The server must exit with code 1 and print the directory it could not make.
    EXPECT_NE(out.find("❌ 存储初始化失败: 创建目录失败 " + root + "/file/data/raw/sources: "), std::string::npos) << out;
}

TEST_F(Faults, LogThatCannotBeOpened) {
    const std::string data = root + "/data";
    fs::create_directories(data + "/log.md");  // a directory: no append can open it
    bb::Server s(at(data));
    auto up = s.request("POST", "/api/files", bb::multipartBody("b", "file", "a.txt", "x"),
                        {{"Content-Type", "multipart/form-data; boundary=b"}});
    // Upload, compile and delete still succeed when no log entry can be written, and the log
    // listing answers with an empty array.
    EXPECT_EQ(up.status, 200) << up.body;
    EXPECT_EQ(dataOf(s.request("POST", "/api/compile")).at("processed").as_int64(), 1);
    EXPECT_EQ(s.request("DELETE", "/api/files/a.txt").status, 200);
    auto logs = s.get("/api/logs");
    EXPECT_EQ(logs.status, 200);
    EXPECT_EQ(logs.body, "{\"success\":true,\"data\":[]}\n");
    EXPECT_TRUE(fs::is_directory(data + "/log.md"));
}

}  // namespace
