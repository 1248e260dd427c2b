// Office Math as LaTeX, for the simple shapes a reader of Markdown expects:
// plain runs, fractions, sub- and superscripts, radicals, brackets, n-ary
// operators and function names. Anything else gives "" so the caller keeps the
// linear text instead of a half-right formula.
#include <cstring>
#include <optional>

#include "drawing.h"

namespace scx {
namespace {

using Tex = std::optional<std::string>;

// Characters LaTeX reads as commands, and the symbols it spells out.
void texText(std::string_view s, std::string& out) {
    // The entries are tried in order at each position and the first one that prefixes the rest of
    // the input wins. Command names end in a space so that a following letter does not merge into
    // them: "αx" becomes "\alpha x".
    static const std::pair<std::string_view, std::string_view> kSymbols[] = {
        {"α", "\\alpha "}, {"β", "\\beta "},   {"γ", "\\gamma "}, {"δ", "\\delta "}, {"ε", "\\epsilon "},
        {"θ", "\\theta "}, {"λ", "\\lambda "}, {"μ", "\\mu "},    {"π", "\\pi "},    {"σ", "\\sigma "},
        {"τ", "\\tau "},   {"φ", "\\phi "},    {"ω", "\\omega "}, {"Δ", "\\Delta "}, {"Σ", "\\Sigma "},
        {"Ω", "\\Omega "}, {"∞", "\\infty "},  {"±", "\\pm "},    {"×", "\\times "}, {"÷", "\\div "},
        {"≤", "\\le "},    {"≥", "\\ge "},     {"≠", "\\ne "},    {"≈", "\\approx "}, {"→", "\\to "},
        {"·", "\\cdot "},  {"∂", "\\partial "}, {"∈", "\\in "},   {"−", "-"},
    };
    for (size_t i = 0; i < s.size();) {
        bool matched = false;
        for (auto& [from, to] : kSymbols)
            if (s.substr(i).starts_with(from)) {
                out += to;
                i += from.size();
                matched = true;
                break;
            }
        if (matched) continue;
        char c = s[i++];
        switch (c) {
            // These escapes keep LaTeX from reading input characters as commands, groups, scripts
            // or comments.
            case '\\': out += "\\backslash "; break;
            case '{': case '}': case '_': case '#': case '%': case '&': case '$':
                out += '\\';
                out += c;
                break;
            case '^': out += "\\hat{}"; break;
            case '~': out += "\\sim "; break;
            default: out += c;
        }
    }
}

// Declared ahead because node and children call each other.
Tex children(pugi::xml_node n);

// A missing child is an empty node with no children, so it gives "" rather than failure; an absent
// m:deg therefore becomes a plain square root.
Tex arg(pugi::xml_node n, const char* name) { return children(n.child(name)); }

// A group for a sub- or superscript: one character needs no braces.
std::string group(const std::string& s) { return s.size() == 1 ? s : "{" + s + "}"; }

// Returns nullopt for any element it cannot render, and children passes that up, so one unknown
// part makes the whole formula fail.
Tex node(pugi::xml_node n) {
    std::string_view name = n.name();
    if (name == "m:r") {
        std::string out;
        for (pugi::xml_node t : n.children("m:t")) texText(t.child_value(), out);
        return out;
    }
    if (name == "m:f") {
        auto num = arg(n, "m:num"), den = arg(n, "m:den");
        if (!num || !den) return std::nullopt;
        return "\\frac{" + *num + "}{" + *den + "}";
    }
    if (name == "m:sSup" || name == "m:sSub" || name == "m:sSubSup") {
        auto e = arg(n, "m:e");
        if (!e) return std::nullopt;
        // size() counts bytes, so only a one-byte base goes unbraced: "x" stays x, "ab" becomes
        // {ab}, and a single Greek letter is braced.
        std::string s = e->size() == 1 ? *e : "{" + *e + "}";
        if (name != "m:sSup") {
            auto sub = arg(n, "m:sub");
            if (!sub) return std::nullopt;
            // The subscript goes before the superscript: base x, sub 2, sup 3 gives "x_2^3".
            s += "_" + group(*sub);
        }
        if (name != "m:sSub") {
            auto sup = arg(n, "m:sup");
            if (!sup) return std::nullopt;
            s += "^" + group(*sup);
        }
        return s;
    }
    if (name == "m:rad") {
        auto e = arg(n, "m:e");
        auto deg = arg(n, "m:deg");
        if (!e || !deg) return std::nullopt;
        if (deg->empty()) return "\\sqrt{" + *e + "}";
        return "\\sqrt[" + *deg + "]{" + *e + "}";
    }
    if (name == "m:d") {
        pugi::xml_node pr = n.child("m:dPr");
        auto chr = [&](const char* tag, const char* fallback) {
            pugi::xml_attribute a = pr.child(tag).attribute("m:val");
            return std::string(a ? a.value() : fallback);
        };
        // A default applies only when the attribute is missing; an attribute given as "" leaves
        // that side with no bracket.
        std::string b = chr("m:begChr", "("), e = chr("m:endChr", ")"), sep = chr("m:sepChr", "|");
        auto brace = [](std::string c) { return c == "{" || c == "}" ? "\\" + c : c; };
        std::string s = brace(b);
        bool first = true;
        for (pugi::xml_node x : n.children("m:e")) {
            auto inner = children(x);
            if (!inner) return std::nullopt;
            // Entries are joined with the separator, and a "|" separator is written as \mid.
            if (!first) s += sep == "|" ? "\\mid " : sep;
            first = false;
            s += *inner;
        }
        return s + brace(e);
    }
    if (name == "m:nary") {
        // With no m:chr the operator is "", which the first entry maps to \int.
        std::string op = n.child("m:naryPr").child("m:chr").attribute("m:val").value();
        static const std::pair<std::string_view, std::string_view> kOps[] = {
            {"", "\\int"}, {"∫", "\\int"}, {"∬", "\\iint"}, {"∮", "\\oint"}, {"∑", "\\sum"}, {"∏", "\\prod"}};
        std::string s;
        for (auto& [c, tex] : kOps)
            if (op == c) s = tex;
        if (s.empty()) return std::nullopt;
        auto sub = arg(n, "m:sub"), sup = arg(n, "m:sup"), e = arg(n, "m:e");
        if (!sub || !sup || !e) return std::nullopt;
        // Empty limits are left out: ∑ with sub "i=1", sup "n" and body "x_i" gives "\sum_{i=1}^n
        // x_i".
        if (!sub->empty()) s += "_" + group(*sub);
        if (!sup->empty()) s += "^" + group(*sup);
        return s + " " + *e;
    }
    if (name == "m:func") {
        auto f = arg(n, "m:fName"), e = arg(n, "m:e");
        if (!f || !e) return std::nullopt;
        // Names LaTeX knows become their own commands, such as \sin x; any other name is wrapped
        // in \operatorname.
        static const char* kKnown[] = {"sin", "cos", "tan", "log", "ln", "exp", "lim", "max", "min"};
        for (const char* k : kKnown)
            if (*f == k) return "\\" + *f + " " + *e;
        return "\\operatorname{" + *f + "} " + *e;
    }
    if (name == "m:e" || name == "m:oMath") return children(n);
    // Property elements (any name ending in "Pr") and bookmarks add nothing, but they do not fail
    // the formula.
    if (name.ends_with("Pr") || name == "w:rPr" || name == "w:bookmarkStart" || name == "w:bookmarkEnd") return std::string();
    return std::nullopt;  // matrices, accents, limits, boxes …: the linear text says it better
}

Tex children(pugi::xml_node n) {
    std::string s;
    for (pugi::xml_node c : n.children()) {
        // Text and whitespace between elements are skipped; only m:t inside m:r carries text.
        if (c.type() != pugi::node_element) continue;
        auto t = node(c);
        if (!t) return std::nullopt;
        s += *t;
    }
    return s;
}

}  // namespace

// A math paragraph joins its equations with a LaTeX line break. A paragraph with no m:oMath gives
// "".
std::string mathLatex(pugi::xml_node n) {
    Tex t;
    if (std::string_view(n.name()) == "m:oMathPara") {
        std::string s;
        for (pugi::xml_node m : n.children("m:oMath")) {
            auto one = children(m);
            if (!one) return {};
            if (!s.empty()) s += " \\\\ ";
            s += *one;
        }
        t = s;
    } else {
        t = children(n);
    }
    if (!t) return {};
    // Spaces left by symbol names at the end are noise.
    while (!t->empty() && t->back() == ' ') t->pop_back();
    return *t;
}

}  // namespace scx
