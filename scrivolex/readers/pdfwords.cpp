#include "pdfwords.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace scx {
namespace {

constexpr unsigned kBold = 1, kItalic = 2, kLineStart = 4;

// Two decimals, as to_chars rounds them (to the nearest hundredth of the
// exact value). Below 1e7 a hundredfold value is off by under 2e-7, so unless
// it lies that close to a half the integer rounding gives the same digits;
// to_chars itself was a twentieth of a long document's read.
void number(std::string& out, double v) {
    if (!(v > -1e7 && v < 1e7)) v = 0;
    const double h = std::fabs(v) * 100;
    if (std::fabs(h - std::floor(h) - 0.5) < 1e-6) {
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
        out.append(buf, r.ptr);
        return;
    }
    auto n = static_cast<uint64_t>(h + 0.5);
    char buf[16];
    char* const end = buf + sizeof buf;
    char* p = end;
    *--p = static_cast<char>('0' + n % 10), n /= 10;
    *--p = static_cast<char>('0' + n % 10), n /= 10;
    *--p = '.';
    do *--p = static_cast<char>('0' + n % 10), n /= 10;
    while (n);
    if (std::signbit(v)) *--p = '-';  // to_chars keeps the sign of what rounds to zero
    out.append(p, end);
}

// Takes the next blank-separated field off `s`.
std::string_view field(std::string_view& s) {
    size_t start = s.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        s = {};
        return {};
    }
    s.remove_prefix(start);
    size_t end = s.find(' ');
    std::string_view f = s.substr(0, end);
    s.remove_prefix(end == std::string_view::npos ? s.size() : end + 1);
    return f;
}

// What `number` writes, [-]digits.dd, is read as hundredths: dividing the
// exact integer by 100 rounds as from_chars rounds the decimal. Anything else
// goes through from_chars.
bool hundredths(std::string_view f, double& v) {
    const bool minus = !f.empty() && f[0] == '-';
    if (minus) f.remove_prefix(1);
    if (f.size() < 4 || f.size() > 12 || f[f.size() - 3] != '.') return false;
    uint64_t n = 0;
    for (size_t i = 0; i < f.size(); ++i) {
        if (i == f.size() - 3) continue;
        if (f[i] < '0' || f[i] > '9') return false;
        n = n * 10 + static_cast<uint64_t>(f[i] - '0');
    }
    v = static_cast<double>(n) / 100;
    if (minus) v = -v;
    return true;
}

bool toDouble(std::string_view f, double& v) {
    if (!hundredths(f, v)) {
        auto [p, ec] = std::from_chars(f.data(), f.data() + f.size(), v);
        if (ec != std::errc() || p != f.data() + f.size()) return false;
    }
    return v == v && v > -1e7 && v < 1e7;
}

std::string oneLine(std::string s) {
    for (char& c : s)
        if (c == '\n' || c == '\r') c = ' ';
    return s;
}

}  // namespace

std::string encodePdfText(const PdfText& t) {
    std::string out;
    if (!t.title.empty()) out += "meta title " + oneLine(t.title) + "\n";
    if (!t.author.empty()) out += "meta author " + oneLine(t.author) + "\n";
    for (const PdfPage& p : t.pages) {
        out += "page ";
        number(out, p.width);
        out += ' ';
        number(out, p.height);
        out += '\n';
        for (const PdfWord& w : p.words) {
            out += "word ";
            for (double v : {w.x0, w.y0, w.x1, w.y1, w.size}) {
                number(out, v);
                out += ' ';
            }
            out += std::to_string((w.bold ? kBold : 0) | (w.italic ? kItalic : 0) | (w.lineStart ? kLineStart : 0));
            out += ' ';
            out += oneLine(w.text);
            out += '\n';
        }
    }
    return out;
}

Result<PdfText> decodePdfText(std::string_view s) {
    PdfText t;
    while (!s.empty()) {
        size_t nl = s.find('\n');
        std::string_view line = s.substr(0, nl);
        s.remove_prefix(nl == std::string_view::npos ? s.size() : nl + 1);
        std::string_view kind = field(line);
        if (kind == "meta") {
            std::string_view name = field(line);
            if (name == "title") t.title = line;
            else if (name == "author") t.author = line;
        } else if (kind == "page") {
            PdfPage p;
            if (!toDouble(field(line), p.width) || !toDouble(field(line), p.height))
                return fail("the PDF reader gave a malformed page record");
            t.pages.push_back(std::move(p));
        } else if (kind == "word") {
            if (t.pages.empty()) return fail("the PDF reader gave a word before any page");
            PdfWord w;
            unsigned flags = 0;
            std::string_view fl;
            if (!toDouble(field(line), w.x0) || !toDouble(field(line), w.y0) || !toDouble(field(line), w.x1) ||
                !toDouble(field(line), w.y1) || !toDouble(field(line), w.size) ||
                std::from_chars((fl = field(line)).data(), fl.data() + fl.size(), flags).ec != std::errc())
                return fail("the PDF reader gave a malformed word record");
            w.bold = flags & kBold;
            w.italic = flags & kItalic;
            w.lineStart = flags & kLineStart;
            w.text = line;
            if (!w.text.empty()) t.pages.back().words.push_back(std::move(w));
        }
    }
    return t;
}

}  // namespace scx
