#pragma once
// A chart in the Markdown view, for workbooks and presentations alike: a line
// with its title and kind, then its data as a small table (categories by series).
#include <string>

#include "../model.h"

namespace scx {

// "" for a chart with neither title nor data.
std::string mdChart(const Element& chart);

}  // namespace scx
