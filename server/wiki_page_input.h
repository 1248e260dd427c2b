#pragma once
// A page-write request: its JSON decoded and checked, then turned into the
// page the wiki stores. Every refusal is an InvalidInput error whose message
// (in Chinese) names the field at fault; links to pages that do not exist
// are reported, not refused.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "result.h"
#include "types.h"

inline constexpr std::size_t kMaxPageBodyBytes = std::size_t{1} << 20;  // the Markdown, decoded
inline constexpr std::size_t kMaxPageTitleBytes = 256;
inline constexpr std::size_t kMaxListItems = 100;  // tags, related, sources each
inline constexpr std::size_t kMaxTagBytes = 128;
inline constexpr std::size_t kMaxSourceNameBytes = 255;

// A page as a writer gives it. The lists are trimmed and rid of repeats,
// in the order given.
struct PageInput {
    std::string id;
    std::string title;
    std::string type;
    std::vector<std::string> tags;
    std::vector<std::string> related;  // page IDs
    std::vector<std::string> sources;  // names of the source files it was compiled from
    std::string body;                  // Markdown
};

// Why a name given to a cluster (already trimmed) cannot be one: over 256
// bytes or a control character; nullopt when it can (empty included).
std::optional<std::string> clusterNameProblem(std::string_view name);

// One page object, {"title", "type", "body", and optionally "id", "tags",
// "related", "sources"}; null is the same as a missing member. routeId is the
// ID the request names: when given, "id" may repeat it but not differ; when
// empty (an entry of a batch), "id" is required.
Result<PageInput> decodePageInput(std::string_view json, std::string_view routeId);
Result<PageInput> decodePageValue(const boost::json::value& v, std::string_view routeId);

// The category label and mark of a page type ("concept", "entity",
// "compare", "overview"); nullptr for any other type.
struct TypeLabel {
    std::string_view type;
    std::string_view cat;
    std::string_view mark;  // empty: a letter taken from the page's ID or title
};
const TypeLabel* findType(std::string_view type);

// The mark of a page: the type's symbol, or the first ASCII letter of the ID,
// failing that of the title, in capitals, failing that the title's first character.
std::string pageMark(std::string_view type, std::string_view id, std::string_view title);

struct Day {
    int year = 0;
    int month = 0;
    int day = 0;
};
// Today in local time.
Day localToday();

struct PageWrite {
    WikiPage page;
    std::vector<std::string> dangling;  // linked IDs (related, then body) that no page has
};

// The stored page: body rendered from the Markdown, cat and mark from the
// type, links = distinct pages named by related and by the body, the page
// itself not counted; dates of `today` ("08.04", "2026-08-04").
// exists(id) tells whether a page is known; the page being written always is.
Result<PageWrite> buildPage(const PageInput& in, const std::function<bool(std::string_view)>& exists, Day today);
