// Temporary: parts still being written.
#include "readers/reader.h"
#include "selector.h"
#include "views/views.h"
namespace scx {
// These views return no content yet: text views give an empty string and JSON views an empty
// object, so callers still print well-formed output.
std::string outlineView(const Document&) { return {}; }
std::string outlineJson(const Document&) { return "{}"; }
std::string htmlView(const Document&) { return {}; }
std::string statsView(const Document&) { return {}; }
std::string statsJson(const Document&) { return "{}"; }
std::string issuesView(const Document&) { return {}; }
std::string issuesJson(const Document&) { return "{}"; }
}
