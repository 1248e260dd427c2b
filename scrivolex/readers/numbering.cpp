/*
 * Reads a document's list definitions once and then numbers its list items as they are met. load
 * fills two maps from the numbering part: abstract definitions of nine levels each, and the lists
 * that point at one of them and may override its levels or starts. level and levelOfStyle only
 * look things up, while next changes the shared counters in state_. Those counters are kept per
 * abstract definition, so the order of next calls is the reading order of the items. load must run
 * first; until it does, every lookup fails and next returns "".
 */
#include "numbering.h"

#include <algorithm>
#include <cstdlib>

namespace scx {
namespace {

// Reads one w:lvl element. Anything it lacks keeps ListLevel's defaults; fmt is assigned only when
// w:numFmt exists, so a level without one stays "decimal". pPr and rPr are node handles into xml_
// and are valid only while that document lives.
ListLevel parseLevel(pugi::xml_node l) {
    ListLevel lv;
    lv.start = parseInt(l.child("w:start").attribute("w:val").value(), 1);
    if (l.child("w:numFmt")) lv.fmt = l.child("w:numFmt").attribute("w:val").value();
    lv.text = l.child("w:lvlText").attribute("w:val").value();
    lv.isLgl = onOff(l.child("w:isLgl"));
    lv.pStyle = l.child("w:pStyle").attribute("w:val").value();
    // An lvlRestart outside -1..9 is clamped: a value of 12 becomes 9, and a negative or
    // unreadable value becomes -1, the "level above" default.
    if (pugi::xml_node r = l.child("w:lvlRestart")) lv.restartAfter = std::clamp(parseInt(r.attribute("w:val").value(), -1), -1, 9);
    lv.pPr = l.child("w:pPr");
    lv.rPr = l.child("w:rPr");
    return lv;
}

}  // namespace

// Returns early, leaving the maps as they were, when the main part has no numbering relationship
// or its XML cannot be read.
void ListNumbering::load(const Package& pkg, const std::string& mainPart) {
    const Relationship* r = pkg.relationshipOfKind(mainPart, "numbering");
    if (!r) return;
    auto x = readXml(pkg, r->target);
    if (!x) return;
    // The document is stored before any nodes are taken from it, so the pPr and rPr handles point
    // into the copy that xml_ keeps.
    xml_ = std::move(*x);
    pugi::xml_node root = xml_->document_element();
    for (pugi::xml_node a : root.children("w:abstractNum")) {
        // A fresh array for each definition: a level the definition does not give stays a default
        // ListLevel (start 1, decimal, empty text), not a gap.
        std::array<ListLevel, 9> levels;
        for (pugi::xml_node l : a.children("w:lvl")) {
            int i = parseInt(l.attribute("w:ilvl").value(), -1);
            // A missing or unreadable ilvl parses as -1, and that level is skipped along with any
            // outside 0–8.
            if (i < 0 || i > 8) continue;
            levels[static_cast<size_t>(i)] = parseLevel(l);
        }
        // A repeated abstractNumId replaces the earlier definition.
        abstracts_[a.attribute("w:abstractNumId").value()] = levels;
    }
    for (pugi::xml_node n : root.children("w:num")) {
        Num num;
        num.abstractId = n.child("w:abstractNumId").attribute("w:val").value();
        for (pugi::xml_node o : n.children("w:lvlOverride")) {
            int i = parseInt(o.attribute("w:ilvl").value(), -1);
            if (i < 0 || i > 8) continue;
            if (pugi::xml_node l = o.child("w:lvl")) {
                num.levelOverride[i] = parseLevel(l);
                // A replaced level that names its start begins the list there, as a start override does.
                if (l.child("w:start")) num.startOverride[i] = num.levelOverride[i].start;
            }
            // Read after the replaced level, so an explicit w:startOverride wins over the start of
            // a w:lvl in the same override.
            if (o.child("w:startOverride"))
                num.startOverride[i] = parseInt(o.child("w:startOverride").attribute("w:val").value(), 1);
        }
        // A repeated numId replaces the earlier list.
        nums_[n.attribute("w:numId").value()] = num;
    }
}

const ListLevel* ListNumbering::level(const std::string& numId, int ilvl) const {
    if (ilvl < 0 || ilvl > 8) return nullptr;
    auto nit = nums_.find(numId);
    if (nit == nums_.end()) return nullptr;
    if (auto o = nit->second.levelOverride.find(ilvl); o != nit->second.levelOverride.end()) return &o->second;
    auto ait = abstracts_.find(nit->second.abstractId);
    // An unknown definition gives null. A level the known definition never wrote still gives its
    // default ListLevel.
    return ait == abstracts_.end() ? nullptr : &ait->second[static_cast<size_t>(ilvl)];
}

// Only the abstract definition is searched, not the list's overrides, and the shallowest matching
// level wins. A match at level 0 and no match both return 0.
int ListNumbering::levelOfStyle(const std::string& numId, const std::string& styleId) const {
    auto nit = nums_.find(numId);
    if (nit == nums_.end() || styleId.empty()) return 0;
    auto ait = abstracts_.find(nit->second.abstractId);
    if (ait == abstracts_.end()) return 0;
    for (int i = 0; i < 9; ++i)
        if (ait->second[static_cast<size_t>(i)].pStyle == styleId) return i;
    return 0;
}

std::string ListNumbering::next(const std::string& numId, int ilvl, bool& bullet) {
    bullet = false;
    auto nit = nums_.find(numId);
    if (nit == nums_.end() || ilvl < 0 || ilvl > 8) return {};
    auto ait = abstracts_.find(nit->second.abstractId);
    if (ait == abstracts_.end()) return {};
    const Num& num = nit->second;
    // As level(), without finding the list and its definition again for each level.
    auto levelOf = [&](size_t k) -> const ListLevel& {
        if (auto o = num.levelOverride.find(static_cast<int>(k)); o != num.levelOverride.end()) return o->second;
        return ait->second[k];
    };
    // A level (re)starts at this list's start override, else at its definition's start.
    auto startOf = [&](size_t k) {
        auto o = num.startOverride.find(static_cast<int>(k));
        return o == num.startOverride.end() ? levelOf(k).start : o->second;
    };
    // Lists sharing an abstract definition continue one another's numbering,
    // unless a list restarts a level with startOverride.
    auto& value = state_.value[num.abstractId];
    auto& started = state_.started[num.abstractId];
    // The first time a list is numbered, each of its start overrides is applied once: value
    // becomes start - 1 and the level counts as started, so the increment below gives the start.
    // For example, startOverride 5 at level 0 stores 4, and the first item gets 5.
    if (state_.seen.insert(numId).second)
        for (auto& [lvl, start] : num.startOverride) {
            value[static_cast<size_t>(lvl)] = start - 1;
            started[static_cast<size_t>(lvl)] = true;
        }
    size_t L = static_cast<size_t>(ilvl);
    const ListLevel& lv = levelOf(L);
    // A level that has not started, or was restarted by a shallower item, takes its start;
    // otherwise it counts on from the last item.
    if (!started[L]) {
        value[L] = startOf(L);
        started[L] = true;
    } else {
        ++value[L];
    }
    // Deeper levels restart, unless lvlRestart ties one to a shallower level or to none.
    for (size_t d = L + 1; d < 9; ++d) {
        int after = levelOf(d).restartAfter;
        if (after < 0) after = static_cast<int>(d);
        if (static_cast<int>(L) < after) started[d] = false;
    }
    // The counters have already moved, so a bullet item still restarts deeper levels.
    if (lv.fmt == "bullet") {
        bullet = true;
        return lv.text;
    }
    std::string out;
    const std::string& t = lv.text;
    for (size_t i = 0; i < t.size(); ++i) {
        // Only %1–%9 are placeholders; a '%' followed by anything else is copied as it stands. For
        // example, "%1.%2." at level 1 with counters 3 and 1 gives "3.1.".
        if (t[i] == '%' && i + 1 < t.size() && t[i + 1] >= '1' && t[i + 1] <= '9') {
            size_t k = static_cast<size_t>(t[i + 1] - '1');
            // A placeholder for a level deeper than this item shows 0. A shallower level that has
            // not started shows the start it would take.
            int v = k <= L ? (started[k] ? value[k] : startOf(k)) : 0;
            const std::string& fmt = levelOf(k).fmt;
            // isLgl shows the shallower levels in decimal, and a level formatted as bullet is
            // shown as a decimal number when another level's text refers to it.
            out += formatListNumber(v, (lv.isLgl && k < L) || fmt == "bullet" ? "decimal" : fmt);
            ++i;
        } else {
            out += t[i];
        }
    }
    return out;
}

}  // namespace scx
