/*
 * Turns a stored page body in HTML back into Markdown, and renames page references inside a page.
 * bodyMarkdown scans the body once, handing each tag to a Walker through readTag and appending the
 * text between tags unescaped. The Walker keeps the open lists, quote depth, code block, table row
 * and open reference spans, and writes Markdown marks as elements open and close. relinkPage edits
 * the Related list and the spans' values and labels, then recounts links.
 */
#include "mcp/page_markdown.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "markdown_body.h"
#include "unicode.h"
#include "wiki_derive.h"

namespace mcp {

namespace {

// Character references: the five named ones the bodies use, and numeric
// ones; appended to out, the text between references in one piece.
void unescapeInto(std::string& out, std::string_view s) {
    // &nbsp; becomes a plain space; any other named reference is left as written.
    static const std::pair<std::string_view, char> kRefs[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&nbsp;", ' '}};
    for (size_t i = 0; i < s.size();) {
        if (s[i] != '&') {
            size_t amp = std::min(s.find('&', i), s.size());
            out.append(s.substr(i, amp - i));
            i = amp;
            continue;
        }
        std::string_view rest = s.substr(i);
        bool done = false;
        for (const auto& [ref, c] : kRefs) {
            if (rest.starts_with(ref)) {
                out += c;
                i += ref.size();
                done = true;
                break;
            }
        }
        if (done) continue;
        // Only a ';' within the first 12 bytes can end a numeric reference.
        size_t semi = rest.substr(0, 12).find(';');  // a reference is short
        if (rest.starts_with("&#") && semi != std::string_view::npos && semi < 12) {
            bool hex = rest.size() > 2 && (rest[2] == 'x' || rest[2] == 'X');
            uint32_t cp = 0;
            // At least one digit is needed, so "&#;" and "&#x;" stay as text.
            bool ok = semi > (hex ? 3u : 2u);
            for (size_t k = hex ? 3 : 2; ok && k < semi; ++k) {
                char c = rest[k];
                int d = c >= '0' && c <= '9' ? c - '0'
                        : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                      : -1;
                // A non-digit ends the attempt. The value is clamped at 0x110000 so a long digit
                // run cannot wrap; "&#x41;" gives 65, an 'A'.
                if (d < 0) ok = false;
                else cp = std::min<uint32_t>(cp * (hex ? 16 : 10) + d, 0x110000);
            }
            if (ok) {
                appendUtf8(out, cp);
                i += semi + 1;
                continue;
            }
        }
        // An '&' that starts no known reference is copied, and the scan moves on one byte.
        out += s[i++];
    }
}

std::string unescape(std::string_view s) {
    std::string out;
    unescapeInto(out, s);
    return out;
}

std::string escapeBody(std::string_view text) {
    std::string out;
    appendBodyEscaped(out, text);
    return out;
}

struct Tag {
    std::string_view name;  // in the body being read
    bool closing = false;
    std::string page;  // data-page, unescaped
};

// The tag at s[i] == '<'; i moves past it.
Tag readTag(std::string_view s, size_t& i) {
    Tag t;
    size_t end = s.find('>', i);
    // With no '>', the tag runs to the end, and i passes the string's size, which ends the
    // caller's loop.
    if (end == std::string_view::npos) end = s.size();
    std::string_view inside = s.substr(i + 1, end - i - 1);
    i = end + 1;
    if (inside.starts_with('/')) {
        t.closing = true;
        inside.remove_prefix(1);
    }
    // The name stops at a space or '/', so "<br/>" and "<br />" both read as br.
    size_t n = 0;
    while (n < inside.size() && inside[n] != ' ' && inside[n] != '/') ++n;
    t.name = inside.substr(0, n);
    constexpr std::string_view kPage = "data-page=\"";
    // Only the first data-page attribute is read, up to its closing quote; without that quote,
    // page stays empty.
    if (size_t at = inside.find(kPage); at != std::string_view::npos) {
        at += kPage.size();
        size_t q = inside.find('"', at);
        if (q != std::string_view::npos) t.page = unescape(inside.substr(at, q - at));
    }
    return t;
}

struct Walker {
    std::string out;
    struct List {
        bool ordered;
        int next;
    };
    std::vector<List> lists;
    int quotes = 0;
    bool inPre = false;
    int cells = 0;
    bool headRow = false;
    std::vector<std::pair<size_t, std::string>> spans;  // where each open reference began, and its ID

    // Each open blockquote adds one "> " at the start of a line.
    void lineStart() {
        for (int q = 0; q < quotes; ++q) out += "> ";
    }
    // Inside a list, a block ends with one line feed, keeping the items together; elsewhere a
    // blank line follows.
    void blockEnd() { out += lists.empty() ? "\n\n" : "\n"; }

    void open(const Tag& t) {
        std::string_view n = t.name;
        if (n == "p") lineStart();
        else if (n == "h3") lineStart(), out += "## ";
        else if (n == "h4") lineStart(), out += "### ";
        else if (n == "blockquote") ++quotes;
        else if (n == "ul" || n == "ol") {
            // A nested list that opens after an item's text starts on a new line.
            if (!lists.empty() && !out.empty() && out.back() != '\n') out += '\n';
            // Each list gets its own counter, so ordered items count up from 1 within every list.
            lists.push_back({n == "ol", 1});
        } else if (n == "li") {
            lineStart();
            // Two spaces per level below the outermost list: a third-level item gets four.
            out.append(2 * (lists.empty() ? 0 : lists.size() - 1), ' ');
            if (!lists.empty() && lists.back().ordered) out += std::to_string(lists.back().next++) + ". ";
            else out += "- ";
        } else if (n == "tr") lineStart(), out += "|", cells = 0;
        else if (n == "th" || n == "td") out += ' ', ++cells, headRow = n == "th";
        else if (n == "pre") lineStart(), out += "```\n", inPre = true;
        else if (n == "code" && !inPre) out += '`';
        else if (n == "strong") out += "**";
        else if (n == "em") out += '*';
        else if (n == "span" && !t.page.empty()) spans.emplace_back(out.size(), t.page);
        else if (n == "br") out += '\n';
    }

    void close(const Tag& t) {
        std::string_view n = t.name;
        if (n == "p" || n == "h3" || n == "h4") blockEnd();
        else if (n == "blockquote") quotes = std::max(0, quotes - 1), out += '\n';
        else if (n == "ul" || n == "ol") {
            if (!lists.empty()) lists.pop_back();
            // Only the end of the outermost list adds the line feed that closes it as a block.
            if (lists.empty()) out += '\n';
        } else if (n == "li") {
            if (!out.empty() && out.back() != '\n') out += '\n';
        } else if (n == "th" || n == "td") out += " |";
        else if (n == "tr") {
            out += '\n';
            // After a header row comes the separator, with one " --- |" per cell counted: three
            // cells give "| --- | --- | --- |". Whether the row was a header row is set by its
            // last cell.
            if (headRow) {
                lineStart();
                out += '|';
                for (int c = 0; c < cells; ++c) out += " --- |";
                out += '\n';
                headRow = false;
            }
        } else if (n == "table") out += '\n';
        else if (n == "pre") out += "\n```\n\n", inPre = false;
        else if (n == "code" && !inPre) out += '`';
        else if (n == "strong") out += "**";
        else if (n == "em") out += '*';
        else if (n == "span" && !spans.empty()) {
            // The text written since the span opened is its label; it is cut off and replaced by
            // [[id]], or by [[id|label]] when the two differ. For example, id moon with label Moon
            // gives [[moon|Moon]]. Spans close innermost first.
            auto [at, id] = spans.back();
            spans.pop_back();
            std::string label = out.substr(at);
            out.resize(at);
            out += "[[" + id;
            if (label != id) out += "|" + label;
            out += "]]";
        }
    }
};

}  // namespace

std::string bodyMarkdown(std::string_view html) {
    Walker w;
    for (size_t i = 0; i < html.size();) {
        if (html[i] == '<') {
            Tag t = readTag(html, i);
            t.closing ? w.close(t) : w.open(t);
            continue;
        }
        size_t next = html.find('<', i);
        if (next == std::string_view::npos) next = html.size();
        std::string_view text = html.substr(i, next - i);
        // Line feeds between block elements are layout, not text.
        if (!w.inPre && text.find_first_not_of("\n") == std::string_view::npos) {
            i = next;
            continue;
        }
        unescapeInto(w.out, text);
        i = next;
    }
    // At most one blank line anywhere, none at the end: squeezed in place.
    std::string& out = w.out;
    // kept trails the read position, so the squeeze rewrites out in place: four line feeds in a
    // row keep only two.
    size_t kept = 0;
    int newlines = 0;
    for (char c : out) {
        newlines = c == '\n' ? newlines + 1 : 0;
        if (newlines <= 2) out[kept++] = c;
    }
    out.resize(kept);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return std::move(out);
}

// Returns true only when something was renamed; self is the page's own ID, which is left out of
// the link count.
bool relinkPage(WikiPage& page, std::string_view self, std::string_view from, std::string_view to) {
    bool changed = false;
    if (page.FM.Related) {
        std::vector<std::string> related;
        // Renaming can make two entries equal, so repeats are dropped and the first is kept: [a,
        // b, c] with a renamed to c gives [c, b].
        for (const auto& id : *page.FM.Related) {
            std::string next = id == from ? std::string(to) : id;
            changed |= id == from;
            if (std::find(related.begin(), related.end(), next) == related.end()) related.push_back(next);
        }
        page.FM.Related = std::move(related);
    }
    constexpr std::string_view kAttr = "<span class=\"wk\" data-page=\"";
    std::string body;
    std::string_view rest = page.Body;
    for (size_t at = rest.find(kAttr); at != std::string_view::npos; at = rest.find(kAttr)) {
        size_t valueAt = at + kAttr.size();
        size_t valueEnd = rest.find('"', valueAt);
        size_t labelAt = valueEnd == std::string_view::npos ? valueEnd : rest.find('>', valueEnd);
        size_t labelEnd = labelAt == std::string_view::npos ? labelAt : rest.find("</span>", labelAt);
        // A span missing its closing quote, its '>' or "</span>" stops the scan; everything from
        // it on is copied unchanged after the loop.
        if (labelEnd == std::string_view::npos) break;
        ++labelAt;
        std::string_view value = rest.substr(valueAt, valueEnd - valueAt);
        std::string_view label = rest.substr(labelAt, labelEnd - labelAt);
        body.append(rest.substr(0, valueAt));
        // Values are compared unescaped, and the new ID is written escaped as bodies hold text. A
        // label is renamed only when it was the old ID, so a chosen label stays.
        if (unescape(value) == from) {
            changed = true;
            body += escapeBody(to);
            body.append(rest.substr(valueEnd, labelAt - valueEnd));
            body += unescape(label) == from ? escapeBody(to) : std::string(label);
        } else {
            // A span for another page is copied through its label. "</span>" stays in rest, so the
            // next search starts past this span.
            body.append(rest.substr(valueAt, labelEnd - valueAt));
        }
        rest.remove_prefix(labelEnd);
    }
    body.append(rest);
    // An unchanged page keeps its body untouched.
    if (!changed) return false;
    page.Body = std::move(body);
    // Links becomes the number of IDs that pageLinks finds in the updated page, not counting self.
    std::vector<std::string> links = pageLinks(page);
    page.Links = static_cast<int64_t>(std::count_if(links.begin(), links.end(), [&](const std::string& id) {
        return id != self;
    }));
    return true;
}

}  // namespace mcp
