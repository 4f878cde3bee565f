#include "docs/document_engine_internal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "docs/document_text.hpp"
#include "docs/search_scope.hpp"
#include "plan/private_folders.hpp"
#include "platform/dataless.hpp"

namespace kavri::document {

namespace {

// Defined further down, beside the steps that use them.
void evaluate_extracted(WorkerState& state, const CandidateFile& file, ExtractionOutcome outcome,
                        const SearchContext& context, SearchResult& result,
                        std::vector<DocumentCandidate>& candidates);
bool is_model_folder(std::string_view lowered_name, int folder_fd);
// The preview a candidate shows: none, one to copy when the file is a
// candidate, or the cache's own, which outlives the ranking.
struct PreviewSource {
    const std::string* text = nullptr;
    bool lasting = false;
};
// `own_path`, when given, is the file's path to take over instead of copying.
void record_candidate(const CandidateFile& file, const MatchOutcome& outcome, PreviewSource preview,
                      SearchResult& result, std::vector<DocumentCandidate>& candidates,
                      std::string* own_path = nullptr);
void record_file_issue(SearchResult& result, std::string_view slug);

using std::chrono::steady_clock;

// A name from a folder's listing, stored with a NUL after it, so that it
// can go to the system calls as it is.
class ListedName : public std::string_view {
public:
    ListedName() : std::string_view("") {}
    explicit ListedName(std::string_view followed_by_nul) : std::string_view(followed_by_nul) {}
    const char* c_str() const { return data(); }
};

struct WalkEntry {
    std::string path;  // relative to the root; empty for the root itself
    std::size_t depth = 0;
    bool hidden = false;
    bool in_agent_folder = false;
};

// Fixed for one search before the walk.
struct SearchSetup {
    const document_plan::Plan& plan;
    const SearchContext& context;
    std::string start;  // start folder, relative to the root
    bool agents_allowed = false;
    bool credential_files = false;
    std::optional<std::uint64_t> time_window;
    bool has_concepts = false;
};

bool contains(const std::vector<std::string>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

bool over_size_cap(std::string_view format, const struct stat& status) {
    std::uint64_t cap = format == "pptx" ? presentation_size_cap : file_size_cap;
    return static_cast<std::uint64_t>(status.st_size) > cap;
}

// `folder`/`name` built in `out`, whose storage is reused.
const std::string& join_into(std::string& out, std::string_view folder, std::string_view name) {
    out.assign(folder);
    if (!out.empty()) out += '/';
    out += name;
    return out;
}

std::string_view last_component(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view parent_of(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

// The extension as a file-name reader sees it: none for "name" or ".name".
std::string_view extension_of(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

// `text` in ASCII lower case, in one of two buffers the calling thread
// keeps (so a file's checks allocate nothing); valid until that slot is
// used again on this thread.
std::string_view lowered_copy(std::string_view text, int slot) {
    thread_local std::string buffers[2];
    std::string& out = buffers[slot];
    out.assign(text);
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    return out;
}

std::string_view stem_of(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

bool elapsed_at_least(const Clock& clock, steady_clock::time_point start, std::chrono::seconds limit) {
    return std::chrono::duration_cast<std::chrono::seconds>(clock.monotonic() - start) >= limit;
}

std::uint64_t whole_ms(steady_clock::duration d) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// A failure that carries no text: matched by the path alone in best-fit
// concept searches, otherwise an issue.
void record_slug(const SearchContext& context, const CandidateFile& file, std::string_view slug,
                 SearchResult& result, std::vector<DocumentCandidate>& candidates) {
    MatchOutcome outcome =
        context.best_fit_concepts ? match_by_path(context, slug, file.path_words) : MatchOutcome{MatchIssue{std::string(slug)}};
    record_candidate(file, outcome, {}, result, candidates);
}

// Work that the walking thread hands out for one folder: jobs that helper
// threads may take in any order, while the walking thread goes through
// them in order and does itself every job no helper has taken yet. It
// never waits for the batch as a whole, only for a job a helper is in the
// middle of, so a helper the system does not schedule costs one job.
struct Job {
    // Set once by whoever takes the job. `ready` publishes the job's
    // results (release, read with acquire).
    std::atomic<bool> taken{false};
    std::atomic<bool> ready{false};
};

class Batch {
public:
    virtual ~Batch() = default;
    virtual std::size_t size() const = 0;
    virtual Job& job(std::size_t i) = 0;
    virtual void work(std::size_t i) = 0;

    // The next job in order that nobody has taken, taken; none at the end.
    std::optional<std::size_t> take_next() {
        while (!over.load(std::memory_order_acquire)) {
            std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
            if (i >= size()) return std::nullopt;
            if (!job(i).taken.exchange(true, std::memory_order_acq_rel)) return i;
        }
        return std::nullopt;
    }
    // Does job i unless taken already; then waits until it is done. Only
    // the walking thread calls it.
    void finish(std::size_t i) {
        Job& j = job(i);
        if (!j.taken.exchange(true, std::memory_order_acq_rel)) {
            run(i);
            return;
        }
        while (!j.ready.load(std::memory_order_acquire)) std::this_thread::yield();
    }
    void run(std::size_t i) {
        try {
            work(i);
        } catch (...) {
            failed(i);
        }
        job(i).ready.store(true, std::memory_order_release);
    }
    // Ends the batch for the helpers and waits for the jobs they are in.
    void close() {
        over.store(true, std::memory_order_release);
        for (std::size_t i = 0; i < size(); ++i) {
            if (job(i).taken.exchange(true, std::memory_order_acq_rel)) {
                while (!job(i).ready.load(std::memory_order_acquire)) std::this_thread::yield();
            }
        }
    }
    virtual void failed(std::size_t i) = 0;  // the job's results are not to be used

    std::atomic<bool> over{false};

private:
    std::atomic<std::size_t> next_{0};
};

// A few threads that take jobs of the current batch. Started on the first
// batch big enough to share, kept for the rest of the search.
class HelperTeam {
public:
    HelperTeam() = default;
    HelperTeam(const HelperTeam&) = delete;
    HelperTeam& operator=(const HelperTeam&) = delete;
    ~HelperTeam() {
        {
            std::lock_guard lock(mutex_);
            stopping_.store(true, std::memory_order_release);
            if (current_) current_->over.store(true, std::memory_order_release);
        }
        wake_.notify_all();
    }  // threads_, declared last, is destroyed first: each thread is joined
       // while the fields it uses still live

    // Fewer jobs than this are not worth handing out. Small folders are
    // shared too: the helpers are usually still watching, so it costs no wake-up.
    static constexpr std::size_t min_shared_batch = 4;

    // Offers the batch to the helpers (replacing the last one).
    void offer(std::shared_ptr<Batch> batch) {
        start_threads();
        if (threads_.empty()) return;
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            current_ = std::move(batch);
            offered_.fetch_add(1, std::memory_order_release);
            wake = sleeping_ > 0;
        }
        // A wake-up is a system call per sleeping helper; helpers still
        // watching for the next folder see it without one.
        if (wake) wake_.notify_all();
    }

    // A closed batch for the helpers to free. Its jobs' records were made
    // on the helpers; freed there, they cost the walk nothing (a thread
    // freeing another's memory queues for that thread's heap).
    void retire(std::shared_ptr<Batch> batch) {
        if (threads_.empty()) return;  // freed here and now
        std::lock_guard lock(mutex_);
        retired_.push_back(std::move(batch));
    }

private:
    void start_threads() {
        if (started_) return;
        started_ = true;
        unsigned machine = std::thread::hardware_concurrency();
        std::size_t helpers = std::min<std::size_t>(machine == 0 ? 1 : machine, pool_max_threads) - 1;
        for (std::size_t t = 0; t < helpers; ++t) {
            try {
                threads_.emplace_back([this] { serve(); });
            } catch (...) {
                break;  // fewer helpers; the walking thread does every job left
            }
        }
    }

    // How long a helper that ran out of jobs keeps watching for the next
    // folder before it sleeps: about the time the walk takes to reach it.
    static constexpr std::chrono::microseconds watch_time{500};

    void serve() {
        std::uint64_t seen = 0;
        for (;;) {
            const auto watch_until = std::chrono::steady_clock::now() + watch_time;
            while (!stopping_.load(std::memory_order_acquire) &&
                   offered_.load(std::memory_order_acquire) == seen &&
                   std::chrono::steady_clock::now() < watch_until) {
                std::this_thread::yield();
            }
            std::shared_ptr<Batch> batch;
            {
                std::unique_lock lock(mutex_);
                auto ready = [&] {
                    return stopping_.load(std::memory_order_relaxed) || offered_.load(std::memory_order_relaxed) != seen;
                };
                if (!ready()) {
                    ++sleeping_;
                    wake_.wait(lock, ready);
                    --sleeping_;
                }
                if (stopping_.load(std::memory_order_relaxed)) {
                    free_retired(lock);
                    return;
                }
                seen = offered_.load(std::memory_order_relaxed);
                batch = current_;
            }
            while (auto i = batch->take_next()) batch->run(*i);
            batch.reset();
            std::unique_lock lock(mutex_);
            free_retired(lock);
        }
    }

    // Frees the retired batches outside the lock.
    void free_retired(std::unique_lock<std::mutex>& lock) {
        if (retired_.empty()) return;
        std::vector<std::shared_ptr<Batch>> dropped;
        dropped.swap(retired_);
        lock.unlock();
        dropped.clear();
        lock.lock();
    }

    // mutex_ guards the fields below it.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::shared_ptr<Batch> current_;
    // Changed under the mutex; read without it while a helper watches.
    std::atomic<std::uint64_t> offered_{0};
    std::atomic<bool> stopping_{false};
    std::size_t sleeping_ = 0;  // helpers waiting on wake_
    std::vector<std::shared_ptr<Batch>> retired_;
    bool started_ = false;  // only the walking thread reads or sets it
    std::vector<std::jthread> threads_;  // last, so they are joined first
};

class Engine {
public:
    Engine(WorkerState& state, const SearchSetup& setup, int root_fd, const EngineLimits& limits, const Clock& clock,
           steady_clock::time_point start, steady_clock::time_point deadline, SearchResult& result)
        : state_(state), setup_(setup), root_fd_(root_fd), limits_(limits), clock_(clock), start_(start),
          deadline_(deadline), result_(result) {}

    void walk();
    void read_pending();
    std::vector<DocumentCandidate>& candidates() { return candidates_; }
    // Summed as a duration: most inline reads take less than a millisecond.
    steady_clock::duration extraction_time() const { return extraction_time_; }

private:
    void walk_folders();
    bool timed_out() const { return elapsed_at_least(clock_, start_, limits_.search_time); }
    // False when the walk must end.
    struct Prepared;
    // A folder opened and listed; the failures it met are counted when its
    // turn comes.
    Prepared list_folder(const WalkEntry& folder);
    // Makes the jobs of a listed folder's files and offers them to the
    // helpers (once; nothing for a folder that could not be listed).
    void hand_out(Prepared& prepared);
    bool served_from_cache(const Prepared& prepared) const;
    bool visit_folder(Prepared& prepared);
    void folder_rules(const WalkEntry& parent, const std::string& path, std::string_view name);
    struct Ahead;
    class FolderAhead;
    void file_rules(const WalkEntry& parent, int folder_fd, const std::string& path, ListedName name,
                    unsigned char type, Ahead* ahead);
    // Works out ahead what the rules will need of one listed regular file:
    // its cache entry, format and whether it is wanted, and when the
    // text is held, its status and match (on a helper thread, or on the
    // walking thread before the rules).
    void look_ahead(const WalkEntry& folder, int folder_fd, Ahead& ahead) const;

    // The steps of file_rules, in the order the rules apply.
    struct EntryFormat {
        std::string format;            // lower case; "env" for credential files
        bool credential_file = false;  // taken whatever the plan's types
    };
    enum class Wanted { no, read, name_only };
    // `lname`: the name in ASCII lower case.
    EntryFormat entry_format(const WalkEntry& parent, std::string_view name, std::string_view lname) const;
    Wanted wanted(const WalkEntry& parent, int folder_fd, const std::string& path, std::string_view name,
                  std::string_view lname, const EntryFormat& entry) const;
    // The entry as a readable regular file: its status, and a descriptor
    // opened beneath its folder unless the cache holds its text under this
    // very identity (then no read can follow, and a status read suffices).
    // False with the issue recorded otherwise.
    struct OpenedEntry {
        UniqueFd fd;
        struct stat status {};
        const ExtractionOutcome* cached = nullptr;
    };
    // `known`: the entry's status, read ahead without following a link.
    bool open_entry(int folder_fd, ListedName name, unsigned char type, const ExtractionOutcome* held,
                    const struct stat* known, OpenedEntry& entry);
    // False when the plan's time window leaves the file out (or its creation
    // time cannot be read, which is recorded).
    bool within_time_window(int folder_fd, ListedName name, int fd, FileTime modified);
    // `with_path` false leaves the record's path empty, for a caller that
    // fills it only when the rules will use it.
    CandidateFile candidate(std::string_view path, std::string_view name, const std::string& format,
                            FileTime modified, const struct stat& status, bool with_path = true) const;
    // Counts, matches from the cache, queues or reads the file; may take
    // over `file`'s path.
    void take_candidate(CandidateFile& file, OpenedEntry& entry, bool name_only, Ahead* ahead);
    // The stored outcome matched. A plan with concepts that finds no
    // normalised words stored has them computed into `words`, for the
    // cache to keep.
    MatchOutcome match_stored(const CandidateFile& file, const ExtractionOutcome& stored,
                              std::optional<std::string>& words) const;

    // One regular file of a listing, with what was worked out for it ahead
    // of the rules: its cache entry, format and whether it is wanted,
    // and when the cache holds its text, its status and match. The rules still run in
    // listing order on the walking thread and take from it only what they
    // would have computed themselves, so the result is the same.
    struct Ahead : Job {
        std::size_t index = 0;  // in the folder's listing
        ListedName name;
        bool looked = false;                // true: held is filled
        ExtractionCache::Held held;
        bool done = false;  // false: nothing below is filled
        EntryFormat entry;
        Wanted want = Wanted::no;
        bool have_status = false;  // `found` holds the status
        bool matched = false;      // the file is the one held, and `found` holds its candidate and match
        // Made only for a held file, so the jobs of a big folder stay small.
        struct Found {
            struct stat status {};
            CandidateFile file;  // its path only when the rules use it: for a match or words to store
            MatchOutcome match;
            std::optional<std::string> words;
        };
        std::unique_ptr<Found> found;
    };

    WorkerState& state_;
    const SearchSetup& setup_;
    int root_fd_;
    const EngineLimits& limits_;
    const Clock& clock_;
    steady_clock::time_point start_;
    steady_clock::time_point deadline_;
    SearchResult& result_;
    std::deque<WalkEntry> queue_;
    std::uint64_t entries_ = 0;
    std::vector<CandidateFile> pending_;  // PDF and PowerPoint files, in listing order
    std::vector<DocumentCandidate> candidates_;
    steady_clock::duration extraction_time_{};
    // Before the folders, which hand their batches to it when dropped.
    mutable HelperTeam helpers_;
    std::unique_ptr<Prepared> next_;  // the next folder, listed ahead of its turn
};

// The look-ahead jobs of one folder's listing.
class Engine::FolderAhead final : public Batch {
public:
    FolderAhead(const Engine& engine, const WalkEntry& folder, int folder_fd, std::size_t count)
        : engine_(engine), folder_(folder), folder_fd_(folder_fd), jobs_(count) {}

    // Helpers get a descriptor of their own: one may still finish a job
    // after the walk has closed the folder's.
    bool share() {
        owned_fd_ = UniqueFd(::fcntl(folder_fd_, F_DUPFD_CLOEXEC, 0));
        if (!owned_fd_) return false;
        folder_fd_ = owned_fd_.get();
        return true;
    }

    std::vector<Ahead>& jobs() { return jobs_; }
    std::size_t size() const override { return jobs_.size(); }
    Job& job(std::size_t i) override { return jobs_[i]; }
    void work(std::size_t i) override { engine_.look_ahead(folder_, folder_fd_, jobs_[i]); }
    void failed(std::size_t i) override {
        // Left to the rules, which meet the same failure where it counts.
        jobs_[i].looked = false;
        jobs_[i].done = false;
        jobs_[i].matched = false;
    }

private:
    const Engine& engine_;
    WalkEntry folder_;
    int folder_fd_;
    UniqueFd owned_fd_;
    std::vector<Ahead> jobs_;
};

struct Engine::Prepared {
    enum State { ready, online_only, unreadable_or_symlink, unreadable_directory };
    Prepared() = default;
    Prepared(Prepared&&) = default;
    Prepared& operator=(Prepared&&) = delete;
    // No helper is left inside a job of the folder once it is dropped (its
    // jobs point into the listing, and its cache entries may change).
    ~Prepared() {
        if (!batch) return;
        batch->close();
        if (shared_with) shared_with->retire(std::move(batch));
    }
    WalkEntry folder;
    State state = ready;
    UniqueFd fd;
    // The listing in order; the names in one buffer (one allocation per
    // folder instead of one per name).
    struct Listed {
        std::size_t offset = 0;  // of the name in `names`
        std::size_t size = 0;
        unsigned char type = DT_UNKNOWN;
        bool failed = false;  // the entry could not be read
    };
    std::vector<Listed> listed;
    // Each name followed by a NUL. A vector, since a move keeps its storage
    // (a short string's would move), and the jobs point into it.
    std::vector<char> names;
    ListedName name_of(const Listed& entry) const { return ListedName({names.data() + entry.offset, entry.size}); }
    std::shared_ptr<FolderAhead> batch;
    HelperTeam* shared_with = nullptr;  // the team that frees the batch
};

void Engine::walk() {
    walk_folders();
    // A folder prepared for a turn that never came: its helpers leave it
    // before anything else touches the cache.
    next_.reset();
}

void Engine::walk_folders() {
    WalkEntry first;
    first.path = setup_.start;
    for (std::string_view c : path_components(setup_.plan.scope)) first.in_agent_folder |= private_folders::is_agent_folder(c);
    queue_.push_back(std::move(first));
    for (;;) {
        std::optional<Prepared> current;
        WalkEntry folder;
        if (next_) {
            current.emplace(std::move(*next_));
            next_.reset();
            hand_out(*current);
        } else if (!queue_.empty()) {
            folder = std::move(queue_.front());
            queue_.pop_front();
        } else {
            return;
        }
        if (timed_out()) {
            record_issue(result_, "search_timeout");
            return;
        }
        if (!current) {
            if (folder.depth > limits_.max_depth) {
                record_issue(result_, "directory_depth_limit");
                continue;
            }
            current.emplace(list_folder(folder));
            hand_out(*current);
        }
        if (!visit_folder(*current)) return;
    }
}

Engine::Prepared Engine::list_folder(const WalkEntry& folder) {
    Prepared p;
    p.folder = folder;
    const char* at = folder.path.empty() ? "." : folder.path.c_str();
    struct stat status {};
    if (::fstatat(root_fd_, at, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode) &&
        dataless::is_dataless(status)) {
        p.state = Prepared::online_only;
        return p;
    }
    auto folder_fd = open_beneath(root_fd_, folder.path, true);
    if (!folder_fd) {
        p.state = Prepared::unreadable_or_symlink;
        return p;
    }
    p.fd = std::move(*folder_fd);
    auto listing = FolderListing::open(p.fd.get());
    if (!listing) {
        p.state = Prepared::unreadable_directory;
        return p;
    }
    // The listing is read whole first, so that the files can be looked at on
    // several threads before the rules take the entries one by one.
    // No more than the walk may still count, so a listing that keeps
    // failing ends as it would entry by entry: at the scan limit (a folder
    // prepared early may read a few more; the rules stop at the same entry).
    const std::uint64_t room = limits_.max_entries - std::min(entries_, limits_.max_entries) + 1;
    while (p.listed.size() < room) {
        auto entry = listing->next_view();
        if (entry && !*entry) break;
        if (entry && ((*entry)->name == "." || (*entry)->name == "..")) continue;
        Prepared::Listed& listed = p.listed.emplace_back();
        if (!entry) {
            listed.failed = true;
            continue;
        }
        listed.offset = p.names.size();
        listed.size = (*entry)->name.size();
        listed.type = (*entry)->type;
        p.names.insert(p.names.end(), (*entry)->name.begin(), (*entry)->name.end());
        p.names.push_back('\0');
    }
    return p;
}

void Engine::hand_out(Prepared& p) {
    if (p.state != Prepared::ready || p.batch) return;
    // Every regular file gets a job: its path and cache entry are looked up
    // on the helpers as well (lookups only: the rules change the cache only
    // after every job of the folder is done).
    std::size_t regular = 0;
    for (const auto& entry : p.listed) regular += !entry.failed && entry.type == DT_REG ? 1 : 0;
    p.batch = std::make_shared<FolderAhead>(*this, p.folder, p.fd.get(), regular);
    std::vector<Ahead>& ahead = p.batch->jobs();
    for (std::size_t i = 0, k = 0; i < p.listed.size(); ++i) {
        if (p.listed[i].failed || p.listed[i].type != DT_REG) continue;
        ahead[k].index = i;
        ahead[k++].name = p.name_of(p.listed[i]);
    }
    if (ahead.size() >= HelperTeam::min_shared_batch && p.batch->share()) {
        helpers_.offer(p.batch);
        p.shared_with = &helpers_;
    }
}

// True when the rules will take every file of the folder from the cache as
// it is held: they then change no entry's place in the cache, so the next
// folder's lookups may run beside them.
bool Engine::served_from_cache(const Prepared& p) const {
    for (const auto& entry : p.listed) {
        if (!entry.failed && entry.type == DT_UNKNOWN) return false;
    }
    for (const Ahead& a : p.batch->jobs()) {
        if (!a.looked || !(a.matched || (a.done && a.want == Wanted::no))) return false;
    }
    return true;
}

bool Engine::visit_folder(Prepared& prepared) {
    switch (prepared.state) {
        case Prepared::online_only:
            ++result_.online_only_folders;
            return true;
        case Prepared::unreadable_or_symlink:
            record_issue(result_, "unreadable_or_symlink");
            return true;
        case Prepared::unreadable_directory:
            record_issue(result_, "unreadable_directory");
            return true;
        case Prepared::ready:
            break;
    }
    const WalkEntry& folder = prepared.folder;
    const std::vector<Prepared::Listed>& listed = prepared.listed;
    FolderAhead& batch = *prepared.batch;
    std::vector<Ahead>& ahead = batch.jobs();
    const int folder_fd = prepared.fd.get();
    // The next folder in line is listed now, while the helpers finish this
    // one's jobs (a listing looks nothing up in the cache); it is taken up
    // (and its failures counted) only when its turn comes.
    if (!queue_.empty() && queue_.front().depth <= limits_.max_depth) {
        WalkEntry next = std::move(queue_.front());
        queue_.pop_front();
        next_ = std::make_unique<Prepared>(list_folder(next));
    }
    // Jobs nobody has taken yet are done here first, as a helper would; then
    // the ones helpers are in the middle of are waited for.
    while (auto k = batch.take_next()) batch.run(*k);
    for (std::size_t k = 0; k < ahead.size(); ++k) batch.finish(k);
    // The next folder's jobs go to the helpers now, while the rules run
    // here, when they cannot disturb its lookups; otherwise at its turn.
    if (next_ && served_from_cache(prepared)) hand_out(*next_);

    std::size_t next_ahead = 0;
    std::string joined;  // the path of an entry no job looked at, built in place
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (entries_ >= limits_.max_entries || result_.inspected >= limits_.max_files) {
            record_issue(result_, "scan_limit");
            return false;
        }
        ++entries_;
        if (timed_out()) {
            record_issue(result_, "search_timeout");
            return false;
        }
        if (listed[i].failed) {
            record_issue(result_, "unreadable_entry");
            continue;
        }
        Ahead* here = nullptr;
        if (next_ahead < ahead.size() && ahead[next_ahead].index == i) {
            here = &ahead[next_ahead++];
            if (!here->done) here = nullptr;
        }
        ListedName name = prepared.name_of(listed[i]);
        const std::string& path = join_into(joined, folder.path, name);
        if (lies_under_any(path, setup_.plan.exclude_paths)) continue;
        unsigned char type = listed[i].type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                record_issue(result_, "unreadable_entry");
                continue;
            }
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
        }
        if (type == DT_DIR) {
            folder_rules(folder, path, name);
        } else if (type == DT_LNK) {
            record_issue(result_, "symlink_skipped");
        } else {
            file_rules(folder, folder_fd, path, name, type, here);
        }
    }
    return true;
}

void Engine::look_ahead(const WalkEntry& folder, int folder_fd, Ahead& a) const {
    thread_local std::string path;
    join_into(path, folder.path, a.name);
    a.held = state_.cache.find_held(path);
    a.looked = true;
    std::string_view name = a.name;
    std::string_view lname = lowered_copy(name, 0);
    a.entry = entry_format(folder, name, lname);
    a.want = wanted(folder, folder_fd, path, name, lname, a.entry);
    a.done = true;
    if (!a.held || a.want != Wanted::read || !is_clean_name(name)) return;
    a.found = std::make_unique<Ahead::Found>();
    Ahead::Found& f = *a.found;
    a.have_status = ::fstatat(folder_fd, a.name.c_str(), &f.status, AT_SYMLINK_NOFOLLOW) == 0;
    const ExtractionOutcome& stored = a.held.outcome();
    // Only a file the rules will take from the cache as it is; they record
    // the others (with their paths) themselves.
    if (!a.have_status || !S_ISREG(f.status.st_mode) || (f.status.st_mode & 0444) == 0 ||
        !(stored.identity == identity_of(f.status)) || over_size_cap(a.entry.format, f.status) ||
        dataless::is_dataless(f.status)) {
        return;
    }
    FileTime modified{f.status.st_mtim.tv_sec, static_cast<std::uint32_t>(f.status.st_mtim.tv_nsec)};
    f.file = candidate(path, a.name, a.entry.format, modified, f.status, false);
    f.match = match_stored(f.file, stored, f.words);
    // Most files of a search match nothing and store nothing: their path
    // would be copied only to be freed.
    if (!std::holds_alternative<NoMatch>(f.match) || f.words) f.file.path = path;
    a.matched = true;
}

void Engine::folder_rules(const WalkEntry& parent, const std::string& path, std::string_view raw_name) {
    std::string_view name = text::is_valid_utf8(raw_name) ? raw_name : std::string_view{};
    WalkEntry child;
    child.path = path;
    child.depth = parent.depth + 1;
    if (parent.in_agent_folder) {
        child.in_agent_folder = true;
    } else if (setup_.agents_allowed && private_folders::is_agent_folder(name)) {
        child.in_agent_folder = true;
    } else {
        child.hidden = parent.hidden || name.starts_with('.');
    }
    bool skip = private_folders::is_dev_cache_folder(name) || (private_folders::is_agent_folder(name) && !setup_.agents_allowed) ||
                (child.hidden && !(setup_.agents_allowed || state_.with_hidden_files || setup_.credential_files));
    if (!skip) {
        queue_.push_back(std::move(child));
        return;
    }
    ++result_.skipped;
    if (path == "Library") {
        // Cloud drives live under ~/Library/CloudStorage; the rest of Library stays out.
        struct stat st {};
        if (::fstatat(root_fd_, "Library/CloudStorage", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            WalkEntry cloud = child;
            cloud.path = "Library/CloudStorage";
            cloud.depth = parent.depth + 2;
            queue_.push_back(std::move(cloud));
        }
    }
}

Engine::EntryFormat Engine::entry_format(const WalkEntry& parent, std::string_view name,
                                         std::string_view lname) const {
    if (setup_.credential_files &&
        ((lname == "credentials" && text::ascii_iequals(last_component(parent.path), ".aws")) || lname == ".boto")) {
        return {"env", true};
    }
    if (lname == ".env" || lname.starts_with(".env.")) return {"env", false};
    if (text::is_valid_utf8(name)) return {text::ascii_lower(extension_of(name)), false};
    return {};
}

Engine::Wanted Engine::wanted(const WalkEntry& parent, int folder_fd, const std::string& path,
                              std::string_view name, std::string_view lname, const EntryFormat& entry) const {
    const document_plan::Plan& plan = setup_.plan;
    const std::string& format = entry.format;
    Wanted wanted = Wanted::read;
    if (!entry.credential_file && !contains(plan.types, format)) {
        bool name_word = std::find(document_plan::NAME_ONLY_FORMAT_WORDS.begin(), document_plan::NAME_ONLY_FORMAT_WORDS.end(), format) !=
                         document_plan::NAME_ONLY_FORMAT_WORDS.end();
        if (!(contains(plan.unread_types, format) && name_word)) return Wanted::no;
        wanted = Wanted::name_only;
    }
    if (name.size() >= 2 && name.starts_with("~$") &&
        (format == "docx" || format == "xlsx" || format == "xlsm" || format == "pptx")) {
        return Wanted::no;  // an Office lock file
    }
    if (!setup_.agents_allowed) {
        if (private_folders::agent_session_regex().is_match(lowered_copy(path, 1))) return Wanted::no;
        if (is_model_folder(lname, folder_fd)) return Wanted::no;
    }
    if (!(state_.with_hidden_files || parent.in_agent_folder) && format != "env" &&
        (parent.hidden || name.starts_with('.'))) {
        return Wanted::no;
    }
    return wanted;
}

bool Engine::open_entry(int folder_fd, ListedName name, unsigned char type, const ExtractionOutcome* held,
                        const struct stat* known, OpenedEntry& entry) {
    if (type != DT_REG) {
        record_issue(result_, "non_regular_file");
        return false;
    }
    // A status read ahead was read for a name found clean.
    if (!known && !is_clean_name(name)) {
        record_issue(result_, "unsupported_path_encoding");
        return false;
    }
    if (held != nullptr) {
        // Opening, describing and closing a file costs three system calls
        // and most of a warm search's time; an unchanged file whose text is
        // held needs only its status. A file that cannot be read this way,
        // or is not the one held, takes the full path below and its slugs.
        bool got = known ? (entry.status = *known, true)
                         : ::fstatat(folder_fd, name.c_str(), &entry.status, AT_SYMLINK_NOFOLLOW) == 0;
        if (got && S_ISREG(entry.status.st_mode) && (entry.status.st_mode & 0444) != 0 &&
            held->identity == identity_of(entry.status)) {
            entry.cached = held;
            return true;
        }
    }
    UniqueFd fd(open_name_beneath(folder_fd, name.c_str(), false));
    if (!fd) {
        record_issue(result_, "unreadable_or_symlink");
        return false;
    }
    if (::fstat(fd.get(), &entry.status) != 0 || !S_ISREG(entry.status.st_mode)) {
        record_issue(result_, "unreadable_entry");
        return false;
    }
    if ((entry.status.st_mode & 0444) == 0) {
        record_issue(result_, "unreadable");
        return false;
    }
    entry.fd = std::move(fd);
    return true;
}

bool Engine::within_time_window(int folder_fd, ListedName name, int fd, FileTime modified) {
    if (!setup_.time_window) return true;
    FileTime filter_time = modified;
    if (setup_.plan.time->field == document_plan::TimeField::created) {
        struct statx stx {};
        int got = fd >= 0 ? ::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &stx)
                          : ::statx(folder_fd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &stx);
        if (got != 0 || !(stx.stx_mask & STATX_BTIME)) {
            record_issue(result_, "time_metadata_unavailable");
            return false;
        }
        filter_time = {stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec};
    }
    auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.wall().time_since_epoch()).count();
    std::int64_t then = filter_time.seconds * 1'000'000'000 + filter_time.nanoseconds;
    std::int64_t age = now > then ? (now - then) / 1'000'000'000 : 0;
    return static_cast<std::uint64_t>(age) < *setup_.time_window;
}

CandidateFile Engine::candidate(std::string_view path, std::string_view name, const std::string& format,
                                FileTime modified, const struct stat& status, bool with_path) const {
    const document_plan::Plan& plan = setup_.plan;
    const SearchContext& context = setup_.context;
    CandidateFile file;
    if (with_path) file.path = path;
    file.format = format;
    file.modified = modified;
    file.identity = identity_of(status);
    std::string_view below = path;
    if (!setup_.start.empty() && below.starts_with(setup_.start) && below.size() > setup_.start.size() &&
        below[setup_.start.size()] == '/') {
        below.remove_prefix(setup_.start.size() + 1);
    }
    std::string_view ext = extension_of(name);
    std::string_view named = format == "env" ? parent_of(below)
                             : ext.empty()    ? below
                                              : below.substr(0, below.size() - ext.size() - 1);
    file.name_match = path_matches(context, named);
    file.stem_match = !(plan.credential || format == "env") && stem_matches(context, stem_of(name));
    if (context.best_fit_concepts) file.path_words = path_words(path, format);
    return file;
}

MatchOutcome Engine::match_stored(const CandidateFile& file, const ExtractionOutcome& stored,
                                  std::optional<std::string>& words) const {
    const SearchContext& context = setup_.context;
    if (!context.concept_groups.empty() && !stored.issue && !stored.normalised_words) {
        // Computed as matching would compute it for this search, so the
        // outcome is the same with or without the stored words.
        words = normalise_words(stored.lowered_text);
        return match_document(context, stored, file.stem_match, file.path_words, &*words);
    }
    return match_document(context, stored, file.stem_match, file.path_words);
}

void Engine::take_candidate(CandidateFile& file, OpenedEntry& entry, bool name_only, Ahead* ahead) {
    const SearchContext& context = setup_.context;
    const std::string& path = file.path;
    const std::string& format = file.format;
    const struct stat& status = entry.status;
    if (name_only) {
        record_slug(context, file, "format_not_read", result_, candidates_);
        return;
    }
    bool online_only = dataless::is_dataless(status);
    if (over_size_cap(format, status) || online_only) {
        record_slug(context, file, online_only ? "online_only" : "file_too_large", result_, candidates_);
        return;
    }

    // A held path was marked as met when the walk met it.
    const ExtractionOutcome* stored = entry.cached;
    if (!stored) {
        state_.cache.mark_met(path);
        stored = state_.cache.lookup(path, file.identity);
    }
    if (stored) {
        ++result_.cache_hits;
        result_.partly_read += stored->partly_read ? 1 : 0;
        std::optional<std::string> words;
        MatchOutcome outcome = ahead && ahead->matched && stored == &ahead->held.outcome()
                                   ? std::move(ahead->found->match)
                                   : match_stored(file, *stored, words);
        if (ahead && ahead->matched && ahead->found->words) words = std::move(ahead->found->words);
        if (words) state_.cache.add_normalised_words(path, std::move(*words));
        record_candidate(file, outcome, {context.credential ? nullptr : &stored->preview, true}, result_,
                         candidates_, &file.path);
        return;
    }
    state_.cache.remove(path);
    if (format == "pdf" || format == "pptx") {
        pending_.push_back(std::move(file));
        return;
    }
    auto began = steady_clock::now();
    Result<ExtractionOutcome> read = fail("extractor_panicked");
    try {
        read = extract_text(entry.fd.get(), file, setup_.has_concepts, deadline_);
    } catch (...) {
        read = fail(extractor_panic_issue(format));
    }
    entry.fd.reset();
    extraction_time_ += steady_clock::now() - began;
    if (!read) {
        record_slug(context, file, read.error(), result_, candidates_);
        return;
    }
    evaluate_extracted(state_, file, std::move(*read), context, result_, candidates_);
}

void Engine::file_rules(const WalkEntry& parent, int folder_fd, const std::string& path, ListedName name,
                        unsigned char type, Ahead* ahead) {
    if (ahead && !ahead->done) ahead = nullptr;
    const ExtractionOutcome* held = type != DT_REG ? nullptr
                                    : ahead        ? state_.cache.mark_held_met(ahead->held)
                                                   : state_.cache.mark_held_met(path);
    EntryFormat entry;
    Wanted want;
    if (ahead) {
        entry = std::move(ahead->entry);
        want = ahead->want;
    } else {
        std::string_view lname = lowered_copy(name, 0);
        entry = entry_format(parent, name, lname);
        want = wanted(parent, folder_fd, path, name, lname, entry);
    }
    if (want == Wanted::no) return;
    OpenedEntry opened;
    const struct stat* known = ahead && ahead->have_status ? &ahead->found->status : nullptr;
    if (!open_entry(folder_fd, name, type, want == Wanted::read ? held : nullptr, known, opened)) return;
    const struct stat& status = opened.status;
    FileTime modified{status.st_mtim.tv_sec, static_cast<std::uint32_t>(status.st_mtim.tv_nsec)};
    if (!within_time_window(folder_fd, name, opened.fd.get(), modified)) return;
    ++result_.inspected;
    bool use_ahead = ahead && ahead->matched && opened.cached;
    // The record made ahead stays with its job, and is freed with it.
    CandidateFile made;
    if (!use_ahead) made = candidate(path, name, entry.format, modified, status);
    take_candidate(use_ahead ? ahead->found->file : made, opened, want == Wanted::name_only, use_ahead ? ahead : nullptr);
}

void Engine::read_pending() {
    if (pending_.empty()) return;
    auto began = steady_clock::now();
    for (std::size_t first = 0; first < pending_.size(); first += pool_chunk_size) {
        std::size_t last = std::min(pending_.size(), first + pool_chunk_size);
        std::vector<CandidateFile> chunk(pending_.begin() + static_cast<std::ptrdiff_t>(first),
                                         pending_.begin() + static_cast<std::ptrdiff_t>(last));
        std::vector<PoolSlot> slots = extract_in_parallel(chunk, root_fd_, setup_.context, deadline_);
        evaluate_pool_outcomes(state_, chunk, slots, setup_.context, result_, candidates_);
    }
    extraction_time_ += steady_clock::now() - began;
}

}  // namespace

void record_issue(SearchResult& result, std::string_view slug) {
    result.complete = false;
    ++result.issues[std::string(slug)];
}

namespace {

// "format_not_read" and "online_only" are counted in their own fields; any
// other slug as record_issue.
void record_file_issue(SearchResult& result, std::string_view slug) {
    if (slug == "format_not_read") {
        ++result.name_only_files;
    } else if (slug == "online_only") {
        ++result.online_only_files;
    } else {
        record_issue(result, slug);
    }
}

}  // namespace

namespace {

// Turns a match outcome into a candidate, a counted issue, or nothing.
void record_candidate(const CandidateFile& file, const MatchOutcome& outcome, PreviewSource preview,
                      SearchResult& result, std::vector<DocumentCandidate>& candidates, std::string* own_path) {
    if (std::holds_alternative<NoMatch>(outcome)) return;
    DocumentCandidate candidate;
    auto show = [&] {
        if (!preview.text) return;
        if (preview.lasting) {
            candidate.lasting_preview = preview.text;
        } else {
            candidate.preview = *preview.text;
        }
    };
    if (const auto* issue = std::get_if<MatchIssue>(&outcome)) {
        record_file_issue(result, issue->slug);
        if (!file.stem_match) return;
        ++result.by_name;
    } else if (std::holds_alternative<MatchedByName>(outcome)) {
        show();
        ++result.by_name;
    } else if (const auto* text = std::get_if<TextMatch>(&outcome)) {
        show();
        candidate.hits = text->hits;
        candidate.flag = text->credential_hit;
    } else if (const auto* scored = std::get_if<ScoredMatch>(&outcome)) {
        candidate.strong = scored->strong;
        candidate.weak = scored->weak;
        candidate.salient = scored->salient;
        candidate.hits = scored->hits;
        candidate.path_concepts = scored->path_concepts;
        candidate.windows = scored->windows;
        candidate.flag = scored->hide_preview;
        if (scored->slug) {
            record_file_issue(result, *scored->slug);
        } else if (!scored->hide_preview) {
            show();
        }
    }
    candidate.path = own_path ? std::move(*own_path) : file.path;
    candidate.modified = file.modified;
    candidate.name_match = file.name_match;
    candidates.push_back(std::move(candidate));
}

}  // namespace

namespace {

// Caches the outcome when it fits, adds its partly-read flag, matches it
// and records the candidate. The outcome is taken over by the cache.
void evaluate_extracted(WorkerState& state, const CandidateFile& file, ExtractionOutcome outcome,
                        const SearchContext& context, SearchResult& result,
                        std::vector<DocumentCandidate>& candidates) {
    result.partly_read += outcome.partly_read ? 1 : 0;
    MatchOutcome match = match_document(context, outcome, file.stem_match, file.path_words);
    record_candidate(file, match, {context.credential ? nullptr : &outcome.preview, false}, result, candidates);
    // Stored last, so the texts move into the cache instead of being copied;
    // used for this search even when it does not fit.
    state.cache.store(file.path, std::move(outcome));
}

}  // namespace

void evaluate_pool_outcomes(WorkerState& state, const std::vector<CandidateFile>& chunk,
                            std::vector<PoolSlot>& slots, const SearchContext& context, SearchResult& result,
                            std::vector<DocumentCandidate>& candidates) {
    for (std::size_t i = 0; i < chunk.size() && i < slots.size(); ++i) {
        if (!slots[i]) {
            // A reading thread that ended without a word still costs its
            // files a counted issue, never a silent drop.
            record_slug(context, chunk[i], extractor_panic_issue(chunk[i].format), result, candidates);
        } else if (!*slots[i]) {
            record_slug(context, chunk[i], slots[i]->error(), result, candidates);
        } else {
            evaluate_extracted(state, chunk[i], std::move(**slots[i]), context, result, candidates);
        }
    }
}

namespace {

// "vocab.txt" or "merges.txt" beside a "tokenizer_config.json" or
// "tokenizer.json" in the folder `folder_fd` (looked up without following links).
bool is_model_folder(std::string_view lowered_name, int folder_fd) {
    if (lowered_name != "vocab.txt" && lowered_name != "merges.txt") return false;
    struct stat st {};
    return ::fstatat(folder_fd, "tokenizer_config.json", &st, AT_SYMLINK_NOFOLLOW) == 0 ||
           ::fstatat(folder_fd, "tokenizer.json", &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

bool is_clean_name(std::string_view name) {
    if (name.size() > 2048 || !text::is_valid_utf8(name)) return false;
    for (std::size_t i = 0; i < name.size();) {
        auto [cp, len] = text::decode_at(name, i);
        if (is_control(cp)) return false;
        i += std::max<std::size_t>(len, 1);
    }
    return true;
}

SearchResult run_search(WorkerState& state, const std::string& root, const document_plan::Plan& input_plan,
                        const EngineLimits& limits) {
    const Clock& clock = limits.clock ? *limits.clock : system_clock();
    const auto real_start = steady_clock::now();
    const auto start = clock.monotonic();
    SearchResult result;
    auto finish = [&] { result.search_ms = whole_ms(steady_clock::now() - real_start); };

    UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root_fd) {
        record_issue(result, "root_unreadable");
        finish();
        return result;
    }
    result.unread_types = input_plan.unread_types;

    document_plan::Plan plan = input_plan;
    if (!open_beneath(root_fd.get(), plan.scope, true)) {
        auto resolved = resolve_scope(root_fd.get(), plan, {state.with_agent_files, state.with_hidden_files});
        if (!resolved) {
            record_issue(result, resolved.error());
            finish();
            return result;
        }
        plan = std::move(resolved->plan);
        plan.best_fit = input_plan.best_fit;
        plan.unread_types = input_plan.unread_types;
        result.scope_as_words = resolved->scope_as_words;
    }

    SearchContext context = make_search_context(plan);
    SearchSetup setup{.plan = plan, .context = context, .start = {}, .time_window = {}};
    std::vector<std::string_view> components = path_components(plan.scope);
    for (std::string_view c : components) {
        if (!setup.start.empty()) setup.start += '/';
        setup.start += c;
    }
    setup.agents_allowed = state.with_agent_files ||
                           std::any_of(components.begin(), components.end(), [](auto c) { return private_folders::is_agent_folder(c); });
    setup.credential_files = contains(plan.types, "env") || (plan.credential && contains(plan.types, "txt") &&
                                                             contains(plan.types, "md") && contains(plan.types, "docx"));
    setup.has_concepts = !plan.concepts.empty();
    if (plan.time) {
        setup.time_window = document_plan::check_time_filter(*plan.time);
        if (!setup.time_window) {
            record_issue(result, "document_time_invalid");
            finish();
            return result;
        }
    }

    Engine engine(state, setup, root_fd.get(), limits, clock, start, real_start + limits.search_time, result);
    engine.walk();
    engine.read_pending();
    state.cache.keep_only_met();
    result.extraction_ms = whole_ms(engine.extraction_time());

    auto ranking_began = steady_clock::now();
    RankSettings settings;
    settings.best_fit_concepts = context.best_fit_concepts;
    settings.credential = plan.credential;
    settings.concept_count = plan.concepts.size();
    settings.part_masks = context.part_masks;
    settings.order = plan.order;
    settings.limit = plan.limit;
    RankedResult ranked = rank_candidates(std::move(engine.candidates()), settings);
    result.paths = std::move(ranked.paths);
    result.previews = std::move(ranked.previews);
    result.matched = ranked.matched;
    result.limited = ranked.limited;
    result.hold_all = ranked.hold_all;
    if (ranked.by_name) result.by_name = *ranked.by_name;
    result.ranking_ms = whole_ms(steady_clock::now() - ranking_began);
    finish();
    return result;
}

}  // namespace kavri::document
