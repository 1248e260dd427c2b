// The operation log as read back from disk: any file content gives entries or
// none, never a crash, and every entry read writes back as one JSON line.
#include <cstddef>
#include <cstdint>

#include "fuzz_util.h"
#include "json_read.h"
#include "json_writer.h"
#include "store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto store = [] {
        auto s = NewStore(fuzz::scratchDir() + "/log");
        if (!s) __builtin_trap();
        return std::move(*s);
    }();
    fuzz::writeFile(store->BaseDir() + "/log.md", fuzz::asView(data, size));
    auto logs = store->GetLogs();
    if (!logs) return 0;
    for (const auto& e : *logs) {
        JsonWriter w;
        writeJson(w, e);
        std::string line = w.take();
        if (line.find('\n') != std::string::npos) __builtin_trap();
        if (!jsonread::parseDocument(line)) __builtin_trap();
    }
    return 0;
}
