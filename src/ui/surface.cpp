/*
 * Draws one frame of the folding window. draw_window fills the viewport with a borderless
 * see-through window, paints the surface and dialogs into it, then opens the pet as a separate
 * window, and gathers every user action in the one UiActions it returns. The fold value, eased,
 * drives all geometry, so the surface and the toolbar plate grow out of the fixed corner (652,
 * 757) as b goes from 0 to 1. SurfaceState carries the dial, drag and pet memory from one frame to
 * the next.
 */
#include "ui/surface.hpp"

#include <algorithm>

#include "ui/artwork.hpp"
#include "ui/folder_row.hpp"
#include "ui/dialogs.hpp"
#include "ui/plain_frame.hpp"

namespace kavri::ui {
namespace {

using app::AppPhase;

ImVec2 add(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }

// Indexed by row number, in step with row_tops and row_heights; the distinct ids keep the three
// child windows apart.
constexpr const char* row_ids[3] = {"##row-title", "##row-request", "##row-main"};

// Places row index at min as a row_width by row_heights[index] child. Index 0 is the title row, 1
// the request row, and any other the main panel followed by the folder row.
void draw_row(int index, ImVec2 min, app::App& app, app::UiActions& actions, SurfaceState& state,
              PanelContext& context, bool dialogs) {
    ImGui::SetCursorScreenPos(min);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, row_margin);
    // A frame without fill or stroke; its contents are 484 − 2 × 17 = 450 wide.
    ImGui::BeginChild(row_ids[index], ImVec2(row_width, row_heights[index]), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                          ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoBackground);
    // Padding is read when the child begins, so it is popped at once and the nested scroll child
    // keeps the default padding.
    ImGui::PopStyleVar();
    switch (index) {
        case 0:
            draw_title_row(app, actions, state.drag, dialogs);
            break;
        case 1:
            draw_request_row(app, actions, context);
            break;
        default: {
            // The main panel scrolls in exactly 328 points (the row less its
            // margins and the 48 points of the folder row), whatever it holds.
            ImGui::BeginChild("##main-scroll", ImVec2(0, main_scroll_height), false, ImGuiWindowFlags_NoBackground);
            draw_main_panel(app, actions, context);
            // When the content overflows, this lies below the visible bottom and no extra drag
            // region is added.
            const float bottom = ImGui::GetCursorScreenPos().y;
            const ImVec2 visible_min = ImGui::GetWindowPos();
            const ImVec2 visible_max = add(visible_min, ImGui::GetWindowSize());
            // The empty part below the panel's content drags the window too.
            if (!dialogs && bottom < visible_max.y) {
                window_drag_region("##drag-main-empty", ImVec2(visible_min.x, bottom), visible_max, state.drag,
                                   actions);
            }
            ImGui::EndChild();
            draw_folder_row(app, actions, context);
            break;
        }
    }
    ImGui::EndChild();
}

}  // namespace

// Smoothstep: 0 and 1 map to themselves with zero slope, 0.5 stays 0.5 and 0.25 gives 0.15625, so
// the fold starts and ends slowly.
float ease(float v) { return v * v * (3 - 2 * v); }

// At b = 1 the top-left is (652 − 638, 757 − 745) = (14, 12); at b = 0 it coincides with
// surface_corner.
ImVec2 surface_min(float b) {
    return ImVec2(surface_corner.x - surface_size.x * b, surface_corner.y - surface_size.y * b);
}

// The top stays at 763 while the left slides from 652 to 33, and at b = 1 the plate is 600 × 104,
// ending at (633, 867).
ImVec2 toolbar_plate_min(float b) { return ImVec2(652 - 619 * b, 763); }
ImVec2 toolbar_plate_max(float b) { return ImVec2(652 - 619 * b + 600 * b, 763 + 104 * b); }

void draw_main_surface(app::App& app, app::UiActions& actions, SurfaceState& state, PanelContext& context) {
    // Clamped because ease leaves [0, 1] above 1: ease(1.2) gives 0.864.
    const float v = std::min(app.window.fold, 1.0f);
    if (v <= 0.001f) return;  // folded: only the pet remains
    const float b = ease(v);
    const ImVec2 origin = ImGui::GetMainViewport()->Pos;
    const ImVec2 s = add(origin, surface_min(b));
    const ImVec2 e = add(origin, surface_corner);
    // Suppresses every drag region this frame, and the title row gets the same flag.
    const bool dialogs = app.dialog_open() || context.modal_open;

    // The parts of the surface that hold no widgets drag the window.
    if (b >= 0.985f && !dialogs) {
        struct Band {
            const char* id;
            float l, t, r, btm;
        };
        // Offsets from s that cover the surface outside the rows: left to row_left 77, right from
        // 77 + 484 = 561, top to the first row at 69, bottom from 277 + 400 = 677, and gaps from
        // 69 + 92 = 161 and 169 + 100 = 269.
        static constexpr Band bands[] = {
            {"##drag-top", 0, 0, 638, 69},        {"##drag-left", 0, 69, 77, 677},
            {"##drag-right", 561, 69, 638, 677},  {"##drag-bottom", 0, 677, 638, 745},
            {"##drag-gap-1", 77, 161, 561, 169},  {"##drag-gap-2", 77, 269, 561, 277},
        };
        for (const Band& band : bands) {
            window_drag_region(band.id, ImVec2(s.x + band.l, s.y + band.t), ImVec2(s.x + band.r, s.y + band.btm),
                               state.drag, actions);
        }
    }

    // Painted before any row, so the rows and toolbar draw over the breastplate and plate.
    ImDrawList* painter = ImGui::GetWindowDrawList();
    theme::paint_breastplate(painter, s, e, b, shown_opacity(app, state.dial));
    const ImVec2 plate_min = add(origin, toolbar_plate_min(b)), plate_max = add(origin, toolbar_plate_max(b));
    theme::paint_toolbar_plate(painter, plate_min, plate_max, artwork::toolbar_plate, b);
    if (b < 0.985f) return;  // while the fold runs only the artwork moves

    for (int row = 0; row < 3; ++row) {
        draw_row(row, ImVec2(s.x + row_left, s.y + row_tops[row]), app, actions, state, context, dialogs);
    }
    // At b = 1 the toolbar spans x 87 to 579 and y 785 to 867 − 22 = 845, relative to the
    // viewport.
    draw_toolbar(app, actions, state.dial, ImVec2(plate_min.x + 54, origin.y + 785),
                 ImVec2(plate_max.x - 54, plate_max.y - 22));
}

// An index outside the decoded frames, negatives included, skips the pet window for this frame.
void show_pet(const app::App& app, app::UiActions& actions, SurfaceState& state, double time_s) {
    const int index = app::pet_frame(app, time_s);
    if (state.pet_frames.empty()) state.pet_frames = theme::decode_pet_frames(artwork::pet_sheet_png(), "gold");
    if (index < 0 || index >= static_cast<int>(state.pet_frames.size())) return;

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // Pivot (1, 1) anchors the window's bottom-right pet_inset points inside the viewport's
    // bottom-right.
    ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x - pet_inset,
                                   viewport->Pos.y + viewport->Size.y - pet_inset),
                            ImGuiCond_Always, ImVec2(1, 1));
    ImGui::SetNextWindowSize(pet_size, ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("##pet", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar(2);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddImage(state.pet_frames[static_cast<std::size_t>(index)].id, at,
                                         add(at, pet_size));
    // A press that moves is a drag of the window; one that does not is a click.
    const bool clicked = ImGui::InvisibleButton("##pet-button", pet_size);
    if (ImGui::IsItemHovered()) theme::show_open_hand();
    // The latch reports pet_drag_started once per press, on the first frame a held press passes
    // ImGui's drag threshold.
    if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left) && !state.pet_drag_sent) {
        actions.pet_drag_started = true;
        state.pet_drag_sent = true;
    }
    if (clicked && !state.pet_drag_sent) actions.pet_clicked = true;
    // Cleared only after the click test, so the release that ends a drag still sees the latch and
    // reports no click.
    if (!ImGui::IsItemActive()) state.pet_drag_sent = false;
    ImGui::End();
}

app::UiActions draw_window(app::App& app, SurfaceState& state, PanelContext& context, double time_s) {
    app::UiActions actions;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    // NoBringToFrontOnFocus keeps a click on the surface from raising this window over the pet.
    ImGui::Begin("Kavri", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar(2);
    draw_main_surface(app, actions, state, context);
    draw_dialogs(app, actions);
    ImGui::End();
    // Begun after End, so the pet is a top-level window of its own and not a child of the surface.
    show_pet(app, actions, state, time_s);
    return actions;
}

}  // namespace kavri::ui
