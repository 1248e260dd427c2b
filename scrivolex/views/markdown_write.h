#pragma once
// The Markdown view's shared pieces: the block list every format's writer
// fills, escaping of inline text, and the two table writers. The Word writer
// (markdown.cpp), the workbook writer (markdown_sheets.cpp) and the
// presentation writer (markdown_slides.cpp) all build on these.
//
// Promise: every function here is pure; text in is UTF-8 and comes out as
// GitHub-flavoured Markdown that renders the text literally.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "../model.h"

namespace scx {

struct MarkdownOptions {
    uint64_t maxRows = 1000;  // rows of a sheet's table written before the rest is only counted; 0: all
};

// One block of the output (a paragraph, a heading, a table, a sheet …) with
// the path of the element it came from, so `scrivolex get FILE PATH` finds it.
struct MarkdownBlock {
    std::string path;
    std::string markdown;  // no trailing newline
    bool tight = false;    // follows the block before on the next line (items of one list), not after a blank line
};

struct MarkdownBlocks {
    std::vector<MarkdownBlock> blocks;
    // When set, each block is written here as it is added and not kept (a big
    // sheet's table comes as many tight blocks); finish() ends the output.
    FILE* sink = nullptr;
    bool written = false;
    void finish();
    // Skips a block with nothing to show.
    void add(std::string path, std::string markdown, bool tight = false);
    // All blocks, one blank line between two (a line break before a tight one),
    // a newline at the end ("" when none).
    std::string joined() const;
};

// Inline text with every character that Markdown would read as markup escaped
// (`\`, `*`, `_` outside words, backticks, brackets, `<`, `~`, …). Line breaks stay.
std::string mdEscape(std::string_view text);
// The same for text that starts a block: also escapes a leading `#`, `>`, list
// marker ("- ", "1. ") or a line of `=`/`-` that would make a heading.
std::string mdEscapeBlock(std::string_view text);
// Inline Markdown made the text of a block: blanks at the start of each line
// dropped (they would make code), a line start that would open a block escaped,
// and line breaks kept as hard breaks (a backslash at the end of the line).
std::string mdBlockText(std::string_view inlineMarkdown);
// A comment of plain text as a quote, "> **LABEL (AUTHOR):** TEXT" with every
// line of the text quoted; empty when the text is blank. The label is Markdown.
std::string mdCommentQuote(std::string_view label, std::string_view author, std::string_view text);
// A link or image destination: blanks, brackets and parentheses percent-encoded.
std::string mdLinkTarget(std::string_view url);
// Inline code: backticks enough to hold any run of backticks in `text`.
std::string mdCode(std::string_view text);

// A GitHub table from cells already in inline Markdown. The first row is the
// header row (GitHub tables need one). Cells get `|` escaped and line breaks as
// <br>; short rows are padded.
std::string mdTable(const std::vector<std::vector<std::string>>& rows);

// An HTML table for tables with merged cells: a cell with a span keeps it
// (colspan/rowspan), cells covered by a merge are left out. Content is inline
// Markdown, written with `&`, `<` and `>` escaped and line breaks as <br>.
struct MdCell {
    std::string markdown;
    int colspan = 1;
    int rowspan = 1;
    bool header = false;   // written as <th>
    bool covered = false;  // inside another cell's merge: not written
};
std::string mdHtmlTable(const std::vector<std::vector<MdCell>>& rows);

// The writers per format (the first two replaced by their own files).
MarkdownBlocks markdownSheets(const Document& doc, const MarkdownOptions& opts);
// The same into `out` (which may write as it goes).
void markdownSheets(const Document& doc, const MarkdownOptions& opts, MarkdownBlocks& out);
MarkdownBlocks markdownSlides(const Document& doc, const MarkdownOptions& opts);
MarkdownBlocks markdownWord(const Document& doc, const MarkdownOptions& opts);

}  // namespace scx
