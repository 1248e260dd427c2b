/*
 * Draws one chart part into a box on a cairo context, clipped to that box. readSeries pulls each
 * series' cached values and categories through cached. drawChart lays out the title, the legend on
 * the right and then the plot. A pie or doughnut uses only the first series. Other kinds get a
 * value axis in round steps from niceStep and number, and bars, lines or filled areas placed in
 * equal category slots. Labels are measured with label before they are placed. The result is false
 * when nothing is painted and true otherwise, and the cairo state is saved and restored around all
 * drawing.
 */
#include "chart.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "../xml.h"

namespace scx::render {
namespace {

// Office's default series colours (the theme's accents).
constexpr uint32_t kPalette[] = {0x4472C4, 0xED7D31, 0xA5A5A5, 0xFFC000, 0x5B9BD5, 0x70AD47};
// Bounds both point indices and ptCount, so a huge idx or count cannot grow a vector past this
// size; points beyond it are dropped.
constexpr size_t kMaxPoints = 500;  // a picture shows no more than this many anyway
// Counts only series kept so far, so at most fifty series survive the filter below.
constexpr size_t kMaxSeries = 50;

// values and categories are indexed by point index. pointColours may be shorter than values, and
// its missing entries fall back to the series colour.
struct Series {
    std::string name;
    std::vector<double> values;  // NaN where a point has no cached value
    std::vector<std::string> categories;
    std::optional<Color> colour;
    std::vector<std::optional<Color>> pointColours;  // pies colour each point
};

// Only an srgbClr under solidFill yields a colour; any other colour form gives nothing, so the
// palette is used.
std::optional<Color> solidFill(pugi::xml_node spPr) {
    return parseHex(findDescendant(spPr.child("a:solidFill"), "a:srgbClr").attribute("val").value());
}

// The cached points of a reference or literal (c:numRef/c:strRef/c:numLit/c:strLit), by index.
std::vector<std::string> cached(pugi::xml_node holder) {
    std::vector<std::string> out;
    for (pugi::xml_node src : holder.children()) {
        pugi::xml_node cache = src.child("c:numCache") ? src.child("c:numCache") : src.child("c:strCache");
        if (!cache) cache = src;  // literals hold their points directly
        if (pugi::xml_node multi = src.child("c:multiLvlStrCache")) cache = multi.child("c:lvl");
        // Example: ptCount 3 with points at idx 0 and 2 gives {"a", "", "c"}; gaps stay empty
        // strings, which later parse as NaN.
        size_t count = std::min<size_t>(cache.child("c:ptCount").attribute("val").as_uint(), kMaxPoints);
        for (pugi::xml_node pt : cache.children("c:pt")) {
            size_t i = pt.attribute("idx").as_uint();
            if (i >= kMaxPoints) continue;
            if (out.size() <= i) out.resize(i + 1);
            out[i] = pt.child_value("c:v");
        }
        if (out.size() < count) out.resize(count);
        // The first child that yields any point wins; an empty one lets the next child be tried.
        if (!out.empty()) break;
    }
    return out;
}

std::vector<Series> readSeries(pugi::xml_node group) {
    std::vector<Series> out;
    for (pugi::xml_node ser : group.children("c:ser")) {
        if (out.size() >= kMaxSeries) break;
        Series s;
        s.name = collectText(ser.child("c:tx"), "c:v");
        // Scatter series keep their y values in c:yVal instead of c:val.
        for (const std::string& v : cached(ser.child("c:val").empty() ? ser.child("c:yVal") : ser.child("c:val"))) {
            char* end = nullptr;
            double d = std::strtod(v.c_str(), &end);
            // An empty string leaves end at the start and gives NaN, and so does an overflow such
            // as "1e999". A leading number such as "12abc" is still read as 12.
            s.values.push_back(end != v.c_str() && std::isfinite(d) ? d : std::nan(""));
        }
        // Scatter x values are taken as category labels, so the points still sit in evenly spaced
        // slots.
        s.categories = cached(ser.child("c:cat").empty() ? ser.child("c:xVal") : ser.child("c:cat"));
        s.colour = solidFill(ser.child("c:spPr"));
        for (pugi::xml_node dpt : ser.children("c:dPt")) {
            size_t i = dpt.child("c:idx").attribute("val").as_uint();
            if (i >= kMaxPoints) continue;
            if (s.pointColours.size() <= i) s.pointColours.resize(i + 1);
            s.pointColours[i] = solidFill(dpt.child("c:spPr"));
        }
        // Series without a single finite value are dropped, so palette positions count only the
        // kept series.
        if (std::any_of(s.values.begin(), s.values.end(), [](double v) { return std::isfinite(v); })) out.push_back(std::move(s));
    }
    return out;
}

// Example: the eighth kept series (i 7) without its own fill takes kPalette[1].
Color seriesColour(const Series& s, size_t i) { return s.colour.value_or(Color::rgb(kPalette[i % std::size(kPalette)])); }

// A line of text of the given size; gives its width and height.
struct Label {
    std::unique_ptr<TextBox> box;
    double width = 0, height = 0;
};

// A single unwrapped run in dark grey; width is the text's natural width, so long names are not
// broken.
Label label(const Fonts& fonts, const std::string& text, double size, bool bold = false) {
    RunStyle st;
    st.size = size;
    st.bold = bold;
    st.color = Color::rgb(0x404040);
    ParaFormat fmt;
    fmt.base = st;
    fmt.wrap = false;
    Label l;
    l.box = std::make_unique<TextBox>(fonts, std::vector<TextRun>{{text, st, std::nullopt}}, fmt);
    l.width = l.box->naturalWidth();
    l.height = l.box->height();
    return l;
}

// A round step for the value axis: 1, 2 or 5 times a power of ten.
double niceStep(double range) {
    if (!(range > 0)) return 1;
    // Example: range 37 gives raw 7.4 and mag 1, so the step is 10. Range 0.9 gives raw 0.18 and
    // mag 0.1, so the step is 0.2.
    double raw = range / 5, mag = std::pow(10, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * mag) return m * mag;
    return 10 * mag;
}

std::string number(double v) {
    char buf[32];
    // Ticks are reached by repeated addition, so near-zero drift would otherwise print as
    // something like 5.55e-17.
    std::snprintf(buf, sizeof buf, "%.10g", std::abs(v) < 1e-12 ? 0.0 : v);
    return buf;
}

}  // namespace

bool drawChart(cairo_t* cr, const Fonts& fonts, const Package& pkg, std::string_view chartPart, double x, double y, double w,
               double h) {
    // Too small a box, an unreadable part or no usable series all return false before anything is
    // painted.
    if (!(w > 20) || !(h > 20)) return false;
    auto xml = readXml(pkg, chartPart);
    if (!xml) return false;
    pugi::xml_node chart = (*xml)->document_element().child("c:chart");
    pugi::xml_node plot = chart.child("c:plotArea");
    pugi::xml_node group;
    std::string_view kind;
    // Only the first supported group is drawn. When there is none, group stays null and readSeries
    // gives nothing.
    for (pugi::xml_node g : plot.children()) {
        std::string_view n = localName(g);
        if (n == "barChart" || n == "bar3DChart" || n == "lineChart" || n == "line3DChart" || n == "areaChart" ||
            n == "area3DChart" || n == "pieChart" || n == "pie3DChart" || n == "doughnutChart" || n == "scatterChart") {
            group = g, kind = n;
            break;
        }
    }
    std::vector<Series> series = readSeries(group);
    if (series.empty()) return false;

    cairo_save(cr);
    cairo_rectangle(cr, x, y, w, h);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // Example: a 500 by 300 point box gives 300 / 250 = 1.2.
    double scale = std::clamp(std::min(w, h) / 250, 0.8, 2.0);  // labels grow with the chart, within reason
    double pad = 8 * scale, top = y + pad;
    std::string title = collectText(chart.child("c:title"), "a:t");
    // A title element with no text stands for the automatic title, which is the series name when
    // there is exactly one series.
    if (title.empty() && series.size() == 1 && !chart.child("c:autoTitleDeleted").attribute("val").as_bool() &&
        chart.child("c:title"))
        title = series[0].name;
    if (!title.empty()) {
        Label t = label(fonts, title, 14 * scale, true);
        t.box->draw(cr, x + (w - t.width) / 2, top);
        top += t.height + pad;
    }
    bool pie = kind.starts_with("pie") || kind == "doughnutChart";
    // Legend on the right: series names, or a pie's categories.
    std::vector<std::pair<std::string, Color>> legend;
    if (pie) {
        // One entry per point of the first series, and the slices reuse these colours by index.
        // The colour comes from the point fill, then the series fill, then the palette by point
        // index.
        for (size_t i = 0; i < series[0].values.size(); ++i)
            legend.push_back({i < series[0].categories.size() ? series[0].categories[i] : std::to_string(i + 1),
                              i < series[0].pointColours.size() && series[0].pointColours[i]
                                  ? *series[0].pointColours[i]
                                  : series[0].colour.value_or(Color::rgb(kPalette[i % std::size(kPalette)]))});
    } else if (series.size() > 1) {
        for (size_t i = 0; i < series.size(); ++i) legend.push_back({series[i].name, seriesColour(series[i], i)});
    }
    double right = x + w - pad;
    // Without c:legend the entries are still used for pie colours, but the plot keeps the full
    // width.
    if (!legend.empty() && chart.child("c:legend")) {
        std::vector<Label> labels;
        double lw = 0, lh = 0;
        for (auto& [name, colour] : legend) {
            labels.push_back(label(fonts, name, 9 * scale));
            lw = std::max(lw, labels.back().width);
            lh += labels.back().height;
        }
        lw = std::min(lw, w / 3);
        // The legend is centred in the height left below the title, or starts at the top when it
        // is taller than that.
        double lx = right - lw - 12 * scale, ly = top + std::max(0.0, (y + h - top - lh) / 2);
        for (size_t i = 0; i < labels.size(); ++i) {
            setColor(cr, legend[i].second);
            cairo_rectangle(cr, lx, ly + labels[i].height / 2 - 3 * scale, 6 * scale, 6 * scale);
            cairo_fill(cr);
            labels[i].box->draw(cr, lx + 10 * scale, ly);
            ly += labels[i].height;
        }
        right = lx - pad;
    }
    double bottom = y + h - pad;
    if (pie) {
        const Series& s = series[0];
        double total = 0;
        // Only positive values take a share; negative and NaN points get no slice.
        for (double v : s.values)
            if (v > 0) total += v;
        double r = std::min(right - x - 2 * pad, bottom - top) / 2, cx = (x + pad + right) / 2, cy = (top + bottom) / 2;
        // Starts at twelve o'clock. With y growing downwards, increasing angles run clockwise;
        // values 1 and 3 sweep a quarter and then three quarters.
        double a = -std::numbers::pi / 2;
        for (size_t i = 0; i < s.values.size() && total > 0 && r > 0; ++i) {
            if (!(s.values[i] > 0)) continue;
            double sweep = 2 * std::numbers::pi * s.values[i] / total;
            cairo_move_to(cr, cx, cy);
            cairo_arc(cr, cx, cy, r, a, a + sweep);
            cairo_close_path(cr);
            setColor(cr, legend[i].second);
            cairo_fill_preserve(cr);
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
            a += sweep;
        }
        // The hole is a white disc of half the radius painted over the slices.
        if (kind == "doughnutChart" && r > 0) {
            cairo_arc(cr, cx, cy, r / 2, 0, 2 * std::numbers::pi);
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_fill(cr);
        }
        cairo_restore(cr);
        return true;
    }

    // Axes: the value range, with zero in it, in round steps.
    double lo = 0, hi = 0;
    size_t points = 0;
    for (const Series& s : series) {
        points = std::max(points, s.values.size());
        for (double v : s.values)
            if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
    }
    // lo and hi start at 0, so zero is always inside the range; all-zero data gets the range 0 to
    // 1.
    if (hi == lo) hi = lo + 1;
    double step = niceStep(hi - lo);
    // Rounded outwards to whole steps: values up to 37 with step 10 give an axis from 0 to 40.
    lo = std::floor(lo / step) * step;
    hi = std::ceil(hi / step) * step;
    std::vector<std::string> categories = series[0].categories;
    // barDir "bar" turns bar charts sideways, so the value axis runs along the bottom and
    // categories down the left.
    bool horizontal = kind.starts_with("bar") && std::string_view(group.child("c:barDir").attribute("val").value()) == "bar";
    // Room for the value labels on the left (or below) and the categories below (or on the left).
    double valueLabelW = 0;
    // The half-step margin keeps the tick at hi despite floating drift from the repeated
    // additions.
    for (double v = lo; v <= hi + step / 2; v += step) valueLabelW = std::max(valueLabelW, label(fonts, number(v), 8 * scale).width);
    double catLabelW = 0;
    for (const std::string& c : categories) catLabelW = std::max(catLabelW, label(fonts, c, 8 * scale).width);
    double lineH = label(fonts, "0", 8 * scale).height;
    double left = x + pad + (horizontal ? std::min(catLabelW, w / 4) : valueLabelW) + 4 * scale;
    double plotBottom = bottom - lineH - 4 * scale;
    // True even so, since the title and legend are already painted.
    if (!(right - left > 10) || !(plotBottom - top > 10)) {
        cairo_restore(cr);
        return true;
    }
    // Vertical charts flip the fraction because device y grows downwards.
    auto valuePos = [&](double v) {
        double f = (v - lo) / (hi - lo);
        return horizontal ? left + f * (right - left) : plotBottom - f * (plotBottom - top);
    };
    cairo_set_line_width(cr, 0.5);
    for (double v = lo; v <= hi + step / 2; v += step) {
        double p = valuePos(v);
        cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
        if (horizontal) cairo_move_to(cr, p, top), cairo_line_to(cr, p, plotBottom);
        else cairo_move_to(cr, left, p), cairo_line_to(cr, right, p);
        cairo_stroke(cr);
        Label l = label(fonts, number(v), 8 * scale);
        if (horizontal) l.box->draw(cr, p - l.width / 2, plotBottom + 2 * scale);
        else l.box->draw(cr, left - l.width - 4 * scale, p - l.height / 2);
    }
    double extent = horizontal ? plotBottom - top : right - left;
    // Each point index gets an equal slot, sized by the longest series.
    double slot = extent / static_cast<double>(std::max<size_t>(points, 1));
    // Categories run from the axis' origin: left to right, or bottom to top for bars.
    auto slotStart = [&](size_t i) {
        // The first category takes the bottom slot of a horizontal chart; values.size() never
        // exceeds points, so the subtraction stays non-negative.
        return horizontal ? top + static_cast<double>(points - 1 - i) * slot : left + static_cast<double>(i) * slot;
    };
    for (size_t i = 0; i < categories.size() && i < points; ++i) {
        Label l = label(fonts, categories[i], 8 * scale);
        // Crowded labels are thinned: a 30 point label in 10 point slots keeps only every third
        // one, i % 3 == 0.
        if (slot < l.width * 0.8 && !horizontal && i % static_cast<size_t>(std::ceil(l.width / slot)) != 0) continue;
        if (horizontal) l.box->draw(cr, left - l.width - 4 * scale, slotStart(i) + slot / 2 - l.height / 2);
        else l.box->draw(cr, slotStart(i) + slot / 2 - l.width / 2, plotBottom + 2 * scale);
    }
    bool bars = kind.starts_with("bar");
    // The baseline from which bars grow and areas are closed.
    double zero = valuePos(std::clamp(0.0, lo, hi));
    for (size_t si = 0; si < series.size(); ++si) {
        const Series& s = series[si];
        setColor(cr, seriesColour(s, si));
        if (bars) {
            // Bars fill 70% of a slot with 15% margins. Example: slot 60 and three series give
            // bands of 14 at offsets 9, 23 and 37.
            double band = slot * 0.7 / static_cast<double>(series.size());
            for (size_t i = 0; i < s.values.size(); ++i) {
                if (!std::isfinite(s.values[i])) continue;
                double at = slotStart(i) + slot * 0.15 + static_cast<double>(si) * band;
                double p = valuePos(s.values[i]);
                // Each rectangle spans from zero to the value, so negative values extend below or
                // left of the axis.
                if (horizontal) cairo_rectangle(cr, std::min(zero, p), at, std::abs(p - zero), band);
                else cairo_rectangle(cr, at, std::min(zero, p), band, std::abs(p - zero));
            }
            cairo_fill(cr);
            continue;
        }
        bool started = false;
        double firstX = 0, lastX = 0;
        // Points without a value are skipped, so the line joins the neighbours across the gap.
        for (size_t i = 0; i < s.values.size(); ++i) {
            if (!std::isfinite(s.values[i])) continue;
            double px = slotStart(i) + slot / 2, py = valuePos(s.values[i]);
            if (!started) cairo_move_to(cr, px, py), firstX = px;
            else cairo_line_to(cr, px, py);
            started = true;
            lastX = px;
        }
        // An area is closed down to the zero line under its first and last drawn points.
        if (kind.starts_with("area") && started) {
            cairo_line_to(cr, lastX, zero);
            cairo_line_to(cr, firstX, zero);
            cairo_close_path(cr);
            cairo_fill(cr);
        } else {
            cairo_set_line_width(cr, 2 * scale);
            cairo_stroke(cr);
        }
    }
    // The zero axis is drawn last, over bars and areas.
    cairo_set_source_rgb(cr, 0.55, 0.55, 0.55);
    cairo_set_line_width(cr, 0.75);
    if (horizontal) cairo_move_to(cr, zero, top), cairo_line_to(cr, zero, plotBottom);
    else cairo_move_to(cr, left, zero), cairo_line_to(cr, right, zero);
    cairo_stroke(cr);
    cairo_restore(cr);
    return true;
}

}  // namespace scx::render
