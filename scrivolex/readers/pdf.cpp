/*
 * Detects PDF input by its header and reads it into the model: readPdf gets the text through
 * extractPdfText, records the format and size, and has layoutPdf build the document. If extraction
 * fails, its error is returned.
 */
#include "pdf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "pdflayout.h"
#include "pdfwords.h"

namespace scx {

bool isPdfFile(const std::string& path) {
    // Non-blocking and regular files only, as the package reader opens its input.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    char head[1024];
    ssize_t n = 0;
    // Reads only after fstat confirms a regular file, taking up to 1024 bytes from the start;
    // otherwise n stays 0 and the result is false.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = ::pread(fd, head, sizeof head, 0);
    ::close(fd);
    return n > 0 && std::string_view(head, static_cast<size_t>(n)).find("%PDF-") != std::string_view::npos;
}

Result<Document> readPdf(const std::string& path) {
    auto text = extractPdfText(path);
    if (!text) return std::unexpected(text.error());
    Document doc;
    doc.format = "pdf";
    struct stat st {};
    // If stat fails, fileSize keeps its default.
    if (::stat(path.c_str(), &st) == 0) doc.fileSize = static_cast<uint64_t>(st.st_size);
    doc.root->set("format", doc.format);
    layoutPdf(*text, doc);
    return doc;
}

}  // namespace scx
