// Issues: problems worth fixing, each with a severity, a stable code, a message and a path.
#include <map>
#include <set>

#include "../json.h"
#include "common.h"
#include "views.h"

namespace scx {
namespace {

// Counted per code for one Finder: each call to add raises the count first, so from the 201st
// issue of a code on, the issue is dropped while the count keeps rising.
constexpr size_t kMaxPerCode = 200;  // a sheet full of #N/A should not bury the rest

// Collects the issues of one document: run copies the issues already on the document, then runs
// the one checker its format selects. Every finding goes through add, so the cap per code covers
// both sources together. The walkers share bookmarks_ and perCode_ as state, and each Finder
// serves a single run.
class Finder {
public:
    explicit Finder(const Document& doc) : doc_(doc) {}

    // The document's own issues come first, then those the format checker finds. Html and Markdown
    // share the Word checker, and any other format yields only the document's own issues.
    std::vector<Issue> run() {
        for (auto& i : doc_.issues) add(i.severity, i.code, i.message, i.path);
        static constexpr std::pair<std::string_view, void (Finder::*)()> kFormats[] = {
            {"docx", &Finder::docx}, {"xlsx", &Finder::xlsx}, {"pptx", &Finder::pptx},
            {"html", &Finder::docx}, {"markdown", &Finder::docx}};
        for (auto& [format, check] : kFormats)
            if (doc_.format == format) (this->*check)();
        // out_ is moved out, which is why each caller builds a fresh Finder.
        return std::move(out_);
    }

private:
    void add(std::string severity, std::string code, std::string message, std::string path) {
        // The count rises before the check, so after the cap every further issue with this code is
        // still counted but dropped.
        if (++perCode_[code] > kMaxPerCode) return;
        out_.push_back({std::move(severity), std::move(code), std::move(message), std::move(path)});
    }

    // Walks the whole tree before any link is checked, so a link to a bookmark that comes later in
    // the document still resolves; repeated names fold into one entry.
    void collectBookmarks(const Element& e) {
        if (e.type == "bookmark") bookmarks_.insert(std::string(e.get("name")));
        for (auto& c : e.children) collectBookmarks(*c);
    }

    // Top-level children other than body and comments are walked too. All of them share lastLevel,
    // so heading levels are judged across them in document order.
    void docx() {
        collectBookmarks(*doc_.root);
        int lastLevel = 0;
        for (auto& e : doc_.root->children) {
            if (e->type == "body") walkDocx(*e, lastLevel);
            else if (e->type == "comment")
                add("info", "comment", "comment left in by " + std::string(e->get("author").empty() ? "someone" : e->get("author")) +
                                           ": " + shorten(flatText(*e)), e->path());
            else walkDocx(*e, lastLevel);
        }
    }

    // Turns newlines and tabs into spaces. Past 80 bytes it cuts at byte 80, stepping back over
    // UTF-8 continuation bytes (10xxxxxx) so no character is split, then adds an ellipsis. For
    // example, if byte 80 continues a two-byte character that starts at byte 79, the first 79
    // bytes are kept.
    static std::string shorten(std::string s) {
        for (char& c : s)
            if (c == '\n' || c == '\t') c = ' ';
        if (s.size() > 80) {
            size_t n = 80;
            while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
            s = s.substr(0, n) + "…";
        }
        return s;
    }

    // Checks one element, then always recurses into its children, so headings, images and links
    // inside tables or tracked changes are checked as well.
    void walkDocx(const Element& e, int& lastLevel) {
        const std::string& t = e.type;
        if (t == "paragraph" && !e.get("heading").empty()) {
            // A heading value that does not parse counts as level 0.
            int level = toInt(e.get("heading"), 0);
            std::string text = inlineText(e);
            // A heading holding only blanks counts as empty and skips the level check, but it
            // still sets lastLevel.
            if (text.find_first_not_of(" \t\n") == std::string::npos)
                add("warning", "empty-heading", "heading " + std::to_string(level) + " has no text", e.path());
            else if (level > lastLevel + 1)
                add("warning", "skipped-heading-level", "heading level " + std::to_string(level) + " follows level " +
                                                             std::to_string(lastLevel) + ": \"" + shorten(text) + "\"", e.path());
            // This is set whether or not a warning was made, so in the sequence 1, 3, 4 only the 3
            // is reported. Going back up, as from 3 to 1, is never reported, while a first heading
            // at level 2 is, because it follows 0.
            lastLevel = level;
        } else if (t == "image" && e.get("alt").empty()) {
            add("warning", "image-without-alt", "image " + std::string(e.get("name")) + " has no alternative text", e.path());
        } else if (t == "hyperlink") {
            std::string_view anchor = e.get("anchor");
            // The anchor is checked first, so a link whose bookmark is missing reports only the
            // internal break. broken-link needs an href attribute that is present but empty; a
            // link with neither href nor anchor is not reported.
            if (!anchor.empty() && !bookmarks_.count(std::string(anchor)))
                add("error", "broken-internal-link", "link \"" + shorten(e.allText()) + "\" points to bookmark \"" +
                                                         std::string(anchor) + "\", which does not exist", e.path());
            else if (e.attr("href") && e.get("href").empty())
                add("error", "broken-link", "link \"" + shorten(e.allText()) + "\" has no target", e.path());
        } else if (t == "run" && isTrue(e.get("hidden")) && !e.text.empty()) {
            add("info", "hidden-text", "hidden text left out of the text view: \"" + shorten(e.text) + "\"", e.path());
        } else if (t == "insertion" || t == "deletion") {
            add("warning", "tracked-change", std::string(t == "insertion" ? "unaccepted insertion" : "unaccepted deletion") +
                                                 (e.get("author").empty() ? "" : " by " + std::string(e.get("author"))) +
                                                 ": \"" + shorten(e.allText()) + "\"", e.path());
        }
        for (auto& c : e.children) walkDocx(*c, lastLevel);
    }

    // Defined names are checked only for a "#REF!" substring in their value. Each sheet is then
    // checked for its state, hidden columns, comments, hidden rows and error cells.
    void xlsx() {
        for (auto& e : doc_.root->children) {
            if (e->type == "definedName") {
                if (e->get("value").find("#REF!") != std::string_view::npos)
                    add("warning", "broken-defined-name", "defined name " + std::string(e->get("name")) + " refers to #REF!", e->path());
                continue;
            }
            if (e->type != "sheet") continue;
            std::string name(e->get("name"));
            std::string_view state = e->get("state");
            // Any state but "visible" is reported, and the state word itself is put in the
            // message.
            if (state != "visible")
                add("info", "hidden-sheet", "sheet \"" + name + "\" is " + std::string(state) + " and left out of the text", e->path());
            if (!e->get("hidden-columns").empty())
                add("info", "hidden-columns", "sheet \"" + name + "\" hides columns " + std::string(e->get("hidden-columns")), e->path());
            for (auto& c : e->children)
                if (c->type == "comment")
                    add("info", "comment", "comment on " + std::string(c->get("ref")) + ": " + shorten(c->text), c->path());
            // A sheet without a cell store gets only the checks above.
            if (!e->cells) continue;
            const CellStore& cs = *e->cells;
            if (!cs.hiddenRows.empty())
                add("info", "hidden-rows", "sheet \"" + name + "\" hides " + std::to_string(cs.hiddenRows.size()) + " row(s)", e->path());
            for (auto& c : cs.cells) {
                // Only cells of type 'e' that have text are reported.
                if (c.type != 'e' || !c.textLen) continue;
                std::string ref = columnName(c.col) + std::to_string(c.row);
                // The path extends the sheet's path with a row step and a cell step named by the
                // reference.
                std::string path = e->path() + "/row[" + std::to_string(c.row) + "]/cell[" + ref + "]";
                add("warning", "formula-error", "cell " + name + "!" + ref + " shows the error " + std::string(cs.text(c)) +
                                                    (c.formulaLen ? " (=" + std::string(cs.formula(c)) + ")" : ""), path);
            }
        }
    }

    void pptx() {
        for (auto& s : doc_.root->children) {
            if (s->type != "slide") continue;
            std::string idx(s->get("index"));
            if (s->get("title").empty()) add("warning", "slide-without-title", "slide " + idx + " has no title", s->path());
            if (isTrue(s->get("hidden"))) add("info", "hidden-slide", "slide " + idx + " is hidden", s->path());
            walkSlide(*s, idx);
        }
    }

    // Unlike the Word checker, broken-link here means a hyperlink with no href attribute at all;
    // an empty href passes. The index is passed down so every message names its slide.
    void walkSlide(const Element& e, const std::string& idx) {
        if (e.type == "image" && e.get("alt").empty())
            add("warning", "image-without-alt", "image " + std::string(e.get("name")) + " on slide " + idx + " has no alternative text", e.path());
        if (e.type == "comment" && !e.text.empty()) add("info", "comment", "comment on slide " + idx + ": " + shorten(e.text), e.path());
        if (e.type == "hyperlink" && e.attr("href") == nullptr)
            add("error", "broken-link", "link \"" + shorten(e.allText()) + "\" on slide " + idx + " has no target", e.path());
        for (auto& c : e.children) walkSlide(*c, idx);
    }

    // Only a reference is held, so the Finder must not outlive the document.
    const Document& doc_;
    std::vector<Issue> out_;
    std::set<std::string> bookmarks_;
    std::map<std::string, size_t> perCode_;
};

}  // namespace

// count is the number of issues after the per-code cap.
std::string issuesJson(const Document& doc) {
    auto issues = Finder(doc).run();
    Json j;
    j.beginObject().member("format", doc.format).member("count", static_cast<int64_t>(issues.size()));
    j.key("issues").beginArray();
    for (auto& i : issues)
        j.beginObject().member("severity", i.severity).member("code", i.code).member("message", i.message).member("path", i.path).endObject();
    j.endArray().endObject();
    return j.take();
}

std::string issuesView(const Document& doc) {
    auto issues = Finder(doc).run();
    // Otherwise one line per issue: severity, code, path, then the message after a colon.
    if (issues.empty()) return "no issues\n";
    std::string out;
    for (auto& i : issues) out += i.severity + " " + i.code + " " + i.path + ": " + i.message + "\n";
    return out;
}

}  // namespace scx
