// HTML pages: the readable text of the main content, as a Word-shaped body.
// The page is brought to UTF-8 (byte order mark, then its meta charset, then
// UTF-8), parsed by gumbo as browsers parse it, and walked from <main>, the
// one <article>, or <body>; scripts, styles, navigation, page headers and
// footers, asides and forms are left out.
#include <gumbo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <vector>

#include "flow.h"
#include "reader.h"
#include "textcodec.h"

namespace scx {
namespace {

// gumbo's tree builder looks through the stack of open elements for every tag,
// so a page nested this deep takes quadratic time; none that people read is.
constexpr int kMaxNesting = 2000;
// HtmlWalker::node drops any node deeper than this without failing the read, which bounds the
// walk's recursion even where the tag prescan counted fewer levels than the parsed tree has.
constexpr int kMaxWalkDepth = 6000;  // the tree may nest a few times deeper than the estimate

// These are the five characters HTML treats as ASCII whitespace; a vertical tab is not among them,
// so collapse() and the charset prescan keep it as text.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The charset a <meta> in the first 1024 bytes names, as browsers prescan it; "" when none.
std::string metaCharset(std::string_view bytes) {
    // The lowered copy lets "<META CHARSET=" match; substr clamps, so input shorter than 1024
    // bytes is read whole.
    std::string head = lowerAscii(bytes.substr(0, 1024));
    // Each search starts 5 bytes past the last "<meta", so a tag without a usable charset is
    // passed over and the next one is tried.
    for (size_t at = head.find("<meta"); at != std::string::npos; at = head.find("<meta", at + 5)) {
        size_t end = head.find('>', at);
        std::string_view tag = std::string_view(head).substr(at, end == std::string::npos ? std::string::npos : end - at);
        // The first "charset" anywhere in the tag is taken, so http-equiv works too: in
        // content="text/html; charset=iso-8859-1" it is followed by '=', and the label stops at
        // the closing quote, giving "iso-8859-1".
        size_t cs = tag.find("charset");
        if (cs == std::string_view::npos) continue;
        size_t i = cs + 7;
        while (i < tag.size() && isSpace(tag[i])) ++i;
        // "charset" not followed by '=' (after blanks) gives up on this tag, not on the search.
        if (i >= tag.size() || tag[i] != '=') continue;
        ++i;
        while (i < tag.size() && isSpace(tag[i])) ++i;
        // At most one opening quote is skipped; the label then runs to a blank, a quote, ';' or
        // '/'.
        if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) ++i;
        size_t j = i;
        while (j < tag.size() && !isSpace(tag[j]) && tag[j] != '"' && tag[j] != '\'' && tag[j] != ';' && tag[j] != '/') ++j;
        // charset="" yields an empty label, which the caller cannot tell from finding no meta at
        // all.
        std::string label(tag.substr(i, j - i));
        // A page found by an ASCII prescan is not UTF-16 whatever it says.
        if (label.starts_with("utf-16")) return "utf-8";
        // The first meta that names a charset decides; later ones are never read.
        return label;
    }
    return {};
}

// Void elements have no end tag, so nestingEstimate must not push them or every <br> would add a
// level that is never popped.
bool isVoid(std::string_view name) {
    static constexpr std::string_view kVoid[] = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link",
                                                 "meta", "source", "track", "wbr", "param", "keygen", "basefont",
                                                 "frame", "image", "isindex", "bgsound"};
    for (auto v : kVoid)
        if (v == name) return true;
    return false;
}

// The parser reads the content of these elements as text, so nestingEstimate skips to their end
// tag and a "<div>" inside a script adds no depth.
bool rawText(std::string_view name) {
    return name == "script" || name == "style" || name == "textarea" || name == "title" || name == "xmp" ||
           name == "noembed" || name == "noframes" || name == "iframe" || name == "plaintext";
}

// N comes from the array's own size, so each fixed tag list below is scanned whole without a
// separate count.
template <size_t N>
bool among(std::string_view name, const std::string_view (&set)[N]) {
    for (auto v : set)
        if (v == name) return true;
    return false;
}

// The stack of open elements as the parser would keep it, roughly: enough to
// tell a page nested deep from one that leaves tags open that the parser
// closes (cells, items, paragraphs, the formatting inside them).
class NestingEstimate {
public:
    // The closes the parser would imply are applied before the new name is pushed, so "<p>a<p>b"
    // stays at depth 1 rather than reaching 2.
    void start(const std::string& name) {
        static constexpr std::string_view kFrame[] = {"html", "head", "body"};
        static constexpr std::string_view kClosesP[] = {
            "address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div", "dl",
            "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "header",
            "hgroup", "main", "menu", "nav", "ol", "p", "pre", "section", "summary", "table", "ul", "li", "dd", "dt"};
        // html, head and body are never pushed, so the frame every page has adds no depth.
        if (among(name, kFrame)) return;
        // A block start closes an open p, but the search stops at a table, cell, button or
        // caption, so a p outside a table stays open across it.
        if (among(name, kClosesP)) popTo({"p"}, {"table", "td", "th", "button", "caption"});
        // A new li closes the previous one in the same list; "<ul><li>a<li>b" peaks at 2, while a
        // nested ul stops the search so its items sit one level deeper.
        if (name == "li") popTo({"li"}, {"ul", "ol", "menu"});
        else if (name == "dt" || name == "dd") popTo({"dt", "dd"}, {"dl"});
        else if (name == "td" || name == "th") popTo({"td", "th"}, {"tr", "table"});
        else if (name == "tr") popTo({"tr"}, {"table", "tbody", "thead", "tfoot"});
        else if (name == "tbody" || name == "thead" || name == "tfoot") popTo({"tbody", "thead", "tfoot"}, {"table"});
        else if (name == "option" || name == "optgroup") popTo({"option"}, {"select"});
        else if (name == "select" || name == "nobr" || name == "button") popTo({name}, {});
        else if (name == "a") popTo({"a"}, {"table", "td", "th"});
        open_.push_back(name);
        most_ = std::max(most_, open_.size());
    }

    // An end tag with no matching name within reach leaves the stack as it is.
    void end(const std::string& name) { popTo({name}, {}); }

    size_t most() const { return most_; }

private:
    // Closes back to the nearest element named in `names`, unless a `stop` element
    // (or nothing within reach) comes first. Looks only so far down, so a page of
    // stray end tags stays linear.
    void popTo(std::initializer_list<std::string_view> names, std::initializer_list<std::string_view> stop) {
        // Each start or end tag inspects at most 64 entries, so the scan costs at most 64 steps
        // per tag however the page nests.
        constexpr size_t kReach = 64;
        // k-- > 0 tests before decrementing, so an empty stack ends the loop at once.
        for (size_t k = open_.size(), seen = 0; k-- > 0 && seen < kReach; ++seen) {
            std::string_view n = open_[k];
            if (std::find(names.begin(), names.end(), n) != names.end()) {
                // The match and everything opened after it are removed together.
                open_.resize(k);
                return;
            }
            // Names are tested before stops, so an element that is in both lists is closed, not
            // treated as a barrier.
            if (std::find(stop.begin(), stop.end(), n) != stop.end()) return;
        }
    }

    std::vector<std::string> open_;
    // The highest stack size ever reached; it never decreases, so a deep stretch early in the page
    // still counts.
    size_t most_ = 0;
};

// How deep the page nests its elements, estimated from its tags without a parse;
// the scan stops once past `limit`.
size_t nestingEstimate(std::string_view s, size_t limit) {
    NestingEstimate est;
    size_t i = 0;
    // The scan stops as soon as the peak passes `limit`, so a result above `limit` only tells that
    // the page is too deep, not by how much.
    while (est.most() <= limit && (i = s.find('<', i)) != std::string_view::npos) {
        ++i;
        if (i >= s.size()) break;
        // A comment is skipped whole; one that never closes ends the scan, since everything after
        // it is comment text.
        if (s.substr(i).starts_with("!--")) {
            size_t e = s.find("-->", i + 3);
            if (e == std::string_view::npos) break;
            i = e + 3;
            continue;
        }
        bool closing = s[i] == '/';
        if (closing) ++i;
        size_t n = i;
        while (n < s.size() && (std::isalnum(static_cast<unsigned char>(s[n])) || s[n] == '-' || s[n] == ':')) ++n;
        // "<" followed by a non-letter ("< 3", "<!DOCTYPE", "</ ") is not a tag; i is already past
        // the '<', so the search resumes there.
        if (n == i || !std::isalpha(static_cast<unsigned char>(s[i]))) continue;
        std::string name = lowerAscii(s.substr(i, n - i));
        // The tag is taken to end at the first '>' after its name.
        size_t gt = s.find('>', n);
        // A tag that is never closed ends the scan with the peak reached so far.
        if (gt == std::string_view::npos) break;
        bool selfClosing = gt > n && s[gt - 1] == '/';
        i = gt + 1;
        if (closing) {
            est.end(name);
            continue;
        }
        // Raw-text elements are never pushed, so their end tag later pops nothing that is open.
        if (rawText(name)) {
            // Its text holds no tags; skip to its end tag.
            size_t e = i;
            while ((e = s.find("</", e)) != std::string_view::npos) {
                // substr clamps at the end of the text, and the comparison ignores case, so
                // "<script>a</b</SCRIPT>" skips "</b" and stops at "</SCRIPT".
                if (lowerAscii(s.substr(e + 2, name.size())) == name) break;
                e += 2;
            }
            if (e == std::string_view::npos) break;
            // i is left on the end tag itself, so the next pass reads it as an ordinary closing
            // tag.
            i = e;
            continue;
        }
        // A tag written with "/>" or a void name opens nothing, so only elements that can hold
        // children add depth.
        if (selfClosing || isVoid(name)) continue;
        est.start(name);
    }
    return est.most();
}

// Out of memory inside gumbo ends the run as it does anywhere else.
void* gumboAlloc(void*, size_t size) {
    void* p = std::malloc(size);
    // A null from malloc becomes std::bad_alloc instead of a null handed back to gumbo; the first
    // parameter is gumbo's user data and goes unused.
    if (!p) throw std::bad_alloc();
    return p;
}
void gumboFree(void*, void* p) { std::free(p); }

struct GumboDone {
    // The deleter keeps the address of the options, so they must outlive the output; readHtml
    // declares them before the unique_ptr for this reason.
    const GumboOptions* options;
    void operator()(GumboOutput* o) const { gumbo_destroy_output(options, o); }
};

// The view points into gumbo's attribute storage and lives only as long as the parse output; an
// absent attribute and an empty one both give "", so hasAttr tells the two apart.
std::string_view attr(const GumboNode* n, const char* name) {
    const GumboAttribute* a = gumbo_get_attribute(&n->v.element.attributes, name);
    return a ? std::string_view(a->value) : std::string_view();
}
bool hasAttr(const GumboNode* n, const char* name) { return gumbo_get_attribute(&n->v.element.attributes, name) != nullptr; }

// Leading blanks are skipped and at most 20 characters are copied so that strtol sees a terminated
// string: "3" gives 3, " 2x" gives 2, and "", "abc" or "-" give the fallback.
long number(std::string_view v, long fallback) {
    while (!v.empty() && isSpace(v.front())) v.remove_prefix(1);
    char* end = nullptr;
    std::string s(v.substr(0, 20));
    long n = std::strtol(s.c_str(), &end, 10);
    return end == s.c_str() ? fallback : n;
}

// Template nodes count as elements, so findFirst and textOf descend into them, although node()
// drops them.
bool isElement(const GumboNode* n) { return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE; }

// The text of an element and its descendants, for the title.
void textOf(const GumboNode* n, std::string& out, int depth = 0) {
    // Text nested more than 64 levels below the title is left out of it.
    if (depth > 64) return;
    if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
        out += n->v.text.text;
    } else if (isElement(n)) {
        const GumboVector& kids = n->v.element.children;
        for (unsigned i = 0; i < kids.length; ++i) textOf(static_cast<const GumboNode*>(kids.data[i]), out, depth + 1);
    }
}

// Each run of whitespace becomes one space, with none kept at either end: " a \n b " gives "a b".
std::string collapse(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (isSpace(c)) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// First element of the tag in document order, breadth kept small by a stack.
const GumboNode* findFirst(const GumboNode* root, GumboTag tag, int* count = nullptr) {
    // Children are pushed in reverse order, so the first child is popped first and elements are
    // met in document order.
    std::vector<const GumboNode*> stack{root};
    const GumboNode* first = nullptr;
    std::vector<const GumboNode*> order;
    while (!stack.empty()) {
        const GumboNode* n = stack.back();
        stack.pop_back();
        if (!isElement(n)) continue;
        // A match's descendants are not visited; with a count, two sibling articles give 2 while
        // an article inside another gives 1.
        if (n->v.element.tag == tag) {
            if (count) ++*count;
            if (!first) first = n;
            if (!count) return n;
            continue;  // one inside another counts once
        }
        const GumboVector& kids = n->v.element.children;
        for (unsigned i = kids.length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(kids.data[i]));
    }
    return first;
}

class HtmlWalker {
public:
    HtmlWalker(FlowBuilder& flow, bool inContent) : flow_(flow), inContent_(inContent) {}

    // Depth rises by one for each level of the tree, which is what kMaxWalkDepth is measured
    // against.
    void children(const GumboNode* n, const RunStyle& style, int depth) {
        const GumboVector& kids = n->v.element.children;
        for (unsigned i = 0; i < kids.length; ++i) node(static_cast<const GumboNode*>(kids.data[i]), style, depth + 1);
    }

    void node(const GumboNode* n, const RunStyle& style, int depth) {
        if (depth > kMaxWalkDepth) return;
        switch (n->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
            case GUMBO_NODE_CDATA:
                // Whitespace-only nodes reach the builder as well, which decides whether blanks
                // collapse.
                flow_.text(n->v.text.text, style);
                return;
            case GUMBO_NODE_ELEMENT:
                element(n, style, depth);
                return;
            default:
                return;  // comments, the document node, templates
        }
    }

private:
    static bool hidden(const GumboNode* n) {
        // Any hidden attribute counts whatever its value, but aria-hidden counts only when it is
        // exactly "true".
        if (hasAttr(n, "hidden") || attr(n, "aria-hidden") == "true") return true;
        std::string css = lowerAscii(attr(n, "style"));
        // Only spaces are removed, so style="Display : none" becomes "display:none" and matches.
        std::erase(css, ' ');
        return css.find("display:none") != std::string::npos || css.find("visibility:hidden") != std::string::npos;
    }

    // Ending the paragraph on both sides keeps the text before and after the block from running
    // into it.
    void block(const GumboNode* n, const RunStyle& style, int depth) {
        flow_.endParagraph();
        children(n, style, depth);
        flow_.endParagraph();
    }

    void element(const GumboNode* n, const RunStyle& style, int depth) {
        const GumboElement& el = n->v.element;
        // Foreign elements are dropped with everything inside them, text included.
        if (el.tag_namespace != GUMBO_NAMESPACE_HTML) return;  // SVG drawings and MathML
        if (hidden(n)) return;
        // The style is copied, so whatever this element adds reaches only its own descendants.
        RunStyle s = style;
        switch (el.tag) {
            case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_NOSCRIPT: case GUMBO_TAG_TEMPLATE:
            case GUMBO_TAG_NAV: case GUMBO_TAG_FOOTER: case GUMBO_TAG_ASIDE:
            case GUMBO_TAG_HEAD: case GUMBO_TAG_TITLE: case GUMBO_TAG_IFRAME: case GUMBO_TAG_CANVAS:
            case GUMBO_TAG_OBJECT: case GUMBO_TAG_EMBED: case GUMBO_TAG_BUTTON: case GUMBO_TAG_SELECT:
            case GUMBO_TAG_INPUT: case GUMBO_TAG_TEXTAREA: case GUMBO_TAG_AUDIO:
            case GUMBO_TAG_VIDEO: case GUMBO_TAG_MAP: case GUMBO_TAG_NOFRAMES: case GUMBO_TAG_NOEMBED:
                return;
            // Each findFirst walks the whole form; it is kept if a p, h1, h2, article or main
            // appears anywhere inside it.
            case GUMBO_TAG_FORM:
                // Some sites wrap the whole page in a form; a form of fields alone goes.
                if (!findFirst(n, GUMBO_TAG_P) && !findFirst(n, GUMBO_TAG_H1) && !findFirst(n, GUMBO_TAG_H2) &&
                    !findFirst(n, GUMBO_TAG_ARTICLE) && !findFirst(n, GUMBO_TAG_MAIN))
                    return;
                block(n, s, depth);
                return;
            case GUMBO_TAG_HEADER:
                // A page's banner goes; the header of the article read stays.
                if (!inContent_) return;
                block(n, s, depth);
                return;
            case GUMBO_TAG_MAIN: case GUMBO_TAG_ARTICLE: {
                bool was = inContent_;
                inContent_ = true;
                block(n, s, depth);
                // Restoring the previous value means headers after the article, outside it, are
                // dropped again.
                inContent_ = was;
                return;
            }
            case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3:
            case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6:
                // This relies on H1 to H6 being consecutive in gumbo's tag enum: h3 gives level 3.
                flow_.heading(static_cast<int>(el.tag - GUMBO_TAG_H1) + 1);
                children(n, s, depth);
                // Level 0 ends heading mode once the heading's content is done.
                flow_.heading(0);
                return;
            case GUMBO_TAG_UL: case GUMBO_TAG_MENU: case GUMBO_TAG_DIR:
                flow_.beginList(false, 1);
                children(n, s, depth);
                flow_.endList();
                return;
            case GUMBO_TAG_OL: {
                bool reversed = hasAttr(n, "reversed");
                long items = 0;
                // The loop runs only for reversed lists and counts direct li children only: <ol
                // reversed> with 3 items starts at 3, while start="10" overrides that count.
                for (unsigned i = 0; reversed && i < el.children.length; ++i) {
                    const GumboNode* k = static_cast<const GumboNode*>(el.children.data[i]);
                    if (k->type == GUMBO_NODE_ELEMENT && k->v.element.tag == GUMBO_TAG_LI) ++items;
                }
                flow_.beginList(true, number(attr(n, "start"), reversed ? items : 1), numberFormat(n), reversed);
                children(n, s, depth);
                flow_.endList();
                return;
            }
            case GUMBO_TAG_LI: {
                // The fallback 0 is passed whenever the attribute exists, so value="abc" numbers
                // the item 0; the pointer refers to this local and is live only during the call.
                long value = number(attr(n, "value"), 0);
                flow_.beginItem(hasAttr(n, "value") ? &value : nullptr);
                children(n, s, depth);
                flow_.endItem();
                return;
            }
            case GUMBO_TAG_TABLE:
                flow_.beginTable();
                children(n, s, depth);
                flow_.endTable();
                return;
            case GUMBO_TAG_TR: {
                const GumboNode* p = n->parent;
                // Only rows whose parent is thead are header rows; gumbo puts bare rows in a
                // tbody, so a table without thead has none.
                flow_.beginRow(p && p->type == GUMBO_NODE_ELEMENT && p->v.element.tag == GUMBO_TAG_THEAD);
                children(n, s, depth);
                flow_.endRow();
                return;
            }
            case GUMBO_TAG_TD: case GUMBO_TAG_TH:
                // Missing or unreadable spans fall back to 1; other values are handed to the
                // builder as parsed.
                flow_.beginCell(static_cast<int>(number(attr(n, "colspan"), 1)),
                                static_cast<int>(number(attr(n, "rowspan"), 1)), el.tag == GUMBO_TAG_TH);
                children(n, s, depth);
                flow_.endCell();
                return;
            case GUMBO_TAG_BLOCKQUOTE:
                flow_.beginQuote();
                children(n, s, depth);
                flow_.endQuote();
                return;
            case GUMBO_TAG_PRE: case GUMBO_TAG_LISTING: case GUMBO_TAG_XMP: case GUMBO_TAG_PLAINTEXT:
                flow_.beginCode(codeLanguage(n));
                children(n, s, depth);
                flow_.endCode();
                return;
            case GUMBO_TAG_P: case GUMBO_TAG_DIV: case GUMBO_TAG_SECTION: case GUMBO_TAG_ADDRESS:
            case GUMBO_TAG_FIGURE: case GUMBO_TAG_FIGCAPTION: case GUMBO_TAG_DETAILS: case GUMBO_TAG_SUMMARY:
            case GUMBO_TAG_CENTER: case GUMBO_TAG_DL: case GUMBO_TAG_DT: case GUMBO_TAG_DD: case GUMBO_TAG_HGROUP:
            case GUMBO_TAG_FIELDSET: case GUMBO_TAG_LEGEND: case GUMBO_TAG_CAPTION: case GUMBO_TAG_HR:
            // These appear only when the walk starts at the root, or when a page nests them.
            case GUMBO_TAG_BODY: case GUMBO_TAG_HTML:
                block(n, s, depth);
                return;
            case GUMBO_TAG_BR:
                flow_.lineBreak(s);
                return;
            case GUMBO_TAG_IMG:
                flow_.image(attr(n, "alt"), attr(n, "src"), attr(n, "title"), s);
                return;
            case GUMBO_TAG_A:
                // An anchor without href makes no link, while href="" still marks the text as
                // linked with an empty target.
                if (hasAttr(n, "href")) {
                    s.linked = true;
                    // The href view points into the parse output, which outlives the walk.
                    s.href = attr(n, "href");
                }
                break;
            case GUMBO_TAG_B: case GUMBO_TAG_STRONG: s.bold = true; break;
            case GUMBO_TAG_I: case GUMBO_TAG_EM: case GUMBO_TAG_CITE: case GUMBO_TAG_DFN: case GUMBO_TAG_VAR:
                s.italic = true;
                break;
            case GUMBO_TAG_S: case GUMBO_TAG_STRIKE: case GUMBO_TAG_DEL: s.strike = true; break;
            case GUMBO_TAG_U: case GUMBO_TAG_INS: s.underline = true; break;
            case GUMBO_TAG_CODE: case GUMBO_TAG_KBD: case GUMBO_TAG_SAMP: case GUMBO_TAG_TT: s.code = true; break;
            case GUMBO_TAG_SUP: s.vertical = "superscript"; break;
            case GUMBO_TAG_SUB: s.vertical = "subscript"; break;
            default: break;  // spans, custom elements …: their content only
        }
        // Every case that did not return ends here, so inline formatting and unknown elements
        // contribute their content under the updated style.
        children(n, s, depth);
    }

    // An ordered list's numbers: its type attribute, or the list-style-type of its style.
    static std::string_view numberFormat(const GumboNode* ol) {
        // The type attribute is compared case-sensitively and wins over the style; any other
        // value, "1" included, falls through to the CSS check.
        std::string_view type = attr(ol, "type");
        if (type == "a") return "lowerLetter";
        if (type == "A") return "upperLetter";
        if (type == "i") return "lowerRoman";
        if (type == "I") return "upperRoman";
        std::string css = lowerAscii(attr(ol, "style"));
        std::erase(css, ' ');
        static constexpr std::pair<std::string_view, std::string_view> kStyles[] = {
            {"list-style-type:lower-alpha", "lowerLetter"}, {"list-style-type:lower-latin", "lowerLetter"},
            {"list-style-type:upper-alpha", "upperLetter"}, {"list-style-type:upper-latin", "upperLetter"},
            {"list-style-type:lower-roman", "lowerRoman"},  {"list-style-type:upper-roman", "upperRoman"},
            {"list-style-type:decimal-leading-zero", "decimalZero"},
        };
        // Rules are tried in array order as substrings: style="List-Style-Type: Upper-Roman"
        // becomes "list-style-type:upper-roman" and gives upperRoman; the list-style shorthand is
        // not matched and gives decimal.
        for (auto& [rule, format] : kStyles)
            if (css.find(rule) != std::string::npos) return format;
        return "decimal";
    }

    // "language-x" or "lang-x" on the <pre> or the <code> inside it.
    static std::string codeLanguage(const GumboNode* pre) {
        auto from = [](const GumboNode* n) -> std::string {
            std::string_view cls = attr(n, "class");
            // "language-" is tried before "lang-", and both are found anywhere in the class, so
            // class="hljs language-python" gives "python".
            for (std::string_view prefix : {"language-", "lang-"}) {
                size_t at = cls.find(prefix);
                if (at == std::string_view::npos) continue;
                size_t b = at + prefix.size(), e = b;
                while (e < cls.size() && !isSpace(cls[e])) ++e;
                return std::string(cls.substr(b, e - b));
            }
            return {};
        };
        std::string lang = from(pre);
        const GumboVector& kids = pre->v.element.children;
        // The pre's own class is read first; failing that, direct code children are tried in order
        // until one names a language.
        for (unsigned i = 0; lang.empty() && i < kids.length; ++i) {
            const GumboNode* k = static_cast<const GumboNode*>(kids.data[i]);
            if (k->type == GUMBO_NODE_ELEMENT && k->v.element.tag == GUMBO_TAG_CODE) lang = from(k);
        }
        return lang;
    }

    FlowBuilder& flow_;
    bool inContent_;
};

void readHead(const GumboNode* root, Document& doc) {
    // The first title anywhere in the tree is used, not only one inside head; a title that is
    // empty after collapsing adds nothing.
    if (const GumboNode* title = findFirst(root, GUMBO_TAG_TITLE)) {
        std::string t;
        textOf(title, t);
        t = collapse(t);
        if (!t.empty()) doc.properties.push_back({"title", t});
    }
    if (const GumboNode* head = findFirst(root, GUMBO_TAG_HEAD)) {
        const GumboVector& kids = head->v.element.children;
        for (unsigned i = 0; i < kids.length; ++i) {
            const GumboNode* m = static_cast<const GumboNode*>(kids.data[i]);
            // Only metas that are direct children of the first head are read, in document order.
            if (m->type != GUMBO_NODE_ELEMENT || m->v.element.tag != GUMBO_TAG_META) continue;
            std::string name = lowerAscii(attr(m, "name"));
            std::string content = collapse(attr(m, "content"));
            if (content.empty()) continue;
            if (name == "description" || name == "keywords") doc.properties.push_back({name, content});
            else if (name == "author") doc.properties.push_back({"creator", content});
        }
    }
    // The root's lang attribute is the page language; it is added after the title and the metas.
    if (root->type == GUMBO_NODE_ELEMENT) {
        std::string lang = collapse(attr(root, "lang"));
        if (!lang.empty()) doc.properties.push_back({"language", lang});
    }
}

}  // namespace

Status readHtml(std::string_view bytes, Document& doc, const ReadOptions&) {
    // The charset is prescanned from the raw bytes, before any decoding.
    DecodedText page = decodeText(bytes, metaCharset(bytes), "utf-8");
    doc.root->set("encoding", page.encoding);
    // This is the size of the decoded UTF-8 text, not of the input bytes.
    doc.uncompressedSize = page.text.size();
    if (page.damaged)
        doc.issues.push_back({"warning", "invalid-encoding",
                              "bytes that are not valid " + page.encoding + " were replaced by U+FFFD", "/"});
    // The estimate runs before gumbo does, so an overly deep page fails fast instead of taking the
    // parser's quadratic path.
    if (nestingEstimate(page.text, kMaxNesting) > static_cast<size_t>(kMaxNesting))
        return fail("the page nests elements deeper than " + std::to_string(kMaxNesting) + " levels");
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = gumboAlloc;
    options.deallocator = gumboFree;
    options.max_errors = 0;  // parse errors are not reported, so not kept
    // The deleter holds &options, which is declared first and so is destroyed after the output.
    std::unique_ptr<GumboOutput, GumboDone> out(
        gumbo_parse_with_options(&options, page.text.data(), page.text.size()), GumboDone{&options});
    if (!out) return fail("the page cannot be parsed");
    // The document properties are read before the body is walked.
    readHead(out->root, doc);
    int articles = 0;
    // A main wins; failing that, an article is used only when exactly one is counted, so two
    // sibling articles fall back to body.
    const GumboNode* start = findFirst(out->root, GUMBO_TAG_MAIN);
    if (!start) {
        const GumboNode* article = findFirst(out->root, GUMBO_TAG_ARTICLE, &articles);
        if (articles == 1) start = article;
    }
    // inContent reflects only whether a main or the single article was chosen, which is what
    // decides how headers are treated.
    bool inContent = start != nullptr;
    if (!start) start = findFirst(out->root, GUMBO_TAG_BODY);
    if (!start) start = out->root;
    Element& body = doc.root->add("body");
    FlowBuilder flow(body);
    HtmlWalker walker(flow, inContent);
    // The walk begins with the start element's children, so the start element itself gets no
    // hidden check and no block of its own.
    walker.children(start, RunStyle{}, 0);
    // finish closes whatever the page left open, so the body comes out well formed even for
    // truncated markup.
    flow.finish();
    return {};
}

}  // namespace scx
