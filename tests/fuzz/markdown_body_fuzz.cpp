// Markdown page bodies: any text renders or is refused as input, and what
// renders holds only the body's tags, balanced, shallow, with valid links.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_util.h"
#include "markdown_body.h"
#include "page_id.h"

namespace {

// These are the only opening tags a render may hold. Each is compared as the whole text between
// "<" and ">", attributes included.
constexpr std::string_view kTags[] = {
    "p class=\"lead\"", "p", "h3", "h4", "blockquote", "ul", "ol", "li", "table", "thead", "tbody",
    "tr", "th", "td", "pre", "strong", "em", "code",
};

bool allowedOpen(std::string_view tag) {
    // The fixed prefix is 27 characters long, so the search starts inside the page value. The
    // first quote found there must be the final one, which means the value holds no quote.
    if (tag.starts_with("span class=\"wk\" data-page=\"") && tag.ends_with("\"")) {
        return tag.find('"', 27) == tag.size() - 1;
    }
    for (auto t : kTags)
        if (tag == t) return true;
    return false;
}

// Closing tags only lower the depth and are not matched by name. Any "<" left unescaped in text
// would read as a tag and fail.
void check(const std::string& html) {
    int depth = 0;
    for (std::size_t i = html.find('<'); i != std::string::npos; i = html.find('<', i + 1)) {
        std::size_t end = html.find('>', i);
        if (end == std::string::npos) __builtin_trap();
        std::string_view tag(html.data() + i + 1, end - i - 1);
        if (tag.starts_with("/")) {
            if (--depth < 0) __builtin_trap();
        } else {
            if (!allowedOpen(tag)) __builtin_trap();
            if (++depth > 64) __builtin_trap();
        }
    }
    if (depth != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto r = markdownToBody(fuzz::asView(data, size));
    if (!r) {
        // Only an InvalidInput refusal is allowed; any other error kind fails the run.
        if (r.error().kind != ErrorKind::InvalidInput) __builtin_trap();
        return 0;
    }
    check(r->html);
    for (const auto& id : r->links)
        if (pageIdProblem(id)) __builtin_trap();
    return 0;
}
