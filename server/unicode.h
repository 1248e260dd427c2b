#pragma once
// Unicode helpers shared by the components.
#include <string_view>

// Trims every Unicode white-space character (blanks, tabs, line ends, NBSP,
// ideographic space...) from both ends of UTF-8 text.
std::string_view trimUnicodeSpace(std::string_view s);
