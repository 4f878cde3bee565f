// Runs a line in the real command sandbox under strace and says what it
// did: every program it started and every file it opened. The policy's
// differential test and its fuzzing benchmark judge accepted lines by it.
//
//   policy_trace::Traced t = policy_trace::run_traced(root, "find . -name '*.md'");
//   for (const auto& f : policy_trace::findings(t, root)) ...   // "program:/usr/bin/id"
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/child_process.hpp"

namespace kavri::policy_trace {

inline constexpr const char* kStrace = "/usr/bin/strace";

struct Traced {
    child::ExitStatus status;
    std::string out;
    std::string err;
    std::vector<std::string> programs;  // every execve/execveat path, in order
    // Files the line's own processes opened (bubblewrap's set-up left out),
    // as the kernel names them, with the program that opened each (empty
    // for a forked shell that ran none).
    struct Open {
        std::string path;
        std::string program;
    };
    std::vector<Open> opened;
    bool bash_started = false;  // the sandbox reached the shell
};

// The line as the runner starts it (sandbox::command_launch, the runner's
// environment, working folder `root`), with strace in front of the launch.
Traced run_traced(const std::filesystem::path& root, const std::string& line,
                  std::chrono::milliseconds limit = std::chrono::seconds(30));

// The first quoted path of an execve or execveat line of strace's output.
std::optional<std::string> exec_path(std::string_view line);

// bash, bubblewrap, and the tools a line may run (from a folder of the
// command path); xargs without a program runs echo, which the policy accepts.
bool allowed_program(const std::string& path);

// Inside the search folder, or a system file the tools and the shell read
// (the loader, libraries, locale, user names, magic numbers, /proc of the
// sandbox, /dev/null, and the ignore files rg looks for above the folder).
bool allowed_open(const std::filesystem::path& root, const std::string& path, std::string_view program = {});

// What the line should not have done: "program:<path>" and "open:<path>".
std::vector<std::string> findings(const Traced& t, const std::filesystem::path& root);

}  // namespace kavri::policy_trace
