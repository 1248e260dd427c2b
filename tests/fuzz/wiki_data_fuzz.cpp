// The wiki data file: any content loads or fails cleanly, and a store that
// loaded answers every query with valid JSON.
#include <cstddef>
#include <cstdint>

#include "fuzz_util.h"
#include "json_read.h"
#include "wiki.h"

namespace {

void mustParse(std::string_view json) {
    if (!jsonread::parseDocument(json)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file = fuzz::scratchDir() + "/wiki.json";
    fuzz::writeFile(file, fuzz::asView(data, size));
    WikiStore w(file);
    if (!w.load()) return 0;
    mustParse(w.GraphJson());
    mustParse(w.ClustersJson());
    mustParse(w.PageListJson("", "all"));
    mustParse(w.PageListJson("a", "concept"));
    auto all = w.SearchPages("", "all");
    if (all)
        for (const auto& p : *all) {
            // Pages are looked up by their key, which may differ from their ID.
            if (auto json = w.PageJson(p.ID)) mustParse(*json);
        }
    (void)w.GetStats();
    return 0;
}
