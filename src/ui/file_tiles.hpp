// File results as tiles, three to a row: a preview (picture or text), the
// kind's icon, the file's name and its folder. A click shows the file in
// the file manager, a drag hands it to the system's drag (a copy where it is
// dropped), a right click opens a menu ("Copy file path", "Show in
// Finder"). At most 80 tiles; more results end in "…and N more".
//
//   ui::TileItems items = ui::result_display_path(app.display.result_paths, app.display.result_labels,
//   app.display.result_previews,
//                                                 app.settings.search_root);
//   ui::GridContext grid{.root = app.settings.search_root, .images_allowed = true};
//   ui::draw_file_grid(items, grid, actions);
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "app/window_io.hpp"

namespace kavri::ui {

inline constexpr std::size_t max_tiles = 80;
inline constexpr float tile_height = 142;
inline constexpr const char* tile_hover_actions = "Click to show in Finder · Drag to copy · Right-click for actions";
inline constexpr const char* reading_information_text = "Reading file information…";

struct TileItem {
    std::string full_path;  // as given when absolute, else joined to the search folder
    std::string label;      // the search's display text for the path; may be empty
};

struct TileItems {
    std::vector<TileItem> items;  // at most max_tiles
    std::size_t hidden = 0;       // results beyond them
};

// The tiles of a result list: paths with their labels (or, where the search
// gave none, its previews).
TileItems result_display_path(const std::vector<std::string>& paths, const std::vector<std::string>& labels,
                              const std::vector<std::string>& previews,
                              const std::optional<std::filesystem::path>& root);

enum class FileKind { Pdf, Document, Spreadsheet, Slides, Image, Video, Audio, Archive, Other };

// "PDF", "7Z", … for an extension of at most 5 bytes; "ENV" for names
// starting ".env", else "FILE".
std::string extension_label(std::string_view file_name);
FileKind kind_of_label(std::string_view label);
// The cache id of the kind's embedded picture ("kavri-file-pdf" …).
std::string_view kind_icon_id(FileKind kind);
// 4:07 below an hour, 1:02:03 from one; whole seconds, negatives as 0.
std::string format_duration(double seconds);
// The file's folder relative to the search folder; "." when it sits in it
// directly or lies outside it.
std::string folder_line(const std::filesystem::path& full_path, const std::optional<std::filesystem::path>& root);

// What the preview worker knows of a file.
struct PreviewEntry {
    std::optional<double> duration_s;
    ImTextureID texture = nullptr;  // the file's picture, when there is one
    ImVec2 texture_size{0, 0};
    std::string info;               // the information text of the hover
};

struct GridContext {
    std::optional<std::filesystem::path> root;
    std::optional<std::filesystem::path> home;  // for the cloud-folder badge
    bool images_allowed = true;                 // false for requests about credentials
    std::string drag_notice;                    // the last drag's failure sentence, shown above the tiles
    // The preview of a file, when a preview worker runs; none: tiles show
    // their text and no information line.
    std::function<std::optional<PreviewEntry>(const std::string& full_path, bool images_allowed)> previews;
};

// The grid with its rows of three and the "…and N more" note.
void draw_file_grid(const TileItems& tiles, const GridContext& context, app::UiActions& actions);

}  // namespace kavri::ui
