/*
 * Covers how Result carries a value or an error: wrapping in context, moving a value out, the void
 * form, and the trap on taking the wrong side. The death tests match the text written to standard
 * error before the trap.
 */
#include <kestrune/result.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using kestrune::Error;
using kestrune::Result;

Result<int> parse_positive(int raw)
{
    if (raw <= 0) return Error("value is not positive");
    return raw;
}

TEST(Result, ContextWrapsTheErrorAndLeavesValuesAlone)
{
    // Each context call appends a message, so the last one given, "starting up", is the outermost.
    auto failed = parse_positive(-1).context("reading the setting").context("starting up");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "starting up");
    EXPECT_EQ(failed.error().causes(), (std::vector<std::string>{"reading the setting", "value is not positive"}));
    EXPECT_EQ(failed.error().chain_text(), "starting up: reading the setting: value is not positive");

    auto passed = parse_positive(7).context("reading the setting");
    ASSERT_TRUE(passed);
    EXPECT_EQ(*passed, 7);
}

TEST(Result, HoldsMoveOnlyValues)
{
    Result<std::unique_ptr<int>> held = std::make_unique<int>(3);
    ASSERT_TRUE(held);
    // Only value() on an rvalue yields a T&&, which a move-only type needs to leave the Result.
    std::unique_ptr<int> taken = std::move(held).value();
    EXPECT_EQ(*taken, 3);
}

TEST(Result, VoidResultIsSuccessUntilGivenAnError)
{
    Result<void> fine;
    EXPECT_TRUE(fine);
    Result<void> broken = Error("disk full");
    auto wrapped = std::move(broken).context("writing the key file");
    ASSERT_FALSE(wrapped);
    EXPECT_EQ(wrapped.error().message(), "writing the key file");
    EXPECT_EQ(wrapped.error().causes(), std::vector<std::string>{"disk full"});
}

// The start of what a broken check writes: this file and the line of the faulty call.
std::string called_at(int line) { return "result_test\\.cpp:" + std::to_string(line) + ": "; }

TEST(ResultDeathTest, TakingTheWrongSideNamesTheCallersLineBeforeItTraps)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Result<int> failed = Error("value is not positive");
    Result<int> passed = 7;
    Result<void> fine;
    // The expected texts are regular expressions, hence the escaped parentheses.
    const std::string value_of_error =
        "the value of a kestrune::Result that holds an error was taken \\(the error: value is not positive\\)";
    const std::string error_of_value = "the error of a kestrune::Result that holds a value was taken";

    // The call and __LINE__ must stay on one source line, because the default CallSite argument
    // records the line of the call. The statement runs in a child process, so moving from failed
    // or passed there leaves the parent's objects intact for the checks that follow.
    EXPECT_DEATH((void)failed.value(), called_at(__LINE__) + value_of_error);
    EXPECT_DEATH((void)std::move(failed).value(), called_at(__LINE__) + value_of_error);
    EXPECT_DEATH((void)passed.error(), called_at(__LINE__) + error_of_value);
    EXPECT_DEATH((void)std::move(passed).error(), called_at(__LINE__) + error_of_value);
    EXPECT_DEATH((void)fine.error(), called_at(__LINE__) + error_of_value);
    // The operators take no arguments, so they can only name the header's line.
    EXPECT_DEATH((void)*failed, "result\\.h:[0-9]+: " + value_of_error);
}

}  // namespace
