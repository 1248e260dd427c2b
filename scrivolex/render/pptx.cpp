// PowerPoint slides: one slide drawn over its layout and master, with the
// placeholders' positions and text styles inherited along that chain.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <tuple>

#include "../readers/officeparts.h"
#include "../xml.h"
#include "drawingml.h"
#include "chart.h"
#include "formats.h"
#include "text.h"

namespace scx::render {
namespace {

// Reads an EMU attribute as points. A missing or empty attribute, or a non-finite number, returns
// fallback unconverted. Values are clamped to ±1e12 EMU before division, so oversized input stays
// bounded.
double emu(pugi::xml_attribute a, double fallback = 0) {
    const char* s = a.value();
    if (!*s) return fallback;
    double v = std::strtod(s, nullptr);
    if (!std::isfinite(v)) return fallback;
    return std::clamp(v, -1e12, 1e12) / kEmuPerPoint;
}

// A rectangle in points, in slide coordinates once a Transform has been applied.
struct Box {
    double x = 0, y = 0, w = 0, h = 0;
};

// Maps a group's child coordinates onto the slide.
struct Transform {
    // The default is the identity. Coordinates are scaled and then offset.
    double sx = 1, sy = 1, dx = 0, dy = 0;
    // Only the position takes the offset; width and height are just scaled.
    Box apply(const Box& b) const { return {b.x * sx + dx, b.y * sy + dy, b.w * sx, b.h * sy}; }
};

// Gives nullopt when xfrm, a:off or a:ext is missing. Callers use this to fall back to the
// position of an inherited placeholder.
std::optional<Box> xfrmBox(pugi::xml_node xfrm) {
    if (!xfrm) return std::nullopt;
    pugi::xml_node off = xfrm.child("a:off"), ext = xfrm.child("a:ext");
    if (!off || !ext) return std::nullopt;
    return Box{emu(off.attribute("x")), emu(off.attribute("y")), emu(ext.attribute("cx")), emu(ext.attribute("cy"))};
}

// One part of the slide's chain (slide, layout, master) with its relationships' base.
struct Layer {
    // Holds the parsed document so that root and the nodes taken from it stay usable. part is the
    // base for resolving r:embed and r:id. A default Layer has a null root, which marks an absent
    // layout or master.
    XmlDoc xml;
    std::string part;
    pugi::xml_node root;
    pugi::xml_node tree() const { return root.child("p:cSld").child("p:spTree"); }
};

// Finds the first child whose name starts with "nv" (nvSpPr, nvPicPr, …) and gives its p:ph. The
// result is a null node when the shape is no placeholder.
pugi::xml_node placeholderOf(pugi::xml_node shape) {
    for (pugi::xml_node c : shape.children())
        if (localName(c).starts_with("nv")) return c.child("p:nvPr").child("p:ph");
    return {};
}

std::string_view phType(pugi::xml_node ph) {
    std::string_view t = ph.attribute("type").value();
    return t.empty() ? "body" : t;  // a placeholder without a type is a body (object) placeholder
}

// Title and centred title count as one kind, both for inheritance matching and for choosing the
// title text style.
bool isTitle(std::string_view type) { return type == "title" || type == "ctrTitle"; }

// Draws one slide in a single run() call. run() sets the layers, theme, canvas and fonts that
// every other member depends on, so the drawing methods are only valid while run() is executing.
class PptxRenderer {
public:
    // A page of 0 or less selects the first slide.
    PptxRenderer(const Package& pkg, std::string main, const ScreenshotOptions& opts)
        : pkg_(pkg), main_(std::move(main)), target_(opts.page > 0 ? opts.page : 1), widthPx_(opts.width) {}

    // Steps run in dependency order: presentation, slide list, slide, then its layout, the
    // layout's master, the master's theme and clrMap. After that the canvas is created and layers
    // are drawn back to front.
    Result<Canvas> run() {
        auto pres = readXml(pkg_, main_);
        if (!pres) return std::unexpected(pres.error());
        presXml_ = std::move(*pres);
        pugi::xml_node root = presXml_->document_element();
        if (localName(root) != "presentation") return fail("the main part " + main_ + " is not a presentation");
        defaultText_ = root.child("p:defaultTextStyle");
        pugi::xml_node sz = root.child("p:sldSz");
        double w = emu(sz.attribute("cx"), 9144000), h = emu(sz.attribute("cy"), 6858000);
        std::vector<std::string> slides = slideParts(pkg_, main_, root);
        // Removing empty entries keeps the slide numbering consistent with the error message's
        // count.
        std::erase(slides, std::string());  // slides without a part are not counted
        // target_ is at least 1 from the constructor, so only the upper bound needs checking.
        // Example: slide 5 of 3 fails with the out-of-range message.
        if (target_ > static_cast<int>(slides.size()))
            return fail(outOfRange("slide", target_, "presentation", static_cast<int>(slides.size())));
        auto slide = loadLayer(slides[static_cast<size_t>(target_ - 1)]);
        if (!slide) return std::unexpected(slide.error());
        slide_ = std::move(*slide);
        // A missing or unreadable layout or master is not an error. The layer keeps a null root,
        // and the later steps skip it.
        if (const Relationship* r = pkg_.relationshipOfKind(slide_.part, "slideLayout"))
            if (auto l = loadLayer(r->target)) layout_ = std::move(*l);
        if (layout_.root)
            if (const Relationship* r = pkg_.relationshipOfKind(layout_.part, "slideMaster"))
                if (auto m = loadLayer(r->target)) master_ = std::move(*m);
        std::string themePart;
        if (master_.root)
            if (const Relationship* r = pkg_.relationshipOfKind(master_.part, "theme")) themePart = r->target;
        theme_ = Theme::load(pkg_, themePart);
        // The master's clrMap attributes override the default mapping, so scheme("tx1") follows
        // this master's choice.
        if (master_.root)
            for (pugi::xml_attribute a : master_.root.child("p:clrMap").attributes()) theme_.colorMap[a.name()] = a.value();

        auto canvas = Canvas::create(w, h, widthPx_);
        if (!canvas) return std::unexpected(canvas.error());
        // canvas_ points into the local Result, so all drawing has to happen before the move at
        // the return.
        canvas_ = &*canvas;
        fonts_ = std::make_unique<Fonts>(canvas->cr());
        background(w, h);
        // Master and layout decorations first, unless a layer hides them.
        auto shows = [](const Layer& l) { return !l.root || l.root.attribute("showMasterSp").as_bool(true); };
        // placeholders=false: masters and layouts contribute decoration only. Their placeholders
        // reach the slide through inheritance instead of being drawn as prompts.
        if (master_.root && shows(layout_) && shows(slide_)) shapes(master_, master_.tree(), {}, false);
        if (layout_.root && shows(slide_)) shapes(layout_, layout_.tree(), {}, false);
        shapes(slide_, slide_.tree(), {}, true);
        return std::move(*canvas);
    }

private:
    Result<Layer> loadLayer(const std::string& part) {
        auto x = readXml(pkg_, part);
        if (!x) return std::unexpected(x.error());
        Layer l;
        l.part = part;
        l.root = (*x)->document_element();
        l.xml = std::move(*x);
        return l;
    }

    cairo_t* cr() const { return canvas_->cr(); }

    // ---- background ----
    void background(double w, double h) {
        // The first layer in slide, layout, master order that has a p:bg wins, and only that one
        // background is painted. With none, nothing is painted.
        for (const Layer* l : {&slide_, &layout_, &master_}) {
            if (!l->root) continue;
            pugi::xml_node bg = l->root.child("p:cSld").child("p:bg");
            if (!bg) continue;
            // Returns even when the properties yield no colour, so a lower layer's background is
            // not used instead.
            if (pugi::xml_node pr = bg.child("p:bgPr")) {
                fillArea(*l, pr, Box{0, 0, w, h}, std::nullopt, [&] { cairo_rectangle(cr(), 0, 0, w, h); });
                return;
            }
            if (pugi::xml_node ref = bg.child("p:bgRef")) {
                // The bgRef's idx is not consulted; only its colour child is painted over the
                // whole canvas.
                if (auto c = colorIn(ref, theme_)) {
                    setColor(cr(), *c);
                    cairo_paint(cr());
                }
                return;
            }
        }
    }

    // Fills a path from a shape's properties (solid, gradient's first stop, picture).
    // Gives false when the properties hold no fill.
    bool fillArea(const Layer& layer, pugi::xml_node props, const Box& box, std::optional<Color> ph, const std::function<void()>& path) {
        // noFill counts as a fill, so the caller does not add the style's fill. A listed fill
        // whose colour does not resolve also returns true further down, with the same effect.
        if (props.child("a:noFill")) return true;
        std::optional<Color> c;
        if (pugi::xml_node s = props.child("a:solidFill")) c = colorIn(s, theme_, ph);
        else if (pugi::xml_node g = props.child("a:gradFill")) {
            pugi::xml_node stops = g.child("a:gsLst");
            pugi::xml_node first = stops.first_child(), last = stops.last_child();
            auto c0 = colorIn(first, theme_, ph), c1 = colorIn(last, theme_, ph);
            if (c0 && c1) {
                // The gradient runs through the box's centre at the given angle (0 is left to right).
                double a = g.child("a:lin") ? g.child("a:lin").attribute("ang").as_double() / 60000 * M_PI / 180 : M_PI / 2;
                // Mirroring the angle keeps the gradient in step with an outline that the path
                // lambda mirrors.
                if (flipH_) a = M_PI - a;
                if (flipV_) a = -a;
                double dx = std::cos(a), dy = std::sin(a);
                // half is the box's projection onto the gradient direction. Example: a 100×50 box
                // at angle 0 gives half=50, so the gradient spans exactly from the left edge to
                // the right edge.
                double half = (std::abs(box.w * dx) + std::abs(box.h * dy)) / 2;
                double mx = box.x + box.w / 2, my = box.y + box.h / 2;
                cairo_pattern_t* p = cairo_pattern_create_linear(mx - dx * half, my - dy * half, mx + dx * half, my + dy * half);
                cairo_pattern_add_color_stop_rgb(p, 0, c0->r, c0->g, c0->b);
                cairo_pattern_add_color_stop_rgb(p, 1, c1->r, c1->g, c1->b);
                path();
                cairo_set_source(cr(), p);
                cairo_fill(cr());
                cairo_pattern_destroy(p);
                return true;
            }
            // When only one end stop resolves, the gradient falls back to a solid fill with the
            // first stop's colour, or to nothing.
            c = c0;
        } else if (pugi::xml_node b = props.child("a:blipFill")) {
            // The image is requested at the box's size. A missing or external relationship gives
            // an empty target.
            SurfacePtr img = loadImage(pkg_, blipTarget(layer, b), cr(), box.w, box.h);
            if (img) {
                cairo_save(cr());
                path();
                cairo_clip(cr());
                drawImage(cr(), img.get(), box.x, box.y, box.w, box.h);
                cairo_restore(cr());
            }
            // Returns true even when the image did not load, so the style fill is not drawn in its
            // place.
            return true;
        } else {
            return false;
        }
        if (!c) return true;
        path();
        setColor(cr(), *c);
        cairo_fill(cr());
        return true;
    }

    // Only internal relationships are followed; an external link yields an empty target.
    std::string blipTarget(const Layer& layer, pugi::xml_node blipFill) const {
        pugi::xml_node blip = blipFill.child("a:blip");
        const Relationship* r = pkg_.relationship(layer.part, blip.attribute("r:embed").value());
        return r && !r->external ? r->target : std::string();
    }

    // ---- shapes ----
    void shapes(const Layer& layer, pugi::xml_node tree, const Transform& t, bool placeholders) {
        // Walks one level of an spTree or grpSp, drawing in document order so later shapes sit on
        // top.
        for (pugi::xml_node n : tree.children()) {
            std::string_view name = localName(n);
            if (name == "AlternateContent") {
                // The chosen branch of mc:AlternateContent is drawn as if its children stood here,
                // with the same transform.
                shapes(layer, alternateChoice(n), t, placeholders);
                continue;
            }
            if (!placeholders && placeholderOf(n)) continue;  // prompts on layouts and masters
            if (name == "sp" || name == "cxnSp") shape(layer, n, t);
            else if (name == "pic") picture(layer, n, t);
            else if (name == "grpSp") group(layer, n, t, placeholders);
            else if (name == "graphicFrame") frame(layer, n, t);
        }
    }

    // Composes the group's child-space mapping with the outer transform. Example: off x=100, ext
    // 100, chOff 0, chExt 50 gives sx=2 and dx=100, so a child at x=10 lands at 120. A zero chExt
    // leaves that scale at 1.
    void group(const Layer& layer, pugi::xml_node g, const Transform& t, bool placeholders) {
        pugi::xml_node x = g.child("p:grpSpPr").child("a:xfrm");
        Transform inner = t;
        if (auto b = xfrmBox(x)) {
            double chx = emu(x.child("a:chOff").attribute("x")), chy = emu(x.child("a:chOff").attribute("y"));
            double chw = emu(x.child("a:chExt").attribute("cx")), chh = emu(x.child("a:chExt").attribute("cy"));
            double sx = chw > 0 ? b->w / chw : 1, sy = chh > 0 ? b->h / chh : 1;
            // child point p maps to b.x + (p - ch) * s, then through the outer transform
            inner.sx = t.sx * sx;
            inner.sy = t.sy * sy;
            inner.dx = t.sx * (b->x - chx * sx) + t.dx;
            inner.dy = t.sy * (b->y - chy * sy) + t.dy;
        }
        shapes(layer, g, inner, placeholders);
    }

    // The layout's and master's placeholders that a slide placeholder inherits from.
    std::vector<pugi::xml_node> inherited(pugi::xml_node ph, const Layer& layer) const {
        std::vector<pugi::xml_node> out;
        if (!ph) return out;
        std::string_view type = phType(ph);
        std::string_view idx = ph.attribute("idx").value();
        // By index, only idx is compared. By type, title matches ctrTitle, and subTitle and obj
        // match body.
        auto find = [&](const Layer& l, bool byIdx) -> pugi::xml_node {
            if (!l.root) return {};
            for (pugi::xml_node s : l.tree().children()) {
                pugi::xml_node p = placeholderOf(s);
                if (!p) continue;
                // An empty idx never matches by index, so typeless, indexless placeholders are
                // found by type only.
                if (byIdx && !idx.empty() && std::string_view(p.attribute("idx").value()) == idx) return s;
                std::string_view pt = phType(p);
                if (!byIdx && (pt == type || (isTitle(pt) && isTitle(type)) ||
                               (type == "subTitle" && pt == "body") || (type == "obj" && pt == "body")))
                    return s;
            }
            return {};
        };
        // Only slide placeholders look in the layout, by idx first and then by type. A layout
        // placeholder goes straight to the master, and a master placeholder inherits nothing.
        if (&layer == &slide_) {
            pugi::xml_node l = find(layout_, true);
            if (!l) l = find(layout_, false);
            if (l) out.push_back(l);
        }
        if (&layer != &master_) {
            pugi::xml_node m = find(master_, false);
            if (m) out.push_back(m);
        }
        return out;
    }

    void shape(const Layer& layer, pugi::xml_node sp, const Transform& t) {
        pugi::xml_node spPr = sp.child("p:spPr");
        pugi::xml_node ph = placeholderOf(sp);
        std::vector<pugi::xml_node> chain = inherited(ph, layer);
        std::optional<Box> box = xfrmBox(spPr.child("a:xfrm"));
        // The shape's own xfrm wins; otherwise the nearest inherited placeholder with a complete
        // xfrm supplies the box. Without any box the shape is skipped.
        for (pugi::xml_node c : chain)
            if (!box) box = xfrmBox(c.child("p:spPr").child("a:xfrm"));
        if (!box) return;
        Box b = t.apply(*box);
        pugi::xml_node xfrm = spPr.child("a:xfrm");
        // rot is in 60000ths of a degree and is read only from the shape's own xfrm, never
        // inherited.
        double rot = xfrm.attribute("rot").as_double() / 60000.0;
        pugi::xml_node style = sp.child("p:style");
        std::string prst = spPr.child("a:prstGeom").attribute("prst").value();
        pugi::xml_node cust = spPr.child("a:custGeom");
        // Shapes with no geometry at all are drawn as rectangles.
        if (prst.empty() && !cust) prst = "rect";

        cairo_save(cr());
        // The rotation about the centre stays in effect through fill, outline and text until the
        // restore, so text turns with the shape.
        if (rot != 0) {
            cairo_translate(cr(), b.x + b.w / 2, b.y + b.h / 2);
            cairo_rotate(cr(), rot * M_PI / 180);
            cairo_translate(cr(), -(b.x + b.w / 2), -(b.y + b.h / 2));
        }
        // Lines and connectors get no fill and are stroked as a single straight segment across the
        // box.
        bool line = prst == "line" || prst.starts_with("straightConnector") || prst.starts_with("bentConnector") ||
                    std::string_view(sp.name()).ends_with("cxnSp");
        // Flips mirror the outline (and its fill) but never the text.
        bool flipH = xfrm.attribute("flipH").as_bool(), flipV = xfrm.attribute("flipV").as_bool();
        // Cairo fixes path coordinates when they are added, so restoring the matrix after building
        // keeps the path mirrored while the later stroke width and text are not.
        auto path = [&] {
            cairo_matrix_t saved;
            cairo_get_matrix(cr(), &saved);
            if (flipH || flipV) {
                cairo_translate(cr(), b.x + b.w / 2, b.y + b.h / 2);
                cairo_scale(cr(), flipH ? -1 : 1, flipV ? -1 : 1);
                cairo_translate(cr(), -(b.x + b.w / 2), -(b.y + b.h / 2));
            }
            if (cust) customGeometry(cust, b);
            else geometry(prst, b);
            cairo_set_matrix(cr(), &saved);
        };
        if (!line) {
            // The flips are handed to fillArea through members, for the gradient angle, and are
            // reset once the fill is done.
            flipH_ = flipH, flipV_ = flipV;
            std::optional<Color> styleFill;
            // fillRef idx 0 means the style contributes no fill.
            if (pugi::xml_node fr = style.child("a:fillRef"); fr && fr.attribute("idx").as_int() > 0) styleFill = colorIn(fr, theme_);
            // The style colour also serves as phClr for the spPr fill. It is painted on its own
            // only when spPr names no fill kind at all.
            if (!fillArea(layer, spPr, b, styleFill, path) && styleFill) {
                path();
                setColor(cr(), *styleFill);
                cairo_fill(cr());
            }
            flipH_ = flipV_ = false;
        }
        // For lines, the flips choose which diagonal of the box is drawn.
        outline(spPr.child("a:ln"), style, [&] {
            if (line) {
                bool fh = xfrm.attribute("flipH").as_bool(), fv = xfrm.attribute("flipV").as_bool();
                cairo_move_to(cr(), fh ? b.x + b.w : b.x, fv ? b.y + b.h : b.y);
                cairo_line_to(cr(), fh ? b.x : b.x + b.w, fv ? b.y : b.y + b.h);
            } else {
                path();
            }
        });
        if (pugi::xml_node body = sp.child("p:txBody")) {
            std::optional<Color> fontColor;
            // The fontRef colour replaces inherited run colours, but fills in a paragraph's or
            // run's own properties still override it.
            if (pugi::xml_node fr = style.child("a:fontRef")) fontColor = colorIn(fr, theme_);
            text(body, chain, ph, b, fontColor);
        }
        cairo_restore(cr());
    }

    // Presets are approximated with fixed proportions; adjustment values are not read. Any unknown
    // preset becomes a rectangle.
    void geometry(const std::string& prst, const Box& b) {
        double x = b.x, y = b.y, w = b.w, h = b.h;
        if (prst == "ellipse" || prst == "flowChartConnector") {
            cairo_save(cr());
            cairo_translate(cr(), x + w / 2, y + h / 2);
            // The ellipse is a unit circle under a scale. The 0.01 floor keeps the matrix
            // invertible for zero-sized boxes, and the path survives the restore because cairo's
            // path is not part of the saved state.
            cairo_scale(cr(), std::max(w / 2, 0.01), std::max(h / 2, 0.01));
            cairo_new_path(cr());
            cairo_arc(cr(), 0, 0, 1, 0, 2 * M_PI);
            cairo_restore(cr());
        } else if (prst == "roundRect" || prst == "flowChartAlternateProcess") {
            // The corner radius is about a sixth of the shorter side: 120×60 gives r≈10.
            double r = std::min(w, h) * 0.1667;
            cairo_new_path(cr());
            cairo_arc(cr(), x + w - r, y + r, r, -M_PI / 2, 0);
            cairo_arc(cr(), x + w - r, y + h - r, r, 0, M_PI / 2);
            cairo_arc(cr(), x + r, y + h - r, r, M_PI / 2, M_PI);
            cairo_arc(cr(), x + r, y + r, r, M_PI, 3 * M_PI / 2);
            cairo_close_path(cr());
        } else if (prst == "triangle" || prst == "rtTriangle") {
            cairo_new_path(cr());
            // The triangle's apex is centred on the top edge; the right triangle's apex is at the
            // top-left corner.
            cairo_move_to(cr(), prst == "triangle" ? x + w / 2 : x, y);
            cairo_line_to(cr(), x + w, y + h);
            cairo_line_to(cr(), x, y + h);
            cairo_close_path(cr());
        } else if (prst == "diamond" || prst == "flowChartDecision") {
            cairo_new_path(cr());
            cairo_move_to(cr(), x + w / 2, y);
            cairo_line_to(cr(), x + w, y + h / 2);
            cairo_line_to(cr(), x + w / 2, y + h);
            cairo_line_to(cr(), x, y + h / 2);
            cairo_close_path(cr());
        } else if (prst == "rightArrow" || prst == "leftArrow") {
            // h / 2 * 2 is just h, so the head is half the shorter side: 200×80 gives a head 40
            // long. The shaft runs between a quarter and three quarters of the height.
            double head = std::min(w, h / 2 * 2) * 0.5;
            cairo_new_path(cr());
            if (prst == "rightArrow") {
                cairo_move_to(cr(), x, y + h * 0.25);
                cairo_line_to(cr(), x + w - head, y + h * 0.25);
                cairo_line_to(cr(), x + w - head, y);
                cairo_line_to(cr(), x + w, y + h / 2);
                cairo_line_to(cr(), x + w - head, y + h);
                cairo_line_to(cr(), x + w - head, y + h * 0.75);
                cairo_line_to(cr(), x, y + h * 0.75);
            } else {
                cairo_move_to(cr(), x + w, y + h * 0.25);
                cairo_line_to(cr(), x + head, y + h * 0.25);
                cairo_line_to(cr(), x + head, y);
                cairo_line_to(cr(), x, y + h / 2);
                cairo_line_to(cr(), x + head, y + h);
                cairo_line_to(cr(), x + head, y + h * 0.75);
                cairo_line_to(cr(), x + w, y + h * 0.75);
            }
            cairo_close_path(cr());
        } else if (prst == "homePlate" || prst == "chevron") {
            // Both shapes point right with a tip half the shorter side long. Chevron also cuts a
            // notch of the same depth into the left side.
            double tip = std::min(w, h) * 0.5;
            cairo_new_path(cr());
            cairo_move_to(cr(), x, y);
            cairo_line_to(cr(), x + w - tip, y);
            cairo_line_to(cr(), x + w, y + h / 2);
            cairo_line_to(cr(), x + w - tip, y + h);
            cairo_line_to(cr(), x, y + h);
            if (prst == "chevron") cairo_line_to(cr(), x + tip, y + h / 2);
            cairo_close_path(cr());
        } else if (prst == "flowChartDocument") {
            // A page whose bottom edge is a wave.
            cairo_new_path(cr());
            cairo_move_to(cr(), x, y);
            cairo_line_to(cr(), x + w, y);
            // Fractions are on a 21600 grid. The second control point lies below the box, which
            // bows the wave downward.
            cairo_line_to(cr(), x + w, y + h * 17322 / 21600);
            cairo_curve_to(cr(), x + w / 2, y + h * 17322 / 21600, x + w / 2, y + h * 23922 / 21600, x, y + h * 20172 / 21600);
            cairo_close_path(cr());
        } else if (prst == "parallelogram") {
            // The slant is a quarter of the shorter side.
            double s = std::min(w, h) * 0.25;
            cairo_new_path(cr());
            cairo_move_to(cr(), x + s, y);
            cairo_line_to(cr(), x + w, y);
            cairo_line_to(cr(), x + w - s, y + h);
            cairo_line_to(cr(), x, y + h);
            cairo_close_path(cr());
        } else if (prst == "hexagon") {
            // The cut corners are a quarter of the shorter side in from each end.
            double s = std::min(w, h) * 0.25;
            cairo_new_path(cr());
            cairo_move_to(cr(), x + s, y);
            cairo_line_to(cr(), x + w - s, y);
            cairo_line_to(cr(), x + w, y + h / 2);
            cairo_line_to(cr(), x + w - s, y + h);
            cairo_line_to(cr(), x + s, y + h);
            cairo_line_to(cr(), x, y + h / 2);
            cairo_close_path(cr());
        } else {
            cairo_new_path(cr());
            cairo_rectangle(cr(), x, y, w, h);
        }
    }

    // Freeform shapes: each path's coordinates scaled from its own box onto the shape's.
    void customGeometry(pugi::xml_node cust, const Box& b) {
        cairo_new_path(cr());
        for (pugi::xml_node path : cust.child("a:pathLst").children("a:path")) {
            double pw = path.attribute("w").as_double(0), ph = path.attribute("h").as_double(0);
            double sx = pw > 0 ? b.w / pw : 1 / kEmuPerPoint, sy = ph > 0 ? b.h / ph : 1 / kEmuPerPoint;
            auto pt = [&](pugi::xml_node p) { return std::pair{b.x + p.attribute("x").as_double() * sx, b.y + p.attribute("y").as_double() * sy}; };
            // The current point is tracked because quadratic curves and arcs are defined relative
            // to it.
            double cx = b.x, cy = b.y;
            for (pugi::xml_node c : path.children()) {
                std::string_view n = localName(c);
                if (n == "moveTo" || n == "lnTo") {
                    auto [x, y] = pt(c.child("a:pt"));
                    n == "moveTo" ? cairo_move_to(cr(), x, y) : cairo_line_to(cr(), x, y);
                    cx = x, cy = y;
                } else if (n == "cubicBezTo" || n == "quadBezTo") {
                    std::vector<std::pair<double, double>> p;
                    for (pugi::xml_node q : c.children("a:pt")) p.push_back(pt(q));
                    if (n == "cubicBezTo" && p.size() == 3) {
                        cairo_curve_to(cr(), p[0].first, p[0].second, p[1].first, p[1].second, p[2].first, p[2].second);
                        cx = p[2].first, cy = p[2].second;
                    } else if (p.size() == 2) {
                        // Converts the quadratic to a cubic by placing both control points two
                        // thirds of the way toward the quadratic control point.
                        double c1x = cx + 2.0 / 3 * (p[0].first - cx), c1y = cy + 2.0 / 3 * (p[0].second - cy);
                        double c2x = p[1].first + 2.0 / 3 * (p[0].first - p[1].first), c2y = p[1].second + 2.0 / 3 * (p[0].second - p[1].second);
                        cairo_curve_to(cr(), c1x, c1y, c2x, c2y, p[1].first, p[1].second);
                        cx = p[1].first, cy = p[1].second;
                    }
                } else if (n == "arcTo") {
                    // wR and hR are the radii in path units; the angles are in 60000ths of a
                    // degree.
                    double wr = c.attribute("wR").as_double() * sx, hr = c.attribute("hR").as_double() * sy;
                    double st = c.attribute("stAng").as_double() / 60000 * M_PI / 180;
                    double sw = c.attribute("swAng").as_double() / 60000 * M_PI / 180;
                    // An arc with a zero radius is skipped and leaves the current point unchanged.
                    if (wr <= 0 || hr <= 0) continue;
                    // The ellipse centre is found by stepping back from the current point along
                    // the start angle. Example: current point (100,50), wR 50, stAng 0 gives the
                    // centre (50,50).
                    double ox = cx - wr * std::cos(st), oy = cy - hr * std::sin(st);
                    cairo_save(cr());
                    cairo_translate(cr(), ox, oy);
                    cairo_scale(cr(), wr, hr);
                    // A negative sweep uses cairo_arc_negative so the arc runs through decreasing
                    // angles.
                    sw >= 0 ? cairo_arc(cr(), 0, 0, 1, st, st + sw) : cairo_arc_negative(cr(), 0, 0, 1, st, st + sw);
                    cairo_restore(cr());
                    // The current point moves to the arc's end so that later segments continue
                    // from there.
                    cx = ox + wr * std::cos(st + sw), cy = oy + hr * std::sin(st + sw);
                } else if (n == "close") {
                    cairo_close_path(cr());
                }
            }
        }
    }

    // noFill suppresses the outline. The lnRef colour (when idx > 0) is the base, and the ln's own
    // solidFill replaces it, with the lnRef colour standing in for phClr. The width defaults to
    // 0.75 pt when w is absent, and w=0 draws nothing.
    void outline(pugi::xml_node ln, pugi::xml_node style, const std::function<void()>& path) {
        if (ln.child("a:noFill")) return;
        std::optional<Color> c;
        double width = 0.75;
        pugi::xml_node ref = style.child("a:lnRef");
        if (ref && ref.attribute("idx").as_int() > 0) c = colorIn(ref, theme_);
        if (pugi::xml_node s = ln.child("a:solidFill")) c = colorIn(s, theme_, c);
        if (ln.attribute("w")) width = emu(ln.attribute("w"));
        if (!c || width <= 0) return;
        path();
        setColor(cr(), *c);
        // Very thin lines are drawn at least 0.25 pt wide so that they stay visible.
        cairo_set_line_width(cr(), std::max(width, 0.25));
        std::string_view dash = ln.child("a:prstDash").attribute("val").value();
        // Every dashed preset becomes the same 4:3 pattern scaled by the width.
        if (!dash.empty() && dash != "solid") {
            double d[] = {width * 4, width * 3};
            cairo_set_dash(cr(), d, 2, 0);
        }
        cairo_stroke(cr());
        // The dash is cleared so that later strokes start solid.
        cairo_set_dash(cr(), nullptr, 0, 0);
    }

    void picture(const Layer& layer, pugi::xml_node pic, const Transform& t) {
        pugi::xml_node spPr = pic.child("p:spPr");
        std::optional<Box> box = xfrmBox(spPr.child("a:xfrm"));
        if (!box) {
            // Placeholder pictures take the first inherited box that resolves.
            for (pugi::xml_node c : inherited(placeholderOf(pic), layer))
                if ((box = xfrmBox(c.child("p:spPr").child("a:xfrm")))) break;
        }
        if (!box) return;
        Box b = t.apply(*box);
        SurfacePtr img = loadImage(pkg_, blipTarget(layer, pic.child("p:blipFill")), cr(), b.w, b.h);
        drawImage(cr(), img.get(), b.x, b.y, b.w, b.h);
        outline(spPr.child("a:ln"), pic.child("p:style"), [&] { cairo_rectangle(cr(), b.x, b.y, b.w, b.h); });
    }

    void frame(const Layer& layer, pugi::xml_node gf, const Transform& t) {
        // Graphic frames carry p:xfrm directly rather than inside spPr. Missing off or ext
        // children read as zero, and no placeholder fallback is used.
        pugi::xml_node x = gf.child("p:xfrm");
        std::optional<Box> box;
        if (x) box = Box{emu(x.child("a:off").attribute("x")), emu(x.child("a:off").attribute("y")),
                         emu(x.child("a:ext").attribute("cx")), emu(x.child("a:ext").attribute("cy"))};
        if (!box) return;
        Box b = t.apply(*box);
        pugi::xml_node data = gf.child("a:graphic").child("a:graphicData");
        if (pugi::xml_node tbl = data.child("a:tbl")) {
            table(tbl, b, t);
            return;
        }
        if (pugi::xml_node c = data.child("c:chart")) {
            const Relationship* r = pkg_.relationship(layer.part, c.attribute("r:id").value());
            // A chart that drawChart cannot draw falls through to the plain frame below.
            if (r && !r->external && drawChart(cr(), *fonts_, pkg_, r->target, b.x, b.y, b.w, b.h)) return;
        }
        // Diagrams, OLE objects and charts without cached values: a quiet frame where they stand.
        cairo_rectangle(cr(), b.x, b.y, b.w, b.h);
        cairo_set_source_rgb(cr(), 0.96, 0.96, 0.96);
        cairo_fill_preserve(cr());
        cairo_set_source_rgb(cr(), 0.75, 0.75, 0.75);
        cairo_set_line_width(cr(), 0.75);
        cairo_stroke(cr());
    }

    // ---- tables ----
    void table(pugi::xml_node tbl, const Box& b, const Transform& t) {
        std::vector<double> cols;
        for (pugi::xml_node g : tbl.child("a:tblGrid").children("a:gridCol")) cols.push_back(emu(g.attribute("w")) * t.sx);
        if (cols.empty()) return;
        // colX holds the column edges as prefix sums: widths 100 and 50 starting at x=10 give 10,
        // 110, 160.
        std::vector<double> colX(cols.size() + 1, b.x);
        for (size_t i = 0; i < cols.size(); ++i) colX[i + 1] = colX[i] + cols[i];
        pugi::xml_node pr = tbl.child("a:tblPr");
        bool firstRow = pr.attribute("firstRow").as_bool(), bandRow = pr.attribute("bandRow").as_bool();
        std::string styleId = pr.child("a:tableStyleId").child_value();
        // Without its own fills a table shows PowerPoint's default style (Medium Style 2, Accent 1).
        bool defaultStyle = styleId.empty() || styleId == "{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}";
        Color accent = theme_.scheme("accent1").value_or(Color::rgb(0x4472C4));
        double y = b.y;
        size_t r = 0;
        for (pugi::xml_node tr : tbl.children("a:tr")) {
            // The row starts at its stored height and only grows from there.
            double rowH = emu(tr.attribute("h")) * t.sy;
            // Text taller than the row grows it.
            size_t c = 0;
            for (pugi::xml_node tc : tr.children("a:tc")) {
                if (c >= cols.size()) break;
                // gridSpan is at least 1, and the span is clipped to the grid end. Example: span 3
                // at column 1 of 3 takes colX[3]-colX[1].
                int span = std::max(1, tc.attribute("gridSpan").as_int(1));
                double w = colX[std::min(cols.size(), c + static_cast<size_t>(span))] - colX[c];
                pugi::xml_node tcPr = tc.child("a:tcPr");
                double mt = emu(tcPr.attribute("marT"), 3.6), mb = emu(tcPr.attribute("marB"), 3.6);
                double ml = emu(tcPr.attribute("marL"), 7.2), mr = emu(tcPr.attribute("marR"), 7.2);
                // Merged continuation cells do not grow the row.
                if (!tc.attribute("vMerge").as_bool() && !tc.attribute("hMerge").as_bool())
                    rowH = std::max(rowH, textHeight(tc.child("a:txBody"), w - ml - mr) + mt + mb);
                c += static_cast<size_t>(span);
            }
            c = 0;
            for (pugi::xml_node tc : tr.children("a:tc")) {
                if (c >= cols.size()) break;
                int span = std::max(1, tc.attribute("gridSpan").as_int(1));
                Box cell{colX[c], y, colX[std::min(cols.size(), c + static_cast<size_t>(span))] - colX[c], rowH};
                c += static_cast<size_t>(span);
                // Continuation cells still advance the column but draw nothing of their own.
                if (tc.attribute("hMerge").as_bool() || tc.attribute("vMerge").as_bool()) continue;
                pugi::xml_node tcPr = tc.child("a:tcPr");
                bool header = firstRow && r == 0;
                std::optional<Color> textColor;
                auto rect = [&] { cairo_rectangle(cr(), cell.x, cell.y, cell.w, cell.h); };
                // A cell's own fill wins. In the default style, row r counts the header row too,
                // so with firstRow the first body row gives (1-1)%2==0 and takes the stronger tint
                // 0.6, and the next row takes 0.8.
                if (!fillArea(slide_, tcPr, cell, std::nullopt, rect) && defaultStyle) {
                    Color fill = header ? accent
                                 : (bandRow && (r - (firstRow ? 1 : 0)) % 2 == 0) ? applyTint(accent, 0.6)
                                                                                 : applyTint(accent, 0.8);
                    rect();
                    setColor(cr(), fill);
                    cairo_fill(cr());
                    // White header text is used only when the default style's header fill is
                    // painted.
                    if (header) textColor = Color::rgb(0xFFFFFF);
                }
                for (auto [side, x0, y0, x1, y1] :
                     {std::tuple{"a:lnL", cell.x, cell.y, cell.x, cell.y + cell.h},
                      std::tuple{"a:lnR", cell.x + cell.w, cell.y, cell.x + cell.w, cell.y + cell.h},
                      std::tuple{"a:lnT", cell.x, cell.y, cell.x + cell.w, cell.y},
                      std::tuple{"a:lnB", cell.x, cell.y + cell.h, cell.x + cell.w, cell.y + cell.h}}) {
                    // A side with its own line element draws only what that element specifies.
                    // With a null style there is no lnRef, so only its solidFill gives a colour.
                    pugi::xml_node ln = tcPr.child(side);
                    if (ln) {
                        outline(ln, {}, [&] { cairo_move_to(cr(), x0, y0), cairo_line_to(cr(), x1, y1); });
                    } else if (defaultStyle) {
                        cairo_move_to(cr(), x0, y0);
                        cairo_line_to(cr(), x1, y1);
                        cairo_set_source_rgb(cr(), 1, 1, 1);
                        cairo_set_line_width(cr(), 1);
                        cairo_stroke(cr());
                    }
                }
                double mt = emu(tcPr.attribute("marT"), 3.6), mb = emu(tcPr.attribute("marB"), 3.6);
                double ml = emu(tcPr.attribute("marL"), 7.2), mr = emu(tcPr.attribute("marR"), 7.2);
                // The text box is the cell minus its margins, which default to 7.2 pt left and
                // right and 3.6 pt top and bottom.
                Box inner{cell.x + ml, cell.y + mt, cell.w - ml - mr, cell.h - mt - mb};
                std::string_view anchor = tcPr.attribute("anchor").value();
                // Cell text has no chain or placeholder, so it starts from the presentation
                // defaults and the master's other style. Header cells are set bold.
                paragraphs(tc.child("a:txBody"), {}, {}, inner, anchor, textColor, header);
            }
            y += rowH;
            ++r;
        }
    }

    // ---- text ----
    struct Level {
        ParaFormat fmt;
        RunStyle run;
        double marL = 0, indent = 0;
        double before = 0, after = 0;
        double lineMultiple = 1, linePoints = 0;
        std::string bullet;  // the character, "" for none
        std::string autoNum;
        std::optional<Color> bulletColor;
        double bulletSize = 1;
        std::string bulletFont;
    };

    // Only attributes and children that are present overwrite l, so repeated calls along the chain
    // layer the overrides.
    void applyLevel(pugi::xml_node p, Level& l) const {
        if (!p) return;
        std::string_view algn = p.attribute("algn").value();
        if (!algn.empty())
            l.fmt.align = algn == "ctr" ? Align::Center : algn == "r" ? Align::Right : (algn == "just" || algn == "dist") ? Align::Justify : Align::Left;
        if (p.attribute("marL")) l.marL = emu(p.attribute("marL"));
        if (p.attribute("indent")) l.indent = emu(p.attribute("indent"));
        if (pugi::xml_node s = p.child("a:lnSpc")) {
            // A percentage clears any exact spacing (150000 gives 1.5 lines). Points are in
            // hundredths and take effect as exact spacing in paragraphs().
            if (s.child("a:spcPct")) l.lineMultiple = s.child("a:spcPct").attribute("val").as_double(100000) / 100000, l.linePoints = 0;
            if (s.child("a:spcPts")) l.linePoints = s.child("a:spcPts").attribute("val").as_double() / 100;
        }
        auto spacing = [&](const char* name, double& out) {
            pugi::xml_node s = p.child(name);
            if (s.child("a:spcPts")) out = s.child("a:spcPts").attribute("val").as_double() / 100;
            else if (s.child("a:spcPct")) out = -s.child("a:spcPct").attribute("val").as_double() / 100000;  // of the font size
        };
        spacing("a:spcBef", l.before);
        spacing("a:spcAft", l.after);
        // Evaluated in a fixed order, so if a buChar and a buAutoNum are both present the auto
        // number wins.
        if (p.child("a:buNone")) l.bullet.clear(), l.autoNum.clear();
        if (pugi::xml_node b = p.child("a:buChar")) l.bullet = b.attribute("char").value(), l.autoNum.clear();
        if (pugi::xml_node b = p.child("a:buAutoNum")) l.autoNum = b.attribute("type").value(), l.bullet.clear();
        if (pugi::xml_node b = p.child("a:buClr")) l.bulletColor = colorIn(b, theme_);
        if (pugi::xml_node b = p.child("a:buSzPct")) l.bulletSize = b.attribute("val").as_double(100000) / 100000;
        if (pugi::xml_node b = p.child("a:buFont")) l.bulletFont = b.attribute("typeface").value();
        // The level's default run properties seed the runs of every paragraph at this level.
        applyRun(p.child("a:defRPr"), l.run);
    }

    void applyRun(pugi::xml_node r, RunStyle& s) const {
        if (!r) return;
        // sz is in hundredths of a point: 2400 gives 24 pt.
        if (r.attribute("sz")) s.size = r.attribute("sz").as_double(1800) / 100;
        if (r.attribute("b")) s.bold = r.attribute("b").as_bool();
        if (r.attribute("i")) s.italic = r.attribute("i").as_bool();
        // Any underline value except "none" underlines; the same holds for strike with "noStrike".
        if (r.attribute("u")) s.underline = std::string_view(r.attribute("u").value()) != "none";
        if (r.attribute("strike")) s.strike = std::string_view(r.attribute("strike").value()) != "noStrike";
        if (r.attribute("baseline")) {
            int b = r.attribute("baseline").as_int();
            // Only the sign of baseline is kept: above zero is superscript, below zero subscript.
            s.vertical = b > 0 ? 1 : b < 0 ? -1 : 0;
        }
        if (pugi::xml_node f = r.child("a:solidFill"))
            if (auto c = colorIn(f, theme_)) s.color = *c;
        if (pugi::xml_node h = r.child("a:highlight")) s.highlight = colorIn(h, theme_);
        std::string latin = r.child("a:latin").attribute("typeface").value();
        // When no Latin face is given, the East Asian one is used; theme references such as
        // "+mn-lt" resolve to the theme's fonts.
        if (latin.empty()) latin = r.child("a:ea").attribute("typeface").value();
        if (!latin.empty()) s.font = theme_.font(latin);
    }

    // The level's properties along the chain: master text styles, then the
    // master's, layout's and the shape's own list styles.
    Level level(int lvl, pugi::xml_node body, const std::vector<pugi::xml_node>& chain, pugi::xml_node ph) const {
        Level l;
        l.run.size = 18;
        l.run.font = theme_.minorFont;
        l.run.color = theme_.scheme("tx1").value_or(Color{});
        // Level 0 reads "a:lvl1pPr".
        std::string name = "a:lvl" + std::to_string(lvl + 1) + "pPr";
        pugi::xml_node styles = master_.root.child("p:txStyles");
        // Non-placeholders use otherStyle, title placeholders titleStyle, and every other
        // placeholder type bodyStyle.
        pugi::xml_node sheet = !ph ? styles.child("p:otherStyle") : isTitle(phType(ph)) ? styles.child("p:titleStyle") : styles.child("p:bodyStyle");
        if (!ph) {
            // Text in plain shapes starts from the presentation's defaults.
            applyLevel(defaultText_.child(name.c_str()), l);
        }
        applyLevel(sheet.child(name.c_str()), l);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            applyLevel(it->child("p:txBody").child("a:lstStyle").child(name.c_str()), l);
        applyLevel(body.child("a:lstStyle").child(name.c_str()), l);
        return l;
    }

    // Measures a table cell's text for the row height. The size is reset to 18 pt after the style
    // lookup, and the result is the sum of the paragraph boxes' heights alone.
    double textHeight(pugi::xml_node body, double width) {
        double h = 0;
        for (pugi::xml_node p : body.children("a:p")) {
            Level l = level(p.child("a:pPr").attribute("lvl").as_int(), body, {}, {});
            l.run.size = 18;
            applyLevel(p.child("a:pPr"), l);
            std::vector<TextRun> runs = collectRuns(p, l, 1, std::nullopt, false);
            ParaFormat fmt = l.fmt;
            fmt.width = std::max(6.0, width);
            fmt.base = l.run;
            TextBox box(*fonts_, runs, fmt);
            h += box.height();
        }
        return h;
    }

    // Only runs, breaks and fields contribute. A break becomes U+2028, and a field shows its
    // stored a:t text. The forced colour and bold are set before the run's rPr, so the run's own
    // properties still win. The scale applies last: 20 pt at fontScale 62500 gives 12.5.
    std::vector<TextRun> collectRuns(pugi::xml_node p, const Level& l, double scale, std::optional<Color> forced, bool bold) const {
        std::vector<TextRun> runs;
        for (pugi::xml_node r : p.children()) {
            std::string_view n = localName(r);
            if (n != "r" && n != "br" && n != "fld") continue;
            RunStyle s = l.run;
            if (forced) s.color = *forced;
            if (bold) s.bold = true;
            applyRun(r.child("a:rPr"), s);
            s.size *= scale;
            runs.push_back({n == "br" ? std::string("\u2028") : std::string(r.child("a:t").child_value()), s, std::nullopt});
        }
        return runs;
    }

    void text(pugi::xml_node body, const std::vector<pugi::xml_node>& chain, pugi::xml_node ph, const Box& b, std::optional<Color> fontColor) {
        // Insets and anchoring: the shape's body properties, else the inherited ones.
        pugi::xml_node bodyPr = body.child("a:bodyPr");
        // The shape's own bodyPr wins, then the nearest inherited placeholder that sets the
        // attribute.
        auto prop = [&](const char* name) -> pugi::xml_attribute {
            if (bodyPr.attribute(name)) return bodyPr.attribute(name);
            for (pugi::xml_node c : chain)
                if (pugi::xml_attribute a = c.child("p:txBody").child("a:bodyPr").attribute(name)) return a;
            return {};
        };
        // The insets default to 7.2 pt left and right and 3.6 pt top and bottom.
        double l = emu(prop("lIns"), 7.2), r = emu(prop("rIns"), 7.2), t = emu(prop("tIns"), 3.6), bt = emu(prop("bIns"), 3.6);
        std::string_view anchor = prop("anchor").value();
        Box inner{b.x + l, b.y + t, b.w - l - r, b.h - t - bt};
        // Only wrap="none" turns wrapping off.
        bool wrap = std::string_view(prop("wrap").value()) != "none";
        paragraphs(body, chain, ph, inner, anchor, fontColor, false, wrap);
    }

    // Lays out every paragraph top to bottom to learn the total height, then shifts the whole
    // stack by the anchor and draws it. The layout has to finish before drawing because the offset
    // depends on that total.
    void paragraphs(pugi::xml_node body, const std::vector<pugi::xml_node>& chain, pugi::xml_node ph, const Box& inner,
                    std::string_view anchor, std::optional<Color> forced, bool bold, bool wrap = true) {
        pugi::xml_node fit = body.child("a:bodyPr").child("a:normAutofit");
        // Both values are in thousandths of a percent: fontScale 90000 gives 0.9, and
        // lnSpcReduction 10000 lowers the line multiple by 0.1.
        double scale = fit ? fit.attribute("fontScale").as_double(100000) / 100000 : 1;
        double lineReduce = fit ? fit.attribute("lnSpcReduction").as_double(0) / 100000 : 0;
        struct Placed {
            std::unique_ptr<TextBox> box;
            double x, y;
        };
        std::vector<Placed> placed;
        double y = 0;
        // One counter for each of the nine levels; lvl is clamped to 0..8 so it always indexes
        // safely.
        std::array<int, 9> counters{};
        int lastLevel = -1;
        bool first = true;
        for (pugi::xml_node p : body.children("a:p")) {
            pugi::xml_node pPr = p.child("a:pPr");
            int lvl = std::clamp(pPr.attribute("lvl").as_int(), 0, 8);
            Level lv = level(lvl, body, chain, ph);
            // The forced colour goes in before pPr, so the paragraph's own defRPr can still
            // override it.
            if (forced) lv.run.color = *forced;
            applyLevel(pPr, lv);
            if (bold) lv.run.bold = true;
            // An empty paragraph takes the size of its end mark.
            RunStyle mark = lv.run;
            applyRun(p.child("a:endParaRPr"), mark);
            std::vector<TextRun> runs = collectRuns(p, lv, scale, forced, bold);
            // Empty paragraphs get no bullet or number, and they do not advance the counter.
            bool empty = runs.empty() || std::all_of(runs.begin(), runs.end(), [](const TextRun& r) { return r.text.empty(); });
            // The paragraph's size is its first run's size, or the scaled end-mark size when it
            // has no runs. This sets the tab fallback and the percentage spacing.
            double size = (runs.empty() ? mark.size * scale : runs.front().style.size);
            std::string label;
            if (!empty && !lv.bullet.empty()) label = lv.bullet;
            if (!empty && !lv.autoNum.empty()) {
                // Going to a deeper level restarts its count; returning to a shallower level
                // continues it. Example: levels 0,1,1,0,1 give 1, 1, 2, 2, 1.
                if (lvl != lastLevel && lvl > lastLevel) counters[static_cast<size_t>(lvl)] = 0;
                label = autoNumber(++counters[static_cast<size_t>(lvl)], lv.autoNum);
            }
            lastLevel = lvl;
            if (!label.empty()) {
                // The label takes the first run's style, with the bullet's colour and relative
                // size and without underline.
                RunStyle bs = runs.empty() ? lv.run : runs.front().style;
                if (lv.bulletColor) bs.color = *lv.bulletColor;
                bs.size *= lv.bulletSize;
                bs.underline = false;
                if (label.size() >= 3 && static_cast<unsigned char>(label[0]) == 0xEF) label = "•";  // symbol fonts
                // The character replacements below apply only when the bullet font is Wingdings;
                // other fonts keep their character.
                if (lv.bulletFont == "Wingdings" && label == "§") label = "▪";
                if (lv.bulletFont == "Wingdings" && label == "Ø") label = "➢";
                if (lv.bulletFont == "Wingdings" && label == "ü") label = "✓";
                // The label and a tab become the first run, and the tab stop set below puts the
                // text after it.
                runs.insert(runs.begin(), {label + "\t", bs, std::nullopt});
            }
            ParaFormat fmt = lv.fmt;
            // A negative indent hangs the first line left of marL, so the box starts at left.
            // Example: marL 27 and indent -27 give left 0 and a tab at 27.
            double left = lv.marL + std::min(0.0, lv.indent);
            // Non-wrapping text gets width 0.
            fmt.width = wrap ? std::max(6.0, inner.w - left) : 0;
            fmt.wrap = wrap;
            fmt.indent = lv.indent;
            // The tab sits at the text margin relative to the box. When that is under 1 pt, 0.8
            // times the font size is used instead.
            if (!label.empty()) fmt.tabs.push_back(lv.marL - left > 1 ? lv.marL - left : size * 0.8);
            // The autofit reduction is subtracted from the line multiple, with a floor of half a
            // line.
            fmt.lineMultiple = std::max(0.5, lv.lineMultiple - lineReduce);
            if (lv.linePoints > 0) fmt.lineExact = lv.linePoints * scale;
            fmt.base = mark;
            fmt.base.size = size;
            // Negative spacing is a fraction of the size times 1.2: -0.5 at 20 pt gives 12 pt.
            auto spacing = [&](double v) { return v < 0 ? -v * size * 1.2 : v; };
            // No space is added before the first paragraph.
            if (!first) y += spacing(lv.before);
            first = false;
            auto box = std::make_unique<TextBox>(*fonts_, runs, fmt);
            double h = box->height();
            placed.push_back({std::move(box), left, y});
            y += h + spacing(lv.after);
        }
        double offset = 0;
        // Any anchor other than "ctr" or "b" is top. Text taller than the box gives a negative
        // offset and rises above it.
        if (anchor == "ctr") offset = (inner.h - y) / 2;
        else if (anchor == "b") offset = inner.h - y;
        for (auto& p : placed) p.box->draw(cr(), inner.x + p.x, inner.y + offset + p.y);
    }

    // Letters wrap after 26 (27 gives "a"). Roman numerals cover 1..12 only, and higher numbers
    // fall back to decimal. The type's suffix adds the parentheses or the period.
    static std::string autoNumber(int n, std::string_view type) {
        std::string num;
        if (type.starts_with("alphaLc")) num = std::string(1, static_cast<char>('a' + (n - 1) % 26));
        else if (type.starts_with("alphaUc")) num = std::string(1, static_cast<char>('A' + (n - 1) % 26));
        else if (type.starts_with("romanLc") || type.starts_with("romanUc")) {
            static const char* r[] = {"i", "ii", "iii", "iv", "v", "vi", "vii", "viii", "ix", "x", "xi", "xii"};
            num = n >= 1 && n <= 12 ? r[n - 1] : std::to_string(n);
            if (type.starts_with("romanUc"))
                for (char& c : num) c = static_cast<char>(c - 'a' + 'A');
        } else num = std::to_string(n);
        if (type.ends_with("ParenBoth")) return "(" + num + ")";
        if (type.ends_with("ParenR")) return num + ")";
        if (type.ends_with("Period")) return num + ".";
        return num;
    }

    // Held by reference, so the package has to outlive the renderer.
    const Package& pkg_;
    std::string main_;
    int target_;
    int widthPx_;
    Layer slide_, layout_, master_;
    Theme theme_;
    Canvas* canvas_ = nullptr;
    std::unique_ptr<Fonts> fonts_;
    bool flipH_ = false, flipV_ = false;  // of the shape being filled, for its gradient
    // Keeps the presentation document alive so that defaultText_, a node inside it, stays usable.
    XmlDoc presXml_;
    pugi::xml_node defaultText_;
};

}  // namespace

// The renderer is temporary; its canvas is moved out by run().
Result<Canvas> renderPptx(const Package& pkg, const std::string& mainPart, const ScreenshotOptions& opts) {
    return PptxRenderer(pkg, mainPart, opts).run();
}

}  // namespace scx::render
