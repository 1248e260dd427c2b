// The compile's progress as readers see it: counts that never pass the total,
// and a run that ends "not running" however its scope is left.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "compile_progress.h"

TEST(CompileProgress, FollowsARunFileByFile) {
    CompileProgress p;
    EXPECT_FALSE(p.snapshot().running);
    EXPECT_EQ(p.snapshot().startedAt, 0);
    {
        CompileRun run(p, 2);
        p.working("a.docx");
        CompileSnapshot s = p.snapshot();
        EXPECT_TRUE(s.running);
        EXPECT_EQ(s.done, 0);
        EXPECT_EQ(s.total, 2);
        EXPECT_EQ(s.current, "a.docx");
        EXPECT_GT(s.startedAt, 0);
        p.finished();
        p.working("b.pdf");
        p.finished();
        p.finished();  // one too many: the count stays at the total
        s = p.snapshot();
        EXPECT_EQ(s.done, 2);
        EXPECT_EQ(s.current, "");
        EXPECT_TRUE(s.running);
    }
    EXPECT_FALSE(p.snapshot().running);
    EXPECT_EQ(p.snapshot().done, 2);

    // A new run starts from zero.
    CompileRun again(p, 5);
    EXPECT_EQ(p.snapshot().done, 0);
    EXPECT_EQ(p.snapshot().total, 5);
}

TEST(CompileProgress, RunningUntilTheLastOfTwoOverlappingRunsEnds) {
    CompileProgress p;
    auto first = std::make_unique<CompileRun>(p, 2);
    {
        CompileRun second(p, 1);
        first.reset();  // the first ends while the second works
        EXPECT_TRUE(p.snapshot().running);
        EXPECT_EQ(p.snapshot().total, 1);
    }
    EXPECT_FALSE(p.snapshot().running);
}

TEST(CompileProgress, AnExceptionEndsTheRun) {
    CompileProgress p;
    try {
        CompileRun run(p, 3);
        p.working("x.xlsx");
        throw std::runtime_error("tool crashed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(p.snapshot().running);
    EXPECT_EQ(p.snapshot().current, "");
}
