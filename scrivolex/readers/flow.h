#pragma once
// Builds the Word-shaped body (paragraphs of runs, lists as numbered
// paragraphs, tables of cells) from sources that are a flow of blocks and
// inline text: HTML and Markdown. The readers say what they meet; the builder
// decides where it goes, opens a paragraph on the first text and closes it at
// the next block.
//
// Promise: whatever order the calls come in, the result is a well-formed body
// (cells inside rows inside tables, runs inside paragraphs); lists deeper than
// kMaxListLevel stay at that level and tables nested deeper than kMaxTableDepth
// give their cells as paragraphs, so the tree stays shallow for any input.
#include <string>
#include <string_view>
#include <vector>

#include "../model.h"

namespace scx {

struct RunStyle {
    bool bold = false, italic = false, strike = false, underline = false, code = false;
    std::string_view vertical;  // "superscript", "subscript" or ""
    std::string_view href;      // the link the text is in, "" when none
    bool linked = false;        // inside a link (whose href may be empty)
};

class FlowBuilder {
public:
    static constexpr int kMaxListLevel = 8;
    static constexpr int kMaxTableDepth = 16;

    explicit FlowBuilder(Element& body);

    // Blanks run together as in HTML unless `preserve` (code blocks, plain text).
    void setCollapse(bool collapse) { collapse_ = collapse; }

    void text(std::string_view s, const RunStyle& style);
    void lineBreak(const RunStyle& style);
    void image(std::string_view alt, std::string_view src, std::string_view title, const RunStyle& style);

    // Closes the open paragraph; the next text opens another.
    void endParagraph();
    // Paragraphs from here on are headings of this level (0: no longer).
    void heading(int level);
    // Paragraphs between begin and end: code blocks (blanks kept), quotations.
    void beginCode(std::string_view language);
    void endCode();
    void beginQuote();
    void endQuote();

    // `format` is a Word number format ("decimal", "lowerLetter", "upperRoman" …);
    // a reversed list counts down.
    void beginList(bool ordered, long start, std::string_view format = "decimal", bool reversed = false);
    // An item; `value` replaces the number when given (HTML's li value).
    void beginItem(const long* value = nullptr);
    void endItem();
    void endList();

    void beginTable();
    void beginRow(bool header);
    void beginCell(int colspan, int rowspan, bool header);
    void endCell();
    void endRow();
    void endTable();

    // Closes whatever is open.
    void finish();

private:
    struct List {
        bool ordered;
        long next;
        std::string format;
        long step = 1;
    };
    struct Table {
        Element* table;
        Element* row = nullptr;
        Element* cell = nullptr;
        Element* outerContainer;
        std::vector<uint32_t> coveredRows;   // per grid column: rows a rowspan above still covers
        std::vector<Element*> spanOwner;     // per grid column: the cell whose rowspan covers it
        std::vector<uint32_t> pending;       // per grid column: rows the cells of this row cover below it
        std::vector<Element*> pendingOwner;
        std::vector<std::pair<Element*, uint32_t>> spanning;  // cells with a rowspan and their row, trimmed at the end
        std::vector<List> lists;             // the lists around the table, back after it
        uint32_t rows = 0, columns = 0, column = 0;
        bool flat = false;                   // nested too deep: cells become paragraphs
    };

    Element& paragraph();
    Element& runFor(const RunStyle& style);
    void fillCovered(Table& t, bool toEnd);

    Element* container_;
    Element* para_ = nullptr;
    Element* link_ = nullptr;  // the hyperlink element of the open paragraph
    std::string linkHref_;
    bool collapse_ = true;
    bool pendingBlank_ = false;  // a collapsed blank not written yet
    RunStyle blankStyle_;        // the style it was written in
    int heading_ = 0;
    int code_ = 0, quote_ = 0;
    std::string codeLanguage_;
    std::vector<List> lists_;
    bool itemFresh_ = false;  // the open item has no paragraph yet: the next one takes its label
    std::string pendingLabel_;
    std::vector<Table> tables_;
    int flatTables_ = 0;
    int listCount_ = 0;
};

}  // namespace scx
