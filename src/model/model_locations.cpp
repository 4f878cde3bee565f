/*
 * Works out the paths a model start needs from where the executable sits and from the settings,
 * and hashes files with libsodium's SHA-256. locate_sidecar_from tries bundle mode first: every
 * path hangs off the bundle's Resources folder, and the model folder off the home. Otherwise
 * developer mode picks the script from the sidecar setting and a repo root, then takes the model
 * folder from the settings or from that root. sha256_file is independent of the path logic.
 */
#include "model/model_locations.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "common/paths.hpp"
#include "common/unique_fd.hpp"

namespace kavri::model_locations {
namespace {

namespace fs = std::filesystem;

// The error_code overloads turn a missing or unreadable path into false instead of throwing.
bool regular_file_at(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool folder_at(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// The Resources folder when the executable runs inside an application bundle.
std::optional<fs::path> bundle_resources(const fs::path& executable) {
    if (executable.empty()) return std::nullopt;
    // From ".../Contents/MacOS/kavri", two parent steps reach Contents; the name of the middle
    // folder is not checked.
    fs::path contents = executable.parent_path().parent_path();
    if (contents.filename() != "Contents") return std::nullopt;
    if (!regular_file_at(contents / "Info.plist")) return std::nullopt;
    return contents / "Resources";
}

}  // namespace

ModelInfo locate_sidecar(const model_settings::ModelSettings& settings) {
    return locate_sidecar_from(settings, LocateInputs{paths::current_executable(), paths::home_dir()});
}

ModelInfo locate_sidecar_from(const model_settings::ModelSettings& settings, const LocateInputs& inputs) {
    ModelInfo info;
    // Bundle mode wins over every developer setting, repo root and model folder alike.
    if (auto resources = bundle_resources(inputs.executable)) {
        info.root = *resources / "repo";
        info.interpreter = *resources / "sidecar/python/bin/python3";
        info.script = info.root / MLX_SCRIPT;
        // The models folder under the home from the password database when
        // HOME is unset, never a shared folder.
        if (!inputs.home.empty()) info.model_dir = inputs.home / "Library/Application Support/kavri/models";
        // Left unset unless the folder exists.
        if (folder_at(*resources / "tools")) info.tools_dir = *resources / "tools";
        info.managed = true;
        return info;
    }

    // An absent sidecar setting, or any value but "torch", selects the MLX script.
    const std::string_view relative = settings.sidecar && *settings.sidecar == "torch" ? TORCH_SCRIPT : MLX_SCRIPT;
    fs::path root;
    // The root is taken only if it is absolute and already holds the chosen script as a regular
    // file.
    if (settings.repo_root && !settings.repo_root->empty() && fs::path(*settings.repo_root).is_absolute() &&
        regular_file_at(fs::path(*settings.repo_root) / relative)) {
        root = *settings.repo_root;
    } else if (!inputs.home.empty()) {
        // Also the fallback when the script is missing there: the model
        // worker then reports the missing script instead of running one
        // from wherever the program was started.
        root = inputs.home / "projects/script_school";
    }
    if (!root.empty()) {
        info.root = root;
        info.interpreter = root / ".venv/bin/python";
        info.script = root / relative;
    }
    // A configured model folder wins even with no root. Without that setting and without a root,
    // model_dir stays empty.
    if (settings.model_dir) {
        info.model_dir = *settings.model_dir;
    } else if (!root.empty()) {
        info.model_dir = root / DEVELOPER_MODEL_DIR;
    }
    info.managed = false;
    return info;
}

fs::path weights_path(const ModelInfo& info) {
    return info.model_dir / WEIGHTS_FILE_NAME;
}

Result<std::string> sha256_file(const fs::path& path) {
    static const bool sodium_ready = sodium_init() >= 0;
    (void)sodium_ready;
    // O_CLOEXEC keeps the descriptor from being inherited across exec.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail(std::strerror(errno));
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<unsigned char> buffer(1 << 20);
    while (true) {
        ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0) {
            // A read interrupted by a signal is retried rather than reported.
            if (errno == EINTR) continue;
            return fail(std::strerror(errno));
        }
        if (got == 0) break;
        crypto_hash_sha256_update(&state, buffer.data(), static_cast<unsigned long long>(got));
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * sizeof digest);
    // Each byte becomes two lower-case digits, high nibble first (0x3f gives "3f"), so the 32-byte
    // digest yields the 64 characters that is_lower_hex_digest expects.
    for (unsigned char b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

}  // namespace kavri::model_locations
