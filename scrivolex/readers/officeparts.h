#pragma once
// What the reader and the renderer of a workbook or a presentation both read from
// its main and style parts, parsed once here so both see the same sheets,
// slides and number formats.
#include <string>
#include <vector>

#include "../numfmt.h"
#include "../package.h"
#include "../xml.h"

namespace scx {

// A workbook's sheets in workbook order. rel is null when the sheet's
// relationship is missing; it may name an external or absent part.
struct WorkbookSheet {
    std::string name, state;  // state as written, "" when not given
    const Relationship* rel = nullptr;
};
std::vector<WorkbookSheet> workbookSheets(const Package& pkg, const std::string& mainPart, pugi::xml_node workbook);

// The number format of each cell format (cellXfs) of a styles part, in order.
std::vector<NumberFormat> cellNumberFormats(pugi::xml_node styleSheet);

// A presentation's slide parts in presentation order; "" for a slide whose
// relationship is missing or external.
std::vector<std::string> slideParts(const Package& pkg, const std::string& mainPart, pugi::xml_node presentation);

}  // namespace scx
