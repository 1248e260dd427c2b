#include "numfmt.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace scx {
namespace {

struct Builtin {
    int id;
    const char* code;
};
constexpr Builtin kBuiltins[] = {
    {1, "0"},
    {2, "0.00"},
    {3, "#,##0"},
    {4, "#,##0.00"},
    {5, "\"$\"#,##0_);(\"$\"#,##0)"},
    {6, "\"$\"#,##0_);[Red](\"$\"#,##0)"},
    {7, "\"$\"#,##0.00_);(\"$\"#,##0.00)"},
    {8, "\"$\"#,##0.00_);[Red](\"$\"#,##0.00)"},
    {9, "0%"},
    {10, "0.00%"},
    {11, "0.00E+00"},
    {12, "# ?/?"},
    {13, "# ?\?/?\?"},
    {14, "m/d/yyyy"},
    {15, "d-mmm-yy"},
    {16, "d-mmm"},
    {17, "mmm-yy"},
    {18, "h:mm AM/PM"},
    {19, "h:mm:ss AM/PM"},
    {20, "h:mm"},
    {21, "h:mm:ss"},
    {22, "m/d/yyyy h:mm"},
    {27, "yyyy/m/d"}, {28, "yyyy/m/d"}, {29, "yyyy/m/d"}, {30, "m/d/yy"}, {31, "yyyy/m/d"},
    {32, "h:mm:ss"}, {33, "h:mm:ss"}, {34, "h:mm"}, {35, "h:mm"}, {36, "yyyy/m/d"},
    {37, "#,##0 ;(#,##0)"},
    {38, "#,##0 ;[Red](#,##0)"},
    {39, "#,##0.00;(#,##0.00)"},
    {40, "#,##0.00;[Red](#,##0.00)"},
    {41, "_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)"},
    {42, "_(\"$\"* #,##0_);_(\"$\"* (#,##0);_(\"$\"* \"-\"_);_(@_)"},
    {43, "_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"?\?_);_(@_)"},
    {44, "_(\"$\"* #,##0.00_);_(\"$\"* (#,##0.00);_(\"$\"* \"-\"?\?_);_(@_)"},
    {45, "mm:ss"},
    {46, "[h]:mm:ss"},
    {47, "mm:ss.0"},
    {48, "##0.0E+0"},
    {49, "@"},
    {50, "yyyy/m/d"}, {51, "yyyy/m/d"}, {52, "yyyy/m/d"}, {53, "yyyy/m/d"}, {54, "yyyy/m/d"},
    {55, "yyyy/m/d"}, {56, "yyyy/m/d"}, {57, "yyyy/m/d"}, {58, "yyyy/m/d"},
};

const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                         "July",    "August",   "September", "October", "November", "December"};
const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Days since 1970-01-01 to civil date (proleptic Gregorian).
void civil(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t yy = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

// Appends n with at least `width` digits (zero-padded), without printf.
void appendNum(std::string& out, long long n, int width = 1) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n < 0 ? -n : n);
    if (n < 0) out += '-';
    for (int k = static_cast<int>(r.ptr - buf); k < width; ++k) out += '0';
    out.append(buf, r.ptr);
}

// A number as a sheet shows it: at most 15 significant decimal digits, so
// that 0.3915 is 0.3915 and not the binary value just below it.
// The value is digits[0].digits[1..len) x 10^exp; len is 0 for zero.
struct Decimal {
    char digits[20];
    int len = 0;
    int exp = 0;
};

// Keeps `keep` significant digits, rounding half away from zero; trailing
// zeros are dropped.
void roundTo(Decimal& d, int keep) {
    if (keep < 0) keep = -1;
    if (d.len > keep) {
        bool up = keep >= 0 && d.digits[keep] >= '5';
        d.len = keep < 0 ? 0 : keep;
        if (up) {
            int i = d.len - 1;
            while (i >= 0 && d.digits[i] == '9') --i;
            if (i < 0) {  // 9.99 -> 10.0: one digit more in front
                d.digits[0] = '1';
                d.len = 1;
                ++d.exp;
            } else {
                ++d.digits[i];
                d.len = i + 1;
            }
        }
    }
    while (d.len > 0 && d.digits[d.len - 1] == '0') --d.len;
}

// Most cells hold a few decimals (prices, measures): when r / 10^k reads back
// as a for a whole r below 10^15, r's digits are the 15 shown, and the general
// conversion is not needed.
bool fewDecimals(double a, Decimal& d) {
    double scale = 1;
    for (int k = 0; k <= 6; ++k, scale *= 10) {
        double m = a * scale;
        if (m >= 1e15) return false;
        double r = (m + 0x1p52) - 0x1p52;  // m to a whole number, without a libm call
        // A cheap test first: a hit lies within a few units of the last place of m.
        if (r == 0 || std::fabs(m - r) > m * 1e-15 || r / scale != a) continue;
        char buf[24];
        auto res = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(r));
        int n = static_cast<int>(res.ptr - buf);
        d.exp = n - 1 - k;
        while (buf[n - 1] == '0') --n;
        std::memcpy(d.digits, buf, static_cast<size_t>(n));
        d.len = n;
        return true;
    }
    return false;
}

// |v| to 15 significant digits. The shortest text that reads back as v is
// rounded, not the binary value: where that text ends in a 5 just past the
// 15th digit (about one fraction in thirty), it rounds up as typed, though
// the binary value may lie just below.
Decimal shown(double v) {
    Decimal d;
    if (v == 0 || !std::isfinite(v) || fewDecimals(std::fabs(v), d)) return d;
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
    // "d.ddde+XX" or "de-XX"; the shortest digits have no trailing zeros.
    const char* e = static_cast<const char*>(std::memchr(buf, 'e', static_cast<size_t>(r.ptr - buf)));
    d.digits[0] = buf[0];
    d.len = 1;
    if (e - buf > 2) {
        std::memcpy(d.digits + 1, buf + 2, static_cast<size_t>(e - buf - 2));
        d.len += static_cast<int>(e - buf - 2);
    }
    int x = 0;
    for (const char* p = e + 2; p < r.ptr; ++p) x = x * 10 + (*p - '0');
    d.exp = e[1] == '-' ? -x : x;
    if (d.len > 15) roundTo(d, 15);
    return d;
}

// |v| x 10^shift rounded half away from zero to `decimals` places, as digits
// without the point: the whole part ("0" at least), then exactly `decimals`.
void fixedPoint(Decimal d, int shift, int decimals, std::string& out) {
    d.exp += shift;
    roundTo(d, d.exp + 1 + decimals);
    const int wholeLen = d.len == 0 || d.exp < 0 ? 1 : d.exp + 1;
    out.assign(static_cast<size_t>(wholeLen + decimals), '0');
    // Rounding left no digit past the last place.
    const int first = wholeLen - 1 - d.exp;
    for (int i = 0; i < d.len; ++i) out[static_cast<size_t>(first + i)] = d.digits[i];
}

// The same digits as fixedPoint(shown(a), ...) for a >= 0, found faster when
// a x 10^(shift + decimals) lies clearly off a half: there the 15 digits and
// the binary value round the same way. False when it does not.
bool plainFixedPoint(double a, int shift, int decimals, std::string& out) {
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const int places = shift + decimals;
    if (places < -22 || places > 22) return false;
    const double m = places >= 0 ? a * kPow10[places] : a / kPow10[-places];
    if (!(m < 1e13)) return false;
    const double whole = std::floor(m);
    if (std::fabs(m - whole - 0.5) <= m * 1e-14) return false;
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(whole) + (m - whole > 0.5));
    const size_t n = static_cast<size_t>(r.ptr - buf), width = static_cast<size_t>(decimals) + 1;
    out.assign(n < width ? width - n : 0, '0');
    out.append(buf, n);
    return true;
}

// v rounded half away from zero to a whole number, read as its 15 digits.
double roundShown(double v) {
    double a = std::fabs(v), whole = std::floor(a);
    // Away from a half, the 15-digit reading cannot change which way it goes.
    if (std::fabs(a - whole - 0.5) > a * 1e-14 || a >= 1e15) return std::round(v);
    std::string w;
    fixedPoint(shown(v), 0, 0, w);
    double r = 0;
    std::from_chars(w.data(), w.data() + w.size(), r);
    return v < 0 ? -r : r;
}

// What a number section's code says, read once: the value is then laid out
// without going over the code again.
struct NumberLayout {
    bool mask = false;  // a whole-number mask with literals between the digits
    bool fraction = false;
    std::string prefix, suffix;
    int intZeros = 0, intPlaces = 0, decimals = 0, decZeros = 0, expDigits = 0, scaleCommas = 0;
    bool thousands = false, percent = false, sci = false, expPlus = false;
};

struct Section {
    std::string text;       // the section's code
    bool hasCondition = false;
    char condOp[3] = {};
    double condValue = 0;
    // How the code formats, worked out once (see analyse).
    enum class Kind { Empty, Date, General, Literal, Number } kind = Kind::Empty;
    bool hasGeneral = false;
    int subsec = 0;     // dates: digits of fractional seconds
    bool ampm = false;  // dates: a 12-hour clock
    NumberLayout number;
};

std::vector<Section> splitSections(std::string_view code) {
    std::vector<Section> out(1);
    bool quote = false;
    for (size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        if (quote) {
            out.back().text += c;
            if (c == '"') quote = false;
            continue;
        }
        if (c == '"') quote = true;
        if (c == '\\' && i + 1 < code.size()) {
            out.back().text += c;
            out.back().text += code[++i];
            continue;
        }
        if (c == ';') {
            out.emplace_back();
            continue;
        }
        out.back().text += c;
    }
    // Conditions such as [>=100] at the start of a section.
    for (auto& s : out) {
        size_t b = s.text.find('[');
        while (b != std::string::npos) {
            size_t e = s.text.find(']', b);
            if (e == std::string::npos) break;
            std::string inner = s.text.substr(b + 1, e - b - 1);
            if (!inner.empty() && (inner[0] == '<' || inner[0] == '>' || inner[0] == '=')) {
                size_t opLen = (inner.size() > 1 && (inner[1] == '=' || inner[1] == '>')) ? 2 : 1;
                s.hasCondition = true;
                std::memcpy(s.condOp, inner.data(), opLen);
                s.condValue = std::atof(inner.c_str() + opLen);
                s.text.erase(b, e - b + 1);
                b = s.text.find('[', b);
            } else {
                b = s.text.find('[', e);
            }
        }
    }
    return out;
}

bool conditionHolds(const Section& s, double v) {
    std::string_view op = s.condOp;
    if (op == "<") return v < s.condValue;
    if (op == "<=") return v <= s.condValue;
    if (op == ">") return v > s.condValue;
    if (op == ">=") return v >= s.condValue;
    if (op == "<>") return v != s.condValue;
    return v == s.condValue;
}

bool lowerEq(std::string_view code, size_t i, std::string_view word) {
    if (i + word.size() > code.size()) return false;
    for (size_t k = 0; k < word.size(); ++k)
        if ((code[i + k] | 0x20) != word[k]) return false;
    return true;
}

// Whether a section is a date/time format: y, m, d, h, s outside quotes and brackets
// (elapsed [h], [m], [s] included).
bool sectionIsDate(std::string_view code) {
    bool quote = false;
    for (size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        if (quote) {
            if (c == '"') quote = false;
            continue;
        }
        if (c == '"') {
            quote = true;
            continue;
        }
        if (c == '\\' || c == '_' || c == '*') {
            ++i;
            continue;
        }
        if (c == '[') {
            size_t e = code.find(']', i);
            if (e == std::string_view::npos) return false;
            std::string_view inner = code.substr(i + 1, e - i - 1);
            if (!inner.empty() && (inner[0] == 'h' || inner[0] == 'H' || inner[0] == 'm' || inner[0] == 'M' ||
                                   inner[0] == 's' || inner[0] == 'S'))
                return true;
            i = e;
            continue;
        }
        char l = static_cast<char>(c | 0x20);
        if (l == 'y' || l == 'd' || l == 'h' || l == 's' || l == 'm') return true;
        if (c == '0' || c == '#' || c == '?') {
            // "0" after seconds (ss.00) is still a date; a plain digit placeholder first is a number.
            return false;
        }
    }
    return false;
}

// Fractional-second digits, to round to the right precision.
int subsecondDigits(std::string_view code) {
    int subsec = 0;
    if (size_t p = code.find("s."); p != std::string_view::npos)
        for (size_t k = p + 2; k < code.size() && code[k] == '0'; ++k) ++subsec;
    return subsec;
}

bool twelveHourClock(std::string_view code) {
    return code.find("AM/PM") != std::string_view::npos || code.find("am/pm") != std::string_view::npos ||
           code.find("A/P") != std::string_view::npos || code.find("a/p") != std::string_view::npos;
}

std::string formatDate(double value, const Section& section, bool date1904) {
    if (!(value >= 0 && value <= 2958466)) return formatGeneral(value);
    std::string_view code = section.text;
    const int subsec = section.subsec;
    double scale = subsec == 0 ? 1.0 : std::pow(10.0, subsec);
    // The seconds (or their fractions) are the number shown, so they are what
    // rounds: 1.5 s typed as a time shows 00:00:02.
    double totalUnits = roundShown(value * 86400.0 * scale);
    int64_t days = static_cast<int64_t>(std::floor(totalUnits / (86400.0 * scale)));
    double rem = totalUnits - static_cast<double>(days) * 86400.0 * scale;
    int64_t secs = static_cast<int64_t>(rem / scale);
    int64_t frac = static_cast<int64_t>(rem - static_cast<double>(secs) * scale);
    int y, mo, d;
    int64_t serial = days;
    int64_t dow = (serial + 6) % 7;  // Excel's calendar before 1900-03-01 (it has a 29 February)
    auto fromEpoch = [&](int64_t z) {
        civil(z, y, mo, d);
        dow = ((z % 7) + 7 + 4) % 7;  // 1970-01-01 was a Thursday
    };
    if (date1904) {
        fromEpoch(serial - 24107);  // 1904-01-01 is serial 0
    } else if (serial == 60) {
        y = 1900, mo = 2, d = 29;  // the day Lotus 1-2-3 invented and Excel kept
    } else if (serial < 60) {
        civil(serial - 25568 - 1, y, mo, d);  // 1900-01-01 is serial 1
        if (serial == 0) y = 1900, mo = 1, d = 0;
    } else {
        fromEpoch(serial - 25569);  // 1970-01-01 is serial 25569
    }
    int hh = static_cast<int>(secs / 3600), mi = static_cast<int>(secs / 60 % 60), ss = static_cast<int>(secs % 60);
    const bool ampm = section.ampm;
    std::string out;
    char buf[32];
    bool lastWasHour = false;
    for (size_t i = 0; i < code.size();) {
        char c = code[i];
        char l = static_cast<char>(c | 0x20);
        auto run = [&](char ch) {
            size_t n = 0;
            while (i + n < code.size() && (code[i + n] | 0x20) == ch) ++n;
            return n;
        };
        if (c == '"') {
            size_t e = code.find('"', i + 1);
            if (e == std::string_view::npos) e = code.size();
            out.append(code.substr(i + 1, e - i - 1));
            i = e + 1;
            continue;
        }
        if (c == '\\' && i + 1 < code.size()) {
            out += code[i + 1];
            i += 2;
            continue;
        }
        if (c == '_' ) {
            out += ' ';
            i += 2;
            continue;
        }
        if (c == '*') {
            i += 2;
            continue;
        }
        if (c == '[') {
            size_t e = code.find(']', i);
            if (e == std::string_view::npos) break;
            std::string_view inner = code.substr(i + 1, e - i - 1);
            if (!inner.empty()) {
                char k = static_cast<char>(inner[0] | 0x20);
                int64_t whole = days * 86400 + secs;
                if (k == 'h') {
                    std::snprintf(buf, sizeof buf, "%0*lld", static_cast<int>(inner.size()), static_cast<long long>(whole / 3600));
                    out += buf;
                    lastWasHour = true;
                } else if (k == 'm') {
                    std::snprintf(buf, sizeof buf, "%0*lld", static_cast<int>(inner.size()), static_cast<long long>(whole / 60));
                    out += buf;
                } else if (k == 's') {
                    std::snprintf(buf, sizeof buf, "%0*lld", static_cast<int>(inner.size()), static_cast<long long>(whole));
                    out += buf;
                } else if (inner[0] == '$') {
                    std::string_view sym = inner.substr(1);
                    out.append(sym.substr(0, sym.find('-')));
                }
            }
            i = e + 1;
            continue;
        }
        if (lowerEq(code, i, "am/pm")) {
            out += hh < 12 ? "AM" : "PM";
            i += 5;
            continue;
        }
        if (lowerEq(code, i, "a/p")) {
            out += hh < 12 ? "A" : "P";
            i += 3;
            continue;
        }
        if (l == 'y' || l == 'e') {
            size_t n = run(l);
            if (n <= 2 && l == 'y') appendNum(out, y % 100, 2);
            else appendNum(out, y);
            i += n;
            continue;
        }
        if (l == 'd') {
            size_t n = run('d');
            if (n == 1) out += std::to_string(d);
            else if (n == 2) appendNum(out, d, 2);
            else if (n == 3) out.append(kDays[dow], 3);
            else out += kDays[dow];
            i += n;
            continue;
        }
        if (l == 'h') {
            size_t n = run('h');
            int h = hh;
            if (ampm) h = h % 12 == 0 ? 12 : h % 12;
            appendNum(out, h, n >= 2 ? 2 : 1);
            lastWasHour = true;
            i += n;
            continue;
        }
        if (l == 's') {
            size_t n = run('s');
            appendNum(out, ss, n >= 2 ? 2 : 1);
            i += n;
            if (i < code.size() && code[i] == '.' && subsec > 0) {
                std::snprintf(buf, sizeof buf, ".%0*lld", subsec, static_cast<long long>(frac));
                out += buf;
                i += 1 + static_cast<size_t>(subsec);
            }
            lastWasHour = false;
            continue;
        }
        if (l == 'm') {
            size_t n = run('m');
            // Minutes when after an hour or before seconds; otherwise the month.
            bool minutes = lastWasHour;
            if (!minutes) {
                size_t k = i + n;
                while (k < code.size() && !std::isalpha(static_cast<unsigned char>(code[k]))) ++k;
                if (k < code.size() && (code[k] | 0x20) == 's') minutes = true;
            }
            if (minutes && n <= 2) {
                appendNum(out, mi, n == 2 ? 2 : 1);
            } else if (n == 1) {
                out += std::to_string(mo);
            } else if (n == 2) {
                appendNum(out, mo, 2);
            } else if (n == 3) {
                out.append(kMonths[mo - 1], 3);
            } else if (n == 5) {
                out += kMonths[mo - 1][0];
            } else {
                out += kMonths[mo - 1];
            }
            lastWasHour = false;
            i += n;
            continue;
        }
        if (l == 'g' || l == 'b') {  // era markers we do not render
            ++i;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

std::string groupThousands(const std::string& digits) {
    std::string out;
    int n = static_cast<int>(digits.size());
    for (int i = 0; i < n; ++i) {
        out += digits[static_cast<size_t>(i)];
        int left = n - 1 - i;
        if (left > 0 && left % 3 == 0) out += ',';
    }
    return out;
}

std::string formatFraction(double v, std::string_view code) {
    // "# ?/?", "?/8", "# ??/??": whole part (when there is a '#' or '0' before a blank) and a fraction.
    size_t slash = code.find('/');
    std::string_view den = code.substr(slash + 1);
    int fixedDen = std::atoi(std::string(den).c_str());
    int denDigits = 0;
    for (char c : den)
        if (c == '?' || c == '#' || c == '0') ++denDigits;
    bool whole = code.find(' ') != std::string_view::npos && code.find(' ') < slash;
    bool neg = v < 0;
    // The 15 digits shown, as a whole part and a numerator over 10^15, so the
    // fraction is found in exact integers.
    std::string digits;
    fixedPoint(shown(v), 0, 15, digits);
    std::string_view ipDigits = std::string_view(digits).substr(0, digits.size() - 15);
    std::string_view fpDigits = std::string_view(digits).substr(digits.size() - 15);
    std::string out = neg ? "-" : "";
    if (ipDigits.size() > 15) return out.append(ipDigits);  // no fraction left at this size
    using Wide = __int128;
    constexpr long long kOne = 1'000'000'000'000'000;
    long long ip = 0, frac = 0;
    std::from_chars(ipDigits.data(), ipDigits.data() + ipDigits.size(), ip);
    std::from_chars(fpDigits.data(), fpDigits.data() + fpDigits.size(), frac);
    // Numerator of the fraction part over dd, rounded half away from zero.
    auto nearest = [&](long long dd) { return (Wide(frac) * dd + kOne / 2) / kOne; };
    // Its distance from the value, times dd * 10^15.
    auto distance = [&](long long dd, Wide nn) {
        Wide e = Wide(frac) * dd - nn * kOne;
        return e < 0 ? -e : e;
    };
    long long bestD = 1;
    Wide bestN = 0;
    if (fixedDen > 0) {
        bestD = fixedDen;
        bestN = nearest(fixedDen);
    } else {
        int maxD = denDigits >= 3 ? 999 : denDigits == 2 ? 99 : 9;
        Wide bestErr = distance(1, bestN = nearest(1));
        for (long long dd = 2; dd <= maxD; ++dd) {
            Wide nn = nearest(dd), err = distance(dd, nn);
            if (err * bestD < bestErr * dd) bestErr = err, bestN = nn, bestD = dd;
        }
    }
    if (!whole) bestN += Wide(ip) * bestD, ip = 0;
    if (bestN == bestD && whole) ip += 1, bestN = 0;
    if (whole && ip > 0) out += std::to_string(ip);
    if (bestN > 0) {
        if (whole && ip > 0) out += ' ';
        char buf[48];
        char* p = buf + sizeof buf;
        for (Wide n = bestN; n > 0; n /= 10) *--p = static_cast<char>('0' + static_cast<int>(n % 10));
        out.append(p, buf + sizeof buf);
        out += '/';
        out += std::to_string(bestD);
    } else if (!(whole && ip > 0)) {
        out += "0";
    }
    return out;
}

// Whole-number masks with literals between the digits ("000-00-0000"): digits
// fill the placeholders from the right, extra digits go to the first one.
bool isMask(std::string_view code) {
    if (code.find_first_of(".,%Ee/[\"*_@") != std::string_view::npos) return false;
    size_t first = code.find_first_of("0#?"), last = code.find_last_of("0#?");
    if (first == std::string_view::npos) return false;
    bool inner = false;
    for (size_t i = first; i <= last; ++i)
        if (code[i] != '0' && code[i] != '#' && code[i] != '?') inner = true;
    return inner;
}

std::string formatMask(double v, std::string_view code) {
    size_t first = code.find_first_of("0#?");
    std::string digits;
    fixedPoint(shown(v), 0, 0, digits);
    if (digits == "0") digits.clear();
    std::string rev;
    for (size_t i = code.size(); i-- > 0;) {
        char c = code[i];
        if (c == '0' || c == '#' || c == '?') {
            if (i == first) {
                std::string rest = digits;
                if (rest.empty() && c == '0') rest = "0";
                if (rest.empty() && c == '?') rest = " ";
                rev.append(rest.rbegin(), rest.rend());
                digits.clear();
            } else if (!digits.empty()) {
                rev += digits.back();
                digits.pop_back();
            } else if (c == '0') {
                rev += '0';
            } else if (c == '?') {
                rev += ' ';
            }
        } else {
            rev += c;
        }
    }
    std::string out(rev.rbegin(), rev.rend());
    if (v < 0) out.insert(out.begin(), '-');
    return out;
}

// A number section: literal text around one number with digit placeholders.
// Reads the placeholders and literals.
NumberLayout analyseNumber(std::string_view code) {
    NumberLayout n;
    n.mask = isMask(code);
    if (n.mask) return n;
    std::string& prefix = n.prefix;
    std::string& suffix = n.suffix;
    int &intZeros = n.intZeros, &intPlaces = n.intPlaces, &decimals = n.decimals, &decZeros = n.decZeros,
        &expDigits = n.expDigits, &scaleCommas = n.scaleCommas;
    bool &thousands = n.thousands, &percent = n.percent, &sci = n.sci, &expPlus = n.expPlus, &fraction = n.fraction;
    bool inDecimals = false, seenDigit = false;
    std::string* lit = &prefix;
    bool quote = false;
    bool afterNumber = false;
    for (size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        if (quote) {
            if (c == '"') quote = false;
            else lit->push_back(c);
            continue;
        }
        switch (c) {
            case '"': quote = true; break;
            case '\\':
                if (i + 1 < code.size()) lit->push_back(code[++i]);
                break;
            case '_':
                ++i;
                if (afterNumber || seenDigit) { /* padding: width only */ }
                break;
            case '*': ++i; break;
            case '[': {
                size_t e = code.find(']', i);
                if (e == std::string_view::npos) { i = code.size(); break; }
                std::string_view inner = code.substr(i + 1, e - i - 1);
                if (!inner.empty() && inner[0] == '$') {
                    std::string_view sym = inner.substr(1);
                    lit->append(sym.substr(0, sym.find('-')));
                }
                i = e;
                break;
            }
            case '0': case '#': case '?':
                if (sci && afterNumber) { ++expDigits; break; }
                seenDigit = true;
                lit = &suffix;
                if (inDecimals) {
                    ++decimals;
                    if (c == '0') decZeros = decimals;
                } else {
                    ++intPlaces;
                    if (c == '0') ++intZeros;
                }
                scaleCommas = 0;
                break;
            case '.':
                if (seenDigit || (i + 1 < code.size() && (code[i + 1] == '0' || code[i + 1] == '#'))) {
                    inDecimals = true;
                    seenDigit = true;
                    lit = &suffix;
                } else {
                    lit->push_back(c);
                }
                break;
            case ',':
                if (seenDigit && !inDecimals) {
                    // Between placeholders: grouping; after the last: divide by 1000 each.
                    bool more = false;
                    for (size_t k = i + 1; k < code.size(); ++k) {
                        if (code[k] == '0' || code[k] == '#' || code[k] == '?') { more = true; break; }
                        if (code[k] != ',') break;
                    }
                    if (more) thousands = true;
                    else ++scaleCommas;
                } else if (seenDigit && inDecimals) {
                    ++scaleCommas;
                } else {
                    lit->push_back(c);
                }
                break;
            case '%': percent = true; lit->push_back('%'); break;
            case 'E': case 'e':
                if (seenDigit && i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-')) {
                    sci = true;
                    expPlus = code[i + 1] == '+';
                    afterNumber = true;
                    ++i;
                } else {
                    lit->push_back(c);
                }
                break;
            case '/':
                if (seenDigit) fraction = true;
                else lit->push_back(c);
                break;
            case '@': break;
            default:
                if (seenDigit && lit == &suffix && !suffix.empty() && false) {}
                lit->push_back(c);
        }
    }
    return n;
}

std::string formatNumberSection(double v, const Section& section, bool negativeSection) {
    std::string_view code = section.text;
    const NumberLayout& n = section.number;
    if (n.mask) return formatMask(negativeSection ? std::fabs(v) : v, code);
    const std::string& prefix = n.prefix;
    const std::string& suffix = n.suffix;
    const int intZeros = n.intZeros, intPlaces = n.intPlaces, decimals = n.decimals, decZeros = n.decZeros,
              expDigits = n.expDigits, scaleCommas = n.scaleCommas;
    const bool thousands = n.thousands, percent = n.percent, sci = n.sci, expPlus = n.expPlus;
    if (n.fraction) return prefix + formatFraction(negativeSection ? std::fabs(v) : v, code) ;
    double x = negativeSection ? std::fabs(v) : v;
    if (!std::isfinite(x)) return formatGeneral(v);
    // Percent and trailing commas move the decimal point of the digits shown.
    const int shift = (percent ? 2 : 0) - 3 * scaleCommas;
    std::string num, digits;
    int exp = 0;
    if (sci && x != 0) {
        const Decimal d = shown(x);
        exp = d.exp + shift;
        // Engineering-style formats such as ##0.0E+0 step the exponent by the integer width.
        const bool engineering = intPlaces == 3 && intZeros < 3;
        if (engineering) exp = static_cast<int>(std::floor(exp / 3.0)) * 3;
        const int wholeDigits = d.exp + shift - exp + 1;
        fixedPoint(d, shift - exp, decimals, digits);
        if (static_cast<int>(digits.size()) - decimals > wholeDigits) {  // 9.996 -> 10.00: one place up
            exp += engineering ? 3 : 1;
            fixedPoint(d, shift - exp, decimals, digits);
        }
    } else if (!plainFixedPoint(std::fabs(x), shift, decimals, digits)) {
        fixedPoint(shown(x), shift, decimals, digits);
    }
    std::string_view ip = digits, fp = ip.substr(ip.size() - static_cast<size_t>(decimals));
    ip.remove_suffix(fp.size());
    if (sci) {
        if (std::signbit(x)) num = "-";
        num += ip;
        if (decimals > 0) {
            num += '.';
            num += fp;
        }
        num += 'E';
        if (exp < 0) num += '-';
        else if (expPlus) num += '+';
        appendNum(num, std::abs(exp), std::clamp(expDigits, 1, 4));
    } else {
        bool neg = std::signbit(x);
        // Optional decimals (#) drop trailing zeros down to the required ones.
        while (static_cast<int>(fp.size()) > decZeros && !fp.empty() && fp.back() == '0') fp.remove_suffix(1);
        if (ip == "0" && intZeros == 0) ip = {};
        if (static_cast<int>(ip.size()) < intZeros) num.assign(static_cast<size_t>(intZeros) - ip.size(), '0');
        num += ip;
        if (thousands) num = groupThousands(num);
        // "0.##" of a whole number shows "12." in Excel; keep it readable as "12".
        if (decimals > 0 && (!fp.empty() || decZeros > 0)) {
            num += '.';
            num += fp;
        }
        if (num.empty()) num = "0";
        if (neg && num.find_first_not_of("0.,") != std::string::npos) num.insert(num.begin(), '-');
    }
    if (!negativeSection && v < 0 && num[0] != '-') num.insert(num.begin(), '-');
    std::string out;
    out.reserve(prefix.size() + num.size() + suffix.size());
    out += prefix;
    out += num;
    out += suffix;
    return out;
}

// Only literal text (such as "-" for zero in accounting formats).
std::string formatLiteral(double v, const Section& s) {
    std::string_view code = s.text;
    std::string out;
    bool quote = false;
    for (size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        if (quote) { if (c == '"') quote = false; else out += c; continue; }
        if (c == '"') { quote = true; continue; }
        if (c == '_' || c == '*' || c == '\\') { if (c == '\\' && i + 1 < code.size()) out += code[i + 1]; ++i; continue; }
        if (c == '@') continue;
        if (c == '[') { size_t e = code.find(']', i); if (e == std::string_view::npos) break; i = e; continue; }
        if (s.hasGeneral && lowerEq(code, i, "general")) { out += formatGeneral(std::fabs(v)); i += 6; continue; }
        out += c;
    }
    return out;
}

// Which way a section formats, in the order format() asks: empty, a date, plain
// General, only literal text, or a number.
void analyse(Section& s) {
    std::string_view code = s.text;
    for (size_t i = 0; i + 7 <= code.size() && !s.hasGeneral; ++i) s.hasGeneral = lowerEq(code, i, "general");
    if (code.empty()) {
        s.kind = Section::Kind::Empty;
    } else if (sectionIsDate(code)) {
        s.kind = Section::Kind::Date;
        s.subsec = subsecondDigits(code);
        s.ampm = twelveHourClock(code);
    } else if (s.hasGeneral && code.size() == 7) {
        s.kind = Section::Kind::General;
    } else if (code.find_first_of("0#?") == std::string_view::npos) {
        s.kind = Section::Kind::Literal;
    } else {
        s.kind = Section::Kind::Number;
        s.number = analyseNumber(code);
    }
}

}  // namespace

std::string_view builtinFormat(int id) {
    for (auto& b : kBuiltins)
        if (b.id == id) return b.code;
    return {};
}

std::string formatGeneral(double v) {
    if (v == 0) return "0";
    if (!std::isfinite(v)) return "#NUM!";
    double a = std::fabs(v);
    const bool wide = a >= 1e15 || a < 1e-9;
    if (!wide && v == std::floor(v)) {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(v));
        return std::string(buf, r.ptr);
    }
    // 15 digits at most, so binary noise never shows (0.1+0.2 is 0.3).
    Decimal d = shown(v);
    if (wide) roundTo(d, 7);  // very large and very small: "1.23E+20", "1E-10"
    std::string out = v < 0 ? "-" : "";
    // Below 1e-4, and at 1e15 when rounding reached it, %g's exponent form "1.5e-05".
    if (wide || d.exp < -4 || d.exp >= 15) {
        out += d.digits[0];
        if (d.len > 1) {
            out += '.';
            out.append(d.digits + 1, static_cast<size_t>(d.len - 1));
        }
        out += wide ? 'E' : 'e';
        out += d.exp < 0 ? '-' : '+';
        appendNum(out, std::abs(d.exp), 2);
        return out;
    }
    if (d.exp < 0) {
        out += "0.";
        out.append(static_cast<size_t>(-d.exp - 1), '0');
        out.append(d.digits, static_cast<size_t>(d.len));
        return out;
    }
    for (int i = 0; i <= d.exp; ++i) out += i < d.len ? d.digits[i] : '0';
    if (d.len > d.exp + 1) {
        out += '.';
        out.append(d.digits + d.exp + 1, static_cast<size_t>(d.len - d.exp - 1));
    }
    return out;
}

NumberFormat::NumberFormat(std::string_view code) : code_(code) {
    std::string lower;
    for (char c : code) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    general_ = code.empty() || lower == "general";
    if (general_) return;
    auto sections = std::make_shared<std::vector<Section>>(splitSections(code_));
    for (Section& sec : *sections) analyse(sec);
    isDate_ = sectionIsDate((*sections)[0].text);
    isText_ = sections->size() == 1 && (*sections)[0].text.find('@') != std::string::npos &&
              (*sections)[0].text.find_first_of("0#?") == std::string::npos;
    sections_ = sections;
}

std::string NumberFormat::format(double v, bool date1904) const {
    if (general_) return formatGeneral(v);
    const std::vector<Section>& sections = *static_cast<const std::vector<Section>*>(sections_.get());
    const Section* s = &sections[0];
    bool negSection = false;
    bool anyCondition = false;
    for (auto& sec : sections) anyCondition |= sec.hasCondition;
    if (anyCondition) {
        s = nullptr;
        for (auto& sec : sections)
            if (sec.hasCondition && conditionHolds(sec, v)) {
                s = &sec;
                break;
            }
        if (!s) {
            for (auto& sec : sections)
                if (!sec.hasCondition && sec.text.find('@') == std::string::npos) {
                    s = &sec;
                    break;
                }
        }
        if (!s) return formatGeneral(v);
        negSection = v < 0 && s != &sections[0];
    } else if (v < 0 && sections.size() >= 2 && !sections[1].text.empty()) {
        s = &sections[1];
        negSection = true;
    } else if (v == 0 && sections.size() >= 3) {
        s = &sections[2];
    }
    switch (s->kind) {
        case Section::Kind::Empty: return {};
        case Section::Kind::Date: return formatDate(v, *s, date1904);
        case Section::Kind::General: return formatGeneral(negSection ? std::fabs(v) : v);
        case Section::Kind::Literal: return formatLiteral(v, *s);
        case Section::Kind::Number: break;
    }
    std::string out = formatNumberSection(v, *s, negSection);
    // Padding blanks from _x at the ends carry no meaning in text.
    size_t a = out.find_first_not_of(' ');
    if (a == std::string::npos) return {};
    out.resize(out.find_last_not_of(' ') + 1);
    out.erase(0, a);
    return out;
}

std::string NumberFormat::formatText(std::string_view text) const {
    if (general_) return std::string(text);
    auto sections = splitSections(code_);
    const Section* s = nullptr;
    if (sections.size() >= 4) s = &sections[3];
    else if (sections.size() == 1 && sections[0].text.find('@') != std::string::npos) s = &sections[0];
    if (!s) return std::string(text);
    std::string out;
    bool quote = false;
    std::string_view code = s->text;
    for (size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        if (quote) { if (c == '"') quote = false; else out += c; continue; }
        if (c == '"') { quote = true; continue; }
        if (c == '\\' && i + 1 < code.size()) { out += code[++i]; continue; }
        if (c == '_' || c == '*') { ++i; continue; }
        if (c == '@') { out.append(text); continue; }
        out += c;
    }
    size_t a = out.find_first_not_of(' ');
    size_t b = out.find_last_not_of(' ');
    return a == std::string::npos ? std::string() : out.substr(a, b - a + 1);
}

}  // namespace scx
