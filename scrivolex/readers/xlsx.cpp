// Excel reader: workbook, styles and shared strings, then each worksheet
// scanned straight into a compact cell store (sheets can hold millions of cells).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "../numfmt.h"
#include "../xml.h"
#include "drawing.h"
#include "reader.h"
#include "xmlscan.h"

namespace scx {
namespace {

// Excel escapes control characters in strings as _xHHHH_.
void decodeXString(std::string& s) {
    if (s.find("_x") == std::string::npos) return;
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && s[i + 6] == '_') {
            unsigned v = 0;
            auto r = std::from_chars(s.data() + i + 2, s.data() + i + 6, v, 16);
            if (r.ptr == s.data() + i + 6) {
                if (v == 0x0D) {
                } else if (v < 0x80) {
                    out += static_cast<char>(v);
                } else {
                    XmlScan::decode("&#" + std::to_string(v) + ";", out);
                }
                i += 6;
                continue;
            }
        }
        out += s[i];
    }
    s = std::move(out);
}

struct SharedStrings {
    std::shared_ptr<std::string> arena = std::make_shared<std::string>();
    std::vector<std::pair<uint32_t, uint32_t>> items;  // offset, length
    std::string_view get(size_t i) const {
        if (i >= items.size()) return {};
        return {arena->data() + items[i].first, items[i].second};
    }
};

// Text of <si>/<is>: every <t> except those inside phonetic runs (<rPh>).
void readRichText(XmlScan& x, std::string_view endTag, std::string& out) {
    int phonetic = 0;
    bool inT = false;
    for (;;) {
        XmlScan::Kind k = x.next();
        if (k == XmlScan::Done) return;
        if (k == XmlScan::Start) {
            if (x.name() == "rPh") phonetic += x.selfClosing() ? 0 : 1;
            else if (x.name() == "t" && !x.selfClosing()) inT = true;
        } else if (k == XmlScan::End) {
            if (x.name() == endTag) return;
            if (x.name() == "rPh") --phonetic;
            else if (x.name() == "t") inT = false;
        } else if (k == XmlScan::Text && inT && phonetic <= 0) {
            XmlScan::decode(x.text(), out);
        }
    }
}

class XlsxReader {
public:
    XlsxReader(const Package& pkg, const std::string& main, Document& doc, const ReadOptions& opts)
        : pkg_(pkg), main_(main), doc_(doc), opts_(opts) {}

    Status run() {
        auto wb = readXml(pkg_, main_);
        if (!wb) return std::unexpected(wb.error());
        pugi::xml_node root = (*wb)->document_element();
        if (localName(root) != "workbook")
            return fail("the main part " + main_ + " is not an Excel workbook (root <" + std::string(root.name()) + ">)");
        date1904_ = root.child("workbookPr").attribute("date1904").as_bool();
        if (date1904_) doc_.root->set("date-system", "1904");
        loadStyles();
        if (auto st = loadSharedStrings(); !st) return st;
        std::vector<std::string> sheetNames;
        int index = 0;
        for (pugi::xml_node s : root.child("sheets").children("sheet")) {
            ++index;
            Element& sheet = doc_.root->add("sheet");
            std::string name = s.attribute("name").value();
            sheetNames.push_back(name);
            sheet.set("name", name);
            sheet.set("index", std::to_string(index));
            std::string state = s.attribute("state").value();
            sheet.set("state", state.empty() ? "visible" : state);
            const Relationship* r = pkg_.relationship(main_, s.attribute("r:id").value());
            if (!r || r->external || !pkg_.has(r->target)) {
                sheet.set("kind", "worksheet");
                doc_.issues.push_back({"error", "missing-part", "sheet \"" + name + "\" has no part in the package", sheet.path()});
                continue;
            }
            sheet.set("part", r->target);
            if (r->kind() == "chartsheet") {
                sheet.set("kind", "chartsheet");
                readDrawings(r->target, sheet);
                continue;
            }
            sheet.set("kind", r->kind() == "dialogsheet" ? "dialogsheet" : "worksheet");
            if (auto st = readSheet(r->target, sheet); !st) return st;
        }
        for (pugi::xml_node d : root.child("definedNames").children("definedName")) {
            Element& e = doc_.root->add("definedName");
            e.set("name", d.attribute("name").value());
            e.set("value", d.child_value());
            if (d.attribute("localSheetId")) {
                size_t id = d.attribute("localSheetId").as_uint();
                if (id < sheetNames.size()) e.set("scope", sheetNames[id]);
            }
            if (d.attribute("hidden").as_bool()) e.set("hidden", "true");
        }
        for (auto& r : pkg_.relationships(main_))
            if (r.kind() == "externalLink") {
                std::string target = r.target;
                if (auto x = readXml(pkg_, r.target))
                    if (const Relationship* er = pkg_.relationshipOfKind(r.target, "externalLinkPath")) target = er->target;
                doc_.issues.push_back({"warning", "external-link", "the workbook links to an external workbook: " + target, "/"});
            }
        return {};
    }

private:
    void loadStyles() {
        const Relationship* r = pkg_.relationshipOfKind(main_, "styles");
        if (!r) return;
        auto x = readXml(pkg_, r->target);
        if (!x) return;
        pugi::xml_node ss = (*x)->document_element();
        std::unordered_map<int, std::string> custom;
        for (pugi::xml_node n : ss.child("numFmts").children("numFmt"))
            custom[n.attribute("numFmtId").as_int()] = n.attribute("formatCode").value();
        for (pugi::xml_node xf : ss.child("cellXfs").children("xf")) {
            int id = xf.attribute("numFmtId").as_int();
            std::string code;
            if (auto it = custom.find(id); it != custom.end()) code = it->second;
            else code = std::string(builtinFormat(id));
            formats_.emplace_back(code);
        }
    }

    Status loadSharedStrings() {
        const Relationship* r = pkg_.relationshipOfKind(main_, "sharedStrings");
        if (!r || !pkg_.has(r->target)) return {};
        auto text = pkg_.read(r->target);
        if (!text) return std::unexpected(text.error());
        XmlScan x(*text);
        std::string item;
        for (;;) {
            XmlScan::Kind k = x.next();
            if (k == XmlScan::Done) break;
            if (k == XmlScan::Start && x.name() == "si") {
                item.clear();
                if (!x.selfClosing()) readRichText(x, "si", item);
                decodeXString(item);
                sst_.items.emplace_back(static_cast<uint32_t>(sst_.arena->size()), static_cast<uint32_t>(item.size()));
                *sst_.arena += item;
            }
        }
        if (x.malformed()) return fail("part " + r->target + " is not well-formed XML");
        return {};
    }

    const NumberFormat* format(size_t style) const {
        return style < formats_.size() ? &formats_[style] : nullptr;
    }

    void addCell(CellStore& cs, uint32_t row, uint32_t col, char type, std::string_view value, std::string_view inlineText,
                 size_t style, std::string_view formula) {
        CellStore::Cell c;
        c.row = row;
        c.col = col;
        std::string_view shown;
        std::string buf;
        switch (type) {
            case 's': {
                size_t idx = 0;
                std::from_chars(value.data(), value.data() + value.size(), idx);
                const NumberFormat* f = format(style);
                if (idx < sst_.items.size() && !(f && f->isText())) {
                    // Points into the shared strings: no copy per cell.
                    c.type = 's';
                    c.sharedText = true;
                    c.textOff = sst_.items[idx].first;
                    c.textLen = sst_.items[idx].second;
                    pushCell(cs, c, formula);
                    return;
                }
                shown = sst_.get(idx);
                break;
            }
            case 'i':
                shown = inlineText;
                type = 's';
                break;
            case 'b':
                shown = value == "1" || value == "true" ? "TRUE" : "FALSE";
                break;
            case 'e':
                shown = value;
                break;
            case 'S':  // formula string result
                buf.clear();
                XmlScan::decode(value, buf);
                decodeXString(buf);
                shown = buf;
                type = 's';
                break;
            case 'd': {
                // ISO 8601 date cells: shown as written (date, and time when not midnight).
                buf = std::string(value);
                if (buf.ends_with("T00:00:00")) buf.resize(buf.size() - 9);
                std::replace(buf.begin(), buf.end(), 'T', ' ');
                shown = buf;
                break;
            }
            default: {
                if (value.empty()) {
                    if (formula.empty()) return;
                    type = 'n';
                    break;
                }
                double v = 0;
                auto res = std::from_chars(value.data(), value.data() + value.size(), v);
                if (res.ec != std::errc()) {
                    shown = value;
                    break;
                }
                const NumberFormat* f = format(style);
                if (f && f->isDate()) type = 'd';
                buf = f ? f->format(v, date1904_) : formatGeneral(v);
                if (buf == value) {
                    shown = value;
                    buf.clear();
                } else {
                    shown = buf;
                    if (opts_.tree) {  // the stored value matters to get and query only
                        c.rawOff = cs.add(value);
                        c.rawLen = static_cast<uint32_t>(value.size());
                    }
                }
            }
        }
        if (type == 's' && !shown.empty()) {
            if (const NumberFormat* f = format(style); f && f->isText()) {
                buf = f->formatText(shown);
                shown = buf;
            }
        }
        c.type = type;
        c.textOff = cs.add(shown);
        c.textLen = static_cast<uint32_t>(shown.size());
        pushCell(cs, c, formula);
    }

    static void pushCell(CellStore& cs, CellStore::Cell& c, std::string_view formula) {
        uint32_t row = c.row, col = c.col;
        if (!formula.empty()) {
            c.formulaOff = cs.add(formula);
            c.formulaLen = static_cast<uint32_t>(formula.size());
        }
        cs.cells.push_back(c);
        if (row > cs.maxRow) cs.maxRow = row;
        if (col > cs.maxCol) cs.maxCol = col;
        if (cs.minCol == 0 || col < cs.minCol) cs.minCol = col;
    }

    static uint32_t toU32(std::string_view s, uint32_t fallback) {
        uint64_t v = 0;
        auto r = std::from_chars(s.data(), s.data() + s.size(), v);
        if (r.ec != std::errc() || v > 0xFFFFFFFFull) return fallback;
        return static_cast<uint32_t>(v);
    }

    Status readSheet(const std::string& part, Element& sheet) {
        auto text = pkg_.read(part);
        if (!text) return std::unexpected(text.error());
        auto cs = std::make_shared<CellStore>();
        cs->sharedArena = sst_.arena;
        // A cell takes at least ~22 bytes of XML; reserved pages that stay unused cost no memory.
        cs->cells.reserve(text->size() / 22);
        XmlScan x(*text);
        uint32_t row = 0, col = 0;
        bool inCell = false, inV = false, inF = false;
        char type = 'n';
        size_t style = 0;
        std::string value, formula, inlineText;
        bool sorted = true;
        uint32_t lastRow = 0, lastCol = 0;
        int depth = 0;
        std::vector<std::string> mergeRefs;
        for (;;) {
            XmlScan::Kind k = x.next();
            if (k == XmlScan::Done) break;
            if (k == XmlScan::Start) {
                if (!x.selfClosing() && ++depth > kMaxXmlDepth)
                    return fail("part " + part + " nests elements deeper than " + std::to_string(kMaxXmlDepth) + " levels");
                std::string_view n = x.name();
                if (n == "c") {
                    std::string_view ref = x.attr("r");
                    uint32_t r = 0, c = 0;
                    if (!ref.empty() && parseCellRef(ref, r, c)) {
                        col = c;
                        if (r != row) row = r;
                    } else {
                        ++col;  // no (or an impossible) reference: the next column
                    }
                    std::string_view t = x.attr("t");
                    type = t.empty() || t == "n" ? 'n' : t == "s" ? 's' : t == "inlineStr" ? 'i' : t == "b" ? 'b'
                           : t == "e" ? 'e' : t == "str" ? 'S' : t == "d" ? 'd' : 'n';
                    style = toU32(x.attr("s"), 0);
                    value.clear();
                    formula.clear();
                    inlineText.clear();
                    inCell = !x.selfClosing();
                    if (!inCell) continue;
                } else if (n == "row") {
                    uint32_t r = toU32(x.attr("r"), row + 1);
                    row = (r == 0 || r > 1048576) ? row + 1 : r;
                    col = 0;
                    std::string_view h = x.attr("hidden");
                    if (h == "1" || h == "true") cs->hiddenRows.push_back(row);
                } else if (inCell && n == "v") {
                    inV = !x.selfClosing();
                } else if (inCell && n == "f") {
                    inF = !x.selfClosing();
                } else if (inCell && n == "is") {
                    if (!x.selfClosing()) readRichText(x, "is", inlineText), --depth;
                    decodeXString(inlineText);
                } else if (n == "col") {
                    std::string_view h = x.attr("hidden");
                    if (h == "1" || h == "true") {
                        uint32_t a = toU32(x.attr("min"), 0), b = toU32(x.attr("max"), 0);
                        for (uint32_t c = a; c >= 1 && c <= b && c <= 16384; ++c) cs->hiddenCols.push_back(c);
                    }
                } else if (n == "mergeCell") {
                    mergeRefs.emplace_back(x.attr("ref"));
                } else if (n == "dimension") {
                    sheet.setIf("dimension", std::string(x.attr("ref")));
                } else if (n == "sheetPr" || n == "sheetView") {
                    if (x.attr("rightToLeft") == "1") sheet.set("right-to-left", "true");
                }
            } else if (k == XmlScan::End) {
                --depth;
                std::string_view n = x.name();
                if (n == "c" && inCell) {
                    inCell = inV = inF = false;
                    if (row == 0) row = 1;
                    if (col == 0 || col > 16384) continue;
                    if (row < lastRow || (row == lastRow && col <= lastCol)) sorted = false;
                    lastRow = row, lastCol = col;
                    addCell(*cs, row, col, type, value, inlineText, style, formula);
                } else if (n == "v") {
                    inV = false;
                } else if (n == "f") {
                    inF = false;
                }
            } else if (k == XmlScan::Text) {
                if (inV) value.append(x.text());
                else if (inF) XmlScan::decode(x.text(), formula);
            }
        }
        if (x.malformed()) return fail("part " + part + " is not well-formed XML (cut short)");
        text->clear();
        text->shrink_to_fit();
        if (!sorted)
            std::stable_sort(cs->cells.begin(), cs->cells.end(), [](const CellStore::Cell& a, const CellStore::Cell& b) {
                return a.row != b.row ? a.row < b.row : a.col < b.col;
            });
        std::sort(cs->hiddenRows.begin(), cs->hiddenRows.end());
        std::sort(cs->hiddenCols.begin(), cs->hiddenCols.end());
        cs->hiddenCols.erase(std::unique(cs->hiddenCols.begin(), cs->hiddenCols.end()), cs->hiddenCols.end());
        if (!cs->hiddenCols.empty()) {
            std::string list;
            for (uint32_t c : cs->hiddenCols) list += (list.empty() ? "" : ",") + columnName(c);
            sheet.set("hidden-columns", list);
        }
        applyMerges(*cs, mergeRefs, sheet);
        sheet.cells = cs;
        readSheetParts(part, sheet);
        return {};
    }

    // Cells that a merge covers (all but its top-left) show nothing: merged cells appear once.
    static void applyMerges(CellStore& cs, const std::vector<std::string>& refs, Element& sheet) {
        for (const std::string& ref : refs) {
            size_t colon = ref.find(':');
            if (colon == std::string::npos) continue;
            CellStore::Range m{};
            if (!parseCellRef(std::string_view(ref).substr(0, colon), m.r1, m.c1) ||
                !parseCellRef(std::string_view(ref).substr(colon + 1), m.r2, m.c2))
                continue;
            if (m.r2 < m.r1) std::swap(m.r1, m.r2);
            if (m.c2 < m.c1) std::swap(m.c1, m.c2);
            cs.merges.push_back(m);
            sheet.add("merge").set("ref", ref);
            auto less = [](const CellStore::Cell& a, std::pair<uint32_t, uint32_t> b) {
                return a.row != b.first ? a.row < b.first : a.col < b.second;
            };
            auto it = std::lower_bound(cs.cells.begin(), cs.cells.end(), std::make_pair(m.r1, m.c1), less);
            for (; it != cs.cells.end() && it->row <= m.r2; ++it) {
                if (it->col < m.c1 || it->col > m.c2) {
                    if (it->col > m.c2) it = std::lower_bound(it, cs.cells.end(), std::make_pair(it->row + 1, m.c1), less) - 1;
                    continue;
                }
                if (it->row == m.r1 && it->col == m.c1) continue;
                it->textLen = 0;
            }
        }
    }

    void readSheetParts(const std::string& part, Element& sheet) {
        for (auto& r : pkg_.relationships(part)) {
            if (r.external) continue;
            if (r.kind() == "table") {
                auto x = readXml(pkg_, r.target);
                if (!x) continue;
                pugi::xml_node t = (*x)->document_element();
                Element& e = sheet.add("table");
                std::string name = t.attribute("displayName").value();
                e.set("name", name.empty() ? t.attribute("name").value() : name);
                e.set("ref", t.attribute("ref").value());
                std::string cols;
                for (pugi::xml_node c : t.child("tableColumns").children("tableColumn"))
                    cols += (cols.empty() ? "" : ", ") + std::string(c.attribute("name").value());
                e.setIf("columns", cols);
            } else if (r.kind() == "comments") {
                auto x = readXml(pkg_, r.target);
                if (!x) continue;
                pugi::xml_node root = (*x)->document_element();
                std::vector<std::string> authors;
                for (pugi::xml_node a : root.child("authors").children("author")) authors.push_back(a.child_value());
                for (pugi::xml_node c : root.child("commentList").children("comment")) {
                    Element& e = sheet.add("comment");
                    e.set("ref", c.attribute("ref").value());
                    size_t a = c.attribute("authorId").as_uint();
                    if (a < authors.size()) e.setIf("author", authors[a]);
                    e.text = collectText(c.child("text"), "t");
                }
            } else if (r.kind() == "drawing") {
                readDrawing(r.target, sheet);
            }
        }
    }

    void readDrawings(const std::string& part, Element& sheet) {
        for (auto& r : pkg_.relationships(part))
            if (!r.external && r.kind() == "drawing") readDrawing(r.target, sheet);
    }

    void readDrawing(const std::string& drawingPart, Element& sheet) {
        for (auto& r : pkg_.relationships(drawingPart))
            if (!r.external && r.kind() == "chart") readChart(pkg_, r.target, sheet);
    }

    const Package& pkg_;
    std::string main_;
    Document& doc_;
    const ReadOptions& opts_;
    bool date1904_ = false;
    std::vector<NumberFormat> formats_;
    SharedStrings sst_;
};

}  // namespace

Status readXlsx(const Package& pkg, const std::string& mainPart, Document& doc, const ReadOptions& opts) {
    return XlsxReader(pkg, mainPart, doc, opts).run();
}

}  // namespace scx
