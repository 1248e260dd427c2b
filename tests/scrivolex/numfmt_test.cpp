#include "numfmt.h"

#include <gtest/gtest.h>

using scx::NumberFormat;

struct FormatCase {
    const char* code;
    double value;
    bool date1904;
    const char* expected;
};

TEST(NumberFormat, ShowsValuesAsTheSheetDoes) {
    const FormatCase cases[] = {
        {"General", 12, false, "12"},
        {"General", 0.1 + 0.2, false, "0.3"},
        {"General", 1234567.5, false, "1234567.5"},
        {"0.00", 12.344, false, "12.34"},
        {"#,##0", 1234567, false, "1,234,567"},
        {"#,##0.00", -1234.5, false, "-1,234.50"},
        {"0%", 0.25, false, "25%"},
        {"0.00%", 0.1234, false, "12.34%"},
        {"\"$\"#,##0.00_);(\"$\"#,##0.00)", -5, false, "($5.00)"},
        {"[$€-407] #,##0.00", 1234.5, false, "€ 1,234.50"},
        {"0.00E+00", 12345, false, "1.23E+04"},
        {"000-00-0000", 123456789, false, "123-45-6789"},
        {"m/d/yyyy", 40982.563139, false, "3/14/2012"},
        {"yyyy-mm-dd hh:mm", 40982.563139, false, "2012-03-14 13:30"},
        {"dddd, mmmm d, yyyy", 40982, false, "Wednesday, March 14, 2012"},
        {"h:mm AM/PM", 0.75, false, "6:00 PM"},
        {"[h]:mm:ss", 1.5, false, "36:00:00"},
        {"d mmmm yyyy", 60, false, "29 February 1900"},
        {"yyyy-mm-dd", 0, true, "1904-01-01"},
        {"yyyy-mm-dd", 1462, false, "1904-01-01"},
        {"# ?/?", 1.5, false, "1 1/2"},
        {"0;-0;\"zero\"", 0, false, "zero"},
        {"[>=100]\"big\";\"small\"", 150, false, "big"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NumberFormat(c.code).format(c.value, c.date1904), c.expected) << c.code << " of " << c.value;
    }
}

// Beyond a small buffer's digits: every digit, the 15 a sheet keeps and then zeros.
TEST(NumberFormat, HugeNumbersInFullDigits) {
    std::string plain = NumberFormat("0").format(1e300, false);
    EXPECT_EQ(plain, "1" + std::string(300, '0'));
    std::string grouped = NumberFormat("#,##0.00").format(-1e300, false);
    EXPECT_TRUE(grouped.starts_with("-1,000,000,000,000,000,000,000")) << grouped;
    EXPECT_EQ(grouped.size(), 1 + 301 + 100 + 3u) << grouped;  // sign, digits, commas, decimals
    EXPECT_TRUE(grouped.ends_with(".00")) << grouped;
}

// A sheet rounds the number it shows: the value read as 15 significant digits,
// then rounded half away from zero, never the binary value just below a half.
TEST(NumberFormat, RoundsTheDecimalShownHalfAwayFromZero) {
    const FormatCase cases[] = {
        // fixed places, percent, grouping: halves in decimal that binary holds just below
        {"0.0%", 0.3915, false, "39.2%"},
        {"0.00%", 0.00145, false, "0.15%"},
        {"#,##0", 1234.5, false, "1,235"},
        {"0.00", 2.675, false, "2.68"},
        {"0.00", -2.675, false, "-2.68"},
        {"0.00", 1.005, false, "1.01"},
        {"#,##0.00", 1234567.885, false, "1,234,567.89"},
        // exact binary halves go away from zero too, not to even
        {"0.00", 0.125, false, "0.13"},
        {"0", 2.5, false, "3"},
        {"0", -2.5, false, "-3"},
        {"0.0,,", 1250000, false, "1.3"},
        {"0.00", 0.995, false, "1.00"},
        {"0.00", 0.0049, false, "0.00"},
        {"#.##", 0.005, false, ".01"},
        // large and small magnitudes: 15 digits, then zeros
        {"0.00", 123456789012.345, false, "123456789012.35"},
        {"0", 12345678901234567890.0, false, "12345678901234600000"},
        {"#,##0", 1e20, false, "100,000,000,000,000,000,000"},
        {"0.0000000000", 1.5e-10, false, "0.0000000002"},
        {"0.00", 1e-300, false, "0.00"},
        // scientific: the mantissa rounds, and a carry moves the exponent
        {"0.00E+00", 26750000000, false, "2.68E+10"},
        {"0.00E+00", -0.0002675, false, "-2.68E-04"},
        {"0.00E+00", 99950, false, "1.00E+05"},
        {"##0.0E+0", 12345, false, "12.3E+3"},
        {"##0.0E+0", 999950, false, "1.0E+6"},
        // masks and fractions
        {"00-00", 1234.5, false, "12-35"},
        {"# ?/10", 2.15, false, "2 2/10"},
        {"# ?/8", -1.0625, false, "-1 1/8"},
        {"?/?", 2.5, false, "5/2"},
        {"# ?\?/?\?", 0.333333333333333, false, "1/3"},
        // times: the seconds shown are what rounds
        {"h:mm:ss", 5.5 / 86400, false, "0:00:06"},
        {"mm:ss.0", 2.75 / 86400, false, "00:02.8"},
        {"yyyy-mm-dd hh:mm:ss", 40982 + 45300.5 / 86400, false, "2012-03-14 12:35:01"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NumberFormat(c.code).format(c.value, c.date1904), c.expected) << c.code << " of " << c.value;
    }
}

// Every value typed with one place more than shown, halves included, rounds as
// its decimal does; also through percent and a negative section.
TEST(NumberFormat, EveryHalfRoundsAsTyped) {
    const NumberFormat places("0.00"), percent("0.00%;(0.00%)");
    for (int i = 1; i < 200000; ++i) {
        int shown = (i + 5) / 10;
        std::string digits = std::to_string(shown / 100) + "." + std::to_string(shown % 100 / 10) + std::to_string(shown % 10);
        ASSERT_EQ(places.format(i / 1000.0, false), digits) << i;
        ASSERT_EQ(places.format(-i / 1000.0, false), "-" + digits) << i;
        ASSERT_EQ(percent.format(-i / 100000.0, false), "(" + digits + "%)") << i;
    }
}

TEST(NumberFormat, GeneralShowsFifteenDigits) {
    const std::pair<double, const char*> cases[] = {
        {0.1 + 0.2, "0.3"},
        {2.0 / 3, "0.666666666666667"},
        {-1.0 / 3, "-0.333333333333333"},
        {0.1234567890123456, "0.123456789012346"},
        {123456.7890123456, "123456.789012346"},
        {0.9999999999999999, "1"},
        {-2.675, "-2.675"},
        // The digits that read back as the value end in a half: it goes away from zero,
        // though the binary value lies just below it.
        {0.7030407620656315, "0.703040762065632"},
        {123456789012344.5, "123456789012345"},
        {999999999999999.9, "1e+15"},
        {0.00012345, "0.00012345"},
        {0.000012345, "1.2345e-05"},
        {1.2345675e20, "1.234568E+20"},
        {-1234567890123456789.0, "-1.234568E+18"},
        {1e-10, "1E-10"},
        {100000000000000, "100000000000000"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(scx::formatGeneral(value), expected) << value;
}

TEST(NumberFormat, TellsDatesFromNumbers) {
    EXPECT_TRUE(NumberFormat("mm:ss").isDate());
    EXPECT_TRUE(NumberFormat("[$-409]d-mmm-yy").isDate());
    EXPECT_FALSE(NumberFormat("0.00").isDate());
    EXPECT_FALSE(NumberFormat("\"day\" 0").isDate());
}
