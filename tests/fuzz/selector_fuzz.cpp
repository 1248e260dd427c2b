// Selector text: any bytes parse or fail with a position, and a parsed
// selector matches over a real document without a crash.
#include <cstddef>
#include <cstdint>

#include "scx_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static scx::Document doc = [] {
        scx::ReadOptions opts;
        opts.tree = true;
        auto d = scx::readDocument(LOREWELL_FUZZ_TEMPLATES "/docx/mammoth-tables.docx", opts);
        if (!d) std::abort();
        return std::move(*d);
    }();
    std::string text(reinterpret_cast<const char*>(data), size);
    auto sel = scx::parseSelector(text);
    if (!sel) {
        if (sel.error().message.empty()) __builtin_trap();
        return 0;
    }
    auto found = scx::matchAll(*sel, *doc.root);
    (void)scx::queryJson(text, found);
    (void)scx::queryView(found);
    return 0;
}
