#pragma once
// What a wiki page ID may be, shared by page writes and by the [[id]] links
// of Markdown bodies: an ID is a key of the page map and a path segment of
// the edit routes, so it must survive both.
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::size_t kMaxPageIdBytes = 128;

// True when s is well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool validUtf8(std::string_view s);

// Why id cannot name a page (empty, over 128 bytes, invalid UTF-8, a control
// character, white space at either end, a "/", "." or ".."), or nullopt.
std::optional<std::string> pageIdProblem(std::string_view id);
