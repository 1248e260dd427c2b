/*
 * Turns DrawingML colour elements into Color values and loads a theme's scheme colours and fonts.
 * Theme::load fills the palette with built-in defaults and then overrides it from the theme part's
 * clrScheme, resolving each entry through colorIn. Scheme names go through colorMap before they
 * are looked up in colors. colorOf picks a base colour by element kind and then applies each
 * modifier child in document order, several of them by a round trip through HSL (toHsl and
 * fromHsl). colorIn passes the first child whose name ends in "Clr" to colorOf.
 */
#include "drawingml.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "../xml.h"

namespace scx::render {
namespace {

// Channels are taken in 0..1, and h comes out as a fraction of a turn in 0..1, not degrees.
// Example: red (1,0,0) gives mx=1, mn=0, l=0.5, d=1, s=d/(mx+mn)=1, and h=0.
void toHsl(const Color& c, double& h, double& s, double& l) {
    double mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
    l = (mx + mn) / 2;
    // A grey has no hue or saturation; returning here also avoids dividing by d=0 below.
    if (mx == mn) {
        h = s = 0;
        return;
    }
    double d = mx - mn;
    s = l > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
    // The +6 when g<b keeps the sector value non-negative, so h stays in 0..1 after the division
    // by 6.
    if (mx == c.r) h = (c.g - c.b) / d + (c.g < c.b ? 6 : 0);
    else if (mx == c.g) h = (c.b - c.r) / d + 2;
    else h = (c.r - c.g) / d + 4;
    h /= 6;
}

// Gives one channel from the p/q ramp at hue position t. A single wrap is enough because fromHsl
// offsets an h in 0..1 by at most a third of a turn.
double hue(double p, double q, double t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0 / 6) return p + (q - p) * 6 * t;
    if (t < 0.5) return q;
    if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
}

// l is clamped so that modifiers such as lumOff, which can push l outside the range, still yield a
// valid colour. s is not clamped here; satMod clamps it itself. Check: l=0.5, s=1, h=0 gives q=1
// and p=0, and the three hue calls return (1,0,0).
Color fromHsl(double h, double s, double l) {
    l = std::clamp(l, 0.0, 1.0);
    if (s == 0) return {l, l, l};
    double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
    double p = 2 * l - q;
    return {hue(p, q, h + 1.0 / 3), hue(p, q, h), hue(p, q, h - 1.0 / 3)};
}

// DrawingML percentages are in thousandths of a percent: 75000 gives 0.75. A missing val reads as
// 100000, which is 1.0 and leaves the colour unchanged.
double pct(pugi::xml_node n) { return n.attribute("val").as_double(100000) / 100000.0; }

}  // namespace

// A negative tint darkens by scaling l. A positive tint moves l toward 1. Example: tint 0.6 on
// l=0.5 gives 0.5*0.4+0.6 = 0.8.
Color applyTint(Color c, double tint) {
    double h, s, l;
    toHsl(c, h, s, l);
    l = tint < 0 ? l * (1 + tint) : l * (1 - tint) + tint;
    return fromHsl(h, s, l);
}

Theme Theme::load(const Package& pkg, const std::string& themePart) {
    Theme t;
    // Office's default palette, for packages without a theme.
    static const std::pair<const char*, uint32_t> defaults[] = {
        {"dk1", 0x000000}, {"lt1", 0xFFFFFF}, {"dk2", 0x44546A}, {"lt2", 0xE7E6E6}, {"accent1", 0x4472C4},
        {"accent2", 0xED7D31}, {"accent3", 0xA5A5A5}, {"accent4", 0xFFC000}, {"accent5", 0x5B9BD5},
        {"accent6", 0x70AD47}, {"hlink", 0x0563C1}, {"folHlink", 0x954F72}};
    // The defaults go in first, so any scheme entry that the theme part lacks or fails to resolve
    // keeps a value.
    for (auto& [n, v] : defaults) t.colors[n] = Color::rgb(v);
    // No theme part, or one that cannot be read, is not an error: the default palette and fonts
    // are returned.
    if (themePart.empty()) return t;
    auto x = readXml(pkg, themePart);
    if (!x) return t;
    pugi::xml_node root = (*x)->document_element();
    pugi::xml_node scheme = findDescendant(root, "a:clrScheme");
    // Without a clrScheme, scheme is a null pugixml node, whose child range is empty, so the
    // palette stays at its defaults.
    for (pugi::xml_node c : scheme.children()) {
        std::string name(localName(c));
        // Entries whose colour cannot be resolved leave the default for that name in place.
        if (auto col = colorIn(c, t)) t.colors[name] = *col;
    }
    pugi::xml_node fonts = findDescendant(root, "a:fontScheme");
    // The chained lookups on missing nodes give an empty string, so the checks below keep the
    // default fonts.
    std::string major = fonts.child("a:majorFont").child("a:latin").attribute("typeface").value();
    std::string minor = fonts.child("a:minorFont").child("a:latin").attribute("typeface").value();
    if (!major.empty()) t.majorFont = major;
    if (!minor.empty()) t.minorFont = minor;
    return t;
}

// colorMap turns names like bg1 or tx1 into the scheme slot (lt1, dk1). Names not in the map, such
// as accent2, are looked up as they are. An unknown name gives nullopt.
std::optional<Color> Theme::scheme(std::string_view name) const {
    auto m = colorMap.find(name);
    std::string_view key = m == colorMap.end() ? name : std::string_view(m->second);
    auto it = colors.find(key);
    if (it == colors.end()) return std::nullopt;
    return it->second;
}

// Only the prefix is tested, so "+mj-lt" and "+mj-ea" both give the major font. Every other
// typeface is returned as it is.
std::string Theme::font(std::string_view typeface) const {
    if (typeface.starts_with("+mj")) return majorFont;
    if (typeface.starts_with("+mn")) return minorFont;
    return std::string(typeface);
}

std::optional<Color> colorOf(pugi::xml_node e, const Theme& theme, std::optional<Color> placeholder) {
    std::string_view kind = localName(e);
    std::optional<Color> c;
    if (kind == "srgbClr") c = parseHex(e.attribute("val").value());
    else if (kind == "sysClr") c = parseHex(e.attribute("lastClr").value()).value_or(Color{});
    else if (kind == "schemeClr") {
        std::string_view v = e.attribute("val").value();
        // phClr takes the colour the caller passes in. With no placeholder given, the element
        // yields no colour.
        c = v == "phClr" ? placeholder : theme.scheme(v);
    } else if (kind == "scrgbClr") {
        // scrgbClr components are in thousandths of a percent and are used directly as 0..1
        // channels.
        c = Color{e.attribute("r").as_double() / 100000.0, e.attribute("g").as_double() / 100000.0, e.attribute("b").as_double() / 100000.0};
    } else if (kind == "prstClr") {
        static const std::map<std::string_view, uint32_t> named = {
            {"black", 0x000000}, {"white", 0xFFFFFF}, {"red", 0xFF0000}, {"green", 0x008000}, {"blue", 0x0000FF},
            {"yellow", 0xFFFF00}, {"gray", 0x808080}, {"orange", 0xFFA500}};
        auto it = named.find(e.attribute("val").value());
        // Names outside this small table leave c empty, so the element gives nullopt.
        if (it != named.end()) c = Color::rgb(it->second);
    }
    if (!c) return std::nullopt;
    double h, s, l;
    // Modifiers apply in document order, each to the previous result. Example: l=0.5 with lumMod
    // 75000 and then lumOff 25000 gives 0.375+0.25 = 0.625. Other modifier kinds are skipped.
    for (pugi::xml_node m : e.children()) {
        std::string_view mod = localName(m);
        if (mod == "lumMod" || mod == "lumOff") {
            toHsl(*c, h, s, l);
            l = mod == "lumMod" ? l * pct(m) : l + pct(m);
            *c = fromHsl(h, s, l);
        } else if (mod == "tint") {
            // This tint blends toward white in RGB: t=1 keeps the colour and t=0 gives white.
            // Example: r=0.2 with t=0.4 gives 0.2+0.8*0.6 = 0.68.
            double t = pct(m);
            *c = {c->r + (1 - c->r) * (1 - t), c->g + (1 - c->g) * (1 - t), c->b + (1 - c->b) * (1 - t)};
        } else if (mod == "shade") {
            // Shade scales each channel toward black, so t=0.5 halves it.
            double t = pct(m);
            *c = {c->r * t, c->g * t, c->b * t};
        } else if (mod == "satMod") {
            toHsl(*c, h, s, l);
            *c = fromHsl(h, std::clamp(s * pct(m), 0.0, 1.0), l);
        }
    }
    return c;
}

// Only the first child named "*Clr" is consulted. If that child fails to resolve, later siblings
// are not tried.
std::optional<Color> colorIn(pugi::xml_node holder, const Theme& theme, std::optional<Color> placeholder) {
    for (pugi::xml_node c : holder.children())
        if (localName(c).ends_with("Clr")) return colorOf(c, theme, placeholder);
    return std::nullopt;
}

}  // namespace scx::render
