#pragma once
// Helpers that several views share: a paragraph's inline text, slide reading
// order, cell text of tables.
#include <string>
#include <vector>

#include "../model.h"

namespace scx {

// Inline text of a paragraph-like element: runs, links, insertions, fields,
// note markers, equations and image alt texts; deletions are dropped.
// Block-level content inside it (text boxes, charts, SmartArt) is appended to `blocks`.
// With `links`, a hyperlink's target follows its text when it differs: "text <https://…>".
std::string inlineText(const Element& e, std::vector<const Element*>* blocks = nullptr, bool links = false);

// Text of a table cell (or any container) on one line: its paragraphs joined by blanks.
std::string flatText(const Element& e, bool links = false);
// The same appended to `out`.
void appendFlatText(const Element& e, std::string& out, bool links = false);

// The shapes of a slide (groups flattened) in visual reading order: titles
// first, then top to bottom and left to right.
std::vector<const Element*> readingOrder(const Element& slide);

bool isTrue(std::string_view v);
int toInt(std::string_view v, int fallback = 0);

}  // namespace scx
