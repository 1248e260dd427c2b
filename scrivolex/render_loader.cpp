// The screenshot renderer lives in a module that the tool carries inside its own
// executable and loads only when a screenshot is asked for: cairo, pango and the
// fonts stack they pull in cost a text view tens of milliseconds to load and it
// never uses them. Built twice: with SCRIVOLEX_RENDER_MODULE it is the module's
// entry point; without, it is the tool's scx::screenshot, which loads the module.
#include <string>

#include "render/render.h"

#ifdef SCRIVOLEX_RENDER_MODULE

extern "C" __attribute__((visibility("default"))) bool scrivolexRenderScreenshot(const std::string& file, const std::string& out,
                                                                                  const scx::ScreenshotOptions& opts,
                                                                                  std::string& error) {
    auto done = scx::screenshot(file, out, opts);
    if (!done) error = done.error().message;
    return done.has_value();
}

#else

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

// The module's bytes, assembled into the executable by the build.
extern "C" const unsigned char scrivolexRenderModule[];
extern "C" const uint64_t scrivolexRenderModuleSize;

namespace scx {
namespace {

using Entry = bool (*)(const std::string&, const std::string&, const ScreenshotOptions&, std::string&);

// The module is handed to the dynamic loader through an anonymous memory file,
// so nothing is written to disk and the tool stays a single file.
Result<Entry> loadRenderer() {
    static Entry entry = nullptr;
    if (entry) return entry;
    int fd = memfd_create("scrivolex-render", MFD_CLOEXEC);
    if (fd < 0) return fail(std::string("cannot load the renderer: memfd_create: ") + std::strerror(errno));
    const unsigned char* p = scrivolexRenderModule;
    uint64_t left = scrivolexRenderModuleSize;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int e = errno;
            ::close(fd);
            return fail(std::string("cannot load the renderer: ") + std::strerror(e));
        }
        p += n;
        left -= static_cast<uint64_t>(n);
    }
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ::close(fd);  // the loader keeps its own mapping
    if (!handle) return fail(std::string("cannot load the renderer: ") + dlerror());
    entry = reinterpret_cast<Entry>(dlsym(handle, "scrivolexRenderScreenshot"));
    if (!entry) return fail("cannot load the renderer: its entry point is missing");
    return entry;
}

}  // namespace

Status screenshot(const std::string& file, const std::string& out, const ScreenshotOptions& opts) {
    auto entry = loadRenderer();
    if (!entry) return std::unexpected(entry.error());
    std::string error;
    if (!(*entry)(file, out, opts, error)) return fail(error);
    return {};
}

}  // namespace scx

#endif
