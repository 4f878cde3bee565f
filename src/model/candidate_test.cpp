/*
 * Tests a candidate model through a sidecar session of its own. test_candidate spawns the sidecar
 * and sends a load request. It waits up to ready_limit for a "ready" event whose weights digest
 * and document contract match, then sends the file probe and builds a two-file fixture inside the
 * model folder. test_candidate_search takes the first "gen_done" answer and runs it in that
 * fixture, either as a document search or as a policy-checked command; the listing must be exactly
 * sample.txt, and the fixture is removed whatever the outcome. With a mail contract,
 * test_candidate_mail then sends the mail probe and judges its answer. Every wait polls in 200 ms
 * rounds, so a pause or a dead sidecar is noticed within a round.
 */
#include "model/candidate_test.hpp"

#include <thread>

#include "docs/document_client.hpp"
#include "plan/document_plan.hpp"
#include "exec/executor.hpp"
#include "exec/policy.hpp"
#include "mail/mail_matching.hpp"
#include "model/models_folder.hpp"
#include "model/setup_status.hpp"

namespace kavri::model_update {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Length of one poll round; it bounds how late a pause, the deadline or a dead sidecar is noticed
// in every wait loop of this file.
constexpr milliseconds kRound{200};

// The next event within one round; nullopt when none came (or the queue closed).
std::optional<sidecar::Event> next_event(sidecar::SidecarSession& session) {
    auto ev = session.events.recv_for(kRound);
    if (!ev) {
        // A closed queue returns at once: wait out the round so callers poll, not spin.
        if (ev.error() == RecvError::Disconnected) std::this_thread::sleep_for(kRound);
        return std::nullopt;
    }
    return std::move(*ev);
}

// Removes every leading "./", so "././sample.txt" compares as "sample.txt".
std::string_view strip_dot_slash(std::string_view path) {
    while (path.starts_with("./")) path.remove_prefix(2);
    return path;
}

bool lists_only_sample(const std::vector<std::string>& paths) {
    // Passes only for a one-entry list, so a listing that also holds other.md, or sample.txt
    // twice, fails.
    return paths.size() == 1 && strip_dot_slash(paths.front()) == "sample.txt";
}

// The answer run as the program runs it, in the fixture folder.
Status run_answer(std::string_view text, const fs::path& fixture, const CandidateOptions& options) {
    executor::CancelCells cells;
    // Document commands go to a document reader worker; anything else must pass the approval
    // policy and runs through the executor.
    if (document_plan::is_document_command(text)) {
        std::string_view line = text;
        line = document_plan::without_best_fit(line);
        std::optional<document_client::DocumentReaderSession> worker;
        document_client::ClientOptions client;
        client.worker_program = options.document_worker;
        auto result = document_client::search_documents(worker, fixture, line, {}, cells, client);
        worker.reset();  // killed and reaped
        // An incomplete result fails even when the paths found so far are right.
        if (!result || !result->complete || !lists_only_sample(result->paths)) return fail(SEARCH_FAILED_TEXT);
        return {};
    }
    // A command the policy would hold for approval is never run; the policy's own verdict text
    // becomes the failure.
    if (auto verdict = policy::approval_needed(text)) return fail(*verdict);
    executor::CommandRun run = executor::run_command(text, fixture, {}, cells);
    // A failed run and a wrong listing both report the same search failure text.
    if (!run.succeeded() || !lists_only_sample(run.paths)) return fail(SEARCH_FAILED_TEXT);
    return {};
}

Status make_fixture(const fs::path& fixture) {
    // Any failure is returned as is; test_candidate removes whatever part of the fixture was
    // written.
    if (auto ok = ensure_private_dir(fixture); !ok) return ok;
    if (auto ok = write_file_atomically(fixture / "sample.txt", "synthetic model update check\n"); !ok) return ok;
    // other.md is the decoy: a correct "txt" answer must leave it out of the listing.
    return write_file_atomically(fixture / "other.md", "not a text extension\n");
}

}  // namespace

Status test_candidate_search(const std::atomic<bool>& cancel, sidecar::SidecarSession& session,
                             const planner_identity::Contract& document, std::string_view weights_sha256,
                             const fs::path& fixture, const CandidateOptions& options) {
    // One deadline covers the whole wait, so a stream of unrelated events cannot extend it.
    const auto deadline = steady_clock::now() + options.answer_limit;
    for (;;) {
        if (auto ok = check_paused(cancel); !ok) return ok;
        if (steady_clock::now() >= deadline) return fail(SEARCH_FAILED_TEXT);
        auto ev = next_event(session);
        // A quiet round, or a closed queue, is not a failure here; only the deadline ends the
        // wait.
        if (!ev) continue;
        if (ev->ev == "error") return fail(SEARCH_FAILED_TEXT);
        if (ev->ev != "gen_done") continue;
        // The answer must carry the document contract's identity and the same digest the ready
        // event had; a missing digest fails as well.
        if (!planner_identity::check_event_identity(document, *ev) || !ev->weights_sha256 || *ev->weights_sha256 != weights_sha256) {
            return fail(SEARCH_FAILED_TEXT);
        }
        if (!ev->text) return fail(NO_COMMAND_TEXT);
        // Only the first gen_done is judged; the loop never waits for a second answer.
        return run_answer(*ev->text, fixture, options);
    }
}

hxstore::MailMessage mail_probe_message(std::int64_t probe_time, std::string id, std::string sender_name,
                                        std::string sender_address) {
    hxstore::MailMessage m;
    // Sent one hour before the probe time, e.g. 1'762'340'400 for MAIL_PROBE_TIME.
    m.sent = probe_time - 3'600;
    m.id = std::move(id);
    m.sender_name = std::move(sender_name);
    m.sender = std::move(sender_address);
    m.subject = "Lunch on Friday";
    m.text = "See you at noon.";
    m.recipients = std::vector<hxstore::MailRecipient>{};
    m.folder = hxstore::MailFolder::Inbox;
    return m;
}

bool mail_probe_fixtures(const mailplan::MailPlan& plan) {
    // The two messages differ only in id, sender name and sender address, so the plan must match
    // on the sender.
    const std::vector<hxstore::MailMessage> messages = {
        mail_probe_message(MAIL_PROBE_TIME, "probe-orla", "Orla Marsh", "orla.marsh@example.com"),
        mail_probe_message(MAIL_PROBE_TIME, "probe-jax", "Jax Hollow", "jax.hollow@example.org")};
    const auto texts = mailplan::build_match_texts(messages);
    const auto result = mailplan::search_at(messages, texts, plan, MAIL_PROBE_TIME);
    // undetermined == 0 requires the plan to decide both messages; matching both, neither or only
    // Jax fails.
    return result.undetermined == 0 && result.matched == 1 && result.selected == std::vector<std::string>{"probe-orla"};
}

bool mail_probe_answer(std::string_view answer_text) {
    auto answer = mailplan::parse_answer_line(answer_text);
    // Any answer kind other than Search fails.
    const auto* search = std::get_if<mailplan::MailAnswer::Search>(&answer.kind);
    return search != nullptr && mail_probe_fixtures(search->plan);
}

Status test_candidate_mail(sidecar::SidecarSession& session, const planner_identity::Contract& mail,
                           std::string_view weights_sha256, const std::atomic<bool>& cancel,
                           const CandidateOptions& options) {
    // Sent on the same session after the file probe's answer was taken, so its gen_done is the
    // next answer.
    if (auto ok = sidecar::send_mail_gen(session, MAIL_PROBE_REQUEST); !ok) return ok;
    const auto deadline = steady_clock::now() + options.answer_limit;
    while (steady_clock::now() < deadline) {
        if (auto ok = check_paused(cancel); !ok) return ok;
        auto ev = next_event(session);
        if (!ev) {
            // A dead sidecar ends the wait at once instead of running out the deadline.
            if (!sidecar::session_alive(session)) break;
            continue;
        }
        // An error event, a failing answer and the deadline all end in the single mail failure
        // text below.
        if (ev->ev == "error") break;
        if (ev->ev != "gen_done") continue;
        // A custom judge replaces only the answer check; identity and digest are still required.
        // Missing text is judged as an empty string.
        const bool passes = planner_identity::check_event_identity(mail, *ev).has_value() && ev->weights_sha256 &&
                            *ev->weights_sha256 == weights_sha256 &&
                            (options.mail_judge ? options.mail_judge(ev->text.value_or(""))
                                                : mail_probe_answer(ev->text.value_or("")));
        if (passes) return {};
        break;
    }
    return fail(MAIL_FAILED_TEXT);
}

Result<CandidatePass> test_candidate(const model_locations::ModelInfo& info, const fs::path& folder,
                                     std::string_view weights_sha256, const std::atomic<bool>& cancel,
                                     const CandidateOptions& options) {
    auto identity = planner_identity::planner_identity_with(weights_sha256, options.contract_override);
    if (!identity) return std::unexpected(identity.error());
    auto spawned = sidecar::spawn_sidecar(info.root, info.interpreter, info.script);
    if (!spawned) return std::unexpected(spawned.error());
    sidecar::SidecarSession session = std::move(*spawned);
    // From here every failure closes the session (its destructor kills and reaps).
    const std::optional<std::string> mail_name =
        identity->mail ? std::optional<std::string>(std::string(identity->mail->name)) : std::nullopt;
    // The mail contract's name is passed only when the identity has one; document_search is handed
    // to the sidecar as given.
    if (auto ok = sidecar::send_load(session, folder, identity->document.name, mail_name, options.document_search);
        !ok) {
        return std::unexpected(ok.error());
    }

    std::optional<sidecar::Event> ready;
    const auto deadline = steady_clock::now() + options.ready_limit;
    while (!ready) {
        if (steady_clock::now() >= deadline) return fail(NOT_READY_TEXT);
        if (auto ok = check_paused(cancel); !ok) return std::unexpected(ok.error());
        auto ev = session.events.recv_for(kRound);
        if (!ev) {
            // A sidecar that died is noticed within one round, not after the whole wait.
            if (!sidecar::session_alive(session)) return fail(NOT_READY_TEXT);
            // A closed queue returns at once, so the round is slept out to poll rather than spin.
            if (ev.error() == RecvError::Disconnected) std::this_thread::sleep_for(kRound);
            continue;
        }
        if (ev->ev == "error") return fail(COULD_NOT_LOAD_TEXT);
        // Events before "ready" are skipped; only an error event ends the wait early.
        if (ev->ev != "ready") continue;
        if (!ev->weights_sha256 || *ev->weights_sha256 != weights_sha256) {
            // The message names the digest that came, or "none" when the event had none.
            return fail("Candidate model weights digest mismatch: " + ev->weights_sha256.value_or("none"));
        }
        if (!planner_identity::check_event_identity(identity->document, *ev)) return fail(PROMPT_MISMATCH_TEXT);
        ready = std::move(*ev);
    }

    // The identity is read again before the probe; send_gen's flag is whether this fresh value's
    // assistance is nonzero.
    identity = planner_identity::planner_identity_with(weights_sha256, options.contract_override);
    if (!identity) return std::unexpected(identity.error());
    if (auto ok = sidecar::send_gen(session, FILE_PROBE_REQUEST, identity->assistance != 0); !ok) {
        return std::unexpected(ok.error());
    }
    // The fixture lies inside the model folder being tested.
    const fs::path fixture = folder / "probe-fixture";
    if (auto ok = make_fixture(fixture); !ok) {
        std::error_code ec;
        // The error code swallows removal errors; the fixture failure is what gets returned.
        fs::remove_all(fixture, ec);
        return std::unexpected(ok.error());
    }
    // The file probe went out before the fixture was built, so its answer may already be waiting
    // in the queue.
    Status searched = test_candidate_search(cancel, session, identity->document, weights_sha256, fixture, options);
    std::error_code ec;
    // Removed whether the search passed or failed; removal errors are ignored.
    fs::remove_all(fixture, ec);
    if (!searched) return std::unexpected(searched.error());

    bool mail_tested = false;
    if (identity->mail) {
        if (auto ok = test_candidate_mail(session, *identity->mail, weights_sha256, cancel, options); !ok) {
            return std::unexpected(ok.error());
        }
        mail_tested = true;
    }
    if (auto ok = check_paused(cancel); !ok) return std::unexpected(ok.error());
    // A sidecar that exited during the probes is not handed on even though every check passed.
    if (!sidecar::session_alive(session)) return fail(STOPPED_TEXT);
    // The ready event taken during the wait is stored as the session's held event.
    session.held_event = std::move(ready);
    return CandidatePass{std::move(session), mail_tested};
}

}  // namespace kavri::model_update
