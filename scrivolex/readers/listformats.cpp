// Word's list number formats (w:numFmt): the text one list number takes in each.
#include <string>
#include <string_view>
#include <vector>

#include "numbering.h"

namespace scx {
namespace {

// A sequence written as space-separated items, split once.
struct Glyphs {
    std::vector<std::string> items;
    // Splits on single spaces only, so two spaces in a row give an empty item and a leading space
    // gives an empty first item, while a trailing space adds nothing; for example "a b" gives i=0,
    // e=1, "a", then i=2, e=3, "b", and an empty list gives no items.
    explicit Glyphs(std::string_view list) {
        for (size_t i = 0; i < list.size();) {
            size_t e = list.find(' ', i);
            if (e == std::string_view::npos) e = list.size();
            items.emplace_back(list.substr(i, e - i));
            i = e + 1;
        }
    }
    size_t size() const { return items.size(); }
    // Indexes without a bounds check, so every caller keeps i below size().
    const std::string& operator[](size_t i) const { return items[i]; }
};

// A fixed list (zodiac, iroha, enclosed digits): beyond its end the number goes on in decimal.
std::string fixedList(int n, const Glyphs& g) {
    // Numbers below 1 or past the last glyph fall back to decimal; with the twelve-item zodiac
    // list, 13 gives "13".
    if (n < 1 || static_cast<size_t>(n) > g.size()) return std::to_string(n);
    return g[static_cast<size_t>(n - 1)];
}

// An alphabet: a … z, then the letter repeated (aa … zz, aaa …), as Word does with Latin letters.
std::string alphabet(int n, const Glyphs& g) {
    if (n < 1) return std::to_string(n);
    // k is zero-based: the glyph is k % size and it is written k / size + 1 times; with 26
    // letters, n=28 gives k=27, glyph 1 ("b") twice, so "bb".
    size_t k = static_cast<size_t>(n - 1);
    std::string s;
    for (size_t i = 0; i <= k / g.size(); ++i) s += g[k % g.size()];
    return s;
}

// Each decimal digit replaced by its own glyph (10 → 一〇).
std::string digitwise(int n, const Glyphs& digits) {
    if (n < 0) return std::to_string(n);
    std::string s;
    // c - '0' is 0…9 because to_string of a non-negative int yields only digits, so digits must
    // hold ten glyphs.
    for (char c : std::to_string(n)) s += digits[static_cast<size_t>(c - '0')];
    return s;
}

// Counting with ten, hundred, thousand and groups of ten thousand, as Chinese,
// Japanese and Korean write numbers. The rules differ only in a few choices.
struct Counting {
    Glyphs digits;      // 0 … 9
    Glyphs units;       // ten, hundred, thousand
    Glyphs groups;      // ten thousand, hundred million
    bool zero;          // a run of zeros inside the number is read as one zero (一百零一)
    bool oneBeforeTen;  // 10 … 19 at the head keep their one (壹拾 rather than 十)
    bool oneBeforeUnit; // one before hundred and thousand (一百 rather than 百)
    // Read only when the ten-thousand group is exactly 1; the hundred-million group always keeps
    // its one.
    bool oneBeforeGroup;
};

std::string counting(int n, const Counting& c) {
    // Zero is the zero glyph; negative numbers fall back to decimal.
    if (n <= 0) return n == 0 ? c.digits[0] : std::to_string(n);
    // Splits n into four-digit groups from the bottom: ones, ten-thousands, hundred-millions; for
    // 100000001 that is {1, 0, 1}.
    int parts[3] = {n % 10000, n / 10000 % 10000, n / 100000000};
    // top is the highest non-zero group; only its leading zeros are silent.
    int top = parts[2] ? 2 : parts[1] ? 1 : 0;
    std::string s;
    bool pendingZero = false;
    for (int g = top; g >= 0; --g) {
        int v = parts[g];
        // A whole zero group is a gap: 100000001 gives 一亿, then the empty ten-thousand group, then
        // 零一.
        if (v == 0) {
            pendingZero = true;
            continue;
        }
        int d[4] = {v / 1000, v / 100 % 10, v / 10 % 10, v % 10};
        bool head = g == top;
        bool wrote = false;
        for (int p = 0; p < 4; ++p) {
            if (d[p] == 0) {
                // Zeros before the first digit of the top group are leading zeros and mark no gap.
                if (!head || wrote) pendingZero = true;
                continue;
            }
            if (pendingZero && c.zero && !s.empty()) s += c.digits[0];
            pendingZero = false;
            // Position inside the group: p=0 is the thousands digit, so unit = 3 - p.
            int unit = 3 - p;  // 3 thousand, 2 hundred, 1 ten, 0 ones
            bool write = true;
            // A digit 1 is dropped as follows: in the ones place only for a ten-thousand group of
            // exactly 1 without oneBeforeGroup (Korean 10000 gives 만); before ten only when
            // oneBeforeUnit is off, or at the very start without oneBeforeTen (simplified 10 gives
            // 十, but 110 gives 一百一十); before hundred and thousand when oneBeforeUnit is off.
            if (d[p] == 1) {
                if (unit == 0) write = g != 1 || v != 1 || c.oneBeforeGroup;  // 一万 or 만 (but 일억)
                else if (unit == 1) write = c.oneBeforeUnit && (c.oneBeforeTen || !head || wrote);
                else write = c.oneBeforeUnit;
            }
            if (write) s += c.digits[static_cast<size_t>(d[p])];
            // Units are indexed from ten, so unit 1 is units[0].
            if (unit > 0) s += c.units[static_cast<size_t>(unit - 1)];
            wrote = true;
        }
        // A non-zero group is followed by its group word; the ones group has none.
        if (g > 0) s += c.groups[static_cast<size_t>(g - 1)];
        // Zeros at the tail of a group are absorbed by the group word, so 10001000 gives 一千万一千
        // with no zero between.
        pendingZero = false;
        // Zeros at the head of the next group count as a gap inside the number.
        if (g > 0 && parts[g - 1] != 0 && parts[g - 1] < 1000) pendingZero = true;
    }
    return s;
}

const Counting& chineseSimplified() {
    // Each rule set is a function-local static, built once on first use and shared by every later
    // call.
    static const Counting c{Glyphs("零 一 二 三 四 五 六 七 八 九"), Glyphs("十 百 千"), Glyphs("万 亿"), true, false, true, true};
    return c;
}
const Counting& chineseTraditional() {
    static const Counting c{Glyphs("零 一 二 三 四 五 六 七 八 九"), Glyphs("十 百 千"), Glyphs("萬 億"), true, false, true, true};
    return c;
}
const Counting& chineseLegalSimplified() {
    static const Counting c{Glyphs("零 壹 贰 叁 肆 伍 陆 柒 捌 玖"), Glyphs("拾 佰 仟"), Glyphs("万 亿"), true, true, true, true};
    return c;
}
const Counting& chineseLegalTraditional() {
    static const Counting c{Glyphs("零 壹 貳 參 肆 伍 陸 柒 捌 玖"), Glyphs("拾 佰 仟"), Glyphs("萬 億"), true, true, true, true};
    return c;
}
// Japanese writes no zero and drops the one before 十, 百 and 千, but not before 万.
const Counting& japanese() {
    static const Counting c{Glyphs("〇 一 二 三 四 五 六 七 八 九"), Glyphs("十 百 千"), Glyphs("万 億"), false, false, false, true};
    return c;
}
// Legal forms keep every one.
const Counting& japaneseLegal() {
    static const Counting c{Glyphs("〇 壱 弐 参 四 伍 六 七 八 九"), Glyphs("拾 百 阡"), Glyphs("萬 億"), false, true, true, true};
    return c;
}
// Sino-Korean: no zero, and no 일 before 십, 백, 천 or 만.
const Counting& korean() {
    static const Counting c{Glyphs("영 일 이 삼 사 오 육 칠 팔 구"), Glyphs("십 백 천"), Glyphs("만 억"), false, false, false, false};
    return c;
}

// Shared by the four digit-by-digit ideograph formats so they do not rebuild the list on each
// call.
const Glyphs kIdeographDigits("〇 一 二 三 四 五 六 七 八 九");

// Native Korean numbers, which stop at 99.
std::string koreanNative(int n) {
    static const Glyphs ones("하나 둘 셋 넷 다섯 여섯 일곱 여덟 아홉");
    static const Glyphs tens("열 스물 서른 마흔 쉰 예순 일흔 여든 아흔");
    // Outside 1…99 the number falls back to decimal; 21 gives tens[1] followed by ones[0].
    if (n < 1 || n > 99) return std::to_string(n);
    std::string s;
    if (n >= 10) s += tens[static_cast<size_t>(n / 10 - 1)];
    if (n % 10) s += ones[static_cast<size_t>(n % 10 - 1)];
    return s;
}

// English words: "One", "Twenty-one", "One hundred one"; ordinals "First", "Twenty-first".
std::string englishWords(int n) {
    static const Glyphs small(
        "zero one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen "
        "seventeen eighteen nineteen");
    // tens is indexed by n / 10 directly, so its first two items are placeholders.
    static const Glyphs tens("_ _ twenty thirty forty fifty sixty seventy eighty ninety");
    // Callers pass n ≥ 0: small covers 0…19, so 0 gives "zero".
    if (n < 20) return small[static_cast<size_t>(n)];
    if (n < 100) return tens[static_cast<size_t>(n / 10)] + (n % 10 ? "-" + small[static_cast<size_t>(n % 10)] : "");
    // Writes the quotient, the scale word, then the remainder if any, each by recursion: 1205
    // gives "one thousand two hundred five".
    auto scaled = [](int v, int unit, const char* name) {
        return englishWords(v / unit) + " " + name + (v % unit ? " " + englishWords(v % unit) : "");
    };
    if (n < 1000) return scaled(n, 100, "hundred");
    if (n < 1000000) return scaled(n, 1000, "thousand");
    // The million quotient may itself exceed a thousand and is spelled by the same recursion.
    return scaled(n, 1000000, "million");
}

std::string englishOrdinalWords(int n) {
    std::string s = englishWords(n);
    static const std::pair<std::string_view, std::string_view> irregular[] = {
        {"one", "first"}, {"two", "second"}, {"three", "third"}, {"five", "fifth"},
        {"eight", "eighth"}, {"nine", "ninth"}, {"twelve", "twelfth"}};
    // Only the last word turns ordinal.
    size_t cut = s.find_last_of(" -") == std::string::npos ? 0 : s.find_last_of(" -") + 1;
    // The last word starts after the final blank or hyphen: "twenty-one" splits into "twenty-" and
    // "one", giving "twenty-first".
    std::string last = s.substr(cut);
    for (auto& [card, ord] : irregular)
        if (last == card) return s.substr(0, cut) + std::string(ord);
    // A last word ending in y turns into ieth: "twenty" gives "twentieth"; every other regular
    // word takes th, as "eleven" gives "eleventh".
    if (last.back() == 'y') return s.substr(0, s.size() - 1) + "ieth";
    return s + "th";
}

std::string capitalised(std::string s) {
    // Only a lowercase ASCII first byte changes; other text is returned as is.
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
}

// Hindi number words: each of 1 … 99 has its own word; then सौ (hundred) and हज़ार (thousand).
std::string hindiCounting(int n) {
    static const Glyphs words(
        "एक दो तीन चार पाँच छह सात आठ नौ दस "
        "ग्यारह बारह तेरह चौदह पंद्रह सोलह सत्रह अठारह उन्नीस बीस "
        "इक्कीस बाईस तेईस चौबीस पच्चीस छब्बीस सत्ताईस अट्ठाईस उनतीस तीस "
        "इकतीस बत्तीस तैंतीस चौंतीस पैंतीस छत्तीस सैंतीस अड़तीस उनतालीस चालीस "
        "इकतालीस बयालीस तैंतालीस चवालीस पैंतालीस छियालीस सैंतालीस अड़तालीस उनचास पचास "
        "इक्यावन बावन तिरपन चौवन पचपन छप्पन सत्तावन अट्ठावन उनसठ साठ "
        "इकसठ बासठ तिरसठ चौंसठ पैंसठ छियासठ सड़सठ अड़सठ उनहत्तर सत्तर "
        "इकहत्तर बहत्तर तिहत्तर चौहत्तर पचहत्तर छिहत्तर सतहत्तर अठहत्तर उन्यासी अस्सी "
        "इक्यासी बयासी तिरासी चौरासी पचासी छियासी सत्तासी अट्ठासी नवासी नब्बे "
        "इक्यानवे बानवे तिरानवे चौरानवे पंचानवे छियानवे सत्तानवे अट्ठानवे निन्यानवे");
    if (n < 1) return std::to_string(n);
    // Numbers 1…99 index the word list at n - 1.
    if (n < 100) return words[static_cast<size_t>(n - 1)];
    auto scaled = [](int v, int unit, const char* name) {
        return hindiCounting(v / unit) + " " + name + (v % unit ? " " + hindiCounting(v % unit) : "");
    };
    // Hundreds and thousands are built by recursion on quotient and remainder, so the thousands
    // quotient may itself be 100 or more.
    return n < 1000 ? scaled(n, 100, "सौ") : scaled(n, 1000, "हज़ार");
}

// Thai counting: สิบ for ten, ยี่สิบ for twenty, เอ็ด for a final one after tens.
std::string thaiCounting(int n) {
    static const Glyphs digits("ศูนย์ หนึ่ง สอง สาม สี่ ห้า หก เจ็ด แปด เก้า");
    // Indexed by place value (1 ten … 5 hundred-thousand); item 0 is a placeholder because the
    // ones place has no unit word.
    static const Glyphs units("_ สิบ ร้อย พัน หมื่น แสน");
    if (n <= 0) return n == 0 ? digits[0] : std::to_string(n);
    // From a million up, the millions count and the remainder are spelled separately by recursion
    // and joined by the million word.
    if (n >= 1000000) return thaiCounting(n / 1000000) + "ล้าน" + (n % 1000000 ? thaiCounting(n % 1000000) : "");
    std::string s;
    std::string ds = std::to_string(n);
    for (size_t i = 0; i < ds.size(); ++i) {
        int d = ds[i] - '0';
        // Place value counted from the right: 0 for ones, 1 for tens.
        size_t unit = ds.size() - 1 - i;
        if (d == 0) continue;
        // In the tens place a 1 writes only the unit word and a 2 writes ยี่ in place of its
        // digit; the ones place writes เอ็ด for a final 1 whenever n > 10, so 11 and 101 end in
        // เอ็ด while 1 gives หนึ่ง.
        if (unit == 1) s += d == 1 ? "" : d == 2 ? "ยี่" : digits[static_cast<size_t>(d)];
        else if (unit == 0 && d == 1 && n > 10) s += "เอ็ด";
        else s += digits[static_cast<size_t>(d)];
        if (unit > 0) s += units[unit];
    }
    return s;
}

// Vietnamese counting: mười, hai mươi mốt, một trăm lẻ một, một nghìn, một triệu.
std::string vietnameseCounting(int n) {
    static const Glyphs digits("không một hai ba bốn năm sáu bảy tám chín");
    auto d = [&](int v) { return digits[static_cast<size_t>(v)]; };
    // Zero is written as a word; negative numbers fall back to decimal.
    if (n <= 0) return n == 0 ? d(0) : std::to_string(n);
    auto below100 = [&](int v) -> std::string {
        if (v < 10) return d(v);
        int t = v / 10, u = v % 10;
        // A tens digit of 1 is mười alone; others are the digit then mươi, and after mươi a final
        // 1, 4 or 5 changes form: 21 gives hai mươi mốt, 24 hai mươi tư, 15 mười lăm.
        std::string s = t == 1 ? "mười" : d(t) + " mươi";
        if (u == 1) s += t == 1 ? " một" : " mốt";
        else if (u == 4) s += t == 1 ? " bốn" : " tư";
        else if (u == 5) s += " lăm";
        else if (u) s += " " + d(u);
        return s;
    };
    // Hundreds: a zero ten is read lẻ (một trăm lẻ một); inside a number a zero hundred is không trăm.
    auto below1000 = [&](int v, bool inner) -> std::string {
        // Only a group inside a larger number writes an empty hundred: 1005 gives một nghìn không
        // trăm lẻ năm.
        if (v < 100 && !inner) return below100(v);
        std::string s = d(v / 100) + " trăm";
        int r = v % 100;
        if (r == 0) return s;
        return s + (r < 10 ? " lẻ " + d(r) : " " + below100(r));
    };
    if (n < 1000) return below1000(n, false);
    if (n >= 1000000) {
        std::string s = vietnameseCounting(n / 1000000) + " triệu";
        // A million remainder below 1000 spells the empty thousands too: 1000005 gives một triệu
        // không nghìn không trăm lẻ năm; a larger remainder goes through the recursion.
        return n % 1000000 ? s + " " + (n % 1000000 < 1000 ? "không nghìn " + below1000(n % 1000, true)
                                                            : vietnameseCounting(n % 1000000))
                           : s;
    }
    // The thousands count is spelled by recursion, so it may carry its own hundreds.
    std::string s = vietnameseCounting(n / 1000) + " nghìn";
    return n % 1000 ? s + " " + below1000(n % 1000, true) : s;
}

// Hebrew numerals: letters adding up to the number, 15 and 16 written טו and טז.
std::string hebrewNumeral(int n) {
    static const Glyphs ones("א ב ג ד ה ו ז ח ט");
    static const Glyphs tens("י כ ל מ נ ס ע פ צ");
    static const Glyphs hundreds("ק ר ש ת");
    // Only 1…999 are written in letters; other numbers fall back to decimal.
    if (n < 1 || n > 999) return std::to_string(n);
    std::string s;
    int h = n / 100;
    // Hundreds above four hundred repeat the four-hundred letter: 900 gives hundreds[3] twice,
    // then hundreds[0].
    for (; h > 4; h -= 4) s += hundreds[3];
    if (h) s += hundreds[static_cast<size_t>(h - 1)];
    int r = n % 100;
    // 15 and 16 are written as nine plus ones[r - 10], that is nine plus six or seven.
    if (r == 15 || r == 16) return s + "ט" + ones[static_cast<size_t>(r - 10)];
    if (r >= 10) s += tens[static_cast<size_t>(r / 10 - 1)];
    if (r % 10) s += ones[static_cast<size_t>(r % 10 - 1)];
    return s;
}

std::string ordinal(int n) {
    // 11, 12 and 13 take th whatever their last digit, so 112 gives "112th" and 22 gives "22nd";
    // negative numbers give negative remainders and so take th.
    int m100 = n % 100, m10 = n % 10;
    const char* suf = (m100 >= 11 && m100 <= 13) ? "th" : m10 == 1 ? "st" : m10 == 2 ? "nd" : m10 == 3 ? "rd" : "th";
    return std::to_string(n) + suf;
}

// Footnote marks: * † ‡ §, then doubled, tripled …
std::string chicago(int n) {
    static const Glyphs marks("* † ‡ §");
    // Four marks, cycled and repeated as an alphabet: n=5 gives k=4, mark 0 written twice, so
    // "**".
    return alphabet(n, marks);
}

std::string hex(int n) {
    if (n < 0) return std::to_string(n);
    static const char* d = "0123456789ABCDEF";
    std::string s;
    // do-while so that 0 still gives "0"; each digit is prepended, so 255 gives "FF".
    do {
        s.insert(s.begin(), d[n % 16]);
        n /= 16;
    } while (n);
    return s;
}

std::string letters(int n, bool upper) {
    static const Glyphs lower("a b c d e f g h i j k l m n o p q r s t u v w x y z");
    static const Glyphs capital("A B C D E F G H I J K L M N O P Q R S T U V W X Y Z");
    return alphabet(n, upper ? capital : lower);
}

// The 60 names of the stem-and-branch cycle: 甲子, 乙丑, … 癸亥.
std::string sexagenary(int n) {
    static const Glyphs stems("甲 乙 丙 丁 戊 己 庚 辛 壬 癸");
    static const Glyphs branches("子 丑 寅 卯 辰 巳 午 未 申 酉 戌 亥");
    if (n < 1 || n > 60) return std::to_string(n);
    // The cycles of 10 and 12 meet again only after 60, so each n in 1…60 gets its own pair: n=11
    // gives stems[0] with branches[10].
    return stems[static_cast<size_t>((n - 1) % 10)] + branches[static_cast<size_t>((n - 1) % 12)];
}

std::string enclosedRange(int n, char32_t first, int count) {
    // Numbers outside 1…count fall back to decimal.
    if (n < 1 || n > count) return std::to_string(n);
    char32_t c = first + static_cast<char32_t>(n - 1);
    // All these code points take three bytes in UTF-8.
    std::string s;
    // The UTF-8 three-byte form: a lead byte 1110 with the top four bits, then two bytes 10 with
    // six bits each; it holds only for code points from U+0800 to U+FFFF.
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
    return s;
}

using Formatter = std::string (*)(int);

// Pairs a w:numFmt value with its formatter; fn is a plain function pointer, so every lambda in
// the table must capture nothing.
struct Format {
    std::string_view name;
    Formatter fn;
};

// Searched in order by formatListNumber, first matching name wins; several names share one
// formatter, as decimal and decimalHalfWidth do.
const Format kFormats[] = {
    {"decimal", [](int n) { return std::to_string(n); }},
    {"decimalHalfWidth", [](int n) { return std::to_string(n); }},
    {"upperRoman", [](int n) { return romanNumeral(n, true); }},
    {"lowerRoman", [](int n) { return romanNumeral(n, false); }},
    {"upperLetter", [](int n) { return letters(n, true); }},
    {"lowerLetter", [](int n) { return letters(n, false); }},
    {"ordinal", ordinal},
    {"cardinalText", [](int n) { return n < 0 ? std::to_string(n) : capitalised(englishWords(n)); }},
    {"ordinalText", [](int n) { return n < 1 ? std::to_string(n) : capitalised(englishOrdinalWords(n)); }},
    {"decimalZero", [](int n) { return (n >= 0 && n < 10 ? "0" : "") + std::to_string(n); }},
    {"decimalEnclosedCircle", [](int n) { return enclosedRange(n, 0x2460, 20); }},
    {"decimalEnclosedCircleChinese", [](int n) { return enclosedRange(n, 0x2460, 20); }},
    {"decimalEnclosedParen", [](int n) { return enclosedRange(n, 0x2474, 20); }},
    {"decimalEnclosedFullstop", [](int n) { return enclosedRange(n, 0x2488, 20); }},
    {"ideographEnclosedCircle", [](int n) { return enclosedRange(n, 0x3220, 10); }},
    {"decimalFullWidth", [](int n) { return digitwise(n, Glyphs("０ １ ２ ３ ４ ５ ６ ７ ８ ９")); }},
    {"decimalFullWidth2", [](int n) { return digitwise(n, Glyphs("０ １ ２ ３ ４ ５ ６ ７ ８ ９")); }},
    {"ideographDigital", [](int n) { return digitwise(n, kIdeographDigits); }},
    {"japaneseDigitalTenThousand", [](int n) { return digitwise(n, kIdeographDigits); }},
    {"taiwaneseDigital", [](int n) { return digitwise(n, kIdeographDigits); }},
    {"koreanDigital2", [](int n) { return digitwise(n, kIdeographDigits); }},
    {"koreanDigital", [](int n) { return digitwise(n, Glyphs("영 일 이 삼 사 오 육 칠 팔 구")); }},
    {"hindiNumbers", [](int n) { return digitwise(n, Glyphs("० १ २ ३ ४ ५ ६ ७ ८ ९")); }},
    {"thaiNumbers", [](int n) { return digitwise(n, Glyphs("๐ ๑ ๒ ๓ ๔ ๕ ๖ ๗ ๘ ๙")); }},
    {"ideographTraditional", [](int n) { return fixedList(n, Glyphs("甲 乙 丙 丁 戊 己 庚 辛 壬 癸")); }},
    {"ideographZodiac", [](int n) { return fixedList(n, Glyphs("子 丑 寅 卯 辰 巳 午 未 申 酉 戌 亥")); }},
    {"ideographZodiacTraditional", sexagenary},
    {"chineseCounting", [](int n) { return counting(n, chineseSimplified()); }},
    {"chineseCountingThousand", [](int n) { return counting(n, chineseSimplified()); }},
    {"taiwaneseCounting", [](int n) { return counting(n, chineseTraditional()); }},
    {"taiwaneseCountingThousand", [](int n) { return counting(n, chineseTraditional()); }},
    {"chineseLegalSimplified", [](int n) { return counting(n, chineseLegalSimplified()); }},
    {"ideographLegalTraditional", [](int n) { return counting(n, chineseLegalTraditional()); }},
    {"japaneseCounting", [](int n) { return counting(n, japanese()); }},
    {"japaneseLegal", [](int n) { return counting(n, japaneseLegal()); }},
    {"koreanCounting", [](int n) { return counting(n, korean()); }},
    {"koreanLegal", koreanNative},
    {"aiueo", [](int n) {
         // Built once as a static, unlike the entries that construct their Glyphs on every call.
         static const Glyphs g("ｱ ｲ ｳ ｴ ｵ ｶ ｷ ｸ ｹ ｺ ｻ ｼ ｽ ｾ ｿ ﾀ ﾁ ﾂ ﾃ ﾄ ﾅ ﾆ ﾇ ﾈ ﾉ ﾊ ﾋ ﾌ ﾍ ﾎ ﾏ ﾐ ﾑ ﾒ ﾓ ﾔ ﾕ ﾖ ﾗ ﾘ ﾙ ﾚ ﾛ ﾜ ｦ ﾝ");
         return fixedList(n, g);
     }},
    {"aiueoFullWidth", [](int n) {
         static const Glyphs g("ア イ ウ エ オ カ キ ク ケ コ サ シ ス セ ソ タ チ ツ テ ト ナ ニ ヌ ネ ノ ハ ヒ フ ヘ ホ マ ミ ム メ モ ヤ ユ ヨ ラ リ ル レ ロ ワ ヲ ン");
         return fixedList(n, g);
     }},
    // Half-width katakana has no ヰ or ヱ; those two stay full width.
    {"iroha", [](int n) {
         static const Glyphs g("ｲ ﾛ ﾊ ﾆ ﾎ ﾍ ﾄ ﾁ ﾘ ﾇ ﾙ ｦ ﾜ ｶ ﾖ ﾀ ﾚ ｿ ﾂ ﾈ ﾅ ﾗ ﾑ ｳ ヰ ﾉ ｵ ｸ ﾔ ﾏ ｹ ﾌ ｺ ｴ ﾃ ｱ ｻ ｷ ﾕ ﾒ ﾐ ｼ ヱ ﾋ ﾓ ｾ ｽ");
         return fixedList(n, g);
     }},
    {"irohaFullWidth", [](int n) {
         static const Glyphs g("イ ロ ハ ニ ホ ヘ ト チ リ ヌ ル ヲ ワ カ ヨ タ レ ソ ツ ネ ナ ラ ム ウ ヰ ノ オ ク ヤ マ ケ フ コ エ テ ア サ キ ユ メ ミ シ ヱ ヒ モ セ ス");
         return fixedList(n, g);
     }},
    {"ganada", [](int n) { return alphabet(n, Glyphs("가 나 다 라 마 바 사 아 자 차 카 타 파 하")); }},
    {"chosung", [](int n) { return alphabet(n, Glyphs("ㄱ ㄴ ㄷ ㄹ ㅁ ㅂ ㅅ ㅇ ㅈ ㅊ ㅋ ㅌ ㅍ ㅎ")); }},
    {"hebrew1", hebrewNumeral},
    {"hebrew2", [](int n) { return alphabet(n, Glyphs("א ב ג ד ה ו ז ח ט י כ ל מ נ ס ע פ צ ק ר ש ת")); }},
    {"arabicAlpha", [](int n) {
         return alphabet(n, Glyphs("أ ب ت ث ج ح خ د ذ ر ز س ش ص ض ط ظ ع غ ف ق ك ل م ن ه و ي"));
     }},
    {"arabicAbjad", [](int n) {
         return alphabet(n, Glyphs("أ ب ج د ه و ز ح ط ي ك ل م ن س ع ف ص ق ر ش ت ث خ ذ ض ظ غ"));
     }},
    {"hindiVowels", [](int n) { return alphabet(n, Glyphs("अ आ इ ई उ ऊ ऋ ए ऐ ओ औ")); }},
    {"hindiConsonants", [](int n) {
         return alphabet(n, Glyphs("क ख ग घ ङ च छ ज झ ञ ट ठ ड ढ ण त थ द ध न प फ ब भ म य र ल व श ष स ह"));
     }},
    {"hindiCounting", hindiCounting},
    {"thaiLetters", [](int n) {
         return alphabet(n, Glyphs("ก ข ค ฆ ง จ ฉ ช ซ ฌ ญ ฎ ฏ ฐ ฑ ฒ ณ ด ต ถ ท ธ น บ ป ผ ฝ พ ฟ ภ ม ย ร ล ว ศ ษ ส ห ฬ อ ฮ"));
     }},
    {"thaiCounting", thaiCounting},
    {"russianLower", [](int n) {
         return alphabet(n, Glyphs("а б в г д е ж з и к л м н о п р с т у ф х ц ч ш щ э ю я"));
     }},
    {"russianUpper", [](int n) {
         return alphabet(n, Glyphs("А Б В Г Д Е Ж З И К Л М Н О П Р С Т У Ф Х Ц Ч Ш Щ Э Ю Я"));
     }},
    {"vietnameseCounting", vietnameseCounting},
    {"numberInDash", [](int n) { return "- " + std::to_string(n) + " -"; }},
    {"chicago", chicago},
    {"hex", hex},
    {"none", [](int) { return std::string(); }},
};

}  // namespace

std::string romanNumeral(int n, bool upper) {
    // Only 1…3999 are written in Roman numerals; other numbers fall back to decimal.
    if (n <= 0 || n >= 4000) return std::to_string(n);
    // Greedy over values in falling order, with the subtractive pairs between: 1994 gives m, cm,
    // xc, iv.
    static const std::pair<int, const char*> table[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"},
                                                        {90, "xc"},  {50, "l"},   {40, "xl"}, {10, "x"},   {9, "ix"},
                                                        {5, "v"},    {4, "iv"},   {1, "i"}};
    std::string s;
    for (auto& [v, t] : table)
        while (n >= v) {
            s += t;
            n -= v;
        }
    if (upper)
        for (char& c : s) c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string formatListNumber(int n, std::string_view fmt) {
    // Linear search by exact name; an unknown or empty format falls through to decimal.
    for (const Format& f : kFormats)
        if (f.name == fmt) return f.fn(n);
    // bullet, custom and formats with no text form of their own (bahtText, dollarText).
    return std::to_string(n);
}

}  // namespace scx
