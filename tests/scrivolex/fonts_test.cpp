// The issues view names fonts that runs and styles use but the font table does not declare.
#include <gtest/gtest.h>

#include "fixture.h"

namespace {

// The Word namespace declaration for the styles and font table roots.
const std::string kW = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

// Every run carries the same size, so only the font attributes differ between them.
std::string run(const std::string& fonts, const std::string& text) {
    return "<w:r><w:rPr><w:rFonts " + fonts + "/><w:sz w:val=\"20\"/></w:rPr><w:t>" + text + "</w:t></w:r>";
}

// Arial appears under two casings yet, as the expectations show, counts as one declared font;
// "Fancy &amp; Sans" must be reported with its entity decoded; the theme font has no name and is
// never listed.
const std::string kBody = "<w:p>" + run("w:ascii=\"Arial\" w:hAnsi=\"arial\"", "declared, other case") +
                          run("w:ascii=\"Fancy &amp; Sans\"", "undeclared") +
                          run("w:asciiTheme=\"minorHAnsi\"", "theme font, no name") + "</w:p>";

// Fonts of the document defaults and of a character style count as used, even though no run
// applies the Code style.
const std::string kStyles = "<?xml version=\"1.0\"?><w:styles " + kW +
                            "><w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Arial\"/></w:rPr></w:rPrDefault></w:docDefaults>"
                            "<w:style w:type=\"character\" w:styleId=\"Code\"><w:rPr><w:rFonts w:cs=\"Styled Mono\"/></w:rPr></w:style></w:styles>";

std::string fontTable(const std::string& fonts) { return "<?xml version=\"1.0\"?><w:fonts " + kW + ">" + fonts + "</w:fonts>"; }

// Every case also checks that the text view is unaffected, and returns the issues view's output.
std::string issuesOf(std::map<std::string, std::string> parts, std::vector<std::array<std::string, 3>> rels) {
    auto path = fx::docx("fonts.docx", kBody, std::move(parts), std::move(rels));
    auto r = fx::run({"view", path, "issues"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto text = fx::run({"view", path, "text"});
    // The three runs of the one paragraph join with no space between them.
    EXPECT_EQ(text.out, "declared, other caseundeclaredtheme font, no name\n");  // the text is untouched
    return r.out;
}

}  // namespace

TEST(Fonts, UndeclaredFontsOfRunsAndStylesAreIssues) {
    auto out = issuesOf({{"word/styles.xml", kStyles}, {"word/fontTable.xml", fontTable("<w:font w:name=\"Arial\"/>")}},
                        {{"rId1", "styles", "styles.xml"}, {"rId2", "fontTable", "fontTable.xml"}});
    EXPECT_EQ(out,
              "warning missing-font-declaration /: font \"Fancy & Sans\" is used but word/fontTable.xml does not declare it\n"
              "warning missing-font-declaration /: font \"Styled Mono\" is used but word/fontTable.xml does not declare it\n");
}

// Without a font table the view gives one issue naming each font once, Arial included, rather than
// one issue per font.
TEST(Fonts, NoFontTableIsOneIssueNamingEveryFont) {
    auto out = issuesOf({{"word/styles.xml", kStyles}}, {{"rId1", "styles", "styles.xml"}});
    EXPECT_EQ(out, "warning missing-font-declaration /: the document has no font table, so none of its fonts is declared: "
                   "\"Arial\", \"Fancy & Sans\", \"Styled Mono\"\n");
}

// With no styles part, Styled Mono is never used, so declaring the two body fonts is enough.
TEST(Fonts, EveryFontDeclaredMeansNoIssue) {
    auto out = issuesOf({{"word/fontTable.xml", fontTable("<w:font w:name=\"Arial\"/><w:font w:name=\"Fancy &amp; Sans\"/>")}},
                        {{"rId2", "fontTable", "fontTable.xml"}});
    EXPECT_EQ(out, "no issues\n");
}
