// Temporary: parts still being written.
#include "readers/reader.h"
#include "selector.h"
#include "validate.h"
#include "views/views.h"
namespace scx {
Status readPptx(const Package&, const std::string&, Document&, const ReadOptions&) { return fail("pptx: not yet"); }
std::string outlineView(const Document&) { return {}; }
std::string outlineJson(const Document&) { return "{}"; }
std::string htmlView(const Document&) { return {}; }
std::string statsView(const Document&) { return {}; }
std::string statsJson(const Document&) { return "{}"; }
std::string issuesView(const Document&) { return {}; }
std::string issuesJson(const Document&) { return "{}"; }
std::string treeView(const Element&, int) { return {}; }
std::string treeJson(const Element&, int) { return "{}"; }
Result<Selector> parseSelector(const std::string&) { return fail("not yet"); }
std::vector<const Element*> matchAll(const Selector&, const Element&) { return {}; }
std::string queryJson(const std::string&, const std::vector<const Element*>&) { return "{}"; }
std::string queryView(const std::vector<const Element*>&) { return {}; }
ValidationReport validatePackage(const std::string& p, const Limits&) { return {p, {}, {"not yet"}, 0}; }
std::string validationText(const ValidationReport&) { return {}; }
std::string validationJson(const ValidationReport&) { return "{}"; }
}
