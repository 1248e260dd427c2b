#include "scrivolex.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <semaphore>
#include <string_view>
#include <thread>

#include <curl/curl.h>
#include <openssl/evp.h>

#include "embed.h"
#include "fs.h"
#include "unicode.h"

extern char** environ;

namespace {

// ---- Console and paths ------------------------------------------------------

// Progress lines go out as they are made: nothing may sit in a buffer while a
// download runs.
void say(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stdout, fmt, ap);
    va_end(ap);
    std::fflush(stdout);
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool isExecutableFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// "scrivolex" on PATH. Only the first hit counts, and only when its entry is an
// absolute directory: a hit through "" or a relative entry would run whatever
// lies in the server's working directory.
std::optional<std::string> lookPath() {
    const char* env = std::getenv("PATH");
    if (!env || !*env) return std::nullopt;
    std::string_view list(env);
    while (true) {
        size_t colon = list.find(':');
        std::string_view entry = list.substr(0, colon);
        std::string dir = entry.empty() ? "." : std::string(entry);
        std::string candidate = dir + "/scrivolex";
        if (isExecutableFile(candidate)) {
            if (dir[0] != '/') return std::nullopt;
            return joinClean(dir, "scrivolex");
        }
        if (colon == std::string_view::npos) return std::nullopt;
        list.remove_prefix(colon + 1);
    }
}

double megabytes(uint64_t bytes) { return static_cast<double>(bytes) / 1024 / 1024; }

// An exclusive lock on the cache directory for the length of one install.
// Servers started together with an empty cache would otherwise write the
// same temporary file at once and all but one lose it to another's rename;
// under the lock the later ones find the finished copy instead. Where the
// directory cannot be made or locked, the install runs unguarded as before.
class CacheLock {
public:
    explicit CacheLock(const std::string& dir) {
        if (!makeDirs(dir)) return;
        fd_.reset(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd_) return;
        while (::flock(fd_.get(), LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            fd_.reset();
            return;
        }
    }

private:
    UniqueFd fd_;  // closing releases the lock
};

// ---- Runs -------------------------------------------------------------------

// The server's environment with SCRIVOLEX_SKIP_UPDATE=1 last. Earlier entries
// of that name are dropped: getenv in the child would find the first one.
std::vector<std::string> runEnvironment() {
    constexpr std::string_view kSkip = "SCRIVOLEX_SKIP_UPDATE=";
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        if (std::string_view(*e).starts_with(kSkip)) continue;
        env.emplace_back(*e);
    }
    env.emplace_back("SCRIVOLEX_SKIP_UPDATE=1");
    return env;
}

// "signal: killed", as a shell would name the signal.
std::string signalText(int sig, bool core) {
    std::string name = ::strsignal(sig);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string s = "signal: " + name;
    if (core) s += " (core dumped)";
    return s;
}

// One slot per core for the tool's processes: more at once would only make
// each document slower and multiply the memory they hold. Runs beyond that
// wait for a slot; none fails for it.
class RunSlot {
public:
    RunSlot() { slots().acquire(); }
    ~RunSlot() { slots().release(); }
    RunSlot(const RunSlot&) = delete;
    RunSlot& operator=(const RunSlot&) = delete;

private:
    static std::counting_semaphore<>& slots() {
        static std::counting_semaphore<> s(std::max<std::ptrdiff_t>(1, std::thread::hardware_concurrency()));
        return s;
    }
};

// Starts exe with args and env (null: the server's own), stdin from /dev/null,
// stdout and stderr into one pipe so their text interleaves as written, and
// waits. The error is the bare cause: "exit status N", a signal, or why the
// start failed. Every run of the tool passes here, each holding a RunSlot
// from before the start until the child has been reaped.
// Reads the child's output to its end like readToEnd, but looks up every
// 100 ms and between reads; true when the caller gave up and the child was killed.
bool readUnlessCancelled(int fd, std::string& out, size_t expected, pid_t child, const std::function<bool()>& cancelled) {
    out.reserve(expected);
    char buf[1 << 16];
    for (;;) {
        if (cancelled()) {
            ::kill(child, SIGKILL);
            return true;
        }
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // the end, or a failed read, which ends the output as the end does
        out.append(buf, static_cast<size_t>(n));
    }
}

RunResult spawnAndWait(const std::string& exe, const std::vector<std::string>& args,
                       const std::vector<std::string>* env, size_t outputHint = 0,
                       const std::function<bool()>& cancelled = {}) {
    RunSlot slot;
    RunResult result;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        result.error = Error{std::string("pipe: ") + std::strerror(errno)};
        return result;
    }

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (env) {
        for (const auto& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    // The server blocks SIGINT/SIGTERM in its threads for the signal watcher;
    // the tool must start with a clean mask and default dispositions.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), env ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        result.error = sysError("exec", exe, rc);
        return result;
    }

    bool gaveUp = false;
    if (cancelled)
        gaveUp = readUnlessCancelled(fds[0], result.output, outputHint, pid, cancelled);
    else
        (void)readToEnd(fds[0], result.output, outputHint);  // a failed read ends the output, as its end does
    ::close(fds[0]);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            result.error = sysError("wait", exe, errno);
            return result;
        }
    }
    if (gaveUp) {
        result.error = Error{"cancelled"};
    } else if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) != 0) result.error = Error{"exit status " + std::to_string(WEXITSTATUS(status))};
    } else if (WIFSIGNALED(status)) {
        result.error = Error{signalText(WTERMSIG(status), WCOREDUMP(status))};
    }
    return result;
}

// ---- Download settings ------------------------------------------------------

constexpr const char* kDefaultReleaseBase = "https://github.com/lorewell/scrivolex";
constexpr double kDownloadSeconds = 30;

struct KnownDigest {
    std::string_view asset;
    std::string_view version;
    std::string_view sha256;
};
// Digests of published releases, vouched for by whoever updates this table.
// None yet: until a release is listed here (or configured), nothing is fetched.
constexpr std::array<KnownDigest, 0> kKnownDigests{};

std::string envOr(const char* name, std::string_view fallback) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : std::string(fallback);
}

bool isHexDigest(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// LOREWELL_SCRIVOLEX_SHA256 holds "asset@version=hex" entries separated by
// commas or line feeds; it is consulted before the built-in table.
std::optional<std::string> expectedDigest(const std::string& asset, const std::string& version) {
    std::string list = envOr("LOREWELL_SCRIVOLEX_SHA256", "");
    size_t pos = 0;
    while (pos < list.size()) {
        size_t end = list.find_first_of(",\n", pos);
        if (end == std::string::npos) end = list.size();
        std::string_view entry(list.data() + pos, end - pos);
        pos = end + 1;
        while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
        while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t' || entry.back() == '\r'))
            entry.remove_suffix(1);
        size_t at = entry.find('@'), eq = entry.rfind('=');
        if (at == std::string_view::npos || eq == std::string_view::npos || eq < at) continue;
        if (entry.substr(0, at) == asset && entry.substr(at + 1, eq - at - 1) == version &&
            isHexDigest(entry.substr(eq + 1))) {
            return std::string(entry.substr(eq + 1));
        }
    }
    for (const auto& d : kKnownDigests) {
        if (d.asset == asset && d.version == version && isHexDigest(d.sha256)) return std::string(d.sha256);
    }
    return std::nullopt;
}

bool sameDigest(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

Error digestError(const std::string& asset, const std::string& version) {
    return Error{"SHA-256 校验失败: " + asset + " " + version};
}

// ---- Download transfer ------------------------------------------------------

// One transfer's state, shared by libcurl's header and body callbacks. The
// temporary file is created only once the final response is a 200.
struct Transfer {
    CURL* curl = nullptr;
    std::string tmpPath;
    UniqueFd fd;
    bool sawLocation = false;
    bool responded = false;  // the final response's header block has arrived
    long status = 0;
    std::optional<Error> createError;
    std::optional<Error> writeError;
    EVP_MD_CTX* sha = nullptr;
    uint64_t bytes = 0;
};

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    }
    return true;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * count;
    if (t->responded) return len;  // trailers of the final answer
    std::string_view line(data, len);
    if (line.starts_with("HTTP/")) {
        t->sawLocation = false;
        return len;
    }
    if (startsWithNoCase(line, "location:")) t->sawLocation = true;
    if (line != "\r\n" && line != "\n") return len;

    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200) return len;               // interim answer
    if (code >= 300 && code < 400 && t->sawLocation) return len;  // a redirect libcurl follows
    t->responded = true;
    t->status = code;
    if (code != 200) return 0;  // stop here: nothing of this answer is kept
    t->fd.reset(::open(t->tmpPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!t->fd) {
        t->createError = sysError("open", t->tmpPath);
        return 0;
    }
    return len;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * count;
    if (!t->responded) return len;  // the body of a redirect being followed
    if (!t->fd) return 0;
    if (auto r = writeAll(t->fd.get(), {data, len}, t->tmpPath); !r) {
        t->writeError = r.error();
        return 0;
    }
    EVP_DigestUpdate(t->sha, data, len);
    t->bytes += len;
    return len;
}

std::string hexDigest(EVP_MD_CTX* sha) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(sha, md, &n);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < n; ++i) {
        hex += digits[md[i] >> 4];
        hex += digits[md[i] & 15];
    }
    return hex;
}

double downloadSeconds() {
    // Tests shorten the limit; nothing else should need to.
    const char* v = std::getenv("LOREWELL_SCRIVOLEX_DOWNLOAD_TIMEOUT");
    if (v && *v) {
        char* end = nullptr;
        double s = std::strtod(v, &end);
        if (end && *end == '\0' && s > 0) return s;
    }
    return kDownloadSeconds;
}

// libcurl ignores these by itself; a user behind their own authority sets them.
std::optional<std::string> caBundle() {
    for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
        const char* v = std::getenv(name);
        if (v && *v) return std::string(v);
    }
    return std::nullopt;
}

std::string curlText(CURLcode rc, const char* errbuf) {
    return (errbuf && *errbuf) ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
}

}  // namespace

// ---- The manager ----------------------------------------------------------------

bool Scrivolex::IsInstalled() const {
    // An executable file counts, and so does anything else at the path: a
    // directory or a file without execute permission still reads as installed.
    return isExecutableFile(binaryPath) || exists(binaryPath);
}

Result<std::string> Scrivolex::Version() const {
    RunResult r = spawnAndWait(binaryPath, {"--version"}, nullptr);
    if (r.error) return std::unexpected(*r.error);
    return std::string(trimUnicodeSpace(r.output));
}

RunResult Scrivolex::execCommand(const std::vector<std::string>& args, size_t outputHint,
                                 const std::function<bool()>& cancelled) const {
    std::vector<std::string> env = runEnvironment();
    RunResult r = spawnAndWait(binaryPath, args, &env, outputHint, cancelled);
    if (r.error) r.error = Error{"scrivolex 执行失败: " + r.error->message + ", 输出: " + r.output};
    return r;
}

RunResult Scrivolex::execCommandJSON(std::vector<std::string> args) const {
    args.emplace_back("--json");
    return execCommand(args);
}

Status Scrivolex::extractEmbedded(std::span<const unsigned char> payload) const {
    if (auto r = makeDirs(cacheDir); !r) return std::unexpected(wrap("创建缓存目录失败: ", r.error()));
    std::string tmp = binaryPath + ".tmp";
    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755));
    if (!fd) return std::unexpected(wrap("写入二进制失败: ", sysError("open", tmp)));
    auto written = writeAll(fd.get(), {reinterpret_cast<const char*>(payload.data()), payload.size()}, tmp);
    int closed = fd.close();
    if (!written) return std::unexpected(wrap("写入二进制失败: ", written.error()));
    if (closed != 0) return std::unexpected(wrap("写入二进制失败: ", sysError("close", tmp)));
    if (::rename(tmp.c_str(), binaryPath.c_str()) != 0) {
        Error e = sysError("rename", tmp + " " + binaryPath);
        ::unlink(tmp.c_str());
        return std::unexpected(wrap("重命名失败: ", e));
    }
    if (::chmod(binaryPath.c_str(), 0755) != 0) return std::unexpected(wrap("设置权限失败: ", sysError("chmod", binaryPath)));
    say("  ✓ 已释放到 %s (%.1f MB)\n", binaryPath.c_str(), megabytes(payload.size()));
    return {};
}

Result<std::string> platformBinaryName() {
#if defined(__linux__) && defined(__aarch64__)
    return "scrivolex-linux-arm64";
#elif defined(__linux__)
    return "scrivolex-linux-x64";
#else
    return fail("不支持的平台: unknown/unknown");
#endif
}

Status Scrivolex::download() const {
    if (auto r = makeDirs(cacheDir); !r) return std::unexpected(wrap("创建缓存目录失败: ", r.error()));
    auto asset = platformBinaryName();
    if (!asset) return std::unexpected(asset.error());
    std::string version = envOr("SCRIVOLEX_VERSION", "latest");
    std::string base = envOr("LOREWELL_SCRIVOLEX_RELEASE_BASE", kDefaultReleaseBase);
    std::string address = version == "latest" ? base + "/releases/latest/download/" + *asset
                                              : base + "/releases/download/" + version + "/" + *asset;
    auto expected = expectedDigest(*asset, version);
    if (!expected) return std::unexpected(digestError(*asset, version));

    say("  下载: %s\n", address.c_str());

    static std::once_flag curlInit;
    std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    CURLU* url = curl_url();
    CURLUcode uc = curl_url_set(url, CURLUPART_URL, address.c_str(), 0);
    curl_url_cleanup(url);
    if (uc != CURLUE_OK) return fail("下载地址无效 " + address + ": " + curl_url_strerror(uc));

    Transfer t;
    t.tmpPath = binaryPath + ".tmp";
    t.curl = curl_easy_init();
    t.sha = EVP_MD_CTX_new();
    if (!t.curl || !t.sha || EVP_DigestInit_ex(t.sha, EVP_sha256(), nullptr) != 1) {
        if (t.curl) curl_easy_cleanup(t.curl);
        EVP_MD_CTX_free(t.sha);
        return fail("HTTP 请求失败: 无法初始化下载");
    }
    char errbuf[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(t.curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(t.curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(t.curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(t.curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(t.curl, CURLOPT_TIMEOUT_MS, static_cast<long>(downloadSeconds() * 1000));
    curl_easy_setopt(t.curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(t.curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(t.curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(t.curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(t.curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(t.curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(t.curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (auto ca = caBundle()) curl_easy_setopt(t.curl, CURLOPT_CAINFO, ca->c_str());
    curl_easy_setopt(t.curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(t.curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(t.curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(t.curl, CURLOPT_WRITEDATA, &t);

    CURLcode rc = curl_easy_perform(t.curl);
    curl_easy_cleanup(t.curl);
    std::string digest = hexDigest(t.sha);
    EVP_MD_CTX_free(t.sha);

    if (t.createError) return std::unexpected(wrap("创建文件失败: ", *t.createError));
    if (!t.responded) return fail("HTTP 请求失败: " + curlText(rc, errbuf));
    if (t.status != 200) return fail("下载失败，HTTP " + std::to_string(t.status));
    t.fd.reset();  // a failing close is of no consequence: the digest decides
    if (rc != CURLE_OK) {
        ::unlink(t.tmpPath.c_str());
        return std::unexpected(wrap("写入文件失败: ", t.writeError ? *t.writeError : Error{curlText(rc, errbuf)}));
    }
    if (!sameDigest(digest, *expected)) {
        ::unlink(t.tmpPath.c_str());
        return std::unexpected(digestError(*asset, version));
    }
    if (::rename(t.tmpPath.c_str(), binaryPath.c_str()) != 0) {
        Error e = sysError("rename", t.tmpPath + " " + binaryPath);
        ::unlink(t.tmpPath.c_str());
        return std::unexpected(wrap("重命名失败: ", e));
    }
    if (::chmod(binaryPath.c_str(), 0755) != 0) return std::unexpected(wrap("设置权限失败: ", sysError("chmod", binaryPath)));
    say("  ✓ 下载完成 (%.1f MB)\n", megabytes(t.bytes));
    return {};
}

Result<std::unique_ptr<Scrivolex>> NewScrivolex() { return NewScrivolex(scrivolexPayload()); }

Result<std::unique_ptr<Scrivolex>> NewScrivolex(std::span<const unsigned char> payload) {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return fail("无法获取用户目录: 环境变量 HOME 未设置");
    std::string cacheDir = joinClean(home, ".scrivolex/bin");
    std::string defaultPath = joinClean(cacheDir, "scrivolex");

    if (auto found = lookPath()) return std::make_unique<Scrivolex>(*found, cacheDir);

    auto tool = std::make_unique<Scrivolex>(defaultPath, cacheDir);
    // Whatever lies at the default path is taken as it is.
    if (exists(defaultPath)) return tool;
    CacheLock lock(cacheDir);
    if (exists(defaultPath)) return tool;  // another server installed it meanwhile

    if (!payload.empty()) {
        say("📦 从内嵌二进制释放 Scrivolex…\n");
        auto r = tool->extractEmbedded(payload);
        if (r) return tool;
        say("⚠️  内嵌释放失败: %s，尝试在线下载…\n", r.error().message.c_str());
    }
    say("⬇ Scrivolex 未检测到，开始自动下载…\n");
    if (auto r = tool->download(); !r) return std::unexpected(wrap("下载 Scrivolex 失败: ", r.error()));
    return tool;
}
