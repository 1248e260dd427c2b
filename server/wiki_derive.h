#pragma once
// What the wiki keeps that follows from its pages: the graph's nodes and
// edges (the clusters are worked out from these when read: WikiStore). After a change only the changed pages' part of
// the graph is worked out again: existing nodes keep their places, a new
// page's node is placed near the pages it links with, and every linked pair
// of the changed pages gets one edge. The result depends on its inputs only,
// so replaying the same changes gives the same graph.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "types.h"

// The pages as the graph sees them: what a page is and whom it links to.
struct LinkView {
    // The page's type and distinct links (itself not counted); false when no page has the ID.
    std::function<bool(std::string_view id, std::string* type, const std::vector<std::string>** links)> find;
    // Every page with its links, in any fixed order.
    std::function<void(const std::function<void(std::string_view id, const std::vector<std::string>& links)>&)> forEach;
    // The same, but may skip pages that link to none of the changed pages (a fast filter); empty: forEach.
    std::function<void(const std::function<void(std::string_view id, const std::vector<std::string>& links)>&)>
        linksToAny;
};

// The hash that linksToAny filters by: the same on every run and machine.
uint64_t linkHash(std::string_view id);

// Brings graph up to date after the pages named in changed were written or deleted.
void recomputeDerived(GraphData& graph, const LinkView& pages, const std::vector<std::string>& changed);

// The distinct page IDs that a page links to: its related pages, then the
// references of its body (<span class="wk" data-page="…">), itself left out.
std::vector<std::string> pageLinks(const WikiPage& page);
