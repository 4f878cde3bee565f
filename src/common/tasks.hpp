// Tasks: the owner of a group of threads. Each task runs on a thread of its
// own and gets a stop token; stop() (and the destructor) asks every task to
// stop and joins them all, so no thread outlives its owner. Finished tasks
// are joined at the next start, so a long-lived owner does not grow with use.
// A task that throws ends alone: its answer never comes (the receiver sees
// every sender gone), and the failure is written to stderr and kept.
//
//   tasks::Tasks tasks;
//   Result<Receiver<int>> answer = tasks.ask("count", [](std::stop_token stop) { return count(stop); });
//   Status started = tasks.start("watch", [tx](std::stop_token stop) { while (!stop.stop_requested()) ...; });
//   tasks.stop();  // or let it go out of scope
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/channel.hpp"
#include "common/result.hpp"

namespace kavri::tasks {

using Work = std::move_only_function<void(std::stop_token)>;

class Tasks {
public:
    Tasks();
    ~Tasks();  // stop()
    // A moved-from holder owns nothing and starts nothing.
    Tasks(Tasks&&) noexcept;
    Tasks& operator=(Tasks&&) = delete;
    Tasks(const Tasks&) = delete;
    Tasks& operator=(const Tasks&) = delete;

    // Runs `work` on a thread of its own. Fails with "tasks_stopped" once
    // stop() ran, or "thread_start_failed" when the system has no thread to give.
    Status start(std::string name, Work work);

    // Runs `work` and sends what it returns, once, on the receiver handed back.
    template <class F>
    Result<Receiver<std::invoke_result_t<F&, std::stop_token>>> ask(std::string name, F work) {
        using Answer = std::invoke_result_t<F&, std::stop_token>;
        auto [tx, rx] = make_channel<Answer>();
        Status started = start(std::move(name), [tx = std::move(tx), work = std::move(work)](std::stop_token stop) mutable {
            (void)tx.send(work(stop));
        });
        if (!started) return std::unexpected(started.error());
        return std::move(rx);
    }

    // Asks every task to stop, joins them all, and refuses new ones. Safe to repeat.
    void stop();

    // Joins the tasks that have finished; how many are still held.
    std::size_t reap();
    // How many threads are held (running, or finished and not yet joined).
    std::size_t held() const;
    // "name: what" of each task that threw (the newest few).
    std::vector<std::string> failures() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kavri::tasks
