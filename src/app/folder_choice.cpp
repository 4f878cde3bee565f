// The search folder: a folder the user picked replaces the old one only when
// the command sandbox can be set up on it, and only then is it saved.
#include "app/app.hpp"
#include "exec/sandbox.hpp"

namespace kavri::app {

namespace fs = std::filesystem;

void choose_search_folder(App& app, const fs::path& folder) {
    if (app.phase == AppPhase::SettingUp || app.phase == AppPhase::Asking || app.phase == AppPhase::Searching ||
        app.phase == AppPhase::AwaitingApproval) {
        return;
    }
    if (std::optional<std::string> refused = sandbox::probe_folder(folder)) {
        append_ability_log(app, "sandbox probe failed: " + *refused);
        show_error(app, "The safe search sandbox could not lock that folder.");
        return;
    }
    {
        // The document worker reads the old folder: it goes. A slot left
        // poisoned by a failed search is not touched.
        std::lock_guard lock(app.document_reader->mutex);
        if (!app.document_reader->poisoned) app.document_reader->session.reset();
    }
    set_file_results(app, {}, {});
    app.blocked_folders.clear();
    app.access_probe_rx.reset();
    app.search_root = folder;
    app.folder_chosen = true;
    save_config(app);
    app.status = "Folder locked. Kavri can only see this one.";
    app.focus_request = true;
}

}  // namespace kavri::app
