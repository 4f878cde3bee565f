/*
 * Draws application results as a grid of tiles, four per row, each with an icon and a name wrapped
 * to at most two lines and a right-click menu, plus a flowing row of suggestion buttons while the
 * user types. Icons come from the app index through the shared texture cache, which stops taking
 * new app icons at max_app_icons, after which a placeholder square is painted. Opening an app and
 * revealing its path are recorded in UiActions for the caller to act on; copying a path goes
 * straight to the clipboard.
 */
#include "ui/app_tiles.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <fmt/format.h>

#include "common/text.hpp"
#include "history/usage.hpp"
#include "ui/panel_look.hpp"
#include "ui/text_fit.hpp"

namespace kavri::ui {
namespace {

namespace fs = std::filesystem;

// Used both between tiles in a row and, as pushed item spacing, between rows.
constexpr float tile_gap = 10;
constexpr float suggestion_icon_size = 22;
// A single multi-byte UTF-8 character, measured by text_width like any other text.
constexpr std::string_view ellipsis = "…";

// Measures the text on one line: FLT_MAX width and a wrap width of 0 mean no wrapping.
float text_width(const ImFont* font, float size, std::string_view text) {
    return font->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size()).x;
}

// Only ASCII spaces are trimmed, not tabs or other white space.
std::string_view trim_spaces(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// The border is inset by half its width so the stroke stays inside the tile; strong (hovered or
// focused) uses the hovered border's colour and width.
void paint_tile(ImDrawList* draw, ImVec2 min, ImVec2 max, bool strong) {
    draw->AddRectFilled(min, max, look::u32(theme::card.fill), theme::card.radius);
    const float border = strong ? theme::card.border_hovered_width : theme::card.border_width;
    draw->AddRect(ImVec2(min.x + border / 2, min.y + border / 2), ImVec2(max.x - border / 2, max.y - border / 2),
                  look::u32(strong ? theme::card.border_hovered : theme::card.border), theme::card.radius, 0, border);
}

// The phases in which draw_typing_suggestions may show its row.
bool idle_phase(app::AppPhase phase) {
    return phase == app::AppPhase::Idle || phase == app::AppPhase::Done || phase == app::AppPhase::Blocked ||
           phase == app::AppPhase::Error;
}

// ImGui adds item spacing after the Dummy anyway, so subtracting it makes the total gap equal
// points; when the spacing already exceeds points, the dummy is zero high.
void space(float points) { ImGui::Dummy(ImVec2(0, std::max(points - ImGui::GetStyle().ItemSpacing.y, 0.0f))); }

}  // namespace

// Four tiles and three gaps fill the width, floored to whole points: 430 gives (430 - 30) / 4 =
// 100; 300 gives 67.5, floored to 67, raised to the 72 minimum.
float app_tile_width(float available_width) {
    return std::max(std::floor((available_width - 3 * tile_gap) * 0.25f), 72.0f);
}

// Returns no lines for a blank name, one when it fits, and otherwise two, the second cut with an
// ellipsis when needed; words past the second line are dropped.
std::vector<std::string> wrap_app_name(const ImFont* font, float size, std::string_view name, float width) {
    std::string_view rest = trim_spaces(name);
    if (rest.empty()) return {};
    if (text_width(font, size, rest) <= width) return {std::string(rest)};
    // The first line takes whole words while they fit; a word longer than a
    // line is broken inside.
    std::size_t end = 0;
    // Example: for "Visual Studio Code" where "Visual Studio" fits but the whole name does not,
    // end stops at 13 and "Code" becomes the second line.
    for (std::size_t from = 0;;) {
        const std::size_t space = rest.find(' ', from);
        const std::size_t word_end = space == std::string_view::npos ? rest.size() : space;
        if (text_width(font, size, rest.substr(0, word_end)) > width) break;
        end = word_end;
        if (space == std::string_view::npos) break;
        from = space + 1;
    }
    // No first word fits, so the line is cut inside that word at the widest prefix that fits.
    if (end == 0) end = text_fit::fitting_prefix(font, size, rest, width);
    // Not even one character fits: one whole UTF-8 character is taken anyway so the first line is
    // never empty; the max with 1 guards a zero byte count.
    if (end == 0) {
        unsigned int c = 0;
        end = static_cast<std::size_t>(std::max(ImTextCharFromUtf8(&c, rest.data(), rest.data() + rest.size()), 1));
    }
    std::vector<std::string> lines{std::string(trim_spaces(rest.substr(0, end)))};
    const std::string_view second = trim_spaces(rest.substr(end));
    if (second.empty()) return lines;
    if (text_width(font, size, second) <= width) {
        lines.emplace_back(second);
    } else {
        // The second line leaves room for the ellipsis, then the fitting prefix is trimmed of
        // trailing spaces before the ellipsis is added.
        const float room = std::max(width - text_width(font, size, ellipsis), 0.0f);
        std::string cut(trim_spaces(second.substr(0, text_fit::fitting_prefix(font, size, second, room))));
        lines.push_back(cut + std::string(ellipsis));
    }
    return lines;
}

// A null index yields no icon; the cache key is the bundle path, so each bundle is loaded at most
// once while its texture stays cached.
std::optional<theme::Texture> cached_app_icon(apps::AppIndex* index, const fs::path& bundle) {
    if (index == nullptr) return std::nullopt;
    const std::string cache_id = "app-icon:" + bundle.native();
    if (std::optional<theme::Texture> cached = theme::find_cached_texture(cache_id)) return cached;
    // Once the app-icon count reaches max_app_icons, uncached bundles get no texture and the tile
    // paints its placeholder.
    if (theme::cached_texture_count(app_icon_texture) >= max_app_icons) return std::nullopt;
    std::optional<apps::IconImage> image = index->icon(bundle);
    // Images whose buffer does not hold exactly width × height × 4 bytes are rejected, e.g. 32 ×
    // 32 needs 4096.
    if (!image || image->width <= 0 || image->height <= 0 ||
        image->rgba.size() != static_cast<std::size_t>(image->width) * image->height * 4) {
        return std::nullopt;
    }
    Pixels pixels{image->width, image->height, std::move(image->rgba)};
    return theme::cached_texture(cache_id, app_icon_texture, pixels);
}

// Settings panes are described by name; other apps show their full path.
std::string app_tile_hover(const apps::AppRecord& record) {
    if (record.is_pane()) return fmt::format("Open {} in System Settings", text::to_valid_utf8(record.name));
    return text::to_valid_utf8(record.path.native());
}

std::string suggestion_hover(const apps::AppRecord& record) {
    return fmt::format("Open {}", text::to_valid_utf8(record.name));
}

AppTileResponse draw_app_row(const apps::AppRecord& record, std::optional<theme::Texture> icon, float tile_width) {
    AppTileResponse response;
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + tile_width, min.y + app_tile_height);
    // The button is submitted before the visibility check so a scrolled-away tile still takes its
    // space and still answers the keyboard.
    response.clicked = ImGui::InvisibleButton("app-tile", ImVec2(tile_width, app_tile_height));
    response.clicked = response.clicked || look::keyboard_activated();
    response.hovered = ImGui::IsItemHovered();
    const bool focused = ImGui::IsItemFocused();
    const std::string name = text::to_valid_utf8(record.name);
    if (response.hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        look::hover_text(app_tile_hover(record));
    }
    // Scrolled out of view: the space is taken, nothing is painted.
    if (!ImGui::IsRectVisible(min, max)) return response;

    ImDrawList* draw = ImGui::GetWindowDrawList();
    paint_tile(draw, min, max, response.hovered || focused);
    const float centre = min.x + tile_width / 2;
    // The icon square is centred horizontally, six points below the tile's top.
    const ImVec2 square_min(centre - app_icon_size / 2, min.y + 6);
    const ImVec2 square_max(square_min.x + app_icon_size, square_min.y + app_icon_size);
    if (icon && icon->id) {
        draw->AddImage(icon->id, square_min, square_max);
    } else {
        // Without a texture, a rounded square inset by six points stands in for the icon.
        draw->AddRectFilled(ImVec2(square_min.x + 6, square_min.y + 6), ImVec2(square_max.x - 6, square_max.y - 6),
                            look::u32(app_placeholder_fill), 12);
    }
    const ImFont* font = theme::font(app_name_size);
    float y = square_max.y + 4;
    // The name wraps to the tile width less four points each side; each line is centred and
    // rounded to a whole point.
    for (const std::string& line : wrap_app_name(font, app_name_size, name, tile_width - 8)) {
        const float width = text_width(font, app_name_size, line);
        draw->AddText(font, app_name_size, ImVec2(std::round(centre - width / 2), y), look::u32(theme::card.ink),
                      line.c_str());
        y += app_name_size + 1;
    }
    return response;
}

void app_tile_menu(const apps::AppRecord& record, app::UiActions& actions) {
    // The popup is attached to the last item, the tile's invisible button, and opens on
    // right-click; settings panes offer only Open.
    if (!ImGui::BeginPopupContextItem("app-menu")) return;
    look::TextSize size(theme::small_size);
    if (ImGui::MenuItem("Open")) {
        actions.open_app = record;
        ImGui::CloseCurrentPopup();
    }
    if (!record.is_pane()) {
        if (ImGui::MenuItem("Show in Finder")) {
            actions.reveal_path = record.path.string();
            ImGui::CloseCurrentPopup();
        }
        if (ImGui::MenuItem("Copy path")) {
            ImGui::SetClipboardText(text::to_valid_utf8(record.path.native()).c_str());
            ImGui::CloseCurrentPopup();
        }
    }
    ImGui::EndPopup();
}

void draw_app_results(const app::App& app, std::span<const apps::AppRecord> records, float tile_width,
                      app::UiActions& actions) {
    for (std::size_t i = 0; i < records.size(); ++i) {
        const apps::AppRecord& record = records[i];
        // The tile_gap spacing keeps the gap between tiles equal to the pushed spacing between
        // rows.
        if (i > 0) ImGui::SameLine(0, tile_gap);
        // The index keeps each tile's "app-tile" and "app-menu" ids distinct within the row.
        ImGui::PushID(static_cast<int>(i));
        // The rows' spacing, but not the menu's.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(tile_gap, tile_gap));
        const AppTileResponse response =
            draw_app_row(record, cached_app_icon(app.runtime.app_index.get(), record.path), tile_width);
        ImGui::PopStyleVar();
        app_tile_menu(record, actions);
        if (response.clicked) actions.open_app = record;
        ImGui::PopID();
    }
}

void draw_apps_section(const app::App& app, app::UiActions& actions) {
    if (app.display.app_results.empty()) return;
    const float tile_width = app_tile_width(ImGui::GetContentRegionAvail().x);
    ImGui::PushID("apps");
    const std::span<const apps::AppRecord> all(app.display.app_results);
    // Rows of at most four: 10 results give rows of 4, 4 and 2, each under its own id.
    for (std::size_t first = 0; first < all.size(); first += 4) {
        ImGui::PushID(static_cast<int>(first / 4));
        draw_app_results(app, all.subspan(first, std::min<std::size_t>(4, all.size() - first)), tile_width,
                         actions);
        ImGui::PopID();
    }
    ImGui::PopID();
}

void open_item_row(const std::vector<apps::AppRecord>& suggestions, const app::App& app, app::UiActions& actions) {
    look::TextSize size(theme::small_size);
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::PushID("suggestions");
    for (std::size_t i = 0; i < suggestions.size(); ++i) {
        const apps::AppRecord& record = suggestions[i];
        const std::string name = text::to_valid_utf8(record.name);
        const std::optional<theme::Texture> icon = cached_app_icon(app.runtime.app_index.get(), record.path);
        const bool with_icon = icon && icon->id;
        // A button without an icon is sized for its name alone.
        const float icon_room = with_icon ? suggestion_icon_size + style.ItemInnerSpacing.x : 0;
        const ImVec2 button(icon_room + ImGui::CalcTextSize(name.c_str()).x + 2 * style.FramePadding.x,
                            std::max(ImGui::GetFrameHeight(), suggestion_icon_size + 4));
        if (i > 0) {
            ImGui::SameLine();
            // The buttons flow: one that would pass the content region's right edge starts a new
            // line.
            if (ImGui::GetCursorPosX() + button.x > ImGui::GetWindowContentRegionMax().x) ImGui::NewLine();
        }
        ImGui::PushID(static_cast<int>(i));
        // The name sits at the right end; the icon fills the room left of it.
        ImGui::PushStyleVar(ImGuiStyleVar_ButtonTextAlign, ImVec2(1, 0.5f));
        bool clicked = theme::button(name.c_str(), button);
        ImGui::PopStyleVar();
        clicked = clicked || look::keyboard_activated();
        if (with_icon) {
            // The icon is drawn over the button after it is submitted, at the left padding and
            // centred vertically.
            const ImVec2 at = ImGui::GetItemRectMin();
            const float top = at.y + (button.y - suggestion_icon_size) / 2;
            ImGui::GetWindowDrawList()->AddImage(
                icon->id, ImVec2(at.x + style.FramePadding.x, top),
                ImVec2(at.x + style.FramePadding.x + suggestion_icon_size, top + suggestion_icon_size));
        }
        look::hover_text(suggestion_hover(record));
        if (clicked) actions.open_app = record;
        ImGui::PopID();
    }
    ImGui::PopID();
}

void draw_typing_suggestions(const app::App& app, app::UiActions& actions) {
    if (!idle_phase(app.display.phase) || app.display.app_suggestions.empty()) return;
    // The row is hidden while the app results shown already answer the same request text, compared
    // without surrounding white space.
    if (usage::trim_white_space(app.display.request_text) == usage::trim_white_space(app.display.app_results_for))
        return;
    space(4);
    open_item_row(app.display.app_suggestions, app, actions);
    space(8);
}

}  // namespace kavri::ui
