/*
 * Connects the preview worker to the tile grid. tile_previews returns a lookup that asks
 * cached_preview about a path, using one static set of hooks, and turns the stored texture handle
 * and size into the grid's PreviewEntry. The hooks upload each picture after flattening it over
 * white. They release a texture by the handle they stored and post an empty event so the waiting
 * window draws another frame.
 */
#include "ui/file_previews.hpp"

#include <GLFW/glfw3.h>

#include "ui/theme.hpp"

namespace kavri::ui {

Pixels over_white(const previews::Picture& picture) {
    Pixels out{picture.width, picture.height, std::vector<unsigned char>(picture.rgba.size())};
    // Steps four bytes per pixel. A trailing partial pixel is never read and stays zero in the
    // zero-filled output.
    for (std::size_t i = 0; i + 3 < picture.rgba.size(); i += 4) {
        // The picture is premultiplied, so adding the transparent share of white to each channel
        // composites it; alpha 64 and red 60 give clear 191 and red 251, and min caps the sum at
        // 255.
        const unsigned clear = 255u - picture.rgba[i + 3];
        for (int c = 0; c < 3; ++c) out.rgba[i + c] = static_cast<unsigned char>(std::min(255u, picture.rgba[i + c] + clear));
        out.rgba[i + 3] = 255;
    }
    return out;
}

previews::TextureHooks preview_texture_hooks() {
    previews::TextureHooks hooks;
    hooks.upload = [](const previews::Picture& picture) -> std::uintptr_t {
        const theme::Texture texture = theme::upload_pixels(over_white(picture), theme::Filter::Linear);
        return reinterpret_cast<std::uintptr_t>(texture.id);
    };
    hooks.release = [](std::uintptr_t id) { theme::release_texture(reinterpret_cast<ImTextureID>(id)); };
    // Thread-safe in GLFW: wakes the window's wait for events.
    hooks.repaint = [] { glfwPostEmptyEvent(); };
    return hooks;
}

std::function<std::optional<PreviewEntry>(const std::string&, bool)> tile_previews(
    previews::PreviewState& state, const std::optional<std::filesystem::path>& root) {
    // The state is captured by reference and must outlive the returned function; the root is
    // captured by value.
    return [&state, root](const std::string& full_path, bool images_allowed) -> std::optional<PreviewEntry> {
        // Built on the first call and shared by every lookup after it.
        static const previews::TextureHooks hooks = preview_texture_hooks();
        const previews::PreviewEntry* entry = previews::cached_preview(state, hooks, root, full_path, images_allowed);
        if (!entry) return std::nullopt;
        PreviewEntry shown;
        shown.duration_s = entry->duration;
        shown.info = entry->info;
        // A zero handle means no picture, and the entry then carries only the info and duration.
        if (entry->texture != 0) {
            shown.texture = reinterpret_cast<ImTextureID>(entry->texture);
            shown.texture_size = ImVec2(static_cast<float>(entry->texture_width), static_cast<float>(entry->texture_height));
        }
        return shown;
    };
}

}  // namespace kavri::ui
