#pragma once
// The parse operations built on the tool.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "formats.h"
#include "result.h"
#include "types.h"

class Scrivolex;


class Parser {
public:
    explicit Parser(Scrivolex* tool) : tool(tool) {}

    Scrivolex* Tool() const { return tool; }
    Status available() const;

    Result<ParseResult> ParseText(const std::string& filePath) const;
    // As ParseText, for the Markdown view: content holds the tool's JSON (blocks
    // with their paths), markdown the Markdown itself.
    Result<ParseResult> ParseMarkdown(const std::string& filePath) const;
    Result<ParseResult> ParseOutline(const std::string& filePath) const;
    Result<ParseResult> ParseHTML(const std::string& filePath) const;
    Result<ParseResult> ParseStats(const std::string& filePath) const;
    Result<ParseResult> ViewIssues(const std::string& filePath) const;
    Result<ParseResult> GetElement(const std::string& filePath, const std::string& path, int64_t depth) const;
    Result<ParseResult> QueryElements(const std::string& filePath, const std::string& selector) const;
    // The flag, and the error when the document is not valid.
    std::pair<bool, std::optional<Error>> ValidateDocument(const std::string& filePath) const;
    Result<std::string> Screenshot(const std::string& filePath, const std::string& outputPath) const;
    // Never fails: keys of failed steps are left out; "format" and "valid" are always there.
    boost::json::object FullParse(const std::string& filePath) const;

private:
    Result<ParseResult> runView(const std::string& filePath, const char* mode, bool json) const;
    Result<ParseResult> runDecoded(const std::string& filePath, const char* mode, std::vector<std::string> args) const;

    Scrivolex* tool;  // none when the tool could not be set up at start
};

std::unique_ptr<Parser> NewParser(Scrivolex* tool);
