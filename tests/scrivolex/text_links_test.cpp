// `view text --links`: a hyperlink's target after its text where the text does
// not already say it; without the option the text stays as it always was.
#include <gtest/gtest.h>

#include "fixture.h"

namespace {

// Relationships part for the test package: rId5 points to an external web target and rId6 to a
// mailto target. The body refers to them only by these ids.
std::string linkRels() {
    return "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId5\" Type=\"" + std::string(fx::kRels) +
           "/hyperlink\" Target=\"https://example.com/a\" TargetMode=\"External\"/>"
           "<Relationship Id=\"rId6\" Type=\"" + std::string(fx::kRels) +
           "/hyperlink\" Target=\"mailto:ann@example.com\" TargetMode=\"External\"/></Relationships>";
}

// Wraps one run of text in a w:hyperlink whose attributes are given whole, either an r:id or a
// w:anchor.
std::string link(const std::string& attrs, const std::string& text) {
    return "<w:hyperlink " + attrs + "><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:hyperlink>";
}

TEST(TextLinks, TargetFollowsTextOnlyWhenAskedAndWhenItDiffers) {
    // The cases are a link whose text differs from its target, one whose text is its target, a
    // mailto link whose text is the address, an anchor link with no external target, and a link in
    // a table cell. With --links, only the first and last gain the target in angle brackets. The
    // mailto text counts as already saying its target.
    std::string body = "<w:p><w:r><w:t xml:space=\"preserve\">See </w:t></w:r>" + link("r:id=\"rId5\"", "the site") +
                       "</w:p><w:p>" + link("r:id=\"rId5\"", "https://example.com/a") + "</w:p><w:p>" +
                       link("r:id=\"rId6\"", "ann@example.com") + "</w:p><w:p>" + link("w:anchor=\"x\"", "Part two") +
                       "</w:p><w:tbl><w:tr><w:tc><w:p>" + link("r:id=\"rId5\"", "cell") + "</w:p></w:tc></w:tr></w:tbl>";
    // The relationships part is passed as an extra part under word/_rels so that the r:id values
    // resolve.
    auto path = fx::docx("links.docx", body, {{"word/_rels/document.xml.rels", linkRels()}});
    struct Case {
        std::vector<std::string> args;
        const char* want;
    } cases[] = {
        {{"view", path, "text"}, "See the site\nhttps://example.com/a\nann@example.com\nPart two\ncell\n"},
        {{"view", path, "text", "--links"},
         "See the site <https://example.com/a>\nhttps://example.com/a\nann@example.com\nPart two\ncell <https://example.com/a>\n"},
        {{"view", path, "text", "--links", "--json"},
         "{\"format\":\"docx\",\"text\":\"See the site <https://example.com/a>\\nhttps://example.com/a\\nann@example.com\\n"
         "Part two\\ncell <https://example.com/a>\\n\"}\n"},
    };
    for (auto& c : cases) {
        auto r = fx::run(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        // The last argument tells the three runs apart in a failure message.
        EXPECT_EQ(r.out, c.want) << c.args.back();
    }
}

// Links made by fields: a simple field, and one spread over runs of different
// looks (so several runs carry its target), whose target comes once, after the last.
TEST(TextLinks, HyperlinkFieldsGiveTheirTargetOnce) {
    // Builds one run, adding properties only when given, so that neighbouring runs of a field can
    // differ in look.
    auto run = [](const std::string& text, const std::string& rPr = "") {
        return "<w:r>" + (rPr.empty() ? "" : "<w:rPr>" + rPr + "</w:rPr>") + "<w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
    };
    // A complex field made of begin, the HYPERLINK instruction, separate, the shown runs and end.
    // The target must come after the last shown run, not after each one.
    auto complexField = [&](const std::string& url, const std::string& shown) {
        return "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\"> HYPERLINK \"" + url +
               "\" </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" + shown +
               "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
    };
    // The first field shows its text over an italic run and a bold run, and its target must come
    // once, before the final period. The second field's text is its own target, so nothing is
    // added. A PAGE field in a fldSimple gives its shown text and no target, while a HYPERLINK
    // fldSimple gives its target.
    std::string body =
        "<w:p>" + run("Go ") + complexField("https://c.org/x", run("there", "<w:i/>") + run(" now", "<w:b/>")) + run(".") + "</w:p>" +
        "<w:p>" + complexField("https://c.org/y", run("https://c.org/y")) + run(" ") +
        complexField("https://c.org/z", run("zed")) + "</w:p>" +
        "<w:p>" + run("Or ") + "<w:fldSimple w:instr=\" HYPERLINK &quot;https://f.org/&quot; \">" + run("this") +
        "</w:fldSimple>" + run(" or ") + "<w:fldSimple w:instr=\" PAGE \">" + run("3") + "</w:fldSimple></w:p>";
    auto path = fx::docx("fieldlinks.docx", body);
    EXPECT_EQ(fx::run({"view", path, "text", "--links"}).out,
              "Go there now <https://c.org/x>.\nhttps://c.org/y zed <https://c.org/z>\nOr this <https://f.org/> or 3\n");
    EXPECT_EQ(fx::run({"view", path, "text"}).out, "Go there now.\nhttps://c.org/y zed\nOr this or 3\n");
}

}  // namespace
