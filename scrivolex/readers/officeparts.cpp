/*
 * Turns the lists in a workbook's, a styles part's and a presentation's main elements into vectors
 * in document order, with one entry per element. Sheets keep their relationship pointer, and cell
 * formats resolve to a custom or built-in number format.
 */
#include "officeparts.h"

#include <unordered_map>

namespace scx {

std::vector<WorkbookSheet> workbookSheets(const Package& pkg, const std::string& mainPart, pugi::xml_node workbook) {
    std::vector<WorkbookSheet> out;
    // A sheet whose r:id is not among the main part's relationships gets a null rel.
    for (pugi::xml_node s : workbook.child("sheets").children("sheet"))
        out.push_back({s.attribute("name").value(), s.attribute("state").value(),
                       pkg.relationship(mainPart, s.attribute("r:id").value())});
    return out;
}

std::vector<NumberFormat> cellNumberFormats(pugi::xml_node styleSheet) {
    std::unordered_map<int, std::string> custom;
    for (pugi::xml_node n : styleSheet.child("numFmts").children("numFmt"))
        custom[n.attribute("numFmtId").as_int()] = n.attribute("formatCode").value();
    std::vector<NumberFormat> out;
    for (pugi::xml_node xf : styleSheet.child("cellXfs").children("xf")) {
        // A missing numFmtId reads as 0.
        int id = xf.attribute("numFmtId").as_int();
        auto it = custom.find(id);
        out.emplace_back(it != custom.end() ? std::string_view(it->second) : builtinFormat(id));
    }
    return out;
}

std::vector<std::string> slideParts(const Package& pkg, const std::string& mainPart, pugi::xml_node presentation) {
    std::vector<std::string> out;
    for (pugi::xml_node id : presentation.child("p:sldIdLst").children("p:sldId")) {
        const Relationship* r = pkg.relationship(mainPart, id.attribute("r:id").value());
        // A missing or external slide still takes a place, so indexes follow the presentation's
        // slide order.
        out.push_back(r && !r->external ? r->target : std::string());
    }
    return out;
}

}  // namespace scx
