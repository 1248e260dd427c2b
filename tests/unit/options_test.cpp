// The command line as the server reads it: spellings, values, where parsing stops.
#include <gtest/gtest.h>

#include <vector>

#include "options.h"

namespace {

// Wraps parseOptions so each case can pass a braced list; the string_views point at literals,
// which outlive the call.
CommandLine parse(std::vector<std::string_view> args) { return parseOptions(args); }

// Each row lists arguments with the port and dir expected, and the empty row shows the defaults,
// 8090 and "./data". One dash or two, a separate value or "=value" all work: {"-dir", "a b",
// "--port", "+7"} gives dir "a b" and port 7, with the leading plus accepted.
TEST(Options, Spellings) {
    struct Case {
        std::vector<std::string_view> args;
        int64_t port;
        std::string dir;
    } cases[] = {
        {{}, 8090, "./data"},
        {{"-port", "9000"}, 9000, "./data"},
        {{"--port=9001", "-dir=/x"}, 9001, "/x"},
        {{"-dir", "a b", "--port", "+7"}, 7, "a b"},
        {{"-port=-1"}, -1, "./data"},
        {{"-dir="}, 8090, ""},
        {{"-dir", "-port"}, 8090, "-port"},             // a value may start with a dash
        {{"-port", "1", "stray", "-port", "2"}, 1, "./data"},  // first non-option ends parsing
        {{"--", "-port", "2"}, 8090, "./data"},
        {{"-", "-port", "2"}, 8090, "./data"},
        {{"-port", "9223372036854775807"}, INT64_MAX, "./data"},
    };
    // ASSERT stops a row whose outcome is not Run, printing its complaint, before its options are
    // compared.
    for (const auto& c : cases) {
        auto r = parse(c.args);
        ASSERT_EQ(r.outcome, CommandLine::Outcome::Run) << r.complaint;
        EXPECT_EQ(r.options.port, c.port);
        EXPECT_EQ(r.options.dir, c.dir);
    }
}

// Help wins even over a later undefined option. The overflow row is INT64_MAX plus one, and it is
// refused as not an integer, like "80x" and an empty value.
TEST(Options, HelpAndComplaints) {
    EXPECT_EQ(parse({"-h"}).outcome, CommandLine::Outcome::Help);
    EXPECT_EQ(parse({"--help", "-bogus"}).outcome, CommandLine::Outcome::Help);
    struct Case {
        std::vector<std::string_view> args;
        std::string complaint;
    } cases[] = {
        {{"-bogus"}, "未定义的选项: -bogus"},
        {{"-port"}, "选项缺少取值: -port"},
        {{"-port", "80x"}, "选项 -port 的取值无效: \"80x\": 不是整数"},
        {{"-port="}, "选项 -port 的取值无效: \"\": 不是整数"},
        {{"-port", "9223372036854775808"}, "选项 -port 的取值无效: \"9223372036854775808\": 不是整数"},
        {{"---port=1"}, "选项格式错误: ---port=1"},
        {{"-=1"}, "选项格式错误: -=1"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.args);
        EXPECT_EQ(r.outcome, CommandLine::Outcome::Bad);
        EXPECT_EQ(r.complaint, c.complaint);
    }
}

}  // namespace
