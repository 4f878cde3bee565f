/*
 * Builds a synthetic mail store with StoreWriter. It writes one directory block per 40 messages,
 * then a block of folder records, then the account area that names the single owning account.
 */
#include "support/mail_fixture.hpp"

#include <set>

#include "support/store_writer.hpp"

namespace kavri::testing::mailstore {

std::string fixture_store(const std::vector<FixtureMessage>& messages, const std::string& account) {
    constexpr std::uint64_t FOLDER_BASE = 40;
    StoreWriter writer;
    std::set<std::uint32_t> codes;
    // Messages get 1-based keys, objects numbered from 10'000 plus their index, and a folder
    // reference of 40 plus their folder code. For example, 85 messages make blocks of 40, 40 and
    // 5.
    for (std::size_t start = 0; start < messages.size(); start += 40) {
        BlockBuilder block;
        for (std::size_t i = start; i < std::min(messages.size(), start + 40); ++i) {
            const FixtureMessage& f = messages[i];
            MessageSpec m;
            m.own_key = "key-" + std::to_string(i + 1);
            m.subject = f.subject;
            m.preview = f.preview;
            m.sender_name = f.sender_name;
            m.sender_address = f.sender_address;
            m.sent_ticks = unix_to_ticks(f.sent);
            m.revision = 1;
            m.folder_ref = FOLDER_BASE + f.folder;
            m.entry_id = make_entry_id(2, i + 1);
            m.owner_object = FIXTURE_ACCOUNT_OBJECT;
            m.own_object = 10'000 + i;
            block.add_message(m);
            codes.insert(f.folder);
        }
        block.pad(64);
        writer.add_block(directory_block(block.bytes(), {}));
    }
    Bytes folders(16, 0);
    // The set yields each folder code once, in ascending order. The block starts with 16 zero
    // bytes and puts 64 zero bytes after each record.
    for (std::uint32_t code : codes) {
        Bytes record = folder_record(FOLDER_BASE + code, code);
        folders.insert(folders.end(), record.begin(), record.end());
        folders.resize(folders.size() + 64, 0);
    }
    writer.add_block(folders);
    writer.add_block(account_area(FIXTURE_ACCOUNT_OBJECT, account));
    return writer.bytes();
}

}  // namespace kavri::testing::mailstore
