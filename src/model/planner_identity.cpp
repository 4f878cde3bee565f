/*
 * Maps a weights digest to a planner identity: a document contract, an optional mail contract and
 * a small number. It also checks sidecar events against the expected contract and weights digest.
 * A pinned digest picks a fixed group regardless of any override, while any other digest uses the
 * KAVRI_DOCUMENT_CONTRACT value or falls back to v1. Each Contract pairs a context file path,
 * relative to the model root, with its SHA-256. check_developer_model hashes that file, and
 * check_event_identity compares the digest with what the sidecar reports.
 */
#include "model/planner_identity.hpp"

#include "common/text.hpp"

namespace kavri::planner_identity {

// Digests of the context files in the sidecar tree; a test keeps them in
// step with the files.
const Contract CONTRACT_V1{"v1", "apps/parlenk/document_search_context.txt",
                           "9b347da980bb7bea0cde8ac1ba3054f9dbfc9977c83b030b8bb9cb044083d994"};
const Contract CONTRACT_V2{"v2", "apps/parlenk/document_search_context_v2.txt",
                           "c32259020a56991151e0fb591a46a90cfe601e6818cc84a30657f6ffaadc3e11"};
const Contract CONTRACT_V3{"v3", "apps/parlenk/document_search_context_v3.txt",
                           "9739f3955fe75f5eeb66ecf3812756eb17a3457d27835a246214a61f32e6d3c7"};
const Contract CONTRACT_PRISTINE{"pristine", "apps/parlenk/document_search_context_pristine.txt",
                                 "7c64c6a8af3bfb552f972069d506d2d460dff4969dd20887a19d20e1d985f07a"};
const Contract CONTRACT_MAIL{"mail", "apps/parlenk/mail_search_context.txt",
                             "df47893598bb7d07e4199ff685cf49a1d98c764e91457b0fdf3f3bd6cba6f494"};
const Contract CONTRACT_MAIL_CALENDAR_V2{"mail-calendar-v2", "apps/parlenk/mail_search_context_calendar_v2.txt",
                                         "1f545379d6b7f3d5102580b6a5ae5173db050692960af7502b3e2a135e57180b"};
const std::string_view MEANINGS_CONTEXT_SHA256 = "ec3a2f998b44482d359ddf5fe1b508243023435d221ecd6d5141c998ea2bbd94";

// Group A's first digest is our stand-in's rule table; the other five stand
// for released weights files that only a real release would bring.
const std::string_view DEFAULT_WEIGHTS_SHA256 = "0934c1991497230e8b0daa82a3fd8cac297c69268a3cc280c086d5bacead9d5c";
// The position of each digest selects its group in identity_of_group, so reordering this array
// changes which contracts a digest receives.
const std::array<std::string_view, 6> PINNED_WEIGHTS_SHA256 = {
    DEFAULT_WEIGHTS_SHA256,
    "004a646c243152d5964678cbf216a5e0f9c2268d69280044ed2fd18a2af0fd6b",
    "4b00b6e7e84285b9f0b73895d3beb3d2a944739d2f3972d14ff64e304e61c856",
    "ce5df1e09418fa7e242bc830cd3e2bcdf49df9fd8e0627a5595150951351f695",
    "d5ff23c72e6d47e119c5b0a555d13a26a036670cae60a6e2ac25ef00b2948c09",
    "76a6fae294870424ff340c7b8ca498de72cbf125a27035abdc440af2f77f5695",
};

namespace {

constexpr std::string_view reload_text = "The search engine needs to reload. Restart Kavri.";

// Indexes 0 and 1 share pristine with the calendar mail contract, index 2 gets pristine with mail,
// and index 3 gets pristine alone. Indexes 4 and 5 fall to the default of v1 with no mail, the
// same result as an unpinned digest with no override.
PlannerIdentity identity_of_group(std::size_t index) {
    switch (index) {
        case 0:
        case 1:
            return {CONTRACT_PRISTINE, CONTRACT_MAIL_CALENDAR_V2, 2};
        case 2:
            return {CONTRACT_PRISTINE, CONTRACT_MAIL, 2};
        case 3:
            return {CONTRACT_PRISTINE, std::nullopt, 1};
        default:
            return {CONTRACT_V1, std::nullopt, 0};
    }
}

}  // namespace

// Only 1 and 2 have their own names; 0 and every other value map to "existing".
std::string_view assistance_name(std::uint8_t assistance) {
    switch (assistance) {
        case 1:
            return "pristine-corrections";
        case 2:
            return "merivant-corrections";
        default:
            return "existing";
    }
}

// With no active entry, the built-in default digest is the one expected.
std::string expected_weights_sha256(const model_locations::ModelInfo& info) {
    return info.active ? info.active->weights_sha256 : std::string(DEFAULT_WEIGHTS_SHA256);
}

std::string active_model_name(const model_locations::ModelInfo& info) {
    return info.active ? info.active->name : std::string(model_locations::DEFAULT_MODEL_NAME);
}

Result<PlannerIdentity> planner_identity_with(std::string_view weights_sha256,
                                              const std::optional<std::string>& contract_override) {
    // Only a 64-character digest can match a pin. A pinned digest returns before the override is
    // read, so a bad override is never reported for it.
    if (weights_sha256.size() == 64) {
        for (std::size_t i = 0; i < PINNED_WEIGHTS_SHA256.size(); ++i) {
            if (PINNED_WEIGHTS_SHA256[i] == weights_sha256) return identity_of_group(i);
        }
    }
    if (!contract_override) return PlannerIdentity{CONTRACT_V1, std::nullopt, 0};
    if (!text::is_valid_utf8(*contract_override)) return fail("Invalid KAVRI_DOCUMENT_CONTRACT encoding.");
    return parse_contract_override(*contract_override);
}

// The match is exact and case-sensitive, so "V2" or " v2" is rejected.
Result<PlannerIdentity> parse_contract_override(std::string_view value) {
    if (value == "v1") return PlannerIdentity{CONTRACT_V1, std::nullopt, 0};
    if (value == "v2") return PlannerIdentity{CONTRACT_V2, std::nullopt, 0};
    if (value == "v3") return PlannerIdentity{CONTRACT_V3, std::nullopt, 0};
    return fail("Unknown KAVRI_DOCUMENT_CONTRACT; expected v1, v2 or v3.");
}

// Only the mail contract's name is returned. Both a missing mail contract and a failed lookup give
// nullopt, so a bad override is silent here.
std::optional<std::string> current_planner_identity(const model_locations::ModelInfo& info,
                                                    const std::optional<std::string>& contract_override) {
    auto identity = planner_identity_with(expected_weights_sha256(info), contract_override);
    if (!identity || !identity->mail) return std::nullopt;
    return std::string(identity->mail->name);
}

// The event must report both the contract name and the context digest. A missing field counts as a
// mismatch and yields the reload text.
Status check_event_identity(const Contract& expected, const sidecar::Event& event) {
    if (event.document_contract && *event.document_contract == expected.name && event.context_sha256 &&
        *event.context_sha256 == expected.context_sha256) {
        return {};
    }
    return fail(reload_text);
}

// A reported digest must match whenever it is present. An absent digest passes only when
// must_be_pinned is false.
Status check_weights_pin(const sidecar::Event& event, bool must_be_pinned, std::string_view expected_sha256) {
    if (event.weights_sha256) {
        if (*event.weights_sha256 == expected_sha256) return {};
        return fail("weights sha256 mismatch: " + *event.weights_sha256);
    }
    if (must_be_pinned) return fail("The search engine did not verify its weights. Restart Kavri.");
    return {};
}

}  // namespace kavri::planner_identity
