// The Markdown view of a workbook: each visible sheet a section holding the
// cells of its used range as the sheet shows them. Row numbers and column
// letters frame the table, so rows and columns that show nothing (empty,
// hidden, merged over) can be left out without losing where a cell stands.
// A big sheet is written a chunk of rows at a time, never held whole.
#include <algorithm>
#include <array>

#include "markdown_chart.h"
#include "markdown_write.h"

namespace scx {
namespace {

constexpr size_t kChunkBytes = 64 << 10;

// Each run of a sheet's row with its cells, whichever form the reader kept it in.
template <class Fn>
void eachRow(const SheetText& st, Fn&& fn) {
    for (size_t r = 0; r < st.rows.size(); ++r) {
        size_t end = r + 1 < st.rows.size() ? st.rows[r + 1].first : st.cells.size();
        fn(st.rows[r].row, st.cells.data() + st.rows[r].first, st.cells.data() + end);
    }
}

template <class Fn>
void eachRow(const CellStore& cs, Fn&& fn) {
    for (size_t i = 0; i < cs.cells.size();) {
        size_t j = i;
        while (j < cs.cells.size() && cs.cells[j].row == cs.cells[i].row) ++j;
        fn(cs.cells[i].row, cs.cells.data() + i, cs.cells.data() + j);
        i = j;
    }
}

// Characters after which a cell's text needs the slow path: Markdown markup,
// the table's bar, line ends.
constexpr std::array<bool, 256> kSpecial = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view("\\`*[]<~_&|\n\r")) t[c] = true;
    return t;
}();

// A cell's text as a GitHub table field: markup escaped, bars escaped, line
// breaks as <br>, no blanks at the end (the cell writer of mdTable, inlined for
// big sheets; most cells need none of it).
void appendField(std::string& out, std::string_view text) {
    bool plain = !text.empty() && text.back() != ' ' && text.back() != '\t';
    for (unsigned char c : text)
        if (kSpecial[c]) {
            plain = false;
            break;
        }
    if (plain) {
        out.append(text);
        return;
    }
    size_t start = out.size();
    for (char c : mdEscape(text)) {
        if (c == '|') out += "\\|";
        else if (c == '\n') out += "<br>";
        else if (c != '\r') out += c;
    }
    while (out.size() > start && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
    if (out.size() > start && out.back() == '\\') out += ' ';
}

void appendHtml(std::string& out, std::string_view text) {
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '\n') out += "<br>";
        else if (c != '\r') out += c;
    }
}

// "3, 5-7, 12": sorted numbers as runs; past 50 runs (a filtered sheet may hide
// rows here and there by the thousand) only how many more there are.
template <class Name>
std::string runs(const std::vector<uint32_t>& sorted, Name name) {
    constexpr int kMaxRuns = 50;
    std::string out;
    int n = 0;
    for (size_t i = 0; i < sorted.size();) {
        if (++n > kMaxRuns) {
            out += " and " + std::to_string(sorted.size() - i) + " more";
            break;
        }
        size_t j = i;
        while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1) ++j;
        if (!out.empty()) out += ", ";
        out += name(sorted[i]);
        if (j > i) out += "-" + name(sorted[j]);
        i = j + 1;
    }
    return out;
}

std::string rowName(uint32_t r) { return std::to_string(r); }

// A merged range as it shows: its first shown row and field, and how many
// shown rows and fields it spans.
struct Span {
    uint32_t row = 0, lastRow = 0;  // sheet rows
    uint32_t field = 0, fields = 0;
    uint32_t rows = 0;
};

// The Markdown for one worksheet's cells, added to `out` as it grows.
class SheetTable {
public:
    SheetTable(MarkdownBlocks& out, std::string path, const MarkdownOptions& opts)
        : out_(out), path_(std::move(path)), opts_(opts) {}

    template <class Sheet>
    void write(const Element& sheet, const Sheet& cells) {
        survey(cells);
        if (!hiddenRows_.empty()) out_.add(path_, "_Hidden rows left out: " + runs(hiddenRows_, rowName) + "_");
        if (!hiddenCols_.empty()) out_.add(path_, "_Hidden columns left out: " + runs(hiddenCols_, columnName) + "_");
        if (shownRows_ == 0) {
            out_.add(path_, "_No cells with content._");
            return;
        }
        spans(sheet, cells);
        if (spans_.empty()) github(cells);
        else html(cells);
        flush(true);
        if (leftOut_ > 0)
            out_.add(path_, "_" + std::to_string(leftOut_) + (leftOut_ == 1 ? " more row" : " more rows") + " left out: only the first " +
                                std::to_string(opts_.maxRows) + " of " + std::to_string(shownRows_) +
                                " are shown (--max-rows N shows more)._");
    }

private:
    // Which rows and columns show something, and which hidden ones would.
    template <class Sheet>
    void survey(const Sheet& cells) {
        std::vector<uint8_t> cols;  // bit 1: shows text, bit 2: hidden and holds text
        std::vector<uint32_t> hiddenRows;
        eachRow(cells, [&](uint32_t r, auto* begin, auto* end) {
            bool rowHidden = cells.rowHidden(r);
            bool shows = false, holds = false;
            for (auto* c = begin; c != end; ++c) {
                if (c->textLen == 0) continue;
                if (c->col >= cols.size()) cols.resize(c->col + 1u);
                holds = true;
                if (cells.colHidden(c->col)) {
                    cols[c->col] |= 2;
                } else if (!rowHidden) {
                    cols[c->col] |= 1;
                    shows = true;
                }
            }
            if (rowHidden && holds) hiddenRows_.push_back(r);
            if (shows) ++shownRows_;
        });
        field_.assign(cols.size(), -1);
        for (uint32_t c = 0; c < cols.size(); ++c) {
            if (cols[c] & 1) {
                field_[c] = static_cast<int32_t>(fieldCols_.size());
                fieldCols_.push_back(c);
            }
            if (cols[c] & 2) hiddenCols_.push_back(c);
        }
        limit_ = opts_.maxRows && opts_.maxRows < shownRows_ ? opts_.maxRows : shownRows_;
        leftOut_ = shownRows_ - limit_;
    }

    int32_t field(uint32_t col) const { return col < field_.size() ? field_[col] : -1; }

    // The merges that span more than one shown cell within the rows written.
    template <class Sheet>
    void spans(const Element& sheet, const Sheet& cells) {
        std::vector<CellStore::Range> merges;
        for (auto& m : sheet.children) {
            if (m->type != "merge") continue;
            std::string_view ref = m->get("ref");
            size_t colon = ref.find(':');
            CellStore::Range g{};
            if (colon == std::string_view::npos || !parseCellRef(ref.substr(0, colon), g.r1, g.c1) ||
                !parseCellRef(ref.substr(colon + 1), g.r2, g.c2))
                continue;
            if (g.r2 < g.r1) std::swap(g.r1, g.r2);
            if (g.c2 < g.c1) std::swap(g.c1, g.c2);
            merges.push_back(g);
        }
        if (merges.empty()) return;
        // The rows written, in order, to count the rows a merge spans.
        std::vector<uint32_t> rows;
        eachRow(cells, [&](uint32_t r, auto* begin, auto* end) {
            if (rows.size() >= limit_ || cells.rowHidden(r)) return;
            for (auto* c = begin; c != end; ++c)
                if (c->textLen && field(c->col) >= 0) {
                    rows.push_back(r);
                    return;
                }
        });
        for (const CellStore::Range& g : merges) {
            Span s;
            auto first = std::lower_bound(rows.begin(), rows.end(), g.r1);
            auto last = std::upper_bound(first, rows.end(), g.r2);
            s.rows = static_cast<uint32_t>(last - first);
            if (s.rows == 0) continue;
            s.row = *first;
            s.lastRow = g.r2;
            for (uint32_t c = g.c1; c <= g.c2 && c < field_.size(); ++c)
                if (field_[c] >= 0) {
                    if (s.fields == 0) s.field = static_cast<uint32_t>(field_[c]);
                    ++s.fields;
                }
            if (s.fields == 0 || s.rows * s.fields == 1) continue;
            spans_.push_back(s);
        }
        std::sort(spans_.begin(), spans_.end(), [](const Span& a, const Span& b) { return a.row < b.row; });
    }

    // Rows of cells as a GitHub table, the row number first.
    template <class Sheet>
    void github(const Sheet& cells) {
        const size_t n = fieldCols_.size();
        chunk_ = "|  |";
        for (uint32_t c : fieldCols_) chunk_ += " " + columnName(c) + " |";
        chunk_ += "\n| --- |";
        for (size_t i = 0; i < n; ++i) chunk_ += " --- |";
        uint64_t written = 0;
        eachRow(cells, [&](uint32_t r, auto* begin, auto* end) {
            if (written >= limit_ || cells.rowHidden(r)) return;
            const size_t rowStart = chunk_.size();
            chunk_ += "\n| ";
            chunk_ += std::to_string(r);
            chunk_ += " |";
            size_t next = 0;
            for (auto* c = begin; c != end; ++c) {
                int32_t f = c->textLen ? field(c->col) : -1;
                if (f < 0 || static_cast<size_t>(f) < next) continue;  // a second cell at one place: the first shows
                for (; next < static_cast<size_t>(f); ++next) chunk_ += "  |";
                chunk_ += ' ';
                appendField(chunk_, cells.text(*c));
                chunk_ += " |";
                ++next;
            }
            if (next == 0) {  // nothing shows in this row
                chunk_.resize(rowStart);
                return;
            }
            for (; next < n; ++next) chunk_ += "  |";
            ++written;
            flush(false);
        });
    }

    // Rows of cells as an HTML table, where merged cells keep their span.
    template <class Sheet>
    void html(const Sheet& cells) {
        const size_t n = fieldCols_.size();
        chunk_ = "<table>\n<tr><th></th>";
        for (uint32_t c : fieldCols_) chunk_ += "<th>" + columnName(c) + "</th>";
        chunk_ += "</tr>";
        std::vector<std::string_view> texts(n);
        std::vector<const Span*> anchor(n);  // the span whose first cell a field of this row holds
        std::vector<uint8_t> covered(n);
        std::vector<const Span*> active;
        size_t nextSpan = 0;
        uint64_t written = 0;
        eachRow(cells, [&](uint32_t r, auto* begin, auto* end) {
            if (written >= limit_ || cells.rowHidden(r)) return;
            bool shows = false;
            std::fill(texts.begin(), texts.end(), std::string_view());
            for (auto* c = begin; c != end; ++c) {
                int32_t f = c->textLen ? field(c->col) : -1;
                if (f < 0 || !texts[static_cast<size_t>(f)].empty()) continue;
                texts[static_cast<size_t>(f)] = cells.text(*c);
                shows = true;
            }
            if (!shows) return;
            std::erase_if(active, [&](const Span* s) { return s->lastRow < r; });
            for (; nextSpan < spans_.size() && spans_[nextSpan].row <= r; ++nextSpan)
                if (spans_[nextSpan].row == r) active.push_back(&spans_[nextSpan]);
            std::fill(anchor.begin(), anchor.end(), nullptr);
            std::fill(covered.begin(), covered.end(), 0);
            for (const Span* s : active) {
                for (uint32_t f = s->field; f < s->field + s->fields && f < n; ++f) covered[f] = 1;
                if (s->row == r) anchor[s->field] = s;
            }
            chunk_ += "\n<tr><th>" + std::to_string(r) + "</th>";
            for (size_t f = 0; f < n; ++f) {
                if (covered[f] && !anchor[f]) continue;
                chunk_ += "<td";
                if (const Span* s = anchor[f]) {
                    if (s->fields > 1) chunk_ += " colspan=\"" + std::to_string(s->fields) + "\"";
                    if (s->rows > 1) chunk_ += " rowspan=\"" + std::to_string(s->rows) + "\"";
                }
                chunk_ += '>';
                appendHtml(chunk_, texts[f]);
                chunk_ += "</td>";
            }
            chunk_ += "</tr>";
            ++written;
            flush(false);
        });
        chunk_ += "\n</table>";
    }

    // A written view takes the table a chunk at a time (each next chunk on the
    // next line); the JSON form keeps it one block.
    void flush(bool last) {
        if (!last && (!out_.sink || chunk_.size() < kChunkBytes)) return;
        if (started_ && chunk_.starts_with('\n')) chunk_.erase(0, 1);  // each row comes after a line end; the join gives it
        out_.add(path_, std::move(chunk_), started_);
        started_ = true;
        chunk_.clear();
    }

    MarkdownBlocks& out_;
    std::string path_;
    const MarkdownOptions& opts_;
    std::vector<int32_t> field_;       // column -> its field in the table, -1 for none
    std::vector<uint32_t> fieldCols_;  // field -> column
    std::vector<uint32_t> hiddenRows_, hiddenCols_;  // hidden ones that hold text
    uint64_t shownRows_ = 0, limit_ = 0, leftOut_ = 0;
    std::vector<Span> spans_;
    std::string chunk_;
    bool started_ = false;
};

void charts(const Element& sheet, MarkdownBlocks& out) {
    for (auto& c : sheet.children)
        if (c->type == "chart") out.add(c->path(), mdChart(*c));
}

// Cell comments after the table: "> **Comment on B2 (AUTHOR):** TEXT".
void comments(const Element& sheet, MarkdownBlocks& out) {
    for (auto& c : sheet.children) {
        if (c->type != "comment") continue;
        std::string quote = mdCommentQuote("Comment on " + mdEscape(c->get("ref")), c->get("author"), c->text);
        if (!quote.empty()) out.add(c->path(), quote);
    }
}

void writeSheet(const Element& sheet, MarkdownBlocks& out, const MarkdownOptions& opts) {
    std::string path = sheet.path();
    out.add(path, "## " + mdEscape(sheet.get("name")));
    if (sheet.get("kind") == "worksheet" || sheet.get("kind") == "dialogsheet") {
        SheetTable table(out, path, opts);
        if (sheet.sheetText) table.write(sheet, *sheet.sheetText);
        else if (sheet.cells) table.write(sheet, *sheet.cells);
        else out.add(path, "_No cells with content._");
    }
    comments(sheet, out);
    charts(sheet, out);
}

}  // namespace

MarkdownBlocks markdownSheets(const Document& doc, const MarkdownOptions& opts) {
    MarkdownBlocks out;
    markdownSheets(doc, opts, out);
    return out;
}

void markdownSheets(const Document& doc, const MarkdownOptions& opts, MarkdownBlocks& out) {
    std::vector<std::string> hidden;
    for (auto& s : doc.root->children)
        if (s->type == "sheet" && !s->get("state").empty() && s->get("state") != "visible")
            hidden.push_back(mdEscape(s->get("name")));
    if (!hidden.empty()) {
        std::string line = "_Hidden sheets left out: ";
        for (size_t i = 0; i < hidden.size(); ++i) line += (i ? ", " : "") + hidden[i];
        out.add("/", line + "_");
    }
    for (auto& s : doc.root->children) {
        if (s->type != "sheet") continue;
        std::string_view state = s->get("state");
        if (!state.empty() && state != "visible") continue;
        writeSheet(*s, out, opts);
    }
}

}  // namespace scx
