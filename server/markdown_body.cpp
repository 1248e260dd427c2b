#include "markdown_body.h"

#include <cstring>
#include <memory>
#include <optional>
#include <unordered_set>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include "page_id.h"

// The body's escaping, as the seed writes it: "&apos;" for an apostrophe.
void appendBodyEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
}

namespace {

// Wiki links are cut out of the source before cmark sees it and a marker put
// in their place: "[[" is split across text nodes, and the "|" of a label
// would split a table cell. A marker is U+E000, the token's index in
// hexadecimal digits U+E010..U+E01F, then U+E001; cmark treats these
// private-use characters as letters, so emphasis around a link still works.
// A U+E000 that the source itself holds becomes a token too, so every
// U+E000 after the cut is a marker.
constexpr std::string_view kMarkStart = "\xEE\x80\x80";  // U+E000
constexpr std::string_view kMarkEnd = "\xEE\x80\x81";    // U+E001

struct Token {
    std::string source;  // the text as written
    std::string id;      // empty: not a link (a literal U+E000)
    std::string label;
};

struct Cut {
    std::string text;
    std::vector<Token> tokens;
};

void appendMarker(std::string& out, std::size_t index) {
    out += kMarkStart;
    char digits[2 * sizeof(std::size_t)];
    int n = 0;
    do {
        digits[n++] = static_cast<char>(index & 15);
        index >>= 4;
    } while (index != 0);
    while (n > 0) {
        out += "\xEE\x80";
        out += static_cast<char>(0x90 + digits[--n]);
    }
    out += kMarkEnd;
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool escapedAt(std::string_view s, std::size_t i) {
    std::size_t backslashes = 0;
    while (i > backslashes && s[i - backslashes - 1] == '\\') ++backslashes;
    return backslashes % 2 == 1;
}

// The link that starts at s[i] == "[[", or nullopt (the text stays as written).
std::optional<Token> wikiLinkAt(std::string_view s, std::size_t i) {
    std::size_t j = i + 2;
    while (j < s.size() && s[j] != ']' && s[j] != '[' && s[j] != '\n' && s[j] != '\r') ++j;
    if (j + 1 >= s.size() || s[j] != ']' || s[j + 1] != ']') return std::nullopt;
    std::string_view inner = s.substr(i + 2, j - i - 2);
    std::size_t bar = inner.find('|');
    std::string_view id = trimBlanks(inner.substr(0, bar));
    std::string_view label = bar == std::string_view::npos ? id : trimBlanks(inner.substr(bar + 1));
    if (label.empty()) label = id;
    if (pageIdProblem(id)) return std::nullopt;
    return Token{std::string(s.substr(i, j + 2 - i)), std::string(id), std::string(label)};
}

Cut cutWikiLinks(std::string_view s) {
    Cut cut;
    cut.text.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (s.substr(i, kMarkStart.size()) == kMarkStart) {
            appendMarker(cut.text, cut.tokens.size());
            cut.tokens.push_back(Token{std::string(kMarkStart), "", ""});
            i += kMarkStart.size();
            continue;
        }
        if (s[i] == '[' && i + 1 < s.size() && s[i + 1] == '[' && !escapedAt(s, i)) {
            if (auto link = wikiLinkAt(s, i)) {
                appendMarker(cut.text, cut.tokens.size());
                i += link->source.size();
                cut.tokens.push_back(std::move(*link));
                continue;
            }
        }
        cut.text += s[i++];
    }
    return cut;
}


// Deeper nesting in the Markdown is flattened: the containers past the limit
// are left out and their content kept, so the output's depth stays small
// (the browser's parser would flatten past a few hundred levels anyway).
constexpr int kMaxBlockDepth = 16;   // blockquotes and lists
constexpr int kMaxInlineDepth = 16;  // strong and em

using NodePtr = std::unique_ptr<cmark_node, decltype(&cmark_node_free)>;
using ParserPtr = std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)>;
using IterPtr = std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)>;

std::string_view literal(cmark_node* node) {
    const char* text = cmark_node_get_literal(node);
    return text == nullptr ? std::string_view() : std::string_view(text);
}

bool isType(cmark_node* node, const char* name) {
    return node != nullptr && std::strcmp(cmark_node_get_type_string(node), name) == 0;
}

class BodyWriter {
public:
    explicit BodyWriter(const std::vector<Token>& tokens) : tokens(tokens) {}

    MarkdownBody run(cmark_node* document) {
        IterPtr iter(cmark_iter_new(document), &cmark_iter_free);
        cmark_event_type ev;
        while ((ev = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
            cmark_node* node = cmark_iter_get_node(iter.get());
            if (ev == CMARK_EVENT_ENTER) enter(node);
            else exit(node);
        }
        while (!body.html.empty() && body.html.back() == '\n') body.html.pop_back();
        return std::move(body);
    }

private:
    void enter(cmark_node* node) {
        std::string& out = body.html;
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_PARAGRAPH:
            if (!bareParagraph(node)) {
                cr();
                cmark_node* parent = cmark_node_parent(node);
                bool lead = cmark_node_get_type(parent) == CMARK_NODE_DOCUMENT && cmark_node_first_child(parent) == node;
                out += lead ? "<p class=\"lead\">" : "<p>";
            }
            break;
        case CMARK_NODE_HEADING:
            cr();
            out += cmark_node_get_heading_level(node) <= 2 ? "<h3>" : "<h4>";
            break;
        case CMARK_NODE_BLOCK_QUOTE:
            if (push(blockDepth < kMaxBlockDepth)) {
                ++blockDepth;
                cr();
                out += singleParagraph(node) ? "<blockquote>" : "<blockquote>\n";
            }
            break;
        case CMARK_NODE_LIST:
            if (push(blockDepth < kMaxBlockDepth)) {
                ++blockDepth;
                cr();
                out += cmark_node_get_list_type(node) == CMARK_ORDERED_LIST ? "<ol>\n" : "<ul>\n";
            }
            break;
        case CMARK_NODE_ITEM:
            if (push(innermostShown())) {
                cr();
                out += "<li>";
            }
            break;
        case CMARK_NODE_CODE_BLOCK: {
            cr();
            out += "<pre>";
            std::string_view code = literal(node);
            if (!code.empty() && code.back() == '\n') code.remove_suffix(1);
            appendLiteral(code);
            out += "</pre>\n";
            break;
        }
        case CMARK_NODE_HTML_BLOCK: {
            // Raw HTML is never passed on; it shows as the text it is.
            cr();
            out += "<p>";
            std::string_view html = literal(node);
            while (!html.empty() && (html.back() == '\n' || html.back() == '\r')) html.remove_suffix(1);
            appendLiteral(html);
            out += "</p>\n";
            break;
        }
        case CMARK_NODE_TEXT: appendText(literal(node)); break;
        case CMARK_NODE_CODE:
            out += "<code>";
            appendLiteral(literal(node));
            out += "</code>";
            break;
        case CMARK_NODE_HTML_INLINE: appendLiteral(literal(node)); break;
        // A body is one element per line: a break inside a paragraph is a blank.
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK: out += ' '; break;
        case CMARK_NODE_STRONG:
        case CMARK_NODE_EMPH:
            if (push(inlineDepth < kMaxInlineDepth)) {
                ++inlineDepth;
                out += cmark_node_get_type(node) == CMARK_NODE_STRONG ? "<strong>" : "<em>";
            }
            break;
        default: enterTable(node); break;
        }
    }

    void exit(cmark_node* node) {
        std::string& out = body.html;
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_PARAGRAPH:
            if (!bareParagraph(node)) out += "</p>\n";
            break;
        case CMARK_NODE_HEADING:
            out += cmark_node_get_heading_level(node) <= 2 ? "</h3>\n" : "</h4>\n";
            break;
        case CMARK_NODE_BLOCK_QUOTE:
            if (pop()) {
                --blockDepth;
                if (!singleParagraph(node)) cr();
                out += "</blockquote>\n";
            }
            break;
        case CMARK_NODE_LIST:
            if (pop()) {
                --blockDepth;
                cr();
                out += cmark_node_get_list_type(node) == CMARK_ORDERED_LIST ? "</ol>\n" : "</ul>\n";
            }
            break;
        case CMARK_NODE_ITEM:
            if (pop()) out += "</li>\n";
            break;
        case CMARK_NODE_STRONG:
        case CMARK_NODE_EMPH:
            if (pop()) {
                --inlineDepth;
                out += cmark_node_get_type(node) == CMARK_NODE_STRONG ? "</strong>" : "</em>";
            }
            break;
        default: exitTable(node); break;
        }
    }

    // Tables come from the extension, whose node types are known by name only.
    void enterTable(cmark_node* node) {
        std::string& out = body.html;
        if (isType(node, "table")) {
            cr();
            out += "<table>\n";
            tbodyOpen = false;
        } else if (isType(node, "table_header")) {
            out += "<thead>\n<tr>\n";
        } else if (isType(node, "table_row")) {
            if (!tbodyOpen) out += "<tbody>\n";
            tbodyOpen = true;
            out += "<tr>\n";
        } else if (isType(node, "table_cell")) {
            out += isType(cmark_node_parent(node), "table_header") ? "<th>" : "<td>";
        }
        // Links and images keep only their text; anything else, its content.
    }

    void exitTable(cmark_node* node) {
        std::string& out = body.html;
        if (isType(node, "table")) {
            if (tbodyOpen) out += "</tbody>\n";
            out += "</table>\n";
        } else if (isType(node, "table_header")) {
            out += "</tr>\n</thead>\n";
        } else if (isType(node, "table_row")) {
            out += "</tr>\n";
        } else if (isType(node, "table_cell")) {
            out += isType(cmark_node_parent(node), "table_header") ? "</th>\n" : "</td>\n";
        }
    }

    void cr() {
        if (!body.html.empty() && body.html.back() != '\n') body.html += '\n';
    }

    // Whether a container's tags were written, so that its exit matches its enter.
    bool push(bool shown) {
        shown_.push_back(shown);
        return shown;
    }
    bool pop() {
        bool shown = shown_.back();
        shown_.pop_back();
        return shown;
    }

    // Whether the innermost open container was written: for an item, its
    // list; for a paragraph, the blockquote or item around it.
    bool innermostShown() const { return !shown_.empty() && shown_.back(); }

    static bool singleParagraph(cmark_node* quote) {
        cmark_node* first = cmark_node_first_child(quote);
        return first != nullptr && first == cmark_node_last_child(quote) &&
               cmark_node_get_type(first) == CMARK_NODE_PARAGRAPH;
    }

    // A paragraph written without <p>: the one sentence of a blockquote (as
    // the seed writes them) or an item of a tight list, as long as the
    // container around it was written.
    bool bareParagraph(cmark_node* para) const {
        cmark_node* parent = cmark_node_parent(para);
        if (cmark_node_get_type(parent) == CMARK_NODE_BLOCK_QUOTE) {
            return singleParagraph(parent) && innermostShown();
        }
        if (cmark_node_get_type(parent) == CMARK_NODE_ITEM) {
            return cmark_node_get_list_tight(cmark_node_parent(parent)) && innermostShown();
        }
        return false;
    }

    // Text of text nodes: markers become page references.
    void appendText(std::string_view text) { appendDecoded(text, true); }
    // Text of code and raw HTML: markers become what was written.
    void appendLiteral(std::string_view text) { appendDecoded(text, false); }

    void appendDecoded(std::string_view text, bool links) {
        std::string& out = body.html;
        std::size_t i = 0;
        while (i < text.size()) {
            std::size_t at = text.find(kMarkStart, i);
            appendBodyEscaped(out, text.substr(i, at == std::string_view::npos ? std::string_view::npos : at - i));
            if (at == std::string_view::npos) break;
            std::size_t end = at + kMarkStart.size();
            std::size_t index = 0;
            bool digits = false;
            while (end + 3 <= text.size() && text.compare(end, 2, "\xEE\x80") == 0 &&
                   static_cast<unsigned char>(text[end + 2]) >= 0x90 &&
                   static_cast<unsigned char>(text[end + 2]) <= 0x9F && index < tokens.size()) {
                index = index * 16 + (static_cast<unsigned char>(text[end + 2]) - 0x90);
                digits = true;
                end += 3;
            }
            // Only a well-formed marker is read as one; whatever else an entity
            // such as &#xE000; put in the text stays as it is. A forged marker
            // can only repeat a token that the same source holds.
            if (!digits || index >= tokens.size() || text.substr(end, kMarkEnd.size()) != kMarkEnd) {
                appendBodyEscaped(out, kMarkStart);
                i = at + kMarkStart.size();
                continue;
            }
            appendToken(tokens[index], links);
            i = end + kMarkEnd.size();
        }
    }

    void appendToken(const Token& token, bool asLink) {
        std::string& out = body.html;
        if (!asLink || token.id.empty()) {
            appendBodyEscaped(out, token.source);
            return;
        }
        out += "<span class=\"wk\" data-page=\"";
        appendBodyEscaped(out, token.id);
        out += "\">";
        appendBodyEscaped(out, token.label);
        out += "</span>";
        if (seen.insert(token.id).second) body.links.push_back(token.id);
    }

    const std::vector<Token>& tokens;
    MarkdownBody body;
    std::unordered_set<std::string> seen;
    std::vector<bool> shown_;  // one per open blockquote, list, item, strong and em
    int blockDepth = 0;
    int inlineDepth = 0;
    bool tbodyOpen = false;
};

}  // namespace

Result<MarkdownBody> markdownToBody(std::string_view markdown) {
    Cut cut = cutWikiLinks(markdown);

    cmark_gfm_core_extensions_ensure_registered();
    ParserPtr parser(cmark_parser_new(CMARK_OPT_VALIDATE_UTF8), &cmark_parser_free);
    if (!parser) return fail("Markdown 解析器无法创建");
    cmark_syntax_extension* table = cmark_find_syntax_extension("table");
    if (table != nullptr) cmark_parser_attach_syntax_extension(parser.get(), table);
    cmark_parser_feed(parser.get(), cut.text.data(), cut.text.size());
    NodePtr document(cmark_parser_finish(parser.get()), &cmark_node_free);
    if (!document) return fail("Markdown 解析失败");

    cmark_node* first = cmark_node_first_child(document.get());
    if (first == nullptr) return fail(ErrorKind::InvalidInput, "正文不能为空");
    if (cmark_node_get_type(first) != CMARK_NODE_PARAGRAPH) {
        return fail(ErrorKind::InvalidInput, "正文须以一段导语开头：第一块应是段落，而不是标题、列表、引用、表格或代码");
    }
    return BodyWriter(cut.tokens).run(document.get());
}
