// Clock: where code that reads the time gets it, so tests can fix "now".
//
//   void expire(const Clock& clock = system_clock()) { auto now = clock.wall(); ... }
//   FixedClock fixed(std::chrono::sys_seconds{std::chrono::seconds{1'700'000'000}});
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace kavri {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point wall() const = 0;
    virtual std::chrono::steady_clock::time_point monotonic() const = 0;

    std::int64_t unix_seconds() const {
        return std::chrono::duration_cast<std::chrono::seconds>(wall().time_since_epoch()).count();
    }
    std::int64_t unix_nanos() const {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(wall().time_since_epoch()).count();
    }
};

class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point wall() const override { return std::chrono::system_clock::now(); }
    std::chrono::steady_clock::time_point monotonic() const override { return std::chrono::steady_clock::now(); }
};

// The process's real clock.
const Clock& system_clock();

// A clock that only moves when told to; safe to advance from another thread.
class FixedClock final : public Clock {
public:
    explicit FixedClock(std::chrono::system_clock::time_point wall_start)
        : wall_ns_(std::chrono::duration_cast<std::chrono::nanoseconds>(wall_start.time_since_epoch()).count()) {}

    std::chrono::system_clock::time_point wall() const override {
        return std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(wall_ns_.load())));
    }
    std::chrono::steady_clock::time_point monotonic() const override {
        return std::chrono::steady_clock::time_point(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(mono_ns_.load())));
    }
    void advance(std::chrono::nanoseconds by) {
        wall_ns_ += by.count();
        mono_ns_ += by.count();
    }

private:
    std::atomic<std::int64_t> wall_ns_;
    std::atomic<std::int64_t> mono_ns_{1'000'000'000};
};

}  // namespace kavri
