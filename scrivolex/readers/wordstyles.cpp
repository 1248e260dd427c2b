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
        WordParaProps pp = parseParaProps(s.child("w:pPr"));
        st.numId = pp.numId.value_or("");
        st.ilvl = pp.ilvl.value_or(-1);
        st.outlineLvl = pp.outlineLvl;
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

WordParaProps parseParaProps(pugi::xml_node ppr) {
    WordParaProps p;
    if (!ppr) return p;
    p.style = ppr.child("w:pStyle").attribute("w:val").value();
    if (pugi::xml_node jc = ppr.child("w:jc")) p.jc = jc.attribute("w:val").value();
    p.outlineLvl = parseInt(ppr.child("w:outlineLvl").attribute("w:val").value(), -1);
    if (pugi::xml_node numPr = ppr.child("w:numPr")) {
        if (pugi::xml_node n = numPr.child("w:numId")) p.numId = n.attribute("w:val").value();
        if (pugi::xml_node n = numPr.child("w:ilvl")) p.ilvl = parseInt(n.attribute("w:val").value(), -1);
    }
    if (pugi::xml_node ind = ppr.child("w:ind")) {
        auto side = [&](const char* a, const char* b, std::optional<double>& out) {
            if (ind.attribute(a)) out = wordNumber(ind.attribute(a));
            else if (ind.attribute(b)) out = wordNumber(ind.attribute(b));
        };
        side("w:left", "w:start", p.indStart);
        side("w:right", "w:end", p.indEnd);
        if (ind.attribute("w:hanging")) p.firstLine = -wordNumber(ind.attribute("w:hanging"));
        else if (ind.attribute("w:firstLine")) p.firstLine = wordNumber(ind.attribute("w:firstLine"));
    }
    if (pugi::xml_node sp = ppr.child("w:spacing")) {
        if (sp.attribute("w:before")) p.before = wordNumber(sp.attribute("w:before"));
        if (sp.attribute("w:after")) p.after = wordNumber(sp.attribute("w:after"));
        p.beforeAuto = onOff(sp.child("w:beforeAutospacing")) || sp.attribute("w:beforeAutospacing").as_bool();
        p.afterAuto = sp.attribute("w:afterAutospacing").as_bool();
        if (sp.attribute("w:line")) {
            p.line = wordNumber(sp.attribute("w:line"), 240);
            p.lineRule = sp.attribute("w:lineRule").value();
        }
    }
    if (pugi::xml_node n = ppr.child("w:pageBreakBefore")) p.pageBreakBefore = onOff(n);
    if (pugi::xml_node n = ppr.child("w:contextualSpacing")) p.contextualSpacing = onOff(n);
    if (pugi::xml_node shd = ppr.child("w:shd")) p.shading = shd.attribute("w:fill").value();
    for (pugi::xml_node t : ppr.child("w:tabs").children("w:tab"))
        if (std::string_view(t.attribute("w:val").value()) != "clear") p.tabs.push_back(wordNumber(t.attribute("w:pos")));
    p.rPr = ppr.child("w:rPr");
    p.sectPr = ppr.child("w:sectPr");
    return p;
}

}  // namespace scx
