#pragma once
// Cuts a Word main part at the top-level blocks of its body, so the body can be
// parsed a slice at a time: as one tree, a 20 MB part takes more memory than
// the part itself. A slice, between `head` and `tail`, is the part with only
// some of the body's blocks (whole ones): the same prolog, root, namespaces and
// encoding, and the same markup around the body.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace scx {

struct BodySlices {
    std::string_view head;                          // all before the body's blocks: prolog, root start tag, body start tag
    std::string_view tail;                          // all after them: the body's end tag onwards
    std::vector<std::pair<size_t, size_t>> ranges;  // [begin, end) of runs of blocks
    std::string_view rootName;                      // qualified, as written

    std::string slice(std::string_view xml, size_t i) const;
};

// Slices of at least `target` bytes (the last may be smaller). Nothing when the part
// is not laid out plainly (not UTF-8, no body, markup the cut does not follow): the
// caller parses it whole, which also gives the right error for a broken part.
std::optional<BodySlices> sliceBody(std::string_view xml, size_t target);

}  // namespace scx
