#pragma once
// Unicode helpers shared by the components.
#include <cstdint>
#include <string>
#include <string_view>

// Trims every Unicode white-space character (blanks, tabs, line ends, NBSP,
// ideographic space...) from both ends of UTF-8 text.
std::string_view trimUnicodeSpace(std::string_view s);

// Appends code point cp as UTF-8; a surrogate or a value past U+10FFFF is
// written as U+FFFD, so the text stays valid whatever a reference said.
void appendUtf8(std::string& out, uint32_t cp);
