// Extraction pool and extracted-text cache. PDF and PowerPoint files are
// slow to read, so the engine lists them during its walk and reads them
// afterwards, 32 at a time, on up to eight threads with deep stacks. Each
// thread reopens its files beneath the root and reads them only when they
// are still the files the walk saw. Every text read, of any format, is kept
// in the `ExtractionCache` for the life of the worker, bounded in bytes and
// entries, so a repeated search over one folder reads no unchanged file.
//
//   std::vector<document::PoolSlot> slots = document::extract_in_parallel(chunk, root_fd, context, deadline);
//   for (std::size_t i = 0; i < chunk.size(); ++i) evaluate(chunk[i], slots[i]);
//   if (auto* hit = cache.lookup(path, identity)) ...  // same file, no read
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "docs/extraction.hpp"
#include "docs/matching.hpp"
#include "docs/safe_open.hpp"

namespace kavri::document {

inline constexpr std::uint64_t cache_byte_budget = 268'435'456;  // 256 MiB
inline constexpr std::size_t cache_max_entries = 65'536;
inline constexpr std::size_t pool_chunk_size = 32;
inline constexpr std::size_t pool_max_threads = 8;
inline constexpr std::size_t pool_stack_bytes = 16'777'216;

// The worker's extracted texts by path relative to the search root. Only
// the worker's main thread touches it.
class ExtractionCache {
    struct Entry;

public:
    explicit ExtractionCache(std::uint64_t byte_budget = cache_byte_budget,
                             std::size_t max_entries = cache_max_entries)
        : byte_budget_(byte_budget), max_entries_(max_entries) {}

    bool holds(const std::string& path) const { return entries_.contains(path); }
    // The stored outcome when it was read under this very identity.
    const ExtractionOutcome* lookup(const std::string& path, const FileIdentity& identity) const;
    void remove(const std::string& path);
    // Stores when it fits the budget and the entry limit; false when the
    // outcome is for this search only.
    bool store(const std::string& path, const ExtractionOutcome& outcome);
    // The same, taking the outcome over instead of copying its texts.
    bool store(const std::string& path, ExtractionOutcome&& outcome);
    // Adds the normalised words to a stored outcome that has none, when the
    // larger entry still fits the budget; false when they are for this
    // search only. A plan with concepts then finds them ready next time.
    bool add_normalised_words(const std::string& path, std::string words);

    // The paths of regular files the current search met.
    void mark_met(const std::string& path);
    // Marks a held path as met and returns its outcome (one lookup for the
    // walk's two steps); nothing when the path is not held.
    const ExtractionOutcome* mark_held_met(const std::string& path);

    // A held entry looked up ahead of the walk's rules, without marking it;
    // valid until that path is removed or replaced.
    class Held {
    public:
        explicit operator bool() const { return entry_ != nullptr; }
        const ExtractionOutcome& outcome() const { return entry_->outcome; }

    private:
        friend class ExtractionCache;
        Entry* entry_ = nullptr;
    };
    Held find_held(const std::string& path);
    // mark_held_met for an entry found ahead.
    const ExtractionOutcome* mark_held_met(Held held);
    // End of a search: every entry not met goes, the byte total is counted
    // afresh, and the met set starts empty for the next search.
    void keep_only_met();

    std::size_t size() const { return entries_.size(); }
    std::uint64_t total_bytes() const { return total_bytes_; }

private:
    struct Entry {
        ExtractionOutcome outcome;
        // The search that last met the path; a counter instead of a set of
        // paths, so a warm search stores no path of its own.
        std::uint64_t met_in = 0;
    };
    void mark(Entry& entry) {
        if (entry.met_in != search_) ++met_count_;
        entry.met_in = search_;
    }
    // Drops the entries not met and counts the total afresh.
    void recount();

    // Entries live apart from the table's nodes, so a lookup walks small
    // nodes (a few per cache line) and a found entry keeps its place.
    std::unordered_map<std::string, std::unique_ptr<Entry>> entries_;
    std::unordered_set<std::string> met_;  // paths met while not held
    std::size_t met_count_ = 0;            // held entries met in this search
    std::uint64_t search_ = 1;             // the current search
    std::uint64_t total_bytes_ = 0;
    std::uint64_t byte_budget_;
    std::size_t max_entries_;
};

// One file's pool outcome: the extraction record, or a bare slug that is
// never cached ("search_timeout", "changed_during_read", an open failure).
using PoolOutcome = Result<ExtractionOutcome>;
// Empty when the thread that took the file ended without a word.
using PoolSlot = std::optional<PoolOutcome>;

// min(machine parallelism (1 when unknown), files, 8).
std::size_t pool_thread_count(std::size_t files, unsigned hardware_threads);

// Reads a chunk (at most 32 files) on up to eight threads of 16 MiB stack;
// returns one slot per file, in chunk order, once every thread has ended.
// `threads` 0 asks for pool_thread_count.
std::vector<PoolSlot> extract_in_parallel(const std::vector<CandidateFile>& chunk, int root_fd,
                                          const SearchContext& context, Deadline deadline,
                                          std::size_t threads = 0);

}  // namespace kavri::document
