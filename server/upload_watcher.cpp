#include "upload_watcher.h"

#include <algorithm>

#include "multipart.h"

std::string lastPathElement(std::string_view name) {
    if (name.empty()) return ".";
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    if (name.empty()) return "/";
    size_t slash = name.rfind('/');
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    return std::string(name);
}

void UploadWatcher::received(std::string_view soFar) {
    if (off_ || ended_) return;
    if (!start_) {
        auto at = multipart::locateFile(contentType_, soFar, "file");
        if (!at) {
            // The file part should show within the first bytes; past that, the
            // handler does the work once the body is complete.
            if (soFar.size() > kLookAhead) off_ = true;
            return;
        }
        auto upload = store_->BeginUpload(lastPathElement(at->filename), sizeHint_);
        if (!upload) {
            off_ = true;  // the handler meets the same error and reports it
            return;
        }
        upload_ = std::move(*upload);
        start_ = at->bodyStart;
        delimiter_ = std::move(at->delimiter);
    }
    size_t from = *start_ + upload_->size();
    size_t end = knownEnd(soFar, from);
    if (end > from) upload_->append(soFar.substr(from, end - from));
}

std::pair<size_t, size_t> UploadWatcher::taken() const {
    if (!start_) return {0, 0};
    return {*start_, *start_ + static_cast<size_t>(upload_->size())};
}

Upload* UploadWatcher::uploadFor(std::string_view whole, std::string_view body) {
    if (off_ || !start_ || !ended_) return nullptr;
    if (body.data() != whole.data() + *start_ || body.size() != upload_->size()) return nullptr;
    return upload_.get();
}

// Whether a delimiter whose boundary ends before `at` ends the part.
UploadWatcher::Ends UploadWatcher::endsAt(std::string_view soFar, size_t at) {
    switch (multipart::afterBoundary(soFar, at)) {
    case multipart::After::Close:
    case multipart::After::Open:
        return Ends::Here;
    case multipart::After::Truncated:
        return Ends::Unknown;
    case multipart::After::NotBoundary:
        break;
    }
    // A lone "-" may yet become the closing "--".
    return at + 1 == soFar.size() && soFar[at] == '-' ? Ends::Unknown : Ends::NotHere;
}

// Where the bytes that are surely the file's end in soFar (from `from` on,
// everything before is passed on); sets ended_ when the part's end is there.
size_t UploadWatcher::knownEnd(std::string_view soFar, size_t from) {
    if (from == *start_) {
        // An empty part may have its boundary right after the headers.
        std::string_view dash = std::string_view(delimiter_).substr(delimiter_.find('-'));
        std::string_view rest = soFar.substr(from);
        if (rest.size() < dash.size() ? dash.starts_with(rest) : rest.starts_with(dash)) {
            Ends e = rest.size() < dash.size() ? Ends::Unknown : endsAt(soFar, from + dash.size());
            if (e == Ends::Here) ended_ = true;
            if (e != Ends::NotHere) return from;
        }
    }
    for (size_t at = soFar.find(delimiter_, from);; at = soFar.find(delimiter_, at + 1)) {
        if (at == std::string_view::npos)
            return std::max(from, soFar.size() >= delimiter_.size() ? soFar.size() - delimiter_.size() + 1 : 0);
        Ends e = endsAt(soFar, at + delimiter_.size());
        if (e == Ends::Here) ended_ = true;
        if (e != Ends::NotHere) return at;
    }
}
