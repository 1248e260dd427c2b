#pragma once
// Drives the real lorewell-server: starts it on a free loopback port with a
// temporary data directory, sends HTTP requests, and stops it.
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bb {

struct HttpResult {
    int status = 0;
    std::map<std::string, std::string> headers;  // names lower-cased; last value wins
    std::string body;
};

// Every server started here gets HOME, TMPDIR and PATH of its own (HOME and
// TMPDIR in the test's temporary directory, PATH without any scrivolex) and
// proxy variables that point at a closed loopback port, so that no download
// leaves the machine; ServerOptions::env can override each of them.
struct ServerOptions {
    std::string dataDir;                   // empty: a fresh temporary directory
    std::vector<std::string> extraArgs;    // after -port and -dir
    std::vector<std::string> env;          // NAME=value entries added to (or replacing in) the environment
    std::string workDir;                   // empty: the data directory's parent
    bool passDir = true;                   // false: no -dir option (the server's default, ./data)
};

class Server {
public:
    explicit Server(ServerOptions opts = {});
    ~Server();  // SIGKILL if still running; removes a temporary data directory
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const { return port_; }
    const std::string& dataDir() const { return dataDir_; }
    pid_t pid() const { return pid_; }
    // Standard output and error captured so far.
    std::string output() const;
    std::string errors() const;

    HttpResult get(const std::string& target) const;
    HttpResult request(const std::string& method, const std::string& target, const std::string& body = "",
                       const std::map<std::string, std::string>& headers = {}) const;
    // Sends raw bytes and returns the raw answer (the connection is closed after).
    std::string raw(const std::string& bytes) const;

    // SIGTERM and wait: the exit status (or 128+signal).
    int terminate();
    // The temporary directory that holds HOME ("home"), the captured output and,
    // unless ServerOptions::dataDir was given, the data directory ("data").
    const std::string& tempRoot() const { return tempRoot_; }

private:
    int port_ = 0;
    pid_t pid_ = -1;
    int exitStatus_ = -1;
    std::string dataDir_;
    bool ownDir_ = false;
    std::string tempRoot_;
    std::string outFile_, errFile_;
};

// One keep-alive connection: requests go out one after another on the same
// socket, each answer read whole (Content-Length, chunked, or HEAD).
class Client {
public:
    explicit Client(int port);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return fd_ >= 0; }
    // status 0 when the connection broke; the connection then stays closed.
    HttpResult request(const std::string& method, const std::string& target, const std::string& body = "",
                       const std::map<std::string, std::string>& headers = {});
    // Raw bytes out, and one answer in.
    bool send(const std::string& bytes);
    std::optional<HttpResult> read(bool head = false);
    // The bytes that arrive next (waits up to 5 s for the first), unparsed.
    std::string receive();
    // True when the server closes the connection within waitMs.
    bool closedByPeer(int waitMs = 5000);

private:
    int port_;
    int fd_;
    std::string pending_;
};

// The lorewell-server binary under test.
std::string serverBinary();
// The environment entries that Server adds for isolation (HOME=home, TMPDIR,
// PATH without scrivolex, dead proxies), for use with run().
std::vector<std::string> isolatedEnv(const std::string& home);

// A fresh temporary directory (removed by the caller with removeTree).
std::string makeTempDir();
void removeTree(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
// Runs a command line (argv) to completion: exit status, stdout+stderr text.
std::pair<int, std::string> run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                                const std::string& stdinText = "");
// A multipart/form-data body with one file part.
std::string multipartBody(const std::string& boundary, const std::string& fieldName, const std::string& fileName,
                          const std::string& content);

// The answer envelopes as the server writes them, for exact comparisons.
inline std::string envelope(std::string_view data) { return "{\"success\":true,\"data\":" + std::string(data) + "}\n"; }
inline std::string failure(std::string_view message) {
    return "{\"success\":false,\"error\":\"" + std::string(message) + "\"}\n";
}

}  // namespace bb
