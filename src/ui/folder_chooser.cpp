/*
 * Runs the folder choice without blocking the frame, either through the system dialog program or
 * through the in-window picker. NativeFolderDialog starts the program with its output pipes set to
 * non-blocking. Each poll gathers what those pipes hold and asks whether the child has ended, then
 * sorts the exit into chosen, cancelled or could-not-show. FolderPicker lists one folder's visible
 * sub-folders in a modal popup. FolderChooser tries the system dialog first. If the dialog cannot
 * start, or ends without showing, it opens the picker at the same start folder.
 */
#include "ui/folder_chooser.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <imgui.h>

#include "ui/theme.hpp"

#include "ui/surface.hpp"

namespace kavri::ui {
namespace fs = std::filesystem;

namespace {

// A folder path is short; anything longer is not an answer we can use.
constexpr std::size_t max_output = 64 * 1024;

// Relative paths are refused, so a dialog reply that is not absolute never counts as a choice, and
// a relative start folder is ignored.
bool is_folder(const fs::path& path) {
    std::error_code ec;
    return path.is_absolute() && fs::is_directory(path, ec);
}

}  // namespace

// ---- the system dialog ----

Result<NativeFolderDialog> NativeFolderDialog::start(const fs::path& program, const fs::path& start) {
    child::SpawnOptions options;
    // Arguments go straight to the program: no shell reads the folder name.
    options.argv = {program.string(), "--file-selection", "--directory", "--title=Choose a folder to search"};
    // Appending an empty part gives the path a trailing separator, marking it as a folder rather
    // than a file name within its parent.
    if (is_folder(start)) options.argv.push_back("--filename=" + (start / "").string());
    options.out = child::Stdio::Pipe;
    options.err = child::Stdio::Pipe;
    auto process = child::ChildProcess::spawn(options);
    if (!process) return std::unexpected(process.error());
    // Non-blocking pipes let read_available return at once when the child has written nothing, so
    // poll can run every frame.
    for (int fd : {process->stdout_fd().get(), process->stderr_fd().get()}) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return NativeFolderDialog(std::move(*process));
}

namespace {

// What the pipe holds now, up to `cap` bytes in all; past it the pipe is
// closed and the text emptied, as no folder path is that long.
void read_pipe(UniqueFd& fd, std::string& into, std::size_t cap) {
    // Loops until the pipe would block, ends, or fails. End of output closes the descriptor, so
    // later calls skip it. When nothing is available, the descriptor stays open for the next poll.
    // Crossing the cap discards all text gathered, e.g. 60 KiB held plus a 5 KiB read exceeds 64
    // KiB.
    char buffer[4096];
    while (fd.valid()) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            if (into.size() + static_cast<std::size_t>(n) > cap) {
                into.clear();
                fd.reset();
                return;
            }
            into.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n == 0) fd.reset();
            return;  // end of output, or nothing more for now
        }
    }
}

}  // namespace

void NativeFolderDialog::read_available() {
    read_pipe(process_.stdout_fd(), output_, max_output);
    read_pipe(process_.stderr_fd(), errors_, max_output);
}

// Once the dialog has left Running, the result stays fixed and the child is not touched again.
NativeFolderDialog::State NativeFolderDialog::poll() {
    if (state_ != State::Running) return state_;
    read_available();
    auto status = process_.try_wait();
    if (!status) return state_;
    // Reads a second time after the exit, because output written just before the child ended may
    // not have been read yet.
    read_available();
    std::string text = output_;
    // Drops one trailing newline, e.g. "/home/a\n" becomes "/home/a"; any other whitespace is kept
    // and would fail the folder check.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (status->success() && !text.empty() && is_folder(text)) {
        chosen_ = fs::path(text);
        state_ = State::Chosen;
    } else if (status->success() || (status->signal == 0 && status->code == 1 &&
                                     errors_.find("cannot open display") == std::string::npos)) {
        // 1 is its Cancel; GTK exits 1 as well when it cannot open the
        // display, and says so.
        state_ = State::Cancelled;
    } else {
        // Any other exit, a signal, or a code 1 carrying the display message sends the chooser to
        // the in-window picker.
        state_ = State::CouldNotShow;
    }
    return state_;
}

// ---- the in-window picker ----

void FolderPicker::enter(const fs::path& folder) {
    folder_ = folder;
    subfolders_.clear();
    std::error_code ec;
    // A failure to open or advance the listing simply ends it, leaving whatever was gathered so
    // far, possibly nothing.
    for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        std::error_code type_ec;
        if (!it->is_directory(type_ec)) continue;
        subfolders_.push_back(std::move(name));
        // The cap applies in directory order, so a folder with more than 2000 sub-folders shows an
        // arbitrary 2000, sorted only afterwards.
        if (subfolders_.size() >= max_entries) break;
    }
    std::sort(subfolders_.begin(), subfolders_.end());
}

void FolderPicker::open(const fs::path& start) {
    // An invalid or relative start falls back to the filesystem root.
    enter(is_folder(start) ? start : fs::path("/"));
    open_ = true;
    popup_requested_ = true;
}

std::optional<fs::path> FolderPicker::frame() {
    if (!open_) return std::nullopt;
    constexpr const char* title = "Choose a folder to search";
    // OpenPopup is deferred to the first frame(), since it must run inside an ImGui frame and
    // open() may be called outside one.
    if (popup_requested_) {
        ImGui::OpenPopup(title);
        popup_requested_ = false;
    }
    // Over the breastplate's rows, as the other dialogs: the window also holds
    // the toolbar and the pet, which a dialog centred on the window would
    // cover. A smaller window (folded) gets the picker over all of it.
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 surface = surface_min(1.0f);
    ImVec2 min(surface.x + row_left, surface.y + row_tops[0]);
    ImVec2 size(row_width, row_tops[2] + row_heights[2] - row_tops[0]);
    // If the rows' area does not fit in the viewport, the picker covers the whole viewport
    // instead.
    if (min.x + size.x > viewport->Size.x || min.y + size.y > viewport->Size.y) {
        min = ImVec2(0, 0);
        size = viewport->Size;
    }
    ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + min.x, viewport->Pos.y + min.y), ImGuiCond_Always);
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);
    std::optional<fs::path> chosen;
    // When the popup is not showing, e.g. closed by ImGui itself, the picker marks itself closed
    // and returns nothing.
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove)) {
        open_ = false;
        return std::nullopt;
    }
    ImGui::TextWrapped("%s", folder_.string().c_str());
    ImGui::BeginDisabled(folder_ == folder_.root_path());
    if (theme::button("Up one folder")) enter(folder_.parent_path());
    ImGui::EndDisabled();
    ImGui::Separator();
    // Reserves space below the list for the button row, so the scrolling child never pushes the
    // buttons out of the popup.
    const float buttons_height = ImGui::GetFrameHeightWithSpacing() + ImGui::GetStyle().ItemSpacing.y;
    if (ImGui::BeginChild("subfolders", ImVec2(0, -buttons_height), true)) {
        if (subfolders_.empty()) ImGui::TextDisabled("No folders inside.");
        std::optional<std::string> entered;
        for (const std::string& name : subfolders_) {
            if (ImGui::Selectable(name.c_str())) entered = name;
        }
        // Entering after the loop avoids changing subfolders_ while it is being iterated.
        if (entered) enter(folder_ / *entered);
    }
    ImGui::EndChild();
    if (theme::button("Choose this folder")) {
        chosen = folder_;
        open_ = false;
    }
    ImGui::SameLine();
    if (theme::button("Cancel") || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) open_ = false;
    if (!open_) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return chosen;
}

// ---- either ----

void FolderChooser::open(const fs::path& start) {
    // Returns early so a second request cannot start another dialog process or reset the open
    // picker.
    if (is_open()) return;
    if (native_program_) {
        // Kept for the fallback in frame(), which needs the start folder after the dialog has
        // failed.
        start_ = start;
        if (auto dialog = NativeFolderDialog::start(*native_program_, start)) {
            native_.emplace(std::move(*dialog));
            return;
        }
    }
    picker_.open(start);
}

std::optional<fs::path> FolderChooser::frame() {
    if (native_) {
        switch (native_->poll()) {
            case NativeFolderDialog::State::Running:
                return std::nullopt;
            case NativeFolderDialog::State::Chosen: {
                fs::path chosen = native_->chosen();
                native_.reset();
                return chosen;
            }
            case NativeFolderDialog::State::Cancelled:
                native_.reset();
                return std::nullopt;
            // No return here: the picker opened just now is drawn in this same frame through the
            // call below.
            case NativeFolderDialog::State::CouldNotShow:
                native_.reset();
                picker_.open(start_);
                break;
        }
    }
    return picker_.frame();
}

}  // namespace kavri::ui
