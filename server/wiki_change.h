#pragma once
// A change to the wiki as a writer asks for it: pages to write and page IDs
// to delete, applied together or not at all. One page write and one deletion
// are changes of one item; a batch request body decodes into one here.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"
#include "types.h"
#include "wiki_page_input.h"

inline constexpr std::size_t kMaxBatchItems = 1000;  // writes and deletions together

struct WikiChange {
    std::vector<PageInput> write;
    std::vector<std::string> remove;  // page IDs
    // Cluster names: the cluster that holds the page (now and after later
    // changes, while the page stays in it) is called the name; an empty
    // name gives the cluster back its own.
    std::vector<std::pair<std::string, std::string>> clusterNames;
    // Pages stored exactly as given, under their keys, after the writes: for
    // changes made on stored pages (a rename relinks the pages that named it).
    std::vector<std::pair<std::string, WikiPage>> records;
    bool batch = false;                // refusals name the entry at fault
};

// {"write":[page…],"delete":["id"…],"clusters":{"page id":"name"…}}; any
// member may be left out or null, not all. An ID may appear once in the whole batch. Refusals are
// InvalidInput, an entry's own refusal prefixed with where it stands.
Result<WikiChange> decodeWikiBatch(std::string_view json);
