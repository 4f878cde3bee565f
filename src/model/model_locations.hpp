// Where the local model lives: the interpreter, the sidecar script and its
// root folder, the model folder and the bundle's tools folder, found once at
// start-up and kept in the model start record (ModelInfo). Also the file
// hashing behind every check of weights and context files.
//
//   model_locations::ModelInfo info = model_locations::locate_sidecar(settings);
//   auto digest = model_locations::sha256_file(model_locations::weights_path(info));   // 64 hex chars or the error text
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "model/model_settings.hpp"

namespace kavri::model_locations {

// The weights file inside a model folder. Our stand-in model keeps its rule
// table under this name, so the digest and pin checks run on a real file.
inline constexpr std::string_view WEIGHTS_FILE_NAME = "model.weights";
inline constexpr std::string_view DEFAULT_MODEL_NAME = "Merivant_v2_1";
inline constexpr std::string_view MLX_SCRIPT = "apps/marlow_nest/pet_sidecar_mlx.py";
inline constexpr std::string_view TORCH_SCRIPT = "apps/marlow_nest/pet_sidecar.py";
inline constexpr std::string_view DEVELOPER_MODEL_DIR = "artifacts/kavri/models/Merivant_v2_1/model";

// The active model, from its verified manifest.
struct ActiveModel {
    std::string name;
    std::string weights_sha256;
};

struct ModelInfo {
    std::filesystem::path root;         // sidecar root folder
    std::filesystem::path interpreter;
    std::filesystem::path script;
    std::filesystem::path model_dir;
    std::optional<ActiveModel> active;  // absent at start-up and for a developer model
    std::optional<std::filesystem::path> tools_dir;
    bool managed = false;               // the downloaded model of an application bundle
};

// What locate_sidecar looks at, apart from the settings.
struct LocateInputs {
    std::filesystem::path executable;  // the running program
    std::filesystem::path home;        // the user's home; empty when unknown
};

// The running executable and the home folder with the given settings, then
// locate_sidecar_from.
ModelInfo locate_sidecar(const model_settings::ModelSettings& settings);

// Bundle mode when the executable sits in ".../Contents/<folder>/" beside
// Contents/Info.plist; developer mode otherwise. The script never comes
// from the current folder or from /tmp: a KAVRI_REPO_ROOT must be absolute,
// and without a usable one the root is the home's projects/script_school
// (empty when the home is unknown, which the sidecar start then refuses).
ModelInfo locate_sidecar_from(const model_settings::ModelSettings& settings, const LocateInputs& inputs);

std::filesystem::path weights_path(const ModelInfo& info);

// Lower-case hex SHA-256 of the file, read 1 MiB at a time into one buffer;
// or the text of the open or read error.
Result<std::string> sha256_file(const std::filesystem::path& path);

}  // namespace kavri::model_locations
