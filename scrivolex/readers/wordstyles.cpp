/*
 * Turns Word's styles part into WordStyle records, kept in part order with an index by id, and
 * parses w:rPr and w:pPr elements into records whose members are set only when the markup says so.
 * load keeps the parsed document in xml_ because the records' type views and nodes point into it.
 * headingLevel and numbering climb basedOn links from a style and stop after twenty steps, so a
 * loop in the links ends. parseRunProps and parseParaProps read the children in one pass, where
 * the first child of each name wins.
 */
#include "wordstyles.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace scx {

void WordStyles::load(const Package& pkg, const std::string& mainPart) {
    // With no styles relationship, or a part readXml yields nothing for, the object stays empty:
    // find gives null and the defaults stay empty.
    const Relationship* r = pkg.relationshipOfKind(mainPart, "styles");
    if (!r) return;
    if (auto x = readXml(pkg, r->target)) load(std::move(*x));
}

void WordStyles::load(XmlDoc xml) {
    // The document is stored before anything is read from it, because type, node, defaultRPr_ and
    // defaultPPr_ all refer into it.
    xml_ = std::move(xml);
    pugi::xml_node root = xml_->document_element();
    pugi::xml_node dd = root.child("w:docDefaults");
    defaultRPr_ = dd.child("w:rPrDefault").child("w:rPr");
    defaultPPr_ = dd.child("w:pPrDefault").child("w:pPr");
    for (pugi::xml_node s : root.children("w:style")) {
        WordStyle st;
        st.id = s.attribute("w:styleId").value();
        st.name = s.child("w:name").attribute("w:val").value();
        st.basedOn = s.child("w:basedOn").attribute("w:val").value();
        st.type = s.attribute("w:type").value();
        st.isDefault = s.attribute("w:default").as_bool();
        WordParaProps pp = parseParaProps(s.child("w:pPr"));
        st.numId = pp.numId.value_or("");
        st.ilvl = pp.ilvl.value_or(-1);
        st.outlineLvl = pp.outlineLvl;
        st.node = s;
        // When several paragraph or table styles claim to be the default, the last one in the part
        // wins.
        if (st.isDefault) {
            if (st.type == "paragraph") defaultParagraph_ = st.id;
            else if (st.type == "table") defaultTable_ = st.id;
        }
        styles_.push_back(std::move(st));
    }
    // Keys point into the records, so the map is made once they stay put.
    for (size_t i = 0; i < styles_.size(); ++i) byId_[styles_[i].id] = i;
}

const WordStyle* WordStyles::find(std::string_view id) const {
    // With repeated ids the map holds the last record's index, since each assignment overwrites
    // the one before.
    auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : &styles_[it->second];
}

int WordStyles::headingLevel(const std::string& styleId) const {
    std::string id = styleId;
    // Each step checks one style and then moves to its base. A name that lowerAscii turns into
    // "heading N" with a single digit 1–9 gives N; failing that, an outline level 0–8 gives the
    // level plus 1. For example, "Title" with w:outlineLvl 0 gives 1, while "heading 10" fails the
    // length test. A missing style, an empty base or twenty steps give 0.
    for (int guard = 0; guard < 20 && !id.empty(); ++guard) {
        const WordStyle* s = find(id);
        if (!s) break;
        std::string lname = lowerAscii(s->name);
        if (lname.starts_with("heading ") && lname.size() == 9 && lname[8] >= '1' && lname[8] <= '9') return lname[8] - '0';
        if (s->outlineLvl >= 0 && s->outlineLvl < 9) return s->outlineLvl + 1;
        id = s->basedOn;
    }
    return 0;
}

void WordStyles::numbering(const std::string& styleId, std::string& numId, int& ilvl) const {
    std::string id = styleId;
    // The nearest style in the chain with a list id decides. Its ilvl is copied only when the
    // caller's is still negative. If no style has a list id, numId and ilvl are left as they came.
    for (int guard = 0; guard < 20 && !id.empty(); ++guard) {
        const WordStyle* s = find(id);
        if (!s) return;
        if (!s->numId.empty()) {
            numId = s->numId;
            if (ilvl < 0) ilvl = s->ilvl;
            return;
        }
        id = s->basedOn;
    }
}

double wordNumber(pugi::xml_attribute a, double fallback) {
    const char* s = a.value();
    // strtod reads only the leading number, so "12pt" gives 12. No number at all, infinity or NaN
    // give the fallback, and large values are held to ±1e7.
    if (!*s) return fallback;
    char* end = nullptr;
    double v = std::strtod(s, &end);
    if (end == s || !std::isfinite(v)) return fallback;
    return std::clamp(v, -1e7, 1e7);
}

WordRunProps parseRunProps(pugi::xml_node rpr) {
    WordRunProps p;
    if (!rpr) return p;
    // One pass over the children: a run's properties are read once per run,
    // and a lookup by name per property walked the list fifteen times. As with
    // a lookup, the first element of a name counts.
    uint32_t seen = 0;
    // seen has one bit per property. first(bit) reports whether that bit was still clear and then
    // sets it, so a second w:b is ignored.
    auto first = [&](int bit) {
        bool fresh = !(seen & (1u << bit));
        seen |= 1u << bit;
        return fresh;
    };
    for (pugi::xml_node n = rpr.first_child(); n; n = n.next_sibling()) {
        std::string_view name = n.name();
        if (!name.starts_with("w:")) continue;
        name.remove_prefix(2);
        if (name == "b") {
            if (first(0)) p.bold = onOff(n);
        } else if (name == "i") {
            if (first(1)) p.italic = onOff(n);
        } else if (name == "strike") {
            if (first(2)) p.strike = onOff(n);
        } else if (name == "dstrike") {
            if (first(3)) p.doubleStrike = onOff(n);
        } else if (name == "vanish") {
            if (first(4)) p.hidden = onOff(n);
        } else if (name == "caps") {
            if (first(5)) p.caps = onOff(n);
        } else if (name == "u") {
            // Any w:u whose w:val is not "none" turns underline on, including a w:u with no w:val
            // at all.
            if (first(6)) p.underline = std::string_view(n.attribute("w:val").value()) != "none";
        } else if (name == "vertAlign") {
            if (!first(7)) continue;
            std::string_view a = n.attribute("w:val").value();
            p.vertical = a == "superscript" ? 1 : a == "subscript" ? -1 : 0;
        } else if (name == "sz") {
            // w:sz is in half-points, so w:val="24" gives 12 pt. A missing or unreadable value
            // falls back to 22, which gives 11 pt.
            if (first(8)) p.size = wordNumber(n.attribute("w:val"), 22) / 2;
        } else if (name == "rFonts") {
            // hasFonts records that the element was present even when all three names are empty.
            if (!first(9)) continue;
            p.hasFonts = true;
            p.font = n.attribute("w:ascii").value();
            p.fontTheme = n.attribute("w:asciiTheme").value();
            p.eastAsiaFont = n.attribute("w:eastAsia").value();
        } else if (name == "color") {
            if (first(10)) p.color = n.attribute("w:val").value();
        } else if (name == "highlight") {
            if (first(11)) p.highlight = n.attribute("w:val").value();
        } else if (name == "shd") {
            if (first(12)) p.shading = n.attribute("w:fill").value();
        } else if (name == "rStyle") {
            if (first(13)) p.style = n.attribute("w:val").value();
        }
    }
    return p;
}

WordParaProps parseParaProps(pugi::xml_node ppr) {
    WordParaProps p;
    if (!ppr) return p;
    // One pass, first of a name counts: as parseRunProps, read once per paragraph.
    uint32_t seen = 0;
    auto first = [&](int bit) {
        bool fresh = !(seen & (1u << bit));
        seen |= 1u << bit;
        return fresh;
    };
    for (pugi::xml_node n = ppr.first_child(); n; n = n.next_sibling()) {
        std::string_view name = n.name();
        if (!name.starts_with("w:")) continue;
        name.remove_prefix(2);
        if (name == "pStyle") {
            if (first(0)) p.style = n.attribute("w:val").value();
        } else if (name == "jc") {
            if (first(1)) p.jc = n.attribute("w:val").value();
        } else if (name == "outlineLvl") {
            if (first(2)) p.outlineLvl = parseInt(n.attribute("w:val").value(), -1);
        } else if (name == "numPr") {
            if (!first(3)) continue;
            if (pugi::xml_node id = n.child("w:numId")) p.numId = id.attribute("w:val").value();
            if (pugi::xml_node l = n.child("w:ilvl")) p.ilvl = parseInt(l.attribute("w:val").value(), -1);
        } else if (name == "ind") {
            if (!first(4)) continue;
            // w:left and w:right win over w:start and w:end when both forms are present. A hanging
            // indent wins over w:firstLine and is stored negated: w:hanging="360" gives firstLine
            // -360.
            auto side = [&](const char* a, const char* b, std::optional<double>& out) {
                if (n.attribute(a)) out = wordNumber(n.attribute(a));
                else if (n.attribute(b)) out = wordNumber(n.attribute(b));
            };
            side("w:left", "w:start", p.indStart);
            side("w:right", "w:end", p.indEnd);
            if (n.attribute("w:hanging")) p.firstLine = -wordNumber(n.attribute("w:hanging"));
            else if (n.attribute("w:firstLine")) p.firstLine = wordNumber(n.attribute("w:firstLine"));
        } else if (name == "spacing") {
            if (!first(5)) continue;
            if (n.attribute("w:before")) p.before = wordNumber(n.attribute("w:before"));
            if (n.attribute("w:after")) p.after = wordNumber(n.attribute("w:after"));
            // beforeAuto can come from a child element or from the attribute; afterAuto comes from
            // the attribute only.
            p.beforeAuto = onOff(n.child("w:beforeAutospacing")) || n.attribute("w:beforeAutospacing").as_bool();
            p.afterAuto = n.attribute("w:afterAutospacing").as_bool();
            if (n.attribute("w:line")) {
                // An unreadable w:line becomes 240. The rule is kept as written, and is empty when
                // absent.
                p.line = wordNumber(n.attribute("w:line"), 240);
                p.lineRule = n.attribute("w:lineRule").value();
            }
        } else if (name == "pageBreakBefore") {
            if (first(6)) p.pageBreakBefore = onOff(n);
        } else if (name == "contextualSpacing") {
            if (first(7)) p.contextualSpacing = onOff(n);
        } else if (name == "shd") {
            if (first(8)) p.shading = n.attribute("w:fill").value();
        } else if (name == "tabs") {
            if (!first(9)) continue;
            for (pugi::xml_node t : n.children("w:tab"))
                if (std::string_view(t.attribute("w:val").value()) != "clear") p.tabs.push_back(wordNumber(t.attribute("w:pos")));
        } else if (name == "rPr") {
            if (first(10)) p.rPr = n;
        } else if (name == "sectPr") {
            if (first(11)) p.sectPr = n;
        }
    }
    return p;
}

}  // namespace scx
