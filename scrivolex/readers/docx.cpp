// Word reader: document.xml with its styles, numbering, notes, comments,
// headers and footers into the model.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

#include "../xml.h"
#include "bodyslices.h"
#include "drawing.h"
#include "numbering.h"
#include "reader.h"
#include "wordnoise.h"
#include "wordstyles.h"

namespace scx {
namespace {

// Symbol-font bullets live in the private use area; show them as a plain bullet.
std::string bulletText(const std::string& t) {
    // An empty label, or one whose first byte is 0xEF, becomes a plain bullet; only the first byte
    // is looked at, so the whole label is replaced, not just that character.
    if (t.empty()) return "•";
    unsigned char c0 = static_cast<unsigned char>(t[0]);
    if (c0 == 0xEF) return "•";  // U+F000..U+FFFF, the symbol-font range
    // A bare lowercase "o" becomes a white bullet, and "§" (as written, or as its escaped bytes)
    // becomes a small square; any other label is kept as it is.
    if (t == "o") return "◦";
    if (t == "§" || t == "\xC2\xA7") return "▪";
    return t;
}



// A story part (document, notes, comments, headers, footers), with its noise dropped first.
// The fonts its runs name (dropped with the noise) are added to `fonts`.
using FontSet = std::set<std::string, std::less<>>;
// Finds the part, reads it through a WordNoiseFilter, and returns the filtered text. A missing
// part is an error that names the part. The filter's fonts are merged into `fonts` only when the
// read succeeds.
Result<std::string> readStoryText(const Package& pkg, const std::string& part, FontSet& fonts) {
    const Entry* e = pkg.find(part);
    if (!e) return fail("part " + part + " is missing from the package");
    WordNoiseFilter filter;
    auto text = pkg.read(*e, &filter);
    // A failed read passes the package's error on unchanged, and none of its fonts are added.
    if (!text) return std::unexpected(text.error());
    fonts.insert(filter.fonts().begin(), filter.fonts().end());
    return text;
}

// The same filtered text as readStoryText, parsed; a read error comes back before any parsing is
// tried.
Result<XmlDoc> readStory(const Package& pkg, const std::string& part, FontSet& fonts) {
    auto text = readStoryText(pkg, part, fonts);
    if (!text) return std::unexpected(text.error());
    return parseXml(std::move(*text), part);
}

// The body is parsed in slices of about this many bytes (see bodyslices.h).
constexpr size_t kBodySliceBytes = 1 << 20;
// A streamed body is handed over in batches of about this many bytes: small
// enough that a batch's text, its XML tree and its elements stay in the cache
// while they are read, written and dropped (1 MB batches took half as long again).
constexpr size_t kBodyBatchBytes = 64 << 10;
// A body part bigger than this is streamed.
constexpr size_t kStreamedBodyBytes = 1 << 20;

// The main part's noise dropped as it inflates, then cut into batches of the body.
class NoiselessBody : public ReadFilter {
public:
    // The body stream gets kBodyBatchBytes (64 KB) batches here rather than its own default.
    explicit NoiselessBody(BodyStream::Sink sink) : body_(std::move(sink), kBodyBatchBytes) {}

    // Two filters in a row: the noise filter cleans `data` in place, and the settled part of that
    // output moves into pending_ for the body stream. The unsettled rest is shifted to the front
    // of `data`, and its length is returned, so the next call starts with it. At the end of the
    // part (`final`), everything counts as settled.
    size_t process(char* data, size_t size, bool final) override {
        size = noise_.process(data, size, final);
        size_t ready = final ? size : noise_.filtered();
        pending_.append(data, ready);
        std::memmove(data, data + ready, size - ready);
        // The noise filter is told how much it gave up only while more input is to come; at the
        // end nothing is carried over.
        if (!final) noise_.taken(ready);
        // The prolog is checked once: as soon as 4096 filtered bytes have gathered, or at the end
        // of a shorter part. Bytes arriving later are never checked again.
        if (!prologChecked_ && (final || pending_.size() >= 4096)) {
            prologChecked_ = true;
            if (!plainProlog(pending_)) refused_ = true;
        }
        // Once refused, input is dropped (nothing is carried over), and done() turns true so the
        // caller can stop.
        if (refused_) return 0;
        // The body stream keeps back an unfinished tail at the front of pending_ and returns its
        // length, so pending_ shrinks to exactly what still has to be cut.
        pending_.resize(body_.process(pending_.data(), pending_.size(), final));
        // The noise filter's unsettled bytes, now at the front of `data`, go back to the caller
        // for the next call.
        return size - ready;
    }
    // Read to the end all the same: the part's checksum and what follows the body count.
    bool done() const override { return refused_ || !body_.error().empty() || (body_.done() && !body_.bodyClosed()); }

    const BodyStream& body() const { return body_; }
    // The part starts in a way the cut would change the meaning of (see plainProlog).
    bool refused() const { return refused_; }
    // The fonts the noise filter saw in run properties as it dropped them.
    const FontSet& fonts() const { return noise_.fonts(); }

private:
    WordNoiseFilter noise_;
    BodyStream body_;
    std::string pending_;  // filtered, not yet taken by the body
    // prologChecked_ keeps the 4096-byte check to one go; refused_ stays set for the rest of the
    // read.
    bool prologChecked_ = false, refused_ = false;
};

// Font names of a w:rFonts element (theme references name no font).
void noteFonts(pugi::xml_node rFonts, FontSet& fonts) {
    // Only these four direct font attributes are read; empty values are skipped, and the set drops
    // repeats.
    for (const char* a : {"w:ascii", "w:hAnsi", "w:eastAsia", "w:cs"})
        if (const char* v = rFonts.attribute(a).value(); *v) fonts.emplace(v);
}

// The ways to read the body, in the order readDocx tries them; each one can hand the next a retry.
enum class BodyRead { Streamed, Sliced, Whole };

// Reads one Word package into `doc`: the body first, as asked, then notes, comments, headers and
// footers, and the font check. State such as numbering counters, open fields, comment ranges and
// note labels lives in members. It therefore carries on across slices, batches and parts in the
// order they are read. A reader is used for one attempt only; readDocx makes a new one for each.
class DocxReader {
public:
    // `pkg`, `doc` and the options' callback must outlive the reader, which keeps references to
    // the first two.
    DocxReader(const Package& pkg, const std::string& main, Document& doc, BodyRead how, const ReadOptions& opts)
        : pkg_(pkg), main_(main), doc_(doc), how_(how), textOnly_(opts.textOnly), bodyBlocks_(opts.bodyBlocks) {}

    // Set when the body could not be read as asked before anything was handed
    // over: the caller reads again, from nothing, the next way.
    bool again() const { return again_; }

    // A streamed body is followed by the rest unless it failed or asked for a retry. Otherwise the
    // filtered part is read whole, cut into slices when it is big enough, and each slice is parsed
    // and read in turn, or the whole is parsed as one tree.
    Status run() {
        if (how_ == BodyRead::Streamed) {
            // A successful status with again_ set means the caller should retry the next way, so
            // the rest is not read.
            if (Status st = streamBody(); !st || again_) return st;
            return readRest();
        }
        auto text = readStoryText(pkg_, main_, fontsUsed_);
        if (!text) return std::unexpected(text.error());
        std::optional<BodySlices> sliced;
        // Slices are tried only above twice the slice size. A 1.5 MB part is parsed as one tree
        // even when slicing was asked for; a 3 MB part gives slices of at least 1 MB.
        if (how_ == BodyRead::Sliced && text->size() > 2 * kBodySliceBytes) sliced = sliceBody(*text, kBodySliceBytes);
        // A root that is not "document" falls through to the whole parse, which reports the
        // not-a-Word-document error.
        if (sliced && localName(std::string(sliced->rootName).c_str()) != "document") sliced.reset();
        if (sliced) {
            // Styles and numbering must be loaded before any block is read, because paragraph()
            // reads both.
            loadStyles();
            numbering_.load(pkg_, main_);
            Element& body = doc_.root->add("body");
            part_ = main_;
            // Each slice's tree is dropped after its blocks are copied into `body`. Sections, list
            // counters and field state carry over because they are members.
            for (size_t i = 0; i < sliced->ranges.size(); ++i) {
                auto x = parseXml(sliced->slice(*text, i), main_);
                // Parsing the whole part gives a broken part's real error. If the whole parses,
                // the slices were at fault, so again_ sends readDocx on to the whole reading; the
                // blocks already added are cleared there.
                if (!x) {
                    // A broken part: its error is the whole part's, as if never sliced.
                    auto whole = parseXml(std::move(*text), main_);
                    if (!whole) return std::unexpected(whole.error());
                    again_ = true;
                    return fail("the main part could not be read in slices");
                }
                // Every slice has the root and w:body around its own blocks, so the same path
                // finds them.
                blocks((*x)->document_element().child("w:body"), body);
            }
            if (sections_ > 0) body.set("sections", std::to_string(sections_));
        } else {
            auto x = parseXml(std::move(*text), main_);
            if (!x) return std::unexpected(x.error());
            pugi::xml_node root = (*x)->document_element();
            // The local name is compared, so any prefix on the root is accepted.
            if (localName(root) != "document")
                return fail("the main part " + main_ + " is not a Word document (root <" + std::string(root.name()) + ">)");
            loadStyles();
            numbering_.load(pkg_, main_);
            Element& body = doc_.root->add("body");
            part_ = main_;
            // With no w:body (as written with this prefix), the node is null and blocks() reads
            // nothing.
            pugi::xml_node b = root.child("w:body");
            blocks(b, body);
            if (sections_ > 0) body.set("sections", std::to_string(sections_));
        }
        return readRest();
    }

private:
    // Notes, comments, headers and footers, once the body has been read.
    Status readRest() {
        // The label maps already hold the labels the body's references gave out, so each note gets
        // the same label as its reference.
        readNotes("footnotes", "footnote", footnoteLabels_);
        readNotes("endnotes", "endnote", endnoteLabels_);
        readComments();
        readHeadersFooters();
        // This runs last, after every story has added the fonts it names.
        if (!textOnly_) checkFontTable();  // only the issues view reports what it finds
        // Always succeeds: faults in the other parts become issues or are skipped.
        return {};
    }

    // The body batch by batch as the part inflates, each handed over and dropped.
    // Until the first batch is handed over, any doubt sends the caller to the
    // sliced reading; after it, a fault can only be reported.
    Status streamBody() {
        // A missing main part is reported outright; no other way of reading would find it.
        const Entry* e = pkg_.find(main_);
        if (!e) return fail("part " + main_ + " is missing from the package");
        // Styles and numbering come first because the sink below reads blocks while the part
        // inflates.
        loadStyles();
        numbering_.load(pkg_, main_);
        Element& body = doc_.root->add("body");
        part_ = main_;
        // `handed` turns true at the first batch given to bodyBlocks_. `broken` marks a batch that
        // did not parse or whose root was not "document".
        bool handed = false, broken = false;
        std::map<std::string, uint32_t, std::less<>> handedOrdinals;  // per type, the last one handed over
        // The sink runs inside pkg_.read below, once per batch; returning false stops the read.
        NoiselessBody stream([&](std::string batch) {
            auto x = parseXml(std::move(batch), main_);
            if (!x || localName((*x)->document_element()) != "document") {
                broken = true;
                return false;
            }
            blocks((*x)->document_element().child("w:body"), body);
            // Ordinals go on from the batches before, so paths are the whole body's.
            for (auto& c : body.children) c->ordinal += handedOrdinals[c->type];
            // Children come in order, so each type ends up recording its last, highest shifted
            // ordinal.
            for (auto& c : body.children) handedOrdinals[c->type] = c->ordinal;
            // The callback sees only this batch's blocks, which are cleared right after. It must
            // not keep references to them.
            bodyBlocks_(body);
            body.children.clear();
            handed = true;
            return true;
        });
        auto read = pkg_.read(*e, &stream);
        fontsUsed_.insert(stream.fonts().begin(), stream.fonts().end());
        // With nothing handed over yet, a successful read, a refusal, a broken batch or an
        // unclosed body all send the caller on to slicing with a clean document. An example is a
        // body that closes with no batch at all.
        if (!handed && (read || stream.refused() || broken || !stream.body().bodyClosed())) {
            again_ = true;
            return {};
        }
        // After a handover, a failed read can only be reported, since blocks already given cannot
        // be taken back.
        if (!read) return std::unexpected(read.error());
        const BodyStream& b = stream.body();
        // What lies around the body must parse too, as it would in the whole part.
        bool sound = !broken && b.bodyClosed();
        // When the text after the body was cut at kMaxAfter, the check is skipped.
        if (sound && !b.afterCut())
            sound = parseXml(std::string(b.rootTag()) + std::string(b.bodyTag()) + std::string(b.after()), main_).has_value();
        // Reading the whole part gives its own error if it has one; otherwise the batches' failure
        // is reported.
        if (!sound) {
            auto whole = readStory(pkg_, main_, fontsUsed_);
            if (!whole) return std::unexpected(whole.error());
            return fail("the main part " + main_ + " could not be read in batches");
        }
        if (sections_ > 0) body.set("sections", std::to_string(sections_));
        return {};
    }


    // ---- styles and numbering ----
    void loadStyles() {
        // Fonts named in the default run properties and in every style count as used, for the font
        // table check.
        styles_.load(pkg_, main_);
        noteFonts(styles_.defaultRPr().child("w:rFonts"), fontsUsed_);
        for (const WordStyle& s : styles_.all()) noteFonts(s.node.child("w:rPr").child("w:rFonts"), fontsUsed_);
    }

    // Whether a style (or one it is based on) sets a monospace font: code.
    bool monospaceStyle(const std::string& id) {
        // The answer is cached per style id, defaulting to false. Every style in the chain that
        // names an ascii font overwrites it, so the last one the chain visits decides.
        auto [it, fresh] = monospaceStyles_.try_emplace(id, false);
        if (fresh)
            styles_.chain(id, [&](const WordStyle& s) {
                std::string_view font = s.node.child("w:rPr").child("w:rFonts").attribute("w:ascii").value();
                if (!font.empty()) it->second = isMonospaceFont(font);
            });
        return it->second;
    }

    // What a paragraph style gives each of its paragraphs, worked out once per
    // style: a body has thousands of paragraphs and a handful of styles.
    struct ParagraphStyle {
        std::string name;  // the style's name, "" when it has none
        // 0 means not a heading; paragraph() sets a heading only above 0.
        int headingLevel = 0;
        bool title = false, code = false;
        std::string numId;  // the list of the style or its bases, "" when none
        int ilvl = -1;      // that style's level in it
    };

    // Built on the first request for an id and cached. An unknown id gets no name and is never a
    // title, but heading and numbering are still asked of the style set.
    const ParagraphStyle& paragraphStyle(const std::string& id) {
        auto [it, fresh] = paragraphStyles_.try_emplace(id);
        if (fresh) {
            ParagraphStyle& ps = it->second;
            const WordStyle* s = styles_.find(id);
            if (s) ps.name = s->name;
            ps.headingLevel = styles_.headingLevel(id);
            // Only a style named "title", in any ASCII case, marks a title.
            ps.title = s && lowerAscii(s->name) == "title";
            // An empty id is never code.
            ps.code = !id.empty() && monospaceStyle(id);
            styles_.numbering(id, ps.numId, ps.ilvl);
        }
        return it->second;
    }

    // ---- body ----
    void blocks(pugi::xml_node parent, Element& out) {
        // Children that are not blocks or block containers are skipped. Containers such as content
        // controls, custom XML, insertions and alternate content are read through, so their blocks
        // land directly in `out`.
        for (pugi::xml_node n : parent.children()) {
            std::string_view name = n.name();
            if (name == "w:p")
                paragraph(n, out);
            else if (name == "w:tbl")
                table(n, out);
            else if (name == "w:sdt")
                blocks(n.child("w:sdtContent"), out);
            else if (name == "w:customXml" || name == "w:ins" || name == "w:moveTo" || name == "w:smartTag")
                blocks(n, out);
            else if (name == "mc:AlternateContent")
                blocks(alternateChoice(n), out);
            else if (name == "w:sectPr")
                section(n);
            else if (name == "w:bookmarkStart")
                bookmark(n, out);
            else if (name == "m:oMathPara" || name == "m:oMath") {
                // Math at block level gets a paragraph of its own, so `out` holds only blocks.
                Element& p = out.add("paragraph");
                math(n, p);
            }
        }
    }

    // Both the plain text and the LaTeX form come from the same math node.
    static void math(pugi::xml_node n, Element& out) {
        Element& m = out.add("math");
        m.text = mathText(n);
        m.setIf("latex", mathLatex(n));
    }

    // Counts each section and records its header and footer parts for readHeadersFooters.
    void section(pugi::xml_node sectPr) {
        ++sections_;
        for (pugi::xml_node h : sectPr.children()) {
            std::string_view name = h.name();
            bool header = name == "w:headerReference";
            if (!header && name != "w:footerReference") continue;
            // References are resolved against the main part's relationships, whatever part is
            // being read; unknown and external targets are skipped.
            const Relationship* r = pkg_.relationship(main_, h.attribute("r:id").value());
            if (!r || r->external) continue;
            // A part referenced twice, such as one footer for first and default pages, is kept
            // once with the type seen first.
            if (seenHeaderParts_.insert(r->target).second)
                headerRefs_.push_back({header ? "header" : "footer", h.attribute("w:type").value(), r->target});
        }
    }

    void bookmark(pugi::xml_node n, Element& out) {
        std::string name = n.attribute("w:name").value();
        // Unnamed bookmarks and "_GoBack" are not recorded.
        if (name.empty() || name == "_GoBack") return;
        out.add("bookmark").set("name", name);
    }

    void paragraph(pugi::xml_node p, Element& out) {
        Element& para = out.add("paragraph");
        WordParaProps pp = parseParaProps(p.child("w:pPr"));
        std::string styleId(pp.style);
        // With no style of its own, the paragraph takes the document's default paragraph style;
        // when that is empty too, no style is recorded.
        if (styleId.empty()) styleId = styles_.defaultParagraphStyle();
        const ParagraphStyle& style = paragraphStyle(styleId);
        if (!styleId.empty()) {
            para.set("style", styleId);
            if (!style.name.empty()) para.set("style-name", style.name);
        }
        int level = style.headingLevel;
        // A direct outline level of 0 to 8 overrides the style: level 2 gives heading 3. Other
        // values leave the style's level in place.
        if (pp.outlineLvl >= 0 && pp.outlineLvl < 9) level = pp.outlineLvl + 1;
        if (level > 0) para.set("heading", std::to_string(level));
        if (style.title) para.set("title", "true");
        if (style.code) para.set("code", "true");
        std::string align(pp.jc.value_or(""));
        // Alignments "left", "start" and "both" are not recorded; any other value, such as
        // "center", is.
        if (!align.empty() && align != "left" && align != "start" && align != "both") para.set("align", align);

        // Numbering: direct numPr first, else the style's.
        std::string numId(pp.numId.value_or(""));
        // -1 marks a level not given.
        int ilvl = pp.ilvl.value_or(-1);
        // The style's list counts only when the paragraph names none; a directly given level still
        // beats the style's.
        if (numId.empty() && !style.numId.empty()) {
            numId = style.numId;
            if (ilvl < 0) ilvl = style.ilvl;
        }
        // List id "0" means no list. A paragraph whose mark is deleted gets no label and does not
        // move the counter.
        if (!numId.empty() && numId != "0" && !pp.rPr.child("w:del")) {
            // An out-of-range level is pulled into 0 to 8: 12 becomes 8, -1 becomes 0.
            if (ilvl < 0) ilvl = numbering_.levelOfStyle(numId, styleId);
            ilvl = std::clamp(ilvl, 0, 8);
            bool bullet = false;
            // next() moves the list's counter on, so labels depend on paragraphs arriving in
            // document order, across slices, batches and notes.
            std::string label = numbering_.next(numId, ilvl, bullet);
            if (bullet) label = bulletText(label);
            para.set("list-id", numId);
            para.set("list-level", std::to_string(ilvl));
            if (!label.empty()) para.set("list-label", label);
            if (const ListLevel* lv = numbering_.level(numId, ilvl)) para.setIf("list-format", lv->fmt);
        }
        // The section ends at this paragraph, so it is counted before the paragraph's runs are
        // read.
        if (pp.sectPr) section(pp.sectPr);
        inlines(p, para);
    }

    // Runs and inline containers of a paragraph (or of a hyperlink, insertion, …).
    void inlines(pugi::xml_node parent, Element& out) {
        for (pugi::xml_node n : parent.children()) {
            std::string_view name = n.name();
            if (name == "w:r") {
                run(n, out, false);
            } else if (name == "w:hyperlink") {
                Element& link = out.add("hyperlink");
                std::string rid = n.attribute("r:id").value();
                // The id is resolved against the part being read. An unknown id gives an empty
                // href; with no r:id, no href is set at all.
                if (!rid.empty()) {
                    if (const Relationship* r = pkg_.relationship(part_, rid)) link.set("href", r->target);
                    else link.set("href", "");
                }
                std::string anchor = n.attribute("w:anchor").value();
                if (!anchor.empty()) link.set("anchor", anchor);
                link.setIf("tooltip", n.attribute("w:tooltip").value());
                inlines(n, link);
            } else if (name == "w:ins" || name == "w:moveTo") {
                Element& ins = out.add("insertion");
                ins.setIf("author", n.attribute("w:author").value());
                ins.setIf("date", n.attribute("w:date").value());
                inlines(n, ins);
            } else if (name == "w:del" || name == "w:moveFrom") {
                Element& del = out.add("deletion");
                del.setIf("author", n.attribute("w:author").value());
                del.setIf("date", n.attribute("w:date").value());
                for (pugi::xml_node r : n.children())
                    if (std::string_view(r.name()) == "w:r") run(r, del, true);
            } else if (name == "w:fldSimple") {
                Element& f = out.add("field");
                // A simple field that is a hyperlink carries its target on the field element; its
                // shown runs are read inside it.
                f.set("instr", trim(n.attribute("w:instr").value()));
                if (FieldLink link = hyperlinkField(f.get("instr")); !link.href.empty() || !link.anchor.empty()) {
                    f.setIf("href", std::move(link.href));
                    f.setIf("anchor", std::move(link.anchor));
                }
                inlines(n, f);
            } else if (name == "w:smartTag" || name == "w:customXml" || name == "w:dir" || name == "w:bdo") {
                inlines(n, out);
            } else if (name == "w:sdt") {
                inlines(n.child("w:sdtContent"), out);
            } else if (name == "mc:AlternateContent") {
                inlines(alternateChoice(n), out);
            } else if (name == "m:oMath" || name == "m:oMathPara") {
                math(n, out);
            } else if (name == "w:bookmarkStart") {
                bookmark(n, out);
            } else if (name == "w:commentRangeStart") {
                // Comment ranges stay open across runs and paragraphs until their end mark, since
                // the set is a member.
                openComments_.insert(n.attribute("w:id").value());
            } else if (name == "w:commentRangeEnd") {
                openComments_.erase(n.attribute("w:id").value());
            }
        }
    }

    static std::string trim(std::string s) {
        // Text that is all spaces, tabs or line breaks gives an empty string.
        size_t a = s.find_first_not_of(" \t\r\n");
        size_t b = s.find_last_not_of(" \t\r\n");
        return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    }

    struct FieldLink {
        // The open-field count when the link was found; "end" pops the link only at the same
        // count.
        size_t depth = 0;  // the open field it belongs to
        std::string href, anchor;
    };

    // The target of a HYPERLINK field code: HYPERLINK "https://…" [\l "bookmark"].
    static FieldLink hyperlinkField(std::string_view instr) {
        // Words after "HYPERLINK " are split on spaces, or taken whole between quotes. The first
        // plain word is the href; the word after \l is the anchor; any other switch cancels a
        // pending \l. For example, HYPERLINK "target" \l "sec2" gives href target and anchor sec2.
        FieldLink link;
        std::string s = trim(std::string(instr));
        // Case matters, and a space must follow: a bare "HYPERLINK" gives an empty link.
        if (!s.starts_with("HYPERLINK ")) return link;
        bool anchorNext = false;
        for (size_t i = 10; i < s.size();) {
            while (i < s.size() && s[i] == ' ') ++i;
            if (i >= s.size()) break;
            std::string word;
            if (s[i] == '"') {
                // An unclosed quote runs to the end of the code and ends the loop.
                size_t e = std::min(s.find('"', i + 1), s.size());
                word = s.substr(i + 1, e - i - 1);
                i = e + 1;
            } else {
                size_t e = std::min(s.find(' ', i), s.size());
                word = s.substr(i, e - i);
                i = e;
            }
            if (word == "\\l") anchorNext = true;
            else if (!word.empty() && word[0] == '\\') anchorNext = false;
            else if (anchorNext) link.anchor = word, anchorNext = false;
            else if (link.href.empty()) link.href = word;
        }
        return link;
    }

    bool fieldHidden() const {
        // Text is hidden while any open field, not just the innermost, is still in its code part
        // before "separate".
        for (bool showing : fieldStack_)
            if (!showing) return true;
        return false;
    }

    Element& runElement(Element& out, pugi::xml_node r, const WordRunProps& rp, Element*& cur) {
        // Adds a run element on first use and returns the same one until a caller resets `cur`.
        // Every piece of text up to the next non-text child therefore shares one element and one
        // format.
        if (cur) return *cur;
        cur = &out.add("run");
        pugi::xml_node rpr = r.child("w:rPr");
        // Only there when written with an unusual prefix; the noise filter takes the rest.
        if (pugi::xml_node f = rpr.child("w:rFonts")) noteFonts(f, fontsUsed_);
        if (rp.bold.value_or(false)) cur->set("bold", "true");
        if (rp.italic.value_or(false)) cur->set("italic", "true");
        if (rp.underline.value_or(false)) cur->set("underline", "true");
        if (rp.strike.value_or(false) || rp.doubleStrike.value_or(false)) cur->set("strike", "true");
        // Runs inside a hyperlink field's result take the innermost such field's target.
        if (!fieldLinks_.empty()) {
            cur->setIf("href", fieldLinks_.back().href);
            cur->setIf("anchor", fieldLinks_.back().anchor);
        }
        if (rp.vertical == 1) cur->set("vertical", "superscript");
        else if (rp.vertical == -1) cur->set("vertical", "subscript");
        // A direct font decides alone when given; otherwise the run's character style is checked
        // for a monospace font.
        if (!rp.font.empty() ? isMonospaceFont(rp.font) : (!rp.style.empty() && monospaceStyle(std::string(rp.style))))
            cur->set("code", "true");
        return *cur;
    }

    void run(pugi::xml_node r, Element& out, bool deleted) {
        // Only the elements this run adds, from `before` on, are marked, merged or collected.
        size_t before = out.children.size();
        WordRunProps rp = parseRunProps(r.child("w:rPr"));
        runContent(r, rp, out, deleted);
        bool hidden = rp.hidden.value_or(false);
        for (size_t i = before; i < out.children.size(); ++i) {
            Element& e = *out.children[i];
            if (hidden && e.type == "run") e.set("hidden", "true");
            // Word splits runs for bookkeeping; a run formatted like the one before it joins it.
            if (i == before && i > 0 && i + 1 == out.children.size() && e.type == "run" && openComments_.empty()) {
                Element& prev = *out.children[i - 1];
                if (prev.type == "run" && sameFormat(prev, e)) {
                    prev.text += e.text;
                    out.children.pop_back();
                    break;
                }
            }
            // Text inside an open comment range is what the comment is about.
            if (!deleted && !hidden && e.type == "run" && !openComments_.empty())
                for (auto& id : openComments_) {
                    std::string& a = commentAnchors_[id];
                    // Each anchor grows only while under 300 bytes, so the last run appended can
                    // take it past 300.
                    if (a.size() < 300) a += e.text;
                }
        }
    }

    static bool sameFormat(const Element& a, const Element& b) {
        // Attributes must match in name, value and order; the same attributes in a different order
        // count as different.
        if (a.attrs.size() != b.attrs.size()) return false;
        for (size_t k = 0; k < a.attrs.size(); ++k)
            if (a.attrs[k].name != b.attrs[k].name || a.attrs[k].value != b.attrs[k].value) return false;
        return true;
    }

    void runContent(pugi::xml_node r, const WordRunProps& rp, Element& out, bool deleted) {
        // Field state is kept in members, because a field's begin, code, separate and end marks
        // can lie in different runs and paragraphs.
        Element* cur = nullptr;  // the run element being filled; a new one after any non-text child
        for (pugi::xml_node c : r.children()) {
            std::string_view name = c.name();
            if (name == "w:fldChar") {
                std::string_view t = c.attribute("w:fldCharType").value();
                // "begin" opens a field in its code part with an empty code. A checkbox form field
                // takes its state from "checked", or from "default" when that is missing.
                if (t == "begin") {
                    fieldStack_.push_back(false);
                    fieldInstr_.emplace_back();
                    pugi::xml_node cb = c.child("w:ffData").child("w:checkBox");
                    if (cb) {
                        bool checked = cb.child("w:checked") ? onOff(cb.child("w:checked"))
                                                             : onOff(cb.child("w:default"));
                        pendingCheckbox_ = checked ? "☒" : "☐";
                    }
                } else if (t == "separate") {
                    // "separate" switches the innermost field to its result. If its code so far is
                    // a hyperlink, the link is stacked with the current field depth.
                    if (!fieldStack_.empty()) fieldStack_.back() = true;
                    // The runs a hyperlink field shows carry its target.
                    if (!fieldInstr_.empty())
                        if (FieldLink link = hyperlinkField(fieldInstr_.back()); !link.href.empty() || !link.anchor.empty()) {
                            link.depth = fieldStack_.size();
                            fieldLinks_.push_back(std::move(link));
                        }
                } else if (t == "end") {
                    // The link is dropped only if it belongs to the field being closed, whose
                    // depth still equals the stack size before popping.
                    if (!fieldLinks_.empty() && fieldLinks_.back().depth == fieldStack_.size()) fieldLinks_.pop_back();
                    if (!fieldStack_.empty()) fieldStack_.pop_back();
                    if (!fieldInstr_.empty()) fieldInstr_.pop_back();
                    // A pending checkbox is written at the field's end, and only when no enclosing
                    // field is still in its code part.
                    if (!pendingCheckbox_.empty() && !fieldHidden()) {
                        runElement(out, r, rp, cur).text += pendingCheckbox_;
                    }
                    pendingCheckbox_.clear();
                }
                continue;
            }
            // Code text counts only while the innermost field is in its code part. Each field's
            // code stops growing once it has 4096 bytes.
            if (name == "w:instrText" && !fieldStack_.empty() && !fieldStack_.back() && !fieldInstr_.empty()) {
                if (fieldInstr_.back().size() < 4096) fieldInstr_.back() += c.child_value();
                continue;
            }
            if (fieldHidden()) continue;
            // Deleted text is kept only for runs inside a deletion.
            if (name == "w:t" || (deleted && name == "w:delText")) {
                runElement(out, r, rp, cur).text += c.child_value();
            } else if (name == "w:tab" || name == "w:ptab") {
                runElement(out, r, rp, cur).text += '\t';
            } else if (name == "w:br" || name == "w:cr") {
                std::string_view type = c.attribute("w:type").value();
                // Page and column breaks become elements of their own and end the current run; any
                // other break is a line break in the text.
                if (type == "page" || type == "column") {
                    out.add("break").set("kind", std::string(type));
                    cur = nullptr;
                } else {
                    runElement(out, r, rp, cur).text += '\n';
                }
            } else if (name == "w:noBreakHyphen") {
                runElement(out, r, rp, cur).text += '-';
            } else if (name == "w:sym") {
                runElement(out, r, rp, cur).text += symbol(c);
            } else if (name == "w:footnoteReference" || name == "w:endnoteReference") {
                bool foot = name == "w:footnoteReference";
                std::string id = c.attribute("w:id").value();
                // The first reference to a note id gives it the next label: arabic for footnotes,
                // a roman numeral for endnotes. The third new footnote id shows as "[3]"; a
                // repeated id reuses its label.
                auto& labels = foot ? footnoteLabels_ : endnoteLabels_;
                auto it = labels.find(id);
                if (it == labels.end()) {
                    int n = static_cast<int>(labels.size()) + 1;
                    it = labels.emplace(id, foot ? std::to_string(n) : romanNumeral(n, false)).first;
                }
                Element& ref = out.add("noteref");
                ref.set("kind", foot ? "footnote" : "endnote");
                ref.set("id", id);
                ref.text = "[" + it->second + "]";
                cur = nullptr;
            } else if (name == "w:commentReference") {
                Element& ref = out.add("commentref");
                ref.set("id", c.attribute("w:id").value());
                cur = nullptr;
            } else if (name == "w:drawing") {
                drawing(c, out);
                cur = nullptr;
            } else if (name == "w:pict" || name == "w:object") {
                vml(c, out);
                cur = nullptr;
            } else if (name == "mc:AlternateContent") {
                // Only drawings and VML pictures directly under the chosen branch are read.
                pugi::xml_node ch = alternateChoice(c);
                for (pugi::xml_node d : ch.children()) {
                    if (std::string_view(d.name()) == "w:drawing") drawing(d, out);
                    else if (std::string_view(d.name()) == "w:pict") vml(d, out);
                }
                cur = nullptr;
            }
        }
    }

    static std::string symbol(pugi::xml_node sym) {
        std::string_view ch = sym.attribute("w:char").value();
        // The hex code point is read from w:char; text that does not parse gives 0 and so nothing.
        unsigned long cp = std::strtoul(std::string(ch).c_str(), nullptr, 16);
        // A symbol-font code is moved down by 0xF000: F0B7 becomes B7, which is written as two
        // UTF-8 bytes, C2 B7.
        if (cp >= 0xF000 && cp <= 0xF0FF) cp -= 0xF000;  // symbol fonts map into the PUA
        if (cp == 0) return {};
        // Control codes become a space.
        if (cp < 0x20) return " ";
        std::string s;
        if (cp < 0x80) s += static_cast<char>(cp);
        else if (cp < 0x800) {
            s += static_cast<char>(0xC0 | (cp >> 6));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            s += static_cast<char>(0xE0 | (cp >> 12));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
        return s;
    }

    void textbox(pugi::xml_node txbx, Element& out) {
        // A text box's content is read as blocks inside its own element.
        Element& box = out.add("textbox");
        blocks(txbx, box);
    }

    // Text boxes come first, then a chart, then SmartArt, and otherwise an image. Chart and
    // SmartArt targets resolve against the current part, and external ones are skipped.
    void drawing(pugi::xml_node d, Element& out) {
        pugi::xml_node holder = d.first_child();  // wp:inline or wp:anchor
        pugi::xml_node docPr = holder.child("wp:docPr");
        pugi::xml_node graphicData = holder.child("a:graphic").child("a:graphicData");
        std::string uri = graphicData.attribute("uri").value();
        auto txbxs = std::vector<pugi::xml_node>();
        collect(graphicData, "w:txbxContent", txbxs);
        if (!txbxs.empty()) {
            for (auto t : txbxs) textbox(t, out);
            return;
        }
        if (pugi::xml_node ch = findDescendant(graphicData, "c:chart")) {
            if (const Relationship* r = pkg_.relationship(part_, ch.attribute("r:id").value()); r && !r->external)
                readChart(pkg_, r->target, out);
            return;
        }
        if (pugi::xml_node dg = findDescendant(graphicData, "dgm:relIds")) {
            if (const Relationship* r = pkg_.relationship(part_, dg.attribute("r:dm").value()); r && !r->external)
                readSmartArt(pkg_, r->target, out);
            return;
        }
        Element& img = out.add("image");
        // The description is always set, even when empty.
        img.set("alt", docPr.attribute("descr").value());
        img.setIf("title", docPr.attribute("title").value());
        img.setIf("name", docPr.attribute("name").value());
        if (pugi::xml_node blip = findDescendant(graphicData, "a:blip")) {
            std::string rid = blip.attribute("r:embed").value();
            // An image with no embedded id falls back to its linked one; the target is set only
            // when the id resolves.
            if (rid.empty()) rid = blip.attribute("r:link").value();
            if (const Relationship* r = pkg_.relationship(part_, rid)) img.set("target", r->target);
        }
        (void)uri;
    }

    // Depth-first, in document order; it never looks inside a match.
    static void collect(pugi::xml_node n, const char* name, std::vector<pugi::xml_node>& out) {
        for (pugi::xml_node c : n.children()) {
            if (std::strcmp(c.name(), name) == 0) {
                out.push_back(c);
                continue;  // nested boxes belong to the outer one
            }
            collect(c, name, out);
        }
    }

    // Text boxes win over any image. Otherwise the first image data found gives an image whose alt
    // text comes from its parent shape, or failing that from the image data's title.
    void vml(pugi::xml_node pict, Element& out) {
        std::vector<pugi::xml_node> boxes;
        collect(pict, "w:txbxContent", boxes);
        for (auto b : boxes) textbox(b, out);
        if (!boxes.empty()) return;
        pugi::xml_node imageData = findDescendant(pict, "v:imagedata");
        if (!imageData) return;
        pugi::xml_node shape = imageData.parent();
        Element& img = out.add("image");
        std::string alt = shape.attribute("alt").value();
        if (alt.empty()) alt = imageData.attribute("o:title").value();
        img.set("alt", alt);
        if (std::string_view(pict.name()) == "w:object") img.set("kind", "object");
    }

    void table(pugi::xml_node tbl, Element& out) {
        Element& t = out.add("table");
        // Counts grid columns, then reads every row's cells. Each cell records its 1-based column,
        // its span and its vertical merges. The table's column count is the largest of the grid
        // and the columns the rows reach.
        std::string styleId = tbl.child("w:tblPr").child("w:tblStyle").attribute("w:val").value();
        t.setIf("style", styleId);
        int gridCols = 0;
        for (pugi::xml_node g : tbl.child("w:tblGrid").children("w:gridCol")) (void)g, ++gridCols;
        // Per grid column: the cell that started a vertical merge there.
        std::vector<Element*> openMerge;
        std::vector<pugi::xml_node> rows;
        collectRows(tbl, rows);
        int maxCols = gridCols;
        for (pugi::xml_node tr : rows) {
            Element& row = t.add("row");
            pugi::xml_node trPr = tr.child("w:trPr");
            if (onOff(trPr.child("w:tblHeader"))) row.set("header", "true");
            // A row starts after its skipped grid columns. With gridBefore 1 and cells spanning 2
            // and 1, the cells get columns 2 and 4, and the row reaches 4.
            int col = parseInt(trPr.child("w:gridBefore").attribute("w:val").value(), 0);
            std::vector<pugi::xml_node> cells;
            collectCells(tr, cells);
            for (pugi::xml_node tc : cells) {
                Element& cell = row.add("cell");
                pugi::xml_node tcPr = tc.child("w:tcPr");
                // Spans are held to 1 to 1000; a missing or bad value gives 1.
                int span = std::clamp(parseInt(tcPr.child("w:gridSpan").attribute("w:val").value(), 1), 1, 1000);
                if (span > 1) cell.set("colspan", std::to_string(span));
                cell.set("column", std::to_string(col + 1));
                pugi::xml_node vm = tcPr.child("w:vMerge");
                size_t c0 = static_cast<size_t>(col);
                // The merge list grows to cover the cell's starting column; merges are tracked by
                // that column alone.
                if (openMerge.size() < c0 + 1) openMerge.resize(c0 + 1, nullptr);
                // A vMerge that is not "restart" continues the cell above. The starting cell's
                // rowspan counts up from 1: a start with one continuation gets rowspan 2.
                if (vm && std::string_view(vm.attribute("w:val").value()) != "restart") {
                    cell.set("merged", "continue");
                    if (Element* start = openMerge[c0]) {
                        int rs = parseInt(start->get("rowspan").empty() ? "1" : std::string(start->get("rowspan")).c_str(), 1);
                        start->set("rowspan", std::to_string(rs + 1));
                    }
                } else {
                    // A restart opens a merge at this column; a cell without vMerge closes it, so
                    // a later continuation there has no start.
                    openMerge[c0] = vm ? &cell : nullptr;
                }
                blocks(tc, cell);
                col += span;
            }
            maxCols = std::max(maxCols, col);
        }
        t.set("rows", std::to_string(rows.size()));
        t.set("columns", std::to_string(maxCols));
    }

    // Rows inside content controls, custom XML and insertions count as the table's own.
    static void collectRows(pugi::xml_node n, std::vector<pugi::xml_node>& out) {
        for (pugi::xml_node c : n.children()) {
            std::string_view name = c.name();
            if (name == "w:tr") out.push_back(c);
            else if (name == "w:sdt") collectRows(c.child("w:sdtContent"), out);
            else if (name == "w:customXml" || name == "w:ins") collectRows(c, out);
        }
    }

    // Cells inside content controls and custom XML count as the row's own.
    static void collectCells(pugi::xml_node n, std::vector<pugi::xml_node>& out) {
        for (pugi::xml_node c : n.children()) {
            std::string_view name = c.name();
            if (name == "w:tc") out.push_back(c);
            else if (name == "w:sdt") collectCells(c.child("w:sdtContent"), out);
            else if (name == "w:customXml") collectCells(c, out);
        }
    }

    // ---- font table ----
    // Fonts named in runs and styles that the font table does not declare leave a
    // reader to guess a substitute.
    void checkFontTable() {
        // Without fonts there is nothing to check. If the font table is missing, external or
        // unreadable, one warning lists every used font once, compared case-insensitively, under
        // the first spelling met. Otherwise each used font the table does not name, in any case,
        // gets a warning of its own.
        if (fontsUsed_.empty()) return;
        const Relationship* r = pkg_.relationshipOfKind(main_, "fontTable");
        XmlDoc table;
        if (r && !r->external)
            if (auto x = readXml(pkg_, r->target)) table = std::move(*x);
        if (!table) {
            std::string names;
            std::set<std::string> seen;  // font names match without regard to case
            for (auto& f : fontsUsed_)
                if (seen.insert(lowerAscii(f)).second) names += (names.empty() ? "\"" : ", \"") + f + "\"";
            doc_.issues.push_back({"warning", "missing-font-declaration",
                                   "the document has no font table, so none of its fonts is declared: " + names, "/"});
            return;
        }
        std::set<std::string> declared;
        for (pugi::xml_node f : table->document_element().children("w:font")) declared.insert(lowerAscii(f.attribute("w:name").value()));
        for (auto& f : fontsUsed_)
            if (!declared.count(lowerAscii(f)))
                doc_.issues.push_back({"warning", "missing-font-declaration",
                                       "font \"" + f + "\" is used but " + r->target + " does not declare it", "/"});
    }

    // ---- notes, comments, headers and footers ----
    void readNotes(const char* kind, const char* element, std::map<std::string, std::string>& labels) {
        // Notes with no relationship are skipped silently, but an unreadable notes part becomes a
        // warning. part_ is switched for the loop so links and images resolve against the notes
        // part, then restored.
        const Relationship* r = pkg_.relationshipOfKind(main_, kind);
        if (!r || r->external) return;
        auto x = readStory(pkg_, r->target, fontsUsed_);
        if (!x) {
            doc_.issues.push_back({"warning", "unreadable-part", x.error().message, "/"});
            return;
        }
        std::string saved = part_;
        part_ = r->target;
        bool foot = std::strcmp(element, "footnote") == 0;
        const std::string tag = "w:" + std::string(element);  // outlives the loop: pugixml keeps the pointer
        for (pugi::xml_node n : (*x)->document_element().children(tag.c_str())) {
            std::string_view type = n.attribute("w:type").value();
            if (!type.empty() && type != "normal") continue;  // separators
            std::string id = n.attribute("w:id").value();
            auto it = labels.find(id);
            if (it == labels.end()) {
                // A note that no body reference named gets the next label after those given out.
                int k = static_cast<int>(labels.size()) + 1;
                it = labels.emplace(id, foot ? std::to_string(k) : romanNumeral(k, false)).first;
            }
            Element& note = doc_.root->add(element);
            note.set("id", id);
            note.set("label", it->second);
            blocks(n, note);
        }
        part_ = saved;
    }

    void readComments() {
        // An unreadable comments part is skipped without an issue.
        const Relationship* r = pkg_.relationshipOfKind(main_, "comments");
        if (!r || r->external) return;
        auto x = readStory(pkg_, r->target, fontsUsed_);
        if (!x) return;
        std::string saved = part_;
        part_ = r->target;
        for (pugi::xml_node n : (*x)->document_element().children("w:comment")) {
            Element& c = doc_.root->add("comment");
            c.set("id", n.attribute("w:id").value());
            c.setIf("author", n.attribute("w:author").value());
            c.setIf("initials", n.attribute("w:initials").value());
            c.setIf("date", n.attribute("w:date").value());
            // The anchor text collected from the body is trimmed, and its line breaks and tabs
            // become spaces.
            if (auto it = commentAnchors_.find(c.get("id").data()); it != commentAnchors_.end()) {
                std::string a = trim(it->second);
                for (char& ch : a)
                    if (ch == '\n' || ch == '\t') ch = ' ';
                c.setIf("anchor", a);
            }
            blocks(n, c);
        }
        part_ = saved;
    }

    void readHeadersFooters() {
        // Parts are read in the order their first reference was met; an unreadable one is skipped.
        for (auto& h : headerRefs_) {
            auto x = readStory(pkg_, h.part, fontsUsed_);
            if (!x) continue;
            std::string saved = part_;
            part_ = h.part;
            Element& e = doc_.root->add(h.element);
            e.set("kind", h.kind.empty() ? "default" : h.kind);
            e.set("part", h.part);
            // The part's root, a header or footer element, holds the blocks directly.
            blocks((*x)->document_element(), e);
            part_ = saved;
        }
    }

    struct HeaderRef {
        std::string element, kind, part;
    };

    const Package& pkg_;
    std::string main_;
    Document& doc_;
    std::string part_;  // the part whose relationships r:id attributes refer to
    WordStyles styles_;
    ListNumbering numbering_;
    // Cache for monospaceStyle, keyed by style id.
    std::map<std::string, bool, std::less<>> monospaceStyles_;
    // Cache for paragraphStyle, keyed by style id.
    std::unordered_map<std::string, ParagraphStyle> paragraphStyles_;
    // Ids of comment ranges opened and not yet closed, across paragraphs and parts.
    std::set<std::string> openComments_;
    std::map<std::string, std::string> commentAnchors_;  // comment id -> the text it is about
    std::vector<bool> fieldStack_;  // per open field: showing its result (after "separate")
    std::vector<std::string> fieldInstr_;  // per open field: its code, as far as read
    std::vector<FieldLink> fieldLinks_;    // the open hyperlink fields showing their result
    std::string pendingCheckbox_;
    // Shared between body references and readNotes, so a note and its reference show the same
    // label.
    std::map<std::string, std::string> footnoteLabels_, endnoteLabels_;
    std::vector<HeaderRef> headerRefs_;
    // Header and footer parts already recorded, so each is read once.
    std::set<std::string> seenHeaderParts_;
    // Counted in body and paragraph section properties; set on the body only when above 0.
    int sections_ = 0;
    FontSet fontsUsed_;
    BodyRead how_;
    bool textOnly_;
    std::function<void(const Element&)> bodyBlocks_;
    bool again_ = false;
};

}  // namespace

// Tries streaming, then slicing, then the whole part, each with a fresh reader, and stops at the
// first that does not ask to retry. The whole reading's status is returned as it is. Issues added
// by an abandoned attempt are dropped, using the count taken first.
Status readDocx(const Package& pkg, const std::string& mainPart, Document& doc, const ReadOptions& opts) {
    size_t issues = doc.issues.size();
    // Streaming pays for a body of many batches, in memory and in time (a batch
    // stays in the cache); a small one is read whole as ever, as the extra scan
    // of the stream costs more there than it saves.
    const Entry* e = pkg.find(mainPart);
    // Streaming needs a block callback and a main part over 1 MB; an 800 KB part goes straight to
    // slicing.
    bool stream = opts.bodyBlocks && e && e->size > kStreamedBodyBytes;
    for (BodyRead how : {BodyRead::Streamed, BodyRead::Sliced, BodyRead::Whole}) {
        if (how == BodyRead::Streamed && !stream) continue;
        DocxReader reader(pkg, mainPart, doc, how, opts);
        Status st = reader.run();
        // The whole reading never asks for a retry, so its status, good or bad, ends the loop.
        if (!reader.again() || how == BodyRead::Whole) return st;
        // Start again from nothing.
        doc.root->children.clear();
        doc.issues.resize(issues);
    }
    return {};
}

}  // namespace scx
