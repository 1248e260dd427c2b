#include "common.h"

#include <algorithm>
#include <charconv>

namespace scx {

bool isTrue(std::string_view v) { return v == "true" || v == "1"; }

int toInt(std::string_view v, int fallback) {
    int n = fallback;
    auto r = std::from_chars(v.data(), v.data() + v.size(), n);
    return r.ec == std::errc() ? n : fallback;
}

namespace {

// The target a hyperlink's text does not already say, "" when it does or has none.
std::string_view shownTarget(std::string_view href, std::string_view text) {
    size_t a = text.find_first_not_of(" \t\n"), b = text.find_last_not_of(" \t\n");
    text = a == std::string_view::npos ? std::string_view() : text.substr(a, b - a + 1);
    if (href.empty() || href == text) return {};
    if (href.starts_with("mailto:") && href.substr(7) == text) return {};
    if (href.ends_with("/") && href.substr(0, href.size() - 1) == text) return {};
    return href;
}

void appendTarget(std::string& out, std::string_view href, size_t textStart) {
    std::string_view target = shownTarget(href, std::string_view(out).substr(textStart));
    if (target.empty()) return;
    out += " <";
    out += target;
    out += '>';
}

void inlineInto(const Element& e, std::string& out, std::vector<const Element*>* blocks, bool links) {
    // A hyperlink field spread over runs is no element of its own: its runs carry
    // the target, and it follows the last run of the stretch.
    std::string_view stretchHref;
    size_t stretchStart = 0;
    for (auto& cp : e.children) {
        const Element& c = *cp;
        const std::string& t = c.type;
        std::string_view runHref = links && t == "run" ? c.get("href") : std::string_view();
        if (runHref != stretchHref) {
            if (!stretchHref.empty()) appendTarget(out, stretchHref, stretchStart);
            stretchHref = runHref;
            stretchStart = out.size();
        }
        if (t == "run") {
            if (!isTrue(c.get("hidden"))) out += c.text;  // hidden text stays out, issues report it
        } else if (t == "noteref" || t == "math") {
            out += c.text;
        } else if (links && (t == "hyperlink" || (t == "field" && !c.get("href").empty()))) {
            size_t start = out.size();
            inlineInto(c, out, blocks, links);
            appendTarget(out, c.get("href"), start);
        } else if (t == "hyperlink" || t == "insertion" || t == "field") {
            inlineInto(c, out, blocks, links);
        } else if (t == "break") {
            out += '\n';
        } else if (t == "image") {
            std::string_view alt = c.get("alt");
            if (!alt.empty()) {
                out += "[image: ";
                out += alt;
                out += ']';
            }
        } else if (t == "textbox" || t == "chart" || t == "smartart" || t == "table") {
            if (blocks) blocks->push_back(&c);
        }
    }
    if (!stretchHref.empty()) appendTarget(out, stretchHref, stretchStart);
}

// Appends e's text on one line, its pieces joined by blanks; the text starts at
// `from` in out (a blank goes only between pieces of its own). Written in place,
// a blank put down before a piece is taken back when the piece is empty.
void flatInto(const Element& e, std::string& out, bool links, size_t from) {
    for (auto& cp : e.children) {
        const Element& c = *cp;
        const size_t mark = out.size();
        if (mark > from) out += ' ';
        const size_t start = out.size();
        if (c.type == "paragraph") {
            std::vector<const Element*> blocks;
            inlineInto(c, out, &blocks, links);
            for (const Element* b : blocks) {
                const size_t before = out.size();
                if (before > start) out += ' ';
                const size_t inner = out.size();
                flatInto(*b, out, links, inner);
                if (out.size() == inner) out.resize(before);
            }
            std::string_view label = c.get("list-label");
            if (!label.empty() && out.size() > start) {
                out.insert(start, 1, ' ');
                out.insert(start, label);
            }
        } else if (c.type == "table" || c.type == "row" || c.type == "cell" || c.type == "textbox" ||
                   c.type == "smartart" || c.type == "chart") {
            flatInto(c, out, links, start);
        } else if (c.type == "run") {
            out += c.text;
        }
        if (out.size() == start) out.resize(mark);
    }
}

struct Placed {
    const Element* e;
    int64_t x, y;
    int title;
};

int64_t num(const Element& e, std::string_view name) {
    std::string_view v = e.get(name);
    int64_t n = 0;
    std::from_chars(v.data(), v.data() + v.size(), n);
    return n;
}

void flatten(const Element& e, std::vector<Placed>& out) {
    for (auto& cp : e.children) {
        const Element& c = *cp;
        if (c.type == "group") {
            flatten(c, out);
            continue;
        }
        if (c.type != "shape" && c.type != "table" && c.type != "image" && c.type != "chart" && c.type != "smartart")
            continue;
        std::string_view ph = c.get("placeholder");
        int title = (ph == "title" || ph == "ctrTitle") ? 0 : (ph == "subTitle" ? 1 : 2);
        out.push_back({&c, num(c, "x"), num(c, "y"), title});
    }
}

}  // namespace

std::string inlineText(const Element& e, std::vector<const Element*>* blocks, bool links) {
    std::string out;
    inlineInto(e, out, blocks, links);
    return out;
}

std::string flatText(const Element& e, bool links) {
    std::string out;
    flatInto(e, out, links, 0);
    return out;
}

void appendFlatText(const Element& e, std::string& out, bool links) { flatInto(e, out, links, out.size()); }

std::vector<const Element*> readingOrder(const Element& slide) {
    std::vector<Placed> placed;
    flatten(slide, placed);
    // Shapes whose tops are within a small band count as one line, read left to right.
    const int64_t band = 200000;  // EMU, about 0.2 inch
    std::stable_sort(placed.begin(), placed.end(), [&](const Placed& a, const Placed& b) {
        if (a.title != b.title) return a.title < b.title;
        int64_t ay = a.y / band, by = b.y / band;
        if (ay != by) return ay < by;
        return a.x < b.x;
    });
    std::vector<const Element*> out;
    for (auto& p : placed) out.push_back(p.e);
    return out;
}

}  // namespace scx
