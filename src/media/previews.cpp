/*
 * Builds the text and picture preview for one file and manages the cache the window reads previews
 * from. cached_preview runs on the window side: it collects finished results, returns a cached
 * entry, or queues a PreviewRequest and stores a "reading" placeholder. A jthread started by
 * start_preview_worker receives requests, calls build_preview with its PictureSource, and sends
 * back PreviewResults. Results are matched to entries by path and generation, and clear bumps the
 * generation so answers still in flight are dropped. Textures are released through the caller's
 * hooks, either deferred through retired_textures or released at once.
 */
#include "media/previews.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "common/unique_fd.hpp"
#include "media/preview_decoder.hpp"
#include "platform/dataless.hpp"

namespace kavri::previews {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view image_list[] = {"jpg",  "jpe",  "jpeg", "jfif", "png",  "gif",  "tif", "tiff", "bmp",
                                           "ico",  "icns", "heic", "heif", "hif",  "webp", "avif", "jxl"};
constexpr std::string_view raw_list[] = {"dng", "cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2", "raf", "orf",
                                         "rw2", "pef", "srw", "3fr", "erf", "kdc", "mrw", "rwl", "x3f", "iiq"};
constexpr std::string_view video_list[] = {"mov", "mp4", "m4v", "mkv",  "avi",  "webm", "wmv", "flv",
                                           "mpg", "mpeg", "3gp", "3g2", "mts", "m2ts", "ogv", "vob"};

// The components that name something: "." and empty ones (from "//" or a
// trailing slash) say nothing.
std::vector<std::string> components(const fs::path& path) {
    // Drops empty and "." components, so "a//b/" and "a/./b" both give {"a", "b"}; ".." is kept
    // for open_inside_root to reject.
    std::vector<std::string> out;
    for (const auto& part : path) {
        const std::string& name = part.native();
        if (name.empty() || name == ".") continue;
        out.push_back(name);
    }
    return out;
}

std::optional<std::string> extension_of(const fs::path& path) {
    const std::string ext = path.extension().native();
    // Needs at least one character after the dot: "file." yields nullopt.
    if (ext.size() < 2) return std::nullopt;
    std::string lower = ext.substr(1);
    // Valid UTF-8 only: a name in another encoding has no extension here.
    std::size_t i = 0;
    while (i < lower.size()) {
        const auto c = static_cast<unsigned char>(lower[i]);
        // Each lead byte gives its sequence length (1 to 4), and any other lead byte rejects the
        // name; the loop below requires every following byte to be a continuation byte.
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > lower.size()) return std::nullopt;
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(lower[i + k]) & 0xC0) != 0x80) return std::nullopt;
        }
        i += n;
    }
    // Only ASCII letters are lowered, e.g. "JPG" becomes "jpg"; other UTF-8 bytes are left as they
    // are.
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

bool listed(std::string_view ext, std::span<const std::string_view> list) {
    return std::find(list.begin(), list.end(), ext) != list.end();
}

void take_results(PreviewState& state, const TextureHooks& ui) {
    if (!state.results) return;
    while (auto result = state.results->try_recv()) {
        // Results from before the last clear, or for paths evicted since they were asked for, are
        // dropped.
        if (result->generation != state.generation) continue;
        auto it = state.cache.find(result->path);
        if (it == state.cache.end()) continue;
        PreviewEntry& entry = it->second;
        entry.info = std::move(result->info);
        entry.duration = result->duration;
        entry.answered = true;
        // Any earlier texture is released before the new one is uploaded, and the size stays 0
        // when the upload fails or there is no image.
        if (entry.texture != 0 && ui.release) ui.release(entry.texture);
        entry.texture = 0;
        entry.texture_width = entry.texture_height = 0;
        if (result->image && ui.upload) {
            entry.texture = ui.upload(*result->image);
            if (entry.texture != 0) {
                entry.texture_width = result->image->width;
                entry.texture_height = result->image->height;
            }
        }
    }
}

// Room for one more path: the answered entry shown longest ago goes.
// Entries still waiting for their answer stay, so nothing is asked twice.
bool make_room(PreviewState& state, const TextureHooks& ui) {
    // Returns false when the cache is full and every entry is still waiting; cached_preview then
    // sends no request.
    if (state.cache.size() < cache_limit) return true;
    auto oldest = state.cache.end();
    for (auto it = state.cache.begin(); it != state.cache.end(); ++it) {
        if (!it->second.answered) continue;
        if (oldest == state.cache.end() || it->second.last_shown < oldest->second.last_shown) oldest = it;
    }
    if (oldest == state.cache.end()) return false;
    if (oldest->second.texture != 0 && ui.release) ui.release(oldest->second.texture);
    state.cache.erase(oldest);
    return true;
}

std::optional<std::int64_t> modified_seconds(const struct stat& st) {
    // Seconds only; the nanoseconds of st_mtim are dropped.
    return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

void add_line(std::string& info, std::string_view line) {
    info += '\n';
    info += line;
}

}  // namespace

bool PathOrder::operator()(const fs::path& a, const fs::path& b) const {
    const bool a_abs = a.is_absolute(), b_abs = b.is_absolute();
    // Relative paths sort before absolute ones because false < true; the rest compare component by
    // component, so "a//b" and "a/b" are equal.
    if (a_abs != b_abs) return a_abs < b_abs;
    return components(a) < components(b);
}

std::span<const std::string_view> image_extensions() { return image_list; }
std::span<const std::string_view> raw_extensions() { return raw_list; }
std::span<const std::string_view> video_extensions() { return video_list; }

bool has_listed_extension(const fs::path& path, std::span<const std::string_view> extensions) {
    const auto ext = extension_of(path);
    return ext && listed(*ext, extensions);
}

std::string clock_text(double seconds) {
    // NaN and negatives show as 0:00; e.g. 59.6 rounds to 60 and gives "1:00", and 3725.4 gives
    // "1:02:05". The 1e15 cap keeps the cast to uint64 in range.
    const double rounded = std::isnan(seconds) || seconds < 0 ? 0 : std::round(seconds);
    const auto total = static_cast<std::uint64_t>(std::min(rounded, 1e15));
    if (total < 3600) return fmt::format("{}:{:02}", total / 60, total % 60);
    return fmt::format("{}:{:02}:{:02}", total / 3600, total / 60 % 60, total % 60);
}

std::string size_text(std::uint64_t bytes) {
    if (bytes < 1024) return fmt::format("{} bytes", bytes);
    // One decimal in 1024 steps, e.g. 1536 bytes is "1.5 KB".
    if (bytes < 1048576) return fmt::format("{:.1f} KB", static_cast<double>(bytes) / 1024.0);
    return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1048576.0);
}

std::string date_text(std::optional<std::int64_t> unix_seconds) {
    if (!unix_seconds || *unix_seconds < 0) return "unknown";
    const std::time_t t = static_cast<std::time_t>(*unix_seconds);
    std::tm tm{};
    // gmtime_r fails only for a time it cannot convert; both failures read "unknown".
    if (!gmtime_r(&t, &tm)) return "unknown";
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02} UTC", static_cast<long long>(tm.tm_year) + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min);
}

bool is_ico(int fd) {
    unsigned char head[4] = {};
    ssize_t got = 0;
    do {
        got = ::pread(fd, head, sizeof head, 0);
    } while (got < 0 && errno == EINTR);
    // True only when four bytes could be read and they match a fixed header; a shorter file is not
    // treated as an icon.
    return got == 4 && head[0] == 0 && head[1] == 0 && head[2] == 1 && head[3] == 0;
}

// Returns an owned descriptor, or -1, for a path strictly below root, e.g. root /a and path
// /a/b/c.jpg. Every component below root is opened with openat and O_NOFOLLOW, so no symlink below
// root is followed. ".." is rejected, and the path must be on the same side of absolute as root.
int open_inside_root(const fs::path& root, const fs::path& path) {
    const auto root_parts = components(root);
    const auto path_parts = components(path);
    if (root.is_absolute() != path.is_absolute()) return -1;
    if (path_parts.size() <= root_parts.size() ||
        !std::equal(root_parts.begin(), root_parts.end(), path_parts.begin())) {
        return -1;
    }
    for (std::size_t i = root_parts.size(); i < path_parts.size(); ++i) {
        if (path_parts[i] == "..") return -1;
    }
    UniqueFd current(::open(root.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY | O_NOFOLLOW));
    if (!current) return -1;
    for (std::size_t i = root_parts.size(); i < path_parts.size(); ++i) {
        const bool last = i + 1 == path_parts.size();
        // Non-blocking, so a named pipe opens without waiting for a writer.
        int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
        // Only the last component may be something other than a directory.
        if (!last) flags |= O_DIRECTORY;
        UniqueFd next(::openat(current.get(), path_parts[i].c_str(), flags));
        if (!next) return -1;
        current = std::move(next);
    }
    return current.release();
}

FilePreview build_preview(const fs::path& root, const fs::path& path, bool want_image, PictureSource& pictures) {
    FilePreview out;
    UniqueFd fd(open_inside_root(root, path));
    if (!fd) {
        out.info = unavailable_text;
        return out;
    }
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) {
        out.info = no_status_text;
        return out;
    }
    if (!S_ISREG(st.st_mode)) {
        out.info = folder_text;
        return out;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    out.info = size_text(size) + " · Modified " + date_text(modified_seconds(st));
    // Checked before any picture is asked for, so a file that dataless reports as dataless gets
    // only a note and its contents are not read.
    if (dataless::is_dataless(st)) {
        add_line(out.info, online_only_text);
        return out;
    }
    if (!want_image) return out;
    const auto ext = extension_of(path);
    if (!ext) return out;
    if (listed(*ext, video_list)) {
        std::optional<double> seconds;
        out.image = pictures.poster(fd.get(), *ext, seconds);
        if (seconds) {
            out.duration = seconds;
            out.info += " · " + clock_text(*seconds);
        }
        if (!out.image) add_line(out.info, no_frame_text);
        return out;
    }
    const bool raw = listed(*ext, raw_list);
    if (!raw && !listed(*ext, image_list)) return out;
    // Raw and plain images have separate limits; the message shows the limit in whole MB through
    // limit >> 20.
    const std::uint64_t limit = raw ? raw_limit : image_limit;
    if (size > limit) {
        add_line(out.info, fmt::format("Image preview unavailable: file exceeds {} MB.", limit >> 20));
        return out;
    }
    // Icon-format files take the icon path, which reads the whole file; other files are drawn from
    // the descriptor, and raw files ask for an embedded preview.
    if (is_ico(fd.get())) {
        bool read_failed = false;
        out.image = pictures.icon(fd.get(), read_failed);
        if (read_failed) {
            add_line(out.info, ico_unread_text);
            return out;
        }
    } else {
        out.image = pictures.thumbnail(fd.get(), raw);
    }
    if (!out.image) add_line(out.info, no_image_text);
    return out;
}

void run_preview_worker(Receiver<PreviewRequest> requests, Sender<PreviewResult> results, PictureSource& pictures) {
    for (;;) {
        auto request = requests.recv();
        if (!request) return;  // the App is gone
        FilePreview built = build_preview(request->root, request->path, request->want_image, pictures);
        PreviewResult result{built.duration, request->path, std::move(built.info), std::move(built.image),
                             request->generation};
        if (!results.send(std::move(result))) return;
        // The repaint hook runs after the result is queued, so the window finds it waiting when it
        // redraws.
        if (request->repaint) request->repaint();
    }
}

PreviewState start_preview_worker(std::unique_ptr<PictureSource> source, bool prepare_pictures) {
    auto [request_tx, request_rx] = make_channel<PreviewRequest>(channel_capacity);
    auto [result_tx, result_rx] = make_channel<PreviewResult>(channel_capacity);
    // Without a given source, pictures come from the confined decoder.
    if (!source) source = preview_decoder::confined_source();
    PreviewState state;
    state.requests.emplace(std::move(request_tx));
    state.results.emplace(std::move(result_rx));
    state.worker = std::jthread([requests = std::move(request_rx), results = std::move(result_tx),
                                 pictures = std::move(source), prepare_pictures](std::stop_token stop) mutable {
        // The App going away must not wait for a slow picture.
        std::stop_callback give_up(stop, [&pictures] { pictures->interrupt(); });
        // Runs on the worker thread so starting the decoder never blocks the caller.
        if (prepare_pictures) pictures->prepare();
        run_preview_worker(std::move(requests), std::move(results), *pictures);
    });
    return state;
}

const PreviewEntry* cached_preview(PreviewState& state, const TextureHooks& ui, const std::optional<fs::path>& root,
                                   const fs::path& path, bool want_image) {
    // Textures retired by clear are released here, on the next call that has hooks.
    if (ui.release) {
        for (std::uintptr_t texture : state.retired_textures) ui.release(texture);
    }
    state.retired_textures.clear();
    take_results(state, ui);
    auto it = state.cache.find(path);
    if (it == state.cache.end() && root && state.requests && make_room(state, ui)) {
        PreviewRequest request{*root, path, ui.repaint, state.generation, want_image};
        // The placeholder is only stored once the request was queued; a full channel leaves
        // nothing cached, so a later call asks again.
        if (state.requests->try_send(std::move(request))) {
            PreviewEntry reading;
            reading.info = reading_text;
            it = state.cache.emplace(path, std::move(reading)).first;
        }
    }
    if (it == state.cache.end()) return nullptr;
    // A rising counter marks each showing, and make_room evicts the answered entry with the
    // smallest value.
    it->second.last_shown = ++state.shown_counter;
    return &it->second;
}

void clear(PreviewState& state) {
    // The new generation makes take_results drop every answer still in flight for the old cache.
    ++state.generation;
    for (auto& [path, entry] : state.cache) {
        if (entry.texture != 0) state.retired_textures.push_back(entry.texture);
    }
    state.cache.clear();
}

void release_textures(PreviewState& state, const TextureHooks& ui) {
    // Like clear, but the retired textures are released at once instead of on the next
    // cached_preview.
    clear(state);
    if (ui.release) {
        for (std::uintptr_t texture : state.retired_textures) ui.release(texture);
    }
    state.retired_textures.clear();
}

}  // namespace kavri::previews
