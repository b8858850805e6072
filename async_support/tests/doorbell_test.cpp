#include <async_support/completion.h>
#include <async_support/doorbell.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace async_support {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// What a wait on `bell` completed with after the io context ran dry, or nothing if it is
// still waiting.
struct Outcome {
    std::optional<error_code> ec;
};

std::shared_ptr<Outcome> start_wait(asio::io_context& io, Doorbell& bell, asio::cancellation_slot slot = {})
{
    auto outcome = std::make_shared<Outcome>();
    bell.async_wait(
        asio::bind_executor(io, asio::bind_cancellation_slot(slot, [outcome](error_code ec) { outcome->ec = ec; })));
    return outcome;
}

TEST(Doorbell, RingsCloseAndCancellation)
{
    struct Case {
        std::string name;
        // Acts on the bell before and after the wait starts.
        void (*before)(Doorbell&);
        void (*after)(Doorbell&, asio::cancellation_signal&);
        std::optional<error_code> first;
        std::optional<error_code> second;  // a wait started after the first one ended
    };
    const auto nothing = [](Doorbell&) {};
    const std::vector<Case> cases = {
        {"a ring wakes the waiter", nothing, [](Doorbell& b, asio::cancellation_signal&) { b.ring(); }, error_code(),
         std::nullopt},
        {"a ring while nobody waits is kept once",
         [](Doorbell& b) {
             b.ring();
             b.ring();
         },
         [](Doorbell&, asio::cancellation_signal&) {}, error_code(), std::nullopt},
        {"closing answers the waiter and every later wait", nothing,
         [](Doorbell& b, asio::cancellation_signal&) { b.close(); }, Doorbell::closed_error(),
         Doorbell::closed_error()},
        {"a closed bell answers at once even when rung",
         [](Doorbell& b) {
             b.ring();
             b.close();
         },
         [](Doorbell&, asio::cancellation_signal&) {}, Doorbell::closed_error(), Doorbell::closed_error()},
        {"a cancelled wait ends and leaves the bell as it was", nothing,
         [](Doorbell&, asio::cancellation_signal& stop) { stop.emit(asio::cancellation_type::terminal); },
         asio::error::operation_aborted, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context io;
        Doorbell bell;
        asio::cancellation_signal stop;
        c.before(bell);
        auto first = start_wait(io, bell, stop.slot());
        io.poll();
        c.after(bell, stop);
        io.restart();
        io.poll();
        EXPECT_EQ(first->ec, c.first);
        auto second = start_wait(io, bell);
        io.restart();
        io.poll();
        EXPECT_EQ(second->ec, c.second);
    }
}

// The owner cancels its wait on its own thread while another thread rings: exactly one of the
// two ends the wait, and the waking thread never touches the owner's cancellation slot.
TEST(Doorbell, ARingRacingTheOwnersCancellationEndsTheWaitOnce)
{
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::thread owner([&] { io.run(); });
    int rung = 0;
    int aborted = 0;
    for (int round = 0; round < 500; ++round) {
        Doorbell bell;
        asio::cancellation_signal stop;
        std::promise<void> queued;
        std::promise<error_code> ended;
        asio::post(io, [&] {
            bell.async_wait(asio::bind_executor(
                io, asio::bind_cancellation_slot(stop.slot(), [&](error_code ec) { ended.set_value(ec); })));
            queued.set_value();
        });
        queued.get_future().wait();
        asio::post(io, [&] { stop.emit(asio::cancellation_type::terminal); });
        bell.ring();
        const error_code ec = ended.get_future().get();
        if (ec == asio::error::operation_aborted) {
            ++aborted;
        } else {
            EXPECT_FALSE(ec) << ec.message();
            ++rung;
        }
        // The emit was queued before the completion, so nothing touches `stop` any more.
    }
    work.reset();
    owner.join();
    EXPECT_EQ(rung + aborted, 500);
}

// A context that shuts down with a wait queued destroys that waiter, even when the waiting
// coroutine's frame owns the bell.
TEST(Doorbell, AContextShuttingDownDropsItsWaits)
{
    auto frame_gone = std::make_shared<bool>(false);
    {
        asio::io_context io;
        struct Sentinel {
            std::shared_ptr<bool> gone;
            ~Sentinel() { *gone = true; }
        };
        auto owner = [](std::shared_ptr<Doorbell> bell, std::shared_ptr<Sentinel>) -> asio::awaitable<void> {
            co_await bell->async_wait(async_support::use_awaitable_with_error_code);
            ADD_FAILURE() << "the wait should never end";
        };
        asio::co_spawn(io, owner(std::make_shared<Doorbell>(), std::make_shared<Sentinel>(frame_gone)), asio::detached);
        io.poll();
        EXPECT_FALSE(*frame_gone);
    }
    EXPECT_TRUE(*frame_gone);
}

}  // namespace
}  // namespace async_support
