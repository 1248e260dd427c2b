// Large Word bodies are parsed in slices: the cut falls only between whole
// top-level blocks, and the text is the same as from one whole parse.
#include <gtest/gtest.h>

#include "fixture.h"
#include "readers/bodyslices.h"

namespace {

const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"urn:w\"><w:body>";
const std::string kTail = "</w:body></w:document>";

}  // namespace

// With a target of 1 byte every top-level block ends its own range, except that the comment stays
// with the paragraph after it and the trailing sectPr is a range of its own.
TEST(BodySlices, CutsOnlyBetweenTopLevelBlocks) {
    // ">" and "/>" inside attribute values and nested blocks must not move the cut.
    std::string blocks = "<w:p a=\"x > y /> z\"><w:r><w:t>one</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>"
                         "<!-- note --><w:p/><w:sectPr/>";
    std::string xml = kHead + blocks + kTail;
    // A target smaller than any block means every possible cut point is used.
    auto s = scx::sliceBody(xml, 1);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->head, kHead);
    EXPECT_EQ(s->tail, kTail);
    EXPECT_EQ(s->rootName, "w:document");
    std::vector<std::string> pieces;
    // Each range is a [begin, end) pair of byte offsets into xml, so substr takes e - b bytes.
    for (auto [b, e] : s->ranges) pieces.push_back(xml.substr(b, e - b));
    EXPECT_EQ(pieces, (std::vector<std::string>{"<w:p a=\"x > y /> z\"><w:r><w:t>one</w:t></w:r></w:p>",
                                                "<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>", "<!-- note --><w:p/>",
                                                "<w:sectPr/>"}));
    // slice(xml, i) rebuilds range i as a document of its own, head + range + tail, so it parses
    // alone; range 1 is the table.
    EXPECT_EQ(s->slice(xml, 1), kHead + "<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>" + kTail);
    // A larger target gathers blocks up to it.
    auto whole = scx::sliceBody(xml, 1 << 20);
    ASSERT_TRUE(whole);
    // At 1 MiB every block fits under the target, so one range spans exactly the block text
    // between head and tail.
    ASSERT_EQ(whole->ranges.size(), 1u);
    EXPECT_EQ(xml.substr(whole->ranges[0].first, whole->ranges[0].second - whole->ranges[0].first), blocks);
}

// sliceBody must give no value for each of these, so the reader falls back to one whole parse. The
// cases cover a missing or self-closed body, input cut short inside a block or a tag, a DTD, a
// declared encoding other than UTF-8, a UTF-16 byte order mark, text that is not XML, and more
// than 70000 bytes after the body.
TEST(BodySlices, LeavesOddPartsToTheWholeParse) {
    struct Case {
        const char* name;
        std::string xml;
    } cases[] = {
        {"no body", "<w:document xmlns:w=\"urn:w\"><w:x/></w:document>"},
        {"empty body element", "<w:document xmlns:w=\"urn:w\"><w:body/></w:document>"},
        {"unclosed block", kHead + "<w:p><w:r>" + kTail.substr(0, 9)},
        {"cut short in a tag", kHead + "<w:p a=\"1"},
        {"a DTD inside", kHead + "<!DOCTYPE x><w:p/>" + kTail},
        {"another encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><w:document><w:body><w:p/></w:body></w:document>"},
        {"UTF-16", std::string("\xFF\xFE<\0w\0", 6)},
        {"not XML", "hello"},
        {"much after the body", kHead + "<w:p/></w:body><w:x>" + std::string(70000, 'x') + "</w:x></w:document>"},
    };
    for (auto& c : cases) EXPECT_FALSE(scx::sliceBody(c.xml, 1)) << c.name;
}

TEST(BodySlices, ALargeBodyReadsAsOneWholeParseWould) {
    // Past the slicing threshold, with a list whose numbering runs across slices,
    // tables, and a last block that is the section.
    const char* numbering =
        "<?xml version=\"1.0\"?><w:numbering xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "<w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/>"
        "<w:lvlText w:val=\"%1.\"/></w:lvl></w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num></w:numbering>";
    // want grows with body: one tab-joined line per one-row table, and one "N. text" line per
    // paragraph, the label coming from level 0 of numId 1, decimal "%1." from 1.
    std::string body, want;
    std::string filler(120, 'x');
    // Every 1000th index puts a one-row table before its paragraph, 24 in all; the paragraph
    // labels keep counting across those tables and across slice cuts, so paragraph 24000 must
    // still read "24000. ".
    for (int i = 1; i <= 24000; ++i) {
        std::string t = std::to_string(i) + filler;
        if (i % 1000 == 0) {
            body += "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>c" + std::to_string(i) + "</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>d</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";
            want += "c" + std::to_string(i) + "\td\n";
        }
        body += "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr>"
                "<w:r w:rsidR=\"00AB12CD\"><w:rPr><w:rFonts w:ascii=\"Calibri\"/><w:b/></w:rPr><w:t>" + t + "</w:t></w:r></w:p>";
        want += std::to_string(i) + ". " + t + "\n";
    }
    body += "<w:sectPr/>";
    // The body must exceed the slicing threshold, or the test would read it unsliced and prove
    // nothing.
    ASSERT_GT(body.size(), 3u << 20);
    auto path = fx::docx("large.docx", body, {{"word/numbering.xml", numbering}}, {{"rId3", "numbering", "numbering.xml"}});
    auto r = fx::run({"view", path, "text"});
    ASSERT_EQ(r.status, 0) << r.err;
    // EXPECT_TRUE on == reports only the two sizes instead of printing two multi-megabyte strings.
    EXPECT_TRUE(r.out == want) << "text differs from the whole-parse text (" << r.out.size() << " vs " << want.size() << " bytes)";
    auto stats = fx::run({"view", path, "stats", "--json"});
    // Both counts can only come out right if no slice drops or repeats a table or the final
    // sectPr.
    EXPECT_NE(stats.out.find("\"tables\":24"), std::string::npos) << stats.out.substr(0, 300);
    EXPECT_NE(stats.out.find("\"sections\":1"), std::string::npos) << stats.out.substr(0, 300);

    // Broken past the first slice: the whole part's error, as from an unsliced read.
    std::string broken = body;
    // The bad nesting goes before the first paragraph past three quarters of the body, well after
    // the first slice; the error must still read as it would from one unsliced parse of the whole
    // part.
    broken.insert(broken.find("<w:p>", broken.size() * 3 / 4), "<w:p><w:r></w:p></w:r>");
    auto bad = fx::run({"view", fx::docx("broken.docx", broken), "text"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("is not well-formed XML: Start-end tags mismatch at byte"), std::string::npos) << bad.err;
}
