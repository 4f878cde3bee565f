// The task holder: answers, stop and join, reaping, and a task that throws.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "common/tasks.hpp"

namespace kavri {
namespace {

using namespace std::chrono_literals;

std::size_t threads_now() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// Waits (generously) until the process is back to `count` threads.
bool threads_back_to(std::size_t count) {
    for (int i = 0; i < 1000; ++i) {
        if (threads_now() == count) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(Tasks, AnswersArriveOnTheirOwnReceivers) {
    tasks::Tasks tasks;
    std::vector<Receiver<int>> answers;
    for (int i = 0; i < 8; ++i) {
        auto rx = tasks.ask("square", [i](std::stop_token) { return i * i; });
        ASSERT_TRUE(rx) << rx.error();
        answers.push_back(std::move(*rx));
    }
    for (int i = 0; i < 8; ++i) {
        auto got = answers[i].recv_for(30s);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, i * i);
        EXPECT_EQ(answers[i].recv_for(30s).error(), RecvError::Disconnected) << "one answer per task";
    }
    EXPECT_TRUE(tasks.failures().empty());
}

TEST(Tasks, StopAsksEveryTaskToStopAndJoinsThem) {
    const std::size_t before = threads_now();
    std::atomic<int> ended{0};
    {
        tasks::Tasks tasks;
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(tasks.start("wait for stop", [&ended](std::stop_token stop) {
                while (!stop.stop_requested()) std::this_thread::sleep_for(2ms);
                ++ended;
            }));
        }
        // One ends by itself; the holder's destructor has to stop the other.
        tasks::Tasks second;
        ASSERT_TRUE(second.start("wait for stop", [&ended](std::stop_token stop) {
            while (!stop.stop_requested()) std::this_thread::sleep_for(2ms);
            ++ended;
        }));
        EXPECT_EQ(threads_now(), before + 4);

        tasks.stop();
        EXPECT_EQ(ended.load(), 3) << "stop() returns only once every task has ended";
        EXPECT_EQ(tasks.held(), 0u);
        tasks.stop();  // again: nothing left to do

        Status late = tasks.start("late", [](std::stop_token) {});
        ASSERT_FALSE(late);
        EXPECT_EQ(late.error(), "tasks_stopped");
    }
    EXPECT_EQ(ended.load(), 4) << "the destructor stops and joins too";
    EXPECT_EQ(threads_now(), before);
}

TEST(Tasks, FinishedTasksAreJoinedSoTheHolderDoesNotGrow) {
    const std::size_t before = threads_now();
    tasks::Tasks tasks;
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(tasks.start("quick", [](std::stop_token) {}));
    // Every body has returned once the threads are gone from the process.
    ASSERT_TRUE(threads_back_to(before));
    // Each start joins those ended before it; the newest waits for the next start.
    EXPECT_GE(tasks.held(), 1u);

    // A start joins the finished ones before holding the new one.
    std::atomic<bool> release{false};
    ASSERT_TRUE(tasks.start("held", [&release](std::stop_token stop) {
        while (!release && !stop.stop_requested()) std::this_thread::sleep_for(2ms);
    }));
    EXPECT_EQ(tasks.held(), 1u);
    EXPECT_EQ(tasks.reap(), 1u) << "a running task is not reaped";

    release = true;
    ASSERT_TRUE(threads_back_to(before));
    EXPECT_EQ(tasks.reap(), 0u);
    EXPECT_EQ(tasks.held(), 0u);
}

TEST(Tasks, ATaskThatThrowsLosesItsAnswerAndIsReported) {
    tasks::Tasks tasks;
    auto thrown = tasks.ask("reader", [](std::stop_token) -> int { throw std::runtime_error("bad bytes"); });
    auto odd = tasks.ask("odd", [](std::stop_token) -> int { throw 7; });
    ASSERT_TRUE(thrown);
    ASSERT_TRUE(odd);
    EXPECT_EQ(thrown->recv_for(30s).error(), RecvError::Disconnected);
    EXPECT_EQ(odd->recv_for(30s).error(), RecvError::Disconnected);
    tasks.stop();  // joined: both reports are in

    std::vector<std::string> failures = tasks.failures();
    ASSERT_EQ(failures.size(), 2u);
    std::sort(failures.begin(), failures.end());
    EXPECT_EQ(failures[0], "odd: unknown exception");
    EXPECT_EQ(failures[1], "reader: bad bytes");

    // The process and other holders go on.
    tasks::Tasks next;
    auto fine = next.ask("fine", [](std::stop_token) { return std::string("still here"); });
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->recv_for(30s).value_or(""), "still here");
}

TEST(Tasks, AMovedHolderKeepsItsTasksAndTheOldOneStartsNothing) {
    std::atomic<bool> stopped{false};
    tasks::Tasks first;
    ASSERT_TRUE(first.start("wait for stop", [&stopped](std::stop_token stop) {
        while (!stop.stop_requested()) std::this_thread::sleep_for(2ms);
        stopped = true;
    }));
    tasks::Tasks moved(std::move(first));
    EXPECT_EQ(moved.held(), 1u);
    EXPECT_FALSE(first.start("after move", [](std::stop_token) {}));  // NOLINT(bugprone-use-after-move)
    first.stop();
    EXPECT_FALSE(stopped.load()) << "stopping the emptied holder touches nothing";
    moved.stop();
    EXPECT_TRUE(stopped.load());
}

}  // namespace
}  // namespace kavri
