// PDF pages drawn through poppler-glib for the screenshot; the words are read
// through its C++ interface (pdftext/extract.cpp), which loads far less.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <poppler.h>

#include "formats.h"

// poppler-glib has no way to quiet the library's own diagnostics, which it
// prints to stderr for every broken object; libpoppler's C++ entry point for
// its error callback does. Declared here as libpoppler defines it.
enum ErrorCategory : int {};
void setErrorCallback(void (*cbk)(ErrorCategory category, long long pos, const char* msg));

namespace scx {
namespace {

struct GDeleter {
    void operator()(void* p) const { g_object_unref(p); }
};
using DocumentPtr = std::unique_ptr<PopplerDocument, GDeleter>;
using PagePtr = std::unique_ptr<PopplerPage, GDeleter>;

void quiet(ErrorCategory, long long, const char*) {}

Result<DocumentPtr> openPdf(const std::string& file) {
    setErrorCallback(quiet);
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return fail("cannot open " + file + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(file + ": not a regular file");
    }
    GError* err = nullptr;
    // The document owns the descriptor from here, also when it fails.
    DocumentPtr doc(poppler_document_new_from_fd(fd, nullptr, &err));
    if (!doc) {
        bool encrypted = err && err->domain == POPPLER_ERROR && err->code == POPPLER_ERROR_ENCRYPTED;
        std::string why = err && err->message ? err->message : "unknown reason";
        if (err) g_error_free(err);
        if (encrypted) return fail(file + ": the document is encrypted (password-protected); it cannot be read without the password");
        return fail(file + ": the PDF file is damaged and cannot be read (" + why + ")");
    }
    if (poppler_document_get_n_pages(doc.get()) <= 0) return fail(file + ": the PDF file has no pages");
    return doc;
}

}  // namespace

Status checkPdf(const std::string& file) {
    auto doc = openPdf(file);
    if (!doc) return std::unexpected(doc.error());
    return {};
}

namespace render {

Result<Canvas> renderPdf(const std::string& file, const ScreenshotOptions& opts) {
    auto doc = openPdf(file);
    if (!doc) return std::unexpected(doc.error());
    int count = poppler_document_get_n_pages(doc->get());
    int chosen = opts.page ? opts.page : 1;
    if (chosen > count) return fail(outOfRange("page", chosen, "the document", count));
    PagePtr page(poppler_document_get_page(doc->get(), chosen - 1));
    if (!page) return fail(file + ": page " + std::to_string(chosen) + " of the PDF file cannot be read");
    double w = 0, h = 0;
    poppler_page_get_size(page.get(), &w, &h);
    auto canvas = Canvas::create(w, h, opts.width);
    if (!canvas) return std::unexpected(canvas.error());
    poppler_page_render(page.get(), canvas->cr());
    return canvas;
}

}  // namespace render
}  // namespace scx
