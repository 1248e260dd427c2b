// The screenshot renderer is a program of its own that the tool carries inside
// its executable and runs only when a screenshot is asked for: cairo, pango and
// the fonts stack they pull in cost a text view tens of milliseconds to load and
// it never uses them, and a separate program lets the tool itself be linked
// statically. Built twice: with SCRIVOLEX_RENDER_MODULE it is the renderer's
// main(); without, it is the tool's scx::screenshot, which runs the renderer.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "render/render.h"

namespace {

// The options travel as arguments, in this order: FILE OUT PAGE SHEET WIDTH PART
// TOTAL RATIO FLOOR, then the descriptor the renderer writes its one-line error to.
constexpr int kArgCount = 10;

bool writeAll(int fd, const void* data, uint64_t left) {
    auto* p = static_cast<const unsigned char*>(data);
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<uint64_t>(n);
    }
    return true;
}

}  // namespace

#ifdef SCRIVOLEX_RENDER_MODULE

int main(int argc, char** argv) {
    if (argc != kArgCount + 1) return 2;
    scx::ScreenshotOptions opts;
    opts.page = std::atoi(argv[3]);
    opts.sheet = argv[4];
    opts.width = std::atoi(argv[5]);
    opts.limits.maxPartBytes = std::strtoull(argv[6], nullptr, 10);
    opts.limits.maxTotalBytes = std::strtoull(argv[7], nullptr, 10);
    opts.limits.maxRatio = std::strtod(argv[8], nullptr);
    opts.limits.ratioSlack = std::strtoull(argv[9], nullptr, 10);
    const int errorFd = std::atoi(argv[10]);
    auto done = scx::screenshot(argv[1], argv[2], opts);
    if (done) return 0;
    const std::string& msg = done.error().message;
    writeAll(errorFd, msg.data(), msg.size());
    return 1;
}

#else

#include <sys/mman.h>
#include <sys/wait.h>

#include <cstring>

// The renderer's bytes, assembled into the executable by the build.
extern "C" const unsigned char scrivolexRenderModule[];
extern "C" const uint64_t scrivolexRenderModuleSize;

namespace scx {
namespace {

std::string sysError(const std::string& what) { return "cannot run the renderer: " + what + ": " + std::strerror(errno); }

std::string exactNumber(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// Closes a descriptor on every way out.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

// The renderer is handed to the kernel through an anonymous memory file, so
// nothing is written to disk and the tool stays a single file.
Status screenshot(const std::string& file, const std::string& out, const ScreenshotOptions& opts) {
    Fd image{memfd_create("scrivolex-render", MFD_CLOEXEC)};
    if (image.fd < 0) return fail(sysError("memfd_create"));
    if (!writeAll(image.fd, scrivolexRenderModule, scrivolexRenderModuleSize)) return fail(sysError("write"));
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return fail(sysError("pipe"));
    Fd errRead{pipeFds[0]}, errWrite{pipeFds[1]};

    std::vector<std::string> args = {"scrivolex-render",
                                     file,
                                     out,
                                     std::to_string(opts.page),
                                     opts.sheet,
                                     std::to_string(opts.width),
                                     std::to_string(opts.limits.maxPartBytes),
                                     std::to_string(opts.limits.maxTotalBytes),
                                     exactNumber(opts.limits.maxRatio),
                                     std::to_string(opts.limits.ratioSlack),
                                     std::to_string(errWrite.fd)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) return fail(sysError("fork"));
    if (pid == 0) {
        // Only the pipe's writing end stays open across exec.
        if (::fcntl(errWrite.fd, F_SETFD, 0) != 0) ::_exit(127);
        ::fexecve(image.fd, argv.data(), environ);
        std::string why = sysError("exec");
        writeAll(errWrite.fd, why.data(), why.size());
        ::_exit(127);
    }
    ::close(errWrite.fd);
    errWrite.fd = -1;
    std::string message;
    char buf[512];
    for (;;) {
        ssize_t n = ::read(errRead.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        message.append(buf, static_cast<size_t>(n));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return fail(sysError("waitpid"));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    if (!message.empty()) return fail(message);
    if (WIFSIGNALED(status)) return fail("the renderer stopped on signal " + std::to_string(WTERMSIG(status)));
    return fail("the renderer failed with exit status " + std::to_string(WEXITSTATUS(status)));
}

}  // namespace scx

#endif
