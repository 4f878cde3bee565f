/*
 * Installs, repairs and activates the local model under the models folder, holding update.lock
 * while doing so. run_model_setup may reuse the active model; otherwise it fetches the envelope
 * and verifies it against the record's highest sequence. It then reuses or sets aside the model's
 * folder, downloads into a staging folder that holds a copy of the envelope, tests the candidate,
 * renames staging into place and rewrites active.json last. use_previous_model swaps the active
 * and previous ids after re-verifying the previous folder. check_model_from_cli restarts a session
 * on an already prepared folder.
 */
#include "model/model_setup.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "history/usage.hpp"
#include "model/model_http.hpp"
#include "model/model_settings.hpp"

namespace kavri::model_update {
namespace {

namespace fs = std::filesystem;

// Local I/O failures all surface as INTERRUPTED_TEXT.
std::unexpected<Slug> interrupted() { return fail(INTERRUPTED_TEXT); }

std::string gb(std::uint64_t bytes) {
    char buffer[32];
    // Decimal gigabytes with two places: 1'500'000'000 bytes gives "1.50".
    std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(bytes) / 1e9);
    return buffer;
}

void send(const StatusSink& sink, SetupPhase phase, std::string_view text) {
    if (sink) sink(setup_status(phase, text));
}

bool exists_here(const fs::path& path) {
    struct stat st {};
    // lstat does not follow links, so a link at the path, even a dangling one, counts as present.
    return ::lstat(path.c_str(), &st) == 0;
}

ReadState read_envelope_file(const fs::path& path, std::string& out) {
    return read_small_file(path, out, model_manifest::MAX_ENVELOPE_BYTES);
}

// A stored envelope that differs from the served one in bytes but verifies
// and names the same release files is the same release (a re-signed or
// re-encoded envelope): refusing it would fail every run from now on.
bool same_release(std::string_view stored, const model_manifest::Manifest& served, const SetupEnv& env) {
    // min_sequence 0 because the served envelope has already passed the rollback check; files
    // compares each name's size and digest.
    auto manifest = model_manifest::verify_envelope_with(stored, env.app_build, 0, env.signing_keys);
    return manifest && manifest->model_id == served.model_id && manifest->files == served.files;
}

Status set_aside(const fs::path& folder, const SetupEnv& env) {
    // A negative clock fails rather than producing a bad name.
    const std::int64_t nanos = env.download.clock->unix_nanos();
    if (nanos < 0) return interrupted();
    fs::path aside = folder;
    // The nanosecond suffix gives each set-aside its own name, e.g. models/m1 becomes
    // models/m1.damaged.42.
    aside += ".damaged." + std::to_string(nanos);
    if (::rename(folder.c_str(), aside.c_str()) != 0) return interrupted();
    return {};
}

Result<std::uint64_t> free_bytes(const SetupEnv& env, const fs::path& path) {
    // env.free_disk, when set, replaces the real disk query.
    return env.free_disk ? env.free_disk(path) : free_disk_bytes(path);
}

Result<std::uint64_t> file_length(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return interrupted();
    return static_cast<std::uint64_t>(st.st_size);
}

// Every file of the manifest into the staging folder, hashed as it lands.
Status download_files(const SetupEnv& env, const fs::path& staging, const model_manifest::Manifest& manifest,
                      const std::atomic<bool>& cancel, const StatusSink& sink) {
    // total comes from the listed sizes; done counts only files that have finished.
    std::uint64_t total = 0;
    for (const auto& [name, asset] : manifest.files) total += asset.bytes;
    SetupStatus size_status = setup_status(SetupPhase::Checking, "Model download: " + gb(total) +
                                                                     " GB. Keep at least " +
                                                                     gb(total + FREE_SPACE_RESERVE) +
                                                                     " GB free while setup finishes.");
    size_status.value = total;
    if (sink) sink(size_status);

    std::uint64_t done = 0;
    for (const auto& [name, asset] : manifest.files) {
        if (auto ok = check_paused(cancel); !ok) return ok;
        const fs::path path = staging / name;
        // O_APPEND resumes after bytes already saved; O_NOFOLLOW refuses a link at the file's
        // name.
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) return interrupted();
        auto length = file_length(fd.get());
        if (!length) return std::unexpected(length.error());
        std::uint64_t have = *length;
        // A file longer than listed cannot be a prefix of the asset, so it is emptied and fetched
        // from 0.
        if (have > asset.bytes) {
            if (::ftruncate(fd.get(), 0) != 0) return interrupted();
            have = 0;
        }
        auto free = free_bytes(env, env.models());
        if (!free) return std::unexpected(free.error());
        // Only the remaining bytes plus the reserve are required: a 10 GB asset with 4 GB saved
        // needs 6 GB plus FREE_SPACE_RESERVE.
        if (*free < (asset.bytes - have) + FREE_SPACE_RESERVE) return fail(DISK_FULL_TEXT);

        const std::string url = env.models_base() + "/" + manifest.model_id + "/" + name;
        send(sink, SetupPhase::Downloading,
             "Downloading Kavri\u2019s model: " + gb(done + have) + " of " + gb(total) +
                 " GB. Saved progress resumes automatically.");
        // Progress starts from the bytes already saved, so a resumed file reports its saved share
        // at once.
        ProgressState progress = start_progress(*env.download.clock, have, done, total, sink);
        if (auto ok = download_asset(env.download, url, asset, fd.get(), have, progress, cancel); !ok) return ok;

        send(sink, SetupPhase::Verifying, "Verifying Kavri\u2019s downloaded model files\u2026");
        // The whole file is hashed from disk, resumed prefix included, so corrupt saved bytes are
        // caught here.
        auto digest = model_locations::sha256_file(path);
        if (!digest) return std::unexpected(digest.error());
        if (*digest != asset.sha256) {
            // One repair per file per run: the whole file again from 0.
            if (::ftruncate(fd.get(), 0) != 0) return interrupted();
            have = 0;
            send(sink, SetupPhase::Downloading,
                 "Repairing an incomplete model file. Your other downloaded files are saved.");
            send(sink, SetupPhase::Downloading,
                 "Downloading Kavri\u2019s model: " + gb(done) + " of " + gb(total) +
                     " GB. Saved progress resumes automatically.");
            progress = start_progress(*env.download.clock, 0, done, total, sink);
            // have is 0 here, so the retry writes into the emptied file from its start.
            if (auto ok = download_asset(env.download, url, asset, fd.get(), have, progress, cancel); !ok) return ok;
            send(sink, SetupPhase::Verifying, "Verifying Kavri\u2019s downloaded model files\u2026");
            digest = model_locations::sha256_file(path);
            if (!digest) return std::unexpected(digest.error());
            if (*digest != asset.sha256) {
                // After the second mismatch the file is emptied, so the next run fetches it from 0
                // instead of resuming the bad bytes.
                if (::ftruncate(fd.get(), 0) != 0) return interrupted();
                return fail(INTEGRITY_TEXT);
            }
        }
        // Advances by the listed size, which is also the file's size once its digest matched.
        done += asset.bytes;
    }
    return {};
}

// The current release's envelope text from the service.
Result<std::string> fetch_envelope(const SetupEnv& env, const std::atomic<bool>& cancel) {
    model_http::Request request{env.release_url(), {}, env.download.limits, &cancel};
    auto fetched = model_http::get_text(request, model_manifest::MAX_ENVELOPE_BYTES);
    if (!fetched) {
        // A pause that cut the fetch short reads as the pause.
        if (auto ok = check_paused(cancel); !ok) return std::unexpected(ok.error());
        return interrupted();
    }
    // Unlike fetch_release, every status other than 200 reads as UNAVAILABLE_TEXT.
    if (fetched->status != 200) return fail(UNAVAILABLE_TEXT);
    return std::move(fetched->body);
}

}  // namespace

SetupEnv default_setup_env(const fs::path& app_support, const model_settings::ModelSettings& settings,
                           const std::optional<std::string>& api_base) {
    SetupEnv env;
    env.app_support = app_support;
    env.service_origin = usage::service_base_url(api_base);
    env.candidate.contract_override = settings.document_contract;
    env.candidate.document_search = model_settings::document_search_on(settings.document_search);
    return env;
}

// For build 42 the URL is the models base followed by "/current?build=42".
std::string SetupEnv::release_url() const { return models_base() + "/current?build=" + std::to_string(app_build); }

// The lock lasts while the returned descriptor stays open, so callers hold it in a local until
// they return. With create false a missing lock file fails as interrupted. EINTR retries;
// EWOULDBLOCK means another process holds the lock and yields held_text.
Result<UniqueFd> lock_models(const fs::path& models, bool create, std::string_view held_text) {
    const fs::path path = models / "update.lock";
    const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0);
    UniqueFd fd(::open(path.c_str(), flags, 0600));
    if (!fd) return interrupted();
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return fail(held_text);
        return interrupted();
    }
    return fd;
}

Result<PreparedModel> run_model_setup(const SetupEnv& env, const model_locations::ModelInfo& info, bool update,
                                      const std::atomic<bool>& cancel, const StatusSink& sink) {
    const fs::path models = env.models();
    if (auto ok = ensure_private_dir(models); !ok) return std::unexpected(ok.error());
    send(sink, SetupPhase::Checking, "Checking Kavri\u2019s model and access\u2026");
    auto lock = lock_models(models, true, LOCK_HELD_TEXT);
    if (!lock) return std::unexpected(lock.error());

    if (!update) {
        auto active = load_active_manifest(models, env.app_build, env.signing_keys);
        if (!active) return std::unexpected(active.error());
        if (*active) {
            // The Status is true only when every listed file verifies.
            if (model_manifest::verify_assets((*active)->folder, (*active)->manifest)) {
                return PreparedModel{std::nullopt, (*active)->folder, std::move((*active)->manifest), false};
            }
            send(sink, SetupPhase::Checking, "Repairing Kavri\u2019s model files. Checking the signed download\u2026");
        }
    }

    auto envelope = fetch_envelope(env, cancel);
    if (!envelope) return std::unexpected(envelope.error());
    auto record = read_active_record(models);
    if (!record) return std::unexpected(record.error());
    // Verified against the record's highest sequence, so a served release older than any installed
    // one is refused.
    auto manifest = model_manifest::verify_envelope_with(*envelope, env.app_build, record->highest, env.signing_keys);
    if (!manifest) return std::unexpected(manifest.error());
    const fs::path target = models / manifest->model_id;

    std::optional<fs::path> ready_folder;
    if (exists_here(target)) {
        std::string stored;
        if (read_envelope_file(target / "manifest.json", stored) != ReadState::Ok) return interrupted();
        // Equal bytes first; a re-signed envelope of the same release is written over the stored
        // one, so later runs compare equal.
        bool same = stored == *envelope;
        if (!same && same_release(stored, *manifest, env)) {
            if (auto ok = write_file_atomically(target / "manifest.json", *envelope); !ok) return std::unexpected(ok.error());
            same = true;
        }
        // The existing folder is used only when its envelope matches and its files verify;
        // otherwise it is renamed away to free the name for the rename below.
        if (same && model_manifest::verify_assets(target, *manifest)) {
            ready_folder = target;
        } else {
            if (auto ok = set_aside(target, env); !ok) return std::unexpected(ok.error());
            send(sink, SetupPhase::Checking,
                 "Repairing Kavri\u2019s model files. Saved valid downloads will be reused.");
        }
    }

    fs::path staging = models / (manifest->model_id + ".staging");
    if (!ready_folder) {
        if (auto ok = ensure_private_dir(staging); !ok) return std::unexpected(ok.error());
        std::string stored;
        switch (read_envelope_file(staging / "manifest.json", stored)) {
            case ReadState::Failed:
                return interrupted();
            case ReadState::Absent:
                break;
            case ReadState::Ok:
                if (stored != *envelope && !same_release(stored, *manifest, env)) {
                    // Partial files of another release are no use: start a fresh staging folder.
                    if (auto ok = set_aside(staging, env); !ok) return std::unexpected(ok.error());
                    if (auto ok = ensure_private_dir(staging); !ok) return std::unexpected(ok.error());
                }
                break;
        }
        // The served envelope is stored before downloading, so a later run recognises these
        // partial files as this release's and resumes them.
        if (auto ok = write_file_atomically(staging / "manifest.json", *envelope); !ok) {
            return std::unexpected(ok.error());
        }
        if (auto ok = download_files(env, staging, *manifest, cancel, sink); !ok) return std::unexpected(ok.error());
        // A full check of every file after the downloads, before the folder is tested or moved.
        if (auto ok = model_manifest::verify_assets(staging, *manifest); !ok) return std::unexpected(ok.error());
    }

    const fs::path tested_folder = ready_folder ? *ready_folder : staging;
    // The last cancel point before the candidate test.
    if (auto ok = check_paused(cancel); !ok) return std::unexpected(ok.error());
    send(sink, SetupPhase::Preparing, "Preparing Kavri\u2019s model and checking search\u2026");
    auto passed = test_candidate(info, tested_folder, manifest->weights_sha256(), cancel, env.candidate);
    if (!passed) return std::unexpected(passed.error());

    // Staging becomes the model folder only after the test passes; a ready folder is already in
    // place.
    if (!ready_folder && ::rename(staging.c_str(), target.c_str()) != 0) return interrupted();

    Record next;
    next.active = manifest->model_id;
    // Switching ids moves the old active id to previous (none if it was empty); the same id keeps
    // the earlier previous, so an update repair does not lose the way back.
    if (record->active != next.active) {
        next.previous = record->active.empty() ? std::nullopt : std::optional<std::string>(record->active);
    } else {
        next.previous = record->previous;
    }
    // highest never falls: a record at 5 with an installed release 4 stays at 5.
    next.highest = std::max(record->highest, manifest->sequence);
    // active.json is written last, after the folder is in place, so the record never names a
    // folder that is still staging.
    if (auto ok = write_file_atomically(models / "active.json", write_active_record(next)); !ok) {
        return std::unexpected(ok.error());
    }
    return PreparedModel{std::move(passed->session), target, std::move(*manifest), passed->mail_tested};
}

Result<ActiveManifest> use_previous_model(const SetupEnv& env) {
    const fs::path models = env.models();
    if (auto ok = ensure_private_dir(models); !ok) return std::unexpected(ok.error());
    auto lock = lock_models(models, true, SWITCH_LOCK_HELD_TEXT);
    if (!lock) return std::unexpected(lock.error());
    auto record = read_active_record(models);
    if (!record) return std::unexpected(record.error());
    if (!record->previous) return fail(NO_PREVIOUS_TEXT);
    // The id becomes a path component, so it must pass is_valid_id before the folder path is
    // built.
    if (!model_manifest::is_valid_id(*record->previous)) return fail(INVALID_RECOVERY_TEXT);
    const fs::path folder = models / *record->previous;
    auto manifest = read_manifest_file(folder, env.app_build, env.signing_keys);
    if (!manifest) return std::unexpected(manifest.error());
    // The folder must hold the release its name claims, and no release above the recorded highest
    // is accepted.
    if (manifest->model_id != *record->previous || manifest->sequence > record->highest) {
        return fail(INVALID_RECOVERY_IDENTITY_TEXT);
    }
    if (auto ok = model_manifest::verify_assets(folder, *manifest); !ok) return std::unexpected(ok.error());
    // previous becomes active, the old active becomes previous, and highest is unchanged.
    Record swapped{*record->previous,
                   record->active.empty() ? std::nullopt : std::optional<std::string>(record->active),
                   record->highest};
    if (auto ok = write_file_atomically(models / "active.json", write_active_record(swapped)); !ok) {
        return std::unexpected(ok.error());
    }
    return ActiveManifest{folder, std::move(*manifest)};
}

Status check_model_from_cli(const SetupEnv& env, const model_locations::ModelInfo& info, PreparedModel& prepared) {
    // A live session needs nothing; otherwise the prepared folder is tested again to start one.
    if (prepared.session && sidecar::session_alive(*prepared.session)) return {};
    // create false: this path only locks an existing lock file and never creates one.
    auto lock = lock_models(env.models(), false, LOCK_HELD_TEXT);
    if (!lock) return std::unexpected(lock.error());
    // A local flag that nothing sets, so this test cannot be cancelled.
    std::atomic<bool> cancel{false};
    auto passed = test_candidate(info, prepared.folder, prepared.manifest.weights_sha256(), cancel, env.candidate);
    if (!passed) return std::unexpected(passed.error());
    prepared.session = std::move(passed->session);
    prepared.mail_tested = passed->mail_tested;
    return {};
}

}  // namespace kavri::model_update
