/*
 * Turns DrawingML parts into model elements and Office Math trees into linear text. readChart
 * loads a chart part and walks the plot-area children whose names end in "Chart". For each series
 * it takes the name, the values and, from the first series that has them, the categories, all
 * through cachePoints. It lays these out as a table with a header row of series names and one row
 * per point. readSmartArt lists the text paragraphs of a diagram's data points. mathText recurses
 * over math elements: mathNode renders one element by its name, mathChildren joins the renderings
 * of a node's element children, and wrap brackets compound operands so the linear form stays
 * unambiguous.
 */
#include "drawing.h"

#include <cstring>
#include <map>

#include "../numfmt.h"
#include "../xml.h"

namespace scx {
namespace {

// Points of a c:strCache / c:numCache (or their ref wrappers) in index order;
// numbers as the chart shows them, through the cache's or the point's format code.
std::vector<std::string> cachePoints(pugi::xml_node holder, bool date1904 = false) {
    std::vector<std::string> out;
    pugi::xml_node cache;
    // The names are tried in this order, each against the whole subtree, so a string cache found
    // anywhere wins over a number cache.
    for (const char* name : {"c:strCache", "c:numCache", "c:multiLvlStrCache", "c:strLit", "c:numLit"}) {
        cache = findDescendant(holder, name);
        if (cache) break;
    }
    if (!cache) return out;
    bool numeric = std::string_view(cache.name()) == "c:numCache" || std::string_view(cache.name()) == "c:numLit";
    // Of a multi-level cache only the first c:lvl is read, and its labels stay text because
    // numeric is false.
    if (std::string_view(cache.name()) == "c:multiLvlStrCache") cache = cache.child("c:lvl");
    // ptCount sizes the result so that absent points stay "" at their index; ptCount 3 with points
    // at idx 0 and 2 gives {"a", "", "c"}. The count is capped at 100000 so it cannot force a huge
    // allocation.
    size_t count = cache.child("c:ptCount").attribute("val").as_uint();
    if (count > 100000) count = 100000;
    out.resize(count);
    const NumberFormat shared(cache.child("c:formatCode").child_value());
    for (pugi::xml_node pt : cache.children("c:pt")) {
        size_t idx = pt.attribute("idx").as_uint();
        if (idx >= out.size()) {
            // Indices at or past the cap are dropped; smaller ones beyond ptCount grow the vector.
            if (idx >= 100000) continue;
            out.resize(idx + 1);
        }
        out[idx] = pt.child("c:v").child_value();
        // Numbers as the chart shows them: 0.3915 in "0.0%" is 39.2%, and no
        // binary noise in General (8.200000000000001 -> 8.2).
        if (numeric && !out[idx].empty()) {
            char* end = nullptr;
            double v = std::strtod(out[idx].c_str(), &end);
            // A value strtod cannot consume wholly, such as "12 kg", keeps its raw text.
            if (!end || *end != 0) continue;
            // A point's own formatCode takes precedence over the cache's shared one.
            const char* own = pt.attribute("formatCode").value();
            if (*own) {
                NumberFormat f(own);
                out[idx] = f.isGeneral() ? formatGeneral(v) : f.format(v, date1904);
            } else {
                out[idx] = shared.isGeneral() ? formatGeneral(v) : shared.format(v, date1904);
            }
        }
    }
    return out;
}

// Joins the text of the first a:p under n and of its following a:p siblings with single spaces, so
// a two-paragraph title "Sales" / "Q1" reads "Sales Q1". It gives "" when n has no paragraph.
std::string richText(pugi::xml_node n) {
    std::string out;
    for (pugi::xml_node p = findDescendant(n, "a:p"); p; p = p.next_sibling("a:p")) {
        if (!out.empty()) out += ' ';
        out += collectText(p, "a:t");
    }
    return out;
}

void addCell(Element& row, std::string text) { row.add("cell").text = std::move(text); }

// Leaves s as it is when it has at most one character, or only letters, digits, dots and bytes of
// 0x80 or above, so "x2", "3.5" and a UTF-8 "α" stay bare. Anything else is parenthesized: "a+b"
// becomes "(a+b)".
std::string wrap(const std::string& s) {
    if (s.size() <= 1) return s;
    // Single number or identifier needs no brackets.
    bool simple = true;
    for (unsigned char c : s)
        if (!(std::isalnum(c) || c == '.' || c >= 0x80)) simple = false;
    return simple ? s : "(" + s + ")";
}

// Declared ahead because mathNode and mathChildren call each other.
std::string mathChildren(pugi::xml_node n);

// A missing child is a null pugixml node with no children, so it renders as "".
std::string mathArg(pugi::xml_node n, const char* name) { return mathChildren(n.child(name)); }

// Renders one math element by name, recursing into its arguments: a fraction of a+b over c gives
// "(a+b)/c", and a superscript of x by 2 gives "x^2".
std::string mathNode(pugi::xml_node n) {
    std::string_view name = n.name();
    if (name == "m:r") return collectText(n, "m:t");
    if (name == "m:t") return n.child_value();
    if (name == "m:f") return wrap(mathArg(n, "m:num")) + "/" + wrap(mathArg(n, "m:den"));
    if (name == "m:sSup") return wrap(mathArg(n, "m:e")) + "^" + wrap(mathArg(n, "m:sup"));
    if (name == "m:sSub") return wrap(mathArg(n, "m:e")) + "_" + wrap(mathArg(n, "m:sub"));
    if (name == "m:sSubSup")
        return wrap(mathArg(n, "m:e")) + "_" + wrap(mathArg(n, "m:sub")) + "^" + wrap(mathArg(n, "m:sup"));
    if (name == "m:sPre")
        return "_" + wrap(mathArg(n, "m:sub")) + "^" + wrap(mathArg(n, "m:sup")) + wrap(mathArg(n, "m:e"));
    if (name == "m:rad") {
        std::string deg = mathArg(n, "m:deg");
        std::string e = mathArg(n, "m:e");
        // Without a degree the radical is "√(x)"; with degree 3 it is "root(3)(x)".
        if (deg.empty()) return "√(" + e + ")";
        return "root(" + deg + ")(" + e + ")";
    }
    if (name == "m:nary") {
        pugi::xml_node pr = n.child("m:naryPr");
        std::string op = pr.child("m:chr").attribute("m:val").value();
        // An n-ary without m:chr is an integral. A sum from i=1 to n of x reads "∑_(i=1)^n x", and
        // empty limits are left out.
        if (op.empty()) op = "∫";
        std::string sub = mathArg(n, "m:sub"), sup = mathArg(n, "m:sup");
        std::string s = op;
        if (!sub.empty()) s += "_" + wrap(sub);
        if (!sup.empty()) s += "^" + wrap(sup);
        return s + " " + mathArg(n, "m:e");
    }
    if (name == "m:d") {
        pugi::xml_node pr = n.child("m:dPr");
        pugi::xml_attribute b = pr.child("m:begChr").attribute("m:val");
        pugi::xml_attribute e = pr.child("m:endChr").attribute("m:val");
        pugi::xml_attribute sep = pr.child("m:sepChr").attribute("m:val");
        // A begChr or endChr attribute that is present but empty gives no bracket at all; only a
        // missing attribute falls back to "(" or ")", and a missing separator to ",".
        std::string s = b ? b.value() : "(";
        bool first = true;
        for (pugi::xml_node arg : n.children("m:e")) {
            if (!first) s += sep ? sep.value() : ",";
            first = false;
            s += mathChildren(arg);
        }
        return s + (e ? e.value() : ")");
    }
    if (name == "m:func") return mathArg(n, "m:fName") + wrap(mathArg(n, "m:e"));
    if (name == "m:limLow") return mathArg(n, "m:e") + "_" + wrap(mathArg(n, "m:lim"));
    if (name == "m:limUpp") return mathArg(n, "m:e") + "^" + wrap(mathArg(n, "m:lim"));
    // Rows are separated by "; " and entries by ", ", so a 2×2 identity reads "[1, 0; 0, 1]".
    if (name == "m:m") {
        std::string s = "[";
        bool firstRow = true;
        for (pugi::xml_node mr : n.children("m:mr")) {
            if (!firstRow) s += "; ";
            firstRow = false;
            bool first = true;
            for (pugi::xml_node e : mr.children("m:e")) {
                if (!first) s += ", ";
                first = false;
                s += mathChildren(e);
            }
        }
        return s + "]";
    }
    // The lines of an equation array are joined with "; ".
    if (name == "m:eqArr") {
        std::string s;
        for (pugi::xml_node e : n.children("m:e")) {
            if (!s.empty()) s += "; ";
            s += mathChildren(e);
        }
        return s;
    }
    // Property elements such as m:rPr or m:ctrlPr contribute nothing. Any other element is
    // rendered through its children, so unknown wrappers pass their content through.
    if (name.ends_with("Pr") || name == "w:rPr") return {};
    return mathChildren(n);
}

std::string mathChildren(pugi::xml_node n) {
    std::string s;
    for (pugi::xml_node c : n.children())
        if (c.type() == pugi::node_element) s += mathNode(c);
    return s;
}

}  // namespace

// For an m:oMathPara each m:oMath is rendered separately and the results are joined with two
// spaces; any other node is rendered through its children.
std::string mathText(pugi::xml_node n) {
    if (std::string_view(n.name()) == "m:oMathPara") {
        std::string s;
        for (pugi::xml_node m : n.children("m:oMath")) {
            if (!s.empty()) s += "  ";
            s += mathChildren(m);
        }
        return s;
    }
    return mathChildren(n);
}

void readChart(const Package& pkg, const std::string& chartPart, Element& parent) {
    // The chart element is added before reading, so an unreadable part still leaves a chart
    // element carrying its part name.
    Element& chart = parent.add("chart");
    chart.set("part", chartPart);
    auto x = readXml(pkg, chartPart);
    if (!x) return;
    pugi::xml_node cs = (*x)->document_element();
    pugi::xml_node c = cs.child("c:chart");
    pugi::xml_node d1904 = cs.child("c:date1904");
    bool date1904 = d1904 && d1904.attribute("val").as_bool(true);  // a boolean element without val is true
    chart.setIf("title", richText(c.child("c:title")));
    pugi::xml_node plot = c.child("c:plotArea");
    std::vector<std::string> categories;
    std::vector<std::pair<std::string, std::vector<std::string>>> series;
    std::string kind;
    // kind is the local name of the first chart group, e.g. "barChart". Series from every group
    // are appended in order, so a combined chart becomes one table.
    for (pugi::xml_node t : plot.children()) {
        std::string_view tn = t.name();
        if (!tn.ends_with("Chart")) continue;
        if (kind.empty()) kind = std::string(localName(t.name()));
        for (pugi::xml_node ser : t.children("c:ser")) {
            std::string name;
            // The series name is the concatenated cached text, then any literal c:v, then "Series
            // N" by 1-based position across all groups.
            auto nameParts = cachePoints(ser.child("c:tx"));
            for (auto& p : nameParts) name += p;
            if (name.empty()) name = collectText(ser.child("c:tx"), "c:v");
            if (name.empty()) name = "Series " + std::to_string(series.size() + 1);
            // Scatter and bubble series carry c:xVal and c:yVal instead of c:cat and c:val.
            pugi::xml_node cat = ser.child("c:cat") ? ser.child("c:cat") : ser.child("c:xVal");
            pugi::xml_node val = ser.child("c:val") ? ser.child("c:val") : ser.child("c:yVal");
            if (categories.empty()) categories = cachePoints(cat, date1904);
            series.emplace_back(name, cachePoints(val, date1904));
        }
    }
    chart.setIf("kind", kind);
    if (series.empty()) return;
    // The table has as many rows as the longest of categories and series, up to 10000. With 3
    // categories and a series of 5 values, rows 4 and 5 are labelled "4" and "5", and shorter
    // series get "" cells.
    size_t n = categories.size();
    for (auto& s : series) n = std::max(n, s.second.size());
    Element& table = chart.add("table");
    Element& head = table.add("row");
    // Empty corner cell above the category column.
    addCell(head, "");
    for (auto& s : series) addCell(head, s.first);
    for (size_t i = 0; i < n && i < 10000; ++i) {
        Element& row = table.add("row");
        addCell(row, i < categories.size() ? categories[i] : std::to_string(i + 1));
        for (auto& s : series) addCell(row, i < s.second.size() ? s.second[i] : "");
    }
}

// Reads points with no type or type "node". Each non-empty a:p of a point's dgm:t becomes a
// paragraph holding a single unstyled run. A part with no dgm:ptLst leaves only the bare smartart
// element.
void readSmartArt(const Package& pkg, const std::string& dataPart, Element& parent) {
    Element& art = parent.add("smartart");
    art.set("part", dataPart);
    auto x = readXml(pkg, dataPart);
    if (!x) return;
    pugi::xml_node ptLst = findDescendant((*x)->document_element(), "dgm:ptLst");
    for (pugi::xml_node pt : ptLst.children("dgm:pt")) {
        std::string_view type = pt.attribute("type").value();
        if (!type.empty() && type != "node") continue;  // skip transitions and presentation points
        for (pugi::xml_node p : pt.child("dgm:t").children("a:p")) {
            std::string text = collectText(p, "a:t");
            if (text.empty()) continue;
            Element& para = art.add("paragraph");
            para.add("run").text = std::move(text);
        }
    }
}

}  // namespace scx
