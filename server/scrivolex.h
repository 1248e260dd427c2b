#pragma once
// The document tool manager: finds, unpacks or downloads scrivolex, and runs it.
#include <memory>
#include <string>

#include "result.h"

class Scrivolex {
public:
    const std::string& BinaryPath() const { return binaryPath; }
    Result<std::string> Version() const;

private:
    std::string binaryPath;
    std::string cacheDir;
};

Result<std::unique_ptr<Scrivolex>> NewScrivolex();
