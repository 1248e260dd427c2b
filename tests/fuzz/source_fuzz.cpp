// Pages, texts and Markdown: the first input byte picks the format (and the
// charset a text is decoded with), the rest is the file. It is read and written
// through every view; whatever the bytes, the decoded text is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "readers/textcodec.h"
#include "scx_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static constexpr const char* kNames[] = {"doc.html", "doc.md", "doc.txt"};
    static constexpr const char* kCharsets[] = {"", "gbk", "utf-16le", "utf-16be", "windows-1252", "shift_jis", "big5", "nonsense"};
    std::string_view bytes = fuzz::asView(data + 1, size - 1);
    scx::DecodedText d = scx::decodeText(bytes, kCharsets[(data[0] >> 2) % std::size(kCharsets)], "gb18030");
    if (!scx::validUtf8(d.text)) std::abort();
    std::string path = fuzz::scratchDir() + "/" + kNames[data[0] % std::size(kNames)];
    fuzz::writeFile(path, bytes);
    fuzz::readAndView(path);
    scx::ReadOptions opts;
    opts.limits = fuzz::smallLimits();
    if (auto doc = scx::readDocument(path, opts)) (void)scx::markdownJson(*doc);
    return 0;
}
