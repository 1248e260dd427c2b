#pragma once
// Package validation: everything a sound package must have, each problem listed.
#include <string>
#include <vector>

#include "package.h"

namespace scx {

struct ValidationReport {
    std::string file;
    std::string format;  // when known
    std::vector<std::string> problems;
    size_t partsChecked = 0;
};

ValidationReport validatePackage(const std::string& path, const Limits& limits);
std::string validationText(const ValidationReport& r);
std::string validationJson(const ValidationReport& r);

}  // namespace scx
