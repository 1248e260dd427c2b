/*
 * Parses a CSS-like selector string into a Selector, finds the elements of a model tree that match
 * it, and formats those matches as JSON or as text lines. Parser reads the string once with a
 * single cursor and builds comma groups of complex selectors. Each complex selector is a chain of
 * compounds, and each compound is tagged with the combinator that links it to the one before.
 * matchAll visits the tree depth-first and tests each element against every group, matching each
 * chain from its last compound back through the element's ancestors.
 */
#include "selector.h"

#include <algorithm>
#include <cctype>
#include <functional>

#include "json.h"

namespace scx {
namespace {

// Keeps a reference to the text, not a copy, so the text must outlive the parser. pos_ is the only
// state, and each method advances it past what it consumed.
class Parser {
public:
    explicit Parser(const std::string& s) : s_(s) {}

    // After each complex selector only a comma or the end may follow. A trailing comma, as in
    // "a,", fails inside compound at the end of the text.
    Result<Selector> parse() {
        Selector sel;
        skipWs();
        if (pos_ >= s_.size()) return error("the selector is empty");
        for (;;) {
            auto cx = complex();
            if (!cx) return std::unexpected(cx.error());
            sel.push_back(std::move(*cx));
            skipWs();
            if (pos_ >= s_.size()) break;
            if (s_[pos_] != ',') return error("expected \",\" or the end");
            ++pos_;
            skipWs();
        }
        return sel;
    }

private:
    // Positions are 1-based. Callers that reset pos_ first make the message point at the start of
    // the offending token.
    std::unexpected<Error> error(const std::string& what) const {
        return fail("bad selector at position " + std::to_string(pos_ + 1) + ": " + what + " in \"" + s_ + "\"");
    }

    void skipWs() {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    }

    static bool identChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' ; }

    std::string ident() {
        size_t start = pos_;
        while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '-' || s_[pos_] == '_'))
            ++pos_;
        return s_.substr(start, pos_ - start);
    }

    // Called with the cursor on the opening quote, which is also the closing one. A backslash
    // copies the next character as it is, so 'it\'s' gives it's.
    Result<std::string> quoted() {
        char q = s_[pos_++];
        std::string out;
        while (pos_ < s_.size() && s_[pos_] != q) {
            if (s_[pos_] == '\\' && pos_ + 1 < s_.size()) ++pos_;
            out += s_[pos_++];
        }
        if (pos_ >= s_.size()) return error("unterminated string");
        ++pos_;
        return out;
    }

    // Whitespace between two compounds means descendant, and '>' with any spacing means child. The
    // first compound keeps combinator 0. Saving pos_ before skipping whitespace is what rejects a
    // character stuck to a compound, such as "." in "p.x".
    Result<ComplexSelector> complex() {
        ComplexSelector cx;
        char comb = 0;
        for (;;) {
            auto c = compound();
            if (!c) return std::unexpected(c.error());
            c->combinator = comb;
            cx.push_back(std::move(*c));
            size_t before = pos_;
            skipWs();
            if (pos_ >= s_.size() || s_[pos_] == ',') return cx;
            if (s_[pos_] == '>') {
                comb = '>';
                ++pos_;
                skipWs();
            } else if (pos_ > before) {
                comb = ' ';
            } else {
                return error("unexpected \"" + std::string(1, s_[pos_]) + "\"");
            }
        }
    }

    // A type is read only when it is "*" or starts with a letter. At least one of a type, an
    // attribute test or a pseudo-class must be present, or `any` stays false and this fails.
    Result<Compound> compound() {
        Compound c;
        if (pos_ >= s_.size()) return error("expected a type, \"*\", \"[\" or \":\"");
        if (s_[pos_] == '*') {
            c.type = "*";
            ++pos_;
        } else if (std::isalpha(static_cast<unsigned char>(s_[pos_]))) {
            c.type = ident();
        }
        bool any = !c.type.empty();
        for (;;) {
            if (pos_ >= s_.size()) break;
            char ch = s_[pos_];
            if (ch == '[') {
                ++pos_;
                skipWs();
                SelectorAttr a;
                a.name = ident();
                if (a.name.empty()) return error("expected an attribute name");
                skipWs();
                if (pos_ >= s_.size()) return error("unterminated \"[\"");
                // With no operator the test is presence only and op stays 0. An unquoted value
                // stops at whitespace, so [title=a b] fails at "b", expecting "]".
                if (s_[pos_] != ']') {
                    char op = s_[pos_];
                    if (op == '=') {
                        a.op = '=';
                        ++pos_;
                    } else if ((op == '^' || op == '$' || op == '*') && pos_ + 1 < s_.size() && s_[pos_ + 1] == '=') {
                        a.op = op;
                        pos_ += 2;
                    } else {
                        return error("expected \"=\", \"^=\", \"$=\", \"*=\" or \"]\"");
                    }
                    skipWs();
                    if (pos_ >= s_.size()) return error("expected a value");
                    if (s_[pos_] == '"' || s_[pos_] == '\'') {
                        auto v = quoted();
                        if (!v) return std::unexpected(v.error());
                        a.value = *v;
                    } else {
                        size_t start = pos_;
                        while (pos_ < s_.size() && s_[pos_] != ']' && !std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
                        a.value = s_.substr(start, pos_ - start);
                        if (a.value.empty()) return error("expected a value");
                    }
                    skipWs();
                }
                if (pos_ >= s_.size() || s_[pos_] != ']') return error("expected \"]\"");
                ++pos_;
                c.attrs.push_back(std::move(a));
                any = true;
            } else if (ch == ':') {
                ++pos_;
                SelectorPseudo p;
                size_t at = pos_;
                p.name = ident();
                // The :nth-child argument is everything up to the next ")", with trailing spaces
                // trimmed. If nth rejects it, the cursor returns to the argument's start so the
                // error points there.
                if (p.name == "contains" || p.name == "nth-child") {
                    if (pos_ >= s_.size() || s_[pos_] != '(') return error("expected \"(\" after :" + p.name);
                    ++pos_;
                    skipWs();
                    if (p.name == "contains") {
                        if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\'')) return error("expected a quoted text");
                        auto v = quoted();
                        if (!v) return std::unexpected(v.error());
                        p.arg = *v;
                    } else {
                        size_t start = pos_;
                        while (pos_ < s_.size() && s_[pos_] != ')') ++pos_;
                        p.arg = s_.substr(start, pos_ - start);
                        while (!p.arg.empty() && p.arg.back() == ' ') p.arg.pop_back();
                        if (!nth(p)) {
                            pos_ = start;
                            return error("expected a number, \"odd\", \"even\" or \"an+b\"");
                        }
                    }
                    skipWs();
                    if (pos_ >= s_.size() || s_[pos_] != ')') return error("expected \")\"");
                    ++pos_;
                } else if (p.name != "first-child" && p.name != "last-child" && p.name != "empty") {
                    pos_ = at;
                    return error("unknown pseudo-class \":" + p.name + "\"");
                }
                c.pseudos.push_back(std::move(p));
                any = true;
            } else {
                break;
            }
        }
        if (!any) return error("expected a type, \"*\", \"[\" or \":\"");
        return c;
    }

    // Lowercases the argument and drops its spaces before reading a and b. "odd" gives 2,1; "-n+3"
    // splits at n into "-" and "+3", giving -1,3; "n" gives 1,0; "7" gives 0,7. A dangling sign
    // such as "2n+" fails.
    static bool nth(SelectorPseudo& p) {
        std::string a = p.arg;
        for (char& ch : a) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        a.erase(std::remove(a.begin(), a.end(), ' '), a.end());
        if (a == "odd") return p.a = 2, p.b = 1, true;
        if (a == "even") return p.a = 2, p.b = 0, true;
        size_t n = a.find('n');
        // At most nine characters, sign included, keeps std::stoi inside int range.
        auto num = [](const std::string& t, int& out) {
            if (t.empty() || t.size() > 9) return false;
            size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
            if (i >= t.size()) return false;
            for (size_t k = i; k < t.size(); ++k)
                if (!std::isdigit(static_cast<unsigned char>(t[k]))) return false;
            out = std::stoi(t);
            return true;
        };
        if (n == std::string::npos) return p.a = 0, num(a, p.b);
        std::string as = a.substr(0, n), bs = a.substr(n + 1);
        if (as.empty() || as == "+") p.a = 1;
        else if (as == "-") p.a = -1;
        else if (!num(as, p.a)) return false;
        p.b = 0;
        return bs.empty() || num(bs, p.b);
    }

    const std::string& s_;
    size_t pos_ = 0;
};

// Gives the 1-based position among the parent's children. The root counts as 1.
size_t indexInParent(const Element& e) {
    if (!e.parent) return 1;
    auto& sib = e.parent->children;
    for (size_t i = 0; i < sib.size(); ++i)
        if (sib[i].get() == &e) return i + 1;
    return 1;
}

// An empty type or "*" matches any element, and every attribute test and pseudo-class must pass.
bool matchCompound(const Compound& c, const Element& e) {
    if (!c.type.empty() && c.type != "*" && c.type != e.type) return false;
    for (auto& a : c.attrs) {
        const std::string* v = e.attr(a.name);
        if (!v) return false;
        switch (a.op) {
            case '=': if (*v != a.value) return false; break;
            case '^': if (!v->starts_with(a.value)) return false; break;
            case '$': if (!v->ends_with(a.value)) return false; break;
            case '*': if (v->find(a.value) == std::string::npos) return false; break;
            default: break;
        }
    }
    for (auto& p : c.pseudos) {
        if (p.name == "contains") {
            if (e.allText().find(p.arg) == std::string::npos) return false;
        } else if (p.name == "empty") {
            if (!e.children.empty() || !e.text.empty()) return false;
        } else if (p.name == "first-child") {
            if (!e.parent || e.parent->children.front().get() != &e) return false;
        } else if (p.name == "last-child") {
            if (!e.parent || e.parent->children.back().get() != &e) return false;
        } else if (p.name == "nth-child") {
            // Matches when idx equals a*n + b for some n >= 0. With 2n+1, index 5 gives diff 4 and
            // quotient 2, so it matches. With -n+3, index 4 gives quotient -1, so it fails.
            long idx = static_cast<long>(indexInParent(e));
            long diff = idx - p.b;
            if (p.a == 0) {
                if (diff != 0) return false;
            } else if (diff % p.a != 0 || diff / p.a < 0) {
                return false;
            }
        }
    }
    return true;
}

// Right to left: the last compound matches e, earlier ones match ancestors.
bool matchFrom(const ComplexSelector& cx, size_t i, const Element& e) {
    if (!matchCompound(cx[i], e)) return false;
    if (i == 0) return true;
    char comb = cx[i].combinator;
    if (comb == '>') return e.parent && matchFrom(cx, i - 1, *e.parent);
    // Each ancestor is tried, nearest first. In "section > div p", this finds a farther div that
    // sits under a section when the nearest div does not.
    for (const Element* a = e.parent; a; a = a->parent)
        if (matchFrom(cx, i - 1, *a)) return true;
    return false;
}

}  // namespace

Result<Selector> parseSelector(const std::string& text) { return Parser(text).parse(); }

// Children are pushed in reverse so that they pop left to right, which puts the results in
// document order, root first. An element is listed once even if several comma groups match it.
std::vector<const Element*> matchAll(const Selector& sel, const Element& root) {
    std::vector<const Element*> out;
    std::vector<const Element*> stack{&root};
    while (!stack.empty()) {
        const Element* e = stack.back();
        stack.pop_back();
        for (auto& cx : sel)
            if (matchFrom(cx, cx.size() - 1, *e)) {
                out.push_back(e);
                break;
            }
        for (auto it = e->children.rbegin(); it != e->children.rend(); ++it) stack.push_back(it->get());
    }
    return out;
}

// count reports all matches, but at most 10000 are listed, and truncated appears only when some
// were left out.
std::string queryJson(const std::string& selector, const std::vector<const Element*>& found) {
    constexpr size_t kMax = 10000;
    Json j;
    j.beginObject();
    j.member("selector", selector);
    j.member("count", static_cast<int64_t>(found.size()));
    j.key("matches").beginArray();
    for (size_t i = 0; i < found.size() && i < kMax; ++i) {
        const Element& e = *found[i];
        j.beginObject();
        j.member("path", e.path());
        j.member("type", e.type);
        j.key("attributes").beginObject();
        for (auto& a : e.attrs) j.member(a.name, a.value);
        j.endObject();
        std::string text = e.allText();
        // While the byte at the cut is a UTF-8 continuation byte, the cut moves back. If a
        // three-byte character starts at byte 1999, the cut lands there and 1999 bytes remain.
        if (text.size() > 2000) {
            size_t n = 2000;
            while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
            text.resize(n);
        }
        j.member("text", text);
        j.endObject();
    }
    j.endArray();
    if (found.size() > kMax) j.member("truncated", true);
    j.endObject();
    return j.take();
}

// Prints one line per match: the path, then two spaces and the text flattened to one line, cut
// after 120 bytes.
std::string queryView(const std::vector<const Element*>& found) {
    std::string out;
    for (const Element* e : found) {
        std::string text = e->allText();
        for (char& c : text)
            if (c == '\n' || c == '\t') c = ' ';
        if (text.size() > 120) text = text.substr(0, 120) + "…";
        out += e->path() + (text.empty() ? "" : "  " + text) + "\n";
    }
    if (found.empty()) out = "no matches\n";
    return out;
}

}  // namespace scx
