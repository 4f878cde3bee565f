/*
 * Runs each unit of work on its own std::jthread and keeps one entry per thread in a mutex-guarded
 * list inside a heap-allocated State. Threads hold a pointer to that State, and moving a Tasks
 * keeps its address the same. Each thread writes a throw to stderr and keeps it as a failure,
 * drops its work, and only then marks its entry done. start and reap move done entries out under
 * the lock and join them after releasing it. stop refuses new work, takes every entry, and asks
 * all of them to stop before joining any, so they wind down together rather than one after
 * another.
 */
#include "common/tasks.hpp"

#include <atomic>
#include <cstdio>
#include <exception>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

namespace kavri::tasks {

namespace {

// Only the newest 16 failure lines are kept; the 17th pushes out the oldest.
constexpr std::size_t kept_failures = 16;

struct Entry {
    std::string name;
    // Set by the task's thread as its last act; read by reap() (release/acquire),
    // so a finished entry joins at once.
    std::atomic<bool> done{false};
    std::jthread thread;
};

// Every stop is requested before the first join, so a slow task does not delay the others from
// seeing their stop token.
void join_all(std::list<Entry>& entries) {
    for (Entry& e : entries) e.thread.request_stop();
    for (Entry& e : entries) {
        if (e.thread.joinable()) e.thread.join();
    }
}

}  // namespace

struct Tasks::State {
    mutable std::mutex mutex;  // guards everything below
    std::list<Entry> entries;  // list: a running thread keeps a pointer to its own entry
    std::vector<std::string> failures;
    bool stopped = false;

    // Moves the finished entries out, to be joined without the lock.
    std::list<Entry> take_finished() {
        std::list<Entry> finished;
        for (auto it = entries.begin(); it != entries.end();) {
            // The next position is saved before splicing, because a spliced iterator then walks
            // the `finished` list, not `entries`.
            auto next = std::next(it);
            if (it->done.load(std::memory_order_acquire)) finished.splice(finished.end(), entries, it);
            it = next;
        }
        return finished;
    }

    // The name stays readable here because an entry is only reaped after `done` is set, which
    // comes after this call. The lock is taken only to keep the line.
    void record_failure(const std::string& name, const std::string& what) {
        std::string line = name + ": " + what;
        std::fprintf(stderr, "task failed: %s\n", line.c_str());
        std::lock_guard lock(mutex);
        if (failures.size() == kept_failures) failures.erase(failures.begin());
        failures.push_back(std::move(line));
    }
};

Tasks::Tasks() : state_(std::make_unique<State>()) {}

Tasks::~Tasks() { stop(); }

Tasks::Tasks(Tasks&& other) noexcept = default;

Status Tasks::start(std::string name, Work work) {
    // A moved-from holder has no State and refuses.
    if (!state_) return fail("tasks_stopped");
    std::list<Entry> finished;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopped) return fail("tasks_stopped");
        finished = state_->take_finished();
        // The lambda keeps a reference to this entry; std::list nodes do not move when other
        // entries are spliced out.
        Entry& entry = state_->entries.emplace_back();
        entry.name = std::move(name);
        try {
            entry.thread = std::jthread([state = state_.get(), &entry, work = std::move(work)](std::stop_token stop) mutable {
                try {
                    work(stop);
                } catch (const std::exception& e) {
                    state->record_failure(entry.name, e.what());
                } catch (...) {
                    state->record_failure(entry.name, "unknown exception");
                }
                work = nullptr;  // what the task holds (senders above all) goes before it counts as done
                entry.done.store(true, std::memory_order_release);
            });
        } catch (const std::system_error&) {
            // The thread never started, so nothing refers to the new entry. Entries already in
            // `finished` are still joined by their jthread destructors as it goes out of scope.
            state_->entries.pop_back();
            return fail("thread_start_failed");
        }
    }
    join_all(finished);
    return {};
}

void Tasks::stop() {
    if (!state_) return;
    std::list<Entry> all;
    {
        std::lock_guard lock(state_->mutex);
        // Set under the same lock that empties the list, so no later start can add an entry that
        // this stop would miss.
        state_->stopped = true;
        all.splice(all.end(), state_->entries);
    }
    // Joined without the lock, since a task that throws needs it in record_failure and would
    // otherwise deadlock.
    join_all(all);
}

std::size_t Tasks::reap() {
    if (!state_) return 0;
    std::list<Entry> finished;
    std::size_t left = 0;
    {
        std::lock_guard lock(state_->mutex);
        finished = state_->take_finished();
        // Counts only the tasks not marked done when the lock was held.
        left = state_->entries.size();
    }
    join_all(finished);
    return left;
}

std::size_t Tasks::held() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->entries.size();
}

std::vector<std::string> Tasks::failures() const {
    if (!state_) return {};
    std::lock_guard lock(state_->mutex);
    return state_->failures;
}

}  // namespace kavri::tasks
