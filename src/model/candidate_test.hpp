// The candidate model test: before a downloaded release becomes the active
// model (and when `--model-setup-check` runs), a sidecar of its own loads
// the model folder, must report the digest the manifest names and the
// expected prompt contract, and must answer a file search ("find all txt
// files" over a two-file fixture) that, run as the program runs it, lists
// exactly "sample.txt"; with a mail contract, also a mail search over two
// probe messages. A passing test hands its sidecar on with the ready event held.
//
//   auto passed = model_update::test_candidate(info, staging, manifest.weights_sha256(), cancel, {});
//   if (!passed) return fail(passed.error());   // "Candidate failed 1/1 executed-search update tests; …"
//   app.install(std::move(passed->session));
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "mail/mail_message.hpp"
#include "mail/mail_plan.hpp"
#include "model/model_locations.hpp"
#include "model/planner_identity.hpp"
#include "model/sidecar.hpp"

namespace kavri::model_update {

inline constexpr std::string_view NOT_READY_TEXT = "Candidate model did not become ready";
inline constexpr std::string_view COULD_NOT_LOAD_TEXT = "Candidate model could not load";
inline constexpr std::string_view PROMPT_MISMATCH_TEXT = "Candidate search prompt mismatch";
inline constexpr std::string_view SEARCH_FAILED_TEXT =
    "Candidate failed 1/1 executed-search update tests; previous model retained.";
inline constexpr std::string_view NO_COMMAND_TEXT = "Candidate test returned no command";
inline constexpr std::string_view MAIL_FAILED_TEXT =
    "Candidate failed 1/1 executed mail-search update tests; previous model retained.";
inline constexpr std::string_view STOPPED_TEXT = "Candidate model stopped after validation";
inline constexpr std::string_view FILE_PROBE_REQUEST = "find all txt files";
inline constexpr std::string_view MAIL_PROBE_REQUEST = "emails from orla";

// True when a mail answer's plan, searched over the two probe messages,
// selects exactly the first one. Empty: `mail_probe_answer`, the judge the
// program itself uses; tests may put another in.
using MailJudge = std::function<bool(std::string_view answer_text)>;

// The mail probe: two inbox messages an hour before a fixed time, one from
// Orla Marsh and one from Jax Hollow; "emails from orla" must find the first.
inline constexpr std::int64_t MAIL_PROBE_TIME = 1'762'344'000;  // 5 November 2025, 12:00 UTC
hxstore::MailMessage mail_probe_message(std::int64_t probe_time, std::string id, std::string sender_name,
                                        std::string sender_address);
// The plan, searched over the two probe messages at the probe time, decides
// every message and selects exactly "probe-orla".
bool mail_probe_fixtures(const mailplan::MailPlan& plan);
// The answer text reads as a mail search plan that passes the probe.
bool mail_probe_answer(std::string_view answer_text);

struct CandidateOptions {
    std::optional<std::string> contract_override;  // KAVRI_DOCUMENT_CONTRACT, read by the caller
    bool document_search = true;                   // KAVRI_DOCUMENT_SEARCH is not "0", read by the caller
    std::filesystem::path document_worker;         // empty: the running program
    MailJudge mail_judge;
    std::chrono::milliseconds ready_limit{300'000};
    std::chrono::milliseconds answer_limit{60'000};
};

struct CandidatePass {
    sidecar::SidecarSession session;  // its held event is the ready event
    bool mail_tested = false;
};

Result<CandidatePass> test_candidate(const model_locations::ModelInfo& info, const std::filesystem::path& folder,
                                     std::string_view weights_sha256, const std::atomic<bool>& cancel,
                                     const CandidateOptions& options);

// Waits for the answer to the file probe already sent, runs it in `fixture`.
Status test_candidate_search(const std::atomic<bool>& cancel, sidecar::SidecarSession& session,
                             const planner_identity::Contract& document, std::string_view weights_sha256,
                             const std::filesystem::path& fixture, const CandidateOptions& options);

// Sends the mail probe and judges its answer.
Status test_candidate_mail(sidecar::SidecarSession& session, const planner_identity::Contract& mail,
                           std::string_view weights_sha256, const std::atomic<bool>& cancel,
                           const CandidateOptions& options);

}  // namespace kavri::model_update
