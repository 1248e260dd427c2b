#pragma once
// Format words of file names, shared by the store's listing and the parser.
#include <string>
#include <string_view>

// "docx", "xlsx", "pptx", "pdf", "img", "web" or "unknown", from the extension.
std::string detectFormat(std::string_view nameOrPath);
bool IsOfficeFile(std::string_view nameOrPath);
// Files the document tool reads for its Markdown view: Office files, PDF,
// web pages (.html, .htm), text (.txt) and Markdown (.md, .markdown).
bool IsToolSource(std::string_view nameOrPath);
