// lorewell-server: options, banner, start-up in its fixed order, the signal
// watcher and the CORS layer around the router.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fs.h"
#include "handlers.h"
#include "mcp/agent_interface.h"
#include "http_server.h"
#include "options.h"
#include "parser.h"
#include "router.h"
#include "routes.h"
#include "scrivolex.h"
#include "store.h"
#include "wiki.h"
#include "wiki_search_feed.h"

namespace {

constexpr std::string_view kDefaultInstallUrl = "https://scrivolex.dev/install.sh";

// ---- Options ---------------------------------------------------------------

void printUsage() { std::fwrite(usageText().data(), 1, usageText().size(), stderr); }

Options commandLine(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    CommandLine c = parseOptions(args);
    switch (c.outcome) {
        case CommandLine::Outcome::Run:
            break;
        case CommandLine::Outcome::Help:
            printUsage();
            std::exit(0);
        case CommandLine::Outcome::Bad:
            std::fprintf(stderr, "%s\n", c.complaint.c_str());
            printUsage();
            std::exit(2);
    }
    return c.options;
}

// ---- Memory ----------------------------------------------------------------

// glibc raises its mmap threshold to the size of each large buffer it frees, so
// after a few answers that grow with the data (the operation log) such buffers
// come from the per-thread arenas, which keep them once freed: resident memory
// then climbs with every arena that served one. A fixed threshold keeps them
// mapped on their own and returned to the system when freed (128 KiB is glibc's
// own starting value, only no longer raised).
// Slow requests run on short-lived threads of their own; without a bound, glibc
// gives up to eight arenas per core, each keeping its own high-water mark.
void keepLargeBuffersOutOfArenas() {
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_ARENA_MAX, 4);
}

// ---- Console ---------------------------------------------------------------

[[noreturn]] void fatal(const std::string& message) {
    time_t now = std::time(nullptr);
    tm t{};
    localtime_r(&now, &t);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &t);
    std::fprintf(stderr, "%s %s\n", stamp, message.c_str());
    std::exit(1);
}

void print(std::string_view s) { std::fwrite(s.data(), 1, s.size(), stdout); }

// The data directory as an absolute path in normal form, without a trailing "/".
Result<std::string> absoluteDir(const std::string& dir) {
    std::string p = dir;
    if (p.empty() || p[0] != '/') {
        std::string cwd(4096, '\0');
        while (!::getcwd(cwd.data(), cwd.size())) {
            if (errno != ERANGE) return std::unexpected(sysError("getwd", "."));
            cwd.resize(cwd.size() * 2);
        }
        cwd.resize(std::strlen(cwd.c_str()));
        p = p.empty() ? cwd : cwd + "/" + p;
    }
    return cleanFilePath(p);
}

void printBanner() {
    print(
        "╔══════════════════════════════════════════╗\n"
        "║   lorewell Server · 知识库后端服务       ║\n"
        "║   Scrivolex + Cx · 文档解析引擎          ║\n"
        "╚══════════════════════════════════════════╝\n"
        "\n");
}

void printEndpoints() {
    constexpr std::string_view rule = "──────────────────────────────────────────\n";
    print("\n");
    print(rule);
    print("📡 API 端点:\n");
    print(endpointListing());
    print(rule);
}

// ---- Frame and signals -----------------------------------------------------

// Stamps the CORS headers on every answer and answers pre-flight requests
// itself, for every path, without asking the router.
Handler withCORS(Handler next) {
    return [next = std::move(next)](Response& w, Request& r) {
        w.header().set("Access-Control-Allow-Origin", "*");
        w.header().set("Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS");
        w.header().set("Access-Control-Allow-Headers", "Content-Type, Authorization");
        if (r.method == "OPTIONS") {
            w.writeHeader(200);
            return;
        }
        next(w, r);
    };
}

// The signals are blocked in every thread (the mask is set before any thread
// starts), so only this one receives them.
void startSignalWatcher() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        int sig = 0;
        while (sigwait(&set, &sig) != 0) {
        }
        print("\n👋 正在关闭服务…\n");
        _exit(0);
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    keepLargeBuffersOutOfArenas();

    Options opts = commandLine(argc, argv);
    auto dir = absoluteDir(opts.dir);
    if (!dir) fatal("❌ 无法解析路径: " + dir.error().message);
    const std::string& dataDir = *dir;

    printBanner();
    print("📂 数据目录: " + dataDir + "\n");
    print("🔌 服务端口: " + std::to_string(opts.port) + "\n");
    print("\n");

    print("⚡ 初始化存储…");
    auto store = NewStore(dataDir);
    if (!store) fatal("❌ 存储初始化失败: " + store.error().message);
    print(" ✓ raw/sources/ 就绪\n");

    print("⚡ 初始化 Scrivolex…");
    std::unique_ptr<Scrivolex> tool;
    if (auto sx = NewScrivolex(); !sx) {
        const char* env = std::getenv("LOREWELL_SCRIVOLEX_INSTALL_URL");
        std::string url = env && *env ? env : std::string(kDefaultInstallUrl);
        print("\n⚠️  Scrivolex 初始化失败: " + sx.error().message + "\n");
        print("   文档解析功能将不可用，文件管理仍可正常使用\n");
        print("   可手动安装: curl -fsSL " + url + " | bash\n");
    } else {
        tool = std::move(*sx);
        print(" ✓ 二进制: " + tool->BinaryPath() + "\n");
        if (auto v = tool->Version()) print("   版本: " + *v + "\n");
    }

    auto parser = NewParser(tool.get());

    print("⚡ 初始化 Wiki 知识库…");
    auto wiki = NewWikiStore(dataDir);
    WikiStats stats = wiki->GetStats();
    print(" ✓ " + std::to_string(stats.Pages) + " 页面 · " + std::to_string(stats.Links) + " 连接 · " +
          std::to_string(stats.Clusters) + " 聚类\n");

    // Everything below lives until the process ends.
    auto* search = new WikiSearchFeed(*wiki, dataDir + "/wiki/search");
    auto* handlers = new Handlers(store->get(), parser.get(), wiki.get(), search);
    auto* agents = new AgentInterface(store->get(), parser.get(), wiki.get(), search);
    handlers->setAgentInterface(&agents->transport);
    auto* router = new Router();
    registerRoutes(*router, *handlers);
    Handler outer = withCORS([router](Response& w, Request& r) { router->serve(w, r); });

    printEndpoints();
    print("\n🚀 服务已启动: http://localhost:" + std::to_string(opts.port) + "\n");
    print("   按 Ctrl+C 停止\n\n");

    startSignalWatcher();
    // From here a wiki.json replaced from outside is served within a second.
    wiki->StartWatching([](const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); });

    if (opts.port < 0 || opts.port > 65535)
        fatal("❌ 服务器启动失败: listen tcp: address " + std::to_string(opts.port) + ": invalid port");
    auto bodyLimit = [router, handlers](Request& r) -> std::optional<uint64_t> {
        const Route* row = findRoute(router->route(r));
        // A request refused for want of the token leaves no trace: its body is not even read.
        if (!admitted(row, r)) return 0;
        if (row && row->body == BodyPolicy::Capped) return kCappedBody;
        if (r.method != "POST") return std::nullopt;
        if (!row || row->body != BodyPolicy::Upload) return std::nullopt;
        return handlers->PrepareBody(r);
    };
    // Besides the quick rows, the router's own redirects and 404 are plain text
    // and OPTIONS is answered by the CORS layer: none of them can keep a client waiting.
    auto quick = [router, handlers](const Request& r, bool bodyRead) {
        if (r.method == "OPTIONS") return Pace::Quick;
        const Route* row = findRoute(router->route(r));
        if (!row || row->quick) return Pace::Quick;
        if (!row->quickWith || !admitted(row, r)) return Pace::Slow;
        if (!bodyRead) return Pace::ByBody;
        return (handlers->*row->quickWith)(r) ? Pace::Quick : Pace::Slow;
    };
    auto served = ListenAndServe(static_cast<uint16_t>(opts.port), outer, bodyLimit, quick);
    fatal("❌ 服务器启动失败: " + (served ? std::string("服务意外停止") : served.error().message));
}
