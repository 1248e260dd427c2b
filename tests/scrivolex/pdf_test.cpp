// PDF files: fixtures drawn with cairo's PDF surface at test time, read by the
// real tool. Each fixture shows one layout the reader must tell apart.
#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "fixture.h"
#include "readers/pdflayout.h"
#include "readers/pdfwords.h"
#include "views/views.h"

namespace {

// Draws text with cairo's own fonts, line by line, as a word processor would set it.
class PdfWriter {
public:
    explicit PdfWriter(const std::string& path, double w = 612, double h = 792) : path_(path) {
        surface_ = cairo_pdf_surface_create(path.c_str(), w, h);
        cr_ = cairo_create(surface_);
    }
    ~PdfWriter() { finish(); }

    // One line at (x, baseline y).
    void line(double x, double y, double size, const std::string& text, bool bold = false) {
        cairo_select_font_face(cr_, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr_, size);
        cairo_move_to(cr_, x, y);
        cairo_show_text(cr_, text.c_str());
    }

    // Words filled into lines of at most `width` points from (x, y); returns the y below.
    double paragraph(double x, double y, double width, double size, const std::string& text, bool bold = false) {
        cairo_select_font_face(cr_, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr_, size);
        std::istringstream in(text);
        std::string word, cur;
        auto flush = [&] {
            if (cur.empty()) return;
            line(x, y, size, cur, bold);
            y += size * 1.2;
            cur.clear();
        };
        while (in >> word) {
            std::string next = cur.empty() ? word : cur + " " + word;
            cairo_text_extents_t ext;
            cairo_text_extents(cr_, next.c_str(), &ext);
            if (ext.x_advance > width && !cur.empty()) {
                flush();
                next = word;
            }
            cur = next;
        }
        flush();
        return y;
    }

    void newPage() { cairo_show_page(cr_); }

    void finish() {
        if (!cr_) return;
        cairo_destroy(cr_);
        cairo_surface_finish(surface_);
        cairo_surface_destroy(surface_);
        cr_ = nullptr;
    }

private:
    std::string path_;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
};

std::string words(const std::string& stem, int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += stem + (i < 10 ? "0" : "") + std::to_string(i) + " ";
    return s;
}

// A title across the page over two columns of body text.
std::string twoColumns() {
    std::string path = fx::tempPath("columns.pdf");
    PdfWriter pdf(path);
    pdf.line(200, 60, 22, "Annual Report", true);
    pdf.paragraph(50, 100, 240, 10, words("left", 80));
    pdf.paragraph(322, 100, 240, 10, words("right", 80));
    pdf.line(50, 400, 10, "A closing line that runs across both of the columns above, from the left margin to the right.");
    return path;
}

TEST(Pdf, TwoColumnsReadColumnByColumn) {
    auto r = fx::run({"view", twoColumns(), "text"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string& t = r.out;
    ASSERT_TRUE(t.starts_with("=== Page 1 ===\nAnnual Report\n")) << t;
    // Each column is one paragraph, the left one whole before the right one.
    size_t left = t.find("left01"), lastLeft = t.find("left80"), right = t.find("right01"), closing = t.find("A closing");
    ASSERT_NE(left, std::string::npos);
    EXPECT_LT(lastLeft, right);
    EXPECT_LT(t.find("right80"), closing);
    EXPECT_EQ(t.substr(left, t.find('\n', left) - left), words("left", 80).substr(0, words("left", 80).size() - 1));
}

TEST(Pdf, HeadingsFromFontSizeAndWeight) {
    std::string path = fx::tempPath("headings.pdf");
    {
        PdfWriter pdf(path);
        double y = 60;
        pdf.line(50, y, 20, "Big Title");
        y = pdf.paragraph(50, y + 30, 500, 10, words("intro", 40));
        pdf.line(50, y + 20, 14, "Middle Section");
        y = pdf.paragraph(50, y + 45, 500, 10, words("body", 40));
        pdf.line(50, y + 15, 10, "Bold Small Heading", true);
        pdf.paragraph(50, y + 35, 500, 10, words("tail", 60));
    }
    auto r = fx::run({"view", path, "outline"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Big Title  (/page[1]/paragraph[1])\n"
              "  Middle Section  (/page[1]/paragraph[3])\n"
              "    Bold Small Heading  (/page[1]/paragraph[5])\n");
    auto s = fx::run({"view", path, "stats", "--json"});
    EXPECT_NE(s.out.find("\"pages\":1,\"paragraphs\":6,"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("\"headings\":3,"), std::string::npos) << s.out;
}

TEST(Pdf, ListsHyphensAndTables) {
    std::string path = fx::tempPath("blocks.pdf");
    {
        PdfWriter pdf(path);
        pdf.paragraph(50, 60, 500, 10, "Before the list.");
        pdf.line(60, 90, 10, "\u2022");
        pdf.line(75, 90, 10, "First point whose text runs on");
        pdf.line(75, 102, 10, "to a second line under its text.");
        pdf.line(60, 114, 10, "\u2022");
        pdf.line(75, 114, 10, "Second point.");
        pdf.line(80, 126, 10, "a.");
        pdf.line(95, 126, 10, "A nested point.");
        pdf.line(60, 138, 10, "1.");
        pdf.line(75, 138, 10, "A numbered point.");
        pdf.line(50, 170, 10, "A sentence broken across lines by a docu-");
        pdf.line(50, 182, 10, "ment hyphen and by Jean-");
        pdf.line(50, 194, 10, "Paul Sartre's name, the years 1812-");
        pdf.line(50, 206, 10, "1870 and ученого-");
        pdf.line(50, 218, 10, "зоолога.");
        double y = 250;
        for (auto row : {std::array<const char*, 3>{"Item", "Count", "Price"}, {"Apples", "3", "1.20"}, {"Pears", "12", "0.80"}}) {
            pdf.line(50, y, 10, row[0]);
            pdf.line(200, y, 10, row[1]);
            pdf.line(350, y, 10, row[2]);
            y += 14;
        }
        pdf.paragraph(50, y + 20, 500, 10, "After the table.");
    }
    auto r = fx::run({"view", path, "text"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "=== Page 1 ===\n"
              "Before the list.\n"
              "• First point whose text runs on to a second line under its text.\n"
              "• Second point.\n"
              "  a. A nested point.\n"
              "1. A numbered point.\n"
              "A sentence broken across lines by a document hyphen and by Jean-Paul Sartre's name, the years 1812-1870 and "
              "ученого-зоолога.\n"
              "Item\tCount\tPrice\n"
              "Apples\t3\t1.20\n"
              "Pears\t12\t0.80\n"
              "After the table.\n");
    auto q = fx::run({"query", path, "table > row:first-child > cell", "--json"});
    EXPECT_NE(q.out.find("\"text\":\"Count\""), std::string::npos) << q.out;
}

// A cell whose text wraps continues its row: the row below it is set off by
// the cells' padding, the cell's own lines are not.
TEST(Pdf, WrappedTableCellsStayInTheirRow) {
    std::string path = fx::tempPath("wrapped.pdf");
    {
        PdfWriter pdf(path);
        pdf.line(50, 160, 10, "1");
        pdf.line(100, 160, 10, "A first cell whose text");
        pdf.line(100, 171, 10, "wraps onto a second line");
        pdf.line(50, 190, 10, "2");
        pdf.line(100, 190, 10, "A short one");
        pdf.line(50, 209, 10, "3");
        pdf.line(100, 209, 10, "The last");
        pdf.line(300, 770, 10, "7");  // the page number, left out
    }
    auto r = fx::run({"view", path, "text"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "=== Page 1 ===\n1\tA first cell whose text wraps onto a second line\n2\tA short one\n3\tThe last\n");
}

// Right-to-left lines read in reading order: words and letters turned round,
// numbers, punctuation and Latin words where they belong, lam-alef ligatures
// whole, the tatweel gone without parting its word. LibreOffice's export, as
// pdftotext reads it, has "األمــم" for "الأمم".
TEST(Pdf, ArabicReadsInReadingOrder) {
    auto r = fx::run({"view", SCRIVOLEX_TEST_DATA "/arabic.pdf", "text"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "=== Page 1 ===\n"
              "الأمم المتحدة تقرير عام 2010 عن التعليم، والصحة. لا يوجد في التقرير CEDAW اسم بالإنجليزية\n");
}

TEST(Pdf, ScreenshotDrawsAPage) {
    std::string pdf = twoColumns(), png = fx::tempPath("page.png");
    auto r = fx::run({"view", pdf, "screenshot", "-o", png, "--width", "300"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream in(png, std::ios::binary);
    std::string head(8, '\0');
    in.read(head.data(), 8);
    EXPECT_EQ(head, "\x89PNG\r\n\x1a\n");
    auto far = fx::run({"view", pdf, "screenshot", "-o", png, "--page", "3"});
    EXPECT_EQ(far.status, 1);
    EXPECT_EQ(far.err, "scrivolex: page 3 out of range (the document has 1 page)\n");
}

std::string writeFile(const std::string& name, const std::string& bytes) {
    std::string path = fx::tempPath(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Bad files give one line on standard error and exit status 1, whatever the view.
TEST(Pdf, BadFilesGiveOneClearLine) {
    std::string good = twoColumns();
    std::string encrypted = fx::tempPath("encrypted.pdf");
    ASSERT_EQ(std::system(("qpdf --encrypt secret secret 256 -- " + fx::quote(good) + " " + fx::quote(encrypted)).c_str()), 0)
        << "qpdf is needed (scripts/deps.sh)";
    std::ifstream in(good, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    struct Case {
        std::string file, error;
    } cases[] = {
        {encrypted, "the document is encrypted (password-protected); it cannot be read without the password"},
        {writeFile("junk.pdf", "%PDF-1.7\n" + std::string(3000, 'x')), "the PDF file is damaged and cannot be read"},
        {writeFile("empty-pdf.pdf", "%PDF-1.4\n%%EOF\n"), "the PDF file is damaged and cannot be read"},
    };
    for (auto& c : cases)
        for (const char* view : {"text", "stats", "outline"}) {
            auto r = fx::run({"view", c.file, view});
            EXPECT_EQ(r.status, 1) << c.file << " " << view;
            EXPECT_TRUE(r.err.starts_with("scrivolex: " + c.file + ": " + c.error)) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    // A cut file may still be read in part; either way no crash and no noise.
    for (size_t keep : {bytes.size() / 3, bytes.size() * 2 / 3, bytes.size() - 10}) {
        auto r = fx::run({"view", writeFile("cut.pdf", bytes.substr(0, keep)), "text"});
        EXPECT_TRUE(r.status == 0 ? r.err.empty() : std::count(r.err.begin(), r.err.end(), '\n') == 1) << keep << ": " << r.err;
    }
}

// A right-to-left table reads from its rightmost column, as does a line of
// pieces set apart by tabs.
TEST(Pdf, RightToLeftTablesReadFromTheRight) {
    auto words = scx::decodePdfText(
        "page 612 792\n"
        "word 400 100 440 112 10 4 مقدمة\n"
        "word 100 100 110 112 10 4 4\n"
        "word 400 120 440 132 10 4 ملامح\n"
        "word 100 120 110 132 10 4 10\n");
    ASSERT_TRUE(words);
    scx::Document doc;
    doc.format = "pdf";
    scx::layoutPdf(*words, doc);
    EXPECT_EQ(scx::textView(doc), "=== Page 1 ===\nمقدمة\t4\nملامح\t10\n");
}

TEST(Pdf, WordsExchangeFormRoundTrips) {
    scx::PdfText t;
    t.title = "A\ntitle";
    t.pages.push_back({612, 792, {{1, 2, 3, 4, 10, true, false, true, "héllo"}, {5, 6, 7, 8, 9.5, false, true, false, "x"}}});
    auto back = scx::decodePdfText(scx::encodePdfText(t));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->title, "A title");
    ASSERT_EQ(back->pages.size(), 1u);
    ASSERT_EQ(back->pages[0].words.size(), 2u);
    EXPECT_EQ(back->pages[0].words[0].text, "héllo");
    EXPECT_TRUE(back->pages[0].words[0].bold && back->pages[0].words[0].lineStart);
    EXPECT_TRUE(back->pages[0].words[1].italic);
    EXPECT_EQ(back->pages[0].words[1].size, 9.5);
    EXPECT_FALSE(scx::decodePdfText("word 1 2 3 4 5 0 before-a-page\n"));
    EXPECT_FALSE(scx::decodePdfText("page 1 nan\n"));
}

// A PDF written by hand: pages named by their text, each either using the one
// shared resource dictionary (object 3) or its own, optionally turned.
struct HandPage {
    std::string word;
    bool shared = true;
    int rotate = 0;
};

std::string handPdf(const std::string& name, const std::vector<HandPage>& pages) {
    std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                     "<< /Font << /F1 4 0 R >> >>",
                                     "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>",
                                     "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string kids;
    for (const HandPage& p : pages) {
        std::string content = "BT /F1 12 Tf 72 700 Td (" + p.word + ") Tj ET";
        objs.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
        const size_t contentNum = objs.size();
        std::string res = p.shared ? "3 0 R" : "<< /Font << /F1 5 0 R >> >>";
        objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate " + std::to_string(p.rotate) +
                       " /Resources " + res + " /Contents " + std::to_string(contentNum) + " 0 R >>");
        kids += std::to_string(objs.size()) + " 0 R ";
    }
    objs[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objs.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t o : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    std::string path = fx::tempPath(name);
    std::ofstream(path, std::ios::binary) << pdf;
    return path;
}

// Pages with the same resources and boxes are drawn by one interpreter: each
// page's words must stay on that page, and a page set otherwise (own fonts,
// turned) must read as it would alone.
TEST(Pdf, PagesSharingResourcesKeepTheirOwnWords) {
    std::string path = handPdf("shared.pdf", {{"alpha"}, {"beta"}, {"gamma", false}, {"delta"}, {"epsilon", true, 90}, {"zeta"}, {"eta"}});
    auto text = scx::extractPdfText(path);
    ASSERT_TRUE(text) << text.error().message;
    const std::vector<std::pair<std::string, bool>> want = {{"alpha", true}, {"beta", true},    {"gamma", false}, {"delta", true},
                                                            {"epsilon", true}, {"zeta", true}, {"eta", true}};
    ASSERT_EQ(text->pages.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const scx::PdfPage& page = text->pages[i];
        ASSERT_EQ(page.words.size(), 1u) << "page " << i + 1;
        EXPECT_EQ(page.words[0].text, want[i].first) << "page " << i + 1;
        EXPECT_EQ(page.words[0].bold, want[i].second) << "page " << i + 1;  // the shared font is the bold one
        EXPECT_NEAR(page.words[0].size, 12, 0.01) << "page " << i + 1;
        EXPECT_EQ(page.width, i == 4 ? 792 : 612) << "page " << i + 1;
    }
    // The same word at the same place on every unturned page.
    EXPECT_DOUBLE_EQ(text->pages[0].words[0].x0, text->pages[6].words[0].x0);
    EXPECT_DOUBLE_EQ(text->pages[0].words[0].y0, text->pages[6].words[0].y0);
    EXPECT_DOUBLE_EQ(text->pages[1].words[0].y0, text->pages[2].words[0].y0);
}

// The exchange form's numbers are written and read by hand for speed; they must
// be exactly what to_chars (two decimals) and from_chars make, near-halves
// (x.xx5, exact binary ties like 0.125), signed zeros and the clamp included.
TEST(Pdf, WordsExchangeNumbersMatchTheStandardConversions) {
    std::vector<double> values = {0, -0.0, 0.004, -0.004, 0.005, -0.005, 0.125, 0.375, 1.005, 2.675, 99.995,
                                  612, 791.999, -3.14159, 9999999.994, 9999999.996, 1e7, -1e7, NAN, 1e-300};
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> any(-1e4, 1e4);
    std::uniform_int_distribution<int> thousandths(-2000000, 2000000);
    for (int i = 0; i < 20000; ++i) {
        values.push_back(any(rng));
        double k = thousandths(rng) / 1000.0;
        values.push_back(k), values.push_back(std::nextafter(k, 1e9)), values.push_back(std::nextafter(k, -1e9));
    }
    for (double v : values) {
        scx::PdfText t;
        t.pages.push_back({v, 1, {}});
        char buf[64];
        const double clamped = v > -1e7 && v < 1e7 ? v : 0;
        std::string want(buf, std::to_chars(buf, buf + sizeof buf, clamped, std::chars_format::fixed, 2).ptr);
        std::string line = scx::encodePdfText(t);
        ASSERT_EQ(line, "page " + want + " 1.00\n") << v;
        double ref = 0;
        std::from_chars(want.data(), want.data() + want.size(), ref);
        auto back = scx::decodePdfText(line);
        if (!(ref > -1e7 && ref < 1e7)) {  // rounded up to the clamp: out of range as from_chars reads it
            ASSERT_FALSE(back) << line;
            continue;
        }
        ASSERT_TRUE(back) << line;
        const double got = back->pages[0].width;
        ASSERT_TRUE(got == ref && std::signbit(got) == std::signbit(ref)) << line;
    }
    // Other spellings still read through from_chars.
    for (auto [text, want] : {std::pair{"page 1.5 007.250\n", 7.25}, {"page 1 1e2\n", 100.0}, {"page 1 -.5\n", -0.5}}) {
        auto back = scx::decodePdfText(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(back->pages[0].height, want) << text;
    }
}

}  // namespace

namespace {

// The helper that reads a PDF runs under the tool's memory cap too.
TEST(Pdf, MemoryCapGivesOneClearError) {
    std::string pdf = twoColumns();
    auto r = fx::run({"view", pdf, "text", "--max-memory", "100000"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "scrivolex: " + pdf +
                         ": out of memory: the document needs more than the limit of 100000 bytes (raise it with "
                         "--max-memory N or SCRIVOLEX_MEMORY_LIMIT)\n");
    EXPECT_EQ(fx::run({"view", pdf, "text", "--max-memory", "0"}).status, 0);
}

}  // namespace

namespace {

TEST(Pdf, MarkdownHtmlAndValidate) {
    std::string pdf = twoColumns();
    auto md = fx::run({"view", pdf, "markdown"});
    ASSERT_EQ(md.status, 0) << md.err;
    EXPECT_TRUE(md.out.starts_with("# Annual Report\n\nleft01 left02")) << md.out;
    auto html = fx::run({"view", pdf, "html"});
    EXPECT_NE(html.out.find("<section class=\"page\">\n<h1>Annual Report</h1>\n<p>left01 left02"), std::string::npos) << html.out;
    auto v = fx::run({"validate", pdf});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "valid: " + pdf + " (pdf, 1 pages checked)\n");
    auto bad = fx::run({"validate", writeFile("bad.pdf", "%PDF-1.4\n%%EOF\n"), "--json"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("\"valid\":false,\"format\":\"pdf\""), std::string::npos) << bad.out;
}

}  // namespace
