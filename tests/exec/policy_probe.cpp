// Test helper: runs one line through the whole runner (executor::run_command:
// the command policy first, then the sandbox) and prints one JSON line with
// the outcome, so the tests can run it as another user (setpriv).
//
//   exec_policy_probe ROOT LINE
#include <cstdio>
#include <string>

#include "common/json.hpp"
#include "common/paths.hpp"
#include "exec/executor.hpp"

int main(int argc, char** argv) {
    using namespace kavri;
    if (argc != 3) return 2;
    paths::set_tools_folder(std::filesystem::path(KAVRI_TOOLS_DIR));
    executor::CancelCells cancel;
    executor::CommandRun run = executor::run_command(argv[2], argv[1], {}, cancel);
    OrderedJson out;
    out["error"] = run.error.value_or("");
    out["started"] = run.started();
    out["paths"] = run.paths;
    out["stderr"] = run.stderr_text;
    std::printf("%s\n", out.dump().c_str());
    return 0;
}
