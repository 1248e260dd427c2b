#include "parser.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace {

const std::pair<std::string_view, std::string_view> kFormats[] = {
    {".docx", "docx"}, {".xlsx", "xlsx"}, {".pptx", "pptx"}, {".pdf", "pdf"},
    {".png", "img"},   {".jpg", "img"},   {".jpeg", "img"},  {".gif", "img"},
    {".webp", "img"},  {".html", "web"},  {".htm", "web"},   {".web", "web"},
};

}  // namespace

std::string detectFormat(std::string_view name) {
    // The extension runs from the last "." to the end, unless a "/" comes after it.
    size_t dot = name.find_last_of("./");
    if (dot == std::string_view::npos || name[dot] != '.') return "unknown";
    std::string ext;
    icu::UnicodeString::fromUTF8(icu::StringPiece(name.data() + dot, static_cast<int32_t>(name.size() - dot)))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(ext);
    for (const auto& [e, word] : kFormats) {
        if (ext == e) return std::string(word);
    }
    return "unknown";
}

bool IsOfficeFile(std::string_view name) {
    auto f = detectFormat(name);
    return f == "docx" || f == "xlsx" || f == "pptx";
}

namespace {
const char* const kNoTool = "Scrivolex 未安装，无法解析 Office 文档";
}

Status Parser::available() const {
    if (!tool) return fail(kNoTool);
    return {};
}

Result<ParseResult> Parser::ParseText(const std::string&) const { return fail(kNoTool); }
Result<ParseResult> Parser::ParseOutline(const std::string&) const { return fail(kNoTool); }
Result<ParseResult> Parser::ParseHTML(const std::string&) const { return fail(kNoTool); }
Result<ParseResult> Parser::ParseStats(const std::string&) const { return fail(kNoTool); }
Result<ParseResult> Parser::ViewIssues(const std::string&) const { return fail(kNoTool); }
Result<ParseResult> Parser::GetElement(const std::string&, const std::string&, int64_t) const { return fail(kNoTool); }
Result<ParseResult> Parser::QueryElements(const std::string&, const std::string&) const { return fail(kNoTool); }
std::pair<bool, std::optional<Error>> Parser::ValidateDocument(const std::string&) const {
    return {false, Error{kNoTool}};
}
Result<std::string> Parser::Screenshot(const std::string&, const std::string&) const { return fail(kNoTool); }

boost::json::object Parser::FullParse(const std::string& filePath) const {
    boost::json::object m;
    m["format"] = detectFormat(filePath);
    m["valid"] = false;
    return m;
}

std::unique_ptr<Parser> NewParser(Scrivolex* tool) { return std::make_unique<Parser>(tool); }
