#include "pdfbidi.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

namespace scx {
namespace {

enum class Kind { kRtl, kLtr, kDigit, kNeutral };

bool isMark(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0591 && c <= 0x05BD) || c == 0x05BF || c == 0x05C1 || c == 0x05C2 ||
           c == 0x05C4 || c == 0x05C5 || c == 0x05C7 || (c >= 0x0610 && c <= 0x061A) || (c >= 0x064B && c <= 0x065F) ||
           c == 0x0670 || (c >= 0x06D6 && c <= 0x06DC) || (c >= 0x06DF && c <= 0x06E4) || c == 0x06E7 || c == 0x06E8 ||
           (c >= 0x06EA && c <= 0x06ED);
}

bool isDigit(char32_t c) { return (c >= '0' && c <= '9') || (c >= 0x0660 && c <= 0x0669) || (c >= 0x06F0 && c <= 0x06F9); }

// Hebrew, Arabic, Syriac, Thaana, N'Ko and their presentation forms; the
// Arabic comma and the number separators are punctuation that takes either side.
bool isRtlLetter(char32_t c) {
    if (isMark(c) || isDigit(c) || c == 0x060C || c == 0x066B || c == 0x066C) return false;
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF && c != 0xFD3E && c != 0xFD3F) ||
           (c >= 0xFE70 && c <= 0xFEFE) || (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

bool isLtrLetter(char32_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    if (c < 0xC0 || c == 0xD7 || c == 0xF7 || isMark(c) || isDigit(c)) return false;
    if ((c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFEFF)) return false;  // right-to-left blocks
    if (c >= 0x2000 && c <= 0x2BFF) return false;  // punctuation, symbols, arrows, shapes
    if ((c >= 0x3000 && c <= 0x303F) || (c >= 0xFE30 && c <= 0xFE6F) || (c >= 0xFF00 && c <= 0xFF20)) return false;
    return !(c >= 0xE000 && c <= 0xF8FF);
}

Kind kindOf(char32_t c) {
    if (isRtlLetter(c)) return Kind::kRtl;
    if (isDigit(c)) return Kind::kDigit;
    if (isLtrLetter(c)) return Kind::kLtr;
    return Kind::kNeutral;
}

constexpr char32_t kLam = 0x0644;
bool isAlef(char32_t c) { return c == 0x0627 || c == 0x0623 || c == 0x0625 || c == 0x0622; }
bool isArabicLetter(char32_t c) { return c >= 0x0621 && c <= 0x064A; }

// A letter with its vowel marks, or a lam-alef ligature; the unit that is
// turned round as a whole.
struct Cluster {
    std::vector<PdfChar> chars;
    Kind kind = Kind::kNeutral;
    size_t word = 0;
    bool space = false;  // between two words
    bool ligature = false;
    int level = 0;
    char32_t base() const { return chars.empty() ? 0 : chars.front().code; }
};

// The PDF maps the ligature glyph to lam then alef, the reverse of the drawn
// order the rest of the word has; the library splits the glyph's width evenly
// between the two. Two letters drawn side by side (alef then lam) can be as
// wide by chance, so the spelling decides those: the article after a
// one-letter prefix (bi-, fa-, ka-) and a hamza on an alef after another
// letter are written apart.
bool isLamAlef(std::span<const Cluster> cs, size_t i) {
    const PdfChar& lam = cs[i].chars.front();
    const PdfChar& alef = cs[i + 1].chars.front();
    double wLam = lam.right - lam.left, wAlef = alef.right - alef.left;
    if (!(std::abs(wLam - wAlef) <= 0.0125 * std::max(lam.size, 1.0))) return false;
    char32_t before = i + 2 < cs.size() ? cs[i + 2].base() : 0;  // the letter read before the pair
    bool after = i > 0 && isArabicLetter(cs[i - 1].base());
    if (alef.code != 0x0627) return !(isArabicLetter(before) && before != 0x0627 && before != kLam && before != 0x0648);
    // A prefix starts the word, or follows wa- or fa- there.
    size_t rest = cs.size() - (i + 3);
    bool prefix = rest == 0 || (rest == 1 && (cs[i + 3].base() == 0x0648 || cs[i + 3].base() == 0x0641));
    return !((before == 0x0628 || before == 0x0641 || before == 0x0643) && prefix && after);
}

// Arabic presentation forms (U+FE70-U+FEFC), which some PDFs map their
// shaped glyphs to, as the letters they show: each letter's forms follow one
// another from U+FE80; the lam-alef ligatures come last, in reading order.
struct Forms {
    char32_t letter;
    int count;
};
constexpr Forms kFormsB[] = {
    {0x0621, 1}, {0x0622, 2}, {0x0623, 2}, {0x0624, 2}, {0x0625, 2}, {0x0626, 4}, {0x0627, 2}, {0x0628, 4}, {0x0629, 2},
    {0x062A, 4}, {0x062B, 4}, {0x062C, 4}, {0x062D, 4}, {0x062E, 4}, {0x062F, 2}, {0x0630, 2}, {0x0631, 2}, {0x0632, 2},
    {0x0633, 4}, {0x0634, 4}, {0x0635, 4}, {0x0636, 4}, {0x0637, 4}, {0x0638, 4}, {0x0639, 4}, {0x063A, 4}, {0x0641, 4},
    {0x0642, 4}, {0x0643, 4}, {0x0644, 4}, {0x0645, 4}, {0x0646, 4}, {0x0647, 4}, {0x0648, 2}, {0x0649, 2}, {0x064A, 4}};
constexpr char32_t kLamAlefForms[] = {0x0622, 0x0623, 0x0625, 0x0627};  // U+FEF5-U+FEFC, two forms each

// Appends the letters `c` shows to `w`; a lam-alef form gives lam then alef,
// which `ligature` marks at the lam.
void appendLetters(const PdfChar& c, PdfVisualWord& w, std::vector<bool>& ligature) {
    auto add = [&](char32_t code, bool lig = false) {
        w.push_back({code, c.left, c.right, c.size});
        ligature.push_back(lig);
    };
    if (c.code >= 0xFE70 && c.code <= 0xFE7F && c.code != 0xFE73 && c.code != 0xFE75) {  // vowel marks, alone or on a tatweel
        add(c.code <= 0xFE71 ? 0x064B : c.code == 0xFE72 ? 0x064C : c.code == 0xFE74 ? 0x064D : 0x064E + (c.code - 0xFE76) / 2);
    } else if (c.code >= 0xFEF5 && c.code <= 0xFEFC) {
        add(kLam, true);
        add(kLamAlefForms[(c.code - 0xFEF5) / 2]);
    } else if (c.code >= 0xFE80 && c.code < 0xFEF5) {
        char32_t at = 0xFE80;
        for (const Forms& f : kFormsB) {
            if (c.code < at + static_cast<char32_t>(f.count)) return add(f.letter);
            at += static_cast<char32_t>(f.count);
        }
    } else {
        w.push_back(c);
        ligature.push_back(false);
    }
}

void addClusters(const PdfVisualWord& drawn, size_t word, std::vector<Cluster>& out) {
    PdfVisualWord w;
    std::vector<bool> ligature;
    for (const PdfChar& c : drawn) appendLetters(c, w, ligature);
    size_t first = out.size();
    for (size_t i = 0; i < w.size(); ++i) {
        if (isMark(w[i].code)) continue;
        if (ligature[i] && i + 1 < w.size()) {  // one glyph, already in reading order
            out.push_back({{w[i], w[i + 1]}, Kind::kRtl, word});
            out.back().ligature = true;
            ++i;
            continue;
        }
        out.push_back({{w[i]}, kindOf(w[i].code), word});
    }
    if (out.size() == first) {  // marks alone
        for (const PdfChar& c : w) out.push_back({{c}, Kind::kNeutral, word});
        return;
    }
    // A mark goes with the letter it is drawn over.
    for (const PdfChar& c : w) {
        if (!isMark(c.code)) continue;
        double mid = (c.left + c.right) / 2, best = std::numeric_limits<double>::max();
        size_t at = first;
        for (size_t k = first; k < out.size(); ++k) {
            const PdfChar& b = out[k].chars.front();
            double d = mid < b.left ? b.left - mid : mid > b.right ? mid - b.right : 0;
            if (d < best) best = d, at = k;
        }
        out[at].chars.push_back(c);
    }
    for (size_t k = first; k + 1 < out.size(); ++k) {
        if (out[k].ligature || out[k].base() != kLam || !isAlef(out[k + 1].base())) continue;
        if (!isLamAlef(std::span<const Cluster>(out).subspan(first), k - first)) continue;
        out[k].chars.insert(out[k].chars.end(), out[k + 1].chars.begin(), out[k + 1].chars.end());
        out.erase(out.begin() + static_cast<long>(k) + 1);
    }
}

bool strong(Kind k) { return k != Kind::kNeutral; }

// Marks [from, to] with `level`, extending over neutrals only between strong ends.
void setLevel(std::vector<Cluster>& cs, size_t from, size_t to, int level) {
    for (size_t k = from; k <= to; ++k) cs[k].level = level;
}

}  // namespace

bool hasRightToLeft(const std::vector<PdfVisualWord>& line) {
    for (const auto& w : line)
        for (const PdfChar& c : w)
            if (isRtlLetter(c.code)) return true;
    return false;
}

// Vowel marks the library set apart as words of their own go to the word
// they are drawn over.
// `source` gets each kept word's index in `line`.
std::vector<PdfVisualWord> withStrayMarks(const std::vector<PdfVisualWord>& line, std::vector<size_t>& source) {
    std::vector<PdfVisualWord> out;
    std::vector<const PdfChar*> stray;
    for (size_t i = 0; i < line.size(); ++i) {
        const auto& w = line[i];
        if (!w.empty() && std::ranges::all_of(w, [](const PdfChar& c) { return isMark(c.code); })) {
            for (const PdfChar& c : w) stray.push_back(&c);
        } else {
            out.push_back(w);
            source.push_back(i);
        }
    }
    if (stray.empty() || out.empty()) {
        source.resize(line.size());
        for (size_t i = 0; i < line.size(); ++i) source[i] = i;
        return line;
    }
    for (const PdfChar* m : stray) {
        double mid = (m->left + m->right) / 2, best = std::numeric_limits<double>::max();
        size_t at = 0;
        for (size_t k = 0; k < out.size(); ++k) {
            double d = mid < out[k].front().left ? out[k].front().left - mid : mid > out[k].back().right ? mid - out[k].back().right : 0;
            if (d < best) best = d, at = k;
        }
        out[at].push_back(*m);
    }
    return out;
}

bool isRightToLeftText(std::string_view text) {
    long balance = 0;
    for (size_t i = 0; i < text.size();) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        char32_t c = len == 1 ? b : b & (0x7F >> len);
        for (size_t k = 1; k < len && i + k < text.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += len;
        Kind k = kindOf(c);
        balance += k == Kind::kRtl ? 1 : k == Kind::kLtr ? -1 : 0;
    }
    return balance > 0;
}

std::vector<PdfLogicalWord> readingOrder(const std::vector<PdfVisualWord>& drawn) {
    std::vector<size_t> source;
    const std::vector<PdfVisualWord> line = withStrayMarks(drawn, source);
    std::vector<Cluster> cs;
    size_t rtl = 0, ltr = 0;
    std::vector<bool> hasLetter(line.size(), false);
    for (size_t w = 0; w < line.size(); ++w) {
        if (w > 0) {
            Cluster sp;
            sp.space = true;
            sp.word = w;
            cs.push_back(sp);
        }
        addClusters(line[w], w, cs);
        for (const PdfChar& c : line[w]) {
            Kind k = kindOf(c.code);
            rtl += k == Kind::kRtl;
            ltr += k == Kind::kLtr;
            if (k == Kind::kLtr) hasLetter[w] = true;
        }
    }
    const bool rtlLine = rtl > ltr;
    const size_t n = cs.size();
    for (Cluster& c : cs) c.level = rtlLine ? 1 : 0;
    // Runs of the other direction: from a strong cluster to the last one that
    // can join it, neutrals between them included, those at the ends not.
    auto joins = [&](size_t a, size_t b) {
        bool space = false;
        for (size_t k = a + 1; k < b; ++k) space = space || cs[k].space;
        if (rtlLine) return !space || (hasLetter[cs[a].word] && hasLetter[cs[b].word]);
        return true;
    };
    for (size_t i = 0; i < n;) {
        bool opens = rtlLine ? (cs[i].kind == Kind::kLtr || cs[i].kind == Kind::kDigit) : cs[i].kind == Kind::kRtl;
        if (!opens) {
            ++i;
            continue;
        }
        size_t last = i;
        for (size_t k = i + 1; k < n; ++k) {
            if (!strong(cs[k].kind)) continue;
            bool same = rtlLine ? cs[k].kind != Kind::kRtl : cs[k].kind != Kind::kLtr;
            if (!same || !joins(last, k)) break;
            last = k;
        }
        setLevel(cs, i, last, rtlLine ? 2 : 1);
        if (!rtlLine) {  // numbers inside a right-to-left run keep their order
            for (size_t a = i; a <= last;) {
                if (cs[a].kind != Kind::kDigit) {
                    ++a;
                    continue;
                }
                size_t b = a;
                for (size_t k = a + 1; k <= last && !cs[k].space && cs[k].kind != Kind::kRtl; ++k)
                    if (cs[k].kind == Kind::kDigit) b = k;
                setLevel(cs, a, b, 2);
                a = b + 1;
            }
        }
        i = last + 1;
    }
    // Turning round every run at each level, highest first, undoes the drawing order.
    for (int level = 2; level >= 1; --level) {
        for (size_t i = 0; i < n;) {
            if (cs[i].level < level) {
                ++i;
                continue;
            }
            size_t j = i;
            while (j < n && cs[j].level >= level) ++j;
            std::reverse(cs.begin() + static_cast<long>(i), cs.begin() + static_cast<long>(j));
            i = j;
        }
    }
    std::vector<PdfLogicalWord> out;
    bool open = false;
    for (const Cluster& c : cs) {
        if (c.space) {
            open = false;
            continue;
        }
        if (!open) out.push_back({source[c.word], {}});
        open = true;
        out.back().chars.insert(out.back().chars.end(), c.chars.begin(), c.chars.end());
    }
    return out;
}

}  // namespace scx
