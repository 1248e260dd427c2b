/*
 * Parses package XML parts with pugixml into owned trees, then renames namespace prefixes declared
 * on the root to the usual ones so readers can match fixed qualified names such as w:p. parseXml
 * is the entry point. It parses in place over text that the returned holder owns, rejects
 * malformed, rootless or over-deep parts, and only then canonicalises. readXml just fetches the
 * part first. The rest are small helpers that readers apply to the resulting nodes: prefix
 * stripping, text gathering, descendant search, the mc:AlternateContent branch choice, bounded
 * integer parsing and Word on/off values.
 */
#include "xml.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace scx {
namespace {

// Namespace URI -> the prefix readers use. Strict OOXML URIs map to the same prefixes.
const std::unordered_map<std::string_view, std::string_view>& canonicalPrefixes() {
    // Function-local static built once, on the first call; the string_view keys and values point
    // at literals, so they stay valid for the program's life. An empty value means the usual form
    // is unprefixed.
    static const std::unordered_map<std::string_view, std::string_view> m = {
        {"http://schemas.openxmlformats.org/wordprocessingml/2006/main", "w"},
        {"http://purl.oclc.org/ooxml/wordprocessingml/main", "w"},
        {"http://schemas.openxmlformats.org/officeDocument/2006/relationships", "r"},
        {"http://purl.oclc.org/ooxml/officeDocument/relationships", "r"},
        {"http://schemas.openxmlformats.org/drawingml/2006/main", "a"},
        {"http://purl.oclc.org/ooxml/drawingml/main", "a"},
        {"http://schemas.openxmlformats.org/presentationml/2006/main", "p"},
        {"http://purl.oclc.org/ooxml/presentationml/main", "p"},
        {"http://schemas.openxmlformats.org/spreadsheetml/2006/main", ""},
        {"http://purl.oclc.org/ooxml/spreadsheetml/main", ""},
        {"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing", "wp"},
        {"http://purl.oclc.org/ooxml/drawingml/wordprocessingDrawing", "wp"},
        {"http://schemas.openxmlformats.org/drawingml/2006/chart", "c"},
        {"http://purl.oclc.org/ooxml/drawingml/chart", "c"},
        {"http://schemas.openxmlformats.org/officeDocument/2006/math", "m"},
        {"http://purl.oclc.org/ooxml/officeDocument/math", "m"},
        {"http://schemas.openxmlformats.org/markup-compatibility/2006", "mc"},
        {"http://schemas.openxmlformats.org/drawingml/2006/diagram", "dgm"},
        {"http://purl.oclc.org/ooxml/drawingml/diagram", "dgm"},
        {"http://schemas.openxmlformats.org/drawingml/2006/picture", "pic"},
        {"http://purl.oclc.org/ooxml/drawingml/picture", "pic"},
        {"http://schemas.openxmlformats.org/package/2006/relationships", ""},
        {"http://schemas.openxmlformats.org/package/2006/content-types", ""},
        {"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties", "ep"},
        {"http://schemas.openxmlformats.org/package/2006/metadata/core-properties", "cp"},
        {"http://purl.org/dc/elements/1.1/", "dc"},
    };
    return m;
}

// Gives an empty view when the name has no colon; the view points into qname, so it lives only as
// long as that name.
std::string_view prefixOf(const char* qname) {
    const char* c = std::strchr(qname, ':');
    return c ? std::string_view(qname, c - qname) : std::string_view();
}

// Renames prefixes (declared on the root) that differ from the usual ones.
void canonicalise(pugi::xml_node root) {
    // Only the root's own xmlns attributes are read, so a namespace declared on a deeper element
    // keeps its prefix. Example: xmlns:ns0 set to the WordprocessingML URI gives ns0 -> w, and a
    // default namespace with that URI gives "" -> w.
    std::unordered_map<std::string, std::string> rename;  // declared prefix -> usual prefix
    for (pugi::xml_attribute a : root.attributes()) {
        std::string_view n = a.name();
        std::string declared;
        if (n == "xmlns")
            declared = "";
        else if (n.starts_with("xmlns:"))
            declared = std::string(n.substr(6));
        else
            continue;
        auto it = canonicalPrefixes().find(a.value());
        // A prefix that already matches its usual one is not recorded, so a part that uses the
        // usual prefixes leaves the map empty and returns untouched.
        if (it != canonicalPrefixes().end() && it->second != declared) rename[declared] = std::string(it->second);
    }
    if (rename.empty()) return;
    std::string buf;
    // Returns a pointer into buf, which the next call overwrites, so each result is used at once
    // by set_name. Example: with ns0 -> w, ns0:p becomes w:p; with x -> "", x:c becomes c.
    auto renamed = [&](const char* qname, bool isAttribute) -> const std::string* {
        std::string_view p = prefixOf(qname);
        if (p.empty() && isAttribute) return nullptr;  // unprefixed attributes have no namespace
        auto it = rename.find(std::string(p));
        if (it == rename.end()) return nullptr;
        std::string_view local = localName(qname);
        buf = it->second.empty() ? std::string(local) : it->second + ":" + std::string(local);
        return &buf;
    };
    // An explicit stack replaces recursion; children are pushed in order, so siblings are visited
    // last first, which does not change the renaming.
    std::vector<pugi::xml_node> stack{root};
    while (!stack.empty()) {
        pugi::xml_node n = stack.back();
        stack.pop_back();
        if (auto* s = renamed(n.name(), false)) n.set_name(s->c_str());
        for (pugi::xml_attribute a : n.attributes()) {
            std::string_view an = a.name();
            // The declarations themselves keep their names, so xmlns:ns0 stays after every ns0
            // element has been renamed.
            if (an == "xmlns" || an.starts_with("xmlns:")) continue;
            if (auto* s = renamed(a.name(), true)) a.set_name(s->c_str());
        }
        for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_element) stack.push_back(c);
    }
}

// Whether some node lies deeper than `limit` levels below the document. pugixml's
// own walk (no recursion, nesting being what we guard against) costs one call a
// node; a walk through the node API took five, some 5% of reading a Word body.
bool nestsDeeperThan(pugi::xml_document& doc, int limit) {
    struct Walker : pugi::xml_tree_walker {
        int limit;
        bool deeper = false;
        bool for_each(pugi::xml_node&) override {
            // depth() is 0 for the document's own children, which lie one level down.
            deeper = depth() + 1 > limit;
            return !deeper;
        }
    } walker;
    // Example with a limit of 400: a node at depth() 400 lies 401 levels down and ends the walk,
    // because traverse stops as soon as for_each returns false.
    walker.limit = limit;
    doc.traverse(walker);
    return walker.deeper;
}

}  // namespace

std::string_view localName(const char* qname) {
    const char* c = std::strchr(qname, ':');
    return c ? std::string_view(c + 1) : std::string_view(qname);
}

Result<XmlDoc> parseXml(std::string text, std::string_view partName) {
    // The text is moved into the holder before parsing, because the in-place parse leaves the tree
    // pointing into that buffer; the holder must outlive every node taken from it.
    auto holder = std::make_unique<XmlHolder>();
    holder->text = std::move(text);
    pugi::xml_document* doc = &holder->doc;
    // No parse_doctype: the DTD is skipped, so entity bombs and external entities
    // are never expanded or fetched; unknown entity references stay literal.
    unsigned flags = pugi::parse_default | pugi::parse_ws_pcdata_single;
    // In place: no copy of a part that may be tens of megabytes (UTF-16 parts are converted).
    pugi::xml_parse_result r = doc->load_buffer_inplace(holder->text.data(), holder->text.size(), flags, pugi::encoding_auto);
    // A tree past the memory cap is the cap's error, not the part's.
    if (r.status == pugi::status_out_of_memory) throw std::bad_alloc();
    if (!r)
        return fail("part " + std::string(partName) + " is not well-formed XML: " + r.description() +
                    " at byte " + std::to_string(r.offset));
    pugi::xml_node root = doc->document_element();
    if (!root) return fail("part " + std::string(partName) + " has no root element");
    // The depth check covers the whole document and runs before canonicalise walks it, so an
    // over-deep tree is neither renamed nor returned.
    if (nestsDeeperThan(*doc, kMaxXmlDepth))
        return fail("part " + std::string(partName) + " nests elements deeper than " +
                    std::to_string(kMaxXmlDepth) + " levels");
    canonicalise(root);
    return holder;
}

Result<XmlDoc> readXml(const Package& pkg, std::string_view partName) {
    auto text = pkg.read(partName);
    // A read error is passed on unchanged.
    if (!text) return std::unexpected(text.error());
    return parseXml(std::move(*text), partName);
}

// Iterative pre-order walk below n. A matching element adds its child_value, the text of its first
// PCDATA child, and is not descended into; other elements with children are entered. Example: two
// a:r runs holding a:t "Hi" and a:t "!" give "Hi!"; an n without children gives "".
std::string collectText(pugi::xml_node n, const char* textTag) {
    std::string out;
    pugi::xml_node cur = n.first_child();
    while (cur) {
        if (cur.type() == pugi::node_element && std::strcmp(cur.name(), textTag) == 0) {
            out += cur.child_value();
        } else if (cur.first_child()) {
            cur = cur.first_child();
            continue;
        }
        while (cur && !cur.next_sibling() && cur != n) cur = cur.parent();
        if (!cur || cur == n) break;
        cur = cur.next_sibling();
    }
    return out;
}

pugi::xml_node findDescendant(pugi::xml_node n, const char* qname) {
    // find_node tests descendants only, not n itself, and yields a null node when nothing matches.
    return n.find_node([qname](pugi::xml_node x) { return std::strcmp(x.name(), qname) == 0; });
}

pugi::xml_node alternateChoice(pugi::xml_node alt) {
    // Only the first mc:Choice is taken, whatever its Requires attribute says; a null node comes
    // back when neither child exists.
    pugi::xml_node c = alt.child("mc:Choice");
    return c ? c : alt.child("mc:Fallback");
}

int parseInt(const char* s, int fallback) {
    if (!s || !*s) return fallback;
    char* end = nullptr;
    // strtol skips leading whitespace and stops at the first non-digit, so "12pt" gives 12. "abc"
    // consumes nothing and gives the fallback, and "5000000" is clamped to 1000000.
    long v = std::strtol(s, &end, 10);
    if (end == s) return fallback;
    return static_cast<int>(std::clamp<long>(v, -1000000, 1000000));
}

bool onOff(pugi::xml_node n) {
    if (!n) return false;
    std::string_view v = n.attribute("w:val").value();
    // A missing w:val gives an empty view, so <w:b/> is on. The four off words are compared
    // exactly, so "1", "true" or "on" are on.
    return v.empty() || !(v == "0" || v == "false" || v == "off" || v == "none");
}

}  // namespace scx
