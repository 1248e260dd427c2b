#pragma once
// Escapes shared by the router's redirects and the file server.
#include <string>
#include <string_view>

// Percent-escapes a path for a URL: letters, digits, "-_.~" and "$&+,/:;=@"
// stay, every other byte becomes %XX.
std::string escapePath(std::string_view p);
// &, <, >, " and ' as character references.
std::string escapeHtml(std::string_view text);
