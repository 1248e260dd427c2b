// Word pages: document.xml laid out with its styles, numbering and section
// geometry, line by line, until the chosen page is finished.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>

#include "../readers/numbering.h"
#include "../readers/wordstyles.h"
#include "../xml.h"
#include "../readers/bodyslices.h"
#include "chart.h"
#include "formats.h"
#include "text.h"

namespace scx::render {
namespace {

// A short alias for wordNumber, so the many twip and EMU attribute reads below fit on one line.
// The fallback is passed through unchanged.
double num(pugi::xml_attribute a, double fallback = 0) { return wordNumber(a, fallback); }


// Word's highlight names.
std::optional<Color> highlightColor(std::string_view name) {
    // Built once, on the first call. The keys are string_views into literals, so they stay valid
    // for the whole program.
    static const std::map<std::string_view, uint32_t> m = {
        {"yellow", 0xFFFF00}, {"green", 0x00FF00}, {"cyan", 0x00FFFF},     {"magenta", 0xFF00FF},
        {"blue", 0x0000FF},   {"red", 0xFF0000},   {"darkBlue", 0x000080}, {"darkCyan", 0x008080},
        {"darkGreen", 0x008000}, {"darkMagenta", 0x800080}, {"darkRed", 0x800000}, {"darkYellow", 0x808000},
        {"darkGray", 0x808080},  {"lightGray", 0xC0C0C0},   {"black", 0x000000}};
    auto it = m.find(name);
    // A name not in the table, such as "none", gives no colour. applyRPr then clears any highlight
    // inherited from a style.
    if (it == m.end()) return std::nullopt;
    return Color::rgb(it->second);
}

// Paragraph properties are built up in layers: every source is applied in turn by applyPPr, and
// later layers override earlier ones. An empty numId means the paragraph is not in a list. An ilvl
// of -1 means no level was given.
struct ParaProps {
    Align align = Align::Left;
    double left = 0, right = 0, firstLine = 0;  // points; firstLine negative when hanging
    double before = 0, after = 0;
    double line = 1;       // multiple, or points when lineRule is exact/atLeast
    std::string lineRule = "auto";
    bool pageBreakBefore = false;
    bool contextual = false;
    std::optional<Color> shading;
    std::string numId;
    int ilvl = -1;
    std::vector<double> tabs;
};

// Only the fields present in ppr are written, so repeated calls stack the layers. A null node
// changes nothing. Lengths arrive in twips and are stored in points; for example, an indent start
// of 720 becomes 36 pt.
void applyPPr(pugi::xml_node ppr, ParaProps& p) {
    if (!ppr) return;
    WordParaProps w = parseParaProps(ppr);
    if (w.jc) {
        std::string_view v = *w.jc;
        // "end" counts as right and "distribute" counts as justify. Any other value, including
        // "start", falls back to left.
        p.align = (v == "center") ? Align::Center
                  : (v == "right" || v == "end") ? Align::Right
                  : (v == "both" || v == "distribute") ? Align::Justify
                                                      : Align::Left;
    }
    if (w.indStart) p.left = *w.indStart / kTwipsPerPoint;
    if (w.indEnd) p.right = *w.indEnd / kTwipsPerPoint;
    if (w.firstLine) p.firstLine = *w.firstLine / kTwipsPerPoint;
    if (w.before) p.before = *w.before / kTwipsPerPoint;
    if (w.after) p.after = *w.after / kTwipsPerPoint;
    // Auto spacing comes after the explicit values, so 14 pt wins even when a before or after
    // value is also given.
    if (w.beforeAuto) p.before = 14;
    if (w.afterAuto) p.after = 14;
    // With the auto rule the value is in 240ths of a line, so 360 gives a multiple of 1.5, clamped
    // to 0.3–10. Exact and atLeast values are twips, so 280 gives 14 pt. An empty rule counts as
    // auto.
    if (w.line) {
        p.lineRule = w.lineRule.empty() ? "auto" : std::string(w.lineRule);
        p.line = p.lineRule == "auto" ? std::clamp(*w.line / 240.0, 0.3, 10.0) : *w.line / kTwipsPerPoint;
    }
    if (w.pageBreakBefore) p.pageBreakBefore = *w.pageBreakBefore;
    if (w.contextualSpacing) p.contextual = *w.contextualSpacing;
    if (w.shading) p.shading = parseHex(*w.shading);
    if (w.numId) p.numId = *w.numId;
    if (w.ilvl) p.ilvl = *w.ilvl;
    // Tab stops are appended, not replaced, so the stops from every layer add up in the order the
    // layers were applied.
    for (double t : w.tabs) p.tabs.push_back(t / kTwipsPerPoint);
}

// Run formatting with two flags that act outside the style: hidden drops the run entirely, and
// caps upper-cases ASCII letters when the text is added.
struct RunProps {
    RunStyle style;
    bool hidden = false;
    bool caps = false;
};

// Symbol-font bullets live in the private use area; draw them as common bullets.
std::string bulletText(const std::string& t) {
    if (t.empty()) return "•";
    if (static_cast<unsigned char>(t[0]) == 0xEF) {
        if (t == "\xEF\x82\xA7") return "▪";  // Wingdings square
        if (t == "\xEF\x83\x98") return "➢";
        if (t == "\xEF\x83\xBC") return "✓";
        return "•";
    }
    if (t == "o") return "◦";
    if (t == "\xC2\xA7") return "▪";
    return t;
}

// Page size and margins are in points. header and footer are the distances of those areas from the
// page's top and bottom edges. The six strings are part names for the header and footer variants;
// an empty string means none.
struct Geometry {
    double width = 612, height = 792;  // Letter, Word's default
    double top = 72, bottom = 72, left = 72, right = 72, header = 36, footer = 36;
    bool titlePage = false;
    std::string headerDefault, headerFirst, headerEven, footerDefault, footerFirst, footerEven;
};

// Where content goes: the page flow (which breaks pages) or a box of fixed
// origin such as a table cell or a text box (which never does).
struct Flow {
    Flow() = default;
    // Leaves the contextual-spacing fields at their defaults, so a fresh flow never joins spacing
    // with an earlier paragraph.
    Flow(double x_, double width_, double y_, bool paged_, bool draw_) : x(x_), width(width_), y(y_), paged(paged_), draw(draw_) {}
    // x and width give the content column. y is the pen position, which each placed line, row and
    // space moves down.
    double x = 0, width = 0, y = 0;
    // Only a paged flow breaks pages and reserves footnotes. For a paged flow, drawing is decided
    // by drawing(), not by draw.
    bool paged = false;
    bool draw = false;  // boxes only; the page flow draws when on the chosen page
    // The paragraph just placed, for contextual spacing between paragraphs of one style.
    std::string prevStyle;
    bool prevContextual = false;
    double prevAfter = 0;
};

class DocxRenderer {
public:
    // Page numbers count from 1; a requested page of 0 or below selects the first page. The
    // Package is held by reference and must outlive the renderer.
    DocxRenderer(const Package& pkg, std::string main, const ScreenshotOptions& opts)
        : pkg_(pkg), main_(std::move(main)), target_(opts.page > 0 ? opts.page : 1), widthPx_(opts.width) {}

    Result<Canvas> run() {
        const Entry* entry = pkg_.find(main_);
        if (!entry) return fail("part " + main_ + " is missing from the package");
        // The theme fonts, styles, numbering and settings are loaded before any layout, because
        // paraProps, applyRPr and drawHeaderFooter read them for every paragraph.
        loadTheme();
        loadStyles();
        numbering_.load(pkg_, main_);
        loadSettings();
        part_ = main_;
        // The first pass keeps only the section properties: the first page's
        // size may stand at the very end of the body.
        std::optional<Error> error;
        // Set only when the scan reached the end of the body under a root named document. Anything
        // else is laid out again from the whole part by runWhole.
        bool streamed = false;
        {
            // Each batch of body markup arrives as text. Batches without the substring "sectPr"
            // are skipped without being parsed, and returning true asks for more.
            BodyStream scan([&](std::string doc) {
                if (doc.find("sectPr") == std::string::npos) return true;
                auto x = parseXml(std::move(doc), main_);
                if (!x) return false;  // the whole-part reading below says what is wrong
                // Nodes are copied because the batch's tree is destroyed when this callback
                // returns, while sectPrs_ is read throughout layout.
                collectSections((*x)->document_element().child("w:body"), true);
                return true;
            });
            // A failure to read the entry itself is returned as is; only a failed scan falls back
            // to runWhole.
            if (auto r = pkg_.read(*entry, &scan); !r) return std::unexpected(r.error());
            streamed = scan.bodyClosed() && localName(std::string(scan.rootName()).c_str()) == "document";
        }
        if (!streamed) return runWhole();
        // Paragraph-level properties come first and the body's own comes last, so index i is
        // section i. For example, two paragraph breaks plus the body's sectPr give sections 0, 1
        // and 2.
        sectPrs_.insert(sectPrs_.end(), bodySectPrs_.begin(), bodySectPrs_.end());
        // The first section must be known before the first page begins, because beginPage sizes
        // the canvas from geo_.
        startSection(0);
        if (auto st = beginPage(); !st) return std::unexpected(st.error());
        // The second pass lays out batches of the body as they inflate and
        // stops reading once the chosen page is finished.
        BodyStream layout([&](std::string doc) {
            // Each batch is parsed on its own. A parse error is kept and stops the reading, and it
            // is reported once pkg_.read returns.
            auto x = parseXml(std::move(doc), main_);
            if (!x) {
                error = x.error();
                return false;
            }
            // Every batch goes into the same page flow, so the pen position, page count and
            // numbering carry over from one batch to the next.
            blocks((*x)->document_element().child("w:body"), page_flow());
            inlineBoxes_.clear();  // their nodes go with the batch
            // Returning false once finished_ is set stops the part from inflating any further: the
            // page after the chosen one has begun.
            return !finished_;
        });
        if (auto r = pkg_.read(*entry, &layout); !r) return std::unexpected(r.error());
        // A parse error in a batch outranks whatever the pages produced.
        if (error) return std::unexpected(*error);
        return finish();
    }

private:
    // The part as one tree: for what the stream cannot take (UTF-16 parts,
    // broken markup, whose errors the parser words best).
    Result<Canvas> runWhole() {
        // Clears whatever the failed streaming scan collected, so no section is listed twice.
        sectPrs_.clear();
        bodySectPrs_.clear();
        auto x = readXml(pkg_, main_);
        if (!x) return std::unexpected(x.error());
        pugi::xml_node root = (*x)->document_element();
        if (localName(root) != "document") return fail("the main part " + main_ + " is not a Word document");
        pugi::xml_node body = root.child("w:body");
        // The nodes are kept without copying, because the tree in x lives until layout below is
        // done.
        collectSections(body, false);
        sectPrs_.insert(sectPrs_.end(), bodySectPrs_.begin(), bodySectPrs_.end());
        startSection(0);
        if (auto st = beginPage(); !st) return std::unexpected(st.error());
        blocks(body, page_flow());
        return finish();
    }

    // Endnotes follow the body's last paragraph, below a short rule, and run
    // on over further pages like the body.
    void placeEndnotes() {
        // Runs only when the body cited endnotes and the chosen page has not yet been passed.
        if (finished_ || endnoteRefs_.empty()) return;
        const Relationship* r = pkg_.relationshipOfKind(main_, "endnotes");
        if (!r || r->external) return;
        // An unreadable endnotes part is skipped, so the cited marks appear without notes.
        auto x = readXml(pkg_, r->target);
        if (!x) return;
        // Kept in a member so the nodes byId points into stay alive while they are laid out.
        endnotesXml_ = std::move(*x);
        endnotesPart_ = r->target;
        std::map<std::string, pugi::xml_node, std::less<>> byId;
        for (pugi::xml_node n : endnotesXml_->document_element().children("w:endnote"))
            if (!n.attribute("w:type")) byId[n.attribute("w:id").value()] = n;
        // Moved out so that endnote references met inside the notes themselves go into an empty
        // list, not the one being iterated. The moved-from vector is then cleared to a known empty
        // state.
        std::vector<Note> refs = std::move(endnoteRefs_);
        endnoteRefs_.clear();
        Flow& f = page_flow();
        bool ruled = false;
        std::string saved = part_;
        part_ = endnotesPart_;
        for (const Note& n : refs) {
            auto it = byId.find(n.id);
            // Citations with no matching note are skipped. So is everything once a page past the
            // chosen one has begun.
            if (it == byId.end() || finished_) continue;
            // The rule is drawn once, just before the first note found. If it would not fit and
            // the page already holds content, the notes start on a new page.
            if (!ruled) {
                ruled = true;
                if (f.y + kNoteSeparator > bodyBottom() && !atPageTop_) nextPage();
                if (finished_) break;
                if (drawing()) {
                    cairo_set_source_rgb(cr(), 0, 0, 0);
                    cairo_set_line_width(cr(), 0.5);
                    cairo_move_to(cr(), f.x, f.y + kNoteSeparator / 2);
                    cairo_line_to(cr(), f.x + 144, f.y + kNoteSeparator / 2);
                    cairo_stroke(cr());
                }
                f.y += kNoteSeparator;
            }
            // Lets the note's own w:endnoteRef show the same label as its citation in the body.
            noteLabel_ = n.label;
            blocks(it->second, f);
            noteLabel_.clear();
        }
        part_ = saved;
    }

    // Endnotes go after the body. The last page is then closed unless a page past the target has
    // already ended layout.
    Result<Canvas> finish() {
        placeEndnotes();
        if (!finished_) finishPage();
        if (pageError_) return std::unexpected(*pageError_);
        // No canvas means the chosen page was never reached. For example, asking for page 5 of a
        // three-page document leaves page_ at 3.
        if (!canvas_) return fail(outOfRange("page", target_, "document", page_));
        return std::move(*canvas_);
    }

private:
    // ---- document-wide definitions ----
    void loadTheme() {
        // Without a theme, or without a readable one, the major and minor fonts stay empty and
        // runs fall back to the other font choices.
        const Relationship* r = pkg_.relationshipOfKind(main_, "theme");
        if (!r) return;
        auto x = readXml(pkg_, r->target);
        if (!x) return;
        pugi::xml_node fs = findDescendant((*x)->document_element(), "a:fontScheme");
        // Only the Latin typeface of each scheme is read; an absent one reads as an empty string.
        majorFont_ = fs.child("a:majorFont").child("a:latin").attribute("typeface").value();
        minorFont_ = fs.child("a:minorFont").child("a:latin").attribute("typeface").value();
    }

    void loadStyles() {
        // The defaults are cached here because every paragraph and run starts from them.
        styles_.load(pkg_, main_);
        defaultRPr_ = styles_.defaultRPr();
        defaultPPr_ = styles_.defaultPPr();
        defaultParaStyle_ = styles_.defaultParagraphStyle();
        defaultTableStyle_ = styles_.defaultTableStyle();
    }

    void loadSettings() {
        const Relationship* r = pkg_.relationshipOfKind(main_, "settings");
        if (!r || r->external) return;
        auto x = readXml(pkg_, r->target);
        if (!x) return;
        // When on, drawHeaderFooter gives even pages their own header and footer.
        evenAndOddHeaders_ = onOff((*x)->document_element().child("w:evenAndOddHeaders"));
    }

    // Visits a style and the styles it is based on, the most basic first.
    void styleChain(const std::string& id, const std::function<void(pugi::xml_node)>& fn) const {
        // fn receives each WordStyle's XML node, so callers can apply pPr, rPr or tblPr from the
        // same walk.
        styles_.chain(id, [&](const WordStyle& s) { fn(s.node); });
    }

    // Returns null when the numbering defines no such level; every caller checks.
    const ListLevel* level(const std::string& numId, int ilvl) const { return numbering_.level(numId, ilvl); }

    // ---- sections and pages ----
    // Paragraph-level section properties end their section; the body's own is
    // the last. Copies outlive the batch they were found in.
    void collectSections(pugi::xml_node body, bool copy) {
        // With copy set, append_copy returns the new node in sectionsXml_, which lives as long as
        // the renderer.
        auto keep = [&](pugi::xml_node s) { return copy ? sectionsXml_.append_copy(s) : s; };
        // Only paragraphs that are direct children of the body are searched, so section properties
        // inside tables or content controls are not seen.
        for (pugi::xml_node p : body.children("w:p"))
            if (pugi::xml_node s = p.child("w:pPr").child("w:sectPr")) sectPrs_.push_back(keep(s));
        if (pugi::xml_node s = body.child("w:sectPr")) bodySectPrs_.push_back(keep(s));
    }

    // Reads section i into a fresh Geometry. An index past the list keeps the defaults: a Letter
    // page with 72 pt margins.
    void startSection(size_t i) {
        section_ = i;
        Geometry g;
        if (i < sectPrs_.size()) {
            pugi::xml_node s = sectPrs_[i];
            pugi::xml_node sz = s.child("w:pgSz"), mar = s.child("w:pgMar");
            // The fallbacks are twips: 12240 by 15840 gives 612 by 792 pt.
            g.width = num(sz.attribute("w:w"), 12240) / kTwipsPerPoint;
            g.height = num(sz.attribute("w:h"), 15840) / kTwipsPerPoint;
            // Negative top and bottom margins are taken by their magnitude.
            g.top = std::abs(num(mar.attribute("w:top"), 1440)) / kTwipsPerPoint;
            g.bottom = std::abs(num(mar.attribute("w:bottom"), 1440)) / kTwipsPerPoint;
            g.left = num(mar.attribute("w:left"), 1440) / kTwipsPerPoint;
            g.right = num(mar.attribute("w:right"), 1440) / kTwipsPerPoint;
            g.header = num(mar.attribute("w:header"), 720) / kTwipsPerPoint;
            g.footer = num(mar.attribute("w:footer"), 720) / kTwipsPerPoint;
            g.titlePage = onOff(s.child("w:titlePg"));
            // References are resolved through the main part's relationships. Type "first" and
            // "even" fill their own slots; any other type fills the default slot.
            for (pugi::xml_node h : s.children()) {
                std::string_view name = h.name();
                if (name != "w:headerReference" && name != "w:footerReference") continue;
                const Relationship* r = pkg_.relationship(main_, h.attribute("r:id").value());
                if (!r || r->external) continue;
                std::string_view type = h.attribute("w:type").value();
                bool header = name == "w:headerReference";
                if (type == "first") (header ? g.headerFirst : g.footerFirst) = r->target;
                else if (type == "even") (header ? g.headerEven : g.footerEven) = r->target;
                else (header ? g.headerDefault : g.footerDefault) = r->target;
            }
            // Headers and footers carry over from the previous section unless it names its own.
            if (i > 0) {
                // Only the default and even variants are inherited; first-page headers and footers
                // come only from the section's own references.
                if (g.headerDefault.empty()) g.headerDefault = geo_.headerDefault;
                if (g.headerEven.empty()) g.headerEven = geo_.headerEven;
                if (g.footerEven.empty()) g.footerEven = geo_.footerEven;
                if (g.footerDefault.empty()) g.footerDefault = geo_.footerDefault;
            }
        }
        // The negated range test also rejects NaN, because every comparison with NaN is false.
        if (!(g.width > 36 && g.width < 20000)) g.width = 612;
        if (!(g.height > 36 && g.height < 20000)) g.height = 792;
        // If the margins leave less than 36 pt of text, both become 36. For example, on a 612 pt
        // page, left plus right of 600 exceeds 576.
        if (g.left + g.right > g.width - 36) g.left = g.right = 36;
        if (g.top + g.bottom > g.height - 36) g.top = g.bottom = 36;
        geo_ = g;
        // The section counts from the next page begun. After a continuous break this is the page
        // following the current one.
        sectionFirstPage_ = page_ + 1;
    }

    Flow& page_flow() { return pageFlow_; }

    // True only while the chosen page has its canvas and layout has not passed it.
    bool drawing() const { return canvas_ && page_ == target_ && !finished_; }
    // Must only be called while canvas_ holds a value. Callers make sure of this through drawing()
    // or a box flow whose draw flag is set only on the chosen page.
    cairo_t* cr() const { return canvas_->cr(); }

    // Starts the next page; the canvas exists only for the chosen page.
    Status beginPage() {
        ++page_;
        // Replacing the flow also resets its contextual-spacing memory, so spacing is never joined
        // across pages.
        pageFlow_ = Flow(geo_.left, geo_.width - geo_.left - geo_.right, geo_.top, true, false);
        atPageTop_ = true;
        // Beginning the page after the chosen one ends layout. Every loop in the renderer checks
        // finished_.
        if (page_ > target_) {
            finished_ = true;
            return {};
        }
        if (page_ == target_) {
            // The canvas takes the current section's page size. The fonts are rebuilt on its
            // context, so measuring and drawing share one cairo context. Headers and footers are
            // drawn before the body.
            auto c = Canvas::create(geo_.width, geo_.height, widthPx_);
            if (!c) return std::unexpected(c.error());
            canvas_ = std::move(*c);
            fonts_ = std::make_unique<Fonts>(canvas_->cr());
            drawHeaderFooter();
        } else if (!fonts_) {
            // Measuring needs a context; a tiny surface serves until the chosen page.
            measureSurface_.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1));
            measureCr_.reset(cairo_create(measureSurface_.get()));
            fonts_ = std::make_unique<Fonts>(measureCr_.get());
        }
        return {};
    }

    // Does nothing after layout has ended. If the new page cannot be set up, the error is kept for
    // finish and layout stops.
    void nextPage() {
        if (finished_) return;
        finishPage();
        if (auto st = beginPage(); !st) {
            pageError_ = st.error();
            finished_ = true;
        }
    }

    void drawHeaderFooter() {
        // A title page uses the first variant only on its section's first page. For example, with
        // even and odd headers on, page 4 uses headerEven, and if that is empty, no header is
        // drawn.
        bool first = geo_.titlePage && page_ == sectionFirstPage_;
        // With odd and even headers set apart, even pages show only their own.
        bool even = !first && evenAndOddHeaders_ && page_ % 2 == 0;
        std::string header = first ? geo_.headerFirst : even ? geo_.headerEven : geo_.headerDefault;
        std::string footer = first ? geo_.footerFirst : even ? geo_.footerEven : geo_.footerDefault;
        double width = geo_.width - geo_.left - geo_.right;
        if (!header.empty()) {
            // The header starts at its distance from the top edge and grows downward.
            Flow f{geo_.left, width, geo_.header, false, true};
            part(header, f);
        }
        if (!footer.empty()) {
            // The footer is laid out twice: first in a flow that draws nothing, to learn its
            // height, then drawn so that it ends at the footer distance. For example, 792 − 36 −
            // 20 puts a 20 pt footer at y 736.
            Flow m{geo_.left, width, 0, false, false};
            double h = part(footer, m);
            Flow f{geo_.left, width, geo_.height - geo_.footer - h, false, true};
            part(footer, f);
        }
    }

    // Lays out a header or footer part; gives its height.
    double part(const std::string& name, Flow& f) {
        // An unreadable part draws nothing and has height 0.
        auto x = readXml(pkg_, name);
        if (!x) return 0;
        std::string saved = part_;
        // part_ is switched so the header's own relationship ids, such as those of its images,
        // resolve against that part.
        part_ = name;
        double y0 = f.y;
        blocks((*x)->document_element(), f);
        part_ = saved;
        return f.y - y0;
    }

    // ---- footnotes at the foot of the page ----
    struct Note {
        std::string id, label;
        double height = 0;
    };

    // Moves up as notes are reserved. For example, 792 − 72 − 40 of notes leaves the body ending
    // at 680.
    double bodyBottom() const { return geo_.height - geo_.bottom - notesHeight_; }

    // The footnotes part is loaded on the first request. The flag is set first, so a missing or
    // broken part is not tried again. Each lookup scans the notes in order.
    pugi::xml_node footnote(const std::string& id) {
        if (!footnotesLoaded_) {
            footnotesLoaded_ = true;
            if (const Relationship* r = pkg_.relationshipOfKind(main_, "footnotes"); r && !r->external)
                if (auto x = readXml(pkg_, r->target)) footnotesXml_ = std::move(*x), footnotesPart_ = r->target;
        }
        if (!footnotesXml_) return {};
        for (pugi::xml_node n : footnotesXml_->document_element().children("w:footnote"))
            if (id == n.attribute("w:id").value()) return n;
        return {};
    }

    // Lays out (or only measures) a note's paragraphs; gives their height.
    double layoutNote(const Note& n, double y, bool draw) {
        // The note is laid out across the full text width, under footnotesPart_ so its
        // relationship ids resolve there. With draw false and y 0, the result is only a height.
        pugi::xml_node node = footnote(n.id);
        if (!node) return 0;
        Flow nf(geo_.left, geo_.width - geo_.left - geo_.right, y, false, draw);
        std::string savedPart = part_;
        part_ = footnotesPart_;
        noteLabel_ = n.label;
        // Keeps pendingNotes_ as it was, whatever the note's own paragraphs do to it.
        auto savedPending = pendingNotes_;
        blocks(node, nf);
        pendingNotes_ = std::move(savedPending);
        noteLabel_.clear();
        part_ = savedPart;
        return nf.y - y;
    }

    // The notes a paragraph refers to take room at the foot of the page it starts on.
    void reserveNotes(size_t from) {
        // Only notes added by the current paragraph, from index from, are handled. Notes that are
        // missing or empty are dropped. The separator's 12 pt is counted once per page; for
        // example, a first note of 24 pt reserves 36.
        for (size_t i = from; i < pendingNotes_.size(); ++i) {
            Note n = pendingNotes_[i];
            n.height = layoutNote(n, 0, false);
            if (n.height <= 0) continue;
            if (pageNotes_.empty()) notesHeight_ += kNoteSeparator;
            notesHeight_ += n.height;
            pageNotes_.push_back(n);
        }
        // The reserved notes leave the pending list; they now belong to pageNotes_.
        pendingNotes_.resize(from);
    }

    // Draws the rule at the top of the reserved area, then each note in citation order. The
    // reservation is cleared whether or not the page was drawn, so the next page starts empty.
    void finishPage() {
        if (drawing() && !pageNotes_.empty()) {
            double y = geo_.height - geo_.bottom - notesHeight_;
            cairo_set_source_rgb(cr(), 0, 0, 0);
            cairo_set_line_width(cr(), 0.5);
            cairo_move_to(cr(), geo_.left, y + kNoteSeparator / 2);
            cairo_line_to(cr(), geo_.left + 144, y + kNoteSeparator / 2);
            cairo_stroke(cr());
            y += kNoteSeparator;
            for (const Note& n : pageNotes_) y += layoutNote(n, y, true);
        }
        pageNotes_.clear();
        notesHeight_ = 0;
    }

    // ---- blocks ----
    void blocks(pugi::xml_node parent, Flow& f) {
        // Stops as soon as a page past the target has begun. Elements not listed here, such as
        // w:del, bookmarks and sectPr, are skipped.
        for (pugi::xml_node n : parent.children()) {
            if (finished_) return;
            std::string_view name = n.name();
            if (name == "w:p") paragraph(n, f);
            else if (name == "w:tbl") table(n, f);
            else if (name == "w:sdt") blocks(n.child("w:sdtContent"), f);
            else if (name == "w:customXml" || name == "w:ins" || name == "w:moveTo" || name == "w:smartTag") blocks(n, f);
            else if (name == "mc:AlternateContent") blocks(alternateChoice(n), f);
        }
    }

    // A paragraph with no w:pStyle takes the document's default paragraph style.
    std::string paragraphStyle(pugi::xml_node p) const {
        std::string id = p.child("w:pPr").child("w:pStyle").attribute("w:val").value();
        return id.empty() ? defaultParaStyle_ : id;
    }

    // Layers, lowest first: document defaults, then the table style chain and its conditional
    // parts when inside a table, then the paragraph style chain, then either the numbering level
    // and direct formatting, or direct formatting alone.
    ParaProps paraProps(pugi::xml_node p, const std::string& styleId) const {
        ParaProps pp;
        applyPPr(defaultPPr_, pp);
        if (inTable_ && !tableStyle_.empty()) styleChain(tableStyle_, [&](pugi::xml_node s) { applyPPr(s.child("w:pPr"), pp); });
        if (inTable_)
            for (pugi::xml_node c : conditional_) applyPPr(c.child("w:pPr"), pp);
        styleChain(styleId, [&](pugi::xml_node s) { applyPPr(s.child("w:pPr"), pp); });
        // Direct numbering comes first so that the level's indents sit under the paragraph's own.
        pugi::xml_node ppr = p.child("w:pPr");
        // Direct formatting is applied first to a copy, only to learn the paragraph's final numId
        // and ilvl, since either may come from the style or from the paragraph.
        ParaProps direct = pp;
        applyPPr(ppr, direct);
        // An unset level (-1) is looked up as level 0. A numId of "0" turns the list off. In that
        // case, or when no level is found, the paragraph keeps plain direct formatting.
        if (const ListLevel* lv = level(direct.numId, std::max(direct.ilvl, 0)); lv && direct.numId != "0") {
            // The level's properties sit between the style and the paragraph's own. For example, a
            // level with left 720 and hanging 360 gives 36 pt left and −18 first line, unless the
            // paragraph sets w:ind.
            applyPPr(lv->pPr, pp);
            pp.numId = direct.numId;
            pp.ilvl = direct.ilvl;
            applyPPr(ppr, pp);
            // The level's indents win over the style's unless the paragraph sets its own.
            if (!ppr.child("w:ind")) {
                // Both fields are taken from a fresh ParaProps. So a level that gives only a left
                // indent also sets the first-line indent to 0, instead of leaving the style's
                // value.
                ParaProps lvInd;
                applyPPr(lv->pPr, lvInd);
                if (lv->pPr.child("w:ind")) {
                    pp.left = lvInd.left;
                    pp.firstLine = lvInd.firstLine;
                }
            }
            return pp;
        }
        // Not a list paragraph: direct formatting over the style layers.
        return direct;
    }

    // Only the properties present override. The font is chosen as the explicit one first, then the
    // theme font (major for names starting "major", minor otherwise), then the East Asian font.
    void applyRPr(pugi::xml_node rpr, RunProps& r) const {
        if (!rpr) return;
        WordRunProps p = parseRunProps(rpr);
        if (p.hasFonts) {
            std::string font(p.font);
            if (font.empty() && !p.fontTheme.empty()) font = p.fontTheme.starts_with("major") ? majorFont_ : minorFont_;
            if (font.empty()) font = p.eastAsiaFont;
            if (!font.empty()) r.style.font = font;
        }
        if (p.size) r.style.size = *p.size;
        if (p.bold) r.style.bold = *p.bold;
        if (p.italic) r.style.italic = *p.italic;
        if (p.underline) r.style.underline = *p.underline;
        if (p.strike) r.style.strike = *p.strike;
        // Double strike is drawn as a single strike.
        if (p.doubleStrike.value_or(false)) r.style.strike = true;
        if (p.color)
            if (auto col = parseHex(*p.color)) r.style.color = *col;
        if (p.highlight) r.style.highlight = highlightColor(*p.highlight);
        // Shading shares the highlight slot and comes later, so it wins when one rPr sets both.
        if (p.shading)
            if (auto col = parseHex(*p.shading)) r.style.highlight = col;
        if (p.vertical) r.style.vertical = *p.vertical;
        if (p.hidden) r.hidden = *p.hidden;
        if (p.caps) r.caps = *p.caps;
    }

    // Starts from 10 pt in the theme's minor font, then applies the document defaults, the table
    // layers and the paragraph style chain. Each run's own style and rPr are added later, in run.
    RunProps paragraphRunProps(const std::string& styleId) const {
        RunProps r;
        r.style.size = 10;  // Word's size when nothing sets one
        r.style.font = minorFont_;
        applyRPr(defaultRPr_, r);
        if (inTable_ && !tableStyle_.empty()) styleChain(tableStyle_, [&](pugi::xml_node s) { applyRPr(s.child("w:rPr"), r); });
        if (inTable_)
            for (pugi::xml_node c : conditional_) applyRPr(c.child("w:rPr"), r);
        styleChain(styleId, [&](pugi::xml_node s) { applyRPr(s.child("w:rPr"), r); });
        return r;
    }

    // A stretch of runs that ends at a page break, or at the paragraph's end. pageBreakAfter tells
    // paragraph to start a new page after placing it.
    struct Inline {
        std::vector<TextRun> runs;
        bool pageBreakAfter = false;
    };

    // An anchored drawing, kept so it can be placed once the paragraph's top is known.
    struct Floating {
        pugi::xml_node anchor;
    };

    // Collects a paragraph's runs, split at page breaks; floating drawings are kept aside.
    void inlines(pugi::xml_node parent, const RunProps& base, std::vector<Inline>& out, std::vector<Floating>& floats) {
        for (pugi::xml_node n : parent.children()) {
            std::string_view name = n.name();
            if (name == "w:r") run(n, base, out, floats);
            else if (name == "w:hyperlink" || name == "w:ins" || name == "w:moveTo" || name == "w:smartTag" ||
                     name == "w:customXml" || name == "w:fldSimple" || name == "w:dir" || name == "w:bdo")
                inlines(n, base, out, floats);
            else if (name == "w:sdt") inlines(n.child("w:sdtContent"), base, out, floats);
            else if (name == "mc:AlternateContent") inlines(alternateChoice(n), base, out, floats);
        }
    }

    // The run's character style chain is applied, then its own rPr, over the paragraph's base. A
    // hidden run is dropped whole, including any note references and drawings it holds.
    void run(pugi::xml_node r, const RunProps& base, std::vector<Inline>& out, std::vector<Floating>& floats) {
        RunProps rp = base;
        pugi::xml_node rpr = r.child("w:rPr");
        if (pugi::xml_node rs = rpr.child("w:rStyle"))
            styleChain(rs.attribute("w:val").value(), [&](pugi::xml_node s) { applyRPr(s.child("w:rPr"), rp); });
        applyRPr(rpr, rp);
        if (rp.hidden) return;
        // Text joins the previous run when every listed style field matches, neither run is
        // highlighted and the previous run is not an object, so neighbouring runs with equal
        // formatting are measured as one.
        auto add = [&](std::string text) {
            if (rp.caps) for (char& c : text) if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            auto& runs = out.back().runs;
            if (!runs.empty() && runs.back().style.font == rp.style.font && runs.back().style.size == rp.style.size &&
                runs.back().style.bold == rp.style.bold && runs.back().style.italic == rp.style.italic &&
                runs.back().style.underline == rp.style.underline && runs.back().style.strike == rp.style.strike &&
                runs.back().style.vertical == rp.style.vertical && runs.back().style.color.packed() == rp.style.color.packed() &&
                !runs.back().style.highlight && !rp.style.highlight && !runs.back().object.has_value())
                runs.back().text += text;
            else
                runs.push_back({std::move(text), rp.style, std::nullopt});
        };
        for (pugi::xml_node c : r.children()) {
            std::string_view name = c.name();
            // fields_ is a stack kept across runs and paragraphs: false while the field code is
            // being read, true once "separate" is reached. Text is kept only when no open field is
            // still in its code. For example, begin, the code, separate, "3", end shows only "3".
            if (name == "w:fldChar") {
                std::string_view t = c.attribute("w:fldCharType").value();
                if (t == "begin") fields_.push_back(false);
                else if (t == "separate" && !fields_.empty()) fields_.back() = true;
                else if (t == "end" && !fields_.empty()) fields_.pop_back();
                continue;
            }
            if (std::find(fields_.begin(), fields_.end(), false) != fields_.end()) continue;  // field code
            if (name == "w:t") add(c.child_value());
            else if (name == "w:tab" || name == "w:ptab") add("\t");
            else if (name == "w:br" || name == "w:cr") {
                std::string_view type = c.attribute("w:type").value();
                // A page break starts a new segment. A column break is ignored. Other breaks
                // become U+2028, a line break inside the same paragraph.
                if (type == "page") {
                    out.back().pageBreakAfter = true;
                    out.emplace_back();
                } else if (type != "column") {
                    add("\u2028");
                }
            } else if (name == "w:noBreakHyphen") add("-");
            else if (name == "w:softHyphen") continue;
            else if (name == "w:sym") add(symbol(c));
            else if (name == "w:footnoteReference" || name == "w:endnoteReference") {
                // Marks are numbered in citation order, with separate counters: footnotes in
                // digits, endnotes through romanNumeral. The mark is pushed directly, with
                // vertical set to 1, so it never merges with text and caps does not apply.
                RunStyle s = rp.style;
                s.vertical = 1;
                int& counter = name == "w:footnoteReference" ? footnotes_ : endnotes_;
                ++counter;
                // Only footnotes wait to be reserved on the page; endnotes are collected for
                // placeEndnotes.
                if (name == "w:footnoteReference") pendingNotes_.push_back({c.attribute("w:id").value(), std::to_string(counter)});
                else endnoteRefs_.push_back({c.attribute("w:id").value(), romanNumeral(counter, false)});
                out.back().runs.push_back(
                    {name == "w:footnoteReference" ? std::to_string(counter) : romanNumeral(counter, false), s, std::nullopt});
            } else if ((name == "w:footnoteRef" || name == "w:endnoteRef") && !noteLabel_.empty()) {
                RunStyle st = rp.style;
                st.vertical = 1;
                out.back().runs.push_back({noteLabel_, st, std::nullopt});
            } else if (name == "w:drawing") drawing(c, rp, out, floats);
            else if (name == "mc:AlternateContent") {
                for (pugi::xml_node d : alternateChoice(c).children())
                    if (std::string_view(d.name()) == "w:drawing") drawing(d, rp, out, floats);
            } else if (name == "w:pict") {
                vmlPicture(c, rp, out);
            }
        }
    }

    // The hex code in w:char is encoded as UTF-8 of up to three bytes. For example, 2013 gives the
    // bytes E2 80 93. Codes F000–F0FF become a bullet; control codes and codes above FFFF become a
    // space.
    static std::string symbol(pugi::xml_node sym) {
        unsigned long cp = std::strtoul(sym.attribute("w:char").value(), nullptr, 16);
        if (cp >= 0xF000 && cp <= 0xF0FF) return "•";  // symbol fonts: no faithful glyph here
        if (cp < 0x20 || cp > 0xFFFF) return " ";
        std::string s;
        if (cp < 0x80) s += static_cast<char>(cp);
        else if (cp < 0x800) s += static_cast<char>(0xC0 | (cp >> 6)), s += static_cast<char>(0x80 | (cp & 0x3F));
        else {
            s += static_cast<char>(0xE0 | (cp >> 12));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
        return s;
    }

    // Anchored drawings are set aside for floating. Inline ones become objects sized from their
    // EMU extent, and a zero or missing extent drops them. The target is a text box index, a chart
    // part or a picture, in that order.
    void drawing(pugi::xml_node d, const RunProps& rp, std::vector<Inline>& out, std::vector<Floating>& floats) {
        pugi::xml_node holder = d.first_child();
        if (localName(holder) == "anchor") {
            floats.push_back({holder});
            return;
        }
        pugi::xml_node ext = holder.child("wp:extent");
        double w = num(ext.attribute("cx")) / kEmuPerPoint, h = num(ext.attribute("cy")) / kEmuPerPoint;
        if (!(w > 0) || !(h > 0)) return;
        TextRun obj{"", rp.style, std::nullopt};
        std::string target;
        if (pugi::xml_node txbx = findDescendant(holder, "w:txbxContent")) {
            // The index points into inlineBoxes_, which is emptied after each streamed batch, so
            // it is only valid within its batch.
            target = "#box:" + std::to_string(inlineBoxes_.size());
            inlineBoxes_.push_back(txbx);
        } else if (std::string chart = chartTarget(holder); !chart.empty()) {
            target = "#chart:" + chart;
        } else {
            target = blipTarget(holder);
        }
        obj.object = InlineObject{w, h, target};
        out.back().runs.push_back(std::move(obj));
    }

    // Only VML shapes that hold v:imagedata are shown. Their size comes from the parent's style
    // string.
    void vmlPicture(pugi::xml_node pict, const RunProps& rp, std::vector<Inline>& out) {
        pugi::xml_node img = findDescendant(pict, "v:imagedata");
        if (!img) return;
        // VML sizes sit in the shape's style: "width:120pt;height:80pt".
        std::string style = img.parent().attribute("style").value();
        // The number after the key is read in points by default. A unit of "in" before the next
        // ';' multiplies by 72 and "px" multiplies by 0.75. For example, "width:1.5in;height:90pt"
        // gives 108 by 90.
        auto dim = [&](const char* key) {
            size_t at = style.find(key);
            if (at == std::string::npos) return 0.0;
            double v = std::strtod(style.c_str() + at + std::strlen(key), nullptr);
            std::string rest = style.substr(at + std::strlen(key));
            if (rest.find("in") < rest.find(';')) v *= 72;
            else if (rest.find("px") < rest.find(';')) v *= 0.75;
            return v;
        };
        double w = dim("width:"), h = dim("height:");
        if (!(w > 0) || !(h > 0)) return;
        std::string target;
        // Resolved against part_, so pictures in headers and notes find their own relationships.
        if (const Relationship* r = pkg_.relationship(part_, img.attribute("r:id").value()); r && !r->external)
            target = r->target;
        TextRun obj{"", rp.style, std::nullopt};
        obj.object = InlineObject{w, h, target};
        out.back().runs.push_back(std::move(obj));
    }

    // The chart part a drawing shows, if it shows one.
    std::string chartTarget(pugi::xml_node holder) const {
        // An external or unresolved relationship gives an empty name, and the drawing then falls
        // through to the picture case.
        pugi::xml_node c = findDescendant(holder, "c:chart");
        if (!c) return {};
        const Relationship* r = pkg_.relationship(part_, c.attribute("r:id").value());
        return r && !r->external ? r->target : std::string();
    }

    std::string blipTarget(pugi::xml_node holder) const {
        pugi::xml_node blip = findDescendant(holder, "a:blip");
        if (!blip) return {};
        // r:embed is resolved against the part being laid out; external or unknown ids give an
        // empty target.
        const Relationship* r = pkg_.relationship(part_, blip.attribute("r:embed").value());
        return r && !r->external ? r->target : std::string();
    }

    // Collects the runs first, reserving room for footnotes before any line is placed. Then it
    // applies page-break and spacing rules, places lines segment by segment, draws anchored
    // drawings, and finally handles a section break that ends with this paragraph.
    void paragraph(pugi::xml_node p, Flow& f) {
        std::string styleId = paragraphStyle(p);
        ParaProps pp = paraProps(p, styleId);
        RunProps base = paragraphRunProps(styleId);
        // The paragraph mark's formatting styles the list label and is the TextBox base, but it is
        // not applied to the text runs.
        RunProps mark = base;
        applyRPr(p.child("w:pPr").child("w:rPr"), mark);

        std::vector<Inline> segs(1);
        std::vector<Floating> floats;
        // List label: its own run, then a tab to the text's indent.
        if (!pp.numId.empty() && pp.numId != "0") {
            // numbering_.next advances the list's counter for this level and reports whether the
            // label is a bullet. An unset level is taken as 0.
            int ilvl = std::clamp(pp.ilvl, 0, 8);
            bool bullet = false;
            std::string label = numbering_.next(pp.numId, ilvl, bullet);
            if (bullet) label = bulletText(label);
            if (!label.empty()) {
                // The label takes the mark's style without underline, then the level's rPr. A
                // symbol font is swapped for the paragraph's font, since bulletText has already
                // replaced symbol codes.
                RunProps lr = mark;
                lr.style.underline = false;
                if (const ListLevel* lv = level(pp.numId, ilvl)) applyRPr(lv->rPr, lr);
                if (lv_is_symbol(lr.style.font)) lr.style.font = base.style.font;
                segs[0].runs.push_back({label + "\t", lr.style, std::nullopt});
                // With a hanging indent, a tab stop at the left indent lines the text up after the
                // label. For example, left 36 and first line −18 start the label at 18 pt and the
                // text at 36 pt.
                if (pp.firstLine < 0) pp.tabs.push_back(pp.left);
            }
        }
        size_t notesBefore = pendingNotes_.size();
        inlines(p, base, segs, floats);
        // Notes referred to from cells, boxes and headers are not placed on the page.
        if (f.paged && pendingNotes_.size() > notesBefore) reserveNotes(notesBefore);
        else pendingNotes_.resize(notesBefore);

        // Not at the top of a page, so a break before the paragraph never leaves a blank page.
        if (f.paged && pp.pageBreakBefore && !atPageTop_) nextPage();
        // Paragraphs of one style with contextual spacing drop the space between them.
        bool ctx = pp.contextual && f.prevContextual && f.prevStyle == styleId;
        // Between paragraphs of one contextual style, the previous paragraph's space after is
        // taken back and this one's space before is dropped. For example, an after of 10 and a
        // before of 8 leave no gap.
        if (ctx && !(f.paged && atPageTop_)) f.y -= f.prevAfter;
        double before = ctx ? 0 : pp.before;
        // Space before is dropped at the top of every page except the first.
        if (!(f.paged && atPageTop_ && page_ > 1)) f.y += before;
        double paraTop = f.y;
        for (size_t s = 0; s < segs.size() && !finished_; ++s) {
            placeLines(segs[s], pp, mark.style, f);
            if (segs[s].pageBreakAfter && f.paged) nextPage();
        }
        // Anchored drawings are placed relative to the paragraph's top after its space before, and
        // drawn over the text already placed.
        for (auto& fl : floats) floating(fl.anchor, paraTop, f);
        f.y += pp.after;
        f.prevStyle = styleId;
        f.prevContextual = pp.contextual;
        f.prevAfter = pp.after;
        // A section break in the paragraph ends the page (except continuous breaks).
        if (f.paged) {
            if (p.child("w:pPr").child("w:sectPr")) {
                size_t next = section_ + 1;
                pugi::xml_node nextSect = next < sectPrs_.size() ? sectPrs_[next] : pugi::xml_node();
                std::string_view type = nextSect.child("w:type").attribute("w:val").value();
                Geometry old = geo_;
                startSection(next);
                if (type != "continuous") nextPage();
                else geo_.width = old.width, geo_.height = old.height;  // the page already has its size
            }
        }
    }

    // Fonts whose glyphs sit at private-use codes. A label in them would not show the bullet that
    // bulletText chose.
    static bool lv_is_symbol(const std::string& font) {
        return font == "Symbol" || font == "Wingdings" || font.starts_with("Wingdings");
    }

    void placeLines(const Inline& seg, const ParaProps& pp, const RunStyle& mark, Flow& f) {
        ParaFormat fmt;
        // The layout's left edge includes any hang, so the label can stand out. For example, f.x
        // 72, left 36 and first line −18 give x = 90.
        double x = f.x + pp.left + std::min(0.0, pp.firstLine);
        // The width grows by the hang, and is never less than 12 pt.
        fmt.width = std::max(12.0, f.width - pp.left - pp.right - std::min(0.0, pp.firstLine));
        fmt.indent = pp.firstLine;
        fmt.align = pp.align;
        // Any rule other than exact or atLeast is taken as a multiple.
        if (pp.lineRule == "exact") fmt.lineExact = pp.line;
        else if (pp.lineRule == "atLeast") fmt.lineAtLeast = pp.line;
        else fmt.lineMultiple = pp.line;
        // Word counts tab stops from the margin, pango from the layout's left edge.
        for (double t : pp.tabs) fmt.tabs.push_back(t - pp.left - std::min(0.0, pp.firstLine));
        fmt.base = mark;
        TextBox box(*fonts_, seg.runs, fmt);
        const auto& lines = box.lines();
        for (size_t i = 0; i < lines.size(); ++i) {
            double h = lines[i].height;
            // A line that does not fit moves to the next page. A line at the top of a page stays
            // even if too tall, so layout always moves on. The 0.5 pt slack absorbs rounding.
            if (f.paged && f.y + h > bodyBottom() + 0.5 && !atPageTop_) {
                nextPage();
                if (finished_) return;
            }
            // Paragraph shading is filled line by line, between the indents, before the text is
            // drawn over it.
            if (pp.shading && (f.paged ? drawing() : f.draw)) {
                setColor(cr(), *pp.shading);
                cairo_rectangle(cr(), f.x + pp.left, f.y, f.width - pp.left - pp.right, h);
                cairo_fill(cr());
            }
            if (f.paged ? drawing() : f.draw) {
                box.drawLine(cr(), i, x, f.y);
                for (const auto& o : box.objectsOnLine(i)) drawObject(o, x + o.x, f.y + o.top);
            }
            f.y += h;
            // Once any line is on the page, later breaks and space-before rules no longer treat
            // the page as fresh.
            if (f.paged) atPageTop_ = false;
        }
    }

    // A text box's fill, outline and content in its box.
    void textBox(pugi::xml_node txbx, double x, double y, double w, double h) {
        // spPr is searched among the children of each ancestor, nearest first. Only an srgbClr
        // solid fill is drawn. An outline is drawn unless it has noFill, with width 9525 EMU when
        // none is given, and never thinner than 0.5 pt.
        pugi::xml_node spPr;
        for (pugi::xml_node c = txbx.parent(); c && !spPr; c = c.parent())
            for (pugi::xml_node k : c.children())
                if (localName(k) == "spPr") spPr = k;
        if (auto fill = parseHex(findDescendant(spPr.child("a:solidFill"), "a:srgbClr").attribute("val").value())) {
            setColor(cr(), *fill);
            cairo_rectangle(cr(), x, y, w, h);
            cairo_fill(cr());
        }
        pugi::xml_node ln = spPr.child("a:ln");
        if (ln && !ln.child("a:noFill")) {
            auto col = parseHex(findDescendant(ln.child("a:solidFill"), "a:srgbClr").attribute("val").value());
            setColor(cr(), col.value_or(Color{}));
            cairo_set_line_width(cr(), std::max(0.5, num(ln.attribute("w"), 9525) / kEmuPerPoint));
            cairo_rectangle(cr(), x, y, w, h);
            cairo_stroke(cr());
        }
        // Content is inset 7.2 pt at the sides and 3.6 pt at the top, and clipped to the box so
        // overflow is hidden.
        Flow box{x + 7.2, w - 14.4, y + 3.6, false, true};
        cairo_save(cr());
        cairo_rectangle(cr(), x, y, w, h);
        cairo_clip(cr());
        blocks(txbx, box);
        cairo_restore(cr());
    }

    // An inline object: a picture, or a text box kept aside under a "#box:N" name.
    void drawObject(const TextBox::PlacedObject& o, double x, double y) {
        // An index beyond inlineBoxes_ draws nothing.
        if (o.target.starts_with("#box:")) {
            size_t i = std::strtoul(o.target.c_str() + 5, nullptr, 10);
            if (i < inlineBoxes_.size()) textBox(inlineBoxes_[i], x, y, o.width, o.height);
            return;
        }
        if (o.target.starts_with("#chart:")) {
            // When drawChart cannot draw the part, drawImage is called with no surface in the
            // chart's place.
            if (drawChart(cr(), *fonts_, pkg_, std::string_view(o.target).substr(7), x, y, o.width, o.height)) return;
            drawImage(cr(), nullptr, x, y, o.width, o.height);
            return;
        }
        SurfacePtr img = loadImage(pkg_, o.target, cr(), o.width, o.height);
        drawImage(cr(), img.get(), x, y, o.width, o.height);
    }

    // ---- floating drawings: pictures and text boxes placed by offsets ----
    void floating(pugi::xml_node anchor, double paraTop, Flow& f) {
        // Nothing of a floating drawing is measured, so anchors on pages not drawn are skipped
        // entirely.
        bool visible = f.paged ? drawing() : f.draw;
        if (!visible) return;
        pugi::xml_node ext = anchor.child("wp:extent");
        double w = num(ext.attribute("cx")) / kEmuPerPoint, h = num(ext.attribute("cy")) / kEmuPerPoint;
        if (!(w > 0) || !(h > 0)) return;
        // Horizontally, "page" measures from the page edge; every other relativeFrom uses the
        // flow's column. Vertically, "page" and the margins have extents, but the paragraph has
        // extent 0, so a centred 100 pt object sits at paraTop − 50. A named alignment overrides
        // the offset.
        auto pos = [&](const char* which, bool horizontal) {
            pugi::xml_node p = anchor.child(which);
            std::string_view rel = p.attribute("relativeFrom").value();
            double off = std::strtod(p.child("wp:posOffset").child_value(), nullptr) / kEmuPerPoint;
            std::string_view align = p.child("wp:align").child_value();
            double origin, extent;
            if (horizontal) {
                bool page = rel == "page";
                origin = page ? 0 : f.x;
                extent = page ? geo_.width : f.width;
                if (align == "center") return origin + (extent - w) / 2;
                if (align == "right") return origin + extent - w;
                if (align == "left") return origin;
                return origin + off;
            }
            if (rel == "page") origin = 0, extent = geo_.height;
            else if (rel == "margin" || rel == "topMargin") origin = geo_.top, extent = geo_.height - geo_.top - geo_.bottom;
            else origin = paraTop, extent = 0;
            if (align == "center") return origin + (extent - h) / 2;
            if (align == "bottom") return origin + extent - h;
            if (align == "top") return origin;
            return origin + off;
        };
        double x = pos("wp:positionH", true), y = pos("wp:positionV", false);
        pugi::xml_node data = anchor.child("a:graphic").child("a:graphicData");
        // The content is tried in order: text box, chart, picture. Other shapes draw nothing.
        if (pugi::xml_node txbx = findDescendant(data, "w:txbxContent")) {
            textBox(txbx, x, y, w, h);
            return;
        }
        if (std::string chart = chartTarget(anchor); !chart.empty()) {
            drawChart(cr(), *fonts_, pkg_, chart, x, y, w, h);
            return;
        }
        if (findDescendant(data, "a:blip")) {
            SurfacePtr img = loadImage(pkg_, blipTarget(anchor), cr(), w, h);
            drawImage(cr(), img.get(), x, y, w, h);
        }
    }

    // ---- tables ----
    struct Borders {
        struct Side {
            double width = 0;  // points; 0 = none
            Color color;
        };
        Side top, left, bottom, right, insideH, insideV;
    };

    // Only the sides present override. "nil" and "none" clear a side. w:sz is in eighths of a
    // point with a floor of 0.5: a size of 12 gives 1.5 pt, and a missing size gives 0.5. The
    // start and end names stand in for left and right.
    static void applyBorders(pugi::xml_node b, Borders& out) {
        if (!b) return;
        auto side = [&](const char* a, const char* alt, Borders::Side& s) {
            pugi::xml_node n = b.child(a);
            if (!n && alt) n = b.child(alt);
            if (!n) return;
            std::string_view val = n.attribute("w:val").value();
            if (val == "nil" || val == "none") {
                s.width = 0;
                return;
            }
            s.width = std::max(0.5, num(n.attribute("w:sz"), 4) / 8.0);
            s.color = parseHex(n.attribute("w:color").value()).value_or(Color{});
        };
        side("w:top", nullptr, out.top);
        side("w:left", "w:start", out.left);
        side("w:bottom", nullptr, out.bottom);
        side("w:right", "w:end", out.right);
        side("w:insideH", nullptr, out.insideH);
        side("w:insideV", nullptr, out.insideV);
    }

    // col is the first grid column and span the number of grid columns, clamped to 1–64. A
    // w:vMerge without "restart" continues the cell above. contentHeight includes the top and
    // bottom margins.
    struct Cell {
        pugi::xml_node tc;
        int col = 0, span = 1;
        int rowspan = 1;
        bool continued = false;
        double contentHeight = 0;
    };

    // height starts from minHeight. An exact row ignores its content when heights are computed.
    struct Row {
        std::vector<Cell> cells;
        double minHeight = 0;
        bool exact = false;
        double height = 0;
    };

    // Finds rows or cells through content controls, custom XML and insertions; other wrappers hide
    // what they hold.
    static void collect(pugi::xml_node n, const char* name, std::vector<pugi::xml_node>& out) {
        for (pugi::xml_node c : n.children()) {
            std::string_view cn = c.name();
            if (cn == name) out.push_back(c);
            else if (cn == "w:sdt") collect(c.child("w:sdtContent"), name, out);
            else if (cn == "w:customXml" || cn == "w:ins") collect(c, name, out);
        }
    }

    // Resolves the style, borders, margins and grid, reads the rows and merges, measures every
    // cell, then settles the row heights and draws the rows, breaking pages only between rows.
    void table(pugi::xml_node tbl, Flow& f) {
        // Each level measures its cells before drawing them, so deep nesting
        // would cost exponential time; tables nested deeper are left out.
        if (tableDepth_ >= kMaxTableDepth) return;
        ++tableDepth_;
        // Lowers the depth on every way out of this function.
        struct Leave {
            int& depth;
            ~Leave() { --depth; }
        } leave{tableDepth_};
        pugi::xml_node tblPr = tbl.child("w:tblPr");
        // The style, in-table flag and conditional parts are saved so a nested table can restore
        // its parent's settings at the end.
        std::string savedStyle = tableStyle_;
        bool savedIn = inTable_;
        tableStyle_ = tblPr.child("w:tblStyle").attribute("w:val").value();
        if (tableStyle_.empty()) tableStyle_ = defaultTableStyle_;
        inTable_ = true;

        Borders borders;
        // The default side margins are 5.4 pt. The style chain sets them first and the table's own
        // w:tblCellMar last, and start and end are read after left and right, so they win.
        double marL = 5.4, marR = 5.4, marT = 0, marB = 0;
        auto margins = [&](pugi::xml_node m) {
            if (!m) return;
            if (m.child("w:left")) marL = num(m.child("w:left").attribute("w:w")) / kTwipsPerPoint;
            if (m.child("w:start")) marL = num(m.child("w:start").attribute("w:w")) / kTwipsPerPoint;
            if (m.child("w:right")) marR = num(m.child("w:right").attribute("w:w")) / kTwipsPerPoint;
            if (m.child("w:end")) marR = num(m.child("w:end").attribute("w:w")) / kTwipsPerPoint;
            if (m.child("w:top")) marT = num(m.child("w:top").attribute("w:w")) / kTwipsPerPoint;
            if (m.child("w:bottom")) marB = num(m.child("w:bottom").attribute("w:w")) / kTwipsPerPoint;
        };
        double indent = 0;
        std::string jc;
        styleChain(tableStyle_, [&](pugi::xml_node s) {
            applyBorders(s.child("w:tblPr").child("w:tblBorders"), borders);
            margins(s.child("w:tblPr").child("w:tblCellMar"));
            if (s.child("w:tblPr").child("w:tblInd")) indent = num(s.child("w:tblPr").child("w:tblInd").attribute("w:w")) / kTwipsPerPoint;
        });
        applyBorders(tblPr.child("w:tblBorders"), borders);
        margins(tblPr.child("w:tblCellMar"));
        if (tblPr.child("w:tblInd")) indent = num(tblPr.child("w:tblInd").attribute("w:w")) / kTwipsPerPoint;
        // Alignment comes only from the table itself, not from its style.
        jc = tblPr.child("w:jc").attribute("w:val").value();
        bool rightToLeft = onOff(tblPr.child("w:bidiVisual"));

        std::vector<double> cols;
        for (pugi::xml_node g : tbl.child("w:tblGrid").children("w:gridCol")) cols.push_back(num(g.attribute("w:w")) / kTwipsPerPoint);

        std::vector<pugi::xml_node> trs;
        collect(tbl, "w:tr", trs);
        std::vector<Row> rows;
        size_t maxCols = cols.size();
        for (pugi::xml_node tr : trs) {
            Row row;
            pugi::xml_node trPr = tr.child("w:trPr");
            if (pugi::xml_node h = trPr.child("w:trHeight")) {
                row.minHeight = num(h.attribute("w:val")) / kTwipsPerPoint;
                row.exact = std::string_view(h.attribute("w:hRule").value()) == "exact";
            }
            // w:gridBefore skips that many grid columns before the row's first cell.
            int col = static_cast<int>(num(trPr.child("w:gridBefore").attribute("w:val")));
            std::vector<pugi::xml_node> tcs;
            collect(tr, "w:tc", tcs);
            for (pugi::xml_node tc : tcs) {
                Cell c;
                c.tc = tc;
                c.col = col;
                c.span = std::clamp(static_cast<int>(num(tc.child("w:tcPr").child("w:gridSpan").attribute("w:val"), 1)), 1, 64);
                pugi::xml_node vm = tc.child("w:tcPr").child("w:vMerge");
                c.continued = vm && std::string_view(vm.attribute("w:val").value()) != "restart";
                col += c.span;
                row.cells.push_back(c);
            }
            // Spans reaching past the grid widen it, with zero widths filled in below.
            maxCols = std::max(maxCols, static_cast<size_t>(col));
            rows.push_back(std::move(row));
            // At most 2001 rows are read.
            if (rows.size() > 2000) break;  // beyond any page
        }
        // Missing or zero grid widths: share the width evenly.
        double avail = f.width - indent;
        if (cols.size() < maxCols) cols.resize(maxCols, 0);
        double known = 0;
        int unknown = 0;
        for (double c : cols) c > 0 ? known += c : ++unknown;
        for (double& c : cols)
            if (!(c > 0)) c = unknown ? std::max(12.0, (avail - known) / unknown) : 12;
        // Prefix sums: colX[i] is column i's left edge within the table. For [144, 162, 162] they
        // are 0, 144, 306 and 468.
        std::vector<double> colX(cols.size() + 1, 0);
        for (size_t i = 0; i < cols.size(); ++i) colX[i + 1] = colX[i] + cols[i];
        double tableX = f.x + indent;
        // Centred or right-aligned tables ignore the indent.
        if (jc == "center") tableX = f.x + (f.width - colX.back()) / 2;
        else if (jc == "right" || jc == "end") tableX = f.x + f.width - colX.back();

        // Vertical merges: the first cell of a run spans the rows the others continue.
        for (size_t r = 0; r < rows.size(); ++r)
            for (Cell& c : rows[r].cells) {
                if (c.continued) continue;
                // Counts the following rows whose cell at the same grid column continues the
                // merge. For example, a restart in row 0 continued in rows 1 and 2 gives rowspan
                // 3.
                for (size_t k = r + 1; k < rows.size(); ++k) {
                    auto it = std::find_if(rows[k].cells.begin(), rows[k].cells.end(), [&](const Cell& o) { return o.col == c.col; });
                    if (it == rows[k].cells.end() || !it->continued) break;
                    ++c.rowspan;
                }
            }
        // Clamped to the grid, so a span past the last column stops at the table's edge.
        auto cellWidth = [&](const Cell& c) {
            size_t a = std::min(static_cast<size_t>(c.col), cols.size());
            size_t b = std::min(static_cast<size_t>(c.col + c.span), cols.size());
            return colX[b] - colX[a];
        };
        // Each side starts from the table's margin and is overridden by the cell's own w:tcMar.
        auto cellMargins = [&](const Cell& c, double& l, double& r, double& t, double& b) {
            l = marL, r = marR, t = marT, b = marB;
            pugi::xml_node m = c.tc.child("w:tcPr").child("w:tcMar");
            if (m.child("w:left")) l = num(m.child("w:left").attribute("w:w")) / kTwipsPerPoint;
            if (m.child("w:start")) l = num(m.child("w:start").attribute("w:w")) / kTwipsPerPoint;
            if (m.child("w:right")) r = num(m.child("w:right").attribute("w:w")) / kTwipsPerPoint;
            if (m.child("w:end")) r = num(m.child("w:end").attribute("w:w")) / kTwipsPerPoint;
            if (m.child("w:top")) t = num(m.child("w:top").attribute("w:w")) / kTwipsPerPoint;
            if (m.child("w:bottom")) b = num(m.child("w:bottom").attribute("w:w")) / kTwipsPerPoint;
        };
        // The table style's conditional parts (header row, banding, …) the table asks for.
        std::map<std::string, pugi::xml_node, std::less<>> parts;
        styleChain(tableStyle_, [&](pugi::xml_node s) {
            for (pugi::xml_node t : s.children("w:tblStylePr")) parts[t.attribute("w:type").value()] = t;
        });
        pugi::xml_node look = tblPr.child("w:tblLook");
        unsigned lookBits = static_cast<unsigned>(std::strtoul(look.attribute("w:val").value(), nullptr, 16));
        // A named attribute wins. Otherwise a hex w:val is read for the bit given with that name.
        // Otherwise the fallback applies.
        auto lookFlag = [&](const char* name, unsigned bit, bool fallback) {
            if (look.attribute(name)) return look.attribute(name).as_bool();
            return look.attribute("w:val") ? (lookBits & bit) != 0 : fallback;
        };
        bool lookFirstRow = lookFlag("w:firstRow", 0x20, true), lookLastRow = lookFlag("w:lastRow", 0x40, false);
        bool lookFirstCol = lookFlag("w:firstColumn", 0x80, true), lookLastCol = lookFlag("w:lastColumn", 0x100, false);
        // By default, rows are banded and columns are not.
        bool hBand = !lookFlag("w:noHBand", 0x200, false), vBand = !lookFlag("w:noVBand", 0x400, true);
        // The order matters, since later parts override earlier ones: whole table, bands, first
        // and last column, then first and last row. With a header row, row 1 is band1Horz and row
        // 2 band2Horz.
        auto conditions = [&](size_t r, const Cell& c) {
            std::vector<pugi::xml_node> out;
            auto add = [&](const char* type) {
                auto it = parts.find(type);
                if (it != parts.end()) out.push_back(it->second);
            };
            if (parts.empty()) return out;
            add("wholeTable");
            bool header = lookFirstRow && r == 0, footer = lookLastRow && r + 1 == rows.size();
            if (vBand) add(((c.col - (lookFirstCol ? 1 : 0)) % 2 == 0) ? "band1Vert" : "band2Vert");
            if (hBand && !header && !footer) add(((r - (lookFirstRow ? 1 : 0)) % 2 == 0) ? "band1Horz" : "band2Horz");
            if (lookFirstCol && c.col == 0) add("firstCol");
            if (lookLastCol && static_cast<size_t>(c.col + c.span) >= cols.size()) add("lastCol");
            if (header) add("firstRow");
            if (footer) add("lastRow");
            return out;
        };
        auto savedConditional = conditional_;
        // Measure every cell; numbering state must not advance twice, so it is saved around the pass.
        ListNumbering::State savedNumbering = numbering_.state();
        int savedFoot = footnotes_, savedEnd = endnotes_;
        size_t savedEndRefs = endnoteRefs_.size();
        for (size_t ri = 0; ri < rows.size(); ++ri)
            for (Cell& c : rows[ri].cells) {
                if (c.continued) continue;
                double l, r, t, b;
                cellMargins(c, l, r, t, b);
                // Cells are measured in a flow that draws nothing, at their width less the side
                // margins, at least 6 pt.
                Flow m{0, std::max(6.0, cellWidth(c) - l - r), 0, false, false};
                conditional_ = conditions(ri, c);
                blocks(c.tc, m);
                c.contentHeight = m.y + t + b;
            }
        numbering_.restore(std::move(savedNumbering));
        footnotes_ = savedFoot, endnotes_ = savedEnd;
        endnoteRefs_.resize(savedEndRefs);
        for (Row& row : rows) {
            // Cells spanning several rows are left out here and handled below. A row with no
            // height gets 12 pt.
            row.height = row.minHeight;
            if (!row.exact)
                for (const Cell& c : row.cells)
                    if (!c.continued && c.rowspan == 1) row.height = std::max(row.height, c.contentHeight);
            if (row.height <= 0) row.height = 12;
        }
        for (size_t r = 0; r < rows.size(); ++r)
            for (const Cell& c : rows[r].cells) {
                if (c.continued || c.rowspan == 1) continue;
                double sum = 0;
                size_t last = std::min(rows.size(), r + static_cast<size_t>(c.rowspan)) - 1;
                for (size_t k = r; k <= last; ++k) sum += rows[k].height;
                // Any extra height goes to the last row spanned. For example, rows of 20 and 20
                // with 55 of content make the last row 35.
                if (c.contentHeight > sum) rows[last].height += c.contentHeight - sum;
            }

        for (size_t r = 0; r < rows.size() && !finished_; ++r) {
            Row& row = rows[r];
            // A row that does not fit starts a new page unless the page is fresh; rows are never
            // split.
            if (f.paged && f.y + row.height > bodyBottom() + 0.5 && !atPageTop_) {
                nextPage();
                if (finished_) break;
            }
            // Cells on pages not drawn are still laid out, in the else branch, so later numbering
            // stays right.
            bool visible = f.paged ? drawing() : f.draw;
            for (Cell& c : row.cells) {
                if (c.continued) continue;
                double h = 0;
                for (size_t k = r; k < std::min(rows.size(), r + static_cast<size_t>(c.rowspan)); ++k) h += rows[k].height;
                double w = cellWidth(c);
                double cx = tableX + colX[std::min(static_cast<size_t>(c.col), cols.size())];
                // Mirrored within the table. For example, in a 468 pt table, a 144 pt cell at 0
                // moves to 324.
                if (rightToLeft) cx = tableX + colX.back() - (cx - tableX) - w;  // columns run from the right
                pugi::xml_node tcPr = c.tc.child("w:tcPr");
                conditional_ = conditions(r, c);
                if (visible) {
                    std::optional<Color> shade;
                    // Shading from the conditional parts applies in order, and the cell's own
                    // w:shd wins.
                    for (pugi::xml_node part : conditional_)
                        if (auto col = parseHex(part.child("w:tcPr").child("w:shd").attribute("w:fill").value())) shade = col;
                    if (auto own = parseHex(tcPr.child("w:shd").attribute("w:fill").value())) shade = own;
                    if (auto fill = shade) {
                        setColor(cr(), *fill);
                        cairo_rectangle(cr(), cx, f.y, w, h);
                        cairo_fill(cr());
                    }
                    double l, rr, t, b;
                    cellMargins(c, l, rr, t, b);
                    double content = c.contentHeight - t - b;
                    std::string_view va = tcPr.child("w:vAlign").attribute("w:val").value();
                    // For example, a 40 pt cell with 20 pt of content and no margins gets an
                    // offset of 10 when centred and 20 at the bottom. Negative offsets become 0.
                    double offset = va == "center" ? (h - t - b - content) / 2 : va == "bottom" ? (h - t - b - content) : 0;
                    Flow cf{cx + l, std::max(6.0, w - l - rr), f.y + t + std::max(0.0, offset), false, true};
                    cairo_save(cr());
                    cairo_rectangle(cr(), cx, f.y, w, h);
                    cairo_clip(cr());
                    blocks(c.tc, cf);
                    cairo_restore(cr());
                    // Borders: the cell's own, else the table's outer or inside lines.
                    Borders cb;
                    // Outer or inside lines are chosen by where the cell sits. The conditional
                    // parts then override them, and the cell's own w:tcBorders override those.
                    bool firstRow = r == 0, lastRow = r + static_cast<size_t>(c.rowspan) >= rows.size();
                    bool firstCol = c.col == 0, lastCol = static_cast<size_t>(c.col + c.span) >= cols.size();
                    cb.top = firstRow ? borders.top : borders.insideH;
                    cb.bottom = lastRow ? borders.bottom : borders.insideH;
                    cb.left = firstCol ? borders.left : borders.insideV;
                    cb.right = lastCol ? borders.right : borders.insideV;
                    for (pugi::xml_node part : conditional_) applyBorders(part.child("w:tcPr").child("w:tcBorders"), cb);
                    applyBorders(tcPr.child("w:tcBorders"), cb);
                    strokeSide(cb.top, cx, f.y, cx + w, f.y);
                    strokeSide(cb.bottom, cx, f.y + h, cx + w, f.y + h);
                    strokeSide(cb.left, cx, f.y, cx, f.y + h);
                    strokeSide(cb.right, cx + w, f.y, cx + w, f.y + h);
                } else {
                    // Keep list numbering and note numbers moving on pages not drawn.
                    Flow cf{0, std::max(6.0, w - marL - marR), 0, false, false};
                    blocks(c.tc, cf);
                }
            }
            // The pen moves by the row's height even when the row's content was not drawn.
            f.y += row.height;
            if (f.paged) atPageTop_ = false;
        }
        tableStyle_ = savedStyle;
        inTable_ = savedIn;
        conditional_ = std::move(savedConditional);
        // Contextual spacing never joins paragraphs across a table.
        f.prevStyle.clear();
    }

    // A side of width 0 is not stroked.
    void strokeSide(const Borders::Side& s, double x0, double y0, double x1, double y1) {
        if (s.width <= 0) return;
        setColor(cr(), s.color);
        cairo_set_line_width(cr(), s.width);
        cairo_move_to(cr(), x0, y0);
        cairo_line_to(cr(), x1, y1);
        cairo_stroke(cr());
    }

    const Package& pkg_;
    std::string main_;
    // The part whose relationship ids are being resolved. It is swapped while headers, footers and
    // notes are laid out.
    std::string part_;
    int target_;
    int widthPx_;
    // The number of pages begun, 0 before the first.
    int page_ = 0;
    bool finished_ = false;
    // Set by nextPage when a page cannot be begun, and returned by finish.
    std::optional<Error> pageError_;  // the chosen page could not be set up
    // True until something is placed on the current page.
    bool atPageTop_ = true;
    // Exists only once the chosen page has begun.
    std::optional<Canvas> canvas_;
    SurfacePtr measureSurface_;
    CairoPtr measureCr_;
    std::unique_ptr<Fonts> fonts_;
    Flow pageFlow_;
    Geometry geo_;
    size_t section_ = 0;
    int sectionFirstPage_ = 1;
    // Paragraph-level section properties in body order, followed by the body's own.
    std::vector<pugi::xml_node> sectPrs_, bodySectPrs_;
    // Owns the copies made while streaming, so sectPrs_ stays valid after each batch is gone.
    pugi::xml_document sectionsXml_;

    WordStyles styles_;
    pugi::xml_node defaultRPr_, defaultPPr_;
    std::string defaultParaStyle_, defaultTableStyle_;
    std::string majorFont_, minorFont_;
    std::string tableStyle_;
    bool inTable_ = false;
    std::vector<pugi::xml_node> conditional_;  // the table style's parts that apply to the current cell
    int tableDepth_ = 0;
    static constexpr int kMaxTableDepth = 6;
    ListNumbering numbering_;
    // One entry per open field: false while its code is read, true once its result shows.
    std::vector<bool> fields_;
    // Citation counters for note marks, saved and restored around table measuring.
    int footnotes_ = 0, endnotes_ = 0;
    std::vector<Note> endnoteRefs_;  // in the order the body cites them
    XmlDoc endnotesXml_;
    std::string endnotesPart_;
    bool evenAndOddHeaders_ = false;
    std::vector<pugi::xml_node> inlineBoxes_;  // text boxes that sit in a line, by "#box:N"
    static constexpr double kNoteSeparator = 12;
    std::vector<Note> pendingNotes_;  // referenced by the paragraph being collected
    std::vector<Note> pageNotes_;     // at the foot of the current page
    double notesHeight_ = 0;
    std::string noteLabel_;           // the label a note's own reference mark shows
    bool footnotesLoaded_ = false;
    XmlDoc footnotesXml_;
    std::string footnotesPart_;
};

}  // namespace

// A new renderer is built for each call, so no layout state carries over between calls.
Result<Canvas> renderDocx(const Package& pkg, const std::string& mainPart, const ScreenshotOptions& opts) {
    return DocxRenderer(pkg, mainPart, opts).run();
}

}  // namespace scx::render
