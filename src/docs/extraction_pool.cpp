#include "docs/extraction_pool.hpp"

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace kavri::document {

namespace {

// Defined further down, beside the steps that use them.
std::vector<std::pair<std::size_t, PoolOutcome>> extraction_worker(std::atomic<std::size_t>& next,
                                                                   const std::vector<CandidateFile>& chunk,
                                                                   int root_fd, const SearchContext& context,
                                                                   Deadline deadline);

// A copy of exactly its size, made on the calling (the worker's main)
// thread. Texts built on the reading threads keep their growth slack and
// sit among those threads' freed buffers; held for the worker's life they
// would pin all of it. Copied once into the main heap, the rest can go.
void compact(std::string& text) {
    if (text.empty()) return;
    std::string copy(text);
    text.swap(copy);
}

void compact(ExtractionOutcome& outcome) {
    compact(outcome.lowered_text);
    compact(outcome.preview);
    if (outcome.normalised_words) compact(*outcome.normalised_words);
    for (auto& line : outcome.credential_lines) compact(line);
    outcome.credential_lines.shrink_to_fit();
}

// The bytes an outcome holds: lowered text, preview, normalised words and
// every credential line.
std::uint64_t cache_entry_size(const ExtractionOutcome& outcome) {
    std::uint64_t size = outcome.lowered_text.size() + outcome.preview.size();
    if (outcome.normalised_words) size += outcome.normalised_words->size();
    for (const std::string& line : outcome.credential_lines) size += line.size();
    return size;
}

}  // namespace

const ExtractionOutcome* ExtractionCache::lookup(const std::string& path, const FileIdentity& identity) const {
    auto it = entries_.find(path);
    if (it == entries_.end() || !(it->second->outcome.identity == identity)) return nullptr;
    return &it->second->outcome;
}

void ExtractionCache::remove(const std::string& path) {
    auto it = entries_.find(path);
    if (it == entries_.end()) return;
    total_bytes_ -= std::min(total_bytes_, cache_entry_size(it->second->outcome));
    // Met before it went: a path stored again in this search stays met.
    if (it->second->met_in == search_) {
        met_.insert(path);
        --met_count_;
    }
    entries_.erase(it);
}

bool ExtractionCache::store(const std::string& path, const ExtractionOutcome& outcome) {
    return store(path, ExtractionOutcome(outcome));
}

bool ExtractionCache::store(const std::string& path, ExtractionOutcome&& outcome) {
    std::uint64_t size = cache_entry_size(outcome);
    // A path already held is replaced, so its old size leaves the total first.
    auto old = entries_.find(path);
    std::uint64_t base = total_bytes_;
    if (old != entries_.end()) base -= std::min(base, cache_entry_size(old->second->outcome));
    std::uint64_t new_total = base + size;
    bool full = old == entries_.end() && entries_.size() >= max_entries_;
    if (new_total > byte_budget_ || full) return false;
    total_bytes_ = new_total;
    compact(outcome);
    if (old != entries_.end()) {
        old->second->outcome = std::move(outcome);
    } else {
        entries_.emplace(path, std::make_unique<Entry>(Entry{std::move(outcome), 0}));
    }
    return true;
}

bool ExtractionCache::add_normalised_words(const std::string& path, std::string words) {
    auto it = entries_.find(path);
    if (it == entries_.end() || it->second->outcome.normalised_words) return false;
    if (total_bytes_ + words.size() > byte_budget_) return false;
    total_bytes_ += words.size();
    compact(words);
    it->second->outcome.normalised_words = std::move(words);
    return true;
}

void ExtractionCache::mark_met(const std::string& path) {
    auto it = entries_.find(path);
    if (it != entries_.end()) {
        mark(*it->second);
    } else {
        met_.insert(path);
    }
}

const ExtractionOutcome* ExtractionCache::mark_held_met(const std::string& path) {
    auto it = entries_.find(path);
    if (it == entries_.end()) return nullptr;
    mark(*it->second);
    return &it->second->outcome;
}

ExtractionCache::Held ExtractionCache::find_held(const std::string& path) {
    Held held;
    auto it = entries_.find(path);
    if (it != entries_.end()) held.entry_ = it->second.get();
    return held;
}

const ExtractionOutcome* ExtractionCache::mark_held_met(Held held) {
    if (!held) return nullptr;
    mark(*held.entry_);
    return &held.entry_->outcome;
}

void ExtractionCache::keep_only_met() {
    // A search that met every held path and no other (a warm search) has
    // nothing to drop, and the running total is already exact.
    if (!met_.empty() || met_count_ != entries_.size()) recount();
    met_.clear();
    met_count_ = 0;
    ++search_;
}

void ExtractionCache::recount() {
    std::erase_if(entries_, [&](const auto& entry) {
        return entry.second->met_in != search_ && !(!met_.empty() && met_.contains(entry.first));
    });
    total_bytes_ = 0;
    for (const auto& [path, entry] : entries_) total_bytes_ += cache_entry_size(entry->outcome);
}

std::size_t pool_thread_count(std::size_t files, unsigned hardware_threads) {
    std::size_t machine = hardware_threads == 0 ? 1 : hardware_threads;
    return std::min({machine, files, pool_max_threads});
}

namespace {

PoolOutcome read_one(const CandidateFile& file, int root_fd, bool has_concepts, Deadline deadline) {
    if (std::chrono::steady_clock::now() >= deadline) return fail("search_timeout");
    auto fd = open_beneath(root_fd, file.path, false);
    if (!fd) return std::unexpected(fd.error());
    struct stat status {};
    if (::fstat(fd->get(), &status) != 0 || !S_ISREG(status.st_mode) || !(identity_of(status) == file.identity)) {
        return fail("changed_during_read");
    }
    try {
        return extract_text(fd->get(), file, has_concepts, deadline);
    } catch (...) {
        // A reader that unwinds costs this file only.
        ExtractionOutcome outcome;
        outcome.identity = file.identity;
        outcome.is_presentation = file.format == "pptx";
        outcome.issue = extractor_panic_issue(file.format);
        return outcome;
    }
}

struct ThreadWork {
    std::atomic<std::size_t>* next;
    const std::vector<CandidateFile>* chunk;
    int root_fd;
    const SearchContext* context;
    Deadline deadline;
    std::vector<std::pair<std::size_t, PoolOutcome>> outcomes;
    bool ended_by_failure = false;
};

void run_work(ThreadWork& work) {
    try {
        work.outcomes = extraction_worker(*work.next, *work.chunk, work.root_fd, *work.context, work.deadline);
    } catch (...) {
        work.outcomes.clear();
        work.ended_by_failure = true;
    }
}

void* thread_main(void* argument) {
    run_work(*static_cast<ThreadWork*>(argument));
    return nullptr;
}

}  // namespace

namespace {

// The body of one pool thread: takes indexes from `next` until the chunk is
// done and returns its (index, outcome) pairs.
std::vector<std::pair<std::size_t, PoolOutcome>> extraction_worker(std::atomic<std::size_t>& next,
                                                                   const std::vector<CandidateFile>& chunk,
                                                                   int root_fd, const SearchContext& context,
                                                                   Deadline deadline) {
    std::vector<std::pair<std::size_t, PoolOutcome>> outcomes;
    const bool has_concepts = !context.concept_groups.empty();
    for (;;) {
        std::size_t index = next.fetch_add(1);
        if (index >= chunk.size()) break;
        outcomes.emplace_back(index, read_one(chunk[index], root_fd, has_concepts, deadline));
    }
    return outcomes;
}

}  // namespace

std::vector<PoolSlot> extract_in_parallel(const std::vector<CandidateFile>& chunk, int root_fd,
                                          const SearchContext& context, Deadline deadline, std::size_t threads) {
    std::vector<PoolSlot> slots(chunk.size());
    if (chunk.empty()) return slots;
    if (threads == 0) threads = pool_thread_count(chunk.size(), std::thread::hardware_concurrency());
    threads = std::min(threads, chunk.size());

    std::atomic<std::size_t> next{0};
    std::vector<ThreadWork> work(threads, ThreadWork{&next, &chunk, root_fd, &context, deadline, {}, false});
    std::vector<std::pair<pthread_t, ThreadWork*>> started;
    pthread_attr_t attr;
    bool attr_ready = ::pthread_attr_init(&attr) == 0;
    if (attr_ready) ::pthread_attr_setstacksize(&attr, pool_stack_bytes);
    for (ThreadWork& w : work) {
        pthread_t id;
        // A thread that cannot be started is passed over; the others take its share.
        if (::pthread_create(&id, attr_ready ? &attr : nullptr, thread_main, &w) == 0) started.emplace_back(id, &w);
    }
    if (attr_ready) ::pthread_attr_destroy(&attr);
    if (started.empty()) {
        run_work(work.front());
        for (auto& [index, outcome] : work.front().outcomes) slots[index] = std::move(outcome);
        return slots;
    }
    for (auto& [id, w] : started) ::pthread_join(id, nullptr);
    for (auto& [id, w] : started) {
        if (w->ended_by_failure) continue;
        for (auto& [index, outcome] : w->outcomes) slots[index] = std::move(outcome);
    }
    return slots;
}

}  // namespace kavri::document
