/*
 * Lays out search results as a grid of three tiles per row and turns clicks, drags and menu
 * choices into UiActions. result_display_path caps the paths at max_tiles, makes relative ones
 * absolute under the root and picks a label for each tile. draw_file_grid splits the items into
 * rows. Each tile asks the optional preview lookup for a picture, paints its card and records
 * reveal or drag requests. A file's kind comes from its upper-cased extension label matched
 * against the kind table, and the kind also picks the tile's icon.
 */
#include "ui/file_tiles.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <fmt/format.h>

#include "common/text.hpp"
#include "exec/listing_scope.hpp"
#include "ui/panel_look.hpp"
#include "ui/text_fit.hpp"

namespace kavri::ui {
namespace {

namespace fs = std::filesystem;

constexpr theme::Rgb divider_ink{205, 182, 130};
constexpr theme::Rgb extension_ink{214, 193, 142};

struct KindRow {
    FileKind kind;
    std::initializer_list<std::string_view> extensions;
};

// Searched in order, case-insensitively, against the label from extension_label, so the first row
// listing an extension decides its kind.
const KindRow kind_table[] = {
    {FileKind::Pdf, {"pdf"}},
    {FileKind::Document, {"doc", "docx", "rtf", "odt", "pages"}},
    {FileKind::Spreadsheet, {"xls", "xlsx", "xlsm", "csv", "tsv"}},
    {FileKind::Slides, {"ppt", "pptx", "pptm", "key"}},
    {FileKind::Image, {"jpg", "jpeg", "png", "gif", "webp", "heic", "heif", "tif", "tiff", "bmp", "svg", "ico",
                       "avif", "jpe", "jfif", "jxl", "hif", "dng", "cr2", "cr3", "crw", "nef", "nrw", "arw", "srf",
                       "sr2", "raf", "orf", "rw2", "pef", "srw", "3fr", "erf", "kdc", "mrw", "rwl", "x3f", "iiq"}},
    {FileKind::Video, {"mov", "mp4", "m4v", "mkv", "avi", "webm", "wmv", "flv", "mpg", "mpeg", "3gp", "3g2", "mts",
                       "m2ts", "ogv", "vob"}},
    {FileKind::Audio, {"mp3", "m4a", "m4b", "aac", "wav", "aif", "aiff", "caf", "flac", "ogg", "oga", "opus", "wma",
                       "amr"}},
    {FileKind::Archive, {"zip", "tar", "gz", "7z"}},
};

// Both the icon's side and the offset of the name and folder lines to its right.
constexpr float kind_icon_size = 24;
constexpr float folder_size = 10;

// The kind's picture, drawn untinted; a context without a renderer (the
// drawing tests) decodes it but has no texture to draw.
void paint_kind_icon(ImDrawList* draw, ImVec2 at, FileKind kind) {
    const std::optional<artwork::Picture> picture = artwork::picture(kind_icon_id(kind));
    if (!picture) return;
    const theme::Texture texture = theme::cached_texture(*picture);
    if (texture.id == nullptr) return;
    draw->AddImage(texture.id, at, ImVec2(at.x + kind_icon_size, at.y + kind_icon_size));
}

// A 27-pixel white badge, inset 5 pixels from the picture area's bottom-right corner, with the
// provider's mark drawn from plain shapes around its centre.
void paint_storage_glyph(ImDrawList* draw, executor::CloudProvider provider, ImVec2 area_max) {
    const ImVec2 max(area_max.x - 5, area_max.y - 5);
    const ImVec2 min(max.x - 27, max.y - 27);
    draw->AddRectFilled(min, max, IM_COL32(255, 255, 255, 255), 5);
    const ImVec2 c((min.x + max.x) / 2, (min.y + max.y) / 2);
    switch (provider) {
        case executor::CloudProvider::OneDrive:
            draw->AddCircleFilled(ImVec2(c.x - 5, c.y + 2), 5, IM_COL32(3, 100, 184, 255));
            draw->AddCircleFilled(ImVec2(c.x + 5, c.y + 2), 6, IM_COL32(20, 144, 223, 255));
            draw->AddCircleFilled(ImVec2(c.x, c.y - 2), 6.5f, IM_COL32(0, 120, 212, 255));
            break;
        case executor::CloudProvider::GoogleDrive: {
            const ImVec2 top(c.x, c.y - 8), left(c.x - 9, c.y + 7), right(c.x + 9, c.y + 7);
            draw->AddLine(top, left, IM_COL32(15, 157, 88, 255), 4);
            draw->AddLine(top, right, IM_COL32(251, 188, 4, 255), 4);
            draw->AddLine(left, right, IM_COL32(66, 133, 244, 255), 4);
            break;
        }
        case executor::CloudProvider::Dropbox:
            for (ImVec2 d : {ImVec2(-5, -5), ImVec2(5, -5), ImVec2(-5, 3), ImVec2(5, 3)}) {
                const ImVec2 m(c.x + d.x, c.y + d.y);
                draw->AddQuadFilled(ImVec2(m.x, m.y - 4), ImVec2(m.x + 5, m.y), ImVec2(m.x, m.y + 4),
                                    ImVec2(m.x - 5, m.y), IM_COL32(0, 97, 255, 255));
            }
            break;
    }
}

// The name added to the tile's hover text. The empty string covers a value outside the listed
// providers.
const char* provider_name(executor::CloudProvider provider) {
    switch (provider) {
        case executor::CloudProvider::OneDrive: return "OneDrive";
        case executor::CloudProvider::GoogleDrive: return "Google Drive";
        case executor::CloudProvider::Dropbox: return "Dropbox";
    }
    return "";
}

// The picture covers the area; the overflowing side is cut evenly.
void paint_picture(ImDrawList* draw, const PreviewEntry& entry, ImVec2 min, ImVec2 max) {
    draw->AddRectFilled(min, max, IM_COL32(255, 255, 255, 255), 5);
    // Sizes are clamped to 1 so an empty texture size cannot divide by zero.
    const float tw = std::max(entry.texture_size.x, 1.0f), th = std::max(entry.texture_size.y, 1.0f);
    const float aw = max.x - min.x, ah = max.y - min.y;
    // The larger ratio makes the picture cover the area; mx and my are the share of the texture
    // cut on each side. For an area of 100 by 50 and a texture of 200 by 200, scale is 0.5, mx is
    // 0 and my is 0.25, so only texture rows 0.25 to 0.75 show.
    const float scale = std::max(aw / tw, ah / th);
    const float mx = std::max(0.0f, 1 - (aw / scale) / tw) / 2;
    const float my = std::max(0.0f, 1 - (ah / scale) / th) / 2;
    draw->AddImageRounded(entry.texture, min, max, ImVec2(mx, my), ImVec2(1 - mx, 1 - my), IM_COL32_WHITE, 5);
}

// A play badge at the centre and, when a duration is known, a dark box at the bottom right sized
// from the text measured at 10.5 pixels.
void paint_video_marks(ImDrawList* draw, const PreviewEntry& entry, ImVec2 min, ImVec2 max) {
    const ImVec2 c((min.x + max.x) / 2, (min.y + max.y) / 2);
    draw->AddCircleFilled(c, 15, IM_COL32(0, 0, 0, 140));
    draw->AddTriangleFilled(ImVec2(c.x - 5, c.y - 8), ImVec2(c.x + 9, c.y), ImVec2(c.x - 5, c.y + 8),
                            IM_COL32_WHITE);
    if (!entry.duration_s) return;
    const std::string text = format_duration(*entry.duration_s);
    ImFont* font = ImGui::GetFont();
    const ImVec2 size = font->CalcTextSizeA(10.5f, FLT_MAX, 0, text.c_str());
    const ImVec2 box_max(max.x - 4, max.y - 4);
    const ImVec2 box_min(box_max.x - size.x - 8, box_max.y - size.y - 3);
    draw->AddRectFilled(box_min, box_max, IM_COL32(0, 0, 0, 170), 3);
    draw->AddText(font, 10.5f, ImVec2(box_min.x + 4, box_min.y + 1.5f), IM_COL32_WHITE, text.c_str());
}

struct TileOutcome {
    bool clicked = false;
    bool drag_started = false;
};

// The invisible button is submitted first, so the hover, focus and context menu that follow attach
// to this tile. It takes the tile's space even when the tile is scrolled out of view.
TileOutcome draw_file_tile(const TileItem& item, const GridContext& context, const PreviewEntry* entry,
                           float tile_width) {
    TileOutcome outcome;
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + tile_width, min.y + tile_height);
    outcome.clicked = ImGui::InvisibleButton("tile", ImVec2(tile_width, tile_height));
    // Activating the focused tile from the keyboard counts as a click.
    outcome.clicked = outcome.clicked || look::keyboard_activated();
    const bool hovered = ImGui::IsItemHovered();
    if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
        outcome.drag_started = true;
        // The system drag takes over: the toolkit's own press ends here, so
        // the release is no click.
        ImGui::ClearActiveID();
    }
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);

    const fs::path full(item.full_path);
    std::optional<executor::CloudProvider> provider;
    // Without a home folder no storage provider is looked up, so neither the badge nor the
    // provider name appears.
    if (context.home) provider = executor::cloud_storage_provider(full, *context.home);

    if (hovered) {
        std::string hover = text::to_valid_utf8(item.full_path);
        if (provider) hover += std::string("\n") + provider_name(*provider);
        // With previews enabled, the hover shows the entry's info, or the reading text while no
        // entry has come back.
        if (context.previews) hover += "\n" + (entry ? entry->info : std::string(reading_information_text));
        hover += "\n";
        hover += tile_hover_actions;
        look::hover_text(hover);
    }
    // Scrolled out of view: the space is taken, nothing is painted.
    if (!ImGui::IsRectVisible(min, max)) return outcome;

    ImDrawList* draw = ImGui::GetWindowDrawList();
    const bool focused = ImGui::IsItemFocused();
    draw->AddRectFilled(min, max, look::u32(theme::card.fill), theme::card.radius);
    const bool strong = hovered || focused;
    const float border = strong ? theme::card.border_hovered_width : theme::card.border_width;
    // The stroke is inset by half its width so it stays inside the card at either border width.
    draw->AddRect(ImVec2(min.x + border / 2, min.y + border / 2), ImVec2(max.x - border / 2, max.y - border / 2),
                  look::u32(strong ? theme::card.border_hovered : theme::card.border), theme::card.radius, 0, border);

    const std::string name = text::to_valid_utf8(full.filename().native());
    const std::string ext_label = extension_label(name);
    const FileKind kind = kind_of_label(ext_label);
    ImFont* font = ImGui::GetFont();

    // The picture area keeps a 5-pixel margin and leaves the bottom 42 pixels for the divider,
    // icon, name and folder line.
    const ImVec2 area_min(min.x + 5, min.y + 5), area_max(max.x - 5, max.y - 42);
    // The picture wins. Without one, the result's text label is shown, and failing that the
    // extension label in large type.
    if (entry && entry->texture) {
        paint_picture(draw, *entry, area_min, area_max);
        if (kind == FileKind::Video) paint_video_marks(draw, *entry, area_min, area_max);
    } else if (!item.label.empty()) {
        const std::string label = text::to_valid_utf8(item.label);
        const float size = 9;
        // At most eight lines; the area's clip cuts the rest.
        const float line = size;
        // At 9 pixels, eight lines end 75 pixels below the area's top, or at the area's bottom if
        // that comes first.
        const ImVec4 clip(area_min.x, area_min.y, area_max.x, std::min(area_max.y, area_min.y + 3 + 8 * line));
        draw->AddText(font, size, ImVec2(area_min.x + 4, area_min.y + 3), look::u32(theme::card.ink),
                      label.data(), label.data() + label.size(), (area_max.x - area_min.x) - 8, &clip);
    } else {
        const ImVec2 size = font->CalcTextSizeA(26, FLT_MAX, 0, ext_label.c_str());
        const ImVec2 at(area_min.x + (area_max.x - area_min.x - size.x) / 2,
                        area_min.y + (area_max.y - area_min.y - size.y) / 2);
        draw->AddText(font, 26, at, look::u32(extension_ink), ext_label.c_str());
        // A video with no picture still shows its duration beneath the extension label.
        if (kind == FileKind::Video && entry && entry->duration_s) {
            const std::string text = format_duration(*entry->duration_s);
            const ImVec2 d = font->CalcTextSizeA(11, FLT_MAX, 0, text.c_str());
            draw->AddText(font, 11, ImVec2(area_min.x + (area_max.x - area_min.x - d.x) / 2, area_max.y - 4 - d.y),
                          look::u32(theme::card.secondary_ink), text.c_str());
        }
    }
    if (provider) paint_storage_glyph(draw, *provider, area_max);

    draw->AddLine(ImVec2(min.x + 8, max.y - 39), ImVec2(max.x - 8, max.y - 39), look::u32(divider_ink), 1);
    const ImVec2 icon(min.x + 6, max.y - 31.5f);
    paint_kind_icon(draw, icon, kind);
    const float text_left = icon.x + kind_icon_size + 6;
    const float text_width = (max.x - 6) - text_left;
    const std::string shown_name = text_fit::fit_line(font, 11.5f, name, text_width);
    draw->AddText(font, 11.5f, ImVec2(text_left, max.y - 34), look::u32(theme::card.ink), shown_name.c_str());
    ImFont* mono = theme::monospace(folder_size);
    const std::string folder = text_fit::fit_line(mono, folder_size, folder_line(full, context.root), text_width);
    draw->AddText(mono, folder_size, ImVec2(text_left, max.y - 34 + 15), look::u32(theme::card.secondary_ink),
                  folder.c_str());
    return outcome;
}

// Attaches to the last submitted item, the tile's button, so it must follow draw_file_tile
// directly. Copying writes to the clipboard at once, while revealing is handed to the App through
// reveal_path.
void file_context_menu(const TileItem& item, app::UiActions& actions) {
    if (!ImGui::BeginPopupContextItem("tile-menu")) return;
    look::TextSize size(theme::small_size);
    if (ImGui::MenuItem("Copy file path")) {
        ImGui::SetClipboardText(text::to_valid_utf8(item.full_path).c_str());
        ImGui::CloseCurrentPopup();
    }
    if (ImGui::MenuItem("Show in Finder")) {
        actions.reveal_path = item.full_path;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Draws one row. IDs come from the tile's position in the grid, so tiles with equal paths in
// different places keep separate buttons and menus.
void draw_result_list(const TileItem* row, std::size_t count, std::size_t first_index, const GridContext& context,
                      float tile_width, app::UiActions& actions) {
    for (std::size_t i = 0; i < count; ++i) {
        const TileItem& item = row[i];
        if (i > 0) ImGui::SameLine(0, 10);
        ImGui::PushID(static_cast<int>(first_index + i));
        std::optional<PreviewEntry> entry;
        if (context.previews) entry = context.previews(item.full_path, context.images_allowed);
        // A texture is dropped when images are not allowed, even if the lookup returned one; the
        // info and duration stay.
        if (entry && entry->texture && !context.images_allowed) entry.reset();
        TileOutcome outcome = draw_file_tile(item, context, entry ? &*entry : nullptr, tile_width);
        file_context_menu(item, actions);
        if (outcome.drag_started) actions.drag_path = item.full_path;
        if (outcome.clicked) actions.reveal_result = item.full_path;
        ImGui::PopID();
    }
}

}  // namespace

// hidden counts the paths the cap cut. A nonempty label wins over the preview text at the same
// index, and an index past both lists leaves the label empty. A relative path stays relative when
// there is no root.
TileItems result_display_path(const std::vector<std::string>& paths, const std::vector<std::string>& labels,
                              const std::vector<std::string>& previews, const std::optional<fs::path>& root) {
    TileItems tiles;
    const std::size_t shown = std::min(paths.size(), max_tiles);
    tiles.hidden = paths.size() - shown;
    tiles.items.reserve(shown);
    for (std::size_t i = 0; i < shown; ++i) {
        fs::path path(paths[i]);
        TileItem item;
        if (!path.is_absolute() && root) path = (*root / path).lexically_normal();
        item.full_path = path.native();
        if (i < labels.size() && !labels[i].empty()) {
            item.label = labels[i];
        } else if (i < previews.size()) {
            item.label = previews[i];
        }
        tiles.items.push_back(std::move(item));
    }
    return tiles;
}

// Only extensions of 1 to 5 characters after the dot become a label, ASCII upper-cased.
// "Report.docx" gives "DOCX" and "data.backup" gives "FILE". ".env", which has no extension, gives
// "ENV".
std::string extension_label(std::string_view file_name) {
    const fs::path name{std::string(file_name)};
    std::string ext = name.extension().native();
    if (ext.size() > 1 && ext.size() - 1 <= 5) {
        std::string label = text::to_valid_utf8(std::string_view(ext).substr(1));
        for (char& c : label) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return label;
    }
    return file_name.starts_with(".env") ? "ENV" : "FILE";
}

std::string_view kind_icon_id(FileKind kind) {
    switch (kind) {
        case FileKind::Pdf: return "kavri-file-pdf";
        case FileKind::Document: return "kavri-file-word";
        case FileKind::Spreadsheet: return "kavri-file-sheet";
        case FileKind::Slides: return "kavri-file-slides";
        case FileKind::Image: return "kavri-file-image";
        case FileKind::Video: return "kavri-file-video";
        case FileKind::Audio: return "kavri-file-audio";
        case FileKind::Archive: return "kavri-file-archive";
        case FileKind::Other: break;
    }
    return "kavri-file-other";
}

FileKind kind_of_label(std::string_view label) {
    // The two fallback labels from extension_label always mean Other, whatever the table holds.
    if (label == "FILE" || label == "ENV") return FileKind::Other;
    for (const KindRow& row : kind_table) {
        for (std::string_view ext : row.extensions) {
            if (text::ascii_iequals(ext, label)) return row.kind;
        }
    }
    return FileKind::Other;
}

std::string format_duration(double seconds) {
    // Rounds to whole seconds, and anything not above zero counts as zero: 65 gives "1:05" and
    // 3725.4 gives "1:02:05".
    const long long whole = seconds > 0 ? std::llround(seconds) : 0;
    const long long h = whole / 3600, m = (whole / 60) % 60, s = whole % 60;
    if (h == 0) return fmt::format("{}:{:02}", m, s);
    return fmt::format("{}:{:02}:{:02}", h, m, s);
}

// Gives "." without a root, for a file directly in the root, and for a file outside it, where the
// relative path starts with "..". With root /a, /a/b/c.txt gives "b".
std::string folder_line(const fs::path& full_path, const std::optional<fs::path>& root) {
    if (!root) return ".";
    const fs::path parent = full_path.lexically_normal().parent_path();
    const fs::path relative = parent.lexically_relative(root->lexically_normal());
    if (relative.empty() || relative == "." || *relative.begin() == "..") return ".";
    return text::to_valid_utf8(relative.native());
}

void draw_file_grid(const TileItems& tiles, const GridContext& context, app::UiActions& actions) {
    // The available width less two 10-pixel gaps, split in three and floored, at least 96 pixels;
    // 620 pixels of width give tiles of 200.
    const float tile_width = std::max(std::floor((ImGui::GetContentRegionAvail().x - 20) / 3), 96.0f);
    ImGui::PushID("file-grid");
    if (!context.drag_notice.empty()) look::text_in(theme::palette.accent, context.drag_notice);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10, 10));
    for (std::size_t first = 0; first < tiles.items.size(); first += 3) {
        const std::size_t count = std::min<std::size_t>(3, tiles.items.size() - first);
        draw_result_list(&tiles.items[first], count, first, context, tile_width, actions);
    }
    ImGui::PopStyleVar();
    // Tells how many results the max_tiles cap left out.
    if (tiles.hidden > 0) {
        const std::string more = fmt::format("…and {} more", tiles.hidden);
        look::text_in(look::weak_ink, more, false);
    }
    ImGui::PopID();
}

}  // namespace kavri::ui
