#pragma once
// Source store: raw files, digest cache, compile and operation log.
#include <memory>
#include <string>

#include "result.h"
#include "types.h"

class Store {
public:
    explicit Store(std::string baseDir) : baseDir(std::move(baseDir)) {}
    const std::string& BaseDir() const { return baseDir; }
    CompileStatus GetCompileStatus();

private:
    std::string baseDir;
};

Result<std::unique_ptr<Store>> NewStore(const std::string& baseDir);
