/*
 * Starts the server binary as a child process on a loopback port chosen at run time, inside a
 * temporary root that holds HOME, the captured stdout and stderr and, by default, the data
 * directory, and speaks HTTP/1.1 to it over plain sockets. Server::request and Client::request
 * both build the request text with requestText and parse the answer with readAnswer. Server opens
 * a new connection for each request and asks for Connection: close, while Client keeps one socket
 * and carries unread bytes from one answer to the next in pending_. run forks any other command
 * with a merged environment, writes its stdin from a thread and collects stdout and stderr
 * together. The file helpers create, write, read and remove the temporary trees the tests use.
 */
#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

extern char** environ;

namespace bb {

namespace {

namespace fs = std::filesystem;

// Lower-cases byte by byte in ASCII. The cast to unsigned char keeps bytes above 0x7f out of the
// negative range that std::tolower does not accept.
std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The current environment with NAME=value entries added or replaced.
std::vector<std::string> mergedEnv(const std::vector<std::string>& base, const std::vector<std::string>& extra) {
    std::vector<std::string> out = base;
    for (const auto& e : extra) {
        // The name is everything before the first '='. An entry without '=' uses the whole string
        // as its name, because find returns npos and substr then takes all of it.
        auto name = e.substr(0, e.find('='));
        auto same = [&](const std::string& x) { return x.substr(0, x.find('=')) == name; };
        // Every earlier entry with the same case-sensitive name is removed before the new one is
        // appended. For example, PATH=/a merged with PATH=/b leaves a single PATH=/b at the end,
        // and later extras override earlier ones the same way.
        out.erase(std::remove_if(out.begin(), out.end(), same), out.end());
        out.push_back(e);
    }
    return out;
}

std::vector<std::string> currentEnv() {
    std::vector<std::string> env;
    // environ is a null-terminated array, so the loop stops at the first null pointer.
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    return env;
}

// The pointers point into the strings of v, so v must stay alive and unchanged until they are
// used, here up to execve. The trailing nullptr is the terminator that execve and execvpe expect.
std::vector<char*> cStrings(std::vector<std::string>& v) {
    std::vector<char*> out;
    for (auto& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// PATH without the directories that hold a "scrivolex".
std::string pathWithoutTool() {
    const char* path = std::getenv("PATH");
    std::string in = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::string out;
    std::stringstream ss(in);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        // Drops empty fields and every directory in which a file named scrivolex exists (F_OK
        // checks only that it exists). For example, /opt/x:/usr/bin with /opt/x/scrivolex present
        // becomes /usr/bin.
        if (dir.empty() || ::access((dir + "/scrivolex").c_str(), F_OK) == 0) continue;
        if (!out.empty()) out += ':';
        out += dir;
    }
    return out;
}

int connectLoopback(int port) {
    // SOCK_CLOEXEC keeps these sockets from being inherited by the children that run and Server
    // later fork and exec.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A refused connection returns -1, and Server's start-up loop relies on that to poll until the
    // child listens.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    // A generous limit so that a hung server fails the test instead of hanging it.
    timeval tv{300, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return fd;
}

bool sendAll(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE. A
        // zero or failed send other than EINTR returns false, possibly after part of data went
        // out.
        ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

std::string requestText(int port, const std::string& method, const std::string& target, const std::string& body,
                        const std::map<std::string, std::string>& headers, bool close) {
    // Holds the header names the caller gave, lower-cased, so the defaults below are not added a
    // second time whatever case the caller used.
    std::map<std::string, bool> given;
    for (const auto& [k, v] : headers) given[lower(k)] = true;
    std::string req = method + " " + target + " HTTP/1.1\r\n";
    if (!given.count("host")) req += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    // Adds Content-Length, possibly 0, when the body is not empty or the method is POST or PUT,
    // and only when the caller set neither Content-Length nor Transfer-Encoding. A GET with an
    // empty body gets no length line.
    if (!given.count("content-length") && !given.count("transfer-encoding") &&
        (!body.empty() || method == "POST" || method == "PUT"))
        req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (close && !given.count("connection")) req += "Connection: close\r\n";
    // Caller headers follow the defaults, in the map's sorted order, with their names exactly as
    // given.
    for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
    req += "\r\n";
    req += body;
    return req;
}

// Reads one answer from fd, using buffered bytes in `pending`. Returns false
// when the connection ended before a whole answer arrived.
bool readAnswer(int fd, std::string& pending, bool head, HttpResult& out) {
    // Appends what a single recv returns to pending and retries only on EINTR. It returns false on
    // end of stream, on an error or when the socket's receive timeout expires.
    auto fill = [&]() {
        char buf[65536];
        for (;;) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            pending.append(buf, static_cast<size_t>(n));
            return true;
        }
    };
    for (;;) {
        size_t end;
        // Reads until the blank line that ends the header block. Bytes past that line stay in
        // pending for the body or for the next answer.
        while ((end = pending.find("\r\n\r\n")) == std::string::npos)
            if (!fill()) return false;
        HttpResult r;
        std::string head_ = pending.substr(0, end);
        pending.erase(0, end + 4);
        std::istringstream hs(head_);
        std::string line;
        std::getline(hs, line);
        // The status code starts at offset 9 of a line such as "HTTP/1.1 200 OK". A first line
        // shorter than 12 characters cannot hold the version, a space and three digits, so it
        // counts as a failed read.
        if (line.size() < 12) return false;
        r.status = std::atoi(line.c_str() + 9);
        while (std::getline(hs, line)) {
            // getline splits on '\n' only, so the '\r' of each CRLF is stripped here.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string v = line.substr(colon + 1);
            // Leading spaces of the value are dropped, and a repeated header overwrites the
            // earlier value.
            v.erase(0, v.find_first_not_of(' '));
            r.headers[lower(line.substr(0, colon))] = v;
        }
        // The interim answer is dropped whole, and the loop parses the next header block from the
        // same pending bytes.
        if (r.status >= 100 && r.status < 200) continue;  // 100 Continue: the real answer follows
        // Answers to HEAD, and 204 or 304 answers, carry no body even when they announce a length,
        // so nothing is read for them.
        bool noBody = head || r.status == 204 || r.status == 304;
        if (noBody) {
        } else if (lower(r.headers["transfer-encoding"]).find("chunked") != std::string::npos) {
            for (;;) {
                size_t le;
                while ((le = pending.find("\r\n")) == std::string::npos)
                    if (!fill()) return false;
                // The size line is read as hex up to the first non-hex character, so "1a;x" gives
                // 26 and the extension after ';' is ignored.
                size_t size = std::strtoull(pending.c_str(), nullptr, 16);
                pending.erase(0, le + 2);
                // Waits for the chunk data plus its trailing CRLF, then drops both. For the final
                // "0\r\n\r\n" this consumes the closing blank line, and size 0 ends the loop.
                while (pending.size() < size + 2)
                    if (!fill()) return false;
                r.body.append(pending, 0, size);
                pending.erase(0, size + 2);
                if (size == 0) break;
            }
        } else if (r.headers.count("content-length")) {
            // Exactly len bytes are taken as the body, and anything after them stays in pending
            // for a following answer on a keep-alive connection.
            size_t len = std::strtoull(r.headers["content-length"].c_str(), nullptr, 10);
            while (pending.size() < len)
                if (!fill()) return false;
            r.body = pending.substr(0, len);
            pending.erase(0, len);
        } else {
            // With neither a length nor chunked coding, the body runs until the peer closes the
            // connection, so everything received is taken and pending ends up empty.
            while (fill()) {
            }
            r.body = std::move(pending);
            pending.clear();
        }
        out = std::move(r);
        return true;
    }
}

// Binding port 0 lets the kernel pick a free port, which getsockname reads back. The socket is
// closed right away, so another process can take the port before the server binds it.
int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

}  // namespace

std::string serverBinary() { return LOREWELL_SERVER_BIN; }

// TMPDIR is the parent of home, which for a Server is its temporary root. When merged, the empty
// no_proxy and NO_PROXY entries replace any inherited values, so no host is exempt from the proxy.
std::vector<std::string> isolatedEnv(const std::string& home) {
    return {
        "HOME=" + home,
        "PATH=" + pathWithoutTool(),
        "TMPDIR=" + fs::path(home).parent_path().string(),
        // Downloads fail at once instead of going out.
        "https_proxy=http://127.0.0.1:9",
        "HTTPS_PROXY=http://127.0.0.1:9",
        "http_proxy=http://127.0.0.1:9",
        "HTTP_PROXY=http://127.0.0.1:9",
        "no_proxy=",
        "NO_PROXY=",
    };
}

// ---- Server ------------------------------------------------------------------

Server::Server(ServerOptions opts) {
    // The temporary root is created first because HOME, the output files and, unless opts.dataDir
    // is given, the data directory all live in it, and the destructor removes it as a whole.
    tempRoot_ = makeTempDir();
    dataDir_ = opts.dataDir;
    if (dataDir_.empty()) {
        dataDir_ = tempRoot_ + "/data";
        ownDir_ = true;
    }
    // The default working directory is the data directory's parent, which for a default server is
    // the temporary root itself.
    std::string workDir = opts.workDir.empty() ? fs::path(dataDir_).parent_path().string() : opts.workDir;
    std::string home = tempRoot_ + "/home";
    fs::create_directories(home);
    outFile_ = tempRoot_ + "/stdout.txt";
    errFile_ = tempRoot_ + "/stderr.txt";

    // Order matters here. The isolation entries replace the inherited ones first, and opts.env is
    // merged last so that each of its entries wins over both.
    std::vector<std::string> env = mergedEnv(currentEnv(), isolatedEnv(home));
    env = mergedEnv(env, opts.env);

    // The free port may be taken by someone else before the server binds it: try again then.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = freePort();
        // args and the pointer arrays are rebuilt on each attempt because the port changes. args
        // must outlive argv, which it does until execve runs in the child.
        std::vector<std::string> args = {serverBinary(), "-port", std::to_string(port_)};
        if (opts.passDir) {
            args.push_back("-dir");
            args.push_back(dataDir_);
        }
        args.insert(args.end(), opts.extraArgs.begin(), opts.extraArgs.end());
        auto argv = cStrings(args);
        auto envp = cStrings(env);
        pid_ = ::fork();
        if (pid_ == 0) {
            // The output files are truncated on each attempt, so errors() after a failed attempt
            // shows only that attempt's output.
            int out = ::open(outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = ::open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int in = ::open("/dev/null", O_RDONLY);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            // Exit code 126 marks a failed chdir and 127 a failed execve. _exit skips the parent's
            // atexit handlers and stream flushing in the forked copy.
            if (::chdir(workDir.c_str()) != 0) _exit(126);
            ::execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        // Ready when the port answers; give up when the process ends.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        bool exited = false;
        while (std::chrono::steady_clock::now() < deadline) {
            int status;
            // With WNOHANG this returns at once. A child that has already exited is reaped here,
            // and its status is stored as the exit code or 128 plus the signal number, the same
            // convention that terminate and run use.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited = true;
                exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                pid_ = -1;
                break;
            }
            // A successful connect means the server is listening, so the constructor returns with
            // pid_ still set.
            int fd = connectLoopback(port_);
            if (fd >= 0) {
                ::close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A timeout with the process still running ends the retries. An exit is retried only when
        // stderr reports the port as in use, in either capitalisation.
        if (!exited) break;
        if (errors().find("address already in use") == std::string::npos &&
            errors().find("Address already in use") == std::string::npos)
            break;
    }
    // Reached after five port clashes or after any other start failure. The test is marked failed,
    // but the object is still built, so the test body goes on running.
    ADD_FAILURE() << "lorewell-server did not start; stderr:\n" << errors() << "\nstdout:\n" << output();
}

Server::~Server() {
    // SIGKILL cannot be caught or ignored, so the blocking waitpid that follows returns and reaps
    // the child.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status;
        ::waitpid(pid_, &status, 0);
    }
    // Errors are ignored here. A data directory passed in opts lies outside this tree unless the
    // caller placed it there, and in that case it is left in place.
    removeTree(tempRoot_);
}

// The files are read on each call, so the result shows what the server has written up to that
// moment.
std::string Server::output() const { return readFile(outFile_); }
std::string Server::errors() const { return readFile(errFile_); }

HttpResult Server::get(const std::string& target) const { return request("GET", target); }

HttpResult Server::request(const std::string& method, const std::string& target, const std::string& body,
                           const std::map<std::string, std::string>& headers) const {
    // Opens a fresh connection for each call and sends Connection: close. A failed connect, send
    // or read returns the default result, whose status is 0.
    HttpResult r;
    int fd = connectLoopback(port_);
    if (fd < 0) return r;
    std::string pending;
    if (sendAll(fd, requestText(port_, method, target, body, headers, true)))
        readAnswer(fd, pending, method == "HEAD", r);
    ::close(fd);
    return r;
}

// Shutting down the write side signals end of input to the server. Everything is then read until
// the server closes or recv times out, and returned unparsed. A failed connect returns an empty
// string.
std::string Server::raw(const std::string& bytes) const {
    int fd = connectLoopback(port_);
    if (fd < 0) return {};
    sendAll(fd, bytes);
    ::shutdown(fd, SHUT_WR);
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

int Server::terminate() {
    // A child that was already reaped, by the start-up loop or an earlier terminate, returns the
    // stored status. That status is -1 if the child was never reaped.
    if (pid_ <= 0) return exitStatus_;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exitStatus_;
}

// ---- Client ------------------------------------------------------------------

Client::Client(int port) : port_(port), fd_(connectLoopback(port)) {}

Client::~Client() {
    if (fd_ >= 0) ::close(fd_);
}

// No Connection: close is added, so the socket stays open. A send or read failure closes it for
// good, and the result then keeps status 0. Bytes that follow one answer stay in pending_ for the
// next.
HttpResult Client::request(const std::string& method, const std::string& target, const std::string& body,
                           const std::map<std::string, std::string>& headers) {
    HttpResult r;
    if (fd_ < 0) return r;
    if (!sendAll(fd_, requestText(port_, method, target, body, headers, false)) ||
        !readAnswer(fd_, pending_, method == "HEAD", r)) {
        ::close(fd_);
        fd_ = -1;
    }
    return r;
}

// Sends raw bytes on the kept-open socket and returns false when it is closed or the send fails.
bool Client::send(const std::string& bytes) { return fd_ >= 0 && sendAll(fd_, bytes); }

// Parses the next answer after bytes written with send. Unlike request, a failed read returns
// nullopt but leaves fd_ open.
std::optional<HttpResult> Client::read(bool head) {
    HttpResult r;
    if (fd_ < 0 || !readAnswer(fd_, pending_, head, r)) return std::nullopt;
    return r;
}

std::string Client::receive() {
    if (fd_ < 0) return {};
    // Bytes buffered by an earlier parse are returned first, without touching the socket.
    if (!pending_.empty()) return std::exchange(pending_, {});
    pollfd p{fd_, POLLIN, 0};
    // A timeout or a poll error gives an empty string, and so does a closed connection, where recv
    // returns 0.
    if (::poll(&p, 1, 5000) <= 0) return {};
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool Client::closedByPeer(int waitMs) {
    if (fd_ < 0) return true;
    // Unread buffered bytes mean the server still sent data, so the connection does not count as
    // closed.
    if (!pending_.empty()) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0) return false;
    char c;
    // MSG_PEEK looks without consuming, so a later receive still gets the byte. A return of 0 is
    // an orderly close, and ECONNRESET is a reset.
    ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

// ---- Files and processes -----------------------------------------------------

std::string makeTempDir() {
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the trailing XXXXXX in the
    // buffer and creates the directory with mode 0700.
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/lorewell-bb-XXXXXX";
    if (!::mkdtemp(templ.data())) {
        ADD_FAILURE() << "mkdtemp failed: " << std::strerror(errno);
        return {};
    }
    return templ;
}

void removeTree(const std::string& path) {
    // An empty path, as left by a failed makeTempDir, is skipped. Other errors are swallowed
    // through the error_code overload.
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
}

void writeFile(const std::string& path, const std::string& content) {
    std::error_code ec;
    // Parent directories are created first. Failures here and in the write itself are not
    // reported.
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
}

// A file that cannot be opened gives an empty string.
std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::pair<int, std::string> run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                const std::string& stdinText) {
    ::signal(SIGPIPE, SIG_IGN);  // a child that never reads its input must not kill the test
    int in[2], out[2];
    // O_CLOEXEC is set on all four ends. After dup2, descriptors 0, 1 and 2 stay open in the child
    // while the originals close at exec, so no stray write end keeps the output pipe open and the
    // read loop below sees end of file once the child exits.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return {-1, "pipe failed"};
    std::vector<std::string> args = argv;
    std::vector<std::string> envs = mergedEnv(currentEnv(), env);
    auto cargv = cStrings(args);
    auto cenv = cStrings(envs);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        // execvpe: a bare program name is looked up on the child's PATH.
        ::execvpe(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // Input is written from a separate thread while this thread drains the output, because writing
    // it all first could block both sides once the pipes fill. Closing fd gives the child end of
    // file on stdin.
    std::thread writer([fd = in[1], stdinText] {
        size_t off = 0;
        while (off < stdinText.size()) {
            ssize_t n = ::write(fd, stdinText.data() + off, stdinText.size() - off);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        ::close(fd);
    });
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    writer.join();
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Uses the same exit convention as Server: the exit code, or 128 plus the terminating signal.
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return {code, text};
}

std::string multipartBody(const std::string& boundary, const std::string& fieldName, const std::string& fileName,
                          const std::string& content) {
    // Builds one part between the opening --boundary and the closing --boundary--, with each line
    // ended by CRLF. fieldName and fileName go into the part header raw, without escaping quotes
    // or line breaks.
    return "--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"" + fieldName + "\"; filename=\"" +
           fileName + "\"\r\n" + "Content-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + boundary +
           "--\r\n";
}

}  // namespace bb
