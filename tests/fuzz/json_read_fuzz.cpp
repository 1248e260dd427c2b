// Request bodies and data files: any bytes must decode or fail cleanly, and
// whatever decodes must write back as valid UTF-8 JSON.
#include <cstddef>
#include <cstdint>
#include <string>

#include "json_read.h"
#include "json_writer.h"
#include "types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    ParseRequest req;
    if (auto v = jsonread::parseFirstValue(text)) {
        (void)jsonread::decodeObject(*v, {jsonread::field("filename", req.Filename), jsonread::field("path", req.Path),
                                          jsonread::field("depth", req.Depth), jsonread::field("selector", req.Selector),
                                          jsonread::field("output", req.Output)});
        JsonWriter w;
        w.value(*v);
        if (!jsonread::parseDocument(w.str())) __builtin_trap();
    }
    if (auto v = jsonread::parseDocument(text)) {
        JsonWriter w(JsonWriter::Layout::Indented);
        w.value(*v);
    }
    return 0;
}
