#pragma once
// The command line: parsing the arguments and running one command.
#include <string>
#include <vector>

namespace scx {

inline constexpr const char* kVersion = "1.0.0";

// Runs the tool with the arguments after the program name; returns the exit status
// (0 success, 1 unreadable or invalid document, 2 usage error).
int runCli(const std::vector<std::string>& args);

}  // namespace scx
