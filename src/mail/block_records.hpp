// The store's other records, read block by block beside the message
// candidates: person lists and recipient collections (who a message went
// to), folder records (which folder code a folder object carries) and
// account names (the "..._HxS" texts near an account's object header).
// StoreRecords gathers them over the whole scan, with the caps that keep a
// hostile store from growing them without bound, and hands them to message
// assembly after the last block.
//
//   hxstore::StoreRecords records;
//   for each good block: records.walk_block(block, ordinal, stats);
//                        ... candidates, body text ...
//                        if (!records.find_folders(block, ordinal, found.spans)) too_large();
//                        records.find_account_names(block, found.spans);
//   hxstore::RecordsForAssembly done = records.finish(stats);
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mail/scan_stats.hpp"
#include "mail/store_records.hpp"

namespace kavri::hxstore {

inline constexpr std::uint32_t COLLECTION_TAG = 0x05700006u;
inline constexpr std::array<std::uint8_t, 4> COLLECTION_TAG_BYTES = {0x06, 0x00, 0x70, 0x05};
inline constexpr std::uint16_t RECIPIENT_KINDS[3] = {0xCC, 0xCD, 0xCE};
inline constexpr std::uint64_t MAX_RECIPIENT_ENTRIES = 2'000'000;
inline constexpr std::uint64_t MAX_ACCOUNT_NAMES = 4'096;
inline constexpr std::uint64_t MAX_FOLDER_ENTRIES = 1'000'000;
// UTF-16 "\0\0I\0" opens an object header; UTF-16 "_HxS" and a NUL unit end
// an account name.
inline constexpr std::array<std::uint8_t, 4> OBJECT_START_PATTERN = {0x00, 0x00, 0x49, 0x00};
inline constexpr std::array<std::uint8_t, 10> NAME_END_PATTERN = {'_', 0, 'H', 0, 'x', 0, 'S', 0, 0, 0};

// One person record of a person list, with the collection it belongs to.
struct PersonEntry {
    std::uint64_t record_id = 0;
    std::uint16_t kind = 0;               // the collection kind (the record's parent slot)
    std::uint64_t message_object = 0;     // the record's parent object
    Person person;
};

// One stored version of a person list; unreadable when its walk failed.
struct PersonVersion {
    bool readable = false;
    std::vector<PersonEntry> entries;
};

struct KindedCollection {
    std::uint16_t kind = 0;
    RecipientCollection collection;
};

// The recipient collections one block holds for one message object.
struct RecipientSet {
    std::uint64_t block = 0;
    std::vector<KindedCollection> collections;
};

// What the scan found about recipients, read by resolve_recipients.
struct RecipientIndex {
    std::map<std::uint64_t, std::vector<RecipientSet>> sets;        // by message object, in scan order
    std::map<std::uint64_t, std::vector<PersonVersion>> persons;    // by person (person-list block key)
    // Blocks whose directory could not be walked and in which recipient
    // collection roots were seen (and so not read).
    std::set<std::uint64_t> unread_root_blocks;
    bool over_budget = false;
};

// The named accounts: account key -> its object and its names.
struct AccountList {
    std::map<std::uint64_t, std::uint32_t> key_of_object;
    std::map<std::uint32_t, std::vector<std::string>> names;
};

struct RecordsForAssembly {
    RecipientIndex recipients;
    std::map<std::uint64_t, MailFolder> folders;  // folder object -> kind
    AccountList accounts;
};

// The account key of an object id (a fixed mix of its eight bytes).
std::uint32_t account_key(std::uint64_t object_id);

// Recipient collection roots counted byte by byte, for blocks whose
// directory cannot be walked.
std::uint64_t count_collection_roots(Bytes block);

class StoreRecords {
public:
    explicit StoreRecords(std::uint64_t max_folder_entries = MAX_FOLDER_ENTRIES)
        : max_folder_entries_(max_folder_entries) {}

    // Person list or record directory with its collections; a block that
    // is neither is counted by its collection roots only.
    void walk_block(Bytes block, std::uint64_t ordinal, ScanStatistics& stats);
    // Folder records clear of the candidates' text spans. False when the
    // store-wide folder entries pass their limit.
    bool find_folders(Bytes block, const std::vector<OwnedSpan>& candidate_spans);
    // Account names clear of the candidates' text spans.
    void find_account_names(Bytes block, const std::vector<OwnedSpan>& candidate_spans);
    // Whether block `ordinal`, the one walked last, can bear on the
    // recipients of message object `object`: it holds recipient lists for
    // it, or collection roots it could not read.
    bool block_bears_on(std::uint64_t ordinal, std::optional<std::uint64_t> object) const;
    // After the last block: the folder kinds, the unambiguous accounts and
    // the recipient index; fills the counters these decide.
    RecordsForAssembly finish(ScanStatistics& stats);

    // Test seams: what has been gathered so far.
    const RecipientIndex& recipients() const { return index_; }
    const std::map<std::uint64_t, std::vector<std::uint32_t>>& folder_codes() const { return folder_codes_; }
    const std::map<std::uint64_t, std::set<std::string>>& account_names() const { return names_; }

private:
    PersonVersion walk_person_list(Bytes block) const;
    bool walk_directory(Bytes block, std::vector<std::pair<std::uint64_t, KindedCollection>>& collections) const;
    void clear_recipients();

    RecipientIndex index_;
    std::uint64_t recipient_entries_ = 0;
    std::map<std::uint64_t, std::vector<std::uint32_t>> folder_codes_;
    std::uint64_t folder_entries_ = 0;
    std::uint64_t max_folder_entries_;
    std::map<std::uint64_t, std::set<std::string>> names_;
    std::uint64_t name_count_ = 0;
    bool names_over_budget_ = false;
};

}  // namespace kavri::hxstore
