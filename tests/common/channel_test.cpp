// The channel between threads: disconnection, bounds and wake-ups.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "common/channel.hpp"

namespace kavri {
namespace {

using namespace std::chrono_literals;

TEST(Channel, ReceiverSeesEverySenderGoneAfterDraining) {
    // With no capacity argument, both sends below succeed without any receive between them.
    auto [tx, rx] = make_channel<int>();
    {
        // Copying a sender adds a second live sender, so dropping this copy alone leaves the
        // channel connected, as senders_gone shows below.
        auto tx2 = tx;
        ASSERT_TRUE(tx2.send(1));
    }
    ASSERT_TRUE(tx.send(2));
    EXPECT_EQ(rx.try_recv(), 1);
    EXPECT_FALSE(rx.senders_gone());
    { auto gone = std::move(tx); }
    EXPECT_EQ(rx.try_recv(), 2);  // queued values survive the senders
    // Disconnected comes only once the queue is drained and every sender is gone; recv then
    // returns at once instead of blocking.
    EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
    EXPECT_EQ(rx.recv().error(), RecvError::Disconnected);
}

TEST(Channel, EmptyIsNotDisconnectedAndRecvWakesOnLastSender) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
    // While a sender lives, an empty queue reads as Empty and a bounded wait ends in Timeout,
    // never Disconnected.
    EXPECT_EQ(rx.recv_for(10ms).error(), RecvError::Timeout);
    std::jthread worker([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(20ms);
        auto drop = std::move(tx);
    });
    // recv blocks until the worker drops the last sender about 20 ms later, and that drop must
    // wake it.
    EXPECT_EQ(rx.recv().error(), RecvError::Disconnected);
}

TEST(Channel, BoundedTrySendRefusesWhenFullAndSendBlocksUntilRoom) {
    auto [tx, rx] = make_channel<int>(2);
    EXPECT_TRUE(tx.try_send(1));
    EXPECT_TRUE(tx.try_send(2));
    EXPECT_EQ(tx.try_send(3).error(), SendError::Full);
    std::atomic<bool> sent{false};
    // The thread's own sender copy blocks in send(4) because both slots of the capacity-2 queue
    // are taken.
    std::jthread blocked([&, tx = tx] {
        ASSERT_TRUE(tx.send(4));
        sent = true;
    });
    // The 30 ms pause shows the send is still waiting; one recv frees a slot, and join then proves
    // the send completed.
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(sent.load());
    EXPECT_EQ(rx.recv(), 1);
    blocked.join();
    EXPECT_TRUE(sent.load());
    EXPECT_EQ(rx.recv(), 2);
    EXPECT_EQ(rx.recv(), 4);
}

TEST(Channel, SendersSeeTheReceiverGone) {
    auto [tx, rx] = make_channel<int>(1);
    ASSERT_TRUE(tx.try_send(1));
    // With the single slot full, send(2) waits until the receiver is dropped and then returns
    // Disconnected.
    std::jthread blocked([tx = tx] { EXPECT_EQ(tx.send(2).error(), SendError::Disconnected); });
    std::this_thread::sleep_for(20ms);
    { auto gone = std::move(rx); }
    blocked.join();
    EXPECT_FALSE(tx.receiver_alive());
    EXPECT_EQ(tx.try_send(3).error(), SendError::Disconnected);
}

}  // namespace
}  // namespace kavri
