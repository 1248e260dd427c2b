#pragma once
// Markdown (CommonMark with GitHub tables) turned into a wiki page body.
//
// Promise: the output holds only the elements p (the first with class
// "lead"), h3, h4, blockquote, ul, ol, li, table, thead, tbody, tr, th, td,
// pre, strong, em, code and <span class="wk" data-page="ID">, with no other
// attribute. Raw HTML in the Markdown comes out as escaped text; link and
// image destinations are dropped, their text kept. Text is escaped as the
// seed bodies are (&amp; &lt; &gt; &quot; &apos;). Nesting in the output is
// bounded whatever the input's, and the walk over the tree is iterative.
//
// [[id]] and [[id|label]] are references to other pages; inside code they
// stay as written. The first block must be a paragraph: it becomes the lead.
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

struct MarkdownBody {
    std::string html;                // block elements one per line, no final line feed
    std::vector<std::string> links;  // distinct [[…]] targets, in order of first appearance
};

// Text escaped as page bodies hold it ("&apos;" for an apostrophe, as the seed writes it).
void appendBodyEscaped(std::string& out, std::string_view text);

// InvalidInput when the Markdown has no block, or its first block is not a paragraph.
Result<MarkdownBody> markdownToBody(std::string_view markdown);
