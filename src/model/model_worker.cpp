/*
 * Runs the model checks and setup steps off the window's thread and reports the results through a
 * channel, and also provides a headless check that prints to two streams. The start-up worker
 * first checks the search tools and the sandbox. It then either hands a managed model to
 * prepare_model, forwarding its statuses, or runs check_developer_model on a developer folder,
 * using the floor from developer_weights_floor. Each thread function sends exactly one final event
 * after any status events, and a failed send is ignored. The setup check reuses prepare_model and
 * then check_model_from_cli, and prints its PASS lines only when both succeed.
 */
#include "model/model_worker.hpp"

#include <sys/stat.h>

#include <fstream>

#include "common/text.hpp"
#include "exec/policy.hpp"
#include "exec/sandbox.hpp"
#include "history/history.hpp"
#include "model/planner_identity.hpp"

namespace kavri::model_worker {

using planner_identity::Contract;
using planner_identity::expected_weights_sha256;
using planner_identity::planner_identity_with;

namespace {

namespace fs = std::filesystem;

// The app-support path and the clock are captured by copy, so the returned logger does not refer
// back to env. Each line is prefixed with the clock's Unix seconds and a space.
std::function<void(std::string_view)> ability_logger(const model_update::SetupEnv& env) {
    return [support = env.app_support, clock = env.download.clock](std::string_view line) {
        history::append_ability_log(support, std::to_string(clock->unix_seconds()) + " " + std::string(line));
    };
}

}  // namespace

// Reads only the first line, as plain decimal. A missing or unreadable file, an empty line, any
// sign, space or other non-digit, or an oversized value falls back to MIN_DEVELOPER_WEIGHTS_BYTES.
// For example, "1024" gives 1024, and "3000000000" gives 2,800,000,000 through the min below.
std::uint64_t developer_weights_floor(const fs::path& model_dir) {
    std::ifstream in(model_dir / WEIGHTS_FLOOR_FILE);
    std::string text;
    if (!in || !std::getline(in, text)) return MIN_DEVELOPER_WEIGHTS_BYTES;
    std::uint64_t n = 0;
    if (text.empty()) return MIN_DEVELOPER_WEIGHTS_BYTES;
    for (char c : text) {
        // Refusing n above (UINT64_MAX - 9) / 10 before multiplying keeps n * 10 + 9 in range. Any
        // number that large is far above the default floor, so the fallback returns what min would
        // have returned anyway.
        if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) return MIN_DEVELOPER_WEIGHTS_BYTES;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // A declaration can only lower the floor for this folder, never raise or remove the check.
    return std::min(n, MIN_DEVELOPER_WEIGHTS_BYTES);
}

// The checks run in this order: the weights file exists as a regular file, its size reaches the
// floor, its SHA-256 matches, the search contexts match, and then the interpreter and script
// exist. The cheap stat checks come before the full-file hash.
Status check_developer_model(const model_locations::ModelInfo& info, const model_settings::ModelSettings& settings,
                             std::uint64_t min_weights_bytes) {
    const fs::path weights = model_locations::weights_path(info);
    struct stat st {};
    if (::stat(weights.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return fail("I cannot find my brain file. The checkpoint is not on disk.");
    }
    if (static_cast<std::uint64_t>(st.st_size) < min_weights_bytes) return fail("weights too small");
    const std::string expected = expected_weights_sha256(info);
    // Whether to hash the weights is left to skip_weights_hash, given the skip setting and whether
    // the model is managed.
    if (!model_settings::skip_weights_hash(settings.skip_hash, info.managed)) {
        auto digest = model_locations::sha256_file(weights);
        if (!digest) return fail("hash failed: " + digest.error());
        if (*digest != expected) return fail("weights sha256 mismatch: " + *digest);
    }
    if (model_settings::document_search_on(settings.document_search)) {
        // The contracts come from the expected digest, not from the file on disk, so they are
        // chosen the same way even when hashing was skipped. For example, the third pinned digest
        // yields the pristine document contract plus the mail contract, so two context files are
        // hashed.
        auto identity = planner_identity_with(expected, settings.document_contract);
        if (!identity) return std::unexpected(identity.error());
        std::vector<Contract> contracts{identity->document};
        if (identity->mail) contracts.push_back(*identity->mail);
        for (const Contract& contract : contracts) {
            auto digest = model_locations::sha256_file(info.root / contract.context_path);
            // A context file that cannot be hashed fails with the same text as one whose digest
            // differs.
            if (!digest || *digest != contract.context_sha256) {
                return fail("The search context does not match " + std::string(contract.name) + ".");
            }
        }
    }
    // The stat call follows links, so an interpreter or script that is a link to a regular file
    // passes.
    struct stat file {};
    if (::stat(info.interpreter.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) {
        return fail("missing " + info.interpreter.string());
    }
    if (::stat(info.script.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) {
        return fail("missing " + info.script.string());
    }
    return {};
}

// The sender is copied into the lambda, so statuses can still be sent after the caller's reference
// is gone.
model_update::StatusSink forward_setup_status(const Sender<ModelWorkerEvent>& tx) {
    return [tx](model_update::SetupStatus status) { (void)tx.send(StatusEvent{std::move(status)}); };
}

// The stream is captured by reference and must outlive the sink. Each line is flushed so that
// progress appears at once.
model_update::StatusSink print_setup_status(std::ostream& out) {
    return [&out](model_update::SetupStatus status) { out << status.text << '\n' << std::flush; };
}

// Missing tools and a sandbox that cannot start are both reported before any model work begins, so
// neither case starts a preparation or a hash.
void run_model_worker(const Sender<ModelWorkerEvent>& tx, const WorkerInputs& inputs, const std::atomic<bool>& cancel) {
    auto missing = policy::check_search_tools();
    if (!missing.empty()) {
        (void)tx.send(FailedEvent{"Install missing tool: " + missing.front()});
        return;
    }
    if (inputs.search_folder) {
        if (auto error = sandbox::probe_folder(*inputs.search_folder)) {
            (void)tx.send(FailedEvent{"The safe search sandbox could not start: " + *error});
            return;
        }
    }
    if (inputs.info.managed) {
        auto prepared = model_update::prepare_model(inputs.env, inputs.info, cancel, forward_setup_status(tx),
                                                    ability_logger(inputs.env));
        if (prepared) {
            (void)tx.send(PreparedEvent{std::move(*prepared)});
        } else {
            (void)tx.send(FailedEvent{prepared.error()});
        }
        return;
    }
    // Only a developer model reaches this point: it gets the local checks and no setup run.
    auto checked = check_developer_model(inputs.info, inputs.settings, developer_weights_floor(inputs.info.model_dir));
    if (!checked) {
        (void)tx.send(FailedEvent{checked.error()});
        return;
    }
    (void)tx.send(CheckpointReadyEvent{inputs.info.model_dir});
}

void run_model_setup_thread(const Sender<ModelWorkerEvent>& tx, const model_update::SetupEnv& env,
                            const model_locations::ModelInfo& info, bool use_previous, const std::atomic<bool>& cancel) {
    // Switching back involves no test and no session, so the event carries nullopt and mail_tested
    // is false.
    if (use_previous) {
        auto previous = model_update::use_previous_model(env);
        if (previous) {
            (void)tx.send(PreparedEvent{model_update::PreparedModel{std::nullopt, previous->folder,
                                                                    std::move(previous->manifest), false}});
        } else {
            (void)tx.send(FailedEvent{previous.error()});
        }
        return;
    }
    // Here the update switch is always passed as true.
    auto prepared = model_update::run_model_setup(env, info, true, cancel, forward_setup_status(tx));
    if (prepared) {
        (void)tx.send(PreparedEvent{std::move(*prepared)});
    } else {
        (void)tx.send(FailedEvent{prepared.error()});
    }
}

void run_update_check_thread(const Sender<UpdateCheckResult>& tx, const model_update::SetupEnv& env,
                             const model_update::ActiveManifest& active, const std::atomic<bool>* stop) {
    // The bool-or-error result is rebuilt explicitly as UpdateCheckResult, carrying the error text
    // across.
    auto newer = model_update::check_for_model_update(env, active, stop);
    (void)tx.send(newer ? UpdateCheckResult(*newer) : UpdateCheckResult(std::unexpected(newer.error())));
}

int run_model_setup_check(const model_locations::ModelInfo& info, const model_update::SetupEnv& env, std::ostream& out,
                          std::ostream& err) {
    // A developer model cannot be checked this way, so the user is told to run the check from the
    // app.
    if (!info.managed) {
        err << SETUP_CHECK_FROM_APP_TEXT << '\n';
        return 1;
    }
    // Nothing sets this flag, so the headless run is never cancelled.
    std::atomic<bool> cancel{false};
    auto prepared = model_update::prepare_model(env, info, cancel, print_setup_status(out), ability_logger(env));
    if (!prepared) {
        err << prepared.error() << '\n';
        return 1;
    }
    if (auto ok = model_update::check_model_from_cli(env, info, *prepared); !ok) {
        err << ok.error() << '\n';
        return 1;
    }
    const std::string& digest = prepared->manifest.weights_sha256();
    out << "PASS: verified model " << prepared->manifest.model_id << " is ready" << '\n';
    // Only tests that ran are counted: the mail search needs the mail planner.
    const bool mail = prepared->mail_tested;
    // Either one file-search test ran, or file and mail search both ran. For example, mail_tested
    // true prints "2/2 … (file search 1/1, mail search 1/1)".
    const int n = mail ? 2 : 1;
    const std::string list = mail ? "file search 1/1, mail search 1/1" : "file search 1/1";
    out << "PASS: " << n << '/' << n << " executed model tests (" << list << "); model "
        << prepared->manifest.model_id << "; sequence " << prepared->manifest.sequence << "; plaintext SHA-256 "
        << digest << '\n'
        << std::flush;
    return 0;
}

}  // namespace kavri::model_worker
