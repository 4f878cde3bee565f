// The search folder: a folder the user picked replaces the old one only when
// the command sandbox can be set up on it, and only then is it saved.
#include "app/app.hpp"
#include "exec/sandbox.hpp"

namespace kavri::app {

namespace fs = std::filesystem;

void choose_search_folder(App& app, const fs::path& folder) {
    if (app.display.phase == AppPhase::SettingUp || app.display.phase == AppPhase::Asking ||
        app.display.phase == AppPhase::Searching || app.display.phase == AppPhase::AwaitingApproval) {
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
        std::lock_guard lock(app.runtime.document_reader->mutex);
        if (!app.runtime.document_reader->poisoned) app.runtime.document_reader->session.reset();
    }
    set_file_results(app, {}, {});
    app.display.blocked_folders.clear();
    app.runtime.access_probe_rx.reset();
    app.settings.search_root = folder;
    app.display.folder_chosen = true;
    save_config(app);
    app.display.status = "Folder locked. Kavri can only see this one.";
    app.dialogs.focus_request = true;
}

}  // namespace kavri::app
