// The Markdown view of workbooks and presentations: one small generated
// package per construct with the Markdown it gives, the JSON form's paths, a
// big sheet written in chunks exactly as whole, and every corpus workbook and
// presentation read without fault.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixture.h"
#include "json.h"
#include "model.h"
#include "readers/reader.h"
#include "views/markdown_write.h"
#include "views/views.h"

namespace {

using fx::run;

// Namespaces for spreadsheet, presentation, drawing, chart and math roots.
const std::string kS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const std::string kP = "http://schemas.openxmlformats.org/presentationml/2006/main";
const std::string kA = "http://schemas.openxmlformats.org/drawingml/2006/main";
const std::string kC = "http://schemas.openxmlformats.org/drawingml/2006/chart";
const std::string kM = "http://schemas.openxmlformats.org/officeDocument/2006/math";

// A chart part: a bar chart "Sales" with two categories and one series.
const std::string kChart =
    "<c:chartSpace xmlns:c=\"" + kC + "\" xmlns:a=\"" + kA + "\"><c:chart><c:title><c:tx><c:rich><a:p><a:r><a:t>Sales</a:t>"
    "</a:r></a:p></c:rich></c:tx></c:title><c:plotArea><c:barChart><c:ser><c:tx><c:strRef><c:strCache><c:ptCount val=\"1\"/>"
    "<c:pt idx=\"0\"><c:v>2024</c:v></c:pt></c:strCache></c:strRef></c:tx><c:cat><c:strRef><c:strCache><c:ptCount val=\"2\"/>"
    "<c:pt idx=\"0\"><c:v>North</c:v></c:pt><c:pt idx=\"1\"><c:v>South</c:v></c:pt></c:strCache></c:strRef></c:cat><c:val>"
    "<c:numRef><c:numCache><c:ptCount val=\"2\"/><c:pt idx=\"0\"><c:v>10.5</c:v></c:pt><c:pt idx=\"1\"><c:v>7</c:v></c:pt>"
    "</c:numCache></c:numRef></c:val></c:ser></c:barChart></c:plotArea></c:chart></c:chartSpace>";

// One worksheet of a generated workbook.
struct Sheet {
    std::string name;
    std::string xml;  // inside <worksheet>
    // When set, written as the sheet's state attribute, e.g. "hidden" or "veryHidden".
    std::string state = "";
    bool chart = false;  // with a drawing that holds kChart
    std::string comments = "";  // <commentList> inside a comments part, when not empty
};

const char* kStyles =
    "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/></numFmts>"
    "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"10\"/><xf numFmtId=\"4\"/></cellXfs>";

// Sheet i is sheet n = i + 1, reached through relationship rIdn at worksheets/sheetn.xml; styles
// and shared strings use rId100 and rId101 so they never meet a sheet's id. sst holds the shared
// string items.
std::string xlsx(const std::string& name, const std::vector<Sheet>& sheets, const std::string& sst = "") {
    std::map<std::string, std::string> parts;
    parts["[Content_Types].xml"] = fx::contentTypes(
        "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>");
    parts["_rels/.rels"] = fx::rels({{"rId1", "officeDocument", "xl/workbook.xml"}});
    std::vector<std::array<std::string, 3>> rels{{"rId100", "styles", "styles.xml"}, {"rId101", "sharedStrings", "sharedStrings.xml"}};
    std::string list;
    for (size_t i = 0; i < sheets.size(); ++i) {
        std::string n = std::to_string(i + 1);
        rels.push_back({"rId" + n, "worksheet", "worksheets/sheet" + n + ".xml"});
        // An empty state leaves the attribute out.
        std::string state = sheets[i].state.empty() ? "" : " state=\"" + sheets[i].state + "\"";
        list += "<sheet name=\"" + sheets[i].name + "\" sheetId=\"" + n + "\"" + state + " r:id=\"rId" + n + "\"/>";
        parts["xl/worksheets/sheet" + n + ".xml"] = "<worksheet xmlns=\"" + kS + "\">" + sheets[i].xml + "</worksheet>";
        if (!sheets[i].comments.empty()) {
            // The comments part has a single author, Ann, who is author 0, the index that
            // authorId="0" refers to.
            parts["xl/worksheets/_rels/sheet" + n + ".xml.rels"] = fx::rels({{"rId1", "comments", "../comments" + n + ".xml"}});
            parts["xl/comments" + n + ".xml"] = "<comments xmlns=\"" + kS + "\"><authors><author>Ann</author></authors><commentList>" +
                                              sheets[i].comments + "</commentList></comments>";
        }
        if (sheets[i].chart) {
            // The chart is reached in two hops, sheet to drawing to chart, through relationship
            // parts; the drawing itself is an empty element, so only its relationships lead to the
            // chart.
            parts["xl/worksheets/_rels/sheet" + n + ".xml.rels"] = fx::rels({{"rId1", "drawing", "../drawings/drawing" + n + ".xml"}});
            parts["xl/drawings/drawing" + n + ".xml"] = "<xdr:wsDr xmlns:xdr=\"x\"/>";
            parts["xl/drawings/_rels/drawing" + n + ".xml.rels"] = fx::rels({{"rId1", "chart", "../charts/chart" + n + ".xml"}});
            parts["xl/charts/chart" + n + ".xml"] = kChart;
        }
    }
    // Written after the loop, because it needs an entry for every sheet.
    parts["xl/_rels/workbook.xml.rels"] = fx::rels(rels);
    parts["xl/workbook.xml"] = "<workbook xmlns=\"" + kS + "\" xmlns:r=\"" + std::string(fx::kRels) + "\"><sheets>" + list + "</sheets></workbook>";
    parts["xl/styles.xml"] = "<styleSheet xmlns=\"" + kS + "\">" + kStyles + "</styleSheet>";
    parts["xl/sharedStrings.xml"] = "<sst xmlns=\"" + kS + "\">" + sst + "</sst>";
    return fx::writeZip(name, parts);
}

// A row of inline-string cells from column A on ("" leaves a cell out).
std::string row(int r, const std::vector<std::string>& texts) {
    // Cell references come from columnName(i + 1), so row(2, {"x", "", "y"}) writes A2 and C2 and
    // no B2.
    std::string s = "<row r=\"" + std::to_string(r) + "\">";
    for (size_t i = 0; i < texts.size(); ++i)
        if (!texts[i].empty())
            s += "<c r=\"" + scx::columnName(static_cast<uint32_t>(i + 1)) + std::to_string(r) + "\" t=\"inlineStr\"><is><t>" +
                 texts[i] + "</t></is></c>";
    return s + "</row>";
}

// after follows sheetData inside the worksheet, e.g. a mergeCells element.
std::string data(const std::string& rows, const std::string& after = "") { return "<sheetData>" + rows + "</sheetData>" + after; }

// Each case is checked twice: the tool's output, and the in-process Markdown of the model read
// whole; both must be the same text.
TEST(MarkdownSheets, EachConstructAsItShows) {
    struct Case {
        const char* what;
        std::vector<Sheet> sheets;
        std::vector<std::string> extra;  // options
        std::string expected;
    };
    // B2 is shared string 0, which the sst added below makes "Name". Hidden rows 2-3 show as one
    // run, while row 4 and column D, hidden but empty, go unnamed. --max-rows counts the rows
    // present: rows 1, 2, 3 and 7 make 4, so 2 shown leave "2 more". Merges over one cell or over
    // no cell with content keep the plain table; a merge that spans more than one shown cell needs
    // HTML.
    const Case cases[] = {
        {"values as the sheet shows them, framed by row numbers and column letters",
         {{"Data", data("<row r=\"2\"><c r=\"B2\" t=\"s\"><v>0</v></c><c r=\"C2\" s=\"1\"><v>45352</v></c>"
                        "<c r=\"D2\" t=\"b\"><v>1</v></c></row>"
                        "<row r=\"4\"><c r=\"B4\" s=\"3\"><f>SUM(A1:A2)</f><v>1234.5</v></c><c r=\"D4\" t=\"e\"><v>#DIV/0!</v></c>"
                        "<c r=\"E4\" s=\"2\"><v>0.125</v></c></row>")}},
         {},
         "## Data\n\n|  | B | C | D | E |\n| --- | --- | --- | --- | --- |\n| 2 | Name | 2024-03-01 | TRUE |  |\n"
         "| 4 | 1,234.50 |  | #DIV/0! | 12.50% |\n"},
        {"markup, bars and line breaks inside cells",
         {{"Odd", data(row(1, {"a|b", "*x* [y]", "two\nlines", "snake_case", "_lead", "back\\"}))}},
         {},
         "## Odd\n\n|  | A | B | C | D | E | F |\n| --- | --- | --- | --- | --- | --- | --- |\n"
         "| 1 | a\\|b | \\*x\\* \\[y\\] | two<br>lines | snake_case | \\_lead | back\\\\  |\n"},
        {"hidden rows and columns left out and said so, only where they hold something",
         {{"H", "<cols><col min=\"2\" max=\"2\" hidden=\"1\"/><col min=\"4\" max=\"4\" hidden=\"1\"/></cols>" +
                    data(row(1, {"a", "secret", "c"}) + "<row r=\"2\" hidden=\"1\"><c r=\"A2\"><v>1</v></c></row>" +
                         "<row r=\"3\" hidden=\"1\"><c r=\"A3\"><v>2</v></c></row><row r=\"4\" hidden=\"1\"/>" + row(5, {"e"}))}},
         {},
         "## H\n\n_Hidden rows left out: 2-3_\n\n_Hidden columns left out: B_\n\n|  | A | C |\n| --- | --- | --- |\n"
         "| 1 | a | c |\n| 5 | e |  |\n"},
        {"merged cells keep their span in an HTML table",
         {{"M", data(row(1, {"wide", "", "x"}) + row(2, {"tall", "b", "c"}) + row(3, {"", "d", "e"}),
                     "<mergeCells><mergeCell ref=\"A1:B1\"/><mergeCell ref=\"A2:A3\"/></mergeCells>")}},
         {},
         "## M\n\n<table>\n<tr><th></th><th>A</th><th>B</th><th>C</th></tr>\n"
         "<tr><th>1</th><td colspan=\"2\">wide</td><td>x</td></tr>\n"
         "<tr><th>2</th><td rowspan=\"2\">tall</td><td>b</td><td>c</td></tr>\n"
         "<tr><th>3</th><td>d</td><td>e</td></tr>\n</table>\n"},
        {"a merge over one shown cell needs no HTML",
         {{"M1", data(row(1, {"a", "b"}), "<mergeCells><mergeCell ref=\"A1:A1\"/><mergeCell ref=\"C5:D6\"/></mergeCells>")}},
         {},
         "## M1\n\n|  | A | B |\n| --- | --- | --- |\n| 1 | a | b |\n"},
        {"hidden sheets left out and named",
         {{"Shown", data(row(1, {"x"}))}, {"Secret", data(row(1, {"y"})), "hidden"}, {"Deep", data(""), "veryHidden"}},
         {},
         "_Hidden sheets left out: Secret, Deep_\n\n## Shown\n\n|  | A |\n| --- | --- |\n| 1 | x |\n"},
        {"a big sheet cut after --max-rows rows, with the count of the rest",
         {{"Big", data(row(1, {"r1"}) + row(2, {"r2"}) + row(3, {"r3"}) + row(7, {"r7"}))}},
         {"--max-rows", "2"},
         "## Big\n\n|  | A |\n| --- | --- |\n| 1 | r1 |\n| 2 | r2 |\n\n"
         "_2 more rows left out: only the first 2 of 4 are shown (--max-rows N shows more)._\n"},
        {"--max-rows 0 shows every row",
         {{"All", data(row(1, {"r1"}) + row(2, {"r2"}))}},
         {"--max-rows", "0"},
         "## All\n\n|  | A |\n| --- | --- |\n| 1 | r1 |\n| 2 | r2 |\n"},
        {"a merge cut by --max-rows spans the rows shown",
         {{"MC", data(row(1, {"t", "a"}) + row(2, {"", "b"}) + row(3, {"", "c"}), "<mergeCells><mergeCell ref=\"A1:A3\"/></mergeCells>")}},
         {"--max-rows", "2"},
         "## MC\n\n<table>\n<tr><th></th><th>A</th><th>B</th></tr>\n<tr><th>1</th><td rowspan=\"2\">t</td><td>a</td></tr>\n"
         "<tr><th>2</th><td>b</td></tr>\n</table>\n\n"
         "_1 more row left out: only the first 2 of 3 are shown (--max-rows N shows more)._\n"},
        {"charts as their title and a table of their series",
         {{"C", data(row(1, {"x"})), "", true}},
         {},
         "## C\n\n|  | A |\n| --- | --- |\n| 1 | x |\n\n**Chart: Sales** (bar)\n\n|  | 2024 |\n| --- | --- |\n"
         "| North | 10.5 |\n| South | 7 |\n"},
        {"past 50 runs of hidden rows, only how many more",
         {{"Filtered", data([] {
              // Row 1 is the only row shown.
              std::string rows = row(1, {"shown"});
              // Gives 55 hidden rows, 2, 4, ..., 110, each with a value; none is next to another,
              // so each is a run of its own, and the list stops after 50 runs (ending at 100) with
              // "and 5 more".
              for (int r = 2; r <= 110; r += 2) rows += "<row r=\"" + std::to_string(r) + "\" hidden=\"1\"><c r=\"A" +
                                                         std::to_string(r) + "\"><v>1</v></c></row>";
              return rows;
          }())}},
         {},
         "## Filtered\n\n_Hidden rows left out: 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38, 40, 42, 44, "
         "46, 48, 50, 52, 54, 56, 58, 60, 62, 64, 66, 68, 70, 72, 74, 76, 78, 80, 82, 84, 86, 88, 90, 92, 94, 96, 98, 100 and 5 more_"
         "\n\n|  | A |\n| --- | --- |\n| 1 | shown |\n"},
        {"a cell written twice at one place shows once",
         {{"Twice", data("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>first</t></is></c><c r=\"A1\" t=\"inlineStr\"><is>"
                         "<t>second</t></is></c><c r=\"B1\" t=\"inlineStr\"><is><t>b</t></is></c></row>")}},
         {},
         "## Twice\n\n|  | A | B |\n| --- | --- | --- |\n| 1 | first | b |\n"},
        {"cell comments after the table",
         {{"Noted", data(row(1, {"x"})), "", false,
           "<comment ref=\"A1\" authorId=\"0\"><text><r><t>Ann:\n</t></r><r><t>check *this*\n</t></r></text></comment>"}},
         {},
         "## Noted\n\n|  | A |\n| --- | --- |\n| 1 | x |\n\n> **Comment on A1 (Ann):** Ann:\\\n> check \\*this\\*\n"},
        {"an empty sheet says so",
         {{"Empty", data("")}},
         {},
         "## Empty\n\n_No cells with content._\n"},
    };
    // Numbers the package files, so each case writes a zip of its own.
    int n = 0;
    for (const Case& c : cases) {
        // Every workbook gets the one shared string "Name" at index 0.
        auto path = xlsx("md" + std::to_string(++n) + ".xlsx", c.sheets, "<si><t>Name</t></si>");
        std::vector<std::string> args{"view", path, "markdown"};
        // The case's options follow the view name.
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto r = run(args);
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, c.expected) << c.what;
        // A workbook read whole (cells with their stored values) writes the same.
        scx::ReadOptions ro;
        auto doc = scx::readDocument(path, ro);
        ASSERT_TRUE(doc) << c.what;
        scx::MarkdownOptions mo;
        // A case's extra is either empty or "--max-rows" and N, so a size of 2 means element 1 is
        // the row limit; otherwise maxRows keeps its default.
        if (c.extra.size() == 2) mo.maxRows = std::stoull(c.extra[1]);
        EXPECT_EQ(scx::MarkdownOutput(mo).view(*doc), c.expected) << c.what << " (whole model)";
    }
}

// Negative, non-numeric and empty values must each end with status 2 and an error naming the
// option; status 1 is what the corpus test expects from a failed read.
TEST(MarkdownSheets, MaxRowsNeedsAWholeNumber) {
    auto path = xlsx("maxrows.xlsx", {{"A", data(row(1, {"x"}))}});
    for (const char* bad : {"-1", "many", ""}) {
        auto r = run({"view", path, "markdown", "--max-rows", bad});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("--max-rows"), std::string::npos) << r.err;
    }
}

// Rows enough for the table to go out in several chunks: the written view and
// the JSON form's one string agree to the byte.
TEST(MarkdownSheets, ABigSheetStreamsAsItWouldBeWhole) {
    // 6000 rows of three cells each; the middle cell's bar must be escaped in every row.
    std::string rows;
    for (int r = 1; r <= 6000; ++r) rows += row(r, {"cell " + std::to_string(r), "x|y", std::to_string(r * 7)});
    auto path = xlsx("bigmd.xlsx", {{"Big", data(rows)}});
    auto text = run({"view", path, "markdown", "--max-rows", "0"});
    ASSERT_EQ(text.status, 0) << text.err;
    // The output must exceed 3 × 64 KiB = 196608 bytes, enough to need several chunks.
    EXPECT_GT(text.out.size(), 3u * (64u << 10));
    // The last row: 6000 × 7 = 42000 and the escaped bar, with a newline on each side so only a
    // whole row matches.
    EXPECT_NE(text.out.find("\n| 6000 | cell 6000 | x\\|y | 42000 |\n"), std::string::npos);
    auto json = run({"view", path, "markdown", "--json", "--max-rows", "0"});
    ASSERT_EQ(json.status, 0) << json.err;
    scx::Json j;
    // The JSON form must start with the format member and then a markdown member whose string is
    // the text view's output byte for byte; starts_with lets more follow.
    j.beginObject().member("format", "xlsx").member("markdown", text.out);
    EXPECT_TRUE(json.out.starts_with(j.take()));
}

// Sheet 2 has a chart, so its blocks are the table at /sheet[2] and the chart at
// /sheet[2]/chart[1]; the chart block is matched by its start only.
TEST(MarkdownSheets, JsonBlocksCarryTheirElementPaths) {
    auto path = xlsx("paths.xlsx", {{"One", data(row(1, {"x"}))}, {"Two", data(row(1, {"y"})), "", true}});
    auto r = run({"view", path, "markdown", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* block : {"{\"path\":\"/sheet[1]\",\"markdown\":\"## One\"}",
                              "{\"path\":\"/sheet[2]\",\"markdown\":\"|  | A |\\n| --- | --- |\\n| 1 | y |\"}",
                              "{\"path\":\"/sheet[2]/chart[1]\",\"markdown\":\"**Chart: Sales** (bar)"})
        EXPECT_NE(r.out.find(block), std::string::npos) << block << "\n" << r.out;
}

// ---- presentations ----

std::string pptx(const std::string& name, const std::vector<std::string>& slides, std::map<std::string, std::string> extra = {},
                 const std::vector<std::string>& slideRels = {}, const std::vector<bool>& hidden = {}) {
    // Namespace declarations shared by slide and presentation roots.
    const std::string ns = "xmlns:p=\"" + kP + "\" xmlns:a=\"" + kA + "\" xmlns:r=\"" + std::string(fx::kRels) + "\"";
    // parts is the by-value extra, so the fixed parts set below replace any caller part of the
    // same name.
    auto& parts = extra;
    parts["[Content_Types].xml"] = fx::contentTypes(
        "<Override PartName=\"/ppt/presentation.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml\"/>");
    parts["_rels/.rels"] = fx::rels({{"rId1", "officeDocument", "ppt/presentation.xml"}});
    std::vector<std::array<std::string, 3>> rels;
    std::string ids;
    for (size_t i = 0; i < slides.size(); ++i) {
        std::string n = std::to_string(i + 1);
        rels.push_back({"rId" + n, "slide", "slides/slide" + n + ".xml"});
        // Slide IDs count up from 256 in slide order, each linked to its slide through rIdn.
        ids += "<p:sldId id=\"" + std::to_string(256 + i) + "\" r:id=\"rId" + n + "\"/>";
        // A hidden vector shorter than slides leaves the remaining slides shown.
        std::string show = i < hidden.size() && hidden[i] ? " show=\"0\"" : "";
        parts["ppt/slides/slide" + n + ".xml"] = "<p:sld " + ns + show + "><p:cSld><p:spTree>" + slides[i] + "</p:spTree></p:cSld></p:sld>";
        // slideRels[i] is a whole relationship document and is written only when non-empty.
        if (i < slideRels.size() && !slideRels[i].empty()) parts["ppt/slides/_rels/slide" + n + ".xml.rels"] = slideRels[i];
    }
    parts["ppt/_rels/presentation.xml.rels"] = fx::rels(rels);
    parts["ppt/presentation.xml"] = "<p:presentation " + ns + "><p:sldIdLst>" + ids + "</p:sldIdLst></p:presentation>";
    return fx::writeZip(name, parts);
}

// The extent is fixed at 100 × 100, so reading order in these tests depends on the offsets alone.
std::string xfrm(long x, long y) {
    return "<a:xfrm><a:off x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\"/><a:ext cx=\"100\" cy=\"100\"/></a:xfrm>";
}

// A shape at (x, y), optionally a placeholder, holding paragraphs given as their inner XML.
std::string shape(const std::string& ph, long x, long y, const std::vector<std::string>& paras) {
    // An empty ph makes a plain shape; otherwise the placeholder type, e.g. "title", "body",
    // "sldNum" or "dt".
    std::string phx = ph.empty() ? "" : "<p:ph type=\"" + ph + "\"/>";
    std::string body;
    for (auto& p : paras) body += "<a:p>" + p + "</a:p>";
    return "<p:sp><p:nvSpPr><p:cNvPr id=\"1\" name=\"s\"/><p:cNvSpPr/><p:nvPr>" + phx + "</p:nvPr></p:nvSpPr><p:spPr>" +
           xfrm(x, y) + "</p:spPr><p:txBody>" + body + "</p:txBody></p:sp>";
}

// props goes inside a:rPr, so " b=\"1\"" makes the run bold.
std::string r(const std::string& text, const std::string& props = "") { return "<a:r><a:rPr" + props + "/><a:t>" + text + "</a:t></a:r>"; }

std::string group(long x, long y, const std::string& inner) {
    // chOff 0,0 with chExt equal to ext maps child offsets 1:1 onto the group's own offset, so a
    // child at y 400000 in a group at y 1000000 stands at 1400000.
    return "<p:grpSp><p:nvGrpSpPr><p:cNvPr id=\"9\" name=\"g\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr><a:xfrm><a:off x=\"" +
           std::to_string(x) + "\" y=\"" + std::to_string(y) + "\"/><a:ext cx=\"1000\" cy=\"1000\"/><a:chOff x=\"0\" y=\"0\"/>"
           "<a:chExt cx=\"1000\" cy=\"1000\"/></a:xfrm></p:grpSpPr>" + inner + "</p:grpSp>";
}

std::string frame(long x, long y, const std::string& graphicData) {
    // graphicData holds a table, a SmartArt reference or a chart reference.
    return "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"5\" name=\"f\"/><p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr>"
           "<p:xfrm><a:off x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\"/><a:ext cx=\"100\" cy=\"100\"/></p:xfrm>"
           "<a:graphic><a:graphicData>" + graphicData + "</a:graphicData></a:graphic></p:graphicFrame>";
}

std::string tcell(const std::string& text, const std::string& attrs = "") {
    // Empty text gives a paragraph with no run.
    return "<a:tc" + attrs + "><a:txBody><a:p>" + (text.empty() ? "" : r(text)) + "</a:p></a:txBody></a:tc>";
}

// Each case's slide rels decide which of the shared extra parts, if any, its slide reaches.
TEST(MarkdownSlides, EachConstructAsItShows) {
    // Two body paragraphs of the notes slide, expected as one quotation with a bare ">" line
    // between them.
    const std::string notes = "<p:notes xmlns:p=\"" + kP + "\" xmlns:a=\"" + kA + "\"><p:cSld><p:spTree>" +
                              shape("body", 0, 0, {r("Say hello"), r("Then wave")}) + "</p:spTree></p:cSld></p:notes>";
    // The doc-type point carries no text; the two points after it give the list items Plan and
    // Build.
    const std::string smart = "<dgm:dataModel xmlns:dgm=\"http://schemas.openxmlformats.org/drawingml/2006/diagram\" xmlns:a=\"" + kA +
                              "\"><dgm:ptLst><dgm:pt modelId=\"1\" type=\"doc\"/><dgm:pt modelId=\"2\"><dgm:t><a:p><a:r><a:t>Plan</a:t>"
                              "</a:r></a:p></dgm:t></dgm:pt><dgm:pt modelId=\"3\"><dgm:t><a:p><a:r><a:t>Build</a:t></a:r></a:p></dgm:t>"
                              "</dgm:pt></dgm:ptLst></dgm:dataModel>";
    struct Case {
        const char* what;
        std::string slide;
        std::string rels;
        std::string expected;
    };
    // In the first case shapes go by y, then x: title (0,0), top left (0,1e6), top right
    // (3e6,1e6), bottom right (5e6,4e6). In the second, group lower stands at 1400000, below right
    // of the group at 1200000, yet comes first, because the group is read whole at its own place.
    // gridSpan 2 with an hMerge cell makes one header cell with colspan 2. The fraction becomes
    // \frac while the matrix stays linear text in code.
    const Case cases[] = {
        {"the title as the heading, then shapes top to bottom and left to right",
         shape("", 5000000, 4000000, {r("bottom right")}) + shape("", 3000000, 1000000, {r("top right")}) +
             shape("", 0, 1000000, {r("top left")}) + shape("title", 0, 0, {r("The title")}),
         "",
         "## Slide 1: The title\n\ntop left\n\ntop right\n\nbottom right\n"},
        {"a group read as one piece where it stands",
         shape("", 0, 3000000, {r("below")}) +
             group(0, 1000000, shape("", 0, 400000, {r("group lower")}) + shape("", 0, 0, {r("group upper")})) +
             shape("", 3000000, 1200000, {r("right of the group")}),
         "",
         "## Slide 1\n\ngroup upper\n\ngroup lower\n\nright of the group\n\nbelow\n"},
        {"bullets as lists: the slide's own, numbered ones and the body placeholder's",
         shape("body", 0, 0, {r("point"), "<a:pPr lvl=\"1\"/>" + r("detail"), r("next")}) +
             shape("", 0, 2000000, {"<a:pPr><a:buAutoNum type=\"arabicPeriod\"/></a:pPr>" + r("one"),
                                    "<a:pPr><a:buAutoNum type=\"arabicPeriod\"/></a:pPr>" + r("two"),
                                    "<a:pPr><a:buChar char=\"•\"/></a:pPr>" + r("dot")}),
         "",
         "## Slide 1\n\n- point\n  - detail\n- next\n\n1. one\n2. two\n- dot\n"},
        {"emphasis, links and markup in text",
         shape("", 0, 0, {r("bold ", " b=\"1\"") + r("and italic", " i=\"1\"") + r(" plain *star*"),
                          "<a:r><a:rPr><a:hlinkClick r:id=\"rId7\"/></a:rPr><a:t>the site</a:t></a:r>", r("# not a heading"), "<a:br/>" + r("after a break") + "<a:br/>"}),
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId7\" "
         "Type=\"" + std::string(fx::kRels) + "/hyperlink\" Target=\"https://example.org/a_b\" TargetMode=\"External\"/></Relationships>",
         "## Slide 1\n\n**bold** *and italic* plain \\*star\\*\n\n[the site](https://example.org/a_b)\n\n\\# not a heading\n\nafter a break\n"},
        {"tables as GitHub tables, the first row the header",
         frame(0, 0, "<a:tbl><a:tr>" + tcell("Name") + tcell("Count") + "</a:tr><a:tr>" + tcell("a|b") + tcell("3") + "</a:tr></a:tbl>"),
         "",
         "## Slide 1\n\n| Name | Count |\n| --- | --- |\n| a\\|b | 3 |\n"},
        {"a table with merged cells as HTML",
         frame(0, 0, "<a:tbl><a:tr>" + tcell("Wide", " gridSpan=\"2\"") + tcell("", " hMerge=\"1\"") + "</a:tr><a:tr>" + tcell("a") +
                         tcell("b&lt;c") + "</a:tr></a:tbl>"),
         "",
         "## Slide 1\n\n<table>\n<tr><th colspan=\"2\">Wide</th></tr>\n<tr><td>a</td><td>b&lt;c</td></tr>\n</table>\n"},
        {"speaker notes as a quotation",
         shape("title", 0, 0, {r("Hi")}),
         fx::rels({{"rId1", "notesSlide", "../notesSlides/notesSlide1.xml"}}),
         "## Slide 1: Hi\n\n> Notes: Say hello\n>\n> Then wave\n"},
        {"SmartArt text as a list",
         frame(0, 0, "<dgm:relIds xmlns:dgm=\"http://schemas.openxmlformats.org/drawingml/2006/diagram\" r:dm=\"rId3\"/>"),
         fx::rels({{"rId3", "diagramData", "../diagrams/data1.xml"}}),
         "## Slide 1\n\n- Plan\n- Build\n"},
        {"a chart's title and data",
         frame(0, 0, "<c:chart xmlns:c=\"" + kC + "\" r:id=\"rId4\"/>"),
         fx::rels({{"rId4", "chart", "../charts/chart1.xml"}}),
         "## Slide 1\n\n**Chart: Sales** (bar)\n\n|  | 2024 |\n| --- | --- |\n| North | 10.5 |\n| South | 7 |\n"},
        {"line breaks as hard breaks, inside list items too; pictures with their alt text",
         shape("", 0, 0, {r("one") + "<a:br/>" + r("# two")}) + shape("body", 0, 1000000, {r("item") + "<a:br/>" + r("more")}) +
             "<p:pic><p:nvPicPr><p:cNvPr id=\"4\" name=\"p\" descr=\"A [cat]\"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr><p:blipFill>"
             "<a:blip r:embed=\"rId9\"/></p:blipFill><p:spPr>" + xfrm(0, 2000000) + "</p:spPr></p:pic>",
         fx::rels({{"rId9", "image", "../media/a cat.png"}}),
         "## Slide 1\n\none\\\n\\# two\n\n- item\\\n  more\n\n![A \\[cat\\]](ppt/media/a%20cat.png)\n"},
        {"comments after the notes",
         shape("", 0, 0, {r("x")}),
         fx::rels({{"rId1", "comments", "../comments/comment1.xml"}}),
         "## Slide 1\n\nx\n\n> **Comment (0):** Looks \\*good\\*\n"},
        {"equations as LaTeX as in Word; one LaTeX is not made for stays linear text in code",
         shape("", 0, 0, {r("So ") + "<mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"
                          "<mc:Choice Requires=\"a14\"><a14:m xmlns:a14=\"http://schemas.microsoft.com/office/drawing/2010/main\">"
                          "<m:oMathPara xmlns:m=\"" + kM + "\"><m:oMath><m:f><m:num><m:r><m:t>a+b</m:t></m:r></m:num><m:den><m:r>"
                          "<m:t>c</m:t></m:r></m:den></m:f></m:oMath></m:oMathPara></a14:m></mc:Choice><mc:Fallback>" + r("(a+b)/c") +
                          "</mc:Fallback></mc:AlternateContent>" + r(" holds."),
                          "<a14:m xmlns:a14=\"http://schemas.microsoft.com/office/drawing/2010/main\"><m:oMath xmlns:m=\"" + kM +
                              "\"><m:m><m:mr><m:e><m:r><m:t>1</m:t></m:r></m:e><m:e><m:r><m:t>0</m:t></m:r></m:e></m:mr></m:m>"
                              "</m:oMath></a14:m>"}),
         "",
         "## Slide 1\n\nSo $\\frac{a+b}{c}$ holds.\n\n`[1, 0]`\n"},
        {"slide numbers and dates are page furniture",
         shape("sldNum", 0, 0, {r("7")}) + shape("dt", 0, 0, {r("today")}) + shape("", 0, 500000, {r("content")}),
         "",
         "## Slide 1\n\ncontent\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Every package holds all of these parts; one the slide's rels do not link stays unread.
        std::map<std::string, std::string> extra{{"ppt/notesSlides/notesSlide1.xml", notes},
                                                 {"ppt/diagrams/data1.xml", smart},
                                                 {"ppt/charts/chart1.xml", kChart},
                                                 {"ppt/media/a cat.png", "png"},
                                                 {"ppt/comments/comment1.xml", "<p:cmLst xmlns:p=\"" + kP + "\"><p:cm authorId=\"0\">"
                                                                               "<p:text>Looks *good*</p:text></p:cm></p:cmLst>"}};
        // A one-entry slideRels gives slide 1 this case's rels; an empty string writes none.
        auto path = pptx("md" + std::to_string(++n) + ".pptx", {c.slide}, extra, {c.rels});
        auto res = run({"view", path, "markdown"});
        ASSERT_EQ(res.status, 0) << c.what << ": " << res.err;
        EXPECT_EQ(res.out, c.expected) << c.what;
    }
}

TEST(MarkdownSlides, HiddenSlidesLeftOutAndNamed) {
    // Slide 2 carries show="0": it is left out and named by its number, and slide 3 keeps the
    // number 3.
    auto path = pptx("hidden.pptx", {shape("title", 0, 0, {r("One")}), shape("title", 0, 0, {r("Two")}), shape("title", 0, 0, {r("Three")})},
                     {}, {}, {false, true, false});
    auto res = run({"view", path, "markdown"});
    ASSERT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.out, "_Hidden slides left out: 2_\n\n## Slide 1: One\n\n## Slide 3: Three\n");
}

TEST(MarkdownSlides, JsonBlocksCarryTheirElementPaths) {
    // The title shape counts as shape[1], so the second paragraph of the other shape is
    // /slide[1]/shape[2]/paragraph[2].
    auto path = pptx("slidepaths.pptx", {shape("title", 0, 0, {r("T")}) + shape("", 0, 900000, {r("a"), r("b")})});
    auto res = run({"view", path, "markdown", "--json"});
    ASSERT_EQ(res.status, 0) << res.err;
    for (const char* block : {"{\"path\":\"/slide[1]\",\"markdown\":\"## Slide 1: T\"}",
                              "{\"path\":\"/slide[1]/shape[2]/paragraph[2]\",\"markdown\":\"b\"}"})
        EXPECT_NE(res.out.find(block), std::string::npos) << block << "\n" << res.out;
}

// Every workbook and presentation of the corpus gives Markdown or one clear error line.
TEST(MarkdownCorpus, EveryWorkbookAndPresentationReads) {
    // SCRIVOLEX_CORPUS is the corpus root, with one subdirectory per format.
    for (const char* dir : {"xlsx", "pptx"}) {
        for (auto& e : std::filesystem::directory_iterator(std::filesystem::path(SCRIVOLEX_CORPUS) / dir)) {
            auto res = run({"view", e.path().string(), "markdown"});
            std::string name = e.path().filename().string();
            // Success needs non-empty Markdown and nothing on stderr; anything else must fail with
            // status 1.
            if (res.status == 0) {
                EXPECT_FALSE(res.out.empty()) << name;
                EXPECT_TRUE(res.err.empty()) << name << ": " << res.err;
            } else {
                EXPECT_EQ(res.status, 1) << name;
                // The first newline being the last byte means stderr holds exactly one line, and
                // it starts with the tool's prefix.
                EXPECT_TRUE(res.err.starts_with("scrivolex: ") && res.err.find('\n') == res.err.size() - 1) << name << ": " << res.err;
            }
        }
    }
}

}  // namespace
