#pragma once
// XML parts through pugixml: never expands DTD entities or fetches anything,
// rejects absurd nesting, and renames namespace prefixes to the usual ones
// (w:, a:, p:, r:, … and no prefix for SpreadsheetML) so readers can match
// qualified names whatever prefixes the producer chose.
#include <memory>
#include <string_view>

#include <pugixml.hpp>

#include "package.h"
#include "result.h"

namespace scx {

// A parsed part; it owns the text it was parsed from (parsing is in place).
struct XmlHolder {
    std::string text;
    pugi::xml_document doc;
    pugi::xml_node document_element() const { return doc.document_element(); }
};
using XmlDoc = std::unique_ptr<XmlHolder>;

constexpr int kMaxXmlDepth = 400;

Result<XmlDoc> parseXml(std::string text, std::string_view partName);
Result<XmlDoc> readXml(const Package& pkg, std::string_view partName);

// Name without its prefix.
std::string_view localName(const char* qname);
inline std::string_view localName(pugi::xml_node n) { return localName(n.name()); }

// Concatenated text of every descendant element named `textTag` (such as "a:t").
std::string collectText(pugi::xml_node n, const char* textTag);

// First child element with the given qualified name, searched depth-first.
pugi::xml_node findDescendant(pugi::xml_node n, const char* qname);

// The branch of an mc:AlternateContent a reader takes: the first mc:Choice, else mc:Fallback.
pugi::xml_node alternateChoice(pugi::xml_node alternateContent);

// An integer attribute value, clamped to ±1e6; fallback when empty or not a number.
int parseInt(const char* s, int fallback);
// A Word on/off property: on when present without w:val or with any w:val but
// 0, false, off and none.
bool onOff(pugi::xml_node n);

}  // namespace scx
