// Load for the agent interface: sessions opened by hand (initialize, then
// initialized), then calls sent by each session in turn, all sessions at
// once; prints, as JSON, the latency percentiles of each kind of call in ms,
// and with a server PID the server's CPU per call (and always our own).
//   mcp_load_bench HOST:PORT SESSIONS CALLS_PER_SESSION PAGES [SERVER_PID] [KINDS]
// KINDS: the calls, taken in turn (default "read_page,search_wiki").
// PACE_MS=N in the environment: each session starts a call every N ms (from
// its own random offset) instead of at once after the last answer, so the
// sessions are busy together without the machine being saturated.
// QUERIES=FILE: search_wiki's queries, one a line, instead of eight words
// that every generated page holds (the costliest kind of search).
// The wiki is bench/wiki/gen_wiki.py's: page i is "页面i" when i % 3 == 0, else "Page-i".
//
// A thread per session, one kept-alive connection each, plain HTTP/1.1 over
// blocking sockets: the load generator shares the machine's cores with the
// server, and every microsecond it spends is measured as the server's
// latency (a JavaScript client cost more CPU per call than the server did,
// and its timers fired up to a millisecond late). A call is timed from its
// write to the last byte of its answer.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Answer {
    int status = 0;
    std::string sessionId;
    std::string body;
};

class Connection {
public:
    Connection(const std::string& host, const std::string& port) {
        addrinfo hints{}, *res = nullptr;
        hints.ai_socktype = SOCK_STREAM;
        if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || !res) throw std::runtime_error("resolve");
        fd_ = socket(res->ai_family, SOCK_STREAM, 0);
        if (fd_ < 0 || connect(fd_, res->ai_addr, res->ai_addrlen) != 0) {
            freeaddrinfo(res);
            throw std::runtime_error("connect: " + std::string(std::strerror(errno)));
        }
        freeaddrinfo(res);
        int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        host_ = host + ":" + port;
    }
    ~Connection() {
        if (fd_ >= 0) close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Answer post(const std::string& body, const std::string& sid) {
        std::string req = "POST /mcp HTTP/1.1\r\nHost: " + host_ +
                          "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n";
        if (!sid.empty()) req += "Mcp-Session-Id: " + sid + "\r\n";
        req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        for (size_t at = 0; at < req.size();) {
            ssize_t n = send(fd_, req.data() + at, req.size() - at, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("send");
            at += static_cast<size_t>(n);
        }
        return read();
    }

private:
    Answer read() {
        size_t end;
        while ((end = buf_.find("\r\n\r\n")) == std::string::npos) fill();
        std::string head = buf_.substr(0, end);
        Answer a;
        a.status = std::atoi(head.c_str() + head.find(' ') + 1);
        size_t length = std::string::npos;
        std::istringstream lines(head);
        std::string line;
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = line.substr(0, colon), value = line.substr(colon + 1);
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            value.erase(0, value.find_first_not_of(' '));
            if (name == "content-length") length = std::stoul(value);
            if (name == "mcp-session-id") a.sessionId = value;
        }
        if (length == std::string::npos) throw std::runtime_error("no length: " + head.substr(0, head.find('\r')));
        while (buf_.size() < end + 4 + length) fill();
        a.body = buf_.substr(end + 4, length);
        buf_.erase(0, end + 4 + length);
        return a;
    }
    void fill() {
        char chunk[65536];
        ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) throw std::runtime_error("connection closed");
        buf_.append(chunk, static_cast<size_t>(n));
    }

    int fd_ = -1;
    std::string host_, buf_;
};

// CPU time (user + system) of a process so far, in ms.
double cpuOfProcess(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 0; i < 13 && rest >> field; ++i)
        if (i >= 11) ticks += std::stod(field);  // utime, stime
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ownCpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto ms = [](timeval t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

const char* kWords[] = {"注意力", "专家", "retrieval", "attention", "知识图谱", "experts", "检索", "adaptation"};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s HOST:PORT SESSIONS CALLS_PER_SESSION PAGES [SERVER_PID] [KINDS]\n", argv[0]);
        return 2;
    }
    std::string hostPort = argv[1];
    if (hostPort.rfind("http://", 0) == 0) hostPort = hostPort.substr(7);
    while (!hostPort.empty() && hostPort.back() == '/') hostPort.pop_back();
    std::string host = hostPort.substr(0, hostPort.rfind(':')), port = hostPort.substr(hostPort.rfind(':') + 1);
    const size_t sessions = std::stoul(argv[2]), calls = std::stoul(argv[3]), pages = std::stoul(argv[4]);
    std::string pid = argc > 5 ? argv[5] : "";
    std::vector<std::string> kinds;
    {
        std::istringstream in(argc > 6 ? argv[6] : "read_page,search_wiki");
        for (std::string k; std::getline(in, k, ',');) kinds.push_back(k);
    }
    const double paceMs = std::getenv("PACE_MS") ? std::atof(std::getenv("PACE_MS")) : 0;
    std::vector<std::string> queries(std::begin(kWords), std::end(kWords));
    if (const char* file = std::getenv("QUERIES")) {
        queries.clear();
        std::ifstream in(file);
        for (std::string q; std::getline(in, q);)
            if (!q.empty()) queries.push_back(q);
        if (queries.empty()) {
            std::fprintf(stderr, "bench: no queries in %s\n", file);
            return 2;
        }
    }

    // Every session is open before the clock starts.
    struct Session {
        std::unique_ptr<Connection> conn;
        std::string sid;
        std::vector<std::vector<double>> times;
        std::string error;
    };
    std::vector<Session> all(sessions);
    for (auto& s : all) {
        s.conn = std::make_unique<Connection>(host, port);
        Answer init = s.conn->post(
            R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})",
            "");
        if (init.status != 200) {
            std::fprintf(stderr, "initialize: %d %s\n", init.status, init.body.substr(0, 200).c_str());
            return 1;
        }
        s.sid = init.sessionId;
        s.conn->post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", s.sid);
        s.times.resize(kinds.size());
    }

    double server0 = pid.empty() ? 0 : cpuOfProcess(pid), own0 = ownCpuMs();
    auto wall0 = Clock::now();
    std::vector<std::thread> threads;
    for (size_t n = 0; n < sessions; ++n)
        threads.emplace_back([&, n] {
            Session& s = all[n];
            std::mt19937 rng(static_cast<unsigned>(7 + n));
            auto start = Clock::now() + std::chrono::microseconds(paceMs > 0 ? rng() % static_cast<unsigned>(paceMs * 1000) : 0);
            try {
                for (size_t i = 0; i < calls; ++i) {
                    if (paceMs > 0) std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<long>(i * paceMs * 1000)));
                    size_t k = i % kinds.size();
                    std::string args;
                    if (kinds[k] == "read_page") {
                        size_t p = rng() % pages;
                        args = R"({"id":)" + jsonString((p % 3 == 0 ? "页面" : "Page-") + std::to_string(p)) + "}";
                    } else {
                        args = R"({"query":)" + jsonString(queries[rng() % queries.size()]) + R"(,"limit":10})";
                    }
                    std::string id = std::to_string(i + 1);
                    std::string body = R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":")" +
                                       kinds[k] + R"(","arguments":)" + args + "}}";
                    auto t0 = Clock::now();
                    Answer a = s.conn->post(body, s.sid);
                    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                    // A result, not an error: told by the reply's start and end, without parsing it.
                    std::string want = R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)";
                    std::string_view b = a.body;
                    if (a.status != 200 || !b.starts_with(want) || !b.ends_with(R"("isError":false}})"))
                        throw std::runtime_error(a.body.substr(0, 300));
                    s.times[k].push_back(ms);
                }
            } catch (const std::exception& e) {
                s.error = e.what();
            }
        });
    for (auto& t : threads) t.join();
    double wall = std::chrono::duration<double, std::milli>(Clock::now() - wall0).count();
    double own = ownCpuMs() - own0;
    for (const auto& s : all)
        if (!s.error.empty()) {
            std::fprintf(stderr, "bench: %s\n", s.error.c_str());
            return 1;
        }

    double total = static_cast<double>(sessions * calls);
    std::string out = "{";
    for (size_t k = 0; k < kinds.size(); ++k) {
        std::vector<double> t;
        for (const auto& s : all) t.insert(t.end(), s.times[k].begin(), s.times[k].end());
        std::sort(t.begin(), t.end());
        auto pct = [&](double p) { return t[std::min(t.size() - 1, static_cast<size_t>(p * static_cast<double>(t.size())))]; };
        char line[256];
        std::snprintf(line, sizeof line, "\"%s\":{\"n\":%zu,\"p50\":%.3f,\"p90\":%.3f,\"p99\":%.3f},", kinds[k].c_str(),
                      t.size(), pct(0.5), pct(0.9), pct(0.99));
        out += line;
    }
    char tail[256];
    std::snprintf(tail, sizeof tail, "\"calls_per_s\":%.0f,\"client_cpu_ms_per_call\":%.4f", total * 1000 / wall, own / total);
    out += tail;
    if (!pid.empty()) {
        std::snprintf(tail, sizeof tail, ",\"server_cpu_ms_per_call\":%.4f", (cpuOfProcess(pid) - server0) / total);
        out += tail;
    }
    std::printf("%s}\n", out.c_str());
    return 0;
}
