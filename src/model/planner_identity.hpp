// Planner identity: which prompt contracts a set of weights was trained
// against, looked up from the weights' SHA-256, and the checks that what the
// sidecar reports (contract, context digest, weights digest) is what the
// program expects. Computed at every use, never stored.
//
//   auto identity = planner_identity::planner_identity_with(planner_identity::expected_weights_sha256(info), override);
//   if (!identity) return show(identity.error());
//   if (auto ok = planner_identity::check_event_identity(identity->document, ready_event); !ok) ...
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "model/model_locations.hpp"
#include "model/model_settings.hpp"
#include "model/sidecar.hpp"

namespace kavri::planner_identity {

struct Contract {
    std::string_view name;
    std::string_view context_path;    // relative to the sidecar root folder
    std::string_view context_sha256;  // pinned digest of that file

    friend bool operator==(const Contract&, const Contract&) = default;
};

struct PlannerIdentity {
    Contract document;
    std::optional<Contract> mail;
    std::uint8_t assistance = 0;  // 0 existing, 1 pristine-corrections, 2 merivant-corrections

    friend bool operator==(const PlannerIdentity&, const PlannerIdentity&) = default;
};

// "existing", "pristine-corrections" or "merivant-corrections".
std::string_view assistance_name(std::uint8_t assistance);

// The contracts, with the pinned digests of their context files.
extern const Contract CONTRACT_V1, CONTRACT_V2, CONTRACT_V3, CONTRACT_PRISTINE, CONTRACT_MAIL,
    CONTRACT_MAIL_CALENDAR_V2;
inline constexpr std::string_view MEANINGS_CONTEXT_PATH = "apps/parlenk/meanings_context.txt";
extern const std::string_view MEANINGS_CONTEXT_SHA256;

// The weights digests of the released models, by group. The built-in
// default model (ours: the stand-in's rule table) is the first of group A.
extern const std::string_view DEFAULT_WEIGHTS_SHA256;
extern const std::array<std::string_view, 6> PINNED_WEIGHTS_SHA256;  // A, A, B, C, D, D

// The active weights' digest, or the default model's when none is recorded.
std::string expected_weights_sha256(const model_locations::ModelInfo& info);
// The active model's name, or "Merivant_v2_1".
std::string active_model_name(const model_locations::ModelInfo& info);

// A pinned digest gives its group's identity; any other digest the identity
// named by the override ("v1" when unset).
Result<PlannerIdentity> planner_identity_with(std::string_view weights_sha256,
                                              const std::optional<std::string>& contract_override);
// Exactly "v1", "v2" or "v3", else "Unknown KAVRI_DOCUMENT_CONTRACT; expected v1, v2 or v3.".
Result<PlannerIdentity> parse_contract_override(std::string_view value);

// The mail contract name of the active model's identity (with the
// KAVRI_DOCUMENT_CONTRACT value given), when it has one.
std::optional<std::string> current_planner_identity(const model_locations::ModelInfo& info,
                                                    const std::optional<std::string>& contract_override);

// The event must name the contract and its pinned context digest exactly;
// else "The search engine needs to reload. Restart Kavri.".
Status check_event_identity(const Contract& expected, const sidecar::Event& event);
// A reported weights digest must equal the expected one; a missing one fails
// only when the weights must be pinned (the downloaded model).
Status check_weights_pin(const sidecar::Event& event, bool must_be_pinned, std::string_view expected_sha256);

}  // namespace kavri::planner_identity
