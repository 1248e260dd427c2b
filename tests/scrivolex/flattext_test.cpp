// A container's text on one line (table cells in the text view): pieces joined
// by one blank, empty pieces taking none, a list label before its item's text.
#include <gtest/gtest.h>

#include "views/common.h"

namespace {

using scx::Element;

Element& para(Element& parent, const std::string& text, const std::string& label = "") {
    Element& p = parent.add("paragraph");
    if (!label.empty()) p.set("list-label", label);
    if (!text.empty()) p.add("run").text = text;
    return p;
}

Element& textbox(Element& paragraph, std::initializer_list<const char*> texts) {
    Element& box = paragraph.add("textbox");
    for (const char* t : texts) para(box, t);
    return box;
}

TEST(FlatText, PiecesJoinWithOneBlankAndEmptyOnesTakeNone) {
    struct Case {
        const char* name;
        void (*build)(Element& cell);
        const char* want;
    } cases[] = {
        {"paragraphs", [](Element& c) { para(c, "a"), para(c, "b"); }, "a b"},
        {"empty paragraphs between and around", [](Element& c) { para(c, ""), para(c, "a"), para(c, ""), para(c, "b"), para(c, ""); }, "a b"},
        {"list label", [](Element& c) { para(c, "x", "1."); }, "1. x"},
        {"label of an empty item", [](Element& c) { para(c, "", "1."), para(c, "y"); }, "y"},
        {"text box after the text", [](Element& c) { textbox(para(c, "a"), {"b", "c"}); }, "a b c"},
        {"text box alone, labelled", [](Element& c) { textbox(para(c, "", "•"), {"boxed"}); }, "• boxed"},
        {"empty text box", [](Element& c) { textbox(para(c, "a"), {""}), para(c, "b"); }, "a b"},
        {"table in the cell",
         [](Element& c) {
             Element& row = c.add("table").add("row");
             para(row.add("cell"), "x");
             row.add("cell");
             para(row.add("cell"), "y");
         },
         "x y"},
        {"nothing", [](Element& c) { para(c, ""), textbox(para(c, ""), {""}); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scx::ElementPtr cell = scx::makeElement("cell");
        c.build(*cell);
        EXPECT_EQ(scx::flatText(*cell), c.want);
        // Appended, the text is the same after whatever came before, with no blank in between.
        std::string out = "before";
        scx::appendFlatText(*cell, out);
        EXPECT_EQ(out, std::string("before") + c.want);
    }
}

}  // namespace
