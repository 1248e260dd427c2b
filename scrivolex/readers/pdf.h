#pragma once
// PDF files: told by their header, read through the PDF library into the model.
#include <string>

#include "../model.h"
#include "../result.h"

namespace scx {

// A regular file whose first KiB holds "%PDF-" (readers accept junk before it).
bool isPdfFile(const std::string& path);

Result<Document> readPdf(const std::string& path);

}  // namespace scx
