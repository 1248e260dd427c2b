#pragma once
// Checking a part's XML while it is inflated, for parts too big to hold as a
// tree: tags balanced, nesting within the limit, no DTD, and the relationship
// ids it uses (r:id, r:embed, … whatever prefix the part gave that namespace).
// Memory stays that of the open elements, whatever the part's size.
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "readers/xmlstream.h"

namespace scx {

class XmlCheck : public XmlStream {
public:
    // hasRelationship tells whether the part's relationships hold an id.
    XmlCheck(std::string partName, std::function<bool(std::string_view)> hasRelationship)
        : part_(std::move(partName)), hasRelationship_(std::move(hasRelationship)) {}

    size_t process(char* data, size_t size, bool final) override;

    // After the read: the fault that makes the part not well-formed ("" when none),
    // its root's local name, whether it has a DTD, and its unknown relationship ids.
    const std::string& fault() const { return fault_; }
    const std::string& root() const { return root_; }
    bool dtd() const { return dtd_; }
    const std::vector<std::string>& missingIds() const { return missing_; }

protected:
    bool scan(XmlScan& x) override;

private:
    bool stop(std::string why);
    std::string part_;
    std::function<bool(std::string_view)> hasRelationship_;
    std::vector<std::string> open_;        // local names of the open elements
    std::set<std::string, std::less<>> relPrefixes_{{"r"}};
    std::set<std::string, std::less<>> reported_;
    std::vector<std::string> missing_;
    std::string fault_, root_;
    bool dtd_ = false;
};

}  // namespace scx
