#pragma once
// Word list numbering: the definitions in the numbering part and the counters
// that number a document's list items in reading order. The text reader and
// the renderer share it, so a list is numbered alike in every view.
#include <array>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "../package.h"
#include "../xml.h"

namespace scx {

struct ListLevel {
    int start = 1;
    std::string fmt = "decimal";
    std::string text;  // lvlText: "%1.%2." or a bullet character
    bool isLgl = false;
    std::string pStyle;
    // 1-based level whose use restarts this one: -1 the level above (the default),
    // 0 never; a level restarts when any level shallower than this is used.
    int restartAfter = -1;
    pugi::xml_node pPr, rPr;  // the level's paragraph and label formatting
};

class ListNumbering {
public:
    // Reads the main part's numbering part, if it has one.
    void load(const Package& pkg, const std::string& mainPart);

    // The level list numId uses at ilvl (its own override first); null when unknown.
    const ListLevel* level(const std::string& numId, int ilvl) const;
    // The level of numId's definition tied to a paragraph style by w:pStyle, else 0.
    int levelOfStyle(const std::string& numId, const std::string& styleId) const;

    // Advances list numId at level ilvl and gives the new item's label ("1.2.",
    // "a)", "iv."). For a bullet level it is the level's text as written and
    // bullet is set: what a bullet looks like is the caller's choice.
    std::string next(const std::string& numId, int ilvl, bool& bullet);

    // The counters, to be put back after a pass that must not advance them.
    struct State {
        std::map<std::string, std::array<int, 9>> value;  // per abstract definition
        std::map<std::string, std::array<bool, 9>> started;
        std::set<std::string> seen;  // lists whose start overrides are applied
    };
    const State& state() const { return state_; }
    void restore(State s) { state_ = std::move(s); }

private:
    struct Num {
        std::string abstractId;
        std::map<int, int> startOverride;
        std::map<int, ListLevel> levelOverride;  // a whole w:lvl given in w:lvlOverride
    };
    XmlDoc xml_;  // keeps the levels' pPr and rPr alive
    std::map<std::string, std::array<ListLevel, 9>> abstracts_;
    std::map<std::string, Num> nums_;
    State state_;
};

// A list number in one of Word's formats (decimal, lowerRoman, chineseCounting, iroha, …);
// a format with no text form of its own gives decimal. Defined in listformats.cpp.
std::string formatListNumber(int n, std::string_view fmt);
std::string romanNumeral(int n, bool upper);

}  // namespace scx
