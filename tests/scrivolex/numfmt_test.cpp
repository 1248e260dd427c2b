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

// Beyond a small buffer's digits: every digit of the value, the same on every run.
TEST(NumberFormat, HugeNumbersInFullDigits) {
    std::string plain = NumberFormat("0").format(1e300, false);
    EXPECT_EQ(plain.size(), 301u);
    EXPECT_TRUE(plain.starts_with("1000000000000000052504760255")) << plain;
    std::string grouped = NumberFormat("#,##0.00").format(-1e300, false);
    EXPECT_TRUE(grouped.starts_with("-1,000,000,000,000,000,052,504")) << grouped;
    EXPECT_EQ(grouped.size(), 1 + 301 + 100 + 3u) << grouped;  // sign, digits, commas, decimals
    EXPECT_TRUE(grouped.ends_with(".00")) << grouped;
}

TEST(NumberFormat, TellsDatesFromNumbers) {
    EXPECT_TRUE(NumberFormat("mm:ss").isDate());
    EXPECT_TRUE(NumberFormat("[$-409]d-mmm-yy").isDate());
    EXPECT_FALSE(NumberFormat("0.00").isDate());
    EXPECT_FALSE(NumberFormat("\"day\" 0").isDate());
}
