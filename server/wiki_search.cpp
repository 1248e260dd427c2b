#include "wiki_search.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <xapian.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <set>
#include <thread>

#include "escape.h"
#include "unicode.h"

namespace {

// Bump when what a page's document holds changes: every page is then re-indexed once.
constexpr std::string_view kIndexFormat = "wiki-search 4";

// Document values. What a hit shows (key, title, type and the body text that
// snippets are cut from) is one value: each value is a lookup of its own, and
// four of them per hit were a third of a search. Not the document data, which
// is stored compressed: inflating twenty bodies cost more than finding them.
// The key alone is a value too, for sync() to walk. Format 3 held the title,
// type and text in slots of their own; such a document is read that way until
// sync() re-indexes it.
enum Slot : Xapian::valueno { kFingerprint = 0, kKey = 1, kTitle3 = 2, kType3 = 3, kText3 = 4, kHit = 5 };
// Term prefixes: unique key, title words, tag words (every word is also indexed unprefixed).
constexpr std::string_view kKeyPrefix = "Q";
constexpr std::string_view kTitlePrefix = "S";
constexpr std::string_view kTagPrefix = "K";
// Title words count more in the relevance within a group.
constexpr Xapian::termcount kTitleWeight = 3;
// A first build commits this often, so that memory stays bounded.
constexpr size_t kPagesPerCommit = 1000;
// Above any BM25 sum of a query (each term adds at most a few units).
constexpr double kGroupWeight = 1e6;
// Totals up to this many matches are exact.
constexpr Xapian::doccount kCountExactly = 100;
// A reader whose revision a commit discarded reopens and tries again this often.
constexpr int kRetries = 5;

Error xapianError(std::string_view context, const Xapian::Error& e) {
    return Error{std::string(context) + e.get_description()};
}

// A hit's value: key, title and type, each after its length, then the text.
std::string packHit(std::string_view key, std::string_view title, std::string_view type, std::string_view text) {
    std::string out;
    out.reserve(key.size() + title.size() + type.size() + text.size() + 12);
    for (std::string_view part : {key, title, type}) {
        for (size_t n = part.size(); ; n >>= 7) {
            out += static_cast<char>((n & 0x7F) | (n >= 0x80 ? 0x80 : 0));
            if (n < 0x80) break;
        }
        out += part;
    }
    out += text;
    return out;
}

// The parts of packHit's value; the view points into it. Malformed values give empty parts.
struct HitParts {
    std::string_view key, title, type, text;
};
HitParts unpackHit(std::string_view v) {
    HitParts p;
    size_t at = 0;
    for (std::string_view* part : {&p.key, &p.title, &p.type}) {
        size_t n = 0;
        for (int shift = 0; at < v.size() && shift < 64; shift += 7) {
            auto b = static_cast<unsigned char>(v[at++]);
            n |= static_cast<size_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) break;
        }
        if (n > v.size() - at) return {};
        *part = v.substr(at, n);
        at += n;
    }
    p.text = v.substr(at);
    return p;
}

std::string idTerm(std::string_view key) { return std::string(kKeyPrefix) + std::string(key); }

std::string fingerprint(const WikiPage& page) {
    std::hash<std::string_view> h;
    uint64_t f = h(kIndexFormat);
    auto mix = [&](std::string_view s) { f = (f ^ h(s)) * 0x100000001b3ULL + s.size(); };
    mix(page.Title);
    mix(page.Type);
    if (page.FM.Tags)
        for (const auto& t : *page.FM.Tags) mix(t);
    mix(page.Body);
    std::string out(sizeof f, '\0');
    std::memcpy(out.data(), &f, sizeof f);
    return out;
}

const icu::Normalizer2& folder() {
    static const icu::Normalizer2* n = [] {
        UErrorCode err = U_ZERO_ERROR;
        return icu::Normalizer2::getNFKCCasefoldInstance(err);
    }();
    return *n;
}

// Letters, digits and marks make words (as the indexer sees them).
bool isWordChar(UChar32 c) {
    return u_isalnum(c) || (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0;
}

// Scripts written without spaces, cut into n-grams by the indexer.
bool isCjk(UChar32 c) {
    return (c >= 0x2E80 && c <= 0x2FDF) || (c >= 0x3040 && c <= 0x9FFF) || (c >= 0xA960 && c <= 0xA97F) ||
           (c >= 0xAC00 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x3FFFF);
}

UChar32 nextCodePoint(std::string_view s, size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        ++i;
        return b;
    }
    UChar32 c;
    int32_t pos = static_cast<int32_t>(i);
    U8_NEXT_OR_FFFD(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
    i = static_cast<size_t>(pos);
    return c;
}

// One query word as the snippet looks for it.
struct Needle {
    std::string text;
    bool cjk = false;
};

std::vector<Needle> queryWords(std::string_view query) {
    std::string folded = foldText(query);
    std::vector<Needle> words;
    Needle cur;
    auto flush = [&] {
        if (!cur.text.empty()) words.push_back(std::move(cur));
        cur = Needle{};
    };
    for (size_t i = 0; i < folded.size();) {
        UChar32 c = nextCodePoint(folded, i);
        if (!isWordChar(c)) {
            flush();
            continue;
        }
        bool cjk = isCjk(c);
        if (!cur.text.empty() && cur.cjk != cjk) flush();
        cur.cjk = cjk;
        appendUtf8(cur.text, c);
    }
    flush();
    return words;
}

// Text folded code point by code point, and where each folded byte came
// from. Most characters fold to as many bytes as they had; the few that do
// not (full-width punctuation, ligatures) are noted one by one, so offsets
// between them differ from the original's by a constant.
struct FoldedText {
    struct Odd {
        uint32_t begin, end;      // the folded bytes
        uint32_t from, fromEnd;   // the original code point they came from
    };
    std::string text;
    std::vector<Odd> odd;  // ascending

    // The original offset of folded byte i, at a code point boundary of the
    // folded text; inside an odd character's folding, that character's start.
    size_t from(size_t i) const {
        const Odd* o = lastBeginningAtOrBefore(i);
        if (!o) return i;
        if (i < o->end) return o->from;
        return i - o->end + o->fromEnd;
    }
    // Whether folded offset i (a code point boundary of the folded text)
    // begins a code point of the original: not inside one that changed length.
    bool startsOriginal(size_t i) const {
        const Odd* o = lastBeginningAtOrBefore(i);
        return !o || i == o->begin || i >= o->end;
    }

private:
    const Odd* lastBeginningAtOrBefore(size_t i) const {
        auto it = std::upper_bound(odd.begin(), odd.end(), i, [](size_t v, const Odd& o) { return v < o.begin; });
        return it == odd.begin() ? nullptr : &*(it - 1);
    }
};

// The folding of c, through ICU.
void appendFoldedByIcu(std::string& out, UChar32 c) {
    const icu::Normalizer2& n = folder();
    if (n.isInert(c)) {
        appendUtf8(out, c);
        return;
    }
    UErrorCode err = U_ZERO_ERROR;
    icu::UnicodeString folded = n.normalize(icu::UnicodeString(c), err);
    if (U_FAILURE(err)) folded = icu::UnicodeString(c);
    folded.toUTF8String(out);
}

// The foldings of general, CJK and full-width punctuation, worked out once:
// Chinese prose has a full-width comma or stop every few words.
class PunctuationFolds {
public:
    PunctuationFolds() {
        for (const Range& r : kRanges)
            for (UChar32 c = r.first; c < r.last; ++c) appendFoldedByIcu(folds[index(c)], c);
    }
    // nullptr when c is not in the table.
    const std::string* find(UChar32 c) const {
        int i = index(c);
        return i < 0 ? nullptr : &folds[i];
    }

private:
    struct Range {
        UChar32 first, last;
    };
    static constexpr Range kRanges[] = {{0x2000, 0x2070}, {0x3000, 0x3040}, {0xFF00, 0xFFF0}};
    static constexpr int kSize = (0x2070 - 0x2000) + (0x3040 - 0x3000) + (0xFFF0 - 0xFF00);
    static int index(UChar32 c) {
        int base = 0;
        for (const Range& r : kRanges) {
            if (c >= r.first && c < r.last) return base + (c - r.first);
            base += r.last - r.first;
        }
        return -1;
    }
    std::string folds[kSize];
};

// The folding of a character other than ASCII and unified ideographs (the
// fold copies those in line): a view into a table worked out once, or into scratch.
std::string_view foldingOf(UChar32 c, std::string& scratch) {
    scratch.clear();
    static const PunctuationFolds punctuation;
    if (const std::string* f = punctuation.find(c)) return *f;
    appendFoldedByIcu(scratch, c);
    return scratch;
}

// Eight ASCII bytes with A-Z lowered: a byte's top bit is set where it lies
// in 'A'..'Z', and moved down onto the case bit.
uint64_t lowerAscii8(uint64_t w) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    uint64_t aboveA = w + (0x80 - 'A') * kOnes;        // top bit: >= 'A'
    uint64_t aboveZ = w + (0x80 - 'Z' - 1) * kOnes;    // top bit: > 'Z'
    uint64_t upper = (aboveA & ~aboveZ) & (0x80 * kOnes);
    return w | (upper >> 2);
}

// s folded, with the characters whose folding has another length noted.
FoldedText foldMapped(std::string_view s) {
    FoldedText f;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    // Room for the rest of s at its own length, and eight bytes over: ASCII
    // and ideographs, most of a page, keep their length and are written
    // without a check. Only a folding that grows makes more room.
    f.text.resize(n + 8);
    char* out = f.text.data();
    size_t o = 0;
    std::string scratch;  // one character's folding, when it is not in a table
    for (size_t i = 0; i < n;) {
        if (p[i] < 0x80) {
            // ASCII eight bytes at a time, then byte by byte up to the next other byte.
            for (uint64_t w; i + 8 <= n; i += 8, o += 8) {
                std::memcpy(&w, p + i, 8);
                if (w & 0x8080808080808080ULL) break;
                w = lowerAscii8(w);
                std::memcpy(out + o, &w, 8);
            }
            for (unsigned char b; i < n && (b = p[i]) < 0x80; ++i)
                out[o++] = static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
            continue;
        }
        // A run of unified ideographs: they fold to themselves.
        while (n - i >= 3 && p[i] >= 0xE3 && p[i] <= 0xE9 && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80) {
            UChar32 c = ((p[i] & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
            if (!((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF))) break;
            std::memcpy(out + o, p + i, 3);
            o += 3;
            i += 3;
        }
        if (i >= n || p[i] < 0x80) continue;
        size_t at = i;
        UChar32 c = nextCodePoint(s, i);
        std::string_view folding = foldingOf(c, scratch);
        if (folding.size() > i - at) {
            size_t need = o + folding.size() + (n - i) + 8;
            if (need > f.text.size()) {
                f.text.resize(std::max(need, f.text.size() + f.text.size() / 2));
                out = f.text.data();
            }
        }
        std::memcpy(out + o, folding.data(), folding.size());
        if (folding.size() != i - at)
            f.odd.push_back({static_cast<uint32_t>(o), static_cast<uint32_t>(o + folding.size()),
                             static_cast<uint32_t>(at), static_cast<uint32_t>(i)});
        o += folding.size();
    }
    f.text.resize(o);
    return f;
}

// Whether a word of a spaced script goes on across pos; CJK characters end it, as they do for the indexer.
bool joinsWord(UChar32 c) { return isWordChar(c) && !isCjk(c); }

bool wordGoesOnBefore(std::string_view s, size_t pos) {
    if (pos == 0) return false;
    size_t start = pos - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    return joinsWord(nextCodePoint(s, start));
}

bool wordGoesOnAt(std::string_view s, size_t pos) {
    if (pos >= s.size()) return false;
    return joinsWord(nextCodePoint(s, pos));
}

// Enough occurrences of a word to place a snippet; a page says "the" hundreds of times.
constexpr size_t kMaxMatchesPerWord = 64;

// A found word: original byte range and which needle it was.
struct Match {
    size_t begin, end;
    size_t needle;
};

std::vector<Match> findMatches(std::string_view text, const FoldedText& f, const std::vector<Needle>& needles) {
    std::vector<Match> found;
    auto originalEnd = [&](size_t foldedEnd) {
        // The end of the code point that produced the last folded byte.
        size_t at = f.from(foldedEnd - 1);
        nextCodePoint(text, at);
        return at;
    };
    auto scan = [&](std::string_view needle, bool wholeWord, size_t id) {
        bool any = false;
        size_t hits = 0;
        // glibc's memmem skips by pairs of bytes; find() stops at every byte like the
        // needle's first, which in Chinese text is every few characters.
        auto next = [&](size_t from) -> size_t {
            if (from > f.text.size()) return std::string::npos;
            const void* at = memmem(f.text.data() + from, f.text.size() - from, needle.data(), needle.size());
            return at ? static_cast<size_t>(static_cast<const char*>(at) - f.text.data()) : std::string::npos;
        };
        for (size_t p = next(0); p != std::string::npos; p = next(p + 1)) {
            size_t e = p + needle.size();
            if (wholeWord && (wordGoesOnBefore(f.text, p) || wordGoesOnAt(f.text, e))) continue;
            // A match must start and end on whole code points of the original.
            if (!f.startsOriginal(p) || !f.startsOriginal(e)) continue;
            found.push_back({f.from(p), originalEnd(e), id});
            if (++hits == kMaxMatchesPerWord) break;
            any = true;
        }
        return any;
    };
    for (size_t id = 0; id < needles.size(); ++id) {
        const Needle& n = needles[id];
        if (!n.cjk) {
            scan(n.text, true, id);
            continue;
        }
        // The index matched the run's characters and pairs, not always the whole run.
        if (scan(n.text, false, id)) continue;
        std::vector<size_t> cps;
        for (size_t i = 0; i < n.text.size();) {
            cps.push_back(i);
            nextCodePoint(n.text, i);
        }
        cps.push_back(n.text.size());
        size_t width = cps.size() > 2 ? 2 : 1;
        for (size_t k = 0; k + width < cps.size(); ++k)
            scan(std::string_view(n.text).substr(cps[k], cps[k + width] - cps[k]), false, id);
    }
    std::sort(found.begin(), found.end(), [](const Match& a, const Match& b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
    });
    // Overlapping matches would nest marks: keep the first of each overlap.
    std::vector<Match> kept;
    for (const Match& m : found)
        if (kept.empty() || m.begin >= kept.back().end) kept.push_back(m);
    return kept;
}

}  // namespace

// ---- Pure parts ----

std::string foldText(std::string_view s) {
    bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return out;
    }
    UErrorCode err = U_ZERO_ERROR;
    icu::UnicodeString out = folder().normalize(
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size()))), err);
    std::string r;
    if (U_FAILURE(err)) return std::string(s);
    out.toUTF8String(r);
    return r;
}

std::string bodyText(std::string_view html) {
    static const std::pair<std::string_view, std::string_view> kNamed[] = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\u00A0"}};
    // Tags after which the text goes on in a new block.
    static const std::set<std::string_view> kBlocks = {"p", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote",
                                                       "li", "div", "br", "tr", "pre", "ul", "ol", "table"};
    std::string out;
    out.reserve(html.size());
    for (size_t i = 0; i < html.size();) {
        char c = html[i];
        if (c == '<') {
            size_t close = html.find('>', i);
            if (close == std::string_view::npos) break;
            std::string_view tag = html.substr(i + 1, close - i - 1);
            if (!tag.empty() && tag[0] == '/') tag.remove_prefix(1);
            size_t nameEnd = tag.find_first_of(" \t\r\n/");
            std::string name(tag.substr(0, nameEnd));
            for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (kBlocks.count(name) && !out.empty() && out.back() != '\n') out += '\n';
            i = close + 1;
            continue;
        }
        if (c == '&') {
            size_t semi = html.find(';', i);
            if (semi != std::string_view::npos && semi - i <= 10) {
                std::string_view ref = html.substr(i + 1, semi - i - 1);
                bool done = false;
                if (ref.size() > 1 && ref[0] == '#') {
                    bool hex = ref[1] == 'x' || ref[1] == 'X';
                    std::string digits(ref.substr(hex ? 2 : 1));
                    char* end = nullptr;
                    unsigned long cp = digits.empty() ? 0 : std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
                    if (end && *end == '\0' && cp > 0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
                        appendUtf8(out, static_cast<UChar32>(cp));
                        done = true;
                    }
                } else {
                    for (const auto& [name, text] : kNamed)
                        if (ref == name) {
                            out += text;
                            done = true;
                        }
                }
                if (done) {
                    i = semi + 1;
                    continue;
                }
            }
        }
        // Line feeds between blocks are already there.
        if (!(c == '\n' && (out.empty() || out.back() == '\n'))) out += c;
        ++i;
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

namespace {

// Code point indexes of byte offsets, counted from a cursor as it moves. A
// table of every code point of a page cost half of a search's snippets; the
// snippet needs only the matches' places and a window around one of them.
class CodePoints {
public:
    explicit CodePoints(std::string_view t) : t_(t) {}
    // The index of the code point that byte b is in; the end of the text gives the count.
    size_t indexOf(size_t b) {
        b = std::min(b, t_.size());
        while (!isStart(b)) --b;
        if (b >= byte_)
            cp_ += startsIn(byte_ + 1, b + 1);
        else
            cp_ -= startsIn(b + 1, byte_ + 1);
        byte_ = b;
        return cp_;
    }
    // The byte where code point k starts; the count gives the end of the text.
    size_t byteOf(size_t k) {
        while (cp_ < k && byte_ < t_.size()) {
            do ++byte_;
            while (!isStart(byte_));
            ++cp_;
        }
        while (cp_ > k) {
            do --byte_;
            while (!isStart(byte_));
            --cp_;
        }
        return byte_;
    }

private:
    // A stray continuation byte at the very start still counts as a character.
    bool isStart(size_t i) const { return i == 0 || i >= t_.size() || (static_cast<unsigned char>(t_[i]) & 0xC0) != 0x80; }
    // Code point starts in [lo, hi), lo > 0; the end of the text counts as one.
    size_t startsIn(size_t lo, size_t hi) const {
        size_t end = std::min(hi, t_.size());
        size_t n = 0;
        size_t i = lo;
        // Eight bytes at a time: a continuation byte has its top bit set and the next one clear.
        constexpr uint64_t kTops = 0x8080808080808080ULL;
        for (; i + 8 <= end; i += 8) {
            uint64_t w;
            std::memcpy(&w, t_.data() + i, 8);
            // One bit per continuation byte, at the bottom of its byte; a multiply sums the bytes.
            uint64_t cont = (w & ~(w << 1) & kTops) >> 7;
            n += 8 - static_cast<size_t>((cont * 0x0101010101010101ULL) >> 56);
        }
        for (; i < end; ++i) n += (static_cast<unsigned char>(t_[i]) & 0xC0) != 0x80;
        if (hi > t_.size() && lo <= t_.size()) ++n;
        return n;
    }

    std::string_view t_;
    size_t byte_ = 0, cp_ = 0;
};

std::string snippetOf(std::string_view text, const std::vector<Needle>& needles, size_t maxChars) {
    FoldedText folded = foldMapped(text);
    std::vector<Match> matches = findMatches(text, folded, needles);
    size_t count = CodePoints(text).indexOf(text.size());
    // Kept matches do not overlap: their begins and ends rise together, and one cursor finds them all.
    std::vector<size_t> beginCp(matches.size()), endCp(matches.size());
    {
        CodePoints at(text);
        for (size_t i = 0; i < matches.size(); ++i) {
            beginCp[i] = at.indexOf(matches[i].begin);
            endCp[i] = at.indexOf(matches[i].end);
        }
    }
    CodePoints walk(text);

    // The window holding the most different words, then the most matches: one sliding pass.
    size_t from = 0;
    if (!matches.empty()) {
        size_t best = 0, bestScore = 0, bestSpan = 0, distinct = 0, j = 0;
        std::vector<size_t> inWindow(needles.size());
        for (size_t i = 0; i < matches.size(); ++i) {
            size_t begin = beginCp[i];
            for (; j < matches.size() && endCp[j] <= begin + maxChars; ++j)
                if (inWindow[matches[j].needle]++ == 0) ++distinct;
            if (j > i) {
                size_t score = distinct * 1000 + (j - i);
                if (score > bestScore) bestScore = score, best = i, bestSpan = endCp[j - 1] - begin;
                if (--inWindow[matches[i].needle] == 0) --distinct;
            } else {
                j = i + 1;  // a match longer than the window: it stands alone
            }
        }
        // Some context before the cluster, as much as leaves the cluster whole.
        size_t first = walk.indexOf(matches[best].begin);
        size_t lead = std::min<size_t>(20, (maxChars - std::min(maxChars, bestSpan)) / 2);
        from = first > lead ? first - lead : 0;
        // Start at the block the match is in when it begins within the lead.
        for (size_t k = first; k > from; --k)
            if (text[walk.byteOf(k - 1)] == '\n') {
                from = k;
                break;
            }
    }
    while (from < count && (text[walk.byteOf(from)] == '\n' || text[walk.byteOf(from)] == ' ')) ++from;
    size_t to = std::min(count, from + maxChars);
    // Near the end of the text, use the room before the match instead.
    if (to - from < maxChars && from > 0) from -= std::min(from, maxChars - (to - from));
    size_t begin = walk.byteOf(from), end = walk.byteOf(to);

    auto plain = [](std::string_view s) {
        std::string e = escapeHtml(s);
        std::replace(e.begin(), e.end(), '\n', ' ');
        return e;
    };
    std::string out;
    if (from > 0) out += "…";
    size_t at = begin;
    for (const Match& m : matches) {
        if (m.begin < begin || m.end > end) continue;
        out += plain(text.substr(at, m.begin - at));
        out += "<mark>";
        out += plain(text.substr(m.begin, m.end - m.begin));
        out += "</mark>";
        at = m.end;
    }
    out += plain(text.substr(at, end - at));
    if (to < count) out += "…";
    return out;
}

}  // namespace

std::string makeSnippet(std::string_view text, std::string_view query, size_t maxChars) {
    return snippetOf(text, queryWords(query), maxChars);
}

// ---- The index ----

namespace {
// A search is CPU work: more at once than cores only shares them out in time slices.
unsigned searchThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}
}  // namespace

WikiSearch::WikiSearch(std::string dir, std::unique_ptr<Xapian::WritableDatabase> db)
    : dir(std::move(dir)), writer(std::move(db)), workers(searchThreads()) {}

WikiSearch::~WikiSearch() = default;

Result<std::unique_ptr<WikiSearch>> WikiSearch::open(const std::string& dir) {
    try {
        auto db = std::make_unique<Xapian::WritableDatabase>(dir, Xapian::DB_CREATE_OR_OPEN);
        return std::unique_ptr<WikiSearch>(new WikiSearch(dir, std::move(db)));
    } catch (const Xapian::Error& e) {
        return std::unexpected(xapianError("打开搜索索引失败 " + dir + ": ", e));
    }
}

void WikiSearch::indexPage(const std::string& key, const WikiPage& page) {
    Xapian::Document doc;
    Xapian::TermGenerator tg;
    tg.set_flags(Xapian::TermGenerator::FLAG_CJK_NGRAM);
    tg.set_document(doc);

    std::string title = foldText(page.Title);
    // No positions: queries are sets of words, never phrases, and positions would triple the index.
    tg.index_text_without_positions(title, 1, std::string(kTitlePrefix));
    tg.index_text_without_positions(title, kTitleWeight);
    if (page.FM.Tags)
        for (const auto& tag : *page.FM.Tags) {
            std::string t = foldText(tag);
            tg.index_text_without_positions(t, 1, std::string(kTagPrefix));
            tg.index_text_without_positions(t);
        }
    std::string text = bodyText(page.Body);
    tg.index_text_without_positions(foldText(text));

    std::string id = idTerm(key);
    doc.add_boolean_term(id);
    doc.add_value(kFingerprint, fingerprint(page));
    doc.add_value(kKey, key);
    doc.add_value(kHit, packHit(key, page.Title, page.Type, text));
    writer->replace_document(id, doc);
}

Status WikiSearch::commit() {
    writer->commit();
    revision.fetch_add(1);
    return {};
}

Status WikiSearch::sync(const std::map<std::string, WikiPage>& pages) {
    std::lock_guard lock(writeMu);
    try {
        // What the index holds now: key → fingerprint.
        std::map<std::string, std::string, std::less<>> held;
        {
            std::map<Xapian::docid, std::string> keys;
            for (auto v = writer->valuestream_begin(kKey); v != writer->valuestream_end(kKey); ++v)
                keys.emplace(v.get_docid(), *v);
            for (auto v = writer->valuestream_begin(kFingerprint); v != writer->valuestream_end(kFingerprint); ++v)
                if (auto k = keys.find(v.get_docid()); k != keys.end()) held.emplace(k->second, *v);
        }
        bool changed = false;
        size_t pending = 0;
        for (const auto& [key, page] : pages) {
            auto h = held.find(key);
            if (h == held.end() || h->second != fingerprint(page)) {
                indexPage(key, page);
                changed = true;
                // The library holds every change in memory until a commit: a first
                // build of 10,000 pages would hold them all (about 700 MB).
                if (++pending == kPagesPerCommit) {
                    if (auto st = commit(); !st) return st;
                    pending = 0;
                }
            }
            if (h != held.end()) held.erase(h);
        }
        for (const auto& [key, fp] : held) {
            writer->delete_document(idTerm(key));
            changed = true;
        }
        if (changed) return commit();
        return {};
    } catch (const Xapian::Error& e) {
        return std::unexpected(xapianError("更新搜索索引失败: ", e));
    }
}

Status WikiSearch::put(const std::string& key, const WikiPage& page) {
    std::lock_guard lock(writeMu);
    try {
        indexPage(key, page);
        return commit();
    } catch (const Xapian::Error& e) {
        return std::unexpected(xapianError("更新搜索索引失败 " + key + ": ", e));
    }
}

Status WikiSearch::remove(std::string_view key) {
    std::lock_guard lock(writeMu);
    try {
        writer->delete_document(idTerm(key));
        return commit();
    } catch (const Xapian::Error& e) {
        return std::unexpected(xapianError("更新搜索索引失败 " + std::string(key) + ": ", e));
    }
}

Result<WikiSearch::PooledReader> WikiSearch::takeReader() const {
    PooledReader r;
    {
        std::lock_guard lock(poolMu);
        if (!pool.empty()) {
            r = std::move(pool.back());
            pool.pop_back();
        }
    }
    uint64_t latest = revision.load();
    if (r.db && r.revision == latest) return r;
    // Opening races a commit as reading does: the revision can go while we open it.
    for (int attempt = 0;; ++attempt) {
        try {
            if (!r.db) {
                r.db = std::make_unique<Xapian::Database>(dir);
            } else {
                r.db->reopen();
            }
            r.revision = latest;
            return r;
        } catch (const Xapian::DatabaseModifiedError& e) {
            if (attempt == kRetries) return std::unexpected(xapianError("打开搜索索引失败 " + dir + ": ", e));
        } catch (const Xapian::Error& e) {
            return std::unexpected(xapianError("打开搜索索引失败 " + dir + ": ", e));
        }
    }
}

void WikiSearch::giveBack(PooledReader reader) const {
    std::lock_guard lock(poolMu);
    pool.push_back(std::move(reader));
}

namespace {

// Every term the indexer would make of the query, all required. Cutting the
// query as the pages were cut keeps the two in step, and there is no syntax to
// get wrong (the library's query parser fails on "a 模型 b").
std::vector<std::string> queryTerms(std::string_view folded, std::string_view prefix) {
    Xapian::Document scratch;
    Xapian::TermGenerator tg;
    tg.set_flags(Xapian::TermGenerator::FLAG_CJK_NGRAM);
    tg.set_document(scratch);
    tg.index_text_without_positions(std::string(folded), 1, std::string(prefix));
    std::vector<std::string> terms(scratch.termlist_begin(), scratch.termlist_end());
    // A page with a pair has both its characters: such single characters only slow the match.
    std::vector<std::string> needed;
    for (const std::string& t : terms) {
        std::string_view word = std::string_view(t).substr(prefix.size());
        size_t i = 0;
        bool single = isCjk(nextCodePoint(word, i)) && i == word.size();
        bool inPair = single && std::any_of(terms.begin(), terms.end(), [&](const std::string& o) {
                          return o.size() > t.size() && o.find(word, prefix.size()) != std::string::npos;
                      });
        if (!inPair) needed.push_back(t);
    }
    return needed;
}

// Whether some page holds each term (not necessarily one page all of them).
// A group with a term that no page holds matches nothing, and leaving it out
// of the query spares the library opening its lists.
bool eachOccurs(const Xapian::Database& db, const std::vector<std::string>& terms) {
    return std::all_of(terms.begin(), terms.end(), [&](const std::string& t) { return db.term_exists(t); });
}

// One pass ranks the three groups: a constant weight far above any BM25 sum
// lifts title matches over tag matches over the rest.
SearchResults runQuery(Xapian::Database& db, std::string_view query, size_t offset, size_t limit) {
    using Q = Xapian::Query;
    SearchResults res;
    std::string folded = foldText(query);
    std::vector<std::string> words = queryTerms(folded, "");
    if (words.empty() || !eachOccurs(db, words)) return res;
    std::vector<std::string> titleWords = queryTerms(folded, kTitlePrefix);
    std::vector<std::string> tagWords = queryTerms(folded, kTagPrefix);
    bool inTitles = eachOccurs(db, titleWords), inTags = eachOccurs(db, tagWords);
    Q all(Q::OP_AND, words.begin(), words.end());
    Q title(Q::OP_AND, titleWords.begin(), titleWords.end());
    Q tags(Q::OP_AND, tagWords.begin(), tagWords.end());
    auto lift = [](double w) { return Q((new Xapian::FixedWeightPostingSource(w))->release()); };
    // Only the groups that can have members: each costs a pass over every page.
    Q ranked = all;
    if (inTitles && inTags) {
        ranked = Q(Q::OP_AND_MAYBE, all,
                   Q(Q::OP_OR, Q(Q::OP_FILTER, lift(2 * kGroupWeight), title),
                     Q(Q::OP_AND_NOT, Q(Q::OP_FILTER, lift(kGroupWeight), tags), title)));
    } else if (inTitles) {
        ranked = Q(Q::OP_AND_MAYBE, all, Q(Q::OP_FILTER, lift(2 * kGroupWeight), title));
    } else if (inTags) {
        ranked = Q(Q::OP_AND_MAYBE, all, Q(Q::OP_FILTER, lift(kGroupWeight), tags));
    }
    // The library counts in 32 bits: no slice reaches past the last page anyway.
    size_t pages = db.get_doccount();
    offset = std::min(offset, pages);
    limit = std::min(limit, pages - offset);
    Xapian::Enquire enquire(db);
    enquire.set_docid_order(Xapian::Enquire::ASCENDING);
    enquire.set_query(ranked);
    // Counting every match costs a pass over every posting; past this many the total is an estimate.
    auto want = static_cast<Xapian::doccount>(offset + limit);
    Xapian::MSet mset = enquire.get_mset(static_cast<Xapian::doccount>(offset), static_cast<Xapian::doccount>(limit),
                                         std::max<Xapian::doccount>(want, kCountExactly));
    res.total = mset.get_matches_estimated();
    std::vector<Needle> needles = queryWords(query);
    for (auto it = mset.begin(); it != mset.end(); ++it) {
        Xapian::Document doc = it.get_document();
        std::string value = doc.get_value(kHit);
        if (value.empty()) {  // not re-indexed since format 3
            res.hits.push_back({doc.get_value(kKey), doc.get_value(kTitle3), doc.get_value(kType3),
                                snippetOf(doc.get_value(kText3), needles, kSnippetChars)});
            continue;
        }
        HitParts hit = unpackHit(value);
        res.hits.push_back({std::string(hit.key), std::string(hit.title), std::string(hit.type),
                            snippetOf(hit.text, needles, kSnippetChars)});
    }
    return res;
}

}  // namespace

Result<SearchResults> WikiSearch::search(std::string_view query, size_t offset, size_t limit) const {
    return workers.run([&]() -> Result<SearchResults> {
        double cpu0 = threadCpuMs();
        auto reader = takeReader();
        if (!reader) return std::unexpected(reader.error());
        // A writer may commit twice while we read and retire the blocks we were reading.
        for (int attempt = 0;; ++attempt) {
            try {
                SearchResults res = runQuery(*reader->db, query, offset, limit);
                giveBack(std::move(*reader));
                res.cpuMs = threadCpuMs() - cpu0;
                return res;
            } catch (const Xapian::DatabaseModifiedError& e) {
                if (attempt == kRetries) return std::unexpected(xapianError("搜索失败: ", e));
                try {
                    reader->db->reopen();
                } catch (const Xapian::DatabaseModifiedError&) {
                    // Gone again already: the next attempt reopens once more.
                } catch (const Xapian::Error& e2) {
                    return std::unexpected(xapianError("搜索失败: ", e2));
                }
            } catch (const Xapian::Error& e) {
                return std::unexpected(xapianError("搜索失败: ", e));
            }
        }
    });
}

size_t WikiSearch::size() const {
    auto reader = takeReader();
    if (!reader) return 0;
    size_t n = reader->db->get_doccount();
    giveBack(std::move(*reader));
    return n;
}
