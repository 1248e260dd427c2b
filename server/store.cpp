#include "store.h"

CompileStatus Store::GetCompileStatus() { return {}; }

Result<std::unique_ptr<Store>> NewStore(const std::string& baseDir) { return std::make_unique<Store>(baseDir); }
