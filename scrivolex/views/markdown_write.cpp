/*
 * Turns plain or inline text into Markdown that renders literally, and collects the finished
 * blocks of a view. mdEscape backslash-escapes inline markup characters. mdEscapeBlock and
 * mdBlockText then work line by line: they strip leading blanks and pass each line to
 * escapeLineStart, which escapes a start that would open a heading, quote, list or rule.
 * mdCommentQuote chains mdEscape, mdBlockText and quote prefixes. MarkdownBlocks either keeps
 * blocks for joined() or, with a sink, writes each one as it is added; in that case finish() comes
 * last. Tables are written either as GitHub pipe tables or as HTML tables for merged cells.
 */
#include "markdown_write.h"

#include <algorithm>
#include <array>

namespace scx {
namespace {

// Any byte of 0x80 or above counts as a word character, so `_` between UTF-8 letters stays
// unescaped. `u | 0x20` folds ASCII upper case onto lower case, so one range test covers both
// cases.
bool wordChar(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x80 || (u >= '0' && u <= '9') || ((u | 0x20) >= 'a' && (u | 0x20) <= 'z');
}

// "&name;" or "&#123;" would be read as a character reference.
bool entityAhead(std::string_view s, size_t amp) {
    // Scans at most 32 ASCII letters or digits after the `&` and an optional `#`. It is true only
    // when at least one was found and a `;` follows: "&amp;" and "&#35;" are true, "&;" and "& x;"
    // are false. A byte of 0x80 or above ends the scan.
    size_t i = amp + 1;
    if (i < s.size() && s[i] == '#') ++i;
    size_t start = i;
    while (i < s.size() && i - start < 32 && wordChar(s[i]) && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    return i > start && i < s.size() && s[i] == ';';
}

// The escape a line needs in front so it does not open a block construct.
void escapeLineStart(std::string& line) {
    if (line.empty()) return;
    char c = line[0];
    // `#` and `>` are always escaped. `+`, `-` and `=` are escaped only as a list marker (followed
    // by a blank or the end) or when the line holds nothing but that character and blanks. So "-x"
    // stays as it is, while "- x" becomes "\- x" and "= =" becomes "\= =".
    if (c == '#' || c == '>' || c == '+' || c == '-' || c == '=') {
        bool marker = line.size() == 1 || line[1] == ' ' || line[1] == '\t';
        bool rule = line.find_first_not_of(std::string(1, c) + " \t") == std::string::npos;  // "---", "==="
        if (c == '#' || c == '>' || marker || rule) line.insert(0, 1, '\\');
        return;
    }
    // Ordered list marker: one to nine digits, then `.` or `)`, then a blank or the end. The
    // backslash goes before the punctuation, so "12. x" becomes "12\. x". With ten digits the loop
    // stops at d == 10 and the line is left alone.
    size_t d = 0;
    while (d < line.size() && d < 10 && line[d] >= '0' && line[d] <= '9') ++d;
    if (d > 0 && d <= 9 && d < line.size() && (line[d] == '.' || line[d] == ')') &&
        (d + 1 == line.size() || line[d + 1] == ' ' || line[d + 1] == '\t'))
        line.insert(d, 1, '\\');
}

}  // namespace

void MarkdownBlocks::add(std::string path, std::string markdown, bool tight) {
    // Empty blocks are dropped here, so they never add a separator.
    if (markdown.empty()) return;
    // Without a sink the block is kept with its path. With a sink the path is not used, and a
    // separator is written only before the second and later blocks.
    if (!sink) {
        blocks.push_back({std::move(path), std::move(markdown), tight});
        return;
    }
    if (written) std::fputs(tight ? "\n" : "\n\n", sink);
    std::fwrite(markdown.data(), 1, markdown.size(), sink);
    written = true;
}

void MarkdownBlocks::finish() {
    // Call once, after the last add(). Without a sink this does nothing, since joined() ends its
    // own text.
    if (sink) std::fputc('\n', sink);  // as print() ends what it writes, even nothing
}

std::string MarkdownBlocks::joined() const {
    std::string out;
    size_t size = 0;
    // The extra 2 per block covers the longest separator, and the extra 1 below covers the final
    // newline.
    for (auto& b : blocks) size += b.markdown.size() + 2;
    out.reserve(size + 1);
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0) out += blocks[i].tight ? "\n" : "\n\n";
        out += blocks[i].markdown;
    }
    // No blocks give "" rather than a lone newline.
    if (!out.empty()) out += '\n';
    return out;
}

std::string mdEscape(std::string_view s) {
    // Most text has nothing to escape: runs of plain bytes are copied whole.
    static constexpr auto kSpecial = [] {
        // Built once: every byte in the list below is marked true, all others false.
        std::array<bool, 256> t{};
        for (unsigned char c : std::string_view("\\`*[]<~_&")) t[c] = true;
        return t;
    }();
    std::string out;
    out.reserve(s.size() + 8);
    // `plain` is where the run not yet copied begins. On an escape the run up to i is copied, then
    // a backslash, and plain = i, so the special character goes out with the next run. For "a*b":
    // at i = 1, "a" and "\" are appended; the final append adds "*b", giving "a\*b".
    size_t plain = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (!kSpecial[static_cast<unsigned char>(c)]) continue;
        bool escape = true;
        // Inside a word "_" is no emphasis (snake_case stays readable).
        if (c == '_') escape = i == 0 || i + 1 == s.size() || !wordChar(s[i - 1]) || !wordChar(s[i + 1]);
        else if (c == '&') escape = entityAhead(s, i);
        if (!escape) continue;
        out.append(s, plain, i - plain);
        out += '\\';
        plain = i;
    }
    out.append(s, plain, s.size() - plain);
    return out;
}

std::string mdEscapeBlock(std::string_view s) {
    std::string escaped = mdEscape(s);
    std::string out;
    out.reserve(escaped.size() + 4);
    size_t pos = 0;
    // `<=` lets a trailing newline produce a final empty line; the break below stops after the
    // line that reaches the end.
    while (pos <= escaped.size()) {
        size_t nl = escaped.find('\n', pos);
        if (nl == std::string::npos) nl = escaped.size();
        std::string line = escaped.substr(pos, nl - pos);
        // Leading blanks would make an indented code block.
        line.erase(0, std::min(line.find_first_not_of(" \t"), line.size()));
        escapeLineStart(line);
        out += line;
        if (nl == escaped.size()) break;
        out += '\n';
        pos = nl + 1;
    }
    return out;
}

std::string mdBlockText(std::string_view text) {
    // One line that opens nothing: as it is.
    if (!text.empty() && text.find('\n') == std::string_view::npos) {
        char c = text[0];
        // Fast path for one line whose first character can neither start a block nor be a leading
        // blank. Digits are excluded because they may begin an ordered-list marker.
        bool plain = c != ' ' && c != '\t' && c != '#' && c != '>' && c != '+' && c != '-' && c != '=' && !(c >= '0' && c <= '9');
        if (plain) return std::string(text);
    }
    std::string out;
    out.reserve(text.size() + 8);
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        std::string line(text.substr(pos, nl - pos));
        line.erase(0, std::min(line.find_first_not_of(" \t"), line.size()));
        escapeLineStart(line);
        // Every line after the first is joined by backslash-newline, a hard break. A leading empty
        // line adds nothing, because out is still empty. An empty line inside the text adds only
        // another backslash-newline and no text, so no blank line appears in the result.
        if (!out.empty()) out += "\\\n";
        if (!line.empty() || nl == text.size()) out += line;
        pos = nl + 1;
    }
    return out;
}

std::string mdLinkTarget(std::string_view url) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : url) {
        unsigned char u = static_cast<unsigned char>(c);
        // Control bytes, space, parentheses, angle brackets and DEL become `%` plus two upper-case
        // hex digits, e.g. space becomes "%20" and `(` becomes "%28". Every other byte, including
        // UTF-8 bytes, is copied as it is.
        if (u <= ' ' || c == '(' || c == ')' || c == '<' || c == '>' || u == 0x7F) {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

std::string mdCode(std::string_view s) {
    if (s.empty()) return {};
    // The fence is one backtick longer than the longest run in the text: "a``b" has a longest run
    // of 2, so the fence is "```".
    size_t longest = 0, run = 0;
    for (char c : s) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    std::string fence(longest + 1, '`');
    // A space pads the content when it starts or ends with a backtick, so it cannot merge with the
    // fence. Newlines become spaces below, so the result stays one inline span.
    bool pad = s.front() == '`' || s.back() == '`';
    std::string out = fence;
    if (pad) out += ' ';
    for (char c : s) out += c == '\n' ? ' ' : c;
    if (pad) out += ' ';
    return out + fence;
}

namespace {
std::string tableCell(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // Inside a cell `|` is escaped, a newline becomes <br> and a carriage return is dropped.
        if (c == '|') out += "\\|";
        else if (c == '\n') out += "<br>";
        else if (c == '\r') continue;
        else out += c;
    }
    // Blanks at the ends would be trimmed anyway; a trailing backslash would escape the bar.
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
    if (!out.empty() && out.back() == '\\') out += ' ';
    return out;
}

std::string htmlText(std::string_view s) {
    std::string out;
    for (char c : s) {
        // Only `&`, `<` and `>` are escaped: the text is written between tags and never into an
        // attribute.
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '\n') out += "<br>";
        else if (c != '\r') out += c;
    }
    return out;
}
}  // namespace

std::string mdTable(const std::vector<std::vector<std::string>>& rows) {
    size_t cols = 0;
    // The widest row sets the column count; shorter rows get empty cells.
    for (auto& r : rows) cols = std::max(cols, r.size());
    // No rows, or only empty rows, give "".
    if (cols == 0) return {};
    std::string out;
    auto writeRow = [&](const std::vector<std::string>& r) {
        out += '|';
        for (size_t c = 0; c < cols; ++c) {
            out += ' ';
            if (c < r.size()) out += tableCell(r[c]);
            out += " |";
        }
    };
    // The first row is always the header. With one row the result is just the header and the
    // delimiter row.
    writeRow(rows[0]);
    out += "\n|";
    for (size_t c = 0; c < cols; ++c) out += " --- |";
    for (size_t i = 1; i < rows.size(); ++i) {
        out += '\n';
        writeRow(rows[i]);
    }
    return out;
}

std::string mdHtmlTable(const std::vector<std::vector<MdCell>>& rows) {
    // No rows give "". A row whose cells are all covered is still written, as an empty <tr></tr>.
    if (rows.empty()) return {};
    std::string out = "<table>";
    for (auto& r : rows) {
        out += "\n<tr>";
        for (auto& c : r) {
            if (c.covered) continue;
            const char* tag = c.header ? "th" : "td";
            out += '<';
            out += tag;
            // A span of 1 or less is left out of the attributes.
            if (c.colspan > 1) out += " colspan=\"" + std::to_string(c.colspan) + "\"";
            if (c.rowspan > 1) out += " rowspan=\"" + std::to_string(c.rowspan) + "\"";
            out += '>';
            out += htmlText(c.markdown);
            out += "</";
            out += tag;
            out += '>';
        }
        out += "</tr>";
    }
    return out + "\n</table>";
}

std::string mdCommentQuote(std::string_view label, std::string_view author, std::string_view raw) {
    // Blanks and line breaks at both ends are trimmed first; an all-blank comment gives "".
    size_t a = raw.find_first_not_of(" \t\r\n"), b = raw.find_last_not_of(" \t\r\n");
    std::string text = a == std::string_view::npos ? std::string() : mdBlockText(mdEscape(raw.substr(a, b + 1 - a)));
    if (text.empty()) return text;
    // Puts "> " after every newline so that each continued line stays in the quote. For example,
    // "a\\\nb" becomes "a\\\n> b". The search resumes after the inserted text.
    for (size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1)) text.insert(i + 1, "> ");
    // The author is escaped, but the label is used as it stands because it is already Markdown.
    std::string who = author.empty() ? std::string() : " (" + mdEscape(author) + ")";
    return "> **" + std::string(label) + who + ":** " + text;
}

}  // namespace scx
