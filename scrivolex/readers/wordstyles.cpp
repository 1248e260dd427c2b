#include "wordstyles.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace scx {

void WordStyles::load(const Package& pkg, const std::string& mainPart) {
    const Relationship* r = pkg.relationshipOfKind(mainPart, "styles");
    if (!r) return;
    if (auto x = readXml(pkg, r->target)) load(std::move(*x));
}

void WordStyles::load(XmlDoc xml) {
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
        pugi::xml_node ppr = s.child("w:pPr");
        pugi::xml_node numPr = ppr.child("w:numPr");
        st.numId = numPr.child("w:numId").attribute("w:val").value();
        st.ilvl = parseInt(numPr.child("w:ilvl").attribute("w:val").value(), -1);
        st.outlineLvl = parseInt(ppr.child("w:outlineLvl").attribute("w:val").value(), -1);
        st.node = s;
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
    auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : &styles_[it->second];
}

int WordStyles::headingLevel(const std::string& styleId) const {
    std::string id = styleId;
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
    if (!*s) return fallback;
    char* end = nullptr;
    double v = std::strtod(s, &end);
    if (end == s || !std::isfinite(v)) return fallback;
    return std::clamp(v, -1e7, 1e7);
}

WordRunProps parseRunProps(pugi::xml_node rpr) {
    WordRunProps p;
    if (!rpr) return p;
    auto toggle = [&](const char* name, std::optional<bool>& out) {
        if (pugi::xml_node n = rpr.child(name)) out = onOff(n);
    };
    toggle("w:b", p.bold);
    toggle("w:i", p.italic);
    toggle("w:strike", p.strike);
    toggle("w:dstrike", p.doubleStrike);
    toggle("w:vanish", p.hidden);
    toggle("w:caps", p.caps);
    if (pugi::xml_node u = rpr.child("w:u")) p.underline = std::string_view(u.attribute("w:val").value()) != "none";
    if (pugi::xml_node v = rpr.child("w:vertAlign")) {
        std::string_view a = v.attribute("w:val").value();
        p.vertical = a == "superscript" ? 1 : a == "subscript" ? -1 : 0;
    }
    if (pugi::xml_node sz = rpr.child("w:sz")) p.size = wordNumber(sz.attribute("w:val"), 22) / 2;
    if (pugi::xml_node f = rpr.child("w:rFonts")) {
        p.hasFonts = true;
        p.font = f.attribute("w:ascii").value();
        p.fontTheme = f.attribute("w:asciiTheme").value();
        p.eastAsiaFont = f.attribute("w:eastAsia").value();
    }
    if (pugi::xml_node c = rpr.child("w:color")) p.color = c.attribute("w:val").value();
    if (pugi::xml_node h = rpr.child("w:highlight")) p.highlight = h.attribute("w:val").value();
    if (pugi::xml_node s = rpr.child("w:shd")) p.shading = s.attribute("w:fill").value();
    p.style = rpr.child("w:rStyle").attribute("w:val").value();
    return p;
}

}  // namespace scx
