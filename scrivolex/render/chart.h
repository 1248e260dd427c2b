#pragma once
// Charts drawn from the values their producer cached in the chart part: bars
// and columns, lines and areas, pies and doughnuts, with a title, category
// labels and a legend. No formulas are evaluated and no workbook is opened.
#include <string_view>

#include "../package.h"
#include "canvas.h"
#include "text.h"

namespace scx::render {

// Draws the chart part in the box; false when it holds no chart kind drawn
// here or no cached values (the caller then draws a plain frame).
bool drawChart(cairo_t* cr, const Fonts& fonts, const Package& pkg, std::string_view chartPart, double x, double y, double w,
               double h);

}  // namespace scx::render
