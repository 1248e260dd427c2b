#include "wiki.h"

std::unique_ptr<WikiStore> NewWikiStore(const std::string&) { return std::make_unique<WikiStore>(); }
