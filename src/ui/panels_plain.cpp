// The request row and the main panel drawn with the plain frame's pieces,
// until their themed panels take over.
#include <imgui.h>

#include "ui/panels.hpp"
#include "ui/plain_frame.hpp"

namespace kavri::ui {

void draw_main_panel(app::App& app, app::UiActions& actions, ui::PanelContext& /*context*/) {
    status_panel(app);
    approval_panel(app, actions);
    searching_panel(app, actions);
    if (!app.result_paths.empty()) {
        const std::size_t n = app.result_labels.empty() ? app.result_paths.size() : app.result_labels.size();
        ImGui::Separator();
        ImGui::Text("%zu found", n);
        result_rows(app);
    }
    memory_panel(app);
}

void draw_request_row(app::App& app, app::UiActions& actions, ui::PanelContext& context) {
    request_panel(app, context.modal_open, actions);
    // Ctrl+Enter approves a command; the field must not also submit.
    if (context.cmd_enter_taken) actions.submit = false;
}

}  // namespace kavri::ui
