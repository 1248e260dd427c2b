// The screenshot renderer is a program of its own that the tool carries inside
// its executable and runs only when a screenshot is asked for: cairo, pango and
// the fonts stack they pull in cost a text view tens of milliseconds to load and
// it never uses them, and a separate program lets the tool itself be linked
// statically. PDF words come from a second, smaller program that links only the
// PDF library. Built three times: with SCRIVOLEX_RENDER_MODULE it is the
// renderer's main(), with SCRIVOLEX_PDFTEXT_MODULE the PDF reader's; without
// either, it is the tool's scx::screenshot and scx::extractPdfText, which run them.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "readers/pdfwords.h"
#include "render/render.h"

namespace {

// The options travel as arguments, in this order: FILE OUT PAGE SHEET WIDTH PART
// TOTAL RATIO FLOOR, then the descriptor the renderer writes its one-line error to.
constexpr int kArgCount = 10;
// The PDF reader takes FILE, then its error descriptor, and writes the words of
// every page to standard output. The renderer's "pdf-check FILE ERRORFD" opens a
// PDF the reader could not, for poppler's reason.
constexpr const char* kPdfCheck = "pdf-check";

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

#if defined(SCRIVOLEX_PDFTEXT_MODULE)

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const int errorFd = std::atoi(argv[2]);
    std::string out, msg;
    try {
        auto text = scx::extractPdfText(argv[1]);
        if (text) out = scx::encodePdfText(*text);
        else msg = text.error().message;
    } catch (const std::bad_alloc&) {
        msg = scx::kPdfOutOfMemory;
    }
    if (!msg.empty()) {
        writeAll(errorFd, msg.data(), msg.size());
        return 1;
    }
    return writeAll(1, out.data(), out.size()) ? 0 : 1;
}

#elif defined(SCRIVOLEX_RENDER_MODULE)

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == kPdfCheck) {
        auto opened = scx::checkPdf(argv[2]);
        if (opened) return 0;
        writeAll(std::atoi(argv[3]), opened.error().message.data(), opened.error().message.size());
        return 1;
    }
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

// The programs' bytes, assembled into the executable by the build.
extern "C" const unsigned char scrivolexRenderModule[];
extern "C" const uint64_t scrivolexRenderModuleSize;
extern "C" const unsigned char scrivolexPdfTextModule[];
extern "C" const uint64_t scrivolexPdfTextModuleSize;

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

// A carried program: its name (argv[0] and the memory file's) and its bytes.
struct Module {
    const char* name;
    const unsigned char* bytes;
    uint64_t size;
};
const Module kRenderer{"scrivolex-render", scrivolexRenderModule, scrivolexRenderModuleSize};
const Module kPdfReader{"scrivolex-pdftext", scrivolexPdfTextModule, scrivolexPdfTextModuleSize};

// Runs the program with `args` (its error descriptor appended), its standard
// output collected into `output` when given, and what the libraries print on
// standard error kept aside (see `diagnostics`). The program is handed to the
// kernel through an anonymous memory file, so nothing is written to disk and
// the tool stays a single file.
Status runModule(const Module& module, std::vector<std::string> args, std::string* output, std::string* diagnostics = nullptr) {
    Fd image{memfd_create(module.name, MFD_CLOEXEC)};
    if (image.fd < 0) return fail(sysError("memfd_create"));
    if (!writeAll(image.fd, module.bytes, module.size)) return fail(sysError("write"));
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return fail(sysError("pipe"));
    Fd errRead{pipeFds[0]}, errWrite{pipeFds[1]};
    Fd outRead, outWrite, errLog;
    if (output) {
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) return fail(sysError("pipe"));
        outRead.fd = pipeFds[0], outWrite.fd = pipeFds[1];
    }
    if (diagnostics) {
        errLog.fd = memfd_create("scrivolex-stderr", MFD_CLOEXEC);
        if (errLog.fd < 0) return fail(sysError("memfd_create"));
    }
    args.insert(args.begin(), module.name);
    args.push_back(std::to_string(errWrite.fd));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) return fail(sysError("fork"));
    if (pid == 0) {
        // Only the pipe's writing end stays open across exec (dup2 clears close-on-exec).
        if (::fcntl(errWrite.fd, F_SETFD, 0) != 0) ::_exit(127);
        if (output && ::dup2(outWrite.fd, 1) < 0) ::_exit(127);
        if (diagnostics && ::dup2(errLog.fd, 2) < 0) ::_exit(127);
        ::fexecve(image.fd, argv.data(), environ);
        std::string why = sysError("exec");
        writeAll(errWrite.fd, why.data(), why.size());
        ::_exit(127);
    }
    ::close(errWrite.fd);
    errWrite.fd = -1;
    auto drain = [](int fd, std::string& into) {
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            into.append(buf, static_cast<size_t>(n));
        }
    };
    // The program writes its error only after its output, so one pipe after the other.
    if (output) {
        ::close(outWrite.fd);
        outWrite.fd = -1;
        drain(outRead.fd, *output);
    }
    std::string message;
    drain(errRead.fd, message);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return fail(sysError("waitpid"));
    if (diagnostics) {
        ::lseek(errLog.fd, 0, SEEK_SET);
        drain(errLog.fd, *diagnostics);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    if (!message.empty()) return fail(message);
    if (WIFSIGNALED(status)) return fail("the renderer stopped on signal " + std::to_string(WTERMSIG(status)));
    return fail("the renderer failed with exit status " + std::to_string(WEXITSTATUS(status)));
}

}  // namespace

Status screenshot(const std::string& file, const std::string& out, const ScreenshotOptions& opts) {
    return runModule(kRenderer, {file, out, std::to_string(opts.page), opts.sheet, std::to_string(opts.width),
                      std::to_string(opts.limits.maxPartBytes), std::to_string(opts.limits.maxTotalBytes),
                      exactNumber(opts.limits.maxRatio), std::to_string(opts.limits.ratioSlack)},
                     nullptr);
}

Result<PdfText> extractPdfText(const std::string& file) {
    std::string words, diagnostics;
    Status ran = runModule(kPdfReader, {file}, &words, &diagnostics);
    if (!ran) {
        // Past the memory cap the program cannot start (the loader's maps fail) or
        // the PDF library ends it; either is the cap, not the file.
        const std::string& m = ran.error().message;
        bool ownMessage = !m.starts_with("the renderer ") && !m.starts_with("cannot run the renderer");
        if (m == kPdfOutOfMemory || (!ownMessage && (m.ends_with("exit status 127") || diagnostics.find("Out of memory") != std::string::npos ||
                                                   diagnostics.find("failed to allocate") != std::string::npos)))
            throw std::bad_alloc();
        if (!ownMessage) return fail(file + ": the PDF reader failed (" + m + ")");
        if (m == kPdfNotOpened) {
            Status opened = runModule(kRenderer, {kPdfCheck, file}, nullptr);
            return fail(opened ? file + ": the PDF file is damaged and cannot be read (" + m + ")" : opened.error().message);
        }
        return std::unexpected(ran.error());
    }
    auto text = decodePdfText(words);
    if (!text) return fail(file + ": " + text.error().message);
    return text;
}

}  // namespace scx

#endif
