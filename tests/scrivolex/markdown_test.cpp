// The Markdown view: the shared writers as tables of cases, one small Word
// document per construct through the real tool, and the corpus (every block's
// path found again, no document crashing the view).
#include <gtest/gtest.h>

#include <filesystem>

#include "fixture.h"
#include "readers/reader.h"
#include "views/markdown_write.h"
#include "views/views.h"

namespace {

// mdEscape covers inline markup only: *, [, ], `, <, ~ and the backslash each get a backslash. &
// is escaped only where it starts an entity, so "AT&T" stays while "&amp;" and "&#169;" do not.
// Underscores are escaped only at word edges, so "snake_case" survives. Parentheses and a bare >
// stay as they are. Line-start markers such as "#" or "1." are left to mdBlockText.
TEST(MarkdownWrite, EscapesWhatMarkdownWouldReadAsMarkup) {
    // Each case pairs an input with the exact expected output. Streaming c.in after the check
    // names the failing input in the report.
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"plain text, 1 + 1", "plain text, 1 + 1"},
        {"a*b* [x](y) `c` <b> ~s~ back\\slash", "a\\*b\\* \\[x\\](y) \\`c\\` \\<b> \\~s\\~ back\\\\slash"},
        {"snake_case stays, _lead and trail_ do not", "snake_case stays, \\_lead and trail\\_ do not"},
        {"AT&T &amp; &#169;", "AT&T \\&amp; \\&#169;"},
        {"# and > and 1. inside a line", "# and > and 1. inside a line"},
    };
    for (auto& c : cases) EXPECT_EQ(scx::mdEscape(c.in), c.want) << c.in;
}

// mdBlockText escapes only what would open a block at the start of a line. The markers #, >, - and
// + take a backslash, and for ordered markers the backslash goes after the digits, so "12."
// becomes "12\." even with four digits. A run of --- or === is escaped as well. "-5 degrees" is
// left alone because the dash is not followed by a space. Leading spaces are dropped, so "
// indented" cannot turn into an indented code block. Each newline becomes a backslash-newline hard
// break, and the line after it is escaped again, as "# three" shows.
TEST(MarkdownWrite, BlockTextEscapesLineStartsAndKeepsBreaks) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"# not a heading", "\\# not a heading"},
        {"> not a quote", "\\> not a quote"},
        {"- not an item", "\\- not an item"},
        {"+ not an item", "\\+ not an item"},
        {"12. not numbered", "12\\. not numbered"},
        {"3) nor this", "3\\) nor this"},
        {"1999. a year", "1999\\. a year"},
        {"---", "\\---"},
        {"===", "\\==="},
        {"-5 degrees", "-5 degrees"},
        {"    indented", "indented"},
        {"one\ntwo\n# three", "one\\\ntwo\\\n\\# three"},
    };
    // Every row runs through the same call, so adding a case needs only a new pair above.
    for (auto& c : cases) EXPECT_EQ(scx::mdBlockText(c.in), c.want) << c.in;
}

// mdCode picks a fence longer than any run of backticks inside the text, so "a `b` c" gets two
// backticks. Content that begins with a backtick gets a space of padding on each side. Empty input
// gives an empty string, not an empty span. mdLinkTarget percent-encodes the space and both
// parentheses (space to %20, "(" to %28, ")" to %29) and leaves a bare fragment such as "#anchor"
// untouched.
TEST(MarkdownWrite, CodeSpansAndLinkTargets) {
    EXPECT_EQ(scx::mdCode("x_y*"), "`x_y*`");
    EXPECT_EQ(scx::mdCode("a `b` c"), "``a `b` c``");
    EXPECT_EQ(scx::mdCode("`edge"), "`` `edge ``");
    EXPECT_EQ(scx::mdCode(""), "");
    EXPECT_EQ(scx::mdLinkTarget("https://x.org/a b(1)"), "https://x.org/a%20b%281%29");
    EXPECT_EQ(scx::mdLinkTarget("#anchor"), "#anchor");
}

// In mdTable the first row becomes the header, and shorter rows are padded to the widest row: the
// one-cell second row gains an empty cell "|  |". Pipes are escaped and newlines become <br>. No
// rows gives an empty string. A cell ending in a backslash gets an extra space, so the backslash
// cannot escape the closing pipe.
TEST(MarkdownWrite, Tables) {
    EXPECT_EQ(scx::mdTable({{"a", "b|c"}, {"line\nbreak"}}), "| a | b\\|c |\n| --- | --- |\n| line<br>break |  |");
    EXPECT_EQ(scx::mdTable({}), "");
    EXPECT_EQ(scx::mdTable({{"ends in \\"}}), "| ends in \\  |\n| --- |");
    // An MdCell is built from text, colspan, rowspan and a header flag, as the th with colspan="2"
    // shows. Special characters are HTML-escaped ("<" to &lt;, "&" to &amp;), newlines become
    // <br>, and spans of 1 are not written.
    std::vector<std::vector<scx::MdCell>> rows(2);
    rows[0].push_back({"Head", 2, 1, true});
    rows[1].push_back({"a<b & c", 1, 1});
    rows[1].push_back({"x\ny", 1, 1});
    EXPECT_EQ(scx::mdHtmlTable(rows),
              "<table>\n<tr><th colspan=\"2\">Head</th></tr>\n<tr><td>a&lt;b &amp; c</td><td>x<br>y</td></tr>\n</table>");
    // Giving "a<b & c" a rowspan of 2 means the third row starts under it. That row's first cell,
    // built with its fifth field true, is left out of the HTML entirely, so only "z" appears.
    rows[1][0].rowspan = 2;
    rows.push_back({scx::MdCell{"", 1, 1, false, true}, scx::MdCell{"z"}});
    EXPECT_EQ(scx::mdHtmlTable(rows), "<table>\n<tr><th colspan=\"2\">Head</th></tr>\n"
                                      "<tr><td rowspan=\"2\">a&lt;b &amp; c</td><td>x<br>y</td></tr>\n<tr><td>z</td></tr>\n</table>");
}

// MarkdownBlocks keeps one block per add call, as a path plus its Markdown. Empty Markdown is
// dropped, so four adds leave three blocks. A true third argument joins the block to the previous
// one with a single newline instead of a blank line. The joined text ends in one newline, and an
// empty set joins to "".
TEST(MarkdownWrite, BlocksJoinWithBlankLinesOrTight) {
    scx::MarkdownBlocks b;
    b.add("/a", "one");
    b.add("/b", "");  // nothing to show: left out
    b.add("/c", "- x");
    b.add("/d", "- y", true);
    EXPECT_EQ(b.blocks.size(), 3u);
    EXPECT_EQ(b.joined(), "one\n\n- x\n- y\n");
    EXPECT_EQ(scx::MarkdownBlocks{}.joined(), "");
}

// ---- Word documents, one construct each ----

const std::string kMathNs = "xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\"";

// Builds a w:p element, with a w:pPr only when paragraph properties are given.
std::string p(const std::string& inner, const std::string& pPr = "") {
    return "<w:p>" + (pPr.empty() ? "" : "<w:pPr>" + pPr + "</w:pPr>") + inner + "</w:p>";
}
// Builds a w:r element whose text carries xml:space="preserve", so leading and trailing spaces in
// a run survive XML reading. The emphasis and footnote cases depend on those spaces.
std::string r(const std::string& text, const std::string& rPr = "") {
    return "<w:r>" + (rPr.empty() ? "" : "<w:rPr>" + rPr + "</w:rPr>") + "<w:t xml:space=\"preserve\">" + text +
           "</w:t></w:r>";
}
// Wraps a part's body in a root w: element that declares the w and r namespaces used by the
// helpers above.
std::string part(const std::string& root, const std::string& inner) {
    return "<?xml version=\"1.0\"?><w:" + root +
           " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" +
           inner + "</w:" + root + ">";
}
// Builds a list paragraph whose numPr ties it to a numbering instance and a level.
std::string item(const std::string& numId, int ilvl, const std::string& text) {
    return p(r(text), "<w:numPr><w:ilvl w:val=\"" + std::to_string(ilvl) + "\"/><w:numId w:val=\"" + numId + "\"/></w:numPr>");
}
// Builds one numbering level that starts at 1, with its number format and its level text pattern.
std::string lvl(int ilvl, const std::string& fmt, const std::string& text) {
    return "<w:lvl w:ilvl=\"" + std::to_string(ilvl) + "\"><w:start w:val=\"1\"/><w:numFmt w:val=\"" + fmt +
           "\"/><w:lvlText w:val=\"" + text + "\"/></w:lvl>";
}
std::string cell(const std::string& text, const std::string& tcPr = "") {
    return "<w:tc>" + (tcPr.empty() ? "" : "<w:tcPr>" + tcPr + "</w:tcPr>") + p(r(text)) + "</w:tc>";
}
std::string row(const std::string& cells) { return "<w:tr>" + cells + "</w:tr>"; }
std::string table(const std::string& rows) { return "<w:tbl>" + rows + "</w:tbl>"; }

// rId5 is an external hyperlink whose target contains a space, which the link case expects to see
// percent-encoded. rId7 points at an image under media/, which the image case expects rendered as
// word/media/cat.png.
std::string hyperlinkRels() {
    return "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId5\" Type=\"" + std::string(fx::kRels) +
           "/hyperlink\" Target=\"https://example.com/a b\" TargetMode=\"External\"/>"
           "<Relationship Id=\"rId7\" Type=\"" + std::string(fx::kRels) + "/image\" Target=\"media/cat.png\"/>"
           "</Relationships>";
}

// what names the case in failure messages. body is the document body XML and want is the exact
// stdout expected. parts maps package paths to extra part XML, and rels lists triples of id,
// relationship kind and target, as passed to fx::docx. The link and image cases supply the whole
// document rels part through parts instead.
struct WordCase {
    const char* what;
    std::string body;
    std::string want;
    std::map<std::string, std::string> parts = {};
    std::vector<std::array<std::string, 3>> rels = {};
};

// Every case is written to the same file name, packed with its parts, and run through the real
// command line as `view <path> markdown`. A non-zero exit reports the case and its stderr. The
// stdout is returned even then, so the comparison in the caller still shows what came out.
std::string markdownOf(const WordCase& c) {
    auto parts = c.parts;
    auto path = fx::docx("md.docx", c.body, parts, c.rels);
    auto run = fx::run({"view", path, "markdown"});
    EXPECT_EQ(run.status, 0) << c.what << ": " << run.err;
    return run.out;
}

// Each case's expected string is the complete stdout for that one-construct document, trailing
// newline included.
TEST(MarkdownWord, OneConstructEach) {
    // numId 1 maps to a decimal first level with a bullet second level. numId 2 maps to a
    // lowerLetter level with text "%1)". Since Markdown has no lettered lists, that one is
    // expected as bullets that carry their own letters, "- a) Alpha".
    const std::string numbering = part(
        "numbering", "<w:abstractNum w:abstractNumId=\"0\">" + lvl(0, "decimal", "%1.") + lvl(1, "bullet", "•") +
                         "</w:abstractNum><w:abstractNum w:abstractNumId=\"1\">" + lvl(0, "lowerLetter", "%1)") +
                         "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>"
                         "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"1\"/></w:num>");
    // A paragraph style whose run fonts are Consolas. Paragraphs in it are expected to merge into
    // a single fenced block rather than become inline code.
    const std::string styles = part(
        "styles", "<w:style w:type=\"paragraph\" w:styleId=\"Code\"><w:name w:val=\"Code\"/>"
                  "<w:rPr><w:rFonts w:ascii=\"Consolas\" w:hAnsi=\"Consolas\"/></w:rPr></w:style>");
    // A text box inside an anchored drawing. Its paragraph is expected after the anchoring
    // paragraph, as a quote marked "Text box".
    const std::string drawingBox =
        "<w:r><w:drawing><wp:anchor><a:graphic><a:graphicData><wps:wsp><wps:txbx><w:txbxContent>" + p(r("Boxed")) +
        "</w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></w:r>";
    // An inline picture whose alt text (descr) holds brackets. These are escaped inside the
    // image's alt text, and the blip's rId7 resolves through hyperlinkRels.
    const std::string picture =
        "<w:r><w:drawing><wp:inline><wp:docPr id=\"1\" name=\"Picture 1\" descr=\"A [cat]\"/><a:graphic><a:graphicData>"
        "<pic:pic><pic:blipFill><a:blip r:embed=\"rId7\"/></pic:blipFill></pic:pic></a:graphicData></a:graphic>"
        "</wp:inline></w:drawing></w:r>";
    // A fraction inside running text, expected as inline LaTeX "$\frac{a+b}{c}$".
    const std::string fraction = "<m:oMath " + kMathNs +
                                 "><m:f><m:num><m:r><m:t>a+b</m:t></m:r></m:num><m:den><m:r><m:t>c</m:t></m:r></m:den></m:f>"
                                 "</m:oMath>";
    // oMathPara gives a display block between $$ lines. sSup gives x^2, and a radical with degHide
    // and an empty degree gives \sqrt{y}.
    const std::string display = "<m:oMathPara " + kMathNs +
                                "><m:oMath><m:sSup><m:e><m:r><m:t>x</m:t></m:r></m:e><m:sup><m:r><m:t>2</m:t></m:r></m:sup>"
                                "</m:sSup><m:r><m:t>+</m:t></m:r><m:rad><m:radPr><m:degHide m:val=\"1\"/></m:radPr><m:deg/>"
                                "<m:e><m:r><m:t>y</m:t></m:r></m:e></m:rad></m:oMath></m:oMathPara>";
    // A matrix is not turned into LaTeX. Its text comes out as ordinary escaped Markdown, "\[1,
    // 0\]".
    const std::string matrix = "<m:oMath " + kMathNs +
                               "><m:m><m:mr><m:e><m:r><m:t>1</m:t></m:r></m:e><m:e><m:r><m:t>0</m:t></m:r></m:e></m:mr>"
                               "</m:m></m:oMath>";
    // Chart values through their format codes: the cache's, or a point's own.
    const std::string chart =
        "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
        "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><c:chart><c:title><c:tx><c:rich><a:p><a:r>"
        "<a:t>Shares</a:t></a:r></a:p></c:rich></c:tx></c:title><c:plotArea><c:barChart>"
        "<c:ser><c:tx><c:v>Share</c:v></c:tx><c:cat><c:strLit><c:ptCount val=\"2\"/><c:pt idx=\"0\"><c:v>Q1</c:v></c:pt>"
        "<c:pt idx=\"1\"><c:v>Q2</c:v></c:pt></c:strLit></c:cat><c:val><c:numRef><c:numCache><c:formatCode>0.0%</c:formatCode>"
        "<c:ptCount val=\"2\"/><c:pt idx=\"0\"><c:v>0.3915</c:v></c:pt><c:pt idx=\"1\"><c:v>0.5</c:v></c:pt></c:numCache>"
        "</c:numRef></c:val></c:ser>"
        "<c:ser><c:tx><c:v>Amount</c:v></c:tx><c:val><c:numRef><c:numCache><c:formatCode>#,##0</c:formatCode>"
        "<c:ptCount val=\"2\"/><c:pt idx=\"0\"><c:v>1234.5</c:v></c:pt><c:pt idx=\"1\" formatCode=\"0.00\"><c:v>2.675</c:v>"
        "</c:pt></c:numCache></c:numRef></c:val></c:ser>"
        "<c:ser><c:tx><c:v>Plain</c:v></c:tx><c:val><c:numLit><c:formatCode>General</c:formatCode><c:ptCount val=\"2\"/>"
        "<c:pt idx=\"0\"><c:v>8.200000000000001</c:v></c:pt><c:pt idx=\"1\"><c:v>x</c:v></c:pt></c:numLit></c:val></c:ser>"
        "</c:barChart></c:plotArea></c:chart></c:chartSpace>";
    // The chart is reached through rId20. The expected numbers, traced through each format code:
    // 0.3915 under 0.0% shows as 39.2%, and 1234.5 under #,##0 shows as 1,235. The second Amount
    // point's own 0.00 overrides the cache code, turning 2.675 into 2.68. General trims
    // 8.200000000000001 to 8.2, and the non-numeric "x" passes through. The strLit categories fill
    // the first column, whose header is empty.
    const std::string chartRun =
        "<w:r><w:drawing><wp:inline><wp:docPr id=\"2\" name=\"Chart 2\"/><a:graphic><a:graphicData>"
        "<c:chart xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" r:id=\"rId20\"/></a:graphicData>"
        "</a:graphic></wp:inline></w:drawing></w:r>";
    // Outline levels map to heading depth, with level 7 capped at six hashes. Bold and italic
    // marks close around text but leave trailing spaces outside. Footnote id 2 is renumbered [^1],
    // the endnote becomes [^i], and the separator footnote is skipped. Comment 2, which no
    // paragraph references, appears last and without an author. Inserted text is kept and deleted
    // text dropped. The header parts rId10 and rId11 hold the same text, yet "Top" is expected
    // once.
    const std::vector<WordCase> cases{
        {"headings at their outline levels",
         p(r("Intro"), "<w:outlineLvl w:val=\"0\"/>") + p(r("Deep"), "<w:outlineLvl w:val=\"2\"/>") +
             p(r("Seventh"), "<w:outlineLvl w:val=\"7\"/>") + p(r("C#"), "<w:outlineLvl w:val=\"1\"/>") + p(r("Body")),
         "# Intro\n\n### Deep\n\n###### Seventh\n\n## C\\#\n\nBody\n"},
        {"emphasis nests, blanks stay outside the marks",
         p(r("a ") + r("bold ", "<w:b/>") + r("both", "<w:b/><w:i/>") + r(" x ") + r("gone", "<w:strike/>") + r("m") +
           r("2", "<w:vertAlign w:val=\"superscript\"/>")),
         "a **bold *both*** x ~~gone~~m<sup>2</sup>\n"},
        {"monospace runs are code, not escaped",
         p(r("call ") + r("f(x_1, *p)", "<w:rFonts w:ascii=\"Courier New\" w:hAnsi=\"Courier New\"/>") + r(" now")),
         "call `f(x_1, *p)` now\n"},
        {"paragraphs in a monospace style are one fenced block",
         p(r("Before")) + p(r("int main() {"), "<w:pStyle w:val=\"Code\"/>") + p(r("  return 0;"), "<w:pStyle w:val=\"Code\"/>") +
             p(r("}"), "<w:pStyle w:val=\"Code\"/>") + p(r("After")),
         "Before\n\n```\nint main() {\n  return 0;\n}\n```\n\nAfter\n",
         {{"word/styles.xml", styles}}, {{"rId3", "styles", "styles.xml"}}},
        {"text that looks like markup is escaped",
         p(r("# not a heading")) + p(r("1. not a list")) + p(r("a*b [x] &lt;y&gt; snake_case")),
         "\\# not a heading\n\n1\\. not a list\n\na\\*b \\[x\\] \\<y> snake_case\n"},
        {"line breaks are hard breaks",
         p("<w:r><w:t>one</w:t><w:br/><w:t>- two</w:t></w:r>"), "one\\\n\\- two\n"},
        {"links: relationship targets, bookmarks, HYPERLINK fields",
         p(r("See ") + "<w:hyperlink r:id=\"rId5\">" + r("the site", "<w:b/>") + "</w:hyperlink>" + r(", ") +
           "<w:hyperlink w:anchor=\"part2\">" + r("part 2") + "</w:hyperlink>" + r(" and ") +
           "<w:fldSimple w:instr=\" HYPERLINK &quot;https://f.org/&quot; \">" + r("this") + "</w:fldSimple>"),
         "See [**the site**](https://example.com/a%20b), [part 2](#part2) and [this](https://f.org/)\n",
         {{"word/_rels/document.xml.rels", hyperlinkRels()}}},
        {"a hyperlink field spread over runs",
         p(r("Go ") + "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\"> HYPERLINK "
           "\"https://c.org/x\" \\l \"sec\" </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" +
           r("there", "<w:i/>") + r(" now") + "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>" + r(".")),
         "Go [*there* now](https://c.org/x#sec).\n"},
        {"lists with their numbers and nesting",
         item("1", 0, "One") + item("1", 1, "Sub") + item("1", 1, "Sub two") + item("1", 0, "Two") + item("2", 0, "Alpha") +
             item("2", 0, "Beta") + p(r("After")),
         "1. One\n   - Sub\n   - Sub two\n2. Two\n- a) Alpha\n- b) Beta\n\nAfter\n",
         {{"word/numbering.xml", numbering}}, {{"rId9", "numbering", "numbering.xml"}}},
        {"a plain table is a GitHub table",
         table(row(cell("Name") + cell("Value")) + row(cell("a|b") + "<w:tc>" + p(r("x")) + p(r("y")) + "</w:tc>")),
         "| Name | Value |\n| --- | --- |\n| a\\|b | x<br>y |\n"},
        {"merged cells make an HTML table with their spans",
         table(row(cell("Wide", "<w:gridSpan w:val=\"2\"/>")) +
               row(cell("Tall", "<w:vMerge w:val=\"restart\"/>") + cell("b")) + row(cell("", "<w:vMerge/>") + cell("c"))),
         "<table>\n<tr><td colspan=\"2\">Wide</td></tr>\n<tr><td rowspan=\"2\">Tall</td><td>b</td></tr>\n"
         "<tr><td>c</td></tr>\n</table>\n"},
        {"footnotes and endnotes as Markdown footnotes",
         p(r("Text") + "<w:r><w:footnoteReference w:id=\"2\"/></w:r>" + r(" more") +
           "<w:r><w:endnoteReference w:id=\"3\"/></w:r>"),
         "Text[^1] more[^i]\n\n[^1]: A *note*.\n\n[^i]: End.\n",
         {{"word/footnotes.xml",
           part("footnotes", "<w:footnote w:type=\"separator\" w:id=\"0\">" + p(r("---")) + "</w:footnote><w:footnote w:id=\"2\">" +
                                 p(r(" A ") + r("note", "<w:i/>") + r(".")) + "</w:footnote>")},
          {"word/endnotes.xml", part("endnotes", "<w:endnote w:id=\"3\">" + p(r("End.")) + "</w:endnote>")}},
         {{"rId4", "footnotes", "footnotes.xml"}, {"rId6", "endnotes", "endnotes.xml"}}},
        {"comments follow their paragraph; one no paragraph points to comes at the end",
         p("<w:commentRangeStart w:id=\"1\"/>" + r("Claim") + "<w:commentRangeEnd w:id=\"1\"/><w:r><w:commentReference w:id=\"1\"/></w:r>") +
             p(r("Next")),
         "Claim\n\n> **Comment (Ann):** Why?\n>\n> Source?\n\nNext\n\n> **Comment:** Loose\n",
         {{"word/comments.xml", part("comments", "<w:comment w:id=\"1\" w:author=\"Ann\">" + p(r("Why?")) + p(r("Source?")) +
                                                     "</w:comment><w:comment w:id=\"2\">" + p(r("Loose")) + "</w:comment>")}},
         {{"rId8", "comments", "comments.xml"}}},
        {"tracked changes resolved",
         p(r("Keep ") + "<w:ins w:author=\"A\">" + r("new ") + "</w:ins><w:del w:author=\"B\"><w:r><w:delText>old </w:delText></w:r></w:del>" +
           r("text")),
         "Keep new text\n"},
        {"a text box after its paragraph, marked", p(r("Anchor") + drawingBox), "Anchor\n\n> **Text box:** Boxed\n"},
        {"headers and footers once, marked, in reading order",
         p(r("Body")) + "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId10\"/><w:headerReference w:type=\"first\" "
                        "r:id=\"rId11\"/><w:footerReference w:type=\"default\" r:id=\"rId12\"/></w:sectPr>",
         "> **Header:** Top\n\nBody\n\n> **Footer:** Page\n",
         {{"word/header1.xml", part("hdr", p(r("Top")))},
          {"word/header2.xml", part("hdr", p(r("Top")))},
          {"word/footer1.xml", part("ftr", p(r("Page")))}},
         {{"rId10", "header", "header1.xml"}, {"rId11", "header", "header2.xml"}, {"rId12", "footer", "footer1.xml"}}},
        {"images with their alt text", p(picture), "![A \\[cat\\]](word/media/cat.png)\n",
         {{"word/_rels/document.xml.rels", hyperlinkRels()}}},
        {"chart values as the chart shows them, through their format codes",
         p(r("Quarters")) + p(chartRun),
         "Quarters\n\n**Chart: Shares**\n\n|  | Share | Amount | Plain |\n| --- | --- | --- | --- |\n"
         "| Q1 | 39.2% | 1,235 | 8.2 |\n| Q2 | 50.0% | 2.68 | x |\n",
         {{"word/charts/chart1.xml", chart}}, {{"rId20", "chart", "charts/chart1.xml"}}},
        {"equations as LaTeX, inline and on their own; others as text",
         p(r("Ratio ") + fraction + r(".")) + display + p(r("M = ") + matrix),
         "Ratio $\\frac{a+b}{c}$.\n\n$$\nx^2+\\sqrt{y}\n$$\n\nM = \\[1, 0\\]\n"},
    };
    // Each case builds and runs its own document, so one failing construct does not hide the
    // others.
    for (auto& c : cases) EXPECT_EQ(markdownOf(c), c.want) << c.what;
}

// The JSON output carries the format, the whole Markdown and one entry per block. Paths count each
// element kind separately, so the table does not advance the paragraph index and "End" is
// paragraph[2]. Block Markdown has no trailing newline, while the whole text does.
TEST(MarkdownWord, JsonGivesEveryBlockWithItsPath) {
    auto path = fx::docx("mdjson.docx", p(r("Title"), "<w:outlineLvl w:val=\"0\"/>") + table(row(cell("x"))) + p(r("End")));
    auto run = fx::run({"view", path, "markdown", "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "{\"format\":\"docx\",\"markdown\":\"# Title\\n\\n| x |\\n| --- |\\n\\nEnd\\n\",\"blocks\":["
              "{\"path\":\"/body[1]/paragraph[1]\",\"markdown\":\"# Title\"},"
              "{\"path\":\"/body[1]/table[1]\",\"markdown\":\"| x |\\n| --- |\"},"
              "{\"path\":\"/body[1]/paragraph[2]\",\"markdown\":\"End\"}]}\n");
}

// A body big enough to be handed over in batches gives what a whole read
// gives: lists go on across batches, comments land after the paragraph that
// points to them, paths count on through the whole body.
TEST(MarkdownWord, BatchedBodyGivesTheWholeReadsMarkdown) {
    // A single decimal level, enough for every list item in the large body to share one running
    // count.
    const std::string numbering = part("numbering", "<w:abstractNum w:abstractNumId=\"0\">" + lvl(0, "decimal", "%1.") +
                                                        "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>");
    // The 120-character filler makes each paragraph long, which pushes the body past the size
    // checked below.
    std::string body, filler(120, 'x');
    // Each i adds exactly one paragraph, so paragraph indexes match i. A one-cell table comes
    // before i = 5000, 10000, 15000 and 20000. Multiples of 7000 carry a comment reference and
    // take precedence over the list branch. Other multiples of 3 become list items, and the rest
    // are bold Calibri runs.
    for (int i = 1; i <= 24000; ++i) {
        std::string t = std::to_string(i) + filler;
        if (i % 5000 == 0) body += table(row(cell("c" + std::to_string(i)) + cell("d")));
        if (i % 7000 == 0)
            body += p(r("noted " + t) + "<w:r><w:commentReference w:id=\"" + std::to_string(i) + "\"/></w:r>");
        else if (i % 3 == 0) body += item("1", 0, t);
        else body += p(r(t, "<w:rFonts w:ascii=\"Calibri\"/><w:b/>"));
    }
    // Comments exist for ids 7000, 14000 and 21000, one for each referencing paragraph.
    std::string comments;
    for (int i = 7000; i <= 21000; i += 7000)
        comments += "<w:comment w:id=\"" + std::to_string(i) + "\" w:author=\"A\">" + p(r("about " + std::to_string(i))) + "</w:comment>";
    // Requires more than 3 << 20 = 3,145,728 bytes of body, the size the test relies on for the
    // body to be processed in batches.
    ASSERT_GT(body.size(), 3u << 20);
    auto path = fx::docx("large-md.docx", body,
                         {{"word/numbering.xml", numbering}, {"word/comments.xml", part("comments", comments)}},
                         {{"rId3", "numbering", "numbering.xml"}, {"rId4", "comments", "comments.xml"}});
    auto run = fx::run({"view", path, "markdown", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The in-process whole read with default options is the reference that the batched
    // command-line output must match.
    auto doc = scx::readDocument(path, scx::ReadOptions{});
    ASSERT_TRUE(doc.has_value());
    std::string whole = scx::markdownJson(*doc);
    // The tool adds one newline after the JSON. EXPECT_TRUE prints only the two sizes on failure
    // rather than both multi-megabyte strings.
    EXPECT_TRUE(run.out == whole + "\n") << "batched and whole differ (" << run.out.size() << " vs " << whole.size() << " bytes)";
    // The comment block /comment[1] must come directly after the block of the paragraph that
    // references it.
    EXPECT_NE(whole.find("noted 7000" + filler + "\"},{\"path\":\"/comment[1]\",\"markdown\":\"> **Comment (A):** about 7000\"}"),
              std::string::npos);
    // Multiples of 3 up to 24000 number 8000, minus 21000 which took the comment branch, leaving
    // 7999. The list's count therefore carries on across the tables, the comment paragraphs and
    // the batches.
    EXPECT_NE(whole.find("{\"path\":\"/body[1]/paragraph[24000]\",\"markdown\":\"7999. 24000"), std::string::npos);
}

// Every document of the corpus gives Markdown or a clear error, and every
// block's path leads back to an element, as `get` would find it.
TEST(MarkdownWord, CorpusDocumentsGiveMarkdownWithPathsThatResolve) {
    // Counts only .docx files that produced Markdown; checked against a minimum at the end.
    int documents = 0;
    // Corpus directories are read from the SCRIVOLEX_CORPUS base. Files in "bad" may fail, but
    // only in the allowed way.
    for (const char* dir : {"docx", "bad", "pptx", "xlsx"}) {
        for (auto& entry : std::filesystem::directory_iterator(std::string(SCRIVOLEX_CORPUS) + "/" + dir)) {
            std::string file = entry.path().string();
            auto run = fx::run({"view", file, "markdown"});
            ASSERT_LT(run.status, 2) << file << ": " << run.err;  // no crash, no usage error
            // Exit status 1 counts as a clear error only when stderr starts with the tool's
            // "scrivolex: " prefix.
            if (run.status == 1) {
                EXPECT_TRUE(run.err.starts_with("scrivolex: ")) << file << ": " << run.err;
                continue;
            }
            EXPECT_FALSE(run.out.empty()) << file;
            // Non-Word files only need to produce some output; the path checks below apply to
            // .docx alone.
            if (entry.path().extension() != ".docx") continue;
            ++documents;
            // tree is set so that doc->root exists for findPath below.
            scx::ReadOptions ro;
            ro.tree = true;
            auto doc = scx::readDocument(file, ro);
            ASSERT_TRUE(doc.has_value()) << file;
            // The in-process blocks, with empty options, must join to exactly the bytes the
            // command line printed.
            auto blocks = scx::markdownWord(*doc, {});
            EXPECT_EQ(blocks.joined(), run.out) << file;
            // Every block's path must resolve to a non-null element in the same tree.
            for (auto& b : blocks.blocks) EXPECT_NE(scx::findPath(*doc->root, b.path), nullptr) << file << " " << b.path;
        }
    }
    // Requires more than ten Word documents to have passed, so an empty or unreadable corpus
    // cannot pass unnoticed.
    EXPECT_GT(documents, 10);
}

}  // namespace
