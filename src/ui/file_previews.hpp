// How the file tiles reach the preview worker: its pictures become textures
// named "file-preview", composited over the tile's white so ImGui's
// straight-alpha blending draws them as the premultiplied pictures they are,
// and each answer wakes the window for a frame.
//
//   grid.previews = ui::tile_previews(app.runtime.preview, app.settings.search_root);
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "media/previews.hpp"
#include "ui/file_tiles.hpp"
#include "ui/icon.hpp"

namespace kavri::ui {

previews::TextureHooks preview_texture_hooks();

// The tile grid's preview lookup over the App's preview state.
std::function<std::optional<PreviewEntry>(const std::string& full_path, bool images_allowed)> tile_previews(
    previews::PreviewState& state, const std::optional<std::filesystem::path>& root);

// The premultiplied picture over white, opaque: what the tile shows.
Pixels over_white(const previews::Picture& picture);

}  // namespace kavri::ui
