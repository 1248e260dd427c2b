#pragma once
// The document tool manager: finds, unpacks or downloads scrivolex, and runs it.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "result.h"

// What one run of the tool gave: everything it wrote on both streams, in the
// order written, and the failure when it did not exit with status 0.
struct RunResult {
    std::string output;
    std::optional<Error> error;
};

class Scrivolex {
public:
    Scrivolex(std::string binaryPath, std::string cacheDir)
        : binaryPath(std::move(binaryPath)), cacheDir(std::move(cacheDir)) {}

    const std::string& BinaryPath() const { return binaryPath; }
    bool IsInstalled() const;
    // "--version" with the environment unchanged, trimmed.
    Result<std::string> Version() const;

    // Runs the tool with exactly these arguments and SCRIVOLEX_SKIP_UPDATE=1.
    // Safe to call from many threads at once.
    // outputHint: about how many bytes the tool will print (0 when unknown),
    // so that megabytes of output are not copied as their buffer grows.
    // cancelled, when given, is asked while the tool runs (at least every
    // 100 ms): once it says yes the tool is killed and the run fails with
    // "cancelled".
    RunResult execCommand(const std::vector<std::string>& args, size_t outputHint = 0,
                          const std::function<bool()>& cancelled = {}) const;
    RunResult execCommandJSON(std::vector<std::string> args) const;

    // Used by NewScrivolex only; public so that tests can drive them.
    Status extractEmbedded(std::span<const unsigned char> payload) const;
    Status download() const;

private:
    std::string binaryPath;
    std::string cacheDir;
};

// Settles the executable once at start: PATH, the cache, the payload the
// server carries, then the download. Prints its progress lines.
Result<std::unique_ptr<Scrivolex>> NewScrivolex();
// The same with a given payload (tests; an empty one skips unpacking).
Result<std::unique_ptr<Scrivolex>> NewScrivolex(std::span<const unsigned char> payload);

// "scrivolex-linux-x64" or "scrivolex-linux-arm64" for the platform built for.
Result<std::string> platformBinaryName();
