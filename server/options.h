#pragma once
// The command line: the two options and how they are spelled. Kept apart
// from main so the parsing can be tested and fuzzed without ending the process.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct Options {
    int64_t port = 8090;
    std::string dir = "./data";
};

struct CommandLine {
    enum class Outcome { Run, Help, Bad };
    Outcome outcome = Outcome::Run;
    Options options;
    std::string complaint;  // the line printed before the usage when Bad
};

// args are the arguments after the program name. One or two dashes,
// "=value" or the next argument; stops at the first argument that is not an
// option ("-" alone included) and after "--".
CommandLine parseOptions(std::span<const std::string_view> args);

// The usage text printed for -h and after a bad command line.
std::string_view usageText();
