// The command line: any argument vector gives options, help or a complaint,
// and a value the server goes on with is one that was on the command line.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_util.h"
#include "options.h"

// Input: the arguments separated by NUL bytes, as the kernel lays out argv.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in = fuzz::asView(data, size);
    std::vector<std::string_view> args;
    while (!in.empty() && args.size() < 64) {
        size_t z = in.find('\0');
        args.push_back(in.substr(0, z));
        if (z == std::string_view::npos) break;
        in.remove_prefix(z + 1);
    }
    CommandLine c = parseOptions(args);
    switch (c.outcome) {
        case CommandLine::Outcome::Bad:
            if (c.complaint.empty()) __builtin_trap();
            break;
        case CommandLine::Outcome::Help:
            break;
        case CommandLine::Outcome::Run: {
            // A directory other than the default came from an argument.
            if (c.options.dir != "./data") {
                bool seen = false;
                for (auto a : args)
                    if (a.find(c.options.dir) != std::string_view::npos) seen = true;
                if (!seen) __builtin_trap();
            }
            break;
        }
    }
    return 0;
}
