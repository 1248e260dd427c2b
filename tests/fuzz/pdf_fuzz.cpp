// PDF files. The first input byte picks what the rest is: even, a PDF file
// read through poppler like any document (every view); odd, the helper's
// word list, laid out straight into the model, so the layout sees any
// geometry without poppler's cost per input. Either gives a result or an
// error message, never a crash.
#include <cstddef>
#include <cstdint>

#include "readers/pdflayout.h"
#include "readers/pdfwords.h"
#include "scx_fuzz.h"
#include "views/views.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string_view rest = fuzz::asView(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        const std::string path = fuzz::scratchDir() + "/input.pdf";
        fuzz::writeFile(path, rest);
        auto text = scx::extractPdfText(path);
        if (!text && text.error().message.empty()) __builtin_trap();
        fuzz::readAndView(path);
        return 0;
    }
    auto text = scx::decodePdfText(rest);
    if (!text) {
        if (text.error().message.empty()) __builtin_trap();
        return 0;
    }
    scx::Document doc;
    doc.format = "pdf";
    scx::layoutPdf(*text, doc);
    (void)scx::textView(doc);
    (void)scx::outlineJson(doc);
    (void)scx::statsJson(doc);
    (void)scx::markdownView(doc);
    return 0;
}
