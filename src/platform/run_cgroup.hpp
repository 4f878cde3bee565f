// A memory cgroup per sandboxed run, so the run's processes together cannot
// take more than a set share of the machine, however many there are. Made
// under this process's own cgroup: cgroup v2 when its hierarchy offers the
// memory controller here, else the v1 memory hierarchy where that is
// mounted. Where neither can be made (no rights, no controller), `make`
// gives none and the caller falls back to per-process limits.
//
//   auto cgroup = run_cgroup::RunCgroup::make(run_cgroup::run_memory_cap());
//   // in the child, between fork and exec:
//   run_cgroup::join(cgroup->procs_path());
//   // after the run:
//   if (cgroup->oom_kills() > 0) ...   // a process was killed at the cap
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kavri::run_cgroup {

enum class Version { V1, V2 };

// The cap on one run's memory: a quarter of physical memory, at most 4 GiB
// (4 GiB when the size is unknown).
std::uint64_t run_memory_cap(std::uint64_t physical_bytes);
std::uint64_t run_memory_cap();

class RunCgroup {
public:
    // A fresh cgroup holding no process, its memory (and swap) capped at
    // `limit_bytes`; none when this process may not make one.
    static std::optional<RunCgroup> make(std::uint64_t limit_bytes);
    // The same under a given parent folder of a given version (tests).
    static std::optional<RunCgroup> make_in(const std::filesystem::path& parent, Version version,
                                            std::uint64_t limit_bytes);

    RunCgroup(RunCgroup&& other) noexcept;
    RunCgroup& operator=(RunCgroup&& other) noexcept;
    RunCgroup(const RunCgroup&) = delete;
    RunCgroup& operator=(const RunCgroup&) = delete;
    // Removes the folder; its processes must be gone by then (a few tries
    // while the kernel finishes freeing them).
    ~RunCgroup();

    const std::filesystem::path& folder() const { return folder_; }
    Version version() const { return version_; }
    // The cgroup.procs file, as a C string the child can use after fork.
    const char* procs_path() const { return procs_.c_str(); }
    // Processes the kernel killed for reaching the cap so far.
    std::uint64_t oom_kills() const;

private:
    RunCgroup(std::filesystem::path folder, Version version);
    std::filesystem::path folder_;
    std::string procs_;
    Version version_ = Version::V2;
};

// Moves the calling process into the cgroup whose cgroup.procs is at
// `procs_path`: 0, or the errno. Async-signal-safe.
int join(const char* procs_path) noexcept;

}  // namespace kavri::run_cgroup
