#include "ui/install_dialogs.hpp"

#include <cstdio>
#include <string>

#include "common/child_process.hpp"

namespace kavri::ui {

namespace {

const std::string title = "--title=" + std::string(app::install_dialog_title);

// Runs the dialog program with these arguments (no shell) and waits; true
// when it exited 0 (the "yes" button).
bool run_dialog(const std::filesystem::path& program, std::vector<std::string> arguments) {
    child::SpawnOptions options;
    options.argv = {program.string()};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.out = child::Stdio::Null;
    options.err = child::Stdio::Null;
    auto process = child::ChildProcess::spawn(options);
    if (!process) return false;
    child::ExitStatus status = process->wait();
    return status.success();
}

}  // namespace

app::InstallDialogs install_dialogs(std::optional<std::filesystem::path> dialog_program) {
    app::InstallDialogs dialogs;
    dialogs.ask_install = [dialog_program] {
        if (!dialog_program) {
            std::fprintf(stderr, "Kavri: %s (no dialog program to ask with, so nothing was installed)\n",
                         std::string(app::install_question_text).c_str());
            return false;
        }
        return run_dialog(*dialog_program, {"--question", title, "--text=" + std::string(app::install_question_text),
                                            "--ok-label=" + std::string(app::install_button),
                                            "--cancel-label=" + std::string(app::quit_button)});
    };
    dialogs.show_install_dialog = [dialog_program](std::string_view text) {
        if (!dialog_program) {
            std::fprintf(stderr, "Kavri: %.*s\n", static_cast<int>(text.size()), text.data());
            return;
        }
        run_dialog(*dialog_program, {"--info", title, "--text=" + std::string(text)});
    };
    return dialogs;
}

}  // namespace kavri::ui
