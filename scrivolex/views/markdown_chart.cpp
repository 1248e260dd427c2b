/*
 * Turns a chart element into one bold line with its escaped title and kind, then its first table
 * child's rows as a Markdown table, or an empty string when it has neither.
 */
#include "markdown_chart.h"

#include "markdown_write.h"

namespace scx {

std::string mdChart(const Element& chart) {
    std::string_view title = chart.get("title");
    std::string_view kind = chart.get("kind");
    if (kind.ends_with("Chart")) kind.remove_suffix(5);  // "barChart" -> "bar"
    std::vector<std::vector<std::string>> rows;
    for (auto& t : chart.children) {
        if (t->type != "table") continue;
        for (auto& r : t->children) {
            std::vector<std::string>& row = rows.emplace_back();
            for (auto& c : r->children) row.push_back(mdEscape(c->text));
        }
        // Only the first table child supplies rows; any later table is skipped.
        break;
    }
    if (title.empty() && rows.empty()) return {};
    std::string out = "**Chart";
    if (!title.empty()) out += ": " + mdEscape(title);
    out += "**";
    if (!kind.empty()) out += " (" + std::string(kind) + ")";
    if (!rows.empty()) out += "\n\n" + mdTable(rows);
    return out;
}

}  // namespace scx
