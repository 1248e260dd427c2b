#pragma once
// A worksheet's XML scanned as it is inflated: each cell as written (reference,
// type, style, stored value, formula, inline text) goes to a CellSink, and what
// the sheet says about its rows, columns and merges is gathered on the way.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../model.h"
#include "../result.h"
#include "xmlstream.h"

namespace scx {

// Excel escapes control characters in strings as _xHHHH_.
void decodeXString(std::string& s);

// The text of <si> and <is>: every <t> except those inside phonetic runs (<rPh>).
// Fed the tokens after the start tag; true at the end tag.
struct RichText {
    int phonetic = 0;
    bool inT = false;
    bool step(const XmlScan& x, XmlScan::Kind k, std::string_view endTag, std::string& out);
};

// One cell as the sheet writes it.
struct CellXml {
    uint32_t row = 0, col = 0;  // 1-based
    char type = 'n';  // n number, s shared string, i inline string, b boolean, e error, S formula string, d ISO date
    size_t style = 0;
    std::string_view value, inlineText, formula;  // value raw, the others decoded
};

class CellSink {
public:
    virtual ~CellSink() = default;
    virtual void cell(const CellXml& c) = 0;
};

class SheetScan : public XmlStream {
public:
    // Sheet attributes it finds (dimension, right-to-left) are set on `sheet` as they come.
    SheetScan(std::string part, Element& sheet, CellSink& sink) : part_(std::move(part)), sheet_(sheet), sink_(sink) {}

    // After the part is read: its first fault (too deep, cut short), if any.
    Status status() const;

    std::vector<uint32_t> hiddenRows;  // as they come, unsorted
    std::vector<uint32_t> hiddenCols;
    std::vector<std::string> mergeRefs;
    bool sorted = true;  // cells came in row-major order

protected:
    bool scan(XmlScan& x) override;

private:
    bool start(const XmlScan& x);
    void end(const XmlScan& x);

    std::string part_;
    Element& sheet_;
    CellSink& sink_;
    std::string error_;
    int depth_ = 0;
    uint32_t row_ = 0, col_ = 0, lastRow_ = 0, lastCol_ = 0;
    bool inCell_ = false, inV_ = false, inF_ = false;
    bool inInline_ = false;  // inside <is>
    RichText rich_;
    char type_ = 'n';
    size_t style_ = 0;
    std::string value_, formula_, inlineText_;
};

}  // namespace scx
