#pragma once
// DrawingML content shared by the Word and PowerPoint readers: charts
// (series and categories as a small table), SmartArt text, equations.
#include <string>

#include <pugixml.hpp>

#include "../model.h"
#include "../package.h"

namespace scx {

// Adds a "chart" element (title, type; a table of categories by series) for a chart part.
void readChart(const Package& pkg, const std::string& chartPart, Element& parent);
// Adds a "smartart" element with one paragraph per text node of a diagram data part.
void readSmartArt(const Package& pkg, const std::string& dataPart, Element& parent);
// An Office Math (m:oMath / m:oMathPara) tree as readable linear text: (a+b)/c, x^2, √(x).
std::string mathText(pugi::xml_node n);
// The same as LaTeX when it is made only of simple parts (runs, fractions, scripts,
// radicals, brackets, sums and integrals, functions); "" otherwise.
std::string mathLatex(pugi::xml_node n);

}  // namespace scx
