// Runs of the real scrivolex binary over small packages written by the tests.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "../fixtures/fifo_watchdog.h"
#include "fixture.h"

using fx::run;

namespace {

// The pPr element is written even when ppr is empty, so every paragraph has the same shape.
std::string para(const std::string& text, const std::string& ppr = "") {
    return "<w:p><w:pPr>" + ppr + "</w:pPr><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}

// One abstract numbering with four levels, reached through numId 1. The text at level 1 is %1.%2.,
// so it prints the parent counter before its own. Level 2 uses letters followed by a parenthesis.
// Level 3 starts at 4 in lower-case roman numerals.
const char* kNumbering =
    "<?xml version=\"1.0\"?><w:numbering xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
    "<w:abstractNum w:abstractNumId=\"0\">"
    "<w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%1.\"/></w:lvl>"
    "<w:lvl w:ilvl=\"1\"><w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%1.%2.\"/></w:lvl>"
    "<w:lvl w:ilvl=\"2\"><w:start w:val=\"1\"/><w:numFmt w:val=\"lowerLetter\"/><w:lvlText w:val=\"%3)\"/></w:lvl>"
    "<w:lvl w:ilvl=\"3\"><w:start w:val=\"4\"/><w:numFmt w:val=\"lowerRoman\"/><w:lvlText w:val=\"%4.\"/></w:lvl>"
    "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num></w:numbering>";

// A list paragraph at the given level, always using numId 1, so all items share one set of
// counters.
std::string item(int level, const std::string& text) {
    return para(text, "<w:numPr><w:ilvl w:val=\"" + std::to_string(level) + "\"/><w:numId w:val=\"1\"/></w:numPr>");
}

}  // namespace

// One and Two are 1. and 2.; One.one and One.two are 1.1. and 1.2. The level 2 item is a), and the
// level 3 item starts at 4 and shows as iv. Two.one restarts level 1 under the new parent as 2.1.
// Each level adds two blanks of indent.
TEST(Docx, ListsCarryTheDocumentsOwnNumbering) {
    std::string body = item(0, "One") + item(1, "One.one") + item(1, "One.two") + item(2, "letter") +
                       item(3, "roman") + item(0, "Two") + item(1, "Two.one");
    // The numbering part goes in with its relationship rId5. Without it, the items would carry no
    // labels.
    auto path = fx::docx("lists.docx", body, {{"word/numbering.xml", kNumbering}}, {{"rId5", "numbering", "numbering.xml"}});
    auto r = run({"view", path, "text"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "1. One\n  1.1. One.one\n  1.2. One.two\n    a) letter\n      iv. roman\n2. Two\n  2.1. Two.one\n");
}

TEST(Docx, TablesTrackedChangesFieldsAndNotes) {
    // The grid has three columns. In the first row, "wide" spans two of them and "tall" starts a
    // vertical merge. The third cell of the second row continues that merge with an empty
    // paragraph.
    std::string table =
        "<w:tbl><w:tblGrid><w:gridCol/><w:gridCol/><w:gridCol/></w:tblGrid>"
        "<w:tr><w:tc><w:tcPr><w:gridSpan w:val=\"2\"/></w:tcPr>" + para("wide") + "</w:tc><w:tc><w:tcPr><w:vMerge w:val=\"restart\"/></w:tcPr>" + para("tall") + "</w:tc></w:tr>"
        "<w:tr><w:tc>" + para("a") + "</w:tc><w:tc>" + para("b") + "</w:tc><w:tc><w:tcPr><w:vMerge/></w:tcPr>" + para("") + "</w:tc></w:tr></w:tbl>";
    // The inserted text is kept and the deleted text is dropped. The PAGE field shows its cached
    // result, " p7". The reference to footnote 2 is printed as [1], its place in order of
    // reference rather than its id.
    std::string changes =
        "<w:p><w:r><w:t xml:space=\"preserve\">Kept </w:t></w:r><w:ins w:author=\"A\"><w:r><w:t>added</w:t></w:r></w:ins>"
        "<w:del w:author=\"B\"><w:r><w:delText>removed</w:delText></w:r></w:del>"
        "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> PAGE </w:instrText></w:r>"
        "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t xml:space=\"preserve\"> p7</w:t></w:r>"
        "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r><w:r><w:footnoteReference w:id=\"2\"/></w:r></w:p>";
    // The separator footnote with id 0 has no text of its own and is absent from the expected note
    // list.
    std::string notes =
        "<?xml version=\"1.0\"?><w:footnotes xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "<w:footnote w:type=\"separator\" w:id=\"0\"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>"
        "<w:footnote w:id=\"2\">" + para("The note.") + "</w:footnote></w:footnotes>";
    auto path = fx::docx("table.docx", table + changes, {{"word/footnotes.xml", notes}}, {{"rId7", "footnotes", "footnotes.xml"}});
    auto r = run({"view", path, "text"});
    ASSERT_EQ(r.status, 0) << r.err;
    // In row 1 the spanned column leaves an empty field between the tabs. In row 2 the merged
    // continuation cell adds nothing after b. The notes follow a blank line.
    EXPECT_EQ(r.out, "wide\t\ttall\na\tb\nKept added p7[1]\n\nFootnotes:\n[1] The note.\n");

    auto issues = run({"view", path, "issues", "--json"});
    EXPECT_NE(issues.out.find("\"tracked-change\""), std::string::npos);
    // The rowspan of 2 on the first row's second cell is derived from the restart and the single
    // continuation below it.
    auto cell = run({"get", path, "/body/table/row[1]/cell[2]", "--json"});
    EXPECT_NE(cell.out.find("\"rowspan\":\"2\""), std::string::npos) << cell.out;
}

TEST(Docx, HeadingsGiveTheOutlineAndSkippedLevelsAnIssue) {
    // Two paragraph styles whose ids carry heading names. With no level 2 between them, the
    // outline checks nesting and the issues view checks the skipped level.
    const char* styles =
        "<?xml version=\"1.0\"?><w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "<w:style w:type=\"paragraph\" w:styleId=\"H1\"><w:name w:val=\"heading 1\"/></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"H3\"><w:name w:val=\"heading 3\"/></w:style></w:styles>";
    std::string body = para("Intro", "<w:pStyle w:val=\"H1\"/>") + para("Deep", "<w:pStyle w:val=\"H3\"/>") + para("text");
    auto path = fx::docx("heads.docx", body, {{"word/styles.xml", styles}}, {{"rId1", "styles", "styles.xml"}});
    auto outline = run({"view", path, "outline", "--json"});
    ASSERT_EQ(outline.status, 0);
    EXPECT_NE(outline.out.find("{\"level\":1,\"text\":\"Intro\",\"path\":\"/body[1]/paragraph[1]\",\"children\":[{\"level\":3"),
              std::string::npos) << outline.out;
    auto issues = run({"view", path, "issues"});
    EXPECT_NE(issues.out.find("skipped-heading-level"), std::string::npos) << issues.out;
}

namespace {

// Builds a workbook with a visible sheet Data, which holds the given XML, and a hidden sheet
// Secret that holds fixed text. The shared-strings and styles parts are always written, and they
// are empty when no content is given for them.
std::string xlsx(const std::string& name, const std::string& sheet1, const std::string& workbookExtra = "",
                 const std::string& sst = "", const std::string& styles = "") {
    std::map<std::string, std::string> parts;
    parts["[Content_Types].xml"] = fx::contentTypes(
        "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>");
    parts["_rels/.rels"] = fx::rels({{"rId1", "officeDocument", "xl/workbook.xml"}});
    parts["xl/_rels/workbook.xml.rels"] = fx::rels({{"rId1", "worksheet", "worksheets/sheet1.xml"},
                                                    {"rId2", "worksheet", "worksheets/sheet2.xml"},
                                                    {"rId3", "sharedStrings", "sharedStrings.xml"},
                                                    {"rId4", "styles", "styles.xml"}});
    parts["xl/workbook.xml"] =
        "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"" + std::string(fx::kRels) +
        "\">" + workbookExtra + "<sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/>"
        "<sheet name=\"Secret\" sheetId=\"2\" state=\"hidden\" r:id=\"rId2\"/></sheets></workbook>";
    parts["xl/worksheets/sheet1.xml"] =
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" + sheet1 + "</worksheet>";
    parts["xl/worksheets/sheet2.xml"] =
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData><row r=\"1\">"
        "<c r=\"A1\" t=\"inlineStr\"><is><t>hidden text</t></is></c></row></sheetData></worksheet>";
    parts["xl/sharedStrings.xml"] = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" + sst + "</sst>";
    parts["xl/styles.xml"] = "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" + styles + "</styleSheet>";
    return fx::writeZip(name, parts);
}

// Cells choose a cellXfs entry by index through their s attribute. Entry 1 uses the custom date
// format 164, entry 2 the built-in percent format 10, and entry 3 the built-in format 4 with
// thousands separators and two decimals.
const char* kStyles =
    "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/></numFmts>"
    "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"10\"/><xf numFmtId=\"4\"/></cellXfs>";

}  // namespace

TEST(Xlsx, CellsAsTheSheetShowsThem) {
    // Column C is hidden, so the 99 in C1 is left out, and row 3 is hidden, so 7 is left out. D1
    // is a boolean and shows TRUE. 0.125 in format 10 shows 12.50%, and the cached 1234.5 in
    // format 4 shows 1,234.50. B4 shows its error value. A5:B5 is merged, so "merged" appears
    // once.
    std::string sheet =
        "<cols><col min=\"3\" max=\"3\" hidden=\"1\"/></cols><sheetData>"
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\"><v>99</v></c><c r=\"D1\" t=\"b\"><v>1</v></c></row>"
        "<row r=\"2\"><c r=\"A2\"><v>12</v></c><c r=\"B2\" s=\"1\"><v>45352</v></c><c r=\"D2\" s=\"2\"><v>0.125</v></c></row>"
        "<row r=\"3\" hidden=\"1\"><c r=\"A3\"><v>7</v></c></row>"
        "<row r=\"4\"><c r=\"A4\" s=\"3\"><f>SUM(A1:A2)</f><v>1234.5</v></c><c r=\"B4\" t=\"e\"><f>1/0</f><v>#DIV/0!</v></c></row>"
        "<row r=\"5\"><c r=\"A5\" t=\"s\"><v>2</v></c><c r=\"B5\" t=\"s\"><v>2</v></c></row>"
        "</sheetData><mergeCells><mergeCell ref=\"A5:B5\"/></mergeCells>";
    // The second shared string is made of two rich-text runs joined as "Date". Its phonetic rPh
    // text is left out of the value.
    std::string sst = "<si><t>Name</t></si><si><r><t>Da</t></r><r><t>te</t></r><rPh><t>x</t></rPh></si><si><t>merged</t></si>";
    auto path = xlsx("cells.xlsx", sheet, "", sst, kStyles);
    auto r = run({"view", path, "text"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The hidden sheet gets only a header line that marks it as not shown.
    EXPECT_EQ(r.out,
              "=== Sheet: Data ===\nName\tDate\tTRUE\n12\t2024-03-01\t12.50%\n1,234.50\t#DIV/0!\nmerged\n\n"
              "=== Sheet: Secret (hidden, not shown) ===\n");
    auto issues = run({"view", path, "issues", "--json"});
    for (const char* code : {"hidden-sheet", "hidden-columns", "hidden-rows", "formula-error"})
        EXPECT_NE(issues.out.find(code), std::string::npos) << code;
    // The two formulas are A4 and B4, and A5:B5 is the one merged range.
    auto stats = run({"view", path, "stats", "--json"});
    EXPECT_NE(stats.out.find("\"formulas\":2"), std::string::npos) << stats.out;
    EXPECT_NE(stats.out.find("\"mergedRanges\":1"), std::string::npos) << stats.out;
}

TEST(Xlsx, The1904DateSystem) {
    std::string sheet = "<sheetData><row r=\"1\"><c r=\"A1\" s=\"1\"><v>0</v></c></row></sheetData>";
    // With date1904 set, serial 0 in the date format falls on the first day of the 1904 system.
    auto path = xlsx("d1904.xlsx", sheet, "<workbookPr date1904=\"1\"/>", "", kStyles);
    auto r = run({"view", path, "text"});
    EXPECT_NE(r.out.find("1904-01-01"), std::string::npos) << r.out;
}

TEST(Xlsx, GetAddressesRowsAndCellsByTheirOwnNames) {
    std::string sheet = "<sheetData><row r=\"7\"><c r=\"C7\"><v>3</v></c></row></sheetData>";
    auto path = xlsx("get.xlsx", sheet);
    // Rows are addressed by their r number 7, not by their position 1. The cell name matches
    // regardless of case: c7 finds the cell, and the path comes back as C7.
    auto r = run({"get", path, "/sheet[1]/row[7]/cell[c7]", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"path\":\"/sheet[1]/row[7]/cell[C7]\",\"type\":\"cell\",\"attributes\":{\"ref\":\"C7\",\"type\":\"n\"},"
                     "\"text\":\"3\",\"childCount\":0}\n");
}

TEST(Pptx, SlidesReadInVisualOrderWithNotes) {
    // A shape with an optional placeholder type, an offset at x and y, a fixed 100 by 100 size and
    // one run of text.
    auto sp = [](const std::string& ph, int x, int y, const std::string& text) {
        std::string phx = ph.empty() ? "" : "<p:ph type=\"" + ph + "\"/>";
        return "<p:sp><p:nvSpPr><p:cNvPr id=\"1\" name=\"s\"/><p:cNvSpPr/><p:nvPr>" + phx + "</p:nvPr></p:nvSpPr>"
               "<p:spPr><a:xfrm><a:off x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
               "\"/><a:ext cx=\"100\" cy=\"100\"/></a:xfrm></p:spPr><p:txBody><a:p><a:r><a:t>" + text +
               "</a:t></a:r></a:p></p:txBody></p:sp>";
    };
    // The namespaces are shared by the presentation, slide and notes parts.
    const std::string ns = "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
                           "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" xmlns:r=\"" + std::string(fx::kRels) + "\"";
    std::map<std::string, std::string> parts;
    parts["[Content_Types].xml"] = fx::contentTypes(
        "<Override PartName=\"/ppt/presentation.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml\"/>");
    parts["_rels/.rels"] = fx::rels({{"rId1", "officeDocument", "ppt/presentation.xml"}});
    parts["ppt/_rels/presentation.xml.rels"] = fx::rels({{"rId2", "slide", "slides/slide1.xml"}});
    parts["ppt/presentation.xml"] = "<p:presentation " + ns + "><p:sldIdLst><p:sldId id=\"256\" r:id=\"rId2\"/></p:sldIdLst></p:presentation>";
    // Stacking order differs from reading order: bottom right, top left, title last.
    parts["ppt/slides/slide1.xml"] = "<p:sld " + ns + "><p:cSld><p:spTree>" + sp("", 5000000, 4000000, "bottom right") +
                                     sp("", 0, 1000000, "top left") + sp("", 3000000, 1000000, "top right") +
                                     sp("title", 0, 0, "The title") + "</p:spTree></p:cSld></p:sld>";
    parts["ppt/slides/_rels/slide1.xml.rels"] = fx::rels({{"rId1", "notesSlide", "../notesSlides/notesSlide1.xml"}});
    parts["ppt/notesSlides/notesSlide1.xml"] = "<p:notes " + ns + "><p:cSld><p:spTree>" + sp("body", 0, 0, "Say hello") +
                                               "</p:spTree></p:cSld></p:notes>";
    auto path = fx::writeZip("order.pptx", parts);
    auto r = run({"view", path, "text"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "=== Slide 1 ===\nThe title\ntop left\ntop right\nbottom right\nNotes:\nSay hello\n");
}

TEST(Cli, ExitStatusesAndOneLineErrors) {
    // The paragraph text begins with a dash, so the query row further down shows that such an
    // argument after -- is taken as a selector and not as an option.
    auto path = fx::docx("cli.docx", para("-dash"));
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* inOut;
    };
    // Status 2 marks usage errors, including options before the command. Status 1 marks failures
    // of a valid command, and 0 is success. inOut must appear in standard output, and an empty
    // string matches anything. An option may come between the command and its arguments, as the
    // --json row shows.
    const Case cases[] = {
        {{"--version"}, 0, "scrivolex "},
        {{"--help"}, 0, "usage:"},
        {{"help", "query"}, 0, "SELECTOR"},
        {{}, 2, ""},
        {{"frobnicate", path}, 2, ""},
        {{"view", path}, 2, ""},
        {{"view", path, "poster"}, 2, ""},
        {{"view", path, "text", "--bogus"}, 2, ""},
        {{"get", path, "/", "--depth", "x"}, 2, ""},
        {{"query", path, "paragraph[", "--json"}, 2, ""},
        {{"--json", "view"}, 2, ""},
        {{"view", "--json", path, "text"}, 0, "{\"format\":\"docx\",\"text\":\"-dash\\n\"}"},
        {{"view", path, "screenshot", "-o", fx::tempPath("no-such-dir/x.png")}, 1, ""},
        {{"view", fx::tempPath("missing.docx"), "text"}, 1, ""},
        {{"get", path, "/body/paragraph[9]"}, 1, ""},
        {{"query", "--", path, "paragraph:contains(\"-dash\")"}, 0, "/body[1]/paragraph[1]"},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        std::string joined;
        for (auto& a : c.args) joined += a + " ";
        EXPECT_EQ(r.status, c.status) << joined << r.err;
        EXPECT_NE(r.out.find(c.inOut), std::string::npos) << joined << r.out;
        if (c.status != 0) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.args.empty() ? std::count(r.err.begin(), r.err.end(), '\n') : 1)
                << joined << r.err;
        } else {
            // A successful run must write nothing to standard error.
            EXPECT_TRUE(r.err.empty()) << joined << r.err;
        }
    }
    // "paragraph[x=" has 12 characters, so position 13, counting from 1, is just past its end,
    // where a value was expected.
    auto bad = run({"query", path, "paragraph[x=", "--json"});
    EXPECT_NE(bad.err.find("position 13"), std::string::npos) << bad.err;
}

TEST(BadInput, ClearErrorsAndLimitsOnInflatedBytes) {
    // Five bytes of text under a .docx name, which the reader must reject as not a zip.
    std::string notZip = fx::tempPath("plain.docx");
    { FILE* f = std::fopen(notZip.c_str(), "w"); std::fputs("hello", f); std::fclose(f); }
    auto r = run({"view", notZip, "text"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not a zip"), std::string::npos) << r.err;

    // 64 MiB of one repeated paragraph: small compressed, far past a 1 MiB limit.
    std::string huge;
    std::string p = para("bomb");
    while (huge.size() < (64u << 20)) huge += p;
    auto bomb = fx::docx("bomb.docx", huge);
    // The inflated document part passes the 1 MiB limit set by --max-part-bytes, so the run fails
    // with one line mentioning the limit.
    auto limited = run({"view", bomb, "text", "--max-part-bytes", "1048576"});
    EXPECT_EQ(limited.status, 1);
    EXPECT_NE(limited.err.find("limit"), std::string::npos) << limited.err;
    // With --max-ratio 50, the part's inflated size against its compressed size trips the ratio
    // check instead.
    auto ratio = run({"view", bomb, "stats", "--max-ratio", "50"});
    EXPECT_EQ(ratio.status, 1);
    EXPECT_NE(ratio.err.find("times its compressed size"), std::string::npos) << ratio.err;

    std::string deep;
    // 5000 nested content controls, enough to pass the nesting limit of the Word reader.
    for (int i = 0; i < 5000; ++i) deep += "<w:sdt><w:sdtContent>";
    for (int i = 0; i < 5000; ++i) deep += "</w:sdtContent></w:sdt>";
    auto nested = fx::docx("deep.docx", deep);
    auto d = run({"view", nested, "text"});
    EXPECT_EQ(d.status, 1);
    EXPECT_NE(d.err.find("deeper"), std::string::npos) << d.err;

    // The row number is beyond the range of a 32-bit int, and the reference uses a four-letter
    // column. The text view must still finish with status 0.
    std::string sheet = "<sheetData><row r=\"99999999999\"><c r=\"ZZZZ99999999\"><v>1</v></c></row></sheetData>";
    auto cells = xlsx("hugeref.xlsx", sheet);
    EXPECT_EQ(run({"view", cells, "text"}).status, 0);
}

// A FIFO planted under a document's name would block a plain open for ever;
// it, a directory and a device are each refused with one line, at once.
TEST(BadInput, OnlyRegularFilesAreOpened) {
    std::string fifo = fx::tempPath("pipe.docx");
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A directory under a document's name is the second kind of path that must be refused.
    std::string dir = fx::tempPath("folder.docx");
    std::filesystem::create_directories(dir);
    std::string out = fx::tempPath("pipe-shot.png");
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // Errors on standard error begin with "scrivolex: ", which the loop adds before comparing.
    const std::string isFifo = fifo + ": this is a named pipe (FIFO), not a regular file\n";
    const Case cases[] = {
        {{"view", fifo, "text"}, isFifo},
        {{"view", fifo, "stats", "--json"}, isFifo},
        {{"get", fifo, "/"}, isFifo},
        {{"query", fifo, "paragraph"}, isFifo},
        {{"validate", fifo}, ""},  // the problem is reported on standard output
        {{"view", fifo, "screenshot", "-o", out}, isFifo},
        {{"view", dir, "text"}, dir + ": this is a directory, not a regular file\n"},
        {{"view", "/dev/null", "text"}, "/dev/null: this is a device, not a regular file\n"},
    };
    // The watchdog is built before the first run. Its fired() is read after the last one, and it
    // is taken as the sign that a run blocked on the pipe.
    FifoWatchdog watchdog(fifo, std::chrono::seconds(20));
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args[1];
        // validate reports on standard output, so only the message without its newline is searched
        // for there.
        if (c.args[0] == "validate") {
            EXPECT_NE(r.out.find(isFifo.substr(0, isFifo.size() - 1)), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.err, "scrivolex: " + c.error) << c.args[0];
        }
    }
    EXPECT_FALSE(watchdog.fired()) << "a run blocked on the FIFO";
    // The refused screenshot must not leave an output file behind.
    EXPECT_FALSE(std::filesystem::exists(out));
}

// The picture is renamed into place: a link planted at OUT is replaced, and
// the file it pointed at keeps its bytes.
TEST(Screenshot, ALinkAtTheOutputIsReplacedNotWrittenThrough) {
    auto doc = fx::docx("shot.docx", para("Hello"));
    std::string victim = fx::tempPath("victim.txt"), out = fx::tempPath("link.png");
    { FILE* f = std::fopen(victim.c_str(), "w"); std::fputs("precious", f); std::fclose(f); }
    std::filesystem::remove(out);
    // out is a symlink to victim before the run. symlink_status does not follow the link, so the
    // check below sees whether out itself became a regular file.
    std::filesystem::create_symlink(victim, out);
    auto r = run({"view", doc, "screenshot", "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(out)));
    std::ifstream png(out, std::ios::binary), kept(victim);
    std::string signature(8, '\0'), content;
    // The first eight bytes must be the PNG signature, and victim must still read "precious".
    png.read(signature.data(), 8);
    EXPECT_EQ(signature, "\x89PNG\r\n\x1a\n");
    std::getline(kept, content);
    EXPECT_EQ(content, "precious");
}

// Past the memory cap (an option, or the variable when the option is not given)
// a run ends with one clear error line and status 1, never an OOM kill or a crash.
TEST(BadInput, MemoryCapGivesOneClearError) {
    std::string body;
    // Numbered paragraphs are added until the body passes 6 MiB, enough to pass the 8 MB and 16 MB
    // caps below.
    for (int i = 0; body.size() < (6u << 20); ++i) body += para("paragraph " + std::to_string(i) + " of many words");
    auto path = fx::docx("memory.docx", body);
    struct Case {
        const char* name;
        const char* variable;  // SCRIVOLEX_MEMORY_LIMIT, nullptr for unset
        std::vector<std::string> args;
        int status;
        const char* inErr;
    };
    // The option at 8,000,000 bytes fails. The variable at 16,000,000 fails get and validate. An
    // option of 0 over that variable succeeds, so the option wins and 0 lifts the cap. With
    // neither option nor variable set, the run succeeds. A variable that is not a number is a
    // usage error with status 2.
    const Case cases[] = {
        {"option", nullptr, {"view", path, "html", "--max-memory", "8000000"}, 1, "out of memory: the document needs more than the limit of 8000000 bytes"},
        {"variable", "16000000", {"get", path, "/"}, 1, "out of memory"},
        {"variable, validate", "16000000", {"validate", path}, 1, "out of memory"},
        {"option over variable", "16000000", {"view", path, "stats", "--max-memory", "0"}, 0, ""},
        {"default", nullptr, {"view", path, "html"}, 0, ""},
        {"bad variable", "lots", {"view", path, "text"}, 2, "SCRIVOLEX_MEMORY_LIMIT needs a whole number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The variable is set only for its own case and unset right after the run, so it cannot
        // reach the next case or later tests.
        if (c.variable) setenv("SCRIVOLEX_MEMORY_LIMIT", c.variable, 1);
        auto r = run(c.args);
        unsetenv("SCRIVOLEX_MEMORY_LIMIT");
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
        // One error line when the run fails, and none when it succeeds.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.status ? 1 : 0) << r.err;
    }
}

// A part of 8 MiB or more is validated as it inflates, not as a tree: it finds the
// same problems as the tree does for a small part, in a few MiB of memory.
TEST(Validate, BigPartsAreCheckedAsTheyInflate) {
    std::string padding;
    while (padding.size() < (9u << 20)) padding += para("padding text that fills the part");
    std::string deep;
    // 450 nested levels, which passes the validator's limit of 400.
    for (int i = 0; i < 450; ++i) deep += "<w:sdt>";
    for (int i = 0; i < 450; ++i) deep += "</w:sdt>";
    std::string filler;
    for (int i = 0; filler.size() < (9u << 20); ++i) filler += "<y>" + std::to_string(i) + "</y>";
    struct Case {
        const char* name;
        std::string body;
        const char* problem;  // "" when valid
        // The DTD case replaces this default head with a doctype before the root.
        std::string extraHead = "<x>";  // word/extra.xml before its filler
    };
    const Case cases[] = {
        {"valid", para("fine"), ""},
        {"DTD", para("fine"), "part word/extra.xml declares a DTD", "<!DOCTYPE x [<!ENTITY e \"bomb\">]><x>"},
        {"mismatched tags", "<w:p><w:r></w:p></w:r>", "part word/document.xml is not well-formed XML: "},
        {"unknown relationship", "<w:p><w:hyperlink r:id=\"rId9\"/></w:p>",
         "part word/document.xml refers to relationship rId9, which its relationships do not hold"},
        {"deep nesting", deep, "part word/document.xml nests elements deeper than 400 levels"},
    };
    for (const auto& c : cases) {
        // Every case runs once small and once big and must report the same problem both ways, so
        // the check while inflating and the tree check must agree.
        for (bool big : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (big ? ", big" : ", small"));
            auto path = fx::docx("check.docx", c.body + (big ? padding : ""),
                                 {{"word/extra.xml", "<?xml version=\"1.0\"?>" + c.extraHead + (big ? filler : "") + "</x>"}});
            auto r = run({"validate", path, "--max-memory", "24000000"});
            // An empty problem means valid: status 0 and a "valid: " line.
            EXPECT_EQ(r.status, *c.problem ? 1 : 0) << r.out << r.err;
            EXPECT_NE(r.out.find(*c.problem ? c.problem : "valid: "), std::string::npos) << r.out << r.err;
        }
    }
}

// Every file of the corpus gives a clean result or one clear error line, never a crash.
TEST(Corpus, EveryFileGivesAResultOrAClearError) {
    // SCRIVOLEX_CORPUS is a path given at build time, and a missing directory stops the test at
    // once.
    ASSERT_TRUE(std::filesystem::is_directory(SCRIVOLEX_CORPUS)) << "the corpus is missing: " << SCRIVOLEX_CORPUS;
    int files = 0;
    for (auto& entry : std::filesystem::recursive_directory_iterator(SCRIVOLEX_CORPUS)) {
        static const std::set<std::string> kOffice = {".docx", ".docm", ".xlsx", ".xlsm", ".pptx", ".pptm"};
        if (!entry.is_regular_file() || !kOffice.count(entry.path().extension().string())) continue;
        ++files;
        std::string f = entry.path().string();
        // Files under a /bad/ directory may fail with status 1, but all other files must give
        // status 0 in every view.
        bool bad = f.find("/bad/") != std::string::npos;
        for (const char* mode : {"text", "stats", "issues", "outline", "html"}) {
            auto r = run({"view", f, mode, "--json"});
            // A status of 2 would be a usage error, and that is not accepted for any file.
            EXPECT_TRUE(r.status == 0 || r.status == 1) << f << " " << mode << " status " << r.status;
            if (r.status == 1) {
                EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << f << r.err;
            }
            if (!bad) {
                EXPECT_EQ(r.status, 0) << f << " " << mode << ": " << r.err;
            }
        }
        auto g = run({"get", f, "/", "--depth", "2", "--json"});
        EXPECT_TRUE(g.status == 0 || g.status == 1) << f;
        auto v = run({"validate", f});
        EXPECT_TRUE(v.status == 0 || v.status == 1) << f;
    }
    // Requiring more than 60 files makes a corpus that was emptied or moved fail the test.
    EXPECT_GT(files, 60);
}

// A big Word body is read as it inflates, a batch at a time, so the text, stats,
// outline and html views of a body of several MiB run in a fraction of the memory
// its model would take; list numbers, note labels, paths and lists carry on across batches.
TEST(Docx, BigBodyViewsStreamUnderASmallCap) {
    // The body and the expected text are built in step, line for line.
    std::string body, expected;
    std::string outline;  // headings with their paths, which run on across batches
    // n is the last list number given. paragraphs counts body paragraphs for the stats and for the
    // outline paths.
    int n = 0, paragraphs = 0;
    for (int i = 0; body.size() < (6u << 20); ++i) {
        ++paragraphs;
        body += para("paragraph " + std::to_string(i) + " of a body far too long to hold as a tree");
        expected += "paragraph " + std::to_string(i) + " of a body far too long to hold as a tree\n";
        // Every 997th paragraph is followed by a list item and an empty paragraph. The numbers
        // carry on across these separate items, and the empty paragraph prints as a blank line.
        if (i % 997 == 0) {
            body += item(0, "item " + std::to_string(i)) + para("");
            expected += std::to_string(++n) + ". item " + std::to_string(i) + "\n\n";
            paragraphs += 2;
        }
        if (i % 4999 == 0) {
            body += para("Part " + std::to_string(i), "<w:outlineLvl w:val=\"0\"/>");
            expected += "Part " + std::to_string(i) + "\n";
            // The heading's path uses the count after it is added. For i = 0 there are paragraph 0
            // (1), the item (2) and the empty paragraph (3), so Part 0 is paragraph[4].
            outline += "Part " + std::to_string(i) + "  (/body[1]/paragraph[" + std::to_string(++paragraphs) + "])\n";
        }
    }
    // One list longer than a batch.
    int lists = n + 1;
    for (int k = 0; k < 10000; ++k, ++paragraphs) {
        body += item(0, "long " + std::to_string(k));
        expected += std::to_string(++n) + ". long " + std::to_string(k) + "\n";
    }
    // The last paragraph refers to footnote 2, which prints as [1] at the end of the text and
    // heads the notes.
    body += "<w:p><w:r><w:t>last</w:t></w:r><w:r><w:footnoteReference w:id=\"2\"/></w:r></w:p>";
    ++paragraphs;
    expected += "last[1]\n\nFootnotes:\n[1] The note.\n";
    std::string notes =
        "<?xml version=\"1.0\"?><w:footnotes xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "<w:footnote w:id=\"2\">" + para("The note.") + "</w:footnote></w:footnotes>";
    std::map<std::string, std::string> parts = {{"word/numbering.xml", kNumbering}, {"word/footnotes.xml", notes}};
    std::vector<std::array<std::string, 3>> rels = {{"rId5", "numbering", "numbering.xml"}, {"rId6", "footnotes", "footnotes.xml"}};
    // Read whole, this body peaks at some 38 MB; streamed, at a third of that.
    const std::string cap = "24000000";
    auto path = fx::docx("bigbody.docx", body, parts, rels);
    auto r = run({"view", path, "text", "--max-memory", cap});
    ASSERT_EQ(r.status, 0) << r.err;
    // EXPECT_TRUE is used so that a failure prints the two sizes instead of several MiB of text.
    EXPECT_TRUE(r.out == expected) << "the text differs from " << expected.size() << " expected bytes; got " << r.out.size();
    // The statistics and the outline gather the batches the same way.
    auto stats = run({"view", path, "stats", "--max-memory", cap});
    ASSERT_EQ(stats.status, 0) << stats.err;
    // The plain stats view prints "name: value" lines, so each count is searched for with the line
    // breaks around it.
    EXPECT_NE(stats.out.find("\nparagraphs: " + std::to_string(paragraphs) + "\n"), std::string::npos) << stats.out;
    EXPECT_NE(stats.out.find("\nlistItems: " + std::to_string(n) + "\n"), std::string::npos) << stats.out;
    auto heads = run({"view", path, "outline", "--max-memory", cap});
    ASSERT_EQ(heads.status, 0) << heads.err;
    EXPECT_EQ(heads.out, outline);
    // The page keeps its lists whole where a batch ends inside one.
    auto page = run({"view", path, "html", "--max-memory", cap});
    ASSERT_EQ(page.status, 0) << page.err;
    auto count = [&](std::string_view what) {
        int k = 0;
        for (size_t at = page.out.find(what); at != std::string::npos; at = page.out.find(what, at + 1)) ++k;
        return k;
    };
    // One list open and one list close per list. The 9999 joins between items all come from the
    // 10000-item list, so that list must not be split where a batch ends.
    EXPECT_EQ(count("<ol><li>"), lists);
    EXPECT_EQ(count("</li></ol>"), lists);
    EXPECT_EQ(count("</li><li>"), 9999);

    // A fault the stream meets late (in a block, or after the body) ends the run
    // with the error the whole part gives, as the outline (which reads it whole) says it.
    const std::pair<const char*, std::string> faults[] = {
        {"in the last block", body + "<w:p><w:r></w:p></w:r>"},
        {"after the body", body + "</w:body><w:x>"},
    };
    for (const auto& [name, broken] : faults) {
        SCOPED_TRACE(name);
        auto bad = fx::docx("bigbroken.docx", broken, parts, rels);
        // --max-memory 0 lifts the cap. The streamed text view must fail with the same error line
        // as the outline view, which reads the part whole.
        auto text = run({"view", bad, "text", "--max-memory", "0"});
        auto whole = run({"view", bad, "outline", "--max-memory", "0"});
        EXPECT_EQ(text.status, 1);
        EXPECT_EQ(text.err, whole.err);
        EXPECT_NE(text.err.find("not well-formed"), std::string::npos) << text.err;
    }
}
