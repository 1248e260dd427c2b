#pragma once
// CSS-like selectors over the model: types, *, [attr], [attr=v], [attr^=v],
// [attr$=v], [attr*=v], :contains("text"), :nth-child(n), :first-child,
// :last-child, :empty, descendant and child combinators, comma groups.
#include <string>
#include <vector>

#include "model.h"
#include "result.h"

namespace scx {

struct SelectorAttr {
    std::string name;
    char op = 0;  // 0 presence, '=', '^', '$', '*'
    std::string value;
};

struct SelectorPseudo {
    std::string name;  // "contains", "nth-child", "first-child", "last-child", "empty"
    std::string arg;
    int a = 0, b = 0;  // nth-child(an+b)
};

struct Compound {
    std::string type;  // "" or "*" for any
    std::vector<SelectorAttr> attrs;
    std::vector<SelectorPseudo> pseudos;
    char combinator = 0;  // how it relates to the previous compound: ' ' descendant, '>' child
};

using ComplexSelector = std::vector<Compound>;
using Selector = std::vector<ComplexSelector>;  // comma group

// A bad selector gives an error naming the position (1-based character).
Result<Selector> parseSelector(const std::string& text);
std::vector<const Element*> matchAll(const Selector& sel, const Element& root);

std::string queryJson(const std::string& selector, const std::vector<const Element*>& found);
std::string queryView(const std::vector<const Element*>& found);

}  // namespace scx
