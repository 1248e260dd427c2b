// The tool download against a local HTTPS release server with a certificate
// authority made by the test (openssl CLI, python3's http.server + ssl).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <openssl/evp.h>

#include "../fixtures/tool_fixture.h"
#include "scrivolex.h"

// Declared so that posix_spawnp can hand the python3 child the test process's own environment.
extern char** environ;
using namespace toolfix;

namespace {

// Hashes with OpenSSL's EVP_Digest and writes each of the n digest bytes as two lower-case hex
// digits, so SHA-256 yields 64 characters, the form a digest entry carries.
std::string sha256Hex(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
    std::string hex;
    char buf[3];
    for (unsigned i = 0; i < n; ++i) {
        // buf holds two hex digits plus the terminator, which is why it is three bytes.
        std::snprintf(buf, sizeof buf, "%02x", md[i]);
        hex += buf;
    }
    return hex;
}

std::string upper(std::string s) {
    // Each char goes through unsigned char before toupper, since a negative char value is
    // undefined for it.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The platform's asset name appears in every expected address and every digest entry below.
const std::string kAsset = platformBinaryName().value();
const std::string kBody = "#!/bin/sh\necho scrivolex-downloaded 7.7.7\n";

// One release server for the whole suite.
struct ReleaseServer {
    TempDir dir;
    // The CA certificate that clients are pointed at through SSL_CERT_FILE or CURL_CA_BUNDLE.
    std::string ca = dir / "ca.pem";
    // The server writes each requested path to this file, one per line, and requests() reads them
    // back.
    std::string log = dir / "requests.log";
    int port = 0;
    pid_t pid = -1;

    bool start() {
        std::string script =
            "set -e; cd '" + dir.path + "'\n"
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
            "-days 2 -subj '/CN=Lorewell Test CA' 2>/dev/null\n"
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout srv.key -out srv.csr "
            "-subj '/CN=127.0.0.1' 2>/dev/null\n"
            "printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext\n"
            "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2 "
            "-extfile san.ext 2>/dev/null\n";
        if (std::system(script.c_str()) != 0) return false;
        writeFile(dir / "body", kBody);
        std::string py = std::string(LOREWELL_TEST_DIR) + "/fixtures/release_server.py";
        // The script's arguments are the server certificate, its key, the body to serve, the state
        // file it writes the port into, and the request log.
        std::vector<std::string> args{"python3", py, dir / "srv.pem", dir / "srv.key", dir / "body", dir / "state", log};
        std::vector<char*> argv;
        // posix_spawnp wants non-const char*. The strings in args outlive the spawn call, so the
        // pointers stay valid.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t child;
        if (posix_spawnp(&child, "python3", nullptr, nullptr, argv.data(), environ) != 0) return false;
        pid = child;
        // Waits up to 200 × 25 ms = 5 s for the state file. If the file never appears, port stays
        // 0 and start returns false.
        for (int i = 0; i < 200 && !exists(dir / "state"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        std::istringstream in(readFile(dir / "state"));
        in >> port;
        // SetUpTestSuite ignores this result. Instead, SetUp asserts that the port is positive, so
        // every test reports the failed start.
        return port > 0;
    }
    void stop() {
        // pid stays -1 when the spawn failed. waitpid reaps the killed child.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port); }
};

// This pointer is shared by the suite hooks and the fixture's member initializers. Those
// initializers read server->base() and server->ca, so it must be set before any fixture is built.
ReleaseServer* server = nullptr;

struct Download : ::testing::Test {
    static void SetUpTestSuite() {
        server = new ReleaseServer;
        server->start();
    }
    static void TearDownTestSuite() {
        server->stop();
        delete server;
        server = nullptr;
    }

    // Members initialize in declaration order, so home exists before binary and the HOME guard use
    // its path.
    TempDir home;
    std::string binary = home / ".scrivolex/bin/scrivolex";
    EnvGuard homeEnv{"HOME", home.path};
    // An empty PATH keeps any installed scrivolex from being found, so every locate has to
    // download into home.
    EnvGuard pathEnv{"PATH", ""};
    EnvGuard versionEnv{"SCRIVOLEX_VERSION", std::nullopt};
    EnvGuard baseEnv{"LOREWELL_SCRIVOLEX_RELEASE_BASE", server->base()};
    EnvGuard certEnv{"SSL_CERT_FILE", server->ca};
    EnvGuard bundleEnv{"CURL_CA_BUNDLE", std::nullopt};
    EnvGuard digestEnv{"LOREWELL_SCRIVOLEX_SHA256", std::nullopt};
    EnvGuard timeoutEnv{"LOREWELL_SCRIVOLEX_DOWNLOAD_TIMEOUT", std::nullopt};
    // Proxies would take the request off loopback.
    EnvGuard p1{"https_proxy", std::nullopt}, p2{"HTTPS_PROXY", std::nullopt}, p3{"all_proxy", std::nullopt},
        p4{"ALL_PROXY", std::nullopt};

    void SetUp() override {
        ASSERT_GT(server->port, 0) << "the release server did not start";
        // Removing the log leaves requests() with only this test's requests.
        std::filesystem::remove(server->log);
    }
    static std::string digestFor(const std::string& version, const std::string& hex) {
        // Each entry has the form asset@version=hex. For example, digestFor("v1.2.3", h) gives
        // kAsset + "@v1.2.3=" + h.
        return kAsset + "@" + version + "=" + hex;
    }
    Result<std::unique_ptr<Scrivolex>> locate(std::string* console) {
        ::testing::internal::CaptureStdout();
        // Stdout is captured around the lookup, so console receives the download progress lines.
        auto r = NewScrivolex(std::span<const unsigned char>{});
        *console = ::testing::internal::GetCapturedStdout();
        return r;
    }
    std::vector<std::string> requests() {
        std::vector<std::string> paths;
        std::istringstream in(readFile(server->log));
        for (std::string line; std::getline(in, line);) paths.push_back(line);
        return paths;
    }
    void expectNothingInstalled() {
        EXPECT_FALSE(exists(binary));
        EXPECT_FALSE(exists(binary + ".tmp"));
    }
};

TEST_F(Download, AddressFormsByVersion) {
    struct Case {
        std::optional<std::string> env;
        std::string key;   // the version the digest is looked up for
        std::string path;  // the address after the base
    } cases[] = {
        {std::nullopt, "latest", "/releases/latest/download/" + kAsset},
        {"", "latest", "/releases/latest/download/" + kAsset},
        {"latest", "latest", "/releases/latest/download/" + kAsset},
        {"LATEST", "LATEST", "/releases/download/LATEST/" + kAsset},
        {"v1.2.3", "v1.2.3", "/releases/download/v1.2.3/" + kAsset},
    };
    for (const auto& c : cases) {
        // Clearing the install directory and the log makes each case download afresh and log only
        // its own request.
        std::filesystem::remove_all(home / ".scrivolex");
        std::filesystem::remove(server->log);
        EnvGuard v("SCRIVOLEX_VERSION", c.env);
        // Upper-case digits: the comparison ignores case.
        EnvGuard d("LOREWELL_SCRIVOLEX_SHA256", "other@latest=" + std::string(64, '0') + ",\n  " +
                                                    digestFor(c.key, upper(sha256Hex(kBody))) + " ");
        std::string console;
        auto r = locate(&console);
        ASSERT_TRUE(r) << c.key << ": " << r.error().message;
        EXPECT_EQ((*r)->BinaryPath(), binary);
        // The body is only a few dozen bytes, so the size prints as 0.0 MB.
        EXPECT_EQ(console, "⬇ Scrivolex 未检测到，开始自动下载…\n  下载: " + server->base() + c.path +
                               "\n  ✓ 下载完成 (0.0 MB)\n");
        EXPECT_EQ(requests(), std::vector<std::string>{c.path});
        EXPECT_EQ(readFile(binary), kBody);
        EXPECT_EQ(modeOf(binary), 0755u);
        EXPECT_FALSE(exists(binary + ".tmp"));
        EXPECT_EQ((*r)->Version().value(), "scrivolex-downloaded 7.7.7");
    }
}

TEST_F(Download, FollowsRedirects) {
    // Under /moved, the server answers with a redirect to the plain path, which is why two
    // requests are logged.
    EnvGuard b("LOREWELL_SCRIVOLEX_RELEASE_BASE", server->base() + "/moved");
    EnvGuard d("LOREWELL_SCRIVOLEX_SHA256", digestFor("latest", sha256Hex(kBody)));
    std::string console;
    auto r = locate(&console);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(requests(), (std::vector<std::string>{"/moved/releases/latest/download/" + kAsset,
                                                    "/releases/latest/download/" + kAsset}));
    EXPECT_EQ(readFile(binary), kBody);
}

TEST_F(Download, CaBundleVariableIsHonouredToo) {
    // SSL_CERT_FILE is removed, so trust in the server can only come from CURL_CA_BUNDLE.
    EnvGuard c("SSL_CERT_FILE", std::nullopt);
    EnvGuard b("CURL_CA_BUNDLE", server->ca);
    EnvGuard d("LOREWELL_SCRIVOLEX_SHA256", digestFor("latest", sha256Hex(kBody)));
    std::string console;
    auto r = locate(&console);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(readFile(binary), kBody);
}

// Each failure: the message of the wrapped error, and nothing installed.
TEST_F(Download, Failures) {
    const std::string good = digestFor("latest", sha256Hex(kBody));
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::optional<std::string>>> env;
        std::string message;  // the error after "下载 Scrivolex 失败: ", up to its length
        // Records whether the server logged any request. A missing or wrong-version digest fails
        // before fetching; a differing digest fails only after the body arrives.
        bool fetched;
    } cases[] = {
        {"no digest configured", {}, "SHA-256 校验失败: " + kAsset + " latest", false},
        {"digest for another version", {{"LOREWELL_SCRIVOLEX_SHA256", digestFor("v1", sha256Hex(kBody))}},
         "SHA-256 校验失败: " + kAsset + " latest", false},
        {"digest differs", {{"LOREWELL_SCRIVOLEX_SHA256", digestFor("latest", std::string(64, 'a'))}},
         "SHA-256 校验失败: " + kAsset + " latest", true},
        {"release missing",
         {{"SCRIVOLEX_VERSION", "v404"}, {"LOREWELL_SCRIVOLEX_SHA256", digestFor("v404", sha256Hex(kBody))}},
         "下载失败，HTTP 404", true},
        {"untrusted certificate", {{"LOREWELL_SCRIVOLEX_SHA256", good}, {"SSL_CERT_FILE", std::nullopt}},
         "HTTP 请求失败: ", false},
        {"redirect loop",
         {{"LOREWELL_SCRIVOLEX_SHA256", good}, {"LOREWELL_SCRIVOLEX_RELEASE_BASE", server->base() + "/loop"}},
         "HTTP 请求失败: Maximum (10) redirects followed", true},
        {"version that breaks the address",
         {{"SCRIVOLEX_VERSION", "v 1"}, {"LOREWELL_SCRIVOLEX_SHA256", digestFor("v 1", sha256Hex(kBody))}},
         "下载地址无效 ", false},
        {"stalled before answering",
         {{"LOREWELL_SCRIVOLEX_SHA256", good},
          {"LOREWELL_SCRIVOLEX_RELEASE_BASE", server->base() + "/stall-head"},
          {"LOREWELL_SCRIVOLEX_DOWNLOAD_TIMEOUT", "1"}},
         "HTTP 请求失败: ", true},
        {"stalled in the body",
         {{"LOREWELL_SCRIVOLEX_SHA256", good},
          {"LOREWELL_SCRIVOLEX_RELEASE_BASE", server->base() + "/stall"},
          {"LOREWELL_SCRIVOLEX_DOWNLOAD_TIMEOUT", "1"}},
         "写入文件失败: ", true},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(server->log);
        std::vector<std::unique_ptr<EnvGuard>> guards;
        // Each case's variables live in heap guards held by this vector, which ends with the loop
        // body.
        for (const auto& [name, value] : c.env) guards.push_back(std::make_unique<EnvGuard>(name, value));
        auto started = std::chrono::steady_clock::now();
        std::string console;
        auto r = locate(&console);
        auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(r) << c.what;
        const std::string prefix = "下载 Scrivolex 失败: ";
        // Only the prefix plus the case's message is compared, so variable tails such as the
        // transfer library's error text are ignored.
        EXPECT_EQ(r.error().message.substr(0, prefix.size() + c.message.size()), prefix + c.message)
            << c.what << ": " << r.error().message;
        EXPECT_EQ(!requests().empty(), c.fetched) << c.what;
        // The "  下载: " line appears in every case except the two that fail the digest lookup
        // before any address is printed.
        EXPECT_EQ(console.find("  下载: ") != std::string::npos, c.what != std::string("no digest configured") &&
                                                                   c.what != std::string("digest for another version"))
            << c.what;
        expectNothingInstalled();
        // With a 1-second download timeout, the stall cases have to end well within this bound.
        EXPECT_LT(took, std::chrono::seconds(10)) << c.what;
    }
}

}  // namespace
