#pragma once
// Word parts carry much markup no view uses (revision ids, fonts, sizes,
// languages, proofing marks). Dropping it before the XML tree is built keeps
// big documents fast and small in memory.
#include <set>
#include <string>
#include <string_view>

#include "../package.h"

namespace scx {

// The same as a filter on a part being inflated, so the full part is never held.
class WordNoiseFilter : public ReadFilter {
public:
    size_t process(char* data, size_t size, bool final) override;

    // Font names of the w:rFonts elements dropped so far (the issues view checks
    // them against the font table).
    const std::set<std::string, std::less<>>& fonts() const { return fonts_; }

    // For a filter that takes the output on: the bytes at the start of the last
    // process() result that are final, and a way to say they were taken away.
    size_t filtered() const { return keep_; }
    void taken(size_t n) { keep_ -= n; }

private:
    void noteFonts(std::string_view attributes);
    size_t keep_ = 0;  // bytes at the start already filtered
    std::set<std::string, std::less<>> fonts_;
};

// A font whose letters all have one width (Courier New, Consolas, …): text set
// in it is code. Such fonts are kept in runs, as the only font a view looks at.
bool isMonospaceFont(std::string_view name);

// Removes, in place, self-closing elements that no reader looks at and
// revision-id attributes; everything else is left byte for byte.
void stripWordNoise(std::string& xml);

}  // namespace scx
