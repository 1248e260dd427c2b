// view FILE screenshot: pictures of the right size with the right things on
// them, exact errors for choices out of range, and nothing written on failure.
#include <gtest/gtest.h>

#include <cairo.h>

#include <filesystem>
#include <fstream>

#include "fixture.h"
#include "render/text.h"

using fx::run;
namespace fs = std::filesystem;

namespace {

// Namespace URIs for WordprocessingML, DrawingML, PresentationML and SpreadsheetML. They are
// spliced into the hand-built parts so that each prefix the fixtures use resolves.
const std::string kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const std::string kA = "http://schemas.openxmlformats.org/drawingml/2006/main";
const std::string kP = "http://schemas.openxmlformats.org/presentationml/2006/main";
const std::string kS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// A decoded picture stored row by row, width times height entries. When loading fails, width and
// height stay 0 and pixels stays empty, so every count below is 0.
struct Png {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0xRRGGBB
    // Pixels close to the colour.
    int count(uint32_t rgb, int tolerance = 40) const {
        // Each channel is compared on its own, so the tolerance marks out a box rather than a
        // distance. With 0xFF0000 and tolerance 40, a pixel 0xE01010 gives differences of 31, 16
        // and 16 and is counted, while 0xD00000 is 47 off in red and is not.
        int n = 0;
        for (uint32_t p : pixels) {
            int dr = static_cast<int>((p >> 16) & 255) - static_cast<int>((rgb >> 16) & 255);
            int dg = static_cast<int>((p >> 8) & 255) - static_cast<int>((rgb >> 8) & 255);
            int db = static_cast<int>(p & 255) - static_cast<int>(rgb & 255);
            if (std::abs(dr) <= tolerance && std::abs(dg) <= tolerance && std::abs(db) <= tolerance) ++n;
        }
        return n;
    }
    // Row-major lookup with no bounds check, so callers must keep x below width and y below
    // height. The products are taken in size_t so large pictures cannot overflow an int.
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; }
    // Counts pixels whose channel sum is under 300 of a possible 765. Black text and the darker
    // anti-aliased edges count, white (765) does not, and mid grey 0x646464 (exactly 300) just
    // misses.
    int dark() const {
        int n = 0;
        for (uint32_t p : pixels)
            if (((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255) < 300) ++n;
        return n;
    }
};

// Loads a PNG; width 0 when the file is missing or not a PNG.
Png load(const std::string& path) {
    // Stays zero-sized unless cairo decodes the file.
    Png png;
    // On a missing or invalid file cairo returns a surface in an error state rather than null,
    // which is why the status is checked and the surface destroyed either way.
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        png.width = cairo_image_surface_get_width(s);
        png.height = cairo_image_surface_get_height(s);
        int stride = cairo_image_surface_get_stride(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        // Cairo image surfaces keep each pixel as a native-endian 32-bit word, so masking with
        // 0xFFFFFF drops the alpha or unused byte and leaves 0xRRGGBB.
        for (int y = 0; y < png.height; ++y)
            for (int x = 0; x < png.width; ++x)
                png.pixels.push_back(reinterpret_cast<const uint32_t*>(data + y * stride)[x] & 0xFFFFFF);
    }
    cairo_surface_destroy(s);
    return png;
}

// Builds one paragraph with one run. rpr and ppr are inserted raw, and text is not escaped, so
// callers must pass XML-safe strings. xml:space keeps leading and trailing spaces.
std::string para(const std::string& text, const std::string& rpr = "", const std::string& ppr = "") {
    return "<w:p><w:pPr>" + ppr + "</w:pPr><w:r><w:rPr>" + rpr + "</w:rPr><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}

// Page size and margins in twentieths of a point. 11906 x 16838 is about 595 x 842 pt, which is
// A4, and 1440 gives one-inch margins. The tests derive picture heights from this ratio, so 1200
// px across gives about 1697 px down.
const std::string kA4 = "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1440\" w:right=\"1440\" "
                        "w:bottom=\"1440\" w:left=\"1440\" w:header=\"720\" w:footer=\"720\"/></w:sectPr>";

// A paragraph holding only a page break, so the text after it starts on a new page.
std::string pageBreak() { return "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>"; }

// A presentation of `slides` slides (shape XML each) at the given size.
std::string pptx(const std::string& name, const std::vector<std::string>& slides, long cx = 12192000, long cy = 6858000) {
    // Namespace declarations shared by every slide and the presentation part.
    const std::string ns = "xmlns:p=\"" + kP + "\" xmlns:a=\"" + kA + "\" xmlns:r=\"" + std::string(fx::kRels) + "\"";
    // Part path to content. fx::writeZip packs this map into the package.
    std::map<std::string, std::string> parts;
    parts["[Content_Types].xml"] = fx::contentTypes(
        "<Override PartName=\"/ppt/presentation.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml\"/>");
    parts["_rels/.rels"] = fx::rels({{"rId1", "officeDocument", "ppt/presentation.xml"}});
    std::vector<std::array<std::string, 3>> rels;
    std::string ids;
    // Slide i gets relationship rId(i+1), part slide(i+1).xml and list id 256+i. Slide ids start
    // at 256 because the presentation schema sets that as their minimum.
    for (size_t i = 0; i < slides.size(); ++i) {
        std::string n = std::to_string(i + 1);
        rels.push_back({"rId" + n, "slide", "slides/slide" + n + ".xml"});
        ids += "<p:sldId id=\"" + std::to_string(256 + i) + "\" r:id=\"rId" + n + "\"/>";
        parts["ppt/slides/slide" + n + ".xml"] = "<p:sld " + ns + "><p:cSld><p:spTree>" + slides[i] + "</p:spTree></p:cSld></p:sld>";
    }
    parts["ppt/_rels/presentation.xml.rels"] = fx::rels(rels);
    // The size is in EMU. The default 12192000 x 6858000 is 16:9, which the slide test expects to
    // come out as 1200 x 675.
    parts["ppt/presentation.xml"] = "<p:presentation " + ns + "><p:sldIdLst>" + ids + "</p:sldIdLst><p:sldSz cx=\"" +
                                    std::to_string(cx) + "\" cy=\"" + std::to_string(cy) + "\"/></p:presentation>";
    return fx::writeZip(name, parts);
}

// Position and size are in EMU. A text body is added only for non-empty text, with sz 2400 meaning
// 24 pt. Every shape built here carries id 2.
std::string rectShape(long x, long y, long cx, long cy, const std::string& fill, const std::string& text = "") {
    std::string body = text.empty() ? "" : "<p:txBody><a:bodyPr/><a:p><a:r><a:rPr sz=\"2400\"/><a:t>" + text + "</a:t></a:r></a:p></p:txBody>";
    return "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"r\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm><a:off x=\"" +
           std::to_string(x) + "\" y=\"" + std::to_string(y) + "\"/><a:ext cx=\"" + std::to_string(cx) + "\" cy=\"" +
           std::to_string(cy) + "\"/></a:xfrm><a:prstGeom prst=\"rect\"/><a:solidFill><a:srgbClr val=\"" + fill +
           "\"/></a:solidFill></p:spPr>" + body + "</p:sp>";
}

// Sheet i becomes worksheets/sheet(i+1).xml under relationship rId(i+1).
std::string xlsx(const std::string& name, const std::vector<std::pair<std::string, std::string>>& sheets,
                 const std::string& styles = "", const std::string& bookViews = "") {
    std::map<std::string, std::string> parts;
    parts["[Content_Types].xml"] = fx::contentTypes(
        "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>");
    parts["_rels/.rels"] = fx::rels({{"rId1", "officeDocument", "xl/workbook.xml"}});
    // The styles part is always written, even when empty. Its relationship id rId100 stays clear
    // of the worksheets' rId1..rIdN.
    std::vector<std::array<std::string, 3>> rels{{"rId100", "styles", "styles.xml"}};
    std::string list;
    for (size_t i = 0; i < sheets.size(); ++i) {
        std::string n = std::to_string(i + 1);
        rels.push_back({"rId" + n, "worksheet", "worksheets/sheet" + n + ".xml"});
        list += "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        parts["xl/worksheets/sheet" + n + ".xml"] = "<worksheet xmlns=\"" + kS + "\"><sheetData>" + sheets[i].second + "</sheetData></worksheet>";
    }
    parts["xl/_rels/workbook.xml.rels"] = fx::rels(rels);
    // bookViews, such as the active tab, goes before the sheet list, as the workbook schema orders
    // them.
    parts["xl/workbook.xml"] = "<workbook xmlns=\"" + kS + "\" xmlns:r=\"" + std::string(fx::kRels) + "\">" + bookViews +
                               "<sheets>" + list + "</sheets></workbook>";
    parts["xl/styles.xml"] = "<styleSheet xmlns=\"" + kS + "\">" + styles + "</styleSheet>";
    return fx::writeZip(name, parts);
}

// Removes any leftover file first, so later checks for existence and content see only this run's
// output.
std::string out(const std::string& name) {
    std::string p = fx::tempPath(name);
    fs::remove(p);
    return p;
}

// Files in the output's directory whose names start with the output's own name (temporary siblings).
int siblings(const std::string& path) {
    int n = 0;
    std::string base = fs::path(path).filename().string();
    for (auto& e : fs::directory_iterator(fs::path(path).parent_path()))
        if (e.path().filename().string().find(base) != std::string::npos && e.path().string() != path) ++n;
    return n;
}

}  // namespace

// The same document is rendered at two widths. The height must follow A4's ratio: 1200 gives about
// 1697 and 600 about 849.
TEST(Screenshot, DocxPageAtItsSectionSizeWithStyledText) {
    // w:sz counts half-points, so 48 gives a 24 pt heading.
    std::string body = para("Heading in red", "<w:b/><w:sz w:val=\"48\"/><w:color w:val=\"FF0000\"/>") +
                       para("Plain body text that is long enough to wrap over more than one line of the page, "
                            "so that the layout has to break it somewhere sensible.") +
                       kA4;
    auto doc = fx::docx("styled.docx", body);
    for (int width : {1200, 600}) {
        std::string png = out("styled-" + std::to_string(width) + ".png");
        auto r = run({"view", doc, "screenshot", "-o", png, "--width", std::to_string(width)});
        ASSERT_EQ(r.status, 0) << r.err;
        // A successful screenshot prints nothing at all.
        EXPECT_TRUE(r.out.empty() && r.err.empty()) << r.out << r.err;
        Png p = load(png);
        EXPECT_EQ(p.width, width);
        EXPECT_NEAR(p.height, width * 16838.0 / 11906.0, 1.0);  // A4's proportions
        EXPECT_GT(p.count(0xFF0000), 50) << "the red heading";
        EXPECT_GT(p.dark(), 200) << "the body text";
        EXPECT_EQ(siblings(png), 0);
    }
}

// Each of the three pages must carry only its own colour: the green cell fill on page 1, the blue
// text on page 2, neither on page 3.
TEST(Screenshot, DocxTablesWithShadingAndPageBreaks) {
    // Border sizes are in eighths of a point. Two 3000-twip columns hold the green-shaded cell and
    // a plain one.
    std::string table =
        "<w:tbl><w:tblPr><w:tblBorders><w:top w:val=\"single\" w:sz=\"8\"/><w:left w:val=\"single\" w:sz=\"8\"/>"
        "<w:bottom w:val=\"single\" w:sz=\"8\"/><w:right w:val=\"single\" w:sz=\"8\"/><w:insideH w:val=\"single\" w:sz=\"8\"/>"
        "<w:insideV w:val=\"single\" w:sz=\"8\"/></w:tblBorders></w:tblPr><w:tblGrid><w:gridCol w:w=\"3000\"/><w:gridCol w:w=\"3000\"/></w:tblGrid>"
        "<w:tr><w:tc><w:tcPr><w:shd w:val=\"clear\" w:fill=\"00B050\"/></w:tcPr>" + para("green cell") + "</w:tc><w:tc>" + para("plain") +
        "</w:tc></w:tr></w:tbl>";
    // Page 1: the green table; page 2: blue text; page 3: nothing but a paragraph.
    std::string body = table + pageBreak() + para("Blue page", "<w:sz w:val=\"72\"/><w:color w:val=\"0000FF\"/>") +
                       "<w:p><w:pPr><w:pageBreakBefore/></w:pPr><w:r><w:t>third</w:t></w:r></w:p>" + kA4;
    auto doc = fx::docx("pages.docx", body);
    struct Case {
        const char* page;
        int green, blue;
    };
    for (Case c : {Case{"1", 1, 0}, Case{"2", 0, 1}, Case{"3", 0, 0}}) {
        std::string png = out(std::string("page") + c.page + ".png");
        auto r = run({"view", doc, "screenshot", "--page", c.page, "-o", png});
        ASSERT_EQ(r.status, 0) << c.page << r.err;
        Png p = load(png);
        // A tight tolerance of 10 with over 1000 pixels means a real filled cell, not stray
        // anti-aliasing.
        EXPECT_EQ(p.count(0x00B050, 10) > 1000, c.green == 1) << "page " << c.page;
        EXPECT_EQ(p.count(0x0000FF, 40) > 100, c.blue == 1) << "page " << c.page;
    }
    // Asking for one page past the end must fail with status 1 and the exact message, and leave
    // neither the file nor a temporary sibling.
    std::string png = out("page4.png");
    auto r = run({"view", doc, "screenshot", "--page", "4", "-o", png});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "scrivolex: page 4 out of range (document has 3 pages)\n");
    EXPECT_FALSE(fs::exists(png));
    EXPECT_EQ(siblings(png), 0);
}

// A table style's header row and banding apply only where the table's look asks for them.
TEST(Screenshot, DocxTableStyleHeaderRowAndBands) {
    // A table style whose first row gets white bold text on a dark red fill, and whose odd
    // horizontal bands get a light blue fill.
    const std::string styles =
        "<?xml version=\"1.0\"?><w:styles xmlns:w=\"" + kW + "\"><w:style w:type=\"table\" w:styleId=\"Grid\">"
        "<w:tblStylePr w:type=\"firstRow\"><w:rPr><w:b/><w:color w:val=\"FFFFFF\"/></w:rPr>"
        "<w:tcPr><w:shd w:val=\"clear\" w:fill=\"C00000\"/></w:tcPr></w:tblStylePr>"
        "<w:tblStylePr w:type=\"band1Horz\"><w:tcPr><w:shd w:val=\"clear\" w:fill=\"00B0F0\"/></w:tcPr></w:tblStylePr>"
        "</w:style></w:styles>";
    // Four two-column rows, so there is a header row and bands below it to shade.
    auto table = [&](const std::string& look) {
        std::string rows;
        for (int r = 0; r < 4; ++r)
            rows += "<w:tr><w:tc>" + para("cell " + std::to_string(r)) + "</w:tc><w:tc>" + para("x") + "</w:tc></w:tr>";
        return "<w:tbl><w:tblPr><w:tblStyle w:val=\"Grid\"/>" + look +
               "</w:tblPr><w:tblGrid><w:gridCol w:w=\"3000\"/><w:gridCol w:w=\"3000\"/></w:tblGrid>" + rows + "</w:tbl>";
    };
    struct Case {
        const char* look;
        bool header, bands;
    };
    // The first look is a packed value expected to turn on both the header row and banding. The
    // second turns both off through explicit attributes.
    for (Case c : {Case{"<w:tblLook w:val=\"04A0\"/>", true, true}, Case{"<w:tblLook w:firstRow=\"0\" w:noHBand=\"1\"/>", false, false}}) {
        // Each case rewrites the same package and output names, so the cases must run in turn.
        auto doc = fx::docx("tblstyle.docx", table(c.look) + kA4, {{"word/styles.xml", styles}}, {{"rId1", "styles", "styles.xml"}});
        std::string png = out("tblstyle.png");
        auto r = run({"view", doc, "screenshot", "-o", png});
        ASSERT_EQ(r.status, 0) << r.err;
        Png p = load(png);
        EXPECT_EQ(p.count(0xC00000, 10) > 1000, c.header) << c.look;
        EXPECT_EQ(p.count(0x00B0F0, 10) > 1000, c.bands) << c.look;
    }
}

// The footnote's red text must appear only in the lowest quarter of the page and never near the
// reference in the body.
TEST(Screenshot, DocxFootnotesSitAtTheFootOfTheirPage) {
    const std::string notes = "<?xml version=\"1.0\"?><w:footnotes xmlns:w=\"" + kW + "\"><w:footnote w:id=\"1\">" +
                              para("The red note", "<w:sz w:val=\"40\"/><w:color w:val=\"FF0000\"/>") + "</w:footnote></w:footnotes>";
    std::string body = "<w:p><w:r><w:t>Text</w:t></w:r><w:r><w:footnoteReference w:id=\"1\"/></w:r></w:p>" + kA4;
    auto doc = fx::docx("notes.docx", body, {{"word/footnotes.xml", notes}}, {{"rId3", "footnotes", "footnotes.xml"}});
    std::string png = out("notes.png");
    ASSERT_EQ(run({"view", doc, "screenshot", "-o", png}).status, 0);
    Png p = load(png);
    int top = 0, foot = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (p.at(x, y) == 0xFF0000u) (y > p.height * 3 / 4 ? foot : top)++;
    EXPECT_GT(foot, 50);
    EXPECT_EQ(top, 0);
}

// 120 one-line paragraphs are more than one A4 page holds, so page 2 exists. Page 9 is out of
// range, and only the message prefix is checked because the page count depends on layout.
TEST(Screenshot, LongTextFlowsOntoTheNextPage) {
    std::string body;
    for (int i = 0; i < 120; ++i) body += para("Line " + std::to_string(i));
    auto doc = fx::docx("long.docx", body + kA4);
    auto two = run({"view", doc, "screenshot", "--page", "2", "-o", out("long2.png")});
    EXPECT_EQ(two.status, 0) << two.err;
    auto far = run({"view", doc, "screenshot", "--page", "9", "-o", out("long9.png")});
    EXPECT_EQ(far.status, 1);
    EXPECT_NE(far.err.find("page 9 out of range (document has "), std::string::npos) << far.err;
}

TEST(Screenshot, LongDocumentsAreReadInPiecesWithTheirSectionsKnownFirst) {
    // Hundreds of kilobytes of body, many batches: the first section's size stands in a paragraph far
    // from the start, the second section's at the very end.
    std::string first, second;
    // About 600 paragraphs of roughly 140 characters each make the body large.
    for (int i = 0; i < 600; ++i) first += para("Landscape line " + std::to_string(i) + std::string(120, 'x'));
    for (int i = 0; i < 100; ++i) second += para("Portrait line " + std::to_string(i));
    // A sectPr inside a paragraph's properties ends the first section, here a landscape page of
    // 15840 x 12240 twips (11 x 8.5 in). The final sectPr governs what follows.
    std::string landscape = "<w:p><w:pPr><w:sectPr><w:pgSz w:w=\"15840\" w:h=\"12240\" w:orient=\"landscape\"/>"
                            "<w:pgMar w:top=\"720\" w:right=\"720\" w:bottom=\"720\" w:left=\"720\"/></w:sectPr></w:pPr></w:p>";
    auto doc = fx::docx("sections-far.docx", first + landscape + second + kA4);
    std::string png = out("far1.png");
    auto r = run({"view", doc, "screenshot", "-o", png, "--width", "1000"});
    ASSERT_EQ(r.status, 0) << r.err;
    Png p = load(png);
    EXPECT_EQ(p.width, 1000);
    // At 1000 px across, 1000 x 12240 / 15840 gives about 773 px down.
    EXPECT_NEAR(p.height, 1000 * 12240.0 / 15840.0, 1.0) << "the first section's landscape page";
    EXPECT_GT(p.dark(), 1000);
    // Counting every page lays out the whole body, batch after batch.
    auto all = run({"view", doc, "screenshot", "--page", "100000", "-o", out("far-all.png")});
    ASSERT_EQ(all.status, 1);
    size_t at = all.err.find("(document has ");
    ASSERT_NE(at, std::string::npos) << all.err;
    // "(document has " is 14 characters long; atoi reads the count that follows and stops at the
    // space.
    int pages = std::atoi(all.err.c_str() + at + 14);
    EXPECT_GT(pages, 10);
    std::string last = out("far-last.png");
    // The last page belongs to the A4 section, so its height should be about 1000 x 16838 / 11906,
    // roughly 1414.
    auto end = run({"view", doc, "screenshot", "--page", std::to_string(pages), "-o", last, "--width", "1000"});
    ASSERT_EQ(end.status, 0) << end.err;
    Png q = load(last);
    EXPECT_NEAR(q.height, 1000 * 16838.0 / 11906.0, 1.0) << "the last section's A4 page";
    EXPECT_GT(q.dark(), 100);
}

// A 2 x 2 BMP of one colour, 24 bits a pixel, rows padded to four bytes.
std::string bmp(uint32_t rgb) {
    // Writes the low n bytes of v, least significant first, as the BMP headers store their fields.
    auto le = [](uint32_t v, int n) {
        std::string b;
        for (int i = 0; i < n; ++i) b += static_cast<char>((v >> (8 * i)) & 255);
        return b;
    };
    std::string px;
    for (int row = 0; row < 2; ++row) {
        // Pixels are stored blue, green, red. Each row is 6 bytes of pixels plus 2 of padding, so
        // px is 16 bytes and the file is 54 + 16 = 70.
        for (int x = 0; x < 2; ++x) px += le(rgb & 255, 1) + le((rgb >> 8) & 255, 1) + le(rgb >> 16, 1);
        px += std::string(2, '\0');
    }
    // A 14-byte file header (BM, file size, reserved, pixel offset 54) followed by a 40-byte info
    // header: width 2, height 2, one plane, 24 bits, no compression, then the image size.
    return "BM" + le(54 + static_cast<uint32_t>(px.size()), 4) + le(0, 4) + le(54, 4) + le(40, 4) + le(2, 4) + le(2, 4) +
           le(1, 2) + le(24, 2) + le(0, 4) + le(static_cast<uint32_t>(px.size()), 4) + le(2835, 4) + le(2835, 4) +
           le(0, 4) + le(0, 4) + px;
}

TEST(Screenshot, PicturesBeyondPngAndJpegAreDecodedOrLeftAsAPlaceholder) {
    // 1 x 1 GIF whose only pixel is palette entry 0, red.
    const std::string redGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00"
                             ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;", 35);
    // The same header claiming 65535 x 65535 pixels: refused before decoding.
    std::string hugeGif = redGif;
    // Overwrites four header bytes in place, leaving the string's length at 35.
    hugeGif.replace(6, 4, "\xff\xff\xff\xff");
    // A small screen with one frame that claims to be huge.
    std::string hugeFrame = redGif;
    hugeFrame.replace(24, 4, "\xff\xff\xff\xff");
    const std::string blueSvg = "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"2\">"
                                "<rect width=\"4\" height=\"2\" fill=\"#0000ff\"/></svg>";
    struct Case {
        const char* name;
        std::string bytes;
        uint32_t colour;  // filling the picture's box; 0xEDEDED is the placeholder's grey
    };
    // Decodable pictures must fill their box with their own colour. Oversized, truncated or
    // unsupported ones must fall back to the grey placeholder without making the run fail.
    const Case cases[] = {
        {"pic.gif", redGif, 0xFF0000},
        {"pic.bmp", bmp(0x00C000), 0x00C000},
        {"pic.svg", blueSvg, 0x0000FF},
        {"huge.gif", hugeGif, 0xEDEDED},
        {"frame.gif", hugeFrame, 0xEDEDED},
        {"pic.emf", std::string("\x01\x00\x00\x00 not decoded here", 22), 0xEDEDED},
        {"broken.gif", "GIF89a and then nothing", 0xEDEDED},
    };
    for (const Case& c : cases) {
        // 200 x 100 pt: 50000 pixels at 1200 px across an A4 page.
        std::string body = "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"2540000\" cy=\"1270000\"/><a:graphic><a:graphicData>"
                           "<pic:pic><pic:blipFill><a:blip r:embed=\"rIdP\"/></pic:blipFill></pic:pic>"
                           "</a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>" + kA4;
        // The media part's relationship id matches the blip's r:embed, which is how the drawing
        // finds its bytes.
        auto doc = fx::docx("picture.docx", body, {{std::string("word/media/") + c.name, c.bytes}},
                            {{"rIdP", "image", std::string("media/") + c.name}});
        std::string png = out("picture.png");
        auto r = run({"view", doc, "screenshot", "-o", png});
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        Png p = load(png);
        // Tolerance 8 keeps the placeholder grey and the real colours apart; over 40000 means most
        // of the box.
        EXPECT_GT(p.count(c.colour, 8), 40000) << c.name;
    }
}

TEST(Screenshot, EvenPagesShowTheirOwnHeaderOnlyWhenTheSettingsSaySo) {
    // A header part whose only text is a large bold run in the given colour.
    auto header = [](const char* colour) {
        return fx::w(std::string("hdr xmlns:w=\"") + kW + "\"><w:p><w:r><w:rPr><w:b/><w:sz w:val=\"48\"/><w:color w:val=\"" +
                     colour + "\"/></w:rPr><w:t>HEADER TEXT</w:t></w:r></w:p></w:hdr>");
    };
    std::string sect = "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rIdD\"/><w:headerReference w:type=\"even\" r:id=\"rIdE\"/>"
                       "<w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" w:left=\"1440\" "
                       "w:header=\"720\" w:footer=\"720\"/></w:sectPr>";
    std::string body = para("one") + pageBreak() + para("two") + pageBreak() + para("three") + sect;
    for (bool setting : {true, false}) {
        std::map<std::string, std::string> parts = {{"word/header1.xml", header("FF0000")}, {"word/header2.xml", header("0000FF")}};
        std::vector<std::array<std::string, 3>> rels = {{"rIdD", "header", "header1.xml"}, {"rIdE", "header", "header2.xml"}};
        if (setting) {
            // The settings part, and its relationship, exist only in the true case.
            parts["word/settings.xml"] = fx::w(std::string("settings xmlns:w=\"") + kW + "\"><w:evenAndOddHeaders/></w:settings>");
            rels.push_back({"rIdS", "settings", "settings.xml"});
        }
        auto doc = fx::docx("evenodd.docx", body, parts, rels);
        for (int page : {1, 2, 3}) {
            std::string png = out("evenodd.png");
            auto r = run({"view", doc, "screenshot", "--page", std::to_string(page), "-o", png});
            ASSERT_EQ(r.status, 0) << r.err;
            Png p = load(png);
            bool even = setting && page == 2;
            // Each page must show one header colour and none of the other.
            EXPECT_GT(p.count(even ? 0x0000FF : 0xFF0000), 100) << "page " << page << ", setting " << setting;
            EXPECT_EQ(p.count(even ? 0xFF0000 : 0x0000FF), 0) << "page " << page << ", setting " << setting;
        }
    }
}

TEST(Screenshot, EndnotesFollowTheLastParagraph) {
    // A separator endnote with id -1, which is not referenced, and endnote 1 in green.
    std::string notes = fx::w(std::string("endnotes xmlns:w=\"") + kW + "\">"
                              "<w:endnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p></w:endnote>"
                              "<w:endnote w:id=\"1\"><w:p><w:r><w:endnoteRef/></w:r><w:r><w:rPr><w:b/><w:sz w:val=\"40\"/>"
                              "<w:color w:val=\"00A000\"/></w:rPr><w:t>The endnote itself</w:t></w:r></w:p></w:endnote></w:endnotes>");
    std::string cite = "<w:p><w:r><w:t>Cited</w:t></w:r><w:r><w:endnoteReference w:id=\"1\"/></w:r></w:p>";
    struct Case {
        const char* what;
        std::string body;
        int page;
        bool green;
    };
    std::string filler;
    for (int i = 0; i < 60; ++i) filler += para("Filler " + std::to_string(i));
    // Endnotes follow the body's last paragraph, so once the 60 filler paragraphs push the body
    // onto page 2, the note leaves page 1 and appears on page 2.
    const Case cases[] = {
        {"one page", cite + para("after") + kA4, 1, true},
        {"cited on page 1, the body ends on page 2", cite + filler + kA4, 1, false},
        {"the last page", cite + filler + kA4, 2, true},
    };
    for (const Case& c : cases) {
        auto doc = fx::docx("endnotes.docx", c.body, {{"word/endnotes.xml", notes}}, {{"rIdN", "endnotes", "endnotes.xml"}});
        std::string png = out("endnotes.png");
        auto r = run({"view", doc, "screenshot", "--page", std::to_string(c.page), "-o", png});
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        Png p = load(png);
        EXPECT_EQ(p.count(0x00A000) > 100, c.green) << c.what;
    }
}

TEST(Screenshot, ChartsAreDrawnFromTheirCachedValues) {
    // One series with two categories and a dark red fill. Its numbers come only from the cached
    // values passed in.
    auto chart = [](const std::string& kind, const std::string& values) {
        return "<?xml version=\"1.0\"?><c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
               "xmlns:a=\"" + kA + "\"><c:chart><c:plotArea><c:" + kind + "><c:barDir val=\"col\"/><c:ser><c:spPr><a:solidFill>"
               "<a:srgbClr val=\"C00000\"/></a:solidFill></c:spPr><c:cat><c:strRef><c:strCache><c:ptCount val=\"2\"/>"
               "<c:pt idx=\"0\"><c:v>North</c:v></c:pt><c:pt idx=\"1\"><c:v>South</c:v></c:pt></c:strCache></c:strRef></c:cat>"
               "<c:val><c:numRef><c:numCache><c:ptCount val=\"2\"/>" + values + "</c:numCache></c:numRef></c:val></c:ser></c:" +
               kind + "></c:plotArea></c:chart></c:chartSpace>";
    };
    const std::string two = "<c:pt idx=\"0\"><c:v>3</c:v></c:pt><c:pt idx=\"1\"><c:v>7.5</c:v></c:pt>";
    struct Case {
        const char* what;
        std::string part;
        bool drawn;
    };
    // Bar and pie charts with cached values are drawn; an empty cache or an undrawn chart type
    // falls back to the placeholder.
    const Case cases[] = {
        {"columns", chart("barChart", two), true},
        {"a pie", chart("pieChart", two), true},
        {"no cached values", chart("barChart", ""), false},
        {"a kind not drawn", chart("radarChart", two), false},
    };
    for (const Case& c : cases) {
        // 300 x 200 pt, inline.
        std::string body = "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"3810000\" cy=\"2540000\"/><a:graphic><a:graphicData>"
                           "<c:chart r:id=\"rIdC\"/></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>" + kA4;
        auto doc = fx::docx("chart.docx", body, {{"word/charts/chart1.xml", c.part}}, {{"rIdC", "chart", "charts/chart1.xml"}});
        std::string png = out("chart.png");
        auto r = run({"view", doc, "screenshot", "-o", png});
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        Png p = load(png);
        // The two checks are mirror images: red fill when drawn, grey placeholder when not.
        EXPECT_EQ(p.count(0xC00000, 10) > 5000, c.drawn) << c.what;
        EXPECT_EQ(p.count(0xEDEDED, 4) > 5000, !c.drawn) << c.what << ": the placeholder";
    }
}

TEST(Screenshot, PptxSlideAtThePresentationsSize) {
    // A red box in the top-left quarter of slide 1, a blue one filling slide 2.
    auto deck = pptx("deck.pptx", {rectShape(0, 0, 6096000, 3429000, "FF0000", "Hello"), rectShape(0, 0, 12192000, 6858000, "0000FF")});
    std::string one = out("slide1.png"), two = out("slide2.png");
    ASSERT_EQ(run({"view", deck, "screenshot", "-o", one}).status, 0);
    ASSERT_EQ(run({"view", deck, "screenshot", "--slide", "2", "-o", two}).status, 0);
    Png a = load(one), b = load(two);
    EXPECT_EQ(a.width, 1200);
    EXPECT_EQ(a.height, 675);  // 16:9
    // At 1200 x 675, pixel (50, 50) lies in the red quarter and (900, 500) lies outside it on the
    // white background.
    EXPECT_EQ(a.at(50, 50), 0xFF0000u);
    EXPECT_EQ(a.at(900, 500), 0xFFFFFFu);
    EXPECT_EQ(b.at(900, 500), 0x0000FFu);

    std::string three = out("slide3.png");
    auto r = run({"view", deck, "screenshot", "--slide", "3", "-o", three});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "scrivolex: slide 3 out of range (presentation has 2 slides)\n");
    EXPECT_FALSE(fs::exists(three));

    // An empty slide at 9144000 x 6858000 EMU, a 4:3 size, so 800 px across gives 600 down.
    auto four3 = pptx("four3.pptx", {""}, 9144000, 6858000);
    std::string p43 = out("four3.png");
    ASSERT_EQ(run({"view", four3, "screenshot", "-o", p43, "--width", "800"}).status, 0);
    Png c = load(p43);
    EXPECT_EQ(c.width, 800);
    EXPECT_EQ(c.height, 600);
}

TEST(Screenshot, XlsxActiveSheetOrTheOneNamed) {
    // Fill 2 is solid with an ARGB colour whose alpha byte comes first. Cell format 1 uses that
    // fill, so cells with s="1" come out orange.
    const std::string styles =
        "<fonts><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
        "<fills><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill>"
        "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFFFC000\"/></patternFill></fill></fills>"
        "<borders><border/></borders><cellXfs><xf/><xf fillId=\"2\"/></cellXfs>";
    std::string plain = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>plain</t></is></c></row>";
    std::string filled = "<row r=\"2\"><c r=\"B2\" s=\"1\" t=\"inlineStr\"><is><t>orange</t></is></c></row>";
    // activeTab counts from zero, so 1 makes "Second" the sheet shown when no name is given.
    auto book = xlsx("book.xlsx", {{"First", plain}, {"Second", filled}}, styles,
                     "<bookViews><workbookView activeTab=\"1\"/></bookViews>");
    struct Case {
        std::vector<std::string> extra;
        bool orange;
    };
    // Only "Second", whether active or named in lower case, shows the orange cell, so sheet names
    // match regardless of case.
    for (const Case& c : {Case{{}, true}, Case{{"--sheet", "First"}, false}, Case{{"--sheet", "second"}, true}}) {
        std::string png = out("sheet.png");
        std::vector<std::string> args{"view", book, "screenshot", "-o", png};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        Png p = load(png);
        EXPECT_EQ(p.width, 1200);
        EXPECT_GT(p.height, 100);
        EXPECT_EQ(p.count(0xFFC000, 10) > 500, c.orange) << (c.extra.empty() ? "active" : c.extra[1]);
    }
    std::string png = out("nosheet.png");
    auto r = run({"view", book, "screenshot", "--sheet", "Third", "-o", png});
    EXPECT_EQ(r.status, 1);
    // An unknown name fails with a message listing every sheet in order, and no file is written.
    EXPECT_EQ(r.err, "scrivolex: no sheet named \"Third\" (the workbook has \"First\", \"Second\")\n");
    EXPECT_FALSE(fs::exists(png));
}

TEST(Screenshot, UsageErrorsAndFailuresWriteNothing) {
    auto doc = fx::docx("usage.docx", para("x"));
    std::string png = out("usage.png");
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // Status 2 is for bad usage (no output, width too small, too large or not a number, page or
    // slide below 1). Status 1 is for a missing output directory or input file.
    const Case cases[] = {
        {{"view", doc, "screenshot"}, 2},
        {{"view", doc, "screenshot", "-o", png, "--width", "5"}, 2},
        {{"view", doc, "screenshot", "-o", png, "--width", "4001"}, 2},
        {{"view", doc, "screenshot", "-o", png, "--width", "wide"}, 2},
        {{"view", doc, "screenshot", "-o", png, "--page", "0"}, 2},
        {{"view", doc, "screenshot", "-o", png, "--slide", "-1"}, 2},
        {{"view", doc, "screenshot", "-o", fx::tempPath("missing-dir/x.png")}, 1},
        {{"view", fx::tempPath("missing.docx"), "screenshot", "-o", png}, 1},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back() << r.err;
        // Each failure reports exactly one line on stderr.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(png));
    }
    EXPECT_EQ(siblings(png), 0);

    // A failed run leaves an earlier picture alone; a good one replaces it whole.
    { std::ofstream(png) << "old"; }
    // Page 2 does not exist in a one-paragraph document, so this run fails after the output path
    // is known.
    auto bad = run({"view", doc, "screenshot", "--page", "2", "-o", png});
    EXPECT_EQ(bad.status, 1);
    std::ifstream in(png);
    std::string kept((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(kept, "old");
    ASSERT_EQ(run({"view", doc, "screenshot", "-o", png}).status, 0);
    // The good run replaces the placeholder text with a real picture at the default 1200 px width.
    EXPECT_EQ(load(png).width, 1200);
    EXPECT_EQ(siblings(png), 0);
}

// Every table level measures its cells before drawing them; deep nesting must not multiply that.
TEST(Screenshot, DeeplyNestedTablesStillFinish) {
    // 100 levels of single-cell tables. If each level re-measured its contents more than once, the
    // work would grow with the depth as a power and the run would not finish.
    std::string body = para("inner");
    for (int i = 0; i < 100; ++i)
        body = "<w:tbl><w:tblGrid><w:gridCol w:w=\"4000\"/></w:tblGrid><w:tr><w:tc>" + body + "</w:tc></w:tr></w:tbl>";
    auto doc = fx::docx("nested.docx", body + para("after"));
    std::string png = out("nested.png");
    auto r = run({"view", doc, "screenshot", "-o", png});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(load(png).width, 1200);
}

TEST(Screenshot, ChineseTextHasGlyphsInEveryFontWeMapTo) {
    // A tiny surface exists only to give the font code a cairo context.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 10, 10);
    cairo_t* cr = cairo_create(s);
    {
        scx::render::Fonts fonts(cr);
        // Latin, Chinese-named and empty font names all must resolve to fonts with glyphs for the
        // mixed Chinese, traditional and accented Latin text.
        for (const char* font : {"Calibri", "Times New Roman", "宋体", "Courier New", "", "Arial"}) {
            scx::render::RunStyle st;
            st.font = font;
            scx::render::ParaFormat fmt;
            fmt.base = st;
            scx::render::TextBox box(fonts, {{"中文文本，繁體字 and Latin ÅÉÎ", st, std::nullopt}}, fmt);
            EXPECT_EQ(box.unknownGlyphs(), 0) << font;
        }
    }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}

// Every corpus file gives a picture of the requested width or one clear error line and no file.
TEST(Screenshot, CorpusFilesGiveAPictureOrAClearError) {
    ASSERT_TRUE(fs::is_directory(SCRIVOLEX_CORPUS)) << "the corpus is missing: " << SCRIVOLEX_CORPUS;
    int pictures = 0;
    for (auto& entry : fs::recursive_directory_iterator(SCRIVOLEX_CORPUS)) {
        std::string ext = entry.path().extension().string();
        // rfind(x, 0) returns 0 only when the extension starts with x, so this skips anything not
        // starting with .doc, .xls or .ppt (for example .docx is kept). Directories are skipped
        // too.
        if (!entry.is_regular_file() || (ext.rfind(".doc", 0) && ext.rfind(".xls", 0) && ext.rfind(".ppt", 0))) continue;
        std::string f = entry.path().string();
        std::string png = out("corpus.png");
        auto r = run({"view", f, "screenshot", "-o", png, "--width", "400"});
        // Files under a /bad/ directory may fail, but only as the else branch allows.
        if (f.find("/bad/") == std::string::npos) {
            EXPECT_EQ(r.status, 0) << f << ": " << r.err;
        }
        if (r.status == 0) {
            Png p = load(png);
            EXPECT_EQ(p.width, 400) << f;
            EXPECT_GT(p.height, 10) << f;
            ++pictures;
        } else {
            EXPECT_EQ(r.status, 1) << f;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << f << r.err;
            EXPECT_FALSE(fs::exists(png)) << f;
        }
    }
    // Most corpus files must render, not merely fail cleanly.
    EXPECT_GT(pictures, 60);
}
