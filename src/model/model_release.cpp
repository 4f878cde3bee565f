/*
 * Fetches the current signed release envelope, verifies it into a Manifest and decides whether
 * that release should replace the model in use. fetch_release is the shared step under
 * background_release_check, with a 3-second limit and the automatic rule, and under
 * check_for_model_update, with a 10-second limit and the user's rule. prepare_model runs setup
 * without update first and may then try one automatic update, guarded by a retry time stored per
 * model id. The active record's highest sequence is passed as min_sequence, so the envelope check
 * refuses a release older than one already installed.
 */
#include "model/model_release.hpp"

#include "model/model_http.hpp"

namespace kavri::model_update {

Result<model_manifest::Manifest> fetch_release(const SetupEnv& env, std::uint64_t min_sequence,
                                               std::chrono::milliseconds limit, const std::atomic<bool>* stop) {
    model_http::Request request{env.release_url(), {}, model_http::check_limits(limit), stop};
    auto fetched = model_http::get_text(request, model_manifest::MAX_ENVELOPE_BYTES);
    // A transport failure, a stop, or an HTTP status of 400 or above all read as INTERRUPTED_TEXT;
    // any other status passes its body on to envelope verification.
    if (!fetched || fetched->status >= 400) return fail(INTERRUPTED_TEXT);
    // The env's build number and key table are used, so a test env's own keys apply here.
    return model_manifest::verify_envelope_with(fetched->body, env.app_build, min_sequence, env.signing_keys);
}

Result<std::optional<model_manifest::Manifest>> background_release_check(const SetupEnv& env,
                                                                         const ActiveManifest& active,
                                                                         std::uint64_t min_sequence,
                                                                         const std::atomic<bool>* stop) {
    auto release = fetch_release(env, min_sequence, std::chrono::seconds(3), stop);
    if (!release) return std::unexpected(release.error());
    // All three must hold: with active sequence 6, a release 7 under another id is returned; a
    // release 7 under the same id, or a release 5, gives an empty optional.
    if (release->sequence >= AUTOMATIC_THRESHOLD && release->sequence > active.manifest.sequence &&
        release->model_id != active.manifest.model_id) {
        return std::optional<model_manifest::Manifest>(std::move(*release));
    }
    return std::optional<model_manifest::Manifest>{};
}

Result<bool> check_for_model_update(const SetupEnv& env, const ActiveManifest& active, const std::atomic<bool>* stop) {
    auto record = read_active_record(env.models());
    if (!record) return std::unexpected(record.error());
    // record->highest as min_sequence makes the envelope check refuse any release below the
    // highest ever installed.
    auto release = fetch_release(env, record->highest, std::chrono::seconds(10), stop);
    if (!release) return std::unexpected(release.error());
    // Unlike the background check there is no sequence threshold: any higher sequence under
    // another id counts as newer.
    return release->sequence > active.manifest.sequence && release->model_id != active.manifest.model_id;
}

Result<PreparedModel> prepare_model(const SetupEnv& env, const model_locations::ModelInfo& info, const std::atomic<bool>& cancel,
                                    const StatusSink& sink, const std::function<void(std::string_view)>& log_line) {
    // update=false: an active model whose assets verify is used as it is; otherwise setup fetches
    // and repairs.
    auto prepared = run_model_setup(env, info, false, cancel, sink);
    if (!prepared) return prepared;
    auto record = read_active_record(env.models());
    if (!record) return std::unexpected(record.error());
    // No automatic update once the installation has reached sequence 7, when the prepared release
    // is already at 7 or more, or after a cancel.
    if (record->highest >= AUTOMATIC_THRESHOLD || prepared->manifest.sequence >= AUTOMATIC_THRESHOLD ||
        cancel.load(std::memory_order_acquire)) {
        return prepared;
    }
    auto newer =
        background_release_check(env, ActiveManifest{prepared->folder, prepared->manifest}, record->highest, &cancel);
    // A failed background check is dropped: the prepared model is kept and no error reaches the
    // caller.
    if (!newer || !*newer) return prepared;
    const std::int64_t seconds = env.download.clock->unix_seconds();
    // A clock reading before the epoch is clamped to 0 for the retry bookkeeping.
    const std::uint64_t now = seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
    auto due = automatic_retry_due(env.models(), (*newer)->model_id, now, env.app_build);
    if (!due || !*due) return prepared;
    // Saturating add: now 1000 gives 15400, while a now within 14400 of UINT64_MAX gives
    // UINT64_MAX and cannot wrap.
    const std::uint64_t retry_after = now > UINT64_MAX - AUTOMATIC_RETRY_SECONDS ? UINT64_MAX : now + AUTOMATIC_RETRY_SECONDS;
    // The retry time is stored before the attempt, so a failed attempt waits four hours; if it
    // cannot be stored, no update is tried.
    if (!write_automatic_retry(env.models(), (*newer)->model_id, retry_after, env.app_build)) return prepared;

    // update=true skips reuse of the active model and goes straight to the served release.
    auto updated = run_model_setup(env, info, true, cancel, sink);
    if (updated) return updated;  // the first model's session, if any, closes with it
    // A cancelled update replaces the stored retry time with 0; any other failure keeps the
    // four-hour mark written above.
    if (cancel.load(std::memory_order_acquire)) {
        (void)write_automatic_retry(env.models(), (*newer)->model_id, 0, env.app_build);
    }
    if (log_line) log_line(UPDATE_UNAVAILABLE_LOG);
    if (sink) sink(setup_status(SetupPhase::Preparing, USING_PREVIOUS_TEXT));
    return prepared;
}

}  // namespace kavri::model_update
