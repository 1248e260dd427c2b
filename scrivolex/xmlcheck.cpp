/*
 * Vets a part on top of XmlStream's chunked scanning, without building a tree. process notes DTD
 * markers in each raw piece, then scan consumes tokens, keeping only the stack of open element
 * names, the root name, the relationship prefixes and the ids already reported. A fault ends the
 * scan through stop, which sets fault_; a clean end of input leaves it empty.
 */
#include "xmlcheck.h"

#include "xml.h"

namespace scx {
namespace {

bool isRelationshipsUri(std::string_view uri) {
    return uri == "http://schemas.openxmlformats.org/officeDocument/2006/relationships" ||
           uri == "http://purl.oclc.org/ooxml/officeDocument/relationships";
}

}  // namespace

size_t XmlCheck::process(char* data, size_t size, bool final) {
    // An unfinished "<!…" token waits whole for the next piece, so a declaration
    // is never cut in two here.
    std::string_view piece(data, size);
    if (piece.find("<!DOCTYPE") != std::string_view::npos || piece.find("<!ENTITY") != std::string_view::npos) dtd_ = true;
    return XmlStream::process(data, size, final);
}

// Returning false, as the clean Done case also does, ends scanning; fault_ tells the two apart.
bool XmlCheck::stop(std::string why) {
    fault_ = std::move(why);
    return false;
}

bool XmlCheck::scan(XmlScan& x) {
    for (;;) {
        switch (x.next()) {
            // More means the scanner needs the next piece, so returning true asks for more input.
            case XmlScan::More: return true;
            case XmlScan::Done:
                if (x.malformed()) return stop("a tag is not closed");
                if (root_.empty()) return stop("no root element");
                if (!open_.empty()) return stop("element <" + open_.back() + "> is not closed");
                return false;
            case XmlScan::Text: break;
            case XmlScan::End:
                if (open_.empty() || open_.back() != x.name())
                    return stop("end tag </" + std::string(x.name()) + "> does not match " +
                                (open_.empty() ? std::string("any open element") : "<" + open_.back() + ">"));
                open_.pop_back();
                break;
            case XmlScan::Start: {
                if (x.name().empty()) return stop("a tag has no name");
                size_t at = 0;
                std::string_view qname, value;
                // The root's attributes are read twice. The first pass learns which prefixes name
                // the relationships namespace, with r assumed from the start; after at is reset,
                // the second checks them like any element's, so ids on the root itself are also
                // seen.
                if (root_.empty()) {
                    root_ = x.name();
                    while (x.nextRawAttr(at, qname, value))
                        if (qname.starts_with("xmlns:") && isRelationshipsUri(value)) relPrefixes_.emplace(qname.substr(6));
                    at = 0;
                }
                while (x.nextRawAttr(at, qname, value)) {
                    size_t colon = qname.find(':');
                    if (colon == std::string_view::npos || value.empty() || !relPrefixes_.contains(qname.substr(0, colon))) continue;
                    // Each unknown id is listed once, in the order it is first met; a declaration
                    // such as xmlns:r is never taken as a use.
                    if (qname.starts_with("xmlns:") || hasRelationship_(value) || reported_.contains(value)) continue;
                    reported_.emplace(value);
                    missing_.emplace_back(value);
                }
                if (x.selfClosing()) break;
                open_.emplace_back(x.name());
                // Example: with the limit at 400, the 401st nested open element fails the part.
                if (open_.size() > static_cast<size_t>(kMaxXmlDepth))
                    return stop("nests elements deeper than " + std::to_string(kMaxXmlDepth) + " levels");
                break;
            }
        }
    }
}

}  // namespace scx
