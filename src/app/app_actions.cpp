#include "app/app_actions.hpp"

#include <fmt/format.h>

#include "app/file_actions.hpp"

namespace kavri::app {

std::string could_not_open_text(std::string_view name) { return fmt::format("Could not open {}.", name); }

bool open_with_system(const apps::AppRecord& record, const open_reveal::Launch& launch) {
    if (record.open_target) {
        // A desktop settings panel starts through its own entry.
        const std::filesystem::path target(*record.open_target);
        if (target.is_absolute() && target.extension() == ".desktop") {
            return open_reveal::launch_application(target, launch).has_value();
        }
        return open_reveal::open_item(*record.open_target, launch).has_value();
    }
    return open_reveal::launch_application(record.path, launch).has_value();
}

void open_app(App& app, const apps::AppRecord& record, const open_reveal::Launch& launch) {
    // The system pane alone does not say what to switch on there.
    if (apps::is_full_disk_access_pane(record)) app.dialogs.show_access_intro = true;
    if (!open_with_system(record, launch)) app.display.notice = could_not_open_text(record.name);
}

void show_app_results(App& app, const std::string& text, apps::AppMatches matches) {
    // An id of its own: the event never joins the tracked request's records.
    const std::string id = history::new_request_id(app.services->clock());
    const std::size_t count = matches.records.size();
    request_events(app).app_search(id, text, count);
    clear_results(app);
    app.display.result_previews.clear();
    app.request.mail_search_line.clear();
    app.display.hint.clear();
    app.display.error_detail.clear();
    app.request.last_asked.reset();
    app.display.app_results = std::move(matches.records);
    app.display.status = count == 1 ? std::string("1 app") : fmt::format("{} apps", count);
    app.display.app_results_for = text;
    app.display.phase = AppPhase::Done;
    app.window.attention = true;
    app.dialogs.focus_request = true;
}

void update_app_suggestions(App& app) {
    if (!app.runtime.app_index) return;
    // Asked every frame, so a change is seen once and not carried over.
    const bool index_changed = app.runtime.app_index->index_changed();
    if (!index_changed && app.display.request_text == app.display.app_suggestions_for) return;
    app.display.app_suggestions_for = app.display.request_text;
    app.display.app_suggestions = app.runtime.app_index->suggest_apps(app.display.request_text);
    if (app.display.app_suggestions.size() > 4) app.display.app_suggestions.resize(4);
}

void apply_app_actions(App& app, const UiActions& ui) {
    if (ui.open_app) open_app(app, *ui.open_app);
}

}  // namespace kavri::app
