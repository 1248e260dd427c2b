// PowerPoint reader: slides in presentation order with their shapes (group
// transforms applied, placeholder positions inherited from layout and master),
// tables, charts, SmartArt, notes and comments.
#include <cstring>
#include <map>

#include "../xml.h"
#include "drawing.h"
#include "officeparts.h"
#include "reader.h"

namespace scx {
namespace {

// A position and size from an a:xfrm, in the file's own units. known is false when the element or
// its a:off is absent, and apply, setBox and the placeholder fallback all check it before using
// the numbers.
struct Box {
    int64_t x = 0, y = 0, cx = 0, cy = 0;
    bool known = false;
};

// Maps child coordinates of a group into slide coordinates.
struct Transform {
    // Per axis, a child coordinate c maps to o + (c - ch) * s. The defaults are the identity,
    // which is what a slide's top-level shapes get.
    double sx = 1, sy = 1;
    int64_t ox = 0, oy = 0, chx = 0, chy = 0;
    // Worked example: ox=1000, chx=0, sx=0.5 and a child with x=400, cx=200 give x=1000+200=1200
    // and cx=100. Casts truncate toward zero. An unknown box is returned as it is, so no zero box
    // is produced for it.
    Box apply(Box b) const {
        if (!b.known) return b;
        Box r;
        r.x = ox + static_cast<int64_t>((b.x - chx) * sx);
        r.y = oy + static_cast<int64_t>((b.y - chy) * sy);
        r.cx = static_cast<int64_t>(b.cx * sx);
        r.cy = static_cast<int64_t>(b.cy * sy);
        r.known = true;
        return r;
    }
};

// A missing a:off makes the box unknown. A missing a:ext still yields a known box, with cx and cy
// left at 0.
Box readXfrm(pugi::xml_node xfrm) {
    Box b;
    if (!xfrm) return b;
    pugi::xml_node off = xfrm.child("a:off"), ext = xfrm.child("a:ext");
    if (!off) return b;
    b.x = off.attribute("x").as_llong();
    b.y = off.attribute("y").as_llong();
    b.cx = ext.attribute("cx").as_llong();
    b.cy = ext.attribute("cy").as_llong();
    b.known = true;
    return b;
}

struct PlaceholderKey {
    std::string type, idx;
};

// Reads one presentation through run. part_ names the part whose relationships resolve r:id
// values, and layoutPart_ and masterPart_ are the current slide's fallbacks for placeholder
// positions; readSlide resets all three for each slide.
class PptxReader {
public:
    PptxReader(const Package& pkg, const std::string& main, Document& doc) : pkg_(pkg), main_(main), doc_(doc) {}

    // Comment authors are loaded before any slide, so readComments can map ids to names. Slides
    // are numbered from 1 in the order slideParts gives.
    Status run() {
        auto x = readXml(pkg_, main_);
        if (!x) return std::unexpected(x.error());
        pugi::xml_node root = (*x)->document_element();
        if (localName(root) != "presentation")
            return fail("the main part " + main_ + " is not a PowerPoint presentation (root <" + std::string(root.name()) + ">)");
        pugi::xml_node size = root.child("p:sldSz");
        if (size) {
            doc_.root->set("slide-width", size.attribute("cx").value());
            doc_.root->set("slide-height", size.attribute("cy").value());
        }
        // A later author with the same id overwrites the earlier name. An author part that cannot
        // be read is skipped without an issue.
        if (const Relationship* ca = pkg_.relationshipOfKind(main_, "commentAuthors"); ca && !ca->external)
            if (auto ax = readXml(pkg_, ca->target))
                for (pugi::xml_node a : (*ax)->document_element().children())
                    authors_[a.attribute("id").value()] = a.attribute("name").value();
        int index = 0;
        for (const std::string& part : slideParts(pkg_, main_, root)) {
            ++index;
            Element& slide = doc_.root->add("slide");
            slide.set("index", std::to_string(index));
            // The slide element is kept, with only its index, so the indexes still match
            // presentation order while the error points at it.
            if (part.empty() || !pkg_.has(part)) {
                doc_.issues.push_back({"error", "missing-part", "slide " + std::to_string(index) + " has no part in the package", slide.path()});
                continue;
            }
            readSlide(part, slide);
        }
        return {};
    }

private:
    // Positions of a layout's or master's placeholders, by type and by index.
    struct Placeholders {
        // emplace keeps the first placeholder seen for each type and each idx; later duplicates
        // are ignored.
        std::map<std::string, Box> byType, byIdx;
        std::string name;
    };

    // Parsed once per part and memoized in cache_. An unreadable part is cached as an empty entry,
    // so it is not read again. The returned reference stays valid because inserting into a
    // std::map moves no existing element.
    const Placeholders& placeholders(const std::string& part) {
        auto it = cache_.find(part);
        if (it != cache_.end()) return it->second;
        Placeholders ph;
        if (auto x = readXml(pkg_, part)) {
            pugi::xml_node cSld = (*x)->document_element().child("p:cSld");
            ph.name = cSld.attribute("name").value();
            // The first child of each tree node is taken as its non-visual properties element.
            // Placeholders with no xfrm are skipped, so a lookup can fall through to the master's
            // box.
            for (pugi::xml_node sp : cSld.child("p:spTree").children()) {
                pugi::xml_node nv = sp.first_child();
                pugi::xml_node p = nv.child("p:nvPr").child("p:ph");
                if (!p) continue;
                Box b = readXfrm(sp.child("p:spPr").child("a:xfrm"));
                if (!b.known) continue;
                std::string type = p.attribute("type").value();
                // A missing type means "body", as in shape, so that the keys on both sides match.
                if (type.empty()) type = "body";
                ph.byType.emplace(type, b);
                if (p.attribute("idx")) ph.byIdx.emplace(p.attribute("idx").value(), b);
            }
        }
        return cache_.emplace(part, std::move(ph)).first->second;
    }

    // Looks in the layout, then the master. Within each, a matching idx wins, then the exact type,
    // then the mapped type (ctrTitle to title, subTitle to body). Example: a ctrTitle with no idx
    // on a layout that has only "title" gets the layout's title box. Returns an unknown box when
    // nothing matches.
    Box inherited(const std::string& type, const std::string& idx) {
        for (const std::string* part : {&layoutPart_, &masterPart_}) {
            if (part->empty()) continue;
            const Placeholders& ph = placeholders(*part);
            if (!idx.empty())
                if (auto it = ph.byIdx.find(idx); it != ph.byIdx.end()) return it->second;
            std::string t = type == "ctrTitle" ? "title" : type == "subTitle" ? "body" : type;
            if (auto it = ph.byType.find(type); it != ph.byType.end()) return it->second;
            if (auto it = ph.byType.find(t); it != ph.byType.end()) return it->second;
        }
        return {};
    }

    // part_ is set first so relationship lookups made while reading shapes use this slide.
    // Clearing the layout and master keeps a previous slide's fallbacks from applying here.
    void readSlide(const std::string& part, Element& slide) {
        slide.set("part", part);
        part_ = part;
        layoutPart_.clear();
        masterPart_.clear();
        if (const Relationship* l = pkg_.relationshipOfKind(part, "slideLayout"); l && !l->external) {
            layoutPart_ = l->target;
            slide.setIf("layout", placeholders(layoutPart_).name);
            if (const Relationship* m = pkg_.relationshipOfKind(layoutPart_, "slideMaster"); m && !m->external)
                masterPart_ = m->target;
        }
        auto x = readXml(pkg_, part);
        if (!x) {
            doc_.issues.push_back({"error", "unreadable-part", x.error().message, slide.path()});
            return;
        }
        pugi::xml_node root = (*x)->document_element();
        if (std::string_view(root.attribute("show").value()) == "0") slide.set("hidden", "true");
        shapes(root.child("p:cSld").child("p:spTree"), slide, Transform{});
        // The title: the first title placeholder's text.
        for (auto& c : slide.children) {
            std::string_view ph = c->get("placeholder");
            if (c->type == "shape" && (ph == "title" || ph == "ctrTitle")) {
                std::string t;
                for (auto& p : c->children) {
                    std::string s = p->allText();
                    if (s.empty()) continue;
                    t += (t.empty() ? "" : " ") + s;
                }
                slide.setIf("title", t);
                break;
            }
        }
        // Notes and comments are read after the shapes, so they follow them among the slide's
        // children.
        if (const Relationship* n = pkg_.relationshipOfKind(part, "notesSlide"); n && !n->external) readNotes(n->target, slide);
        for (auto& r : pkg_.relationships(part))
            if (!r.external && r.kind() == "comments") readComments(r.target, slide);
    }

    // Nothing is written for an unknown box, rather than zeros.
    void setBox(Element& e, const Box& b) {
        if (!b.known) return;
        e.set("x", std::to_string(b.x));
        e.set("y", std::to_string(b.y));
        e.set("cx", std::to_string(b.cx));
        e.set("cy", std::to_string(b.cy));
    }

    // Elements of any other name are ignored. For mc:AlternateContent, the branch alternateChoice
    // returns is read with the same output and transform.
    void shapes(pugi::xml_node tree, Element& out, const Transform& tf) {
        for (pugi::xml_node n : tree.children()) {
            std::string_view name = n.name();
            if (name == "p:sp") shape(n, out, tf);
            else if (name == "p:grpSp") group(n, out, tf);
            else if (name == "p:graphicFrame") frame(n, out, tf);
            else if (name == "p:pic") picture(n, out, tf);
            else if (name == "mc:AlternateContent") {
                shapes(alternateChoice(n), out, tf);
            }
        }
    }

    static void identity(pugi::xml_node nv, Element& e) {
        pugi::xml_node c = nv.child("p:cNvPr");
        e.setIf("id", c.attribute("id").value());
        e.setIf("name", c.attribute("name").value());
    }

    // A placeholder without its own xfrm takes its box from the layout or master. The box then
    // goes through the group transform like any other shape.
    void shape(pugi::xml_node sp, Element& out, const Transform& tf) {
        Element& e = out.add("shape");
        pugi::xml_node nv = sp.child("p:nvSpPr");
        identity(nv, e);
        pugi::xml_node ph = nv.child("p:nvPr").child("p:ph");
        std::string type, idx;
        if (ph) {
            type = ph.attribute("type").value();
            if (type.empty()) type = "body";
            idx = ph.attribute("idx").value();
            e.set("placeholder", type);
        }
        Box b = readXfrm(sp.child("p:spPr").child("a:xfrm"));
        if (!b.known && ph) b = inherited(type, idx);
        setBox(e, tf.apply(b));
        std::string alt = nv.child("p:cNvPr").attribute("descr").value();
        e.setIf("alt", alt);
        textBody(sp.child("p:txBody"), e);
    }

    // Every a:p yields a paragraph element, even an empty one. level is written only when it is
    // above 0. A bullet is the a:buChar character, or "#" for automatic numbering. Link targets
    // resolve against part_, which is why readNotes switches it.
    void textBody(pugi::xml_node body, Element& out) {
        for (pugi::xml_node p : body.children("a:p")) {
            Element& para = out.add("paragraph");
            pugi::xml_node ppr = p.child("a:pPr");
            int level = ppr.attribute("lvl").as_int();
            if (level > 0) para.set("level", std::to_string(level));
            if (pugi::xml_node bu = ppr.child("a:buChar")) para.set("bullet", bu.attribute("char").value());
            else if (ppr.child("a:buAutoNum")) para.set("bullet", "#");
            for (pugi::xml_node r : p.children()) {
                std::string_view rn = r.name();
                if (rn == "a:r" || rn == "a:fld") {
                    std::string text = r.child("a:t").child_value();
                    pugi::xml_node rpr = r.child("a:rPr");
                    pugi::xml_node link = rpr.child("a:hlinkClick");
                    Element* target = &para;
                    // A linked run is placed inside its own hyperlink element. href is left out
                    // when the id has no relationship in the current part.
                    if (link) {
                        Element& h = para.add("hyperlink");
                        if (const Relationship* rel = pkg_.relationship(part_, link.attribute("r:id").value()))
                            h.set("href", rel->target);
                        target = &h;
                    }
                    Element& run = target->add("run");
                    if (rpr.attribute("b").as_bool()) run.set("bold", "true");
                    if (rpr.attribute("i").as_bool()) run.set("italic", "true");
                    std::string_view u = rpr.attribute("u").value();
                    // Any underline value other than "none" counts as underlined. Likewise, any
                    // strike value other than "noStrike" counts as struck.
                    if (!u.empty() && u != "none") run.set("underline", "true");
                    std::string_view st = rpr.attribute("strike").value();
                    if (!st.empty() && st != "noStrike") run.set("strike", "true");
                    if (rn == "a:fld") run.set("field", r.attribute("type").value());
                    run.text = std::move(text);
                } else if (rn == "a:br") {
                    para.add("run").text = "\n";
                } else if (rn == "a14:m" || rn == "mc:AlternateContent") {
                    // A whole m:oMathPara is preferred over a single m:oMath, so a display block
                    // is not reduced to its first equation.
                    pugi::xml_node m = findDescendant(r, "m:oMathPara");
                    if (!m) m = findDescendant(r, "m:oMath");
                    if (m) {
                        Element& math = para.add("math");
                        math.text = mathText(m);
                        math.setIf("latex", mathLatex(m));
                    }
                }
            }
        }
    }

    // Example: the parent is the identity, and the group has off (1000,2000), ext (400,400), chOff
    // (0,0) and chExt (800,800). That gives sx=0.5 and inner ox=1000, so a child at x=800 lands at
    // 1000+400=1400. A zero or missing chExt gives a scale of 1. A group without an xfrm passes
    // the parent's transform on unchanged.
    void group(pugi::xml_node g, Element& out, const Transform& tf) {
        Element& e = out.add("group");
        identity(g.child("p:nvGrpSpPr"), e);
        pugi::xml_node xfrm = g.child("p:grpSpPr").child("a:xfrm");
        Box b = readXfrm(xfrm);
        setBox(e, tf.apply(b));
        Transform inner = tf;
        if (b.known) {
            pugi::xml_node chOff = xfrm.child("a:chOff"), chExt = xfrm.child("a:chExt");
            Transform local;
            local.ox = b.x;
            local.oy = b.y;
            local.chx = chOff.attribute("x").as_llong();
            local.chy = chOff.attribute("y").as_llong();
            int64_t cw = chExt.attribute("cx").as_llong(), ch = chExt.attribute("cy").as_llong();
            local.sx = cw > 0 ? static_cast<double>(b.cx) / static_cast<double>(cw) : 1;
            local.sy = ch > 0 ? static_cast<double>(b.cy) / static_cast<double>(ch) : 1;
            // Compose: child -> group space -> parent's space.
            inner.ox = tf.ox + static_cast<int64_t>((local.ox - tf.chx) * tf.sx);
            inner.oy = tf.oy + static_cast<int64_t>((local.oy - tf.chy) * tf.sy);
            inner.chx = local.chx;
            inner.chy = local.chy;
            inner.sx = tf.sx * local.sx;
            inner.sy = tf.sy * local.sy;
        }
        shapes(g, e, inner);
    }

    // Only tables, charts and SmartArt produce output. The child count before and after shows
    // whether something was added, and only the last added element gets the frame's id, name and
    // box. If nothing was added, for example for an external target, the frame leaves no element.
    void frame(pugi::xml_node f, Element& out, const Transform& tf) {
        Box b = readXfrm(f.child("p:xfrm"));
        pugi::xml_node data = f.child("a:graphic").child("a:graphicData");
        size_t before = out.children.size();
        if (pugi::xml_node tbl = data.child("a:tbl")) {
            table(tbl, out);
        } else if (pugi::xml_node ch = findDescendant(data, "c:chart")) {
            if (const Relationship* r = pkg_.relationship(part_, ch.attribute("r:id").value()); r && !r->external)
                readChart(pkg_, r->target, out);
        } else if (pugi::xml_node dg = findDescendant(data, "dgm:relIds")) {
            if (const Relationship* r = pkg_.relationship(part_, dg.attribute("r:dm").value()); r && !r->external)
                readSmartArt(pkg_, r->target, out);
        }
        if (out.children.size() > before) {
            Element& e = *out.children.back();
            identity(f.child("p:nvGraphicFramePr"), e);
            setBox(e, tf.apply(b));
        }
    }

    // colspan and rowspan are written only when above 1. Cells covered by a merge are marked
    // "continue" and still carry their own text.
    void table(pugi::xml_node tbl, Element& out) {
        Element& t = out.add("table");
        for (pugi::xml_node tr : tbl.children("a:tr")) {
            Element& row = t.add("row");
            for (pugi::xml_node tc : tr.children("a:tc")) {
                Element& cell = row.add("cell");
                int gs = tc.attribute("gridSpan").as_int(1), rs = tc.attribute("rowSpan").as_int(1);
                if (gs > 1) cell.set("colspan", std::to_string(gs));
                if (rs > 1) cell.set("rowspan", std::to_string(rs));
                if (tc.attribute("hMerge").as_bool() || tc.attribute("vMerge").as_bool()) cell.set("merged", "continue");
                textBody(tc.child("a:txBody"), cell);
            }
        }
    }

    // alt is always set, even when empty. The target is the blip's embed relationship, resolved
    // against the current part.
    void picture(pugi::xml_node pic, Element& out, const Transform& tf) {
        Element& e = out.add("image");
        pugi::xml_node c = pic.child("p:nvPicPr").child("p:cNvPr");
        e.set("alt", c.attribute("descr").value());
        e.setIf("name", c.attribute("name").value());
        e.setIf("id", c.attribute("id").value());
        setBox(e, tf.apply(readXfrm(pic.child("p:spPr").child("a:xfrm"))));
        if (pugi::xml_node blip = findDescendant(pic, "a:blip"))
            if (const Relationship* r = pkg_.relationship(part_, blip.attribute("r:embed").value())) e.set("target", r->target);
    }

    // part_ is switched so that link ids in the notes resolve against the notes part's
    // relationships, and it is restored afterwards. A notes element is added whenever the part
    // reads, even if it gives no text.
    void readNotes(const std::string& part, Element& slide) {
        auto x = readXml(pkg_, part);
        if (!x) return;
        Element& notes = slide.add("notes");
        std::string saved = part_;
        part_ = part;
        for (pugi::xml_node sp : (*x)->document_element().child("p:cSld").child("p:spTree").children("p:sp")) {
            pugi::xml_node ph = sp.child("p:nvSpPr").child("p:nvPr").child("p:ph");
            std::string_view type = ph.attribute("type").value();
            // Shapes that are not placeholders are kept. A placeholder is read only if its type
            // attribute is literally "body"; one with no type attribute is skipped.
            if (ph && type != "body") continue;  // slide image, number, header/footer placeholders
            textBody(sp.child("p:txBody"), notes);
        }
        part_ = saved;
    }

    // Every child of the root becomes a comment. An authorId with no known name is kept as the raw
    // id. The text comes from p:text, or failing that from all a:t text.
    void readComments(const std::string& part, Element& slide) {
        auto x = readXml(pkg_, part);
        if (!x) return;
        for (pugi::xml_node c : (*x)->document_element().children()) {
            Element& e = slide.add("comment");
            std::string author = c.attribute("authorId").value();
            if (auto it = authors_.find(author); it != authors_.end()) author = it->second;
            e.setIf("author", author);
            e.setIf("date", c.attribute("dt").value());
            e.text = c.child("p:text").child_value();
            if (e.text.empty()) e.text = collectText(c, "a:t");
        }
    }

    const Package& pkg_;
    std::string main_;
    Document& doc_;
    // part_ is the part used to resolve r:id values. It is the slide's, or the notes part's while
    // readNotes runs.
    std::string part_, layoutPart_, masterPart_;
    std::map<std::string, Placeholders> cache_;
    std::map<std::string, std::string> authors_;  // comment author id -> name
};

}  // namespace

// A fresh reader per call, so the caches and author names never carry over between documents.
Status readPptx(const Package& pkg, const std::string& mainPart, Document& doc, const ReadOptions&) {
    return PptxReader(pkg, mainPart, doc).run();
}

}  // namespace scx
