// The budget's own rules, a connection's meter on it, and message storage and memory held on a
// meter.
#include <metered_transport/byte_budget.h>
#include <metered_transport/meter.h>
#include <metered_transport/metered_resource.h>
#include <metered_transport/metered_storage.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <memory_resource>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

using metered_transport::ByteBudget;
using metered_transport::Charge;
using metered_transport::Meter;
using metered_transport::MeteredResource;
using metered_transport::MeteredStorage;

constexpr std::size_t KiB = 1024;

TEST(ByteBudget, LargeTakesLeaveTheLastSixteenthToSmallOnes)
{
    ByteBudget budget(1024 * KiB);  // 960 KiB for takes above 64 KiB
    EXPECT_TRUE(budget.take(900 * KiB, 900 * KiB));
    EXPECT_FALSE(budget.take(100 * KiB, 100 * KiB));
    EXPECT_TRUE(budget.take(64 * KiB, 64 * KiB));
    EXPECT_TRUE(budget.take(60 * KiB, 60 * KiB));
    EXPECT_FALSE(budget.take(1, 1));  // full
    EXPECT_EQ(budget.held(), 1024 * KiB);
    budget.give_back(1024 * KiB);
    EXPECT_EQ(budget.held(), 0u);
    EXPECT_EQ(budget.most_held(), 1024 * KiB);
    EXPECT_FALSE(budget.take(2048 * KiB, 2048 * KiB));
}

TEST(Meter, HoldsWithinItsShareAndTheBudgetAndGivesAllBackWhenClosed)
{
    ByteBudget budget(100 * KiB);
    Meter first(budget, 60 * KiB);
    Meter second(budget);
    EXPECT_TRUE(first.hold(50 * KiB));
    EXPECT_FALSE(first.hold(20 * KiB));  // beyond its share
    EXPECT_TRUE(second.hold(40 * KiB));
    EXPECT_FALSE(second.hold(20 * KiB));  // beyond the budget
    {
        const Charge reply(second, 10 * KiB);
        EXPECT_TRUE(reply);
        EXPECT_EQ(budget.held(), 100 * KiB);
        const Charge refused(first, 1);
        EXPECT_FALSE(refused);
    }
    EXPECT_EQ(second.held(), 40 * KiB);
    first.close();
    EXPECT_EQ(budget.held(), 40 * KiB);
    EXPECT_FALSE(first.hold(1));  // closed: holds nothing more
    first.let_go(10 * KiB);       // what a read under way lets go of counts no more
    EXPECT_EQ(budget.held(), 40 * KiB);
}

// A full budget asks the meter's way of making room, which closes the largest other holder,
// as often as it succeeds.
TEST(Meter, MakesRoomInAFullBudgetByClosingOthers)
{
    ByteBudget budget(100 * KiB);
    Meter large(budget);
    Meter small(budget);
    ASSERT_TRUE(large.hold(70 * KiB));
    ASSERT_TRUE(small.hold(20 * KiB));
    int asked = 0;
    Meter asking(budget, Meter::no_share, [&](const Meter& who, std::size_t bytes) {
        ++asked;
        EXPECT_EQ(&who, &asking);
        EXPECT_GE(bytes, 30 * KiB);
        if (!large.closed()) {
            large.close();
            return true;
        }
        return false;
    });
    EXPECT_TRUE(asking.hold(30 * KiB));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(budget.held(), 50 * KiB);
    EXPECT_FALSE(asking.hold(60 * KiB));  // no other to close
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(budget.held(), 50 * KiB);
}

TEST(MeteredStorage, GrowingHoldsWhatTheStorageAddsAndClearingLetsGoOfItAll)
{
    ByteBudget budget(1024 * KiB);
    Meter meter(budget);
    MeteredStorage message(meter, 1024 * KiB);
    ASSERT_TRUE(message.grow(300 * KiB));
    std::fill_n(message.free_space(), 100, 'a');
    message.added(100);
    ASSERT_TRUE(message.grow(600 * KiB));
    EXPECT_EQ(budget.held(), 600 * KiB);
    EXPECT_EQ(meter.held(), 600 * KiB);
    EXPECT_FALSE(message.grow(1000 * KiB));  // above what large takes may use
    EXPECT_FALSE(message.grow(1025 * KiB));  // above the message's limit
    EXPECT_EQ(message.capacity(), 600 * KiB);
    EXPECT_EQ(message.text(), std::string(100, 'a'));
    std::fill_n(message.free_space(), message.free_bytes(), 'b');  // all of it is writable
    message.clear();
    EXPECT_EQ(budget.held(), 0u);
    EXPECT_EQ(budget.most_held(), 600 * KiB);
}

// What a frame header announces does not make the storage grow ahead of what arrived; emptied
// for the next message, it keeps its first page.
TEST(MeteredStorage, GrowsAtMostDoublingAndEmptiesOutToItsFirstPage)
{
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    ByteBudget budget(1024 * KiB);
    Meter meter(budget);
    MeteredStorage message(meter, 1024 * KiB);
    const struct {
        std::size_t more;
        std::size_t frame_left;
        std::size_t capacity;
    } steps[] = {
        {1, 1000 * KiB, page},               // from nothing: one page
        {1, 1000 * KiB, 2 * page},           // then doubling
        {1, 10, 2 * page + page},            // never beyond what the frame still brings (whole pages)
        {5 * page, 0, 3 * page + 5 * page},  // and at least what arrived
    };
    for (const auto& step : steps) {
        std::fill_n(message.free_space(), message.free_bytes(), 'x');
        message.added(message.free_bytes());
        ASSERT_TRUE(message.grow_for(step.more, step.frame_left));
        EXPECT_EQ(message.capacity(), step.capacity);
        EXPECT_EQ(meter.held(), step.capacity);
    }
    message.empty_out();
    EXPECT_EQ(message.size(), 0u);
    EXPECT_EQ(message.capacity(), page);
    EXPECT_EQ(budget.held(), page);
    std::fill_n(message.free_space(), message.free_bytes(), 'y');  // the first page is writable
    ASSERT_TRUE(message.grow_for(page, 0));
    std::fill_n(message.free_space(), message.free_bytes(), 'z');  // and what grows again
}

TEST(MeteredResource, AllocationsAreHeldUntilFreedAndOneTheMeterRefusesFails)
{
    ByteBudget budget(1024 * KiB);
    Meter meter(budget);
    MeteredResource memory(meter);
    {
        std::pmr::string text(&memory);
        text.assign(300 * KiB, 'a');
        EXPECT_GE(budget.held(), 300 * KiB);
        EXPECT_THROW(text.append(700 * KiB, 'b'), std::bad_alloc);  // above what large takes may use
        EXPECT_EQ(std::string_view(text), std::string(300 * KiB, 'a'));
        std::pmr::vector<std::pmr::string> parts(&memory);
        parts.emplace_back(100 * KiB, 'c');
        EXPECT_GE(budget.held(), 400 * KiB);
    }
    EXPECT_EQ(budget.held(), 0u);
    meter.close();
    std::pmr::string after_close(&memory);
    EXPECT_THROW(after_close.assign(KiB, 'd'), std::bad_alloc);
}

}  // namespace
