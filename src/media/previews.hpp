// Previews of result files: a short information line (size and modification
// time), a thumbnail or video poster and a video's length. One worker thread
// builds them; the pictures themselves are drawn by a confined decoder
// process (media/preview_decoder.hpp) that only ever sees the descriptors it
// is handed. The UI thread only asks for a path and picks the answer up on a
// later frame; it never waits.
//
//   previews::PreviewState state = previews::start_preview_worker();
//   // every frame, for each shown file:
//   if (const previews::PreviewEntry* e = previews::cached_preview(state, ui, root, path, true)) show(*e);
//   // new results:
//   previews::clear(state);
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/channel.hpp"

namespace kavri::previews {

inline constexpr std::size_t channel_capacity = 8;
inline constexpr std::size_t cache_limit = 80;
inline constexpr int picture_side = 512;
inline constexpr std::size_t picture_buffer = 1u << 20;
inline constexpr std::uint64_t image_limit = 64ull << 20;
inline constexpr std::uint64_t raw_limit = 200ull << 20;

inline constexpr std::string_view reading_text = "Reading file information…";
inline constexpr std::string_view unavailable_text = "File unavailable or outside the selected folder.";
inline constexpr std::string_view no_status_text = "File information unavailable.";
inline constexpr std::string_view folder_text = "Folder";
inline constexpr std::string_view online_only_text = "Online-only: open it to download it.";
inline constexpr std::string_view no_frame_text = "macOS cannot show a frame of this video.";
inline constexpr std::string_view no_image_text = "Image preview unavailable for this file.";
inline constexpr std::string_view ico_unread_text = "Image preview unavailable.";

// 8-bit RGBA, alpha premultiplied, rows top to bottom, 1..512 a side.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// What building one preview yields.
struct FilePreview {
    std::string info;
    std::optional<Picture> image;
    std::optional<double> duration;
};

// Draws the pictures; the worker's only way to decode outside bytes.
// Answers none for anything it cannot or may not draw.
class PictureSource {
public:
    virtual ~PictureSource() = default;
    virtual std::optional<Picture> thumbnail(int fd, bool use_embedded) = 0;
    // The whole of an ICO file; `read_failed` is set when it could not be read.
    virtual std::optional<Picture> icon(int fd, bool& read_failed) = 0;
    virtual std::optional<Picture> poster(int fd, std::string_view extension, std::optional<double>& seconds) = 0;
    // Gets ready for the first picture ahead of time (the confined decoder
    // starts), so the first selection does not wait for that.
    virtual void prepare() {}
    // From another thread: give up the picture being drawn now (teardown).
    virtual void interrupt() {}
};

struct PreviewRequest {
    std::filesystem::path root;
    std::filesystem::path path;
    std::function<void()> repaint;  // asks the UI for another frame; may be empty
    std::uint64_t generation = 0;
    bool want_image = false;
};

struct PreviewResult {
    std::optional<double> duration;
    std::filesystem::path path;
    std::string info;
    std::optional<Picture> image;
    std::uint64_t generation = 0;
};

// How the UI puts a picture on the GPU and takes it off again.
struct TextureHooks {
    std::function<std::uintptr_t(const Picture&)> upload;  // 0: no texture
    std::function<void(std::uintptr_t)> release;
    std::function<void()> repaint;  // handed to the worker with each request
};

// What the UI shows for one path.
struct PreviewEntry {
    std::string info;
    std::uintptr_t texture = 0;  // "file-preview"; 0: none
    int texture_width = 0;
    int texture_height = 0;
    std::optional<double> duration;
    // Bookkeeping of the cache.
    bool answered = false;
    std::uint64_t last_shown = 0;
};

// Paths compared component by component: "a//b/" and "a/b" are one key.
struct PathOrder {
    bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const;
};

// The App's preview field. Moving it moves the worker; dropping it closes
// both channels, stops the worker and waits for it.
struct PreviewState {
    std::jthread worker;  // first, so it is joined after the channels close
    std::optional<Sender<PreviewRequest>> requests;
    std::optional<Receiver<PreviewResult>> results;
    std::map<std::filesystem::path, PreviewEntry, PathOrder> cache;
    std::uint64_t generation = 0;
    std::uint64_t shown_counter = 0;
    std::vector<std::uintptr_t> retired_textures;  // released by the next UI call
};

// Starts the worker over the confined decoder (or `source` in tests). With
// `prepare_pictures` the worker readies its source first thing rather than
// at the first picture asked of it.
PreviewState start_preview_worker(std::unique_ptr<PictureSource> source = nullptr, bool prepare_pictures = false);

// UI thread, every frame for every shown file: takes in the worker's
// answers, then returns the path's entry, asking the worker for it first
// when it has none (the entry then reads "Reading file information…").
// With 80 entries held, the entry shown longest ago that is already answered
// makes room, so every row that comes into view gets its preview.
const PreviewEntry* cached_preview(PreviewState& state, const TextureHooks& ui,
                                   const std::optional<std::filesystem::path>& root,
                                   const std::filesystem::path& path, bool want_image);

// The result lists changed: answers on their way are ignored, the cache is
// emptied and its textures released on the next UI call.
void clear(PreviewState& state);
// The UI is going: releases every texture now.
void release_textures(PreviewState& state, const TextureHooks& ui);

// Worker side.
FilePreview build_preview(const std::filesystem::path& root, const std::filesystem::path& path, bool want_image,
                          PictureSource& pictures);
void run_preview_worker(Receiver<PreviewRequest> requests, Sender<PreviewResult> results, PictureSource& pictures);

// An open read-only descriptor of `path` when it lies inside `root`,
// reached without following any link; -1 otherwise.
int open_inside_root(const std::filesystem::path& root, const std::filesystem::path& path);
// The path's extension, valid UTF-8 and ASCII lower-cased, is one of `extensions`.
bool has_listed_extension(const std::filesystem::path& path, std::span<const std::string_view> extensions);
// 0:05, 59:59, 1:02:05; negative and NaN read as 0.
std::string clock_text(double seconds);
// The information line of a regular file: "1.5 MB · Modified 2024-03-05 07:08 UTC".
std::string size_text(std::uint64_t bytes);
std::string date_text(std::optional<std::int64_t> unix_seconds);
// The file's first four bytes are 00 00 01 00 (read without moving its position).
bool is_ico(int fd);

std::span<const std::string_view> image_extensions();
std::span<const std::string_view> raw_extensions();
std::span<const std::string_view> video_extensions();

}  // namespace kavri::previews
