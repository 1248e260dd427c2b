#pragma once
// DrawingML shared by slides and sheets: the theme's colours and fonts and
// colour elements with their modifiers (lumMod, tint, …).
#include <map>
#include <optional>
#include <string>

#include <pugixml.hpp>

#include "../package.h"
#include "canvas.h"

namespace scx::render {

struct Theme {
    std::map<std::string, Color, std::less<>> colors;  // dk1, lt1, accent1, …, hlink
    std::string majorFont = "Calibri Light", minorFont = "Calibri";
    // p:clrMap of the slide master: bg1 -> lt1, tx1 -> dk1, …
    std::map<std::string, std::string, std::less<>> colorMap = {
        {"bg1", "lt1"}, {"tx1", "dk1"}, {"bg2", "lt2"}, {"tx2", "dk2"}};

    static Theme load(const Package& pkg, const std::string& themePart);
    // A scheme colour by name, through the colour map ("tx1", "accent2", …).
    std::optional<Color> scheme(std::string_view name) const;
    // "+mj-lt" and "+mn-lt" stand for the theme's fonts.
    std::string font(std::string_view typeface) const;
};

// The colour of a colour element (a:srgbClr, a:schemeClr, a:sysClr, a:prstClr,
// a:scrgbClr) with its modifiers; `placeholder` stands in for phClr.
std::optional<Color> colorOf(pugi::xml_node colorElement, const Theme& theme, std::optional<Color> placeholder = std::nullopt);
// The colour inside a fill or colour holder (a:solidFill, a:fontRef, …): its first colour child.
std::optional<Color> colorIn(pugi::xml_node holder, const Theme& theme, std::optional<Color> placeholder = std::nullopt);

// Excel-style tint (-1..1) applied to a colour.
Color applyTint(Color c, double tint);

}  // namespace scx::render
