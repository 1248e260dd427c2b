// The streamed worksheet scan and the text-only read of workbooks: parts fed in
// pieces of any size scan exactly as when whole, and the text-only read shows
// every workbook exactly as the full model does.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixture.h"
#include "readers/reader.h"
#include "readers/sheetscan.h"
#include "views/views.h"

namespace {

// Hands `xml` to a filter as the package reader does: `step` bytes at a time, the
// filter's kept tail carried over, then a final call.
void feed(scx::ReadFilter& filter, std::string_view xml, size_t step) {
    // buf holds the tail the filter kept from earlier calls plus each new piece of `step` bytes.
    // process returns how many leading bytes of buf the filter wants back next time, and that
    // count becomes the new length of buf. With step 3 on "<r>tail", the first call sees "<r>",
    // the next sees the kept bytes followed by "tai", and so on.
    std::string buf;
    for (size_t at = 0; at < xml.size(); at += step) {
        buf.append(xml.substr(at, step));
        // false means more input will follow, so the filter may keep an unfinished tag or text at
        // the end for the next round.
        buf.resize(filter.process(buf.data(), buf.size(), false));
    }
    // The last call passes true with whatever tail is still kept. Empty xml skips the loop, so
    // that call is the only one.
    buf.resize(filter.process(buf.data(), buf.size(), true));
}

// Turns one scanner event into a string, so a streamed scan and a whole scan can be compared as
// plain string vectors. Start events carry the name, the self-closing mark and attribute a. A cut
// inside an attribute value therefore also shows up as a mismatch. Every kind other than Start and
// End is printed as text.
std::string describe(const scx::XmlScan& x, scx::XmlScan::Kind k) {
    switch (k) {
        case scx::XmlScan::Start: return "<" + std::string(x.name()) + (x.selfClosing() ? "/" : "") + " a=" + std::string(x.attr("a"));
        case scx::XmlScan::End: return "</" + std::string(x.name());
        default: return "T:" + std::string(x.text());
    }
}

// An XmlStream that only records events, so a test can see exactly what the streamed scan
// produced.
class Recorder : public scx::XmlStream {
public:
    std::vector<std::string> events;
    bool malformed = false;

protected:
    // Takes events until the scanner reports More, which means it needs the next piece, and
    // returns true to keep going. On Done it stores the malformed flag and returns false to stop
    // the stream.
    bool scan(scx::XmlScan& x) override {
        for (;;) {
            scx::XmlScan::Kind k = x.next();
            if (k == scx::XmlScan::More) return true;
            if (k == scx::XmlScan::Done) {
                malformed = x.malformed();
                return false;
            }
            events.push_back(describe(x, k));
        }
    }
};

TEST(XmlStream, PiecesOfAnySizeScanAsTheWholeText) {
    // Each text is fed in pieces of 1 to 40 bytes and then of 4096 and size+1 bytes, so it is both
    // split everywhere and sent whole.
    const std::string bigText(150000, 'x');  // longer than what is rescanned at every step
    const std::string texts[] = {
        "\xEF\xBB\xBF<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"v\">]><r xmlns:p=\"u\"><!-- a > b -->"
        "<p:c a=\"1\" b='2'/>one &amp; two<![CDATA[<raw> ]] ]]><d a='x>y'>t</d><e/></r>",
        "<r><c a=\"cut",                      // cut short inside a tag
        "<r>tail text",                       // text to the very end
        "<r><!-- never closed",
        "<r><![CDATA[never closed",
        "<", "<!", "\xEF\xBB", "",
        "<r>" + bigText + "<c a=\"1\"/>" + bigText + "</r>",
    };
    // Each text is first scanned whole with XmlScan; its events and malformed flag are what every
    // split must reproduce.
    for (const std::string& xml : texts) {
        std::vector<std::string> whole;
        scx::XmlScan ref(xml);
        for (scx::XmlScan::Kind k; (k = ref.next()) != scx::XmlScan::Done;) whole.push_back(describe(ref, k));
        std::vector<size_t> steps;
        // Step sizes run from 1 to the text's length, capped at 40. The empty string gets only
        // 4096 and 1, so only the final call runs.
        for (size_t s = 1; s <= std::min<size_t>(xml.size(), 40); ++s) steps.push_back(s);
        steps.push_back(4096);
        steps.push_back(xml.size() + 1);
        for (size_t step : steps) {
            Recorder r;
            feed(r, xml, step);
            // ASSERT stops at the first split that differs, so one bad text does not flood the
            // output.
            ASSERT_EQ(r.events, whole) << xml.substr(0, 40) << " in pieces of " << step;
            EXPECT_EQ(r.malformed, ref.malformed()) << xml.substr(0, 40) << " in pieces of " << step;
        }
    }
}

// Flattens each cell into "row,col", then type and style, then the value, inline text and formula.
// Cells fed in different pieces can then be compared as strings.
struct RecordedCells : scx::CellSink {
    std::vector<std::string> cells;
    void cell(const scx::CellXml& c) override {
        cells.push_back(std::to_string(c.row) + "," + std::to_string(c.col) + " " + c.type + std::to_string(c.style) + " v=" +
                        std::string(c.value) + " i=" + std::string(c.inlineText) + " f=" + std::string(c.formula));
    }
};

// Everything one sheet scan reports. The defaulted == compares all fields at once, so one assert
// covers cells, sheet attributes, hidden rows and columns, merges, order and the error.
struct SheetRun {
    std::vector<std::string> cells, attrs;
    std::vector<uint32_t> hiddenRows, hiddenCols;
    std::vector<std::string> merges;
    bool sorted = true;
    std::string error;
    bool operator==(const SheetRun&) const = default;
};

// Scans `xml` in pieces of `step` bytes into a fresh sheet element. Attributes the scan sets on
// that element become "name=value" strings.
SheetRun scanSheet(const std::string& xml, size_t step) {
    scx::Element sheet("sheet");
    RecordedCells sink;
    scx::SheetScan scan("sheet.xml", sheet, sink);
    feed(scan, xml, step);
    // Aggregate order follows SheetRun's fields: cells, attrs (filled just below), hidden rows,
    // hidden columns, merges, sorted, error.
    SheetRun r{sink.cells, {}, scan.hiddenRows, scan.hiddenCols, scan.mergeRefs, scan.sorted, {}};
    for (auto& a : sheet.attrs) r.attrs.push_back(a.name + "=" + a.value);
    if (auto st = scan.status(); !st) r.error = st.error().message;
    return r;
}

TEST(SheetScan, CellsAndSheetFactsTheSameInPiecesOfAnySize) {
    // 500 nested, never-closed elements inside sheetData, for the "deeper" error checked at the
    // end.
    std::string deep = "<worksheet><sheetData>";
    for (int i = 0; i < 500; ++i) deep += "<x>";
    const std::string sheets[] = {
        "<worksheet><dimension ref=\"B2:D9\"/><sheetViews><sheetView rightToLeft=\"1\"/></sheetViews>"
        "<cols><col min=\"2\" max=\"3\" hidden=\"1\"/></cols><sheetData>"
        "<row r=\"2\" hidden=\"true\"><c r=\"B2\" s=\"3\" t=\"s\"><v>1</v></c><c t=\"inlineStr\"><is><r><t>Ri</t></r>"
        "<rPh><t>ph</t></rPh><r><t xml:space=\"preserve\">ch _x0041_</t></r></is></c></row>"
        "<row><c r=\"D3\"><f>SUM(A1:A2)&amp;\"&lt;\"</f><v>3</v></c><c r=\"A3\" t=\"str\"><v>a&amp;b</v></c><c/></row>"
        "<row r=\"9\"><c r=\"XFE9\"><v>1</v></c><c r=\"B9\" t=\"e\"><v><!-- c -->#N/A</v></c></row></sheetData>"
        "<mergeCells><mergeCell ref=\"B2:C3\"/><mergeCell ref=\"bad\"/></mergeCells></worksheet>",
        "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>never closed</t></c></row>"
        "<row r=\"2\"><c r=\"A2\"><v>2</v></c></row></sheetData></worksheet>",
        "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"2\"><c r=\"A2\"><v",
        deep,
    };
    for (const std::string& xml : sheets) {
        // The reference run uses a step of size+1, so the whole part arrives in one piece.
        SheetRun whole = scanSheet(xml, xml.size() + 1);
        for (size_t step : {1, 2, 3, 5, 7, 16, 64}) ASSERT_EQ(scanSheet(xml, step), whole) << xml.substr(0, 60) << " in pieces of " << step;
    }
    EXPECT_EQ(scanSheet(sheets[0], 1).cells.size(), 6u);  // XFE9 is past the last column: it takes the next one
    // A3 follows D3 in the same row, so the scan cannot report its cells as sorted.
    EXPECT_FALSE(scanSheet(sheets[0], 1).sorted);
    // sheets[2] ends inside "<v", so the scan must end with an error that mentions being cut
    // short.
    EXPECT_NE(scanSheet(sheets[2], 3).error.find("cut short"), std::string::npos);
    EXPECT_NE(scanSheet(sheets[3], 3).error.find("deeper"), std::string::npos);
}

// A workbook of one sheet per entry (the sheet data, or a whole part when it starts
// with "<?xml"), sharing strings and styles.
std::string workbook(const std::string& name, const std::vector<std::string>& sheets, const std::string& sst,
                     const std::string& styles) {
    // Builds a zip with a content-types part, package and workbook rels, shared strings, styles
    // and one worksheet per entry. It returns what writeZip returns, which textBothWays opens as a
    // path.
    const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
    std::map<std::string, std::string> parts;
    // Shared strings and styles have fixed ids, while the sheets take rId1..rIdN in order. Sheet i
    // is therefore listed as "S" + i and points at worksheets/sheet i.
    std::vector<std::array<std::string, 3>> rels = {{"rIdS", "sharedStrings", "sharedStrings.xml"}, {"rIdT", "styles", "styles.xml"}};
    std::string list;
    for (size_t i = 1; i <= sheets.size(); ++i) {
        std::string n = std::to_string(i);
        rels.push_back({"rId" + n, "worksheet", "worksheets/sheet" + n + ".xml"});
        list += "<sheet name=\"S" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        const std::string& s = sheets[i - 1];
        // A part starting with "<?xml" is stored as given, so it may be cut short. Anything else
        // is wrapped in a namespaced worksheet element.
        parts["xl/worksheets/sheet" + n + ".xml"] = s.starts_with("<?xml") ? s : "<worksheet " + ns + ">" + s + "</worksheet>";
    }
    parts["[Content_Types].xml"] = fx::contentTypes(
        "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>");
    parts["_rels/.rels"] = fx::rels({{"rId1", "officeDocument", "xl/workbook.xml"}});
    parts["xl/_rels/workbook.xml.rels"] = fx::rels(rels);
    parts["xl/workbook.xml"] = "<workbook " + ns + " xmlns:r=\"" + std::string(fx::kRels) + "\"><sheets>" + list + "</sheets></workbook>";
    parts["xl/sharedStrings.xml"] = "<sst " + ns + ">" + sst + "</sst>";
    parts["xl/styles.xml"] = "<styleSheet " + ns + ">" + styles + "</styleSheet>";
    return fx::writeZip(name, parts);
}

// The text view of a workbook read both ways: they must agree, errors included.
std::string textBothWays(const std::string& path) {
    // Index 0 holds the full-model read and index 1 the text-only read.
    std::string shown[2];
    for (bool textOnly : {false, true}) {
        scx::ReadOptions opts;
        opts.textOnly = textOnly;
        auto doc = scx::readDocument(path, opts);
        // A failed read becomes "error: " plus its message, so both ways must also fail with the
        // same message.
        shown[textOnly] = doc ? scx::textView(*doc) : "error: " + doc.error().message;
    }
    EXPECT_EQ(shown[1], shown[0]) << path;
    return shown[1];
}

// Style index s maps to the cellXfs entries in order. s=1 is a yyyy-mm-dd date (45352 shows as
// 2024-03-01), and s=2 is format 10 (0.125 shows as 12.50%). s=3 is format 4 (1234.5 shows as
// 1,234.50), and s=4 wraps text in brackets (Name shows as [Name]).
const char* kStyles =
    "<numFmts><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/><numFmt numFmtId=\"165\" formatCode=\"&quot;[&quot;@&quot;]&quot;\"/></numFmts>"
    "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"10\"/><xf numFmtId=\"4\"/><xf numFmtId=\"165\"/></cellXfs>";
const char* kStrings = "<si><t>Name</t></si><si><r><t>Da</t></r><r><t>te</t></r><rPh><t>x</t></rPh></si><si><t>merged</t></si>"
                       "<si><t></t></si><si><t>tab\there</t></si>";

TEST(XlsxText, TextOnlyReadShowsWhatTheFullModelShows) {
    const std::vector<std::string> sheets = {
        // hidden column before the data, hidden row, merge after it, numbers, dates, text format
        "<cols><col min=\"3\" max=\"3\" hidden=\"1\"/></cols><sheetData>"
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\"><v>99</v></c><c r=\"D1\" t=\"b\"><v>1</v></c></row>"
        "<row r=\"2\"><c r=\"A2\"><v>12</v></c><c r=\"B2\" s=\"1\"><v>45352</v></c><c r=\"D2\" s=\"2\"><v>0.125</v></c></row>"
        "<row r=\"3\" hidden=\"1\"><c r=\"A3\"><v>7</v></c></row>"
        "<row r=\"4\"><c r=\"A4\" s=\"3\"><f>SUM(A1:A2)</f><v>1234.5</v></c><c r=\"B4\" t=\"e\"><v>#DIV/0!</v></c><c r=\"D4\" s=\"4\" t=\"s\"><v>0</v></c></row>"
        "<row r=\"5\"><c r=\"A5\" t=\"s\"><v>2</v></c><c r=\"B5\" t=\"s\"><v>2</v></c></row>"
        "</sheetData><mergeCells><mergeCell ref=\"A5:B5\"/></mergeCells>",
        // cells out of order and twice, a hidden column declared after the data, merges over a block
        "<sheetData><row r=\"3\"><c r=\"E3\"><v>5</v></c><c r=\"C3\" t=\"s\"><v>4</v></c></row>"
        "<row r=\"1\"><c r=\"D1\" t=\"inlineStr\"><is><t>in</t></is></c><c r=\"D1\"><v>2</v></c><c r=\"F1\"><v>6</v></c></row>"
        "<row r=\"2\"><c r=\"D2\"><v>8</v></c><c r=\"E2\" t=\"str\"><f>\"x\"</f><v>x&amp;y</v></c></row></sheetData>"
        "<mergeCells><mergeCell ref=\"E3:D1\"/></mergeCells><cols><col min=\"6\" max=\"6\" hidden=\"1\"/></cols>",
        // leading columns set only by cells without text: an empty shared string, a formula without a value
        "<sheetData><row r=\"1\"><c r=\"B1\" t=\"s\"><v>3</v></c><c r=\"D1\"><v>1</v></c></row>"
        "<row r=\"2\"><c r=\"A2\"><f>NOW()</f></c><c r=\"C2\" t=\"d\"><v>2024-03-01T00:00:00</v></c><c r=\"E2\" t=\"s\"><v>99</v></c></row></sheetData>",
        // cells without references, then the part cut short
        "<?xml version=\"1.0\"?><worksheet><sheetData><row><c><v>1</v></c><c><v>2</v></c></row><row><c><v",
    };
    // The cut-short fourth sheet is left out here and read on its own in cut.xlsx below.
    const std::vector<std::string> whole(sheets.begin(), sheets.end() - 1);
    std::string text = textBothWays(workbook("both.xlsx", whole, kStrings, kStyles));
    EXPECT_TRUE(text.starts_with("=== Sheet: S1 ===\nName\tDate\tTRUE\n12\t2024-03-01\t12.50%\n1,234.50\t#DIV/0!\t[Name]\nmerged\n\n"))
        << text;
    EXPECT_EQ(textBothWays(workbook("two.xlsx", {sheets[1]}, kStrings, kStyles)), "=== Sheet: S1 ===\n\tin2\ntab here\n");
    // B1 is an empty shared string, A2 a formula with no value and E2 an index past the end of the
    // shared strings. None of them shows text, yet columns A and B still appear as leading empty
    // fields.
    EXPECT_EQ(textBothWays(workbook("three.xlsx", {sheets[2]}, kStrings, kStyles)), "=== Sheet: S1 ===\n\t\t\t1\n\t\t2024-03-01\n");
    // The second sheet ends inside "<v", and both reads must show it as cut short.
    EXPECT_NE(textBothWays(workbook("cut.xlsx", {sheets[0], sheets[3]}, kStrings, kStyles)).find("(cut short)"), std::string::npos);
}

TEST(XlsxText, WholeNumbersInGeneralAsTheSheetShowsThem) {
    struct Case {
        const char* stored;
        const char* shown;
    };
    const Case cases[] = {{"0", "0"}, {"-0", "0"}, {"007", "7"}, {"-12", "-12"}, {"+5", "+5"}, {"12abc", "12"},
                          {"999999999999999", "999999999999999"}, {"1234567890123456", "1.234568E+15"}, {"1e3", "1000"}};
    std::string row, expected = "=== Sheet: S1 ===\n";
    int r = 0;
    // Each case goes in its own row, A1, A2 and so on, with no style, so General formatting
    // decides what shows. 16 digits become 1.234568E+15 while 15 stay whole, and "12abc" shows as
    // 12.
    for (const Case& c : cases) {
        std::string n = std::to_string(++r);
        row += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + c.stored + "</v></c></row>";
        expected += c.shown + std::string("\n");
    }
    EXPECT_EQ(textBothWays(workbook("general.xlsx", {"<sheetData>" + row + "</sheetData>"}, kStrings, kStyles)), expected);
}

// Texts of 64 KiB and more, shared or inline, shown whole, and blanked when merged over.
TEST(XlsxText, LongTexts) {
    // Lengths sit on both sides of 64 KiB. The z text in B2 lies under the merge A2:B2, so row 2
    // shows only A2's shared x.
    const std::string x(70000, 'x'), y(65535, 'y'), z(80000, 'z');
    std::string data = "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"inlineStr\"><is><t>" + y +
                       "</t></is></c><c r=\"C1\"><v>3</v></c></row><row r=\"2\"><c r=\"A2\" t=\"s\"><v>0</v></c>"
                       "<c r=\"B2\" t=\"inlineStr\"><is><t>" + z + "</t></is></c></row></sheetData>"
                       "<mergeCells><mergeCell ref=\"A2:B2\"/></mergeCells>";
    EXPECT_EQ(textBothWays(workbook("long.xlsx", {data}, "<si><t>" + x + "</t></si>", kStyles)),
              "=== Sheet: S1 ===\n" + x + "\t" + y + "\t3\n" + x + "\n");
}

// A sheet of several MiB reaches the reader in many pieces; the merges and the
// hidden column come after the cells, and one row is out of order.
TEST(XlsxText, BigSheetInManyPieces) {
    std::string data = "<sheetData>";
    for (int r = 2; r <= 40000; ++r) {
        // Row 40000 is written as row 1 at the very end, so one row comes out of order. In it, B
        // is string 40000%3=1 (Date), D is 80000 (2119-01-11) and E is "row 1".
        std::string n = std::to_string(r == 40000 ? 1 : r);
        data += "<row r=\"" + n + "\"><c r=\"B" + n + "\" t=\"s\"><v>" + std::to_string(r % 3) + "</v></c><c r=\"C" + n +
                "\" s=\"3\"><v>" + std::to_string(r * 1.25) + "</v></c><c r=\"D" + n + "\" s=\"1\"><v>" + std::to_string(40000 + r) +
                "</v></c><c r=\"E" + n + "\" t=\"inlineStr\"><is><t>row " + n + "</t></is></c></row>";
    }
    data += "</sheetData><mergeCells><mergeCell ref=\"B10:C20\"/><mergeCell ref=\"D39990:E39999\"/></mergeCells>"
            "<cols><col min=\"3\" max=\"3\" hidden=\"1\"/></cols>";
    // More than 3 MiB, so the sheet is surely read in many pieces.
    ASSERT_GT(data.size(), 3u << 20);
    std::string text = textBothWays(workbook("big.xlsx", {data}, kStrings, kStyles));
    EXPECT_TRUE(text.starts_with("=== Sheet: S1 ===\nDate\t2119-01-11\trow 1\nmerged\t2009-07-08\trow 2\n")) << text.substr(0, 200);
    // B10:C20 keeps B10 and blanks B11 to B20. C never shows because column 3 is hidden.
    EXPECT_NE(text.find("\nDate\t2009-07-16\trow 10\n\t2009-07-17\trow 11\n"), std::string::npos);
    // D39990:E39999 keeps D39990 (2119-01-01) and blanks E39990. Rows 39991 to 39999 then show
    // only their B string.
    EXPECT_NE(text.find("\nmerged\t2118-12-31\trow 39989\nName\t2119-01-01\nDate\nmerged\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\nmerged\nName\n"));
}

TEST(XlsxText, CorpusWorkbooksShowTheSameEitherWay) {
    ASSERT_TRUE(std::filesystem::is_directory(SCRIVOLEX_CORPUS)) << "the corpus is missing: " << SCRIVOLEX_CORPUS;
    int books = 0;
    for (auto& entry : std::filesystem::recursive_directory_iterator(SCRIVOLEX_CORPUS)) {
        std::string ext = entry.path().extension().string();
        // Macro-enabled .xlsm books are read too. Every book found must give the same text both
        // ways.
        if (entry.is_regular_file() && (ext == ".xlsx" || ext == ".xlsm")) {
            textBothWays(entry.path().string());
            ++books;
        }
    }
    // More than 20 books must be found.
    EXPECT_GT(books, 20);
}

}  // namespace
