// Excel sheets: the top-left region of one sheet as a grid with Excel's
// headers, column widths, row heights, formatted values, fonts, fills,
// borders and merged cells. Only the cells in the region are kept.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "../model.h"
#include "../numfmt.h"
#include "../readers/officeparts.h"
#include "../readers/xmlscan.h"
#include "../xml.h"
#include "drawingml.h"
#include "formats.h"
#include "text.h"

namespace scx::render {
namespace {

// The region drawn, in pixels at Excel's 100 % zoom.
constexpr double kRegionWidthPx = 1400;
// Both loops in draw stop only once the running edge has reached these limits, so the last column
// or row added can extend past them. The header strip counts toward the total.
constexpr double kRegionHeightPx = 900;
// The header strip sizes are the starting offsets of the grid: column edges begin at
// kHeaderWidthPx and row edges at kHeaderHeightPx.
constexpr double kHeaderWidthPx = 36, kHeaderHeightPx = 20;
// These caps apply on top of the pixel limits. keep drops cells beyond them, scanSheet records no
// row or column info past them, and merges whose first corner lies beyond them are ignored.
constexpr uint32_t kMaxRegionCols = 60, kMaxRegionRows = 200;

// Parses the whole-number prefix of s, so trailing text is ignored and "12abc" gives 12. An empty
// string, a leading non-digit or a value wider than 32 bits gives fallback.
uint32_t toU32(std::string_view s, uint32_t fallback) {
    uint64_t v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || v > 0xFFFFFFFFull) return fallback;
    return static_cast<uint32_t>(v);
}

// Follows the same pattern as toU32 for decimals. A parse failure, an out-of-range value such as
// "1e999", or a non-finite result all give fallback.
double toDouble(std::string_view s, double fallback) {
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && std::isfinite(v) ? v : fallback;
}

// Only the exact strings "1" and "true" count as true; "TRUE", "on" and an empty value are all
// false.
bool truthy(std::string_view v) { return v == "1" || v == "true"; }

// Excel's legacy indexed palette (the first 64 entries).
std::optional<Color> indexedColor(int i) {
    // A static table of 64 packed RGB values, built on first use and indexed directly by position.
    static const uint32_t palette[] = {
        0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF, 0x000000, 0xFFFFFF, 0xFF0000,
        0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF, 0x800000, 0x008000, 0x000080, 0x808000, 0x800080, 0x008080,
        0xC0C0C0, 0x808080, 0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF, 0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF, 0x000080,
        0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000, 0x008080, 0x0000FF, 0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99,
        0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99, 0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699,
        0x969696, 0x003366, 0x339966, 0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333};
    // Indexes outside 0..63 yield no colour, so the caller keeps its own default.
    if (i < 0 || i >= 64) return std::nullopt;
    return Color::rgb(palette[i]);
}

// One entry of the styles part's font list; cell formats refer to it by position through Xf::font.
struct Font {
    RunStyle style;
};

// Each side keeps a line width chosen from its style name in loadStyles. A width of zero means the
// side is not drawn.
struct Border {
    struct Side {
        double width = 0;
        Color color;
    };
    Side left, right, top, bottom;
};

// One cell format from cellXfs. font, fill and border are positions in fonts_, fills_ and
// borders_; they are range-checked when drawing, not here. halign and valign hold the raw
// attribute text, which is empty when the attribute is absent.
struct Xf {
    NumberFormat format;
    size_t font = 0, fill = 0, border = 0;
    std::string halign, valign;
    bool wrap = false;
    int indent = 0;
};

// For 's' the value holds the shared-string index as text until display looks it up. Date cells
// ('d') hold text that is shown unchanged. style is a position in xfs_.
struct CellValue {
    char type = 'n';  // n, s (shared string index in value), i inline, b, e, S formula string
    std::string value;
    uint32_t style = 0;
};

// A column with no col element gets none of these; colWidth gives it defaultColPx_ instead. styled
// tells an explicit style attribute apart from the default 0, which is also a valid format.
struct ColInfo {
    double widthPx = 64;
    bool hidden = false;
    uint32_t style = 0;
    bool styled = false;
};

// Only rows that have a row element inside the row cap get an entry. Other rows take defaultRowPx_
// through rowHeight.
struct RowInfo {
    double heightPx = 20;
    bool hidden = false;
};

// run drives the whole job in a fixed order: read the workbook, choose a sheet, load the theme and
// styles, scan the sheet, load only the shared strings the kept cells name, and draw. Each member
// below is filled by one of those steps.
class XlsxRenderer {
public:
    // pkg and opts are held by reference, so both must outlive the renderer.
    XlsxRenderer(const Package& pkg, std::string main, const ScreenshotOptions& opts)
        : pkg_(pkg), main_(std::move(main)), opts_(opts) {}

    Result<Canvas> run() {
        auto wb = readXml(pkg_, main_);
        if (!wb) return std::unexpected(wb.error());
        pugi::xml_node root = (*wb)->document_element();
        if (localName(root) != "workbook") return fail("the main part " + main_ + " is not a workbook");
        // The workbook's date1904 flag is passed to every number format in display, which changes
        // how serial numbers become dates.
        date1904_ = truthy(root.child("workbookPr").attribute("date1904").value());
        struct Sheet {
            std::string name, part, state;
        };
        std::vector<Sheet> sheets;
        // A sheet whose relationship is missing or external gets an empty part. It can still be
        // chosen, and then it draws as an empty grid.
        for (const WorkbookSheet& s : workbookSheets(pkg_, main_, root))
            sheets.push_back({s.name, s.rel && !s.rel->external ? s.rel->target : "", s.state});
        if (sheets.empty()) return fail("the workbook has no sheets");
        // A value of sheets.size() means no sheet has been chosen yet. Each search loop stops as
        // soon as chosen changes.
        size_t chosen = sheets.size();
        if (!opts_.sheet.empty()) {
            // An exact name match over all sheets is tried before a case-insensitive one. With
            // sheets "Data" and "data", asking for "data" picks the second sheet.
            for (size_t i = 0; i < sheets.size() && chosen == sheets.size(); ++i)
                if (sheets[i].name == opts_.sheet) chosen = i;
            for (size_t i = 0; i < sheets.size() && chosen == sheets.size(); ++i)
                if (lowerAscii(sheets[i].name) == lowerAscii(opts_.sheet)) chosen = i;
            if (chosen == sheets.size()) {
                std::string names;
                for (auto& s : sheets) names += (names.empty() ? "\"" : ", \"") + s.name + "\"";
                return fail("no sheet named \"" + opts_.sheet + "\" (the workbook has " + names + ")");
            }
        } else {
            // activeTab defaults to 0. If the active tab is missing or hidden, the first visible
            // sheet is used; if every sheet is hidden, sheet 0 is used. For example, with
            // activeTab 2 on three sheets whose third is hidden, sheet 0 is chosen when it is
            // visible.
            size_t active = root.child("bookViews").child("workbookView").attribute("activeTab").as_uint(0);
            auto visible = [&](size_t i) { return sheets[i].state.empty() || sheets[i].state == "visible"; };
            if (active < sheets.size() && visible(active)) chosen = active;
            for (size_t i = 0; i < sheets.size() && chosen == sheets.size(); ++i)
                if (visible(i)) chosen = i;
            if (chosen == sheets.size()) chosen = 0;
        }
        const Sheet& sheet = sheets[chosen];
        // The theme is loaded before the styles because loadStyles resolves theme colours and uses
        // the theme's minor font as the default font name.
        loadTheme();
        loadStyles();
        // Chartsheets and parts absent from the package are not scanned. The grid then has no
        // cells, but drawing still goes ahead.
        if (!sheet.part.empty() && pkg_.has(sheet.part) && pkg_.contentType(sheet.part).find("chartsheet") == std::string::npos) {
            if (auto st = scanSheet(sheet.part); !st) return std::unexpected(st.error());
        }
        // Shared strings must come after the scan, because only the indexes that keep recorded
        // while scanning are loaded.
        loadSharedStrings();
        return draw();
    }

private:
    // ---- workbook-wide parts ----
    void loadTheme() {
        const Relationship* r = pkg_.relationshipOfKind(main_, "theme");
        theme_ = Theme::load(pkg_, r ? r->target : std::string());
        minorFont_ = theme_.minorFont;
    }

    // Returns no colour for a missing element, an unknown index or the automatic colour, leaving
    // the caller's default in place. rgb takes precedence over theme, and theme over indexed; the
    // tint applies to whichever of them produced a colour.
    std::optional<Color> color(pugi::xml_node c) const {
        if (!c) return std::nullopt;
        std::optional<Color> out;
        if (c.attribute("rgb")) out = parseHex(c.attribute("rgb").value());
        else if (c.attribute("theme")) {
            // Spreadsheet theme indexes swap the first two pairs: 0 is lt1, 1 is dk1.
            static const char* names[] = {"lt1", "dk1", "lt2", "dk2", "accent1", "accent2", "accent3", "accent4", "accent5", "accent6", "hlink", "folHlink"};
            // A missing theme index reads as 99 and fails the range check. An index whose name the
            // theme lacks also gives no colour.
            unsigned t = c.attribute("theme").as_uint(99);
            if (t < 12) {
                auto it = theme_.colors.find(names[t]);
                if (it != theme_.colors.end()) out = it->second;
            }
        } else if (c.attribute("indexed")) {
            int i = c.attribute("indexed").as_int(-1);
            if (i == 64) return std::nullopt;  // the system foreground: automatic
            out = indexedColor(i);
        }
        if (out && c.attribute("tint")) out = applyTint(*out, c.attribute("tint").as_double());
        return out;
    }

    void loadStyles() {
        // A default font goes in first so fonts_ is never empty without a styles part. It is
        // cleared below once a styles part has been read.
        fonts_.push_back({});
        fonts_.back().style.font = minorFont_;
        const Relationship* r = pkg_.relationshipOfKind(main_, "styles");
        XmlDoc x;
        if (r)
            if (auto d = readXml(pkg_, r->target)) x = std::move(*d);
        // Without a styles part, a single default format is added so that xf() can always fall
        // back to xfs_[0].
        if (!x) {
            xfs_.emplace_back();
            return;
        }
        pugi::xml_node ss = x->document_element();
        // The formats are consumed by position in the cellXfs loop below, one per xf element in
        // document order.
        std::vector<NumberFormat> formats = cellNumberFormats(ss);
        size_t formatIndex = 0;
        fonts_.clear();
        for (pugi::xml_node f : ss.child("fonts").children("font")) {
            Font font;
            // A font without a name element takes the theme's minor font, and a missing size reads
            // as 11 points.
            font.style.font = f.child("name").attribute("val") ? f.child("name").attribute("val").value() : minorFont_;
            font.style.size = f.child("sz").attribute("val").as_double(11);
            // A flag element counts as on when it is present, unless its val says false; so <b/>
            // on its own means bold.
            auto flag = [&](const char* n) { return f.child(n) && f.child(n).attribute("val").as_bool(true); };
            font.style.bold = flag("b");
            font.style.italic = flag("i");
            font.style.strike = flag("strike");
            // Any u element counts as underline except one with val "none", so double and
            // accounting underlines are drawn as single ones.
            font.style.underline = f.child("u") && std::string_view(f.child("u").attribute("val").value()) != "none";
            if (auto c = color(f.child("color"))) font.style.color = *c;
            fonts_.push_back(std::move(font));
        }
        // Keeps fonts_ non-empty so that the fallback to fonts_[0] in draw always has an entry.
        if (fonts_.empty()) fonts_.push_back({});
        // Each fill contributes an optional colour, kept by position so that Xf::fill lines up.
        // Any pattern other than none uses the foreground colour, and solid falls back to the
        // background colour. A gradient uses its first stop's colour and overrides the pattern.
        for (pugi::xml_node f : ss.child("fills").children("fill")) {
            pugi::xml_node p = f.child("patternFill");
            std::string_view type = p.attribute("patternType").value();
            std::optional<Color> c;
            if (!type.empty() && type != "none") c = color(p.child("fgColor"));
            if (type == "solid" && !c) c = color(p.child("bgColor"));
            if (pugi::xml_node g = f.child("gradientFill")) c = color(g.child("stop").child("color"));
            fills_.push_back(c);
        }
        for (pugi::xml_node b : ss.child("borders").children("border")) {
            Border br;
            // Style names map to line widths: the medium variants give 1.5, thick gives 2.25,
            // double gives 2, and every other named style gives 0.75. A side with no colour is
            // drawn in a default-constructed Color.
            auto side = [&](const char* n, Border::Side& s) {
                pugi::xml_node e = b.child(n);
                std::string_view st = e.attribute("style").value();
                if (st.empty() || st == "none") return;
                s.width = (st == "medium" || st == "mediumDashed" || st == "mediumDashDot") ? 1.5 : st == "thick" ? 2.25 : st == "double" ? 2 : 0.75;
                s.color = color(e.child("color")).value_or(Color{});
            };
            side("left", br.left);
            side("right", br.right);
            side("top", br.top);
            side("bottom", br.bottom);
            borders_.push_back(br);
        }
        // Attributes that are absent read as 0 or false, so a bare xf uses font 0, fill 0, border
        // 0 and general alignment.
        for (pugi::xml_node xf : ss.child("cellXfs").children("xf")) {
            Xf s;
            s.format = formats[formatIndex++];
            s.font = xf.attribute("fontId").as_uint();
            s.fill = xf.attribute("fillId").as_uint();
            s.border = xf.attribute("borderId").as_uint();
            pugi::xml_node a = xf.child("alignment");
            s.halign = a.attribute("horizontal").value();
            s.valign = a.attribute("vertical").value();
            s.wrap = a.attribute("wrapText").as_bool();
            s.indent = a.attribute("indent").as_int();
            xfs_.push_back(std::move(s));
        }
        // Guarantees that xfs_[0] exists for the fallback in xf().
        if (xfs_.empty()) xfs_.emplace_back();
    }

    // Shared strings: only the items the region uses are kept.
    void loadSharedStrings() {
        // There is nothing to load when no kept cell refers to a shared string.
        if (wanted_.empty()) return;
        const Relationship* r = pkg_.relationshipOfKind(main_, "sharedStrings");
        if (!r || !pkg_.has(r->target)) return;
        auto text = pkg_.read(r->target);
        if (!text) return;
        // The part is streamed rather than parsed as a tree, and reading stops after the highest
        // wanted index. A large string table is therefore read only as far as it is needed.
        XmlScan x(*text);
        uint32_t index = 0;
        std::string item;
        // inRph skips phonetic runs, whose t elements would otherwise be added to the item's text.
        // The t elements of several rich-text runs all go into the same item.
        bool inSi = false, inT = false, inRph = false;
        for (;;) {
            XmlScan::Kind k = x.next();
            if (k == XmlScan::Done) break;
            if (k == XmlScan::Start) {
                std::string_view n = x.name();
                if (n == "si") {
                    item.clear();
                    // A self-closing si is an empty item, but it still takes an index so that
                    // later items keep their positions.
                    inSi = !x.selfClosing();
                    if (!inSi) finishItem(index++, item);
                } else if (n == "t" && inSi && !inRph) inT = !x.selfClosing();
                else if (n == "rPh") inRph = !x.selfClosing();
            } else if (k == XmlScan::End) {
                std::string_view n = x.name();
                if (n == "si" && inSi) {
                    inSi = false;
                    finishItem(index++, item);
                    // index now counts the items finished. Once it passes maxWanted_, every wanted
                    // item has been seen: with wanted {0, 5}, the loop stops when the sixth si
                    // closes.
                    if (index > maxWanted_) break;
                } else if (n == "t") inT = false;
                else if (n == "rPh") inRph = false;
            } else if (k == XmlScan::Text && inT && wanted_.count(index)) {
                // Text is decoded only for wanted items, so skipped items cost no string building.
                XmlScan::decode(x.text(), item);
            }
        }
    }

    // Unwanted items are dropped here. A wanted item that is never reached stays absent, and
    // display then shows it as empty.
    void finishItem(uint32_t index, const std::string& item) {
        if (wanted_.count(index)) strings_[index] = item;
    }

    // ---- the sheet ----
    double colWidthPx(double chars) const { return std::floor(chars * 7 + 5); }

    // One streaming pass records the default sizes, row heights, column widths, merges, the
    // gridline setting and the cells inside the caps. row and col track the position for cells
    // that lack an r attribute.
    Status scanSheet(const std::string& part) {
        auto text = pkg_.read(part);
        if (!text) return std::unexpected(text.error());
        XmlScan x(*text);
        uint32_t row = 0, col = 0;
        bool inCell = false, inV = false, inIsT = false;
        CellValue cur;
        uint32_t curRow = 0, curCol = 0;
        // 8.43 characters applies when sheetFormatPr gives neither width. defaultColWidth takes
        // precedence over baseColWidth, which adds 0.71 characters.
        double defaultColChars = 8.43;
        bool haveDefault = false;
        for (;;) {
            XmlScan::Kind k = x.next();
            if (k == XmlScan::Done) break;
            if (k == XmlScan::Start) {
                std::string_view n = x.name();
                if (n == "c") {
                    uint32_t r = 0, c = 0;
                    std::string_view ref = x.attr("r");
                    // A cell with a valid reference sets the column, and also the row when the
                    // reference has one. A cell without a usable reference takes the next column
                    // in the current row.
                    if (!ref.empty() && parseCellRef(ref, r, c)) col = c, row = r ? r : row;
                    else ++col;
                    // Cells that appear before any row element are placed in row 1.
                    curRow = row ? row : 1, curCol = col;
                    std::string_view t = x.attr("t");
                    cur = {};
                    cur.type = t == "s" ? 's' : t == "inlineStr" ? 'i' : t == "b" ? 'b' : t == "e" ? 'e' : t == "str" ? 'S' : t == "d" ? 'd' : 'n';
                    cur.style = toU32(x.attr("s"), 0);
                    inCell = !x.selfClosing();
                    // A self-closing c has no value, but it is still kept so that its style can
                    // draw a fill or a border.
                    if (!inCell) keep(curRow, curCol, std::move(cur));
                } else if (n == "row") {
                    uint32_t r = toU32(x.attr("r"), row + 1);
                    // A row number that is 0, above 1048576 or unparsable advances by one from the
                    // previous row.
                    row = (r == 0 || r > 1048576) ? row + 1 : r;
                    col = 0;
                    // Rows past the cap still advance the position but get no RowInfo; keep drops
                    // their cells.
                    if (row <= kMaxRegionRows) {
                        RowInfo& ri = rows_[row];
                        // The default height in effect when the row is met is copied here. ht is
                        // in points and becomes pixels by 4/3, so 15 pt gives 20 px.
                        ri.heightPx = defaultRowPx_;
                        if (x.hasAttr("ht")) ri.heightPx = toDouble(x.attr("ht"), 15) * 4 / 3;
                        ri.hidden = truthy(x.attr("hidden"));
                    }
                } else if (inCell && n == "v") {
                    inV = !x.selfClosing();
                } else if (inCell && n == "t") {
                    inIsT = !x.selfClosing();
                } else if (n == "col") {
                    // min and max form an inclusive range clipped to the column cap. A missing or
                    // zero min starts the range at 1, and a missing max gives an empty range.
                    uint32_t a = toU32(x.attr("min"), 0), b = std::min<uint32_t>(toU32(x.attr("max"), 0), kMaxRegionCols);
                    for (uint32_t c = std::max<uint32_t>(a, 1); c <= b; ++c) {
                        ColInfo& ci = cols_[c];
                        // Explicit widths use floor(width * 7 + 0.5), without the padding the
                        // default gets: width 10 gives 70 px. A col with no width attribute keeps
                        // 64 px rather than the sheet default.
                        if (x.hasAttr("width")) ci.widthPx = std::floor(toDouble(x.attr("width"), 8.43) * 7 + 0.5);
                        ci.hidden = truthy(x.attr("hidden"));
                        if (x.hasAttr("style")) ci.style = toU32(x.attr("style"), 0), ci.styled = true;
                    }
                } else if (n == "sheetFormatPr") {
                    if (x.hasAttr("defaultRowHeight")) defaultRowPx_ = toDouble(x.attr("defaultRowHeight"), 15) * 4 / 3;
                    if (x.hasAttr("defaultColWidth")) defaultColChars = toDouble(x.attr("defaultColWidth"), 8.43), haveDefault = true;
                    else if (x.hasAttr("baseColWidth") && !haveDefault) defaultColChars = toDouble(x.attr("baseColWidth"), 8) + 0.71;
                } else if (n == "sheetView") {
                    // One sheetView that turns gridlines off is enough to turn them off for the
                    // whole drawing.
                    if (x.attr("showGridLines") == "0" || x.attr("showGridLines") == "false") gridlines_ = false;
                } else if (n == "mergeCell") {
                    std::string_view ref = x.attr("ref");
                    size_t colon = ref.find(':');
                    uint32_t r1, c1, r2, c2;
                    // A merge is kept when the reference has two valid corners and its first
                    // corner lies inside the caps. The corners are reordered so that r1,c1 is the
                    // top-left. A reference without a colon is ignored.
                    if (colon != std::string_view::npos && parseCellRef(ref.substr(0, colon), r1, c1) &&
                        parseCellRef(ref.substr(colon + 1), r2, c2) && r1 <= kMaxRegionRows && c1 <= kMaxRegionCols)
                        merges_.push_back({std::min(r1, r2), std::min(c1, c2), std::max(r1, r2), std::max(c1, c2)});
                }
            } else if (k == XmlScan::End) {
                std::string_view n = x.name();
                if (n == "c" && inCell) {
                    inCell = inV = inIsT = false;
                    // The position was fixed when the start tag was read, so text read in between
                    // goes to the right cell.
                    keep(curRow, curCol, std::move(cur));
                } else if (n == "v") inV = false;
                else if (n == "t") inIsT = false;
            } else if (k == XmlScan::Text) {
                // Text inside v, or inside any t of the current cell, goes into the value being
                // built.
                if (inV || inIsT) XmlScan::decode(x.text(), cur.value);
            }
        }
        // A sheet that ends mid-element is an error, rather than a partial grid.
        if (x.malformed()) return fail("part " + part + " is not well-formed XML (cut short)");
        // Computed only after the whole pass, because sheetFormatPr can come after col elements in
        // the stream. Columns given a width of zero or less take this default.
        defaultColPx_ = colWidthPx(defaultColChars);
        for (auto& [c, ci] : cols_)
            if (ci.widthPx <= 0) ci.widthPx = defaultColPx_;
        return {};
    }

    // Cells beyond the caps, and cells in column 0, are dropped. maxRow_ and maxCol_ give the used
    // range that draw sizes the grid from, and shared-string indexes are recorded for
    // loadSharedStrings. A later cell at the same position replaces the earlier one.
    void keep(uint32_t row, uint32_t col, CellValue&& v) {
        if (row > kMaxRegionRows || col > kMaxRegionCols || col == 0) return;
        maxRow_ = std::max(maxRow_, row);
        maxCol_ = std::max(maxCol_, col);
        if (v.type == 's') {
            uint32_t i = toU32(v.value, UINT32_MAX);
            if (i != UINT32_MAX) wanted_.insert(i), maxWanted_ = std::max(maxWanted_, i);
        }
        cells_[{row, col}] = std::move(v);
    }

    // Style indexes that are out of range fall back to the first format, which loadStyles
    // guarantees exists.
    const Xf& xf(uint32_t s) const { return s < xfs_.size() ? xfs_[s] : xfs_[0]; }

    // Shared strings come from a lookup and are empty if not loaded; booleans show as TRUE or
    // FALSE; text, errors and date cells show unchanged; numbers go through the cell's number
    // format. A numeric cell whose text does not parse is shown exactly as written.
    std::string display(const CellValue& v) const {
        switch (v.type) {
            case 's': {
                auto it = strings_.find(toU32(v.value, UINT32_MAX));
                return it == strings_.end() ? std::string() : it->second;
            }
            case 'b': return v.value == "1" || v.value == "true" ? "TRUE" : "FALSE";
            case 'e': case 'S': case 'i': case 'd': return v.value;
            default: {
                if (v.value.empty()) return {};
                double d = toDouble(v.value, NAN);
                if (std::isnan(d)) return v.value;
                return xf(v.style).format.format(d, date1904_);
            }
        }
    }

    // ---- drawing ----
    Result<Canvas> draw() {
        // The region: the used range, at least a screenful of empty grid, at most what fits.
        std::vector<double> colX{kHeaderWidthPx}, rowY{kHeaderHeightPx};
        std::vector<uint32_t> colIds, rowIds;
        // One more than the used range, but at least 10 columns and 25 rows: maxCol_ 3 gives 10,
        // and maxCol_ 14 gives 15.
        uint32_t wantCols = std::max<uint32_t>(maxCol_ + 1, 10), wantRows = std::max<uint32_t>(maxRow_ + 1, 25);
        // colX holds edges, with colX[j] the left edge of colIds[j], so it has one more entry than
        // colIds. Hidden columns add zero width but stay in colIds.
        for (uint32_t c = 1; c <= std::min(wantCols, kMaxRegionCols) && colX.back() < kRegionWidthPx; ++c) {
            double w = colWidth(c);
            colIds.push_back(c);
            colX.push_back(colX.back() + w);
        }
        for (uint32_t r = 1; r <= std::min(wantRows, kMaxRegionRows) && rowY.back() < kRegionHeightPx; ++r) {
            rowIds.push_back(r);
            rowY.push_back(rowY.back() + rowHeight(r));
        }
        double widthPx = colX.back(), heightPx = rowY.back();
        // Points are pixels here: the canvas maps the region onto the requested width.
        auto canvas = Canvas::create(widthPx, heightPx, opts_.width);
        if (!canvas) return std::unexpected(canvas.error());
        cairo_t* cr = canvas->cr();
        Fonts fonts(cr);
        // Pixel units at 96 dpi: fonts in points are 4/3 as many pixels.
        auto px = [](double pt) { return pt * 4 / 3; };
        // Returns the position of a column or row number in ids, or -1 when it is not drawn. The
        // ids are built in increasing order, which lower_bound requires.
        auto index = [](const std::vector<uint32_t>& ids, uint32_t v) -> int {
            auto it = std::lower_bound(ids.begin(), ids.end(), v);
            return it != ids.end() && *it == v ? static_cast<int>(it - ids.begin()) : -1;
        };
        // Merged areas: the top-left cell covers the rest.
        std::map<std::pair<uint32_t, uint32_t>, CellStore::Range> mergeAt;
        // Each covered cell is keyed with its row in the high 32 bits and its column in the low
        // 32. Every cell of a merge except the top-left one is covered.
        std::unordered_set<uint64_t> covered;
        for (auto& m : merges_) {
            mergeAt[{m.r1, m.c1}] = m;
            for (uint32_t r = m.r1; r <= std::min(m.r2, kMaxRegionRows); ++r)
                for (uint32_t c = m.c1; c <= std::min(m.c2, kMaxRegionCols); ++c)
                    if (r != m.r1 || c != m.c1) covered.insert(static_cast<uint64_t>(r) << 32 | c);
        }
        auto isCovered = [&](uint32_t r, uint32_t c) { return covered.count(static_cast<uint64_t>(r) << 32 | c) > 0; };
        // Returns the start and end edges of the span from a to b, with b clipped to the last
        // drawn id. When a is not drawn, the result is an empty box at 0.
        auto extent = [&](const std::vector<double>& pos, const std::vector<uint32_t>& ids, uint32_t a, uint32_t b) {
            int i = index(ids, a);
            uint32_t last = std::min(b, ids.empty() ? 0 : ids.back());
            int j = index(ids, last);
            if (i < 0 || j < 0) return std::pair{0.0, 0.0};
            return std::pair{pos[static_cast<size_t>(i)], pos[static_cast<size_t>(j) + 1]};
        };

        // Fills.
        for (auto& [key, v] : cells_) {
            auto [r, c] = key;
            // Covered cells are skipped because the merge's top-left cell fills the whole merged
            // area.
            if (index(rowIds, r) < 0 || index(colIds, c) < 0 || isCovered(r, c)) continue;
            const Xf& s = xf(v.style);
            // A cell whose fill index is out of range, or whose fill has no colour, draws no fill.
            if (s.fill >= fills_.size() || !fills_[s.fill]) continue;
            auto m = mergeAt.find(key);
            auto [x0, x1] = extent(colX, colIds, c, m != mergeAt.end() ? m->second.c2 : c);
            auto [y0, y1] = extent(rowY, rowIds, r, m != mergeAt.end() ? m->second.r2 : r);
            setColor(cr, *fills_[s.fill]);
            cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
            cairo_fill(cr);
        }
        // Gridlines, broken by fills and merged areas as Excel draws them.
        if (gridlines_) {
            cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
            cairo_set_line_width(cr, 1);
            // All segments go into one path that is stroked once. A cell's right or bottom line is
            // left out when the neighbour is covered and this cell is either covered or a merge's
            // top-left.
            for (size_t i = 0; i < rowIds.size(); ++i)
                for (size_t j = 0; j < colIds.size(); ++j) {
                    uint32_t r = rowIds[i], c = colIds[j];
                    // Hidden rows and columns have zero extent and get no lines.
                    if (rowY[i + 1] == rowY[i] || colX[j + 1] == colX[j]) continue;
                    bool right = !(isCovered(r, c + 1) && (isCovered(r, c) || mergeAt.count({r, c})));
                    bool bottom = !(isCovered(r + 1, c) && (isCovered(r, c) || mergeAt.count({r, c})));
                    // The 0.5 offset centres the one-unit line on a pixel just inside the cell's
                    // right or bottom edge.
                    if (right) cairo_move_to(cr, colX[j + 1] - 0.5, rowY[i]), cairo_line_to(cr, colX[j + 1] - 0.5, rowY[i + 1]);
                    if (bottom) cairo_move_to(cr, colX[j], rowY[i + 1] - 0.5), cairo_line_to(cr, colX[j + 1], rowY[i + 1] - 0.5);
                }
            cairo_stroke(cr);
        }
        // Values.
        for (auto& [key, v] : cells_) {
            auto [r, c] = key;
            int ri = index(rowIds, r), ci = index(colIds, c);
            if (ri < 0 || ci < 0 || isCovered(r, c)) continue;
            std::string text = display(v);
            if (text.empty()) continue;
            const Xf& s = xf(v.style);
            // A font index that is out of range falls back to fonts_[0], which loadStyles always
            // fills.
            RunStyle font = s.font < fonts_.size() ? fonts_[s.font].style : fonts_[0].style;
            // Sizes become pixels: 11 pt becomes about 14.67.
            font.size = px(font.size);
            auto m = mergeAt.find(key);
            auto [x0, x1] = extent(colX, colIds, c, m != mergeAt.end() ? m->second.c2 : c);
            auto [y0, y1] = extent(rowY, rowIds, r, m != mergeAt.end() ? m->second.r2 : r);
            bool number = v.type == 'n' || v.type == 'd';
            std::string_view h = s.halign;
            // An explicit alignment wins. With general alignment, numbers and dates go right,
            // booleans and errors are centred, and everything else goes left.
            Align align = h == "center" || h == "centerContinuous" ? Align::Center
                          : h == "right" ? Align::Right
                          : h == "left" || h == "fill" || h == "justify" ? Align::Left
                          : number ? Align::Right
                          : (v.type == 'b' || v.type == 'e') ? Align::Center
                                                              : Align::Left;
            // "###" when a number does not fit, as Excel shows it.
            ParaFormat fmt;
            fmt.base = font;
            fmt.align = align;
            fmt.wrap = s.wrap;
            // The padding is 3 px plus 9 px per indent level, so indent 2 gives 21.
            double pad = 3 + s.indent * 9;
            double cellW = x1 - x0;
            // Text that does not wrap runs on over empty neighbours to the right.
            double clipRight = x1;
            // Only unwrapped, left-aligned, non-numeric text outside a merge spills over. It
            // extends across the following drawn columns until one holds a cell with shown text; a
            // style-only or empty cell does not stop it.
            if (!s.wrap && !number && align == Align::Left && m == mergeAt.end()) {
                for (size_t j = static_cast<size_t>(ci) + 1; j < colIds.size(); ++j) {
                    if (cells_.count({r, colIds[j]}) && !display(cells_.at({r, colIds[j]})).empty()) break;
                    clipRight = colX[j + 1];
                }
            }
            // Wrapped text is laid out to the cell width less padding on both sides, but never
            // narrower than 4. Unwrapped text gets width 0, which means no wrapping.
            fmt.width = s.wrap ? std::max(4.0, cellW - 2 * pad) : 0;
            TextBox box(fonts, {{text, font, std::nullopt}}, fmt);
            if (number && !s.wrap && box.naturalWidth() > cellW - 2) {
                // The number of hashes treats a character as 0.55 of the font size: a 64 px cell
                // at 14.67 px gives 60 / 8.07, so 7 hashes, and never fewer than 1. The hashes are
                // clipped at the cell's own right edge.
                TextBox hashes(fonts, {{std::string(static_cast<size_t>(std::max(1.0, (cellW - 4) / (font.size * 0.55))), '#'), font, std::nullopt}}, fmt);
                drawCellText(cr, hashes, x0, x1, y0, y1, x1, pad, align, s.valign);
                continue;
            }
            drawCellText(cr, box, x0, x1, y0, y1, clipRight, pad, align, s.valign);
        }
        // Borders on top of the grid.
        for (auto& [key, v] : cells_) {
            auto [r, c] = key;
            if (index(rowIds, r) < 0 || index(colIds, c) < 0) continue;
            const Xf& s = xf(v.style);
            if (s.border >= borders_.size()) continue;
            const Border& b = borders_[s.border];
            auto [x0, x1] = extent(colX, colIds, c, c);
            auto [y0, y1] = extent(rowY, rowIds, r, r);
            auto line = [&](const Border::Side& sd, double ax, double ay, double bx, double by) {
                if (sd.width <= 0) return;
                setColor(cr, sd.color);
                cairo_set_line_width(cr, sd.width);
                cairo_move_to(cr, ax, ay);
                cairo_line_to(cr, bx, by);
                cairo_stroke(cr);
            };
            line(b.top, x0, y0, x1, y0);
            line(b.bottom, x0, y1, x1, y1);
            line(b.left, x0, y0, x0, y1);
            line(b.right, x1, y0, x1, y1);
        }
        // Headers: column letters and row numbers.
        cairo_set_source_rgb(cr, 0.94, 0.94, 0.94);
        cairo_rectangle(cr, 0, 0, widthPx, kHeaderHeightPx);
        cairo_rectangle(cr, 0, 0, kHeaderWidthPx, heightPx);
        cairo_fill(cr);
        RunStyle hs;
        // Header labels use a fixed font at 10 pt (about 13.33 px), whatever the workbook's styles
        // say.
        hs.font = "Calibri";
        hs.size = px(10);
        hs.color = Color::rgb(0x444444);
        ParaFormat hf;
        hf.base = hs;
        hf.align = Align::Center;
        cairo_set_line_width(cr, 1);
        for (size_t j = 0; j < colIds.size(); ++j) {
            // Hidden columns, and likewise hidden rows below, are under 1 px wide and get no
            // label.
            if (colX[j + 1] - colX[j] < 1) continue;
            TextBox t(fonts, {{columnName(colIds[j]), hs, std::nullopt}}, hf);
            drawCellText(cr, t, colX[j], colX[j + 1], 0, kHeaderHeightPx, colX[j + 1], 2, Align::Center, "center");
            cairo_set_source_rgb(cr, 0.7, 0.7, 0.7);
            cairo_move_to(cr, colX[j + 1] - 0.5, 0);
            cairo_line_to(cr, colX[j + 1] - 0.5, kHeaderHeightPx);
            cairo_stroke(cr);
        }
        for (size_t i = 0; i < rowIds.size(); ++i) {
            if (rowY[i + 1] - rowY[i] < 1) continue;
            TextBox t(fonts, {{std::to_string(rowIds[i]), hs, std::nullopt}}, hf);
            drawCellText(cr, t, 0, kHeaderWidthPx, rowY[i], rowY[i + 1], kHeaderWidthPx, 2, Align::Center, "center");
            cairo_set_source_rgb(cr, 0.7, 0.7, 0.7);
            cairo_move_to(cr, 0, rowY[i + 1] - 0.5);
            cairo_line_to(cr, kHeaderWidthPx, rowY[i + 1] - 0.5);
            cairo_stroke(cr);
        }
        cairo_move_to(cr, 0, kHeaderHeightPx - 0.5);
        cairo_line_to(cr, widthPx, kHeaderHeightPx - 0.5);
        cairo_move_to(cr, kHeaderWidthPx - 0.5, 0);
        cairo_line_to(cr, kHeaderWidthPx - 0.5, heightPx);
        cairo_stroke(cr);
        // The Fonts object and every TextBox are local to draw, so the canvas alone is returned.
        return std::move(*canvas);
    }

    // A single unwrapped line is placed by the alignment. Wrapped or empty boxes start at the left
    // padding and rely on the layout's own alignment. valign "top" and "center" are honoured;
    // anything else, including an empty value, sits 1 px above the bottom edge. The clip runs from
    // x0 to clipRight, so spilled text shows across neighbours.
    static void drawCellText(cairo_t* cr, const TextBox& box, double x0, double x1, double y0, double y1, double clipRight,
                             double pad, Align align, std::string_view valign) {
        double w = box.naturalWidth(), h = box.height();
        double x = align == Align::Center ? (x0 + x1 - w) / 2 : align == Align::Right ? x1 - pad - w : x0 + pad;
        if (box.lines().size() > 1 || w == 0) x = x0 + pad;  // wrapped text is aligned by its layout
        double y = valign == "top" ? y0 + 1 : valign == "center" ? (y0 + y1 - h) / 2 : y1 - h - 1;
        cairo_save(cr);
        cairo_rectangle(cr, x0, y0, clipRight - x0, y1 - y0);
        cairo_clip(cr);
        box.draw(cr, x, y);
        cairo_restore(cr);
    }

    // Columns with no col entry take defaultColPx_, which scanSheet derives from the sheet's
    // default width. Hidden columns are 0 wide.
    double colWidth(uint32_t c) const {
        auto it = cols_.find(c);
        if (it == cols_.end()) return defaultColPx_;
        return it->second.hidden ? 0 : it->second.widthPx;
    }

    // Rows with no entry, including those past the cap, take defaultRowPx_. Hidden rows are 0
    // high.
    double rowHeight(uint32_t r) const {
        auto it = rows_.find(r);
        if (it == rows_.end()) return defaultRowPx_;
        return it->second.hidden ? 0 : it->second.heightPx;
    }

    const Package& pkg_;
    std::string main_;
    const ScreenshotOptions& opts_;
    bool date1904_ = false;
    Theme theme_;
    std::string minorFont_;
    std::vector<Font> fonts_;
    std::vector<std::optional<Color>> fills_;
    std::vector<Border> borders_;
    std::vector<Xf> xfs_;
    // Ordered by row and then column, so every drawing loop visits cells in reading order.
    std::map<std::pair<uint32_t, uint32_t>, CellValue> cells_;
    // Shared-string indexes used by kept cells. maxWanted_ lets loadSharedStrings stop early.
    std::unordered_set<uint32_t> wanted_;
    uint32_t maxWanted_ = 0;
    std::unordered_map<uint32_t, std::string> strings_;
    std::map<uint32_t, ColInfo> cols_;
    std::map<uint32_t, RowInfo> rows_;
    std::vector<CellStore::Range> merges_;
    // These defaults stand when no sheet part is scanned, giving 64 by 20 pixel cells.
    double defaultColPx_ = 64, defaultRowPx_ = 20;
    uint32_t maxRow_ = 0, maxCol_ = 0;
    bool gridlines_ = true;
};

}  // namespace

// The renderer is a temporary that lives only for this call, so pkg and opts outlive it.
Result<Canvas> renderXlsx(const Package& pkg, const std::string& mainPart, const ScreenshotOptions& opts) {
    return XlsxRenderer(pkg, mainPart, opts).run();
}

}  // namespace scx::render
