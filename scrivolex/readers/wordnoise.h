#pragma once
// Word parts carry much markup no view uses (revision ids, fonts, sizes,
// languages, proofing marks). Dropping it before the XML tree is built keeps
// big documents fast and small in memory.
#include <string>

namespace scx {

// Removes, in place, self-closing elements that no reader looks at and
// revision-id attributes; everything else is left byte for byte.
void stripWordNoise(std::string& xml);

}  // namespace scx
