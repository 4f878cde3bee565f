// The memory cgroup of a run: made under this process's own cgroup where it
// may, capped, joined by a child between fork and exec, counted when the
// kernel kills at the cap, and gone with its owner.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "common/child_process.hpp"
#include "platform/run_cgroup.hpp"

namespace kavri {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int join_hook(void* procs) noexcept { return run_cgroup::join(static_cast<const char*>(procs)); }

TEST(RunCgroup, TheCapIsAQuarterOfTheMachineAndAtMostFourGiB) {
    const std::uint64_t gib = 1ULL << 30;
    EXPECT_EQ(run_cgroup::run_memory_cap(24 * gib), 4 * gib);
    EXPECT_EQ(run_cgroup::run_memory_cap(8 * gib), 2 * gib);
    EXPECT_EQ(run_cgroup::run_memory_cap(0), 4 * gib);
}

TEST(RunCgroup, AChildJoinsItAndMeetsTheCap) {
    auto cgroup = run_cgroup::RunCgroup::make(64ULL << 20);
    if (!cgroup) GTEST_SKIP() << "this process may not make a memory cgroup here";
    const fs::path folder = cgroup->folder();
    const std::string limit_file =
        cgroup->version() == run_cgroup::Version::V2 ? "memory.max" : "memory.limit_in_bytes";
    EXPECT_EQ(read_file(folder / limit_file), std::to_string(64ULL << 20) + "\n");
    EXPECT_EQ(cgroup->oom_kills(), 0u);

    // A child that joins before exec and touches 256 MiB is killed at 64 MiB.
    const std::string procs = cgroup->procs_path();
    child::SpawnOptions o;
    o.argv = {"/usr/bin/python3", "-c", "b = bytearray(256 << 20); print('done')"};
    o.pre_exec = join_hook;
    o.pre_exec_context = const_cast<char*>(procs.c_str());
    auto proc = child::ChildProcess::spawn(o);
    ASSERT_TRUE(proc) << proc.error();
    std::string out = child::read_all(proc->stdout_fd().get(), 1024);
    child::ExitStatus status = proc->wait();
    EXPECT_EQ(out, "");
    EXPECT_EQ(status.signal, SIGKILL);
    EXPECT_EQ(cgroup->oom_kills(), 1u);

    cgroup.reset();
    EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace kavri
