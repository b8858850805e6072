#include <kestrune/result.h>

#include <gtest/gtest.h>

#include <memory>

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

}  // namespace
