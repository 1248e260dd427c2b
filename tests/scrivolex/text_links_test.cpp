// `view text --links`: a hyperlink's target after its text where the text does
// not already say it; without the option the text stays as it always was.
#include <gtest/gtest.h>

#include "fixture.h"

namespace {

std::string linkRels() {
    return "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId5\" Type=\"" + std::string(fx::kRels) +
           "/hyperlink\" Target=\"https://example.com/a\" TargetMode=\"External\"/>"
           "<Relationship Id=\"rId6\" Type=\"" + std::string(fx::kRels) +
           "/hyperlink\" Target=\"mailto:ann@example.com\" TargetMode=\"External\"/></Relationships>";
}

std::string link(const std::string& attrs, const std::string& text) {
    return "<w:hyperlink " + attrs + "><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:hyperlink>";
}

TEST(TextLinks, TargetFollowsTextOnlyWhenAskedAndWhenItDiffers) {
    std::string body = "<w:p><w:r><w:t xml:space=\"preserve\">See </w:t></w:r>" + link("r:id=\"rId5\"", "the site") +
                       "</w:p><w:p>" + link("r:id=\"rId5\"", "https://example.com/a") + "</w:p><w:p>" +
                       link("r:id=\"rId6\"", "ann@example.com") + "</w:p><w:p>" + link("w:anchor=\"x\"", "Part two") +
                       "</w:p><w:tbl><w:tr><w:tc><w:p>" + link("r:id=\"rId5\"", "cell") + "</w:p></w:tc></w:tr></w:tbl>";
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
        EXPECT_EQ(r.out, c.want) << c.args.back();
    }
}

}  // namespace
