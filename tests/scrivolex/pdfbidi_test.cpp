// Right-to-left lines of a PDF back in reading order. A line is written as the
// PDF draws it: words left to right, each word's characters left to right.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readers/pdfbidi.h"

namespace {

// One drawn character; `width` in points at a 10-point font.
struct Drawn {
    char32_t code;
    double width = 5;
};

std::vector<scx::PdfVisualWord> line(const std::vector<std::vector<Drawn>>& words) {
    std::vector<scx::PdfVisualWord> out;
    double x = 0;
    for (const auto& w : words) {
        scx::PdfVisualWord vw;
        for (const Drawn& d : w) {
            // A mark is drawn over the letter before it, with no advance of its own.
            bool mark = d.width == 0;
            double left = mark ? x - 4 : x;
            vw.push_back({d.code, left, left + (mark ? 3 : d.width), 10});
            x += d.width;
        }
        out.push_back(vw);
        x += 3;
    }
    return out;
}

// Characters of a string, 5 points wide; lam and alef drawn apart are as wide
// as in a usual Arabic font, which the ligature's halves are not.
std::vector<Drawn> chars(std::u32string_view s) {
    std::vector<Drawn> out;
    for (char32_t c : s) out.push_back({c, c == U'ل' ? 6.0 : c == U'ا' ? 3.0 : 5.0});
    return out;
}

std::u32string read(const std::vector<scx::PdfVisualWord>& l) {
    std::u32string s;
    for (const auto& w : scx::readingOrder(l)) {
        if (!s.empty()) s += U' ';
        for (const auto& c : w.chars) s += c.code;
    }
    return s;
}

TEST(PdfBidi, LinesComeBackInReadingOrder) {
    struct Case {
        const char* name;
        std::vector<std::vector<Drawn>> drawn;
        std::u32string read;
    } cases[] = {
        {"an Arabic line: letters and words turned round", {chars(U"ملاعلا"), chars(U"ابحرم")}, U"مرحبا العالم"},
        {"a Hebrew word", {chars(U"םולש")}, U"שלום"},
        {"a number keeps its digits' order", {chars(U"ماع"), chars(U"2010")}, U"2010 عام"},
        {"punctuation after a number reads after it", {chars(U"،2008"), chars(U"يف")}, U"في 2008،"},
        {"a Latin phrase keeps its words' order",
         {chars(U"ةمجرتملاو"), chars(U"Old"), chars(U"English"), chars(U"ةيبرعلاب"), chars(U"ةبوتكملا")},
         U"المكتوبة بالعربية Old English والمترجمة"},
        {"Arabic inside a Latin line", {chars(U"see"), chars(U"ملاعلا"), chars(U"here")}, U"see العالم here"},
        {"a vowel mark stays on its letter", {{{U'ب'}, {U'ت'}, {U'ك'}, {U'\u064E', 0}}}, U"كَتب"},
        // The ligature glyph's two halves are equally wide and map lam then alef.
        {"lam-alef ligature kept whole", {{{U'م'}, {U'م'}, {U'ل', 4}, {U'أ', 4}, {U'ا', 3}}}, U"الأمم"},
        {"alef then lam drawn apart", {{{U'ل'}, {U'و'}, {U'د'}, {U'ل', 6}, {U'ا', 3}}}, U"الدول"},
        {"the article after bi- is alef then lam, however wide", {{{U'د'}, {U'ح'}, {U'ل', 4}, {U'ا', 4}, {U'ب'}}}, U"بالحد"},
        {"presentation forms read as their letters, the lam-alef form whole",
         {{{U'\uFEE2'}, {U'\uFEFC'}, {U'\uFEB3'}}, {{U'\uFE91'}, {U'\uFE77', 0}}},
         U"بَ سلام"},
        {"a root's b before lam-alef is no prefix", {{{U'غ'}, {U'ل', 4}, {U'ا', 4}, {U'ب'}, {U'إ'}}}, U"إبلاغ"},
        {"a mark set apart as a word goes on its letter", {chars(U"بتك"), {{U'\u064E', 0}}}, U"كَتب"},
        {"bi- and a ligature at the word's end", {{{U'ل', 4}, {U'ا', 4}, {U'ب'}}}, U"بلا"},
        {"a hamza on alef after a letter is written apart", {{{U'ة'}, {U'ل', 4}, {U'أ', 4}, {U'س'}, {U'م'}}}, U"مسألة"},
    };
    for (const auto& c : cases) {
        auto l = line(c.drawn);
        ASSERT_TRUE(scx::hasRightToLeft(l)) << c.name;
        EXPECT_EQ(read(l), c.read) << c.name;
    }
}

TEST(PdfBidi, WordsKeepTheirSourceForBoxes) {
    auto l = line({chars(U"ملاعلا"), chars(U"ابحرم")});
    auto words = scx::readingOrder(l);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].source, 1u);
    EXPECT_EQ(words[1].source, 0u);
    EXPECT_FALSE(scx::hasRightToLeft(line({chars(U"plain"), chars(U"2010")})));
}

}  // namespace
