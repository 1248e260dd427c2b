/*
 * Wraps an external document tool. Each operation checks that a tool is set and that the file kind
 * fits, runs one tool command, and turns its RunResult into a ParseResult. A missing tool is a
 * failed Result, and so is an unsupported format for the view and decoded operations. A failed
 * tool run comes back as a ParseResult with Error set and Success false; so does an unsupported
 * format for text or markdown. runView keeps raw output in Content, while runDecoded parses it
 * into Elements. FullParse calls several operations and keeps only those that succeeded.
 */
#include "parser.h"

#include "json_read.h"
#include "scrivolex.h"

namespace {

const char* const kNoTool = "Scrivolex 未安装，无法解析 Office 文档";

// Numbers become doubles, as a generic decoder would give them; the rest
// stays as parsed.
void numbersToDoubles(boost::json::value& v) {
    // Example: {"n":3,"a":[1]} becomes {"n":3.0,"a":[1.0]}. Strings, booleans, nulls and doubles
    // are unchanged.
    switch (v.kind()) {
    case boost::json::kind::int64: v = static_cast<double>(v.get_int64()); break;
    case boost::json::kind::uint64: v = static_cast<double>(v.get_uint64()); break;
    case boost::json::kind::array:
        for (auto& e : v.get_array()) numbersToDoubles(e);
        break;
    case boost::json::kind::object:
        for (auto& m : v.get_object()) numbersToDoubles(m.value());
        break;
    default: break;
    }
}

// The whole output as one JSON value into Elements; anything else (empty,
// a warning line before the JSON) stays text in Content.
void decodeOutput(ParseResult& r, const std::string& output) {
    auto v = jsonread::parseDocument(output);
    if (!v) {
        r.Content = output;
        return;
    }
    // The conversion runs before the move, so Elements only ever holds doubles.
    numbersToDoubles(*v);
    r.Elements = std::move(*v);
}

Error unsupported(const std::string& format) { return Error{"不支持格式: " + format, ErrorKind::Unavailable}; }

// Only Error is filled; Success stays false, and Format and Mode are left at their defaults.
ParseResult toolFailure(const Error& e) {
    ParseResult r;
    r.Error = e.message;
    return r;
}

}  // namespace

// Every operation checks this first, so a null tool makes each of them report it as unavailable.
Status Parser::available() const {
    if (!tool) return fail(ErrorKind::Unavailable, kNoTool);
    return {};
}

Result<ParseResult> Parser::ParseText(const std::string& filePath) const {
    if (auto a = available(); !a) return std::unexpected(a.error());
    ParseResult r;
    // Format is set before the kind check, so the refusal still reports it.
    r.Format = detectFormat(filePath);
    if (!IsOfficeFile(filePath)) {
        r.Error = "Scrivolex 仅支持 .docx/.xlsx/.pptx 格式";
        return r;
    }
    RunResult run = tool->execCommandJSON({"view", filePath, "text"});
    r.Mode = "text";
    if (run.error) {
        r.Error = run.error->message;
        return r;
    }
    r.Success = true;
    r.Content = std::move(run.output);
    return r;
}

Result<ParseResult> Parser::ParseMarkdown(const std::string& filePath) const {
    if (auto a = available(); !a) return std::unexpected(a.error());
    ParseResult r;
    r.Format = detectFormat(filePath);
    // This check admits more kinds than IsOfficeFile.
    if (!IsToolSource(filePath)) {
        r.Error = "Scrivolex 仅支持 .docx/.xlsx/.pptx/.pdf/.html/.htm/.txt/.md 格式";
        return r;
    }
    RunResult run = tool->execCommandJSON({"view", filePath, "markdown"});
    r.Mode = "markdown";
    if (run.error) {
        r.Error = run.error->message;
        return r;
    }
    // The output must be a JSON object with a string "markdown". Content keeps the whole JSON
    // output, while Markdown keeps only that string.
    auto v = jsonread::parseDocument(run.output);
    const boost::json::object* o = v ? v->if_object() : nullptr;
    const boost::json::value* md = o ? o->if_contains("markdown") : nullptr;
    if (!md || !md->is_string()) {
        r.Error = "Scrivolex 输出无法解析";
        return r;
    }
    r.Markdown = jsonread::stringOf(md->get_string());
    r.Success = true;
    r.Content = std::move(run.output);
    return r;
}

// The view operations other than text: an unsupported format is an error, a
// failed run a bare result with only its error.
Result<ParseResult> Parser::runView(const std::string& filePath, const char* mode, bool json) const {
    if (auto a = available(); !a) return std::unexpected(a.error());
    std::string format = detectFormat(filePath);
    // Unlike ParseText, an unsupported file here is a failed Result rather than a ParseResult with
    // Error set.
    if (!IsOfficeFile(filePath)) return std::unexpected(unsupported(format));
    std::vector<std::string> args{"view", filePath, mode};
    RunResult run = json ? tool->execCommandJSON(std::move(args)) : tool->execCommand(args);
    if (run.error) return toolFailure(*run.error);
    ParseResult r;
    r.Success = true;
    r.Format = std::move(format);
    r.Mode = mode;
    r.Content = std::move(run.output);
    return r;
}

// outline, stats and issues run through execCommandJSON; html runs as a plain command.
Result<ParseResult> Parser::ParseOutline(const std::string& filePath) const { return runView(filePath, "outline", true); }
Result<ParseResult> Parser::ParseHTML(const std::string& filePath) const { return runView(filePath, "html", false); }
Result<ParseResult> Parser::ParseStats(const std::string& filePath) const { return runView(filePath, "stats", true); }
Result<ParseResult> Parser::ViewIssues(const std::string& filePath) const { return runView(filePath, "issues", true); }

// The file kind is checked on filePath, but the tool runs exactly the args the caller built.
Result<ParseResult> Parser::runDecoded(const std::string& filePath, const char* mode,
                                       std::vector<std::string> args) const {
    if (auto a = available(); !a) return std::unexpected(a.error());
    std::string format = detectFormat(filePath);
    if (!IsOfficeFile(filePath)) return std::unexpected(unsupported(format));
    RunResult run = tool->execCommandJSON(std::move(args));
    if (run.error) return toolFailure(*run.error);
    ParseResult r;
    r.Success = true;
    r.Format = std::move(format);
    r.Mode = mode;
    decodeOutput(r, run.output);
    return r;
}

Result<ParseResult> Parser::GetElement(const std::string& filePath, const std::string& path, int64_t depth) const {
    std::vector<std::string> args{"get", filePath, path};
    // A depth of 0 or below omits the flag. Example: depth 2 appends "--depth" and "2".
    if (depth > 0) {
        args.emplace_back("--depth");
        args.push_back(std::to_string(depth));
    }
    return runDecoded(filePath, "json", std::move(args));
}

Result<ParseResult> Parser::QueryElements(const std::string& filePath, const std::string& selector) const {
    return runDecoded(filePath, "query", {"query", filePath, selector});
}

// first is true only when the validate run succeeds; any refusal or run error is carried in
// second.
std::pair<bool, std::optional<Error>> Parser::ValidateDocument(const std::string& filePath) const {
    if (auto a = available(); !a) return {false, a.error()};
    if (!IsOfficeFile(filePath)) return {false, Error{"不支持格式", ErrorKind::Unavailable}};
    RunResult run = tool->execCommand({"validate", filePath});
    if (run.error) return {false, std::move(run.error)};
    return {true, std::nullopt};
}

Result<std::string> Parser::Screenshot(const std::string& filePath, const std::string& outputPath) const {
    if (auto a = available(); !a) return std::unexpected(a.error());
    if (!IsOfficeFile(filePath)) return fail(ErrorKind::Unavailable, "不支持格式");
    // On success the path given is returned unchanged.
    RunResult run = tool->execCommand({"view", filePath, "screenshot", "-o", outputPath});
    if (run.error) return std::unexpected(std::move(*run.error));
    return outputPath;
}

// Only "format" and "valid" are always present. Every other key appears only when its call
// succeeded, and failures are dropped silently.
boost::json::object Parser::FullParse(const std::string& filePath) const {
    boost::json::object m;
    m["format"] = detectFormat(filePath);
    auto keepText = [&m](const char* key, const Result<ParseResult>& r) {
        if (r && r->Success) m[key] = r->Content;
    };
    keepText("text", ParseText(filePath));
    keepText("outline", ParseOutline(filePath));
    keepText("stats", ParseStats(filePath));
    if (auto r = GetElement(filePath, "/", 2); r && r->Success) m["elements"] = r->Elements;
    // A missing tool or an unsupported file also yields false here.
    m["valid"] = ValidateDocument(filePath).first;
    return m;
}

// tool may be null; the Parser is then built, and every operation reports the tool as unavailable.
std::unique_ptr<Parser> NewParser(Scrivolex* tool) { return std::make_unique<Parser>(tool); }
