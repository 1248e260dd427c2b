// The xlsx reader: one part of a small real xlsx replaced by the input, then
// read and written through every view. Never a crash, a hang or unbounded memory;
// the text-only read (view text, view markdown) shows exactly what the full model shows; and a
// worksheet scanned in pieces gives exactly what it gives whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "readers/sheetscan.h"
#include "views/markdown_write.h"
#include "scx_fuzz.h"

namespace {

void textBothWays(const std::string& path) {
    scx::ReadOptions full;
    full.limits = fuzz::smallLimits();
    scx::ReadOptions textOnly = full;
    textOnly.textOnly = true;
    auto a = scx::readDocument(path, full);
    auto b = scx::readDocument(path, textOnly);
    if (a.has_value() != b.has_value()) std::abort();
    if (a ? scx::textView(*a) != scx::textView(*b) : a.error().message != b.error().message) std::abort();
    // The Markdown view reads the same text-only form.
    scx::MarkdownOptions md;
    md.maxRows = 50;
    if (a && scx::MarkdownOutput(md).view(*a) != scx::MarkdownOutput(md).view(*b)) std::abort();
}

struct CellLog : scx::CellSink {
    std::string log;
    void cell(const scx::CellXml& c) override {
        log += std::to_string(c.row) + ',' + std::to_string(c.col) + c.type + std::to_string(c.style) + '|';
        log.append(c.value).append("|").append(c.inlineText).append("|").append(c.formula).append("\n");
    }
};

// Everything the scan reports, the part handed over `step` bytes at a time as the package reader does.
std::string scanInPieces(std::string_view xml, size_t step) {
    scx::Element sheet("sheet");
    CellLog cells;
    scx::SheetScan scan("part", sheet, cells);
    std::string buf;
    for (size_t at = 0; at < xml.size(); at += step) {
        buf.append(xml.substr(at, step));
        buf.resize(scan.process(buf.data(), buf.size(), false));
    }
    scan.process(buf.data(), buf.size(), true);
    std::string all = cells.log;
    for (auto& a : sheet.attrs) all += a.name + '=' + a.value + '\n';
    for (uint32_t r : scan.hiddenRows) all += 'r' + std::to_string(r);
    for (uint32_t c : scan.hiddenCols) all += 'c' + std::to_string(c);
    for (auto& m : scan.mergeRefs) all += 'm' + m;
    all += scan.sorted ? "sorted" : "unsorted";
    if (auto st = scan.status(); !st) all += st.error().message;
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::PartSwapper swapper(LOREWELL_FUZZ_TEMPLATES "/xlsx/poi-comments.xlsx", ".xlsx");
    if (size < 1) return 0;
    swapper.run(data, size);
    textBothWays(fuzz::scratchDir() + "/doc.xlsx");
    std::string_view xml = fuzz::asView(data + 1, size - 1);
    if (scanInPieces(xml, data[0] % 13 + 1) != scanInPieces(xml, xml.size() + 1)) std::abort();
    return 0;
}
