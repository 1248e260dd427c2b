/*
 * Checks that the added, deleted and compiled log-entry builders produce exactly the Time, Type,
 * Act and Det strings the front end shows, with the inline span markup included. A file name such
 * as a<b>.pdf goes into the text unescaped. The compiled entry states the file count, and with no
 * files its detail keeps only the fixed text and no name list.
 */
#include "log_text.h"

#include <gtest/gtest.h>

namespace {

// The front end shows these texts as they are, markup included: byte for byte.
TEST(LogText, EntriesAsTheFrontEndShowsThem) {
    struct Case {
        LogEntry got, want;
    };
    const Case cases[] = {
        {addedLogEntry("2026-01-02 03:04:05", "报告.docx", "1.5 KB"),
         {"2026-01-02 03:04:05", "add", "<span class=\"add\">新增</span> 报告.docx",
          "raw/sources/ \xC2\xB7 1.5 KB \xC2\xB7 待编译"}},
        {deletedLogEntry("t", "a<b>.pdf"), {"t", "del", "<span class=\"rm\">删除</span> a<b>.pdf", "已从 raw/sources/ 移除"}},
        {compiledLogEntry("t", {"a.docx", "b.xlsx"}),
         {"t", "compile", "<span class=\"cp\">编译</span> 完成 \xC2\xB7 <b>2 个文件</b>处理",
          "SHA256 已更新 \xC2\xB7 a.docx \xC2\xB7 b.xlsx"}},
        {compiledLogEntry("t", {}),
         {"t", "compile", "<span class=\"cp\">编译</span> 完成 \xC2\xB7 <b>0 个文件</b>处理", "SHA256 已更新"}},
    };
    // Fields are compared one at a time so that a failure names the field that differs.
    for (const auto& c : cases) {
        EXPECT_EQ(c.got.Time, c.want.Time);
        EXPECT_EQ(c.got.Type, c.want.Type);
        EXPECT_EQ(c.got.Act, c.want.Act);
        EXPECT_EQ(c.got.Det, c.want.Det);
    }
}

}  // namespace
