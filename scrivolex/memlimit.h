#pragma once
// A cap on the heap of one run, so that no input can make the tool take more
// memory than the machine can spare: past the cap an allocation fails, which
// the command line turns into one clear error instead of an OOM kill.
#include <cstdint>
#include <optional>
#include <string_view>

namespace scx {

inline constexpr uint64_t kDefaultMemoryLimit = 256ull << 20;
inline constexpr const char* kMemoryLimitVariable = "SCRIVOLEX_MEMORY_LIMIT";

// The cap in bytes from the variable's text: a whole number, 0 for none. Nothing
// when the text is not a number.
std::optional<uint64_t> parseMemoryLimit(std::string_view text);

// Caps the process's data (heap and private mappings) at `bytes`; 0 leaves it as
// it is. Sanitizer builds, whose shadow memory is one huge mapping, are never capped.
void applyMemoryLimit(uint64_t bytes);

}  // namespace scx
