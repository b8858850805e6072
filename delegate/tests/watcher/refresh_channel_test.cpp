// The refresh channel: room for 8 signals, further ones dropped, nothing kept for a receiver
// that is gone, and a wait that ends once a signal is queued.
#include "watcher/refresh_channel.h"

#include "run_sync.h"

#include <gtest/gtest.h>

#include <optional>

namespace kestrune_delegate::watcher {
namespace {

using freenet_api::testing::BackgroundIo;
using freenet_api::testing::run_sync;

TEST(RefreshChannel, HoldsEightSignalsAndDropsTheRest)
{
    BackgroundIo io;
    auto [handle, receiver] = make_refresh_channel();
    EXPECT_FALSE(receiver.ready());
    const WatcherHandle copy = handle;
    for (int i = 0; i < 9; ++i) (i % 2 ? copy : handle).refresh();
    EXPECT_EQ(receiver.take_all(), 8u);
    EXPECT_EQ(receiver.take_all(), 0u);
    handle.refresh();
    EXPECT_EQ(receiver.take_all(), 1u);
}

TEST(RefreshChannel, AWaitEndsOnceASignalIsQueued)
{
    BackgroundIo io;
    auto [handle, receiver] = make_refresh_channel();
    std::thread sender([&handle] { handle.refresh(); });
    run_sync(io, receiver.wait());
    sender.join();
    EXPECT_TRUE(receiver.ready());
    run_sync(io, receiver.wait());  // a queued signal answers at once
    EXPECT_EQ(receiver.take_all(), 1u);
}

TEST(RefreshChannel, SignalsAfterTheReceiverIsGoneAreDropped)
{
    BackgroundIo io;
    auto channel = std::make_optional(make_refresh_channel());
    const WatcherHandle handle = channel->first;
    channel.reset();
    handle.refresh();  // no receiver: nothing to do, no report
}

}  // namespace
}  // namespace kestrune_delegate::watcher
