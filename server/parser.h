#pragma once
// Format words of file names and the parse operations built on the tool.
#include <memory>
#include <string>
#include <string_view>

#include "result.h"
#include "types.h"

class Scrivolex;

std::string detectFormat(std::string_view name);
bool IsOfficeFile(std::string_view name);

class Parser {
public:
    explicit Parser(Scrivolex* tool) : tool(tool) {}

private:
    Scrivolex* tool;
};

std::unique_ptr<Parser> NewParser(Scrivolex* tool);
