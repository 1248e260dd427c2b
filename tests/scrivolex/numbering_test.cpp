// Word list numbering beyond the plain case: levels that restart after a chosen
// level or never, and list instances that override a level's start or the whole level.
#include <gtest/gtest.h>

#include "fixture.h"

namespace {

const char* kNs = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

std::string level(int ilvl, const std::string& fmt, const std::string& text, const std::string& extra = "") {
    return "<w:lvl w:ilvl=\"" + std::to_string(ilvl) + "\"><w:start w:val=\"1\"/><w:numFmt w:val=\"" + fmt +
           "\"/><w:lvlText w:val=\"" + text + "\"/>" + extra + "</w:lvl>";
}

// One abstract list of three levels (1. / a) / i.), where `restart2` goes into level 2.
std::string numbering(const std::string& restart2, const std::string& nums) {
    return std::string("<?xml version=\"1.0\"?><w:numbering ") + kNs + "><w:abstractNum w:abstractNumId=\"7\">" +
           level(0, "decimal", "%1.") + level(1, "lowerLetter", "%2)") + level(2, "lowerRoman", "%3.", restart2) +
           "</w:abstractNum>" + nums + "</w:numbering>";
}

std::string item(int ilvl, const std::string& numId, const std::string& text) {
    return "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"" + std::to_string(ilvl) + "\"/><w:numId w:val=\"" + numId +
           "\"/></w:numPr></w:pPr><w:r><w:t>" + text + "</w:t></w:r></w:p>";
}

std::string textOf(const std::string& name, const std::string& numberingXml, const std::string& body) {
    auto path = fx::docx(name, body, {{"word/numbering.xml", numberingXml}}, {{"rId9", "numbering", "numbering.xml"}});
    auto r = fx::run({"view", path, "text"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

const std::string kPlainNum = "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"7\"/></w:num>";

}  // namespace

TEST(Numbering, LvlRestartTiesALevelToAShallowerOneOrToNone) {
    // Level 2 items around a level 1 item, then around a level 0 item.
    std::string body = item(0, "1", "A") + item(1, "1", "B") + item(2, "1", "x") + item(2, "1", "y") +
                       item(1, "1", "C") + item(2, "1", "z") + item(0, "1", "D") + item(1, "1", "E") +
                       item(2, "1", "w");
    struct Case {
        const char* restart;
        const char* want;
    } cases[] = {
        // Default: every use of a shallower level restarts it.
        {"", "1. A\n  a) B\n    i. x\n    ii. y\n  b) C\n    i. z\n2. D\n  a) E\n    i. w\n"},
        // Restarts after level 1 (the top level) only: C does not restart it, D does.
        {"<w:lvlRestart w:val=\"1\"/>", "1. A\n  a) B\n    i. x\n    ii. y\n  b) C\n    iii. z\n2. D\n  a) E\n    i. w\n"},
        // 0: never restarts.
        {"<w:lvlRestart w:val=\"0\"/>", "1. A\n  a) B\n    i. x\n    ii. y\n  b) C\n    iii. z\n2. D\n  a) E\n    iv. w\n"},
    };
    for (auto& c : cases)
        EXPECT_EQ(textOf("restart.docx", numbering(c.restart, kPlainNum), body), c.want) << c.restart;
}

TEST(Numbering, LvlOverrideRestartsTheStartOrReplacesTheLevel) {
    // List 2 shares list 1's definition and would continue it; its overrides decide.
    std::string body = item(0, "1", "A") + item(0, "1", "B") + item(0, "2", "C") + item(1, "2", "c1") +
                       item(0, "2", "D") + item(1, "2", "d1");
    struct Case {
        const char* name;
        std::string override_;
        const char* want;
    } cases[] = {
        {"no override continues", "", "1. A\n2. B\n3. C\n  a) c1\n4. D\n  a) d1\n"},
        {"startOverride", "<w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"10\"/></w:lvlOverride>",
         "1. A\n2. B\n10. C\n  a) c1\n11. D\n  a) d1\n"},
        // A whole level: its own format and text; its start begins the list there.
        {"full level", "<w:lvlOverride w:ilvl=\"0\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"3\"/>"
                       "<w:numFmt w:val=\"upperRoman\"/><w:lvlText w:val=\"(%1)\"/></w:lvl></w:lvlOverride>",
         "1. A\n2. B\n(III) C\n  a) c1\n(IV) D\n  a) d1\n"},
        // A deeper level replaced: its restart after each top item uses the override's start.
        {"full deeper level", "<w:lvlOverride w:ilvl=\"1\"><w:lvl w:ilvl=\"1\"><w:start w:val=\"5\"/>"
                              "<w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%1.%2\"/></w:lvl></w:lvlOverride>",
         "1. A\n2. B\n3. C\n  3.5 c1\n4. D\n  4.5 d1\n"},
    };
    for (auto& c : cases) {
        std::string nums = kPlainNum + "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"7\"/>" + c.override_ + "</w:num>";
        EXPECT_EQ(textOf("override.docx", numbering("", nums), body), c.want) << c.name;
    }
}

TEST(Numbering, ChineseCountingListReadsInIdeographs) {
    std::string nums = std::string("<?xml version=\"1.0\"?><w:numbering ") + kNs +
                       "><w:abstractNum w:abstractNumId=\"3\">" + level(0, "chineseCounting", "%1、") +
                       "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"3\"/></w:num></w:numbering>";
    std::string body;
    for (const char* t : {"甲", "乙", "丙", "丁", "戊", "己", "庚", "辛", "壬", "癸", "子"}) body += item(0, "1", t);
    EXPECT_EQ(textOf("chinese.docx", nums, body),
              "一、 甲\n二、 乙\n三、 丙\n四、 丁\n五、 戊\n六、 己\n七、 庚\n八、 辛\n九、 壬\n十、 癸\n十一、 子\n");
}

// Paragraphs of one list style: each takes the style's list and level unless it
// says otherwise itself, however many paragraphs of that style came before.
TEST(Numbering, AListStyleGivesEachParagraphItsListUnlessItsOwnPropertiesSayOtherwise) {
    std::string styles = std::string("<?xml version=\"1.0\"?><w:styles ") + kNs + ">"
        "<w:style w:type=\"paragraph\" w:styleId=\"Steps\"><w:name w:val=\"Steps\"/>"
        "<w:pPr><w:numPr><w:ilvl w:val=\"1\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"MoreSteps\"><w:name w:val=\"More\"/><w:basedOn w:val=\"Steps\"/></w:style>"
        "</w:styles>";
    auto para = [](const std::string& style, const std::string& numPr, const std::string& text) {
        return "<w:p><w:pPr><w:pStyle w:val=\"" + style + "\"/>" + (numPr.empty() ? "" : "<w:numPr>" + numPr + "</w:numPr>") +
               "</w:pPr><w:r><w:t>" + text + "</w:t></w:r></w:p>";
    };
    std::string body = para("Steps", "", "A") + para("Steps", "<w:ilvl w:val=\"2\"/>", "B") +
                       para("MoreSteps", "", "C") + para("Steps", "<w:numId w:val=\"0\"/>", "D") +
                       para("MoreSteps", "<w:ilvl w:val=\"0\"/>", "E") + para("Steps", "", "F");
    auto path = fx::docx("liststyle.docx", body,
                         {{"word/numbering.xml", numbering("", kPlainNum)}, {"word/styles.xml", styles}},
                         {{"rId9", "numbering", "numbering.xml"}, {"rId8", "styles", "styles.xml"}});
    auto r = fx::run({"view", path, "text"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "  a) A\n    i. B\n  b) C\nD\n1. E\n  a) F\n");
}
