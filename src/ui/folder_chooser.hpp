// Choosing the search folder. The system's own folder dialog (zenity) when
// it is installed, run as a child without a shell; otherwise, or when it
// cannot start, a small in-window picker that lists sub-folders. Neither
// blocks the frame: the window asks each frame whether an answer came.
//
//   ui::FolderChooser chooser(child::find_program("zenity", path_variable));
//   chooser.open(start_folder);
//   ... each frame, inside the ImGui frame:
//   if (auto folder = chooser.frame()) use(*folder);
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/child_process.hpp"
#include "common/result.hpp"

namespace kavri::ui {

// The system folder dialog as a child process.
class NativeFolderDialog {
public:
    // CouldNotShow: it ended without showing a dialog (it could not open the
    // display, or failed otherwise), so the in-window picker is to ask.
    enum class State { Running, Chosen, Cancelled, CouldNotShow };

    // Starts `program --file-selection --directory` at `start`.
    static Result<NativeFolderDialog> start(const std::filesystem::path& program, const std::filesystem::path& start);

    // Never waits. Chosen only for an absolute path that names a folder.
    State poll();
    const std::filesystem::path& chosen() const { return chosen_; }

private:
    explicit NativeFolderDialog(child::ChildProcess process) : process_(std::move(process)) {}
    void read_available();

    child::ChildProcess process_;
    std::string output_;
    std::string errors_;  // its standard error, which says why it could not show
    std::filesystem::path chosen_;
    State state_ = State::Running;
};

// The in-window picker: one folder's sub-folders, hidden ones left out.
class FolderPicker {
public:
    void open(const std::filesystem::path& start);
    bool is_open() const { return open_; }
    // Draws the picker as a modal dialog; the folder once the user chose one.
    std::optional<std::filesystem::path> frame();

    // What the picker lists now (sorted by name; at most `max_entries`).
    const std::filesystem::path& folder() const { return folder_; }
    const std::vector<std::string>& subfolders() const { return subfolders_; }
    void enter(const std::filesystem::path& folder);

    static constexpr std::size_t max_entries = 2000;

private:
    std::filesystem::path folder_;
    std::vector<std::string> subfolders_;
    bool open_ = false;
    bool popup_requested_ = false;
};

class FolderChooser {
public:
    explicit FolderChooser(std::optional<std::filesystem::path> native_program)
        : native_program_(std::move(native_program)) {}

    // Does nothing while a dialog is already open.
    void open(const std::filesystem::path& start);
    bool is_open() const { return native_.has_value() || picker_.is_open(); }
    // Once per frame inside the ImGui frame; the folder once one was chosen.
    std::optional<std::filesystem::path> frame();

private:
    std::optional<std::filesystem::path> native_program_;
    std::optional<NativeFolderDialog> native_;
    std::filesystem::path start_;  // where the system dialog began, for the picker after it
    FolderPicker picker_;
};

}  // namespace kavri::ui
