#pragma once
// What the document fuzz targets share: a document read from a file runs
// through every view, with limits small enough that a bomb is cut off fast.
#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_util.h"
#include "readers/reader.h"
#include "selector.h"
#include "validate.h"
#include "views/views.h"

namespace fuzz {

inline scx::Limits smallLimits() {
    scx::Limits l;
    l.maxPartBytes = 8u << 20;
    l.maxTotalBytes = 32u << 20;
    l.ratioSlack = 1u << 16;
    return l;
}

// Reads the document at path and writes every view; errors are fine.
inline void readAndView(const std::string& path) {
    (void)scx::validatePackage(path, smallLimits());
    scx::ReadOptions opts;
    opts.limits = smallLimits();
    opts.tree = true;
    auto doc = scx::readDocument(path, opts);
    if (!doc) return;
    (void)scx::textView(*doc);
    (void)scx::textJson(*doc);
    (void)scx::outlineView(*doc);
    (void)scx::outlineJson(*doc);
    (void)scx::htmlView(*doc);
    (void)scx::markdownJson(*doc);
    (void)scx::statsJson(*doc);
    (void)scx::issuesJson(*doc);
    (void)scx::treeJson(*doc->root, 3);
    if (auto sel = scx::parseSelector("paragraph, cell:contains(\"a\"), shape > *")) {
        (void)scx::queryJson("q", scx::matchAll(*sel, *doc->root));
    }
}

// A template package whose parts are replaced one at a time by fuzz input:
// the first input byte picks the part, the rest is its new content. Keeps
// the fuzzer inside the XML readers instead of the zip checksums.
class PartSwapper {
public:
    explicit PartSwapper(const std::string& templatePath, std::string suffix) : suffix_(std::move(suffix)) {
        int err = 0;
        zip_t* z = zip_open(templatePath.c_str(), ZIP_RDONLY, &err);
        if (!z) std::abort();
        zip_int64_t n = zip_get_num_entries(z, 0);
        for (zip_int64_t i = 0; i < n; ++i) {
            std::string name = zip_get_name(z, i, 0);
            zip_stat_t st;
            zip_stat_index(z, i, 0, &st);
            std::string content(st.size, '\0');
            zip_file_t* f = zip_fopen_index(z, i, 0);
            if (!f || zip_fread(f, content.data(), st.size) != static_cast<zip_int64_t>(st.size)) std::abort();
            zip_fclose(f);
            bool xml = name.ends_with(".xml") || name.ends_with(".rels");
            if (xml) swappable_.push_back(parts_.size());
            parts_.push_back({std::move(name), std::move(content)});
        }
        zip_close(z);
    }

    void run(const uint8_t* data, size_t size) {
        if (size < 1 || swappable_.empty()) return;
        size_t pick = swappable_[data[0] % swappable_.size()];
        std::string path = scratchDir() + "/doc" + suffix_;
        int err = 0;
        zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        if (!z) std::abort();
        for (size_t i = 0; i < parts_.size(); ++i) {
            std::string_view content = i == pick ? asView(data + 1, size - 1) : std::string_view(parts_[i].second);
            zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
            if (zip_file_add(z, parts_[i].first.c_str(), src, ZIP_FL_OVERWRITE) < 0) std::abort();
            // Stored, not deflated: the fuzzer's time goes to the readers.
            zip_set_file_compression(z, i, ZIP_CM_STORE, 0);
        }
        if (zip_close(z) != 0) std::abort();
        readAndView(path);
    }

    const std::vector<std::pair<std::string, std::string>>& parts() const { return parts_; }
    const std::vector<size_t>& swappable() const { return swappable_; }

private:
    std::string suffix_;
    std::vector<std::pair<std::string, std::string>> parts_;
    std::vector<size_t> swappable_;
};

}  // namespace fuzz
