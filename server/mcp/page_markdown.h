#pragma once
// A stored page body (the small HTML the Markdown renderer gives, see
// markdown_body.h) back as Markdown an agent reads and can write again:
// paragraphs, headings, lists, quotes, tables, code, emphasis, and page
// references as [[id]] or [[id|label]]. And the rename's relinking, done on
// stored pages so that nothing else about them changes.
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "types.h"

namespace mcp {

std::string bodyMarkdown(std::string_view html);

// The page with every reference to `from` (related list and body) made a
// reference to `to`, labels that only repeated the ID following it; the link
// count worked out again. False when the page did not name `from`.
bool relinkPage(WikiPage& page, std::string_view self, std::string_view from, std::string_view to);

// The page as an agent reads it (tools and resources alike), and as text.
boost::json::object pageRecord(const WikiPage& page, std::string_view key);
std::string pageText(const boost::json::object& record);

}  // namespace mcp
