// The candidate model test: before a downloaded release becomes the active
// model (and when `--model-setup-check` runs), a sidecar of its own loads
// the model folder, must report the digest the manifest names and the
// expected prompt contract, and must answer a file search ("find all txt
// files" over a two-file fixture) that, run as the program runs it, lists
// exactly "sample.txt"; with a mail contract and a mail judge, also a mail
// search. A passing test hands its sidecar on with the ready event held.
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
// selects exactly the first one. The mail planner provides it; without it
// the mail test cannot be judged and is not run.
using MailJudge = std::function<bool(std::string_view answer_text)>;

struct CandidateOptions {
    std::optional<std::string> contract_override;  // KAVRI_DOCUMENT_CONTRACT, read by the caller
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
