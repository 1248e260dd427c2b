// The package reader on raw file bytes: any file opens or fails with a
// message, and an opened package reads every part within its limits.
#include <cstddef>
#include <cstdint>

#include "package.h"
#include "scx_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::scratchDir() + "/package.docx";
    fuzz::writeFile(path, fuzz::asView(data, size));
    auto pkg = scx::Package::open(path, fuzz::smallLimits());
    if (!pkg) {
        if (pkg.error().message.empty()) __builtin_trap();
        return 0;
    }
    uint64_t inflated = 0;
    for (const auto& e : pkg->entries()) {
        if (auto part = pkg->read(e)) inflated += part->size();
        (void)pkg->relationships(e.name);
        (void)pkg->contentType(e.name);
    }
    if (inflated > pkg->limits().maxTotalBytes) __builtin_trap();
    (void)scx::findMainPart(*pkg);
    fuzz::readAndView(path);
    return 0;
}
