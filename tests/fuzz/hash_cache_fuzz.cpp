// The digest cache file: any content is read without a crash, and after a
// compile the file on disk is valid JSON again.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>

#include "fuzz_util.h"
#include "json_read.h"
#include "store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto store = [] {
        auto s = NewStore(fuzz::scratchDir() + "/cache");
        if (!s) __builtin_trap();
        return std::move(*s);
    }();
    const std::string cache = store->BaseDir() + "/.sha256cache.json";
    const std::string raw = store->BaseDir() + "/raw/sources/a.docx";
    fuzz::writeFile(raw, fuzz::asView(data, size > 16 ? 16 : size));  // a digest that changes with the input
    fuzz::writeFile(cache, fuzz::asView(data, size));
    fuzz::writeFile(store->BaseDir() + "/log.md", "");

    CompileStatus before = store->GetCompileStatus();
    if (before.Total != 1 || before.Cached + before.Pending != 1) __builtin_trap();
    auto listed = store->ListFiles();
    if (!listed || listed->size() != 1) __builtin_trap();
    bool wrote = store->Compile().has_value();
    if (store->GetCompileStatus().Cached != 1) __builtin_trap();
    if (!wrote) return 0;  // nothing pending: the file was left as it was
    std::ifstream f(cache, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (!jsonread::parseDocument(text)) __builtin_trap();
    return 0;
}
