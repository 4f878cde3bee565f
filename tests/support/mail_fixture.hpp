// A small, trusted synthetic mail store for the tests that run a whole mail
// search (worker, client, App, window): messages with their subject,
// preview, sender, date and folder, one account that owns them all.
//
//   std::string bytes = mailstore::fixture_store({{.subject = "Budget", .sender_name = "Orla"}});
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kavri::testing::mailstore {

struct FixtureMessage {
    std::string subject;
    std::string preview = "see the numbers";
    std::string sender_name = "Orla Quinn";
    std::string sender_address = "orla@example.com";
    std::int64_t sent = 1'700'000'000;
    std::uint32_t folder = 0;  // the store's folder code: 0 inbox, 3 archive, 4 drafts, 5 sent, 6 deleted, 7 junk
};

inline constexpr std::uint64_t FIXTURE_ACCOUNT_OBJECT = 900;

// The store's bytes; `account` is the name the store keeps for the account
// (without "_HxS"). Messages go 40 to a block.
std::string fixture_store(const std::vector<FixtureMessage>& messages,
                          const std::string& account = "orla.work@example.com_ActiveSyncExchange");

}  // namespace kavri::testing::mailstore
