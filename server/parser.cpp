#include "parser.h"

std::string detectFormat(std::string_view) { return "unknown"; }

bool IsOfficeFile(std::string_view name) {
    auto f = detectFormat(name);
    return f == "docx" || f == "xlsx" || f == "pptx";
}

std::unique_ptr<Parser> NewParser(Scrivolex* tool) { return std::make_unique<Parser>(tool); }
