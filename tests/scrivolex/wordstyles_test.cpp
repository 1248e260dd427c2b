// Word's styles and run properties as the reader and the renderer share them:
// inheritance through basedOn (with loops and depth cut off), heading levels,
// list numbering from styles, defaults, repeated ids, and on/off properties.
#include <gtest/gtest.h>

#include "readers/wordstyles.h"

namespace {

using scx::WordStyles;

std::string style(const std::string& id, const std::string& inner, const std::string& attrs = "w:type=\"paragraph\"") {
    return "<w:style " + attrs + " w:styleId=\"" + id + "\">" + inner + "</w:style>";
}
std::string named(const std::string& name) { return "<w:name w:val=\"" + name + "\"/>"; }
std::string based(const std::string& id) { return "<w:basedOn w:val=\"" + id + "\"/>"; }

WordStyles load(const std::string& inner) {
    std::string xml = "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">" + inner + "</w:styles>";
    auto x = scx::parseXml(xml, "word/styles.xml");
    EXPECT_TRUE(x.has_value());
    WordStyles s;
    s.load(std::move(*x));
    return s;
}

const std::string kStyles =
    style("H1", named("heading 1")) +                                   // by name
    style("H2", named("Heading 2")) +                                   // case does not matter
    style("MyHead", named("My head") + based("H2")) +                   // inherited
    style("Outline", named("Outline") + "<w:pPr><w:outlineLvl w:val=\"0\"/></w:pPr>") +
    style("Body", named("Body Text") + "<w:pPr><w:outlineLvl w:val=\"9\"/></w:pPr>") +  // 9 is body text
    style("Heading10", named("heading 10") + based("Outline")) +       // not a heading name: the base decides
    style("LoopA", named("A") + based("LoopB")) + style("LoopB", named("B") + based("LoopA")) +
    style("Self", named("Self") + based("Self")) +
    style("List", named("List") + "<w:pPr><w:numPr><w:ilvl w:val=\"2\"/><w:numId w:val=\"5\"/></w:numPr></w:pPr>") +
    style("ListChild", named("List child") + based("List")) +
    style("Normal", named("Normal"), "w:type=\"paragraph\" w:default=\"1\"") +
    style("Grid", named("Grid"), "w:type=\"table\" w:default=\"1\"") +
    style("Dup", named("first")) + style("Dup", named("second"));

TEST(WordStyles, HeadingLevelFollowsNamesOutlineLevelsAndBases) {
    WordStyles s = load(kStyles);
    const std::pair<const char*, int> cases[] = {
        {"H1", 1}, {"H2", 2}, {"MyHead", 2}, {"Outline", 1}, {"Body", 0}, {"Heading10", 1},
        {"LoopA", 0}, {"Self", 0}, {"Missing", 0}, {"", 0},
    };
    for (auto [id, level] : cases) EXPECT_EQ(s.headingLevel(id), level) << id;
}

TEST(WordStyles, NumberingComesFromTheStyleOrItsBaseAndKeepsAGivenLevel) {
    WordStyles s = load(kStyles);
    std::string numId;
    int ilvl = -1;
    s.numbering("ListChild", numId, ilvl);
    EXPECT_EQ(numId, "5");
    EXPECT_EQ(ilvl, 2);
    numId.clear(), ilvl = 0;
    s.numbering("List", numId, ilvl);
    EXPECT_EQ(numId, "5");
    EXPECT_EQ(ilvl, 0);  // the paragraph's own level stands
    numId.clear(), ilvl = -1;
    s.numbering("LoopA", numId, ilvl);
    EXPECT_EQ(numId, "");
}

TEST(WordStyles, ChainVisitsTheMostBasicFirstAndStopsAtLoops) {
    WordStyles s = load(kStyles);
    auto names = [&](const std::string& id) {
        std::string out;
        s.chain(id, [&](const scx::WordStyle& st) { out += st.name + "|"; });
        return out;
    };
    EXPECT_EQ(names("MyHead"), "Heading 2|My head|");
    EXPECT_EQ(names("Self"), "Self|");
    EXPECT_EQ(names("Missing"), "");
    // A loop is followed only so deep, then cut: it ends, whatever it visited.
    std::string loop = names("LoopA");
    EXPECT_TRUE(loop.ends_with("A|")) << loop;
    EXPECT_LE(loop.size(), 22u * 2) << loop;
}

TEST(WordStyles, DefaultsAndRepeatedIds) {
    WordStyles s = load(kStyles);
    EXPECT_EQ(s.defaultParagraphStyle(), "Normal");
    EXPECT_EQ(s.defaultTableStyle(), "Grid");
    ASSERT_NE(s.find("Dup"), nullptr);
    EXPECT_EQ(s.find("Dup")->name, "second");  // the last one given wins
    EXPECT_EQ(s.all().size(), 15u);            // both kept, e.g. for the fonts they name
    EXPECT_EQ(load("").find("H1"), nullptr);
}

scx::WordRunProps props(const std::string& inner) {
    static std::vector<scx::XmlDoc> keep;  // the views point into the parsed text
    auto x = scx::parseXml("<w:rPr xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">" + inner + "</w:rPr>",
                           "t.xml");
    EXPECT_TRUE(x.has_value());
    keep.push_back(std::move(*x));
    return scx::parseRunProps(keep.back()->document_element());
}

TEST(WordStyles, RunPropertiesAreSetOnlyWhereTheElementSaysSo) {
    EXPECT_FALSE(props("").bold.has_value());
    EXPECT_FALSE(scx::parseRunProps(pugi::xml_node()).italic.has_value());
    // On/off values: present without w:val is on; 0, false, off and none are off.
    const std::pair<const char*, bool> toggles[] = {
        {"<w:b/>", true}, {"<w:b w:val=\"1\"/>", true}, {"<w:b w:val=\"true\"/>", true},
        {"<w:b w:val=\"0\"/>", false}, {"<w:b w:val=\"false\"/>", false}, {"<w:b w:val=\"off\"/>", false},
    };
    for (auto [xml, on] : toggles) EXPECT_EQ(props(xml).bold, on) << xml;
    EXPECT_EQ(props("<w:u w:val=\"single\"/>").underline, true);
    EXPECT_EQ(props("<w:u w:val=\"none\"/>").underline, false);  // set, and off: it overrides a style's underline
    EXPECT_EQ(props("<w:vertAlign w:val=\"superscript\"/>").vertical, 1);
    EXPECT_EQ(props("<w:vertAlign w:val=\"subscript\"/>").vertical, -1);
    EXPECT_EQ(props("<w:vertAlign w:val=\"baseline\"/>").vertical, 0);
    EXPECT_EQ(props("<w:sz w:val=\"24\"/>").size, 12);
    EXPECT_EQ(props("<w:sz w:val=\"big\"/>").size, 11);  // unreadable: Word's 11 points
    auto f = props("<w:rFonts w:asciiTheme=\"majorHAnsi\" w:eastAsia=\"MS Mincho\"/><w:dstrike/><w:highlight w:val=\"yellow\"/>");
    EXPECT_TRUE(f.hasFonts);
    EXPECT_EQ(f.font, "");
    EXPECT_EQ(f.fontTheme, "majorHAnsi");
    EXPECT_EQ(f.eastAsiaFont, "MS Mincho");
    EXPECT_EQ(f.doubleStrike, true);
    EXPECT_FALSE(f.strike.has_value());
    EXPECT_EQ(f.highlight, "yellow");
}

}  // namespace

namespace {

scx::WordParaProps para(const std::string& inner) {
    static std::vector<scx::XmlDoc> keep;  // the views point into the parsed text
    auto x = scx::parseXml("<w:pPr xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">" + inner + "</w:pPr>",
                           "t.xml");
    EXPECT_TRUE(x.has_value());
    keep.push_back(std::move(*x));
    return scx::parseParaProps(keep.back()->document_element());
}

TEST(WordStyles, ParagraphPropertiesAsWritten) {
    auto none = para("");
    EXPECT_FALSE(none.jc || none.numId || none.ilvl || none.indStart || none.firstLine || none.line);
    EXPECT_EQ(none.outlineLvl, -1);
    // Indents: w:left wins over w:start, a hanging indent over a first-line one.
    auto ind = para("<w:ind w:start=\"100\" w:left=\"720\" w:end=\"360\" w:firstLine=\"200\" w:hanging=\"360\"/>");
    EXPECT_EQ(ind.indStart, 720);
    EXPECT_EQ(ind.indEnd, 360);
    EXPECT_EQ(ind.firstLine, -360);
    EXPECT_EQ(para("<w:ind w:start=\"100\" w:firstLine=\"200\"/>").indStart, 100);
    EXPECT_EQ(para("<w:ind w:start=\"100\" w:firstLine=\"200\"/>").firstLine, 200);
    // A list item: numId as written, the level as a number (unreadable gives -1, "none").
    auto list = para("<w:numPr><w:ilvl w:val=\"2\"/><w:numId w:val=\"0\"/></w:numPr>");
    EXPECT_EQ(list.numId, "0");  // numbering switched off is still said
    EXPECT_EQ(list.ilvl, 2);
    EXPECT_EQ(para("<w:numPr><w:ilvl w:val=\"x\"/></w:numPr>").ilvl, -1);
    EXPECT_FALSE(para("<w:numPr><w:ilvl w:val=\"1\"/></w:numPr>").numId.has_value());
    // Spacing: a line without a rule keeps the rule empty; autospacing is a flag or a child.
    auto sp = para("<w:spacing w:before=\"120\" w:line=\"360\" w:afterAutospacing=\"1\"/>");
    EXPECT_EQ(sp.before, 120);
    EXPECT_FALSE(sp.after.has_value());
    EXPECT_EQ(sp.line, 360);
    EXPECT_EQ(sp.lineRule, "");
    EXPECT_FALSE(sp.beforeAuto);
    EXPECT_TRUE(sp.afterAuto);
    EXPECT_EQ(para("<w:spacing w:line=\"bad\"/>").line, 240);  // unreadable: single spacing
    // Tab stops in order, cleared ones left out.
    auto tabs = para("<w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/><w:tab w:val=\"clear\" w:pos=\"1440\"/>"
                     "<w:tab w:val=\"right\" w:pos=\"9000\"/></w:tabs>");
    EXPECT_EQ(tabs.tabs, (std::vector<double>{720, 9000}));
    auto rest = para("<w:pStyle w:val=\"Heading1\"/><w:jc w:val=\"center\"/><w:outlineLvl w:val=\"3\"/>"
                     "<w:pageBreakBefore w:val=\"0\"/><w:shd w:fill=\"FF0000\"/><w:rPr><w:del/></w:rPr><w:sectPr/>");
    EXPECT_EQ(rest.style, "Heading1");
    EXPECT_EQ(rest.jc, "center");
    EXPECT_EQ(rest.outlineLvl, 3);
    EXPECT_EQ(rest.pageBreakBefore, false);
    EXPECT_FALSE(rest.contextualSpacing.has_value());
    EXPECT_EQ(rest.shading, "FF0000");
    EXPECT_TRUE(rest.rPr.child("w:del"));
    EXPECT_TRUE(rest.sectPr);
}

}  // namespace
