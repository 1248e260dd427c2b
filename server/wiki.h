#pragma once
// The wiki store: pages, graph and clusters from wiki/wiki.json, the seed wiki, and the queries.
#include <memory>
#include <string>

#include "types.h"

class WikiStore {
public:
    WikiStats GetStats() const { return {}; }
};

std::unique_ptr<WikiStore> NewWikiStore(const std::string& baseDir);
