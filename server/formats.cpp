/*
 * Maps a file name to a format word through its lower-cased extension and a fixed table. The
 * Office test is built on that lookup, and the tool-source test adds .txt, .md and .markdown,
 * which the table lacks.
 */
#include "formats.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <utility>

namespace {

const std::pair<std::string_view, std::string_view> kFormats[] = {
    {".docx", "docx"}, {".xlsx", "xlsx"}, {".pptx", "pptx"}, {".pdf", "pdf"},
    {".png", "img"},   {".jpg", "img"},   {".jpeg", "img"},  {".gif", "img"},
    {".webp", "img"},  {".html", "web"},  {".htm", "web"},   {".web", "web"},
};

// The extension, lower-cased: from the last "." to the end, unless a "/" comes after it.
std::string extensionOf(std::string_view name) {
    // find_last_of stops at whichever of "." or "/" comes last, so for "a.b/c" it finds the "/"
    // and returns empty, and a dot in a directory name never counts.
    size_t dot = name.find_last_of("./");
    if (dot == std::string_view::npos || name[dot] != '.') return {};
    std::string ext;
    // The root locale makes ".DOCX" give ".docx" whatever the process locale is.
    icu::UnicodeString::fromUTF8(icu::StringPiece(name.data() + dot, static_cast<int32_t>(name.size() - dot)))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(ext);
    return ext;
}

}  // namespace

std::string detectFormat(std::string_view name) {
    std::string ext = extensionOf(name);
    if (ext.empty()) return "unknown";
    for (const auto& [e, word] : kFormats) {
        if (ext == e) return std::string(word);
    }
    return "unknown";
}

bool IsOfficeFile(std::string_view name) {
    auto f = detectFormat(name);
    return f == "docx" || f == "xlsx" || f == "pptx";
}

bool IsToolSource(std::string_view name) {
    if (IsOfficeFile(name)) return true;
    std::string ext = extensionOf(name);
    return ext == ".pdf" || ext == ".html" || ext == ".htm" || ext == ".txt" || ext == ".md" || ext == ".markdown";
}
