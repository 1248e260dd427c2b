#include "scrivolex.h"

Result<std::string> Scrivolex::Version() const { return fail("尚未实现"); }

Result<std::unique_ptr<Scrivolex>> NewScrivolex() { return fail("尚未实现"); }
