/*
 * Lays out styled text runs with Pango in points and measures line boxes the way word processors
 * space them. Fonts owns a Pango context fixed at 72 dpi with unhinted metrics, and caches each
 * font description's ascent and descent. TextBox builds one layout from its runs and turns inline
 * pictures into shaped U+FFFC placeholders. It then computes each line's top, height, baseline and
 * horizontal offset. drawLine, draw and objectsOnLine all place text and pictures from those
 * stored lines. familyFor maps document font names onto a few installed families by substring.
 */
#include "text.h"

#include <algorithm>
#include <cmath>

namespace scx::render {
namespace {

// Word and PowerPoint space single lines at about 1.2 em whatever the font's
// own ascent and descent; the CJK families we draw with are much taller.
constexpr double kSingleLine = 1.2;

// Lowercases ASCII only, so the bytes of multibyte UTF-8 names pass through unchanged and can
// still be matched as raw bytes.
std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// A missing or non-positive size falls back to 11 pt, and superscript or subscript runs shrink to
// 65%. For example, a 12 pt superscript becomes 7.8 pt, which is lround(7.8 × PANGO_SCALE) Pango
// units, after clamping to 1–1000 pt.
PangoFontDescription* describe(const RunStyle& s) {
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, familyFor(s.font).c_str());
    double size = s.size > 0 ? s.size : 11;
    if (s.vertical != 0) size *= 0.65;
    pango_font_description_set_size(d, static_cast<int>(std::lround(std::clamp(size, 1.0, 1000.0) * PANGO_SCALE)));
    pango_font_description_set_weight(d, s.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(d, s.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    return d;
}

// Maps a 0–1 colour component onto Pango's 16-bit range, clamping out-of-range values; 0.5 gives
// lround(32767.5) = 32768.
guint16 channel(double v) { return static_cast<guint16>(std::lround(std::clamp(v, 0.0, 1.0) * 65535)); }

// Start and end are byte offsets into the UTF-8 text, the unit Pango attributes use.
void insert(PangoAttrList* list, PangoAttribute* a, size_t start, size_t end) {
    a->start_index = static_cast<guint>(start);
    a->end_index = static_cast<guint>(end);
    pango_attr_list_insert(list, a);
}

}  // namespace

// Monospace names are checked first, so "Courier New" is never taken as serif. "serif" counts only
// without "sans", so "Microsoft Sans Serif" stays sans. Any name matching nothing, including an
// empty one, gets the sans pair.
std::string familyFor(std::string_view documentFont) {
    std::string f = lower(documentFont);
    if (f.find("mono") != std::string::npos || f.find("courier") != std::string::npos ||
        f.find("consolas") != std::string::npos || f.find("menlo") != std::string::npos)
        return "DejaVu Sans Mono, Noto Sans Mono CJK SC";
    bool serif = (f.find("serif") != std::string::npos && f.find("sans") == std::string::npos) ||
                 f.find("times") != std::string::npos || f.find("cambria") != std::string::npos ||
                 f.find("georgia") != std::string::npos || f.find("garamond") != std::string::npos ||
                 f.find("book") != std::string::npos || f.find("song") != std::string::npos ||
                 f.find("mincho") != std::string::npos || f.find("宋") != std::string::npos ||
                 f.find("palatino") != std::string::npos || f.find("minion") != std::string::npos;
    return serif ? "Noto Serif CJK SC, DejaVu Serif" : "Noto Sans CJK SC, DejaVu Sans";
}

Fonts::Fonts(cairo_t* cr) : ctx_(pango_cairo_create_context(cr)) {
    // Points are the user unit; unhinted metrics keep the layout the same at every width.
    pango_cairo_context_set_resolution(ctx_, 72);
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(ctx_, fo);
    cairo_font_options_destroy(fo);
    pango_context_set_round_glyph_positions(ctx_, FALSE);
    // Layout happens in points whatever the drawing scale, so that pages
    // measured before the chosen one break exactly as it is drawn.
    pango_context_set_matrix(ctx_, nullptr);
}

Fonts::~Fonts() { g_object_unref(ctx_); }

// Results are cached under the description's string form, so equal descriptions share one metrics
// query.
std::pair<double, double> Fonts::ascentDescent(const PangoFontDescription* desc) const {
    char* key = pango_font_description_to_string(desc);
    std::string k(key);
    g_free(key);
    auto it = metrics_.find(k);
    if (it != metrics_.end()) return it->second;
    PangoFontMetrics* m = pango_context_get_metrics(ctx_, desc, nullptr);
    std::pair<double, double> v{pango_font_metrics_get_ascent(m) / double(PANGO_SCALE),
                                pango_font_metrics_get_descent(m) / double(PANGO_SCALE)};
    pango_font_metrics_unref(m);
    metrics_.emplace(std::move(k), v);
    return v;
}

// Concatenates all runs into one string while recording a byte-range attribute for each style, so
// the whole paragraph wraps as a single Pango layout.
TextBox::TextBox(const Fonts& fonts, const std::vector<TextRun>& runs, const ParaFormat& fmt)
    : layout_(pango_layout_new(fonts.context())) {
    std::string text;
    PangoAttrList* attrs = pango_attr_list_new();
    for (const TextRun& r : runs) {
        if (r.object) {
            // U+FFFC with a shape of the picture's size reserves its place in the line.
            size_t start = text.size();
            text += "\xEF\xBF\xBC";
            // The rectangle's y is minus the height, so the placeholder rises from the baseline
            // and takes exactly the picture's width. objects_ keeps its byte offset for later line
            // lookup.
            PangoRectangle rect{0, -static_cast<int>(r.object->height * PANGO_SCALE), static_cast<int>(r.object->width * PANGO_SCALE),
                                static_cast<int>(r.object->height * PANGO_SCALE)};
            insert(attrs, pango_attr_shape_new(&rect, &rect), start, text.size());
            objects_.push_back({start, *r.object});
            continue;
        }
        // Empty runs would add only zero-length attributes, so they are skipped.
        if (r.text.empty()) continue;
        size_t start = text.size();
        text += r.text;
        size_t end = text.size();
        PangoFontDescription* d = describe(r.style);
        insert(attrs, pango_attr_font_desc_new(d), start, end);
        pango_font_description_free(d);
        const Color& c = r.style.color;
        insert(attrs, pango_attr_foreground_new(channel(c.r), channel(c.g), channel(c.b)), start, end);
        if (r.style.underline) insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), start, end);
        if (r.style.strike) insert(attrs, pango_attr_strikethrough_new(TRUE), start, end);
        if (r.style.highlight) {
            const Color& h = *r.style.highlight;
            insert(attrs, pango_attr_background_new(channel(h.r), channel(h.g), channel(h.b)), start, end);
        }
        if (r.style.vertical != 0) {
            // The rise uses the run's unshrunk size: a 10 pt superscript is raised 3.5 pt while
            // drawn at 6.5 pt, and a subscript drops 1.2 pt.
            double rise = r.style.vertical > 0 ? r.style.size * 0.35 : -r.style.size * 0.12;
            insert(attrs, pango_attr_rise_new(static_cast<int>(rise * PANGO_SCALE)), start, end);
        }
    }
    // The CJK families draw curly quotes full width, as Chinese text sets them;
    // beside Latin letters they leave gaps, so quotes take proportional forms.
    for (size_t i = 0; i + 2 < text.size(); ++i)
        if (text[i] == '\xE2' && text[i + 1] == '\x80' &&
            (text[i + 2] == '\x98' || text[i + 2] == '\x99' || text[i + 2] == '\x9C' || text[i + 2] == '\x9D'))
            insert(attrs, pango_attr_font_features_new("pwid"), i, i + 3);
    // Pango would stop at a stray NUL and reject bad UTF-8; both are replaced.
    for (char& ch : text)
        if (ch == '\0') ch = ' ';
    // Making the text valid can change its byte length, which would leave every attribute offset
    // misplaced. The list is therefore replaced by an empty one, and the text falls back to the
    // paragraph's base font.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
        text = fixed;
        g_free(fixed);
        pango_attr_list_unref(attrs);
        attrs = pango_attr_list_new();
    }
    // The base description applies wherever no run attribute covers the text, and it is also what
    // the line-height scaling below measures.
    PangoFontDescription* base = describe(fmt.base);
    pango_layout_set_font_description(layout_, base);
    pango_font_description_free(base);
    pango_layout_set_text(layout_, text.data(), static_cast<int>(text.size()));
    pango_layout_set_attributes(layout_, attrs);
    pango_attr_list_unref(attrs);
    // Without wrapping or a positive width, no width is set, so lines break only at newline
    // characters.
    if (fmt.wrap && fmt.width > 0) {
        pango_layout_set_width(layout_, static_cast<int>(std::max(1.0, fmt.width) * PANGO_SCALE));
        pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
    }
    pango_layout_set_indent(layout_, static_cast<int>(fmt.indent * PANGO_SCALE));
    switch (fmt.align) {
        case Align::Left: pango_layout_set_alignment(layout_, PANGO_ALIGN_LEFT); break;
        case Align::Center: pango_layout_set_alignment(layout_, PANGO_ALIGN_CENTER); break;
        case Align::Right: pango_layout_set_alignment(layout_, PANGO_ALIGN_RIGHT); break;
        case Align::Justify:
            pango_layout_set_alignment(layout_, PANGO_ALIGN_LEFT);
            pango_layout_set_justify(layout_, TRUE);
            break;
    }
    // Tab stops: the explicit ones, then the default interval up to a page's width.
    std::vector<double> stops;
    // Non-positive explicit stops are dropped. Default stops continue from the next multiple of
    // the interval past the last explicit one; for example, stops {100} with a 36 pt step add 108,
    // 144, 180 and onward. They stop at 64 stops or before 2000 pt.
    for (double t : fmt.tabs)
        if (t > 0) stops.push_back(t);
    std::sort(stops.begin(), stops.end());
    double step = fmt.defaultTab > 1 ? fmt.defaultTab : 36;
    double last = stops.empty() ? 0 : stops.back();
    for (double t = (std::floor(last / step) + 1) * step; stops.size() < 64 && t < 2000; t += step) stops.push_back(t);
    // FALSE means the positions are given in Pango units rather than pixels.
    PangoTabArray* tabs = pango_tab_array_new(static_cast<gint>(stops.size()), FALSE);
    for (size_t i = 0; i < stops.size(); ++i)
        pango_tab_array_set_tab(tabs, static_cast<gint>(i), PANGO_TAB_LEFT, static_cast<gint>(stops[i] * PANGO_SCALE));
    pango_layout_set_tabs(layout_, tabs);
    pango_tab_array_free(tabs);

    // Line boxes: the fonts' own heights scaled to the usual single spacing.
    auto [baseAscent, baseDescent] = fonts.ascentDescent(pango_layout_get_font_description(layout_));
    // k scales the base font's natural height to 1.2 em. For example, an 11 pt font with ascent
    // plus descent of 15.9 gives k = 13.2 / 15.9 ≈ 0.83. The clamp keeps unusual font metrics from
    // squashing or stretching lines too far.
    double natural = baseAscent + baseDescent;
    double baseSize = fmt.base.size > 0 ? fmt.base.size : 11;
    double k = natural > 0 ? kSingleLine * baseSize / natural : 1;
    k = std::clamp(k, 0.5, 1.5);
    PangoLayoutIter* it = pango_layout_get_iter(layout_);
    double top = 0;
    // A Pango layout has at least one line even for empty text, so the body always runs once.
    do {
        int y0 = 0, y1 = 0;
        pango_layout_iter_get_line_yrange(it, &y0, &y1);
        double base = pango_layout_iter_get_baseline(it) / double(PANGO_SCALE);
        double ascent = base - y0 / double(PANGO_SCALE), descent = y1 / double(PANGO_SCALE) - base;
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(it, nullptr, &logical);
        Line ln;
        // Lines holding pictures grow to the picture; the font's part keeps its spacing.
        PangoLayoutLine* pl = pango_layout_iter_get_line_readonly(it);
        double objectHeight = 0;
        // A picture belongs to the line whose byte range contains its placeholder, and o.line
        // records that line's index in lines_.
        for (Object& o : objects_)
            if (o.index >= static_cast<size_t>(pl->start_index) && o.index < static_cast<size_t>(pl->start_index + pl->length)) {
                o.line = lines_.size();
                objectHeight = std::max(objectHeight, o.obj.height);
            }
        // On picture lines the placeholder's height is removed from the font extents, so the
        // picture is counted once below.
        if (objectHeight > 0) {
            ascent = std::min(ascent, baseAscent);
            descent = std::min(descent, baseDescent);
        }
        // A picture line is at least the picture plus the scaled descent, and the multiple
        // stretches only the text part. For example, with a picture of height 100, ascent 12,
        // descent 3, k = 0.8 and multiple 1.5, single is max(12, 102.4) and the height is
        // max(102.4, 18) = 102.4.
        double single = std::max((ascent + descent) * k, objectHeight + descent * k);
        ln.height = objectHeight > 0 ? std::max(single, (ascent + descent) * k * fmt.lineMultiple) : single * fmt.lineMultiple;
        // An exact height overrides everything above, and an at-least height can then still raise
        // it.
        if (fmt.lineExact > 0) ln.height = fmt.lineExact;
        if (fmt.lineAtLeast > 0) ln.height = std::max(ln.height, fmt.lineAtLeast);
        // The baseline is measured from the line top, with the scaled descent below it, so any
        // extra height from spacing appears above the text.
        ln.baseline = ln.height - descent * k;
        ln.top = top;
        // logical.x already includes alignment and first-line indent offsets.
        ln.x = logical.x / double(PANGO_SCALE);
        ln.width = logical.width / double(PANGO_SCALE);
        lines_.push_back(ln);
        top += ln.height;
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
}

TextBox::~TextBox() { g_object_unref(layout_); }

// The right edge of the widest line, including its alignment offset.
double TextBox::naturalWidth() const {
    double w = 0;
    for (const Line& l : lines_) w = std::max(w, l.x + l.width);
    return w;
}

// Out-of-range indices draw nothing. pango_cairo_show_layout_line draws from the current point as
// the baseline origin, so the move goes to the stored baseline rather than Pango's own.
void TextBox::drawLine(cairo_t* cr, size_t i, double x, double y) const {
    if (i >= lines_.size()) return;
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout_, static_cast<int>(i));
    if (!line) return;
    const Line& l = lines_[i];
    cairo_move_to(cr, x + l.x, y + l.baseline);
    pango_cairo_show_layout_line(cr, line);
}

std::vector<TextBox::PlacedObject> TextBox::objectsOnLine(size_t i) const {
    std::vector<PlacedObject> out;
    if (i >= lines_.size()) return out;
    for (const Object& o : objects_) {
        if (o.line != i) continue;
        PangoRectangle pos;
        pango_layout_index_to_pos(layout_, static_cast<int>(o.index), &pos);
        const Line& l = lines_[i];
        // Positions are relative to the box origin: x comes from the placeholder's layout
        // position, and y sets the picture's bottom on the line's baseline.
        out.push_back({pos.x / double(PANGO_SCALE), l.baseline - o.obj.height, o.obj.width, o.obj.height, o.obj.target});
    }
    return out;
}

// Counts characters for which the chosen fonts had no glyph.
int TextBox::unknownGlyphs() const { return pango_layout_get_unknown_glyphs_count(layout_); }

// Lines are stacked at their computed tops rather than Pango's own y positions, so the spacing
// rules above decide the vertical layout.
void TextBox::draw(cairo_t* cr, double x, double y) const {
    for (size_t i = 0; i < lines_.size(); ++i) drawLine(cr, i, x, y + lines_[i].top);
}

}  // namespace scx::render
