// Scanning a synthetic mail store: MB/s of the scan over a 1 GiB store
// beside a yardstick that only reads, checksums and inflates the same file
// (the least any reader must do), and the scan's peak memory over stores of
// 256 MiB, 1 GiB and 4 GiB (the last one the 1 GiB store padded with a
// sparse hole). Goal: the scan at a third of the yardstick or better on one
// core, and memory that does not grow with the store's size. End to end, a
// whole mail search through the confined worker (its start included) over
// the 1 GiB store, with the worker's peak memory; its plan finds a few
// percent of the store's messages (a search that finds nothing is not
// measured).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <lz4.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "common/unique_fd.hpp"
#include "mail/mail_plan.hpp"
#include "mail/mail_worker_client.hpp"
#include "mail/store_file.hpp"
#include "support/store_writer.hpp"

namespace {

using namespace kavri;
namespace ms = kavri::testing::mailstore;

constexpr std::size_t BLOCK_BYTES = 4 << 20;          // uncompressed
constexpr std::size_t MESSAGE_EVERY = 64 << 10;       // one message record per 64 KiB
constexpr std::uint64_t MiB = 1 << 20;

struct BlockAt {
    std::uint64_t offset;
    std::uint32_t header_length, compressed, uncompressed;
};

struct Folder {
    std::uint64_t id;
    std::uint32_t code;
};
// Inbox, Sent, Archive and Junk.
constexpr Folder FOLDERS[] = {{1, 0}, {2, 5}, {3, 3}, {4, 7}};

// An inflated block framed (header, checksums, LZ4 payload) to be written
// at any file offset that is a multiple of 8.
std::string framed(const ms::Bytes& inflated) {
    ms::StoreWriter writer;
    writer.pad(7);  // the header lands at offset 16
    writer.add_block(inflated);
    std::string out = writer.bytes().substr(16);
    out.resize((out.size() + 7) / 8 * 8, '\0');
    return out;
}

// One block of words with message records among them, framed as a block.
std::string block_template(unsigned seed) {
    static const char* words[] = {"quarterly", "budget", "meeting", "the", "and", "please", "review", "attached",
                                  "numbers", "team", "lunch", "project", "deadline", "thanks", "regards", "update"};
    std::mt19937 rng(seed);
    ms::BlockBuilder block;
    int n = 0;
    while (block.bytes().size() + MESSAGE_EVERY < BLOCK_BYTES) {
        ms::MessageSpec m;
        m.subject = "Budget review " + std::to_string(seed * 1000 + n);
        m.preview = "Please review the numbers for message " + std::to_string(n);
        // One sender in 23, so "from sender5" finds a few percent of the mail.
        m.sender_name = "Sender Number" + std::to_string(n % 23);
        m.sender_address = "sender" + std::to_string(n % 23) + "@example.com";
        m.own_key = "<" + std::to_string(seed) + "." + std::to_string(n) + "@example.com>";
        m.sent_ticks = ms::unix_to_ticks(1'600'000'000 + 3600 * n);
        m.entry_id = ms::make_entry_id(1, seed * 100'000 + n);
        m.owner_object = 7;
        m.own_object = 1000 + n;
        m.folder_ref = FOLDERS[n % 4].id;
        block.add_message(m);
        ++n;
        std::string filler;
        while (filler.size() + 2 * 1024 < MESSAGE_EVERY) {
            filler += words[rng() % 16];
            filler += ' ';
        }
        block.add_raw(ms::Bytes(filler.begin(), filler.end()));
    }
    block.pad(BLOCK_BYTES - block.bytes().size());
    return framed(block.bytes());
}

// The folder records, once at the front of the store, so that every
// message's folder is known and a plan's folder test can pass.
std::string folder_block() {
    ms::BlockBuilder block;
    block.pad(16);
    for (const Folder& f : FOLDERS) {
        block.add_raw(ms::folder_record(f.id, f.code));
        block.pad(40);
    }
    return framed(block.bytes());
}

struct Store {
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::vector<BlockAt> blocks;
};

class Stores {
public:
    static Stores& get() {
        static Stores stores;
        return stores;
    }
    const Store& store(std::uint64_t real, std::uint64_t total) {
        auto key = std::make_pair(real, total);
        auto it = stores_.find(key);
        if (it == stores_.end()) it = stores_.emplace(key, make(real, total)).first;
        return it->second;
    }
    ~Stores() { std::filesystem::remove_all(dir_); }

private:
    Stores() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kavri-mailstore-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        dir_ = tmpl;
        for (unsigned k = 0; k < 8; ++k) templates_.push_back(block_template(k + 1));
        folders_ = folder_block();
    }

    Store make(std::uint64_t real, std::uint64_t total) {
        Store s;
        s.path = dir_ / ("store-" + std::to_string(real / MiB) + "-" + std::to_string(total / MiB) + ".hxd");
        std::ofstream out(s.path, std::ios::binary);
        out << "Nostromoi" << std::string(7, '\0');
        std::uint64_t at = 16;
        auto put = [&](const std::string& t) {
            std::uint32_t kind, compressed, uncompressed;
            std::memcpy(&kind, t.data() + 16, 4);
            std::memcpy(&compressed, t.data() + 20, 4);
            std::memcpy(&uncompressed, t.data() + 24, 4);
            s.blocks.push_back({at, kind == 16 ? 48u : 40u, compressed, uncompressed});
            out << t;
            at += t.size();
        };
        put(folders_);
        for (std::size_t k = 0; at + templates_[k % 8].size() <= real; ++k) put(templates_[k % 8]);
        out.close();
        std::filesystem::resize_file(s.path, total);  // a sparse hole past the blocks
        s.size = total;
        return s;
    }

    std::filesystem::path dir_;
    std::vector<std::string> templates_;
    std::string folders_;
    std::map<std::pair<std::uint64_t, std::uint64_t>, Store> stores_;
};

std::uint64_t status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::strtoull(line.c_str() + std::strlen(field), nullptr, 10);
    }
    return 0;
}

// Returns freed heap memory first, so that the next peak is the scan's own.
void reset_peak_rss() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_Scan(benchmark::State& state) {
    const Store& store = Stores::get().store(state.range(0) * MiB, state.range(1) * MiB);
    UniqueFd fd(::open(store.path.c_str(), O_RDONLY | O_CLOEXEC));
    std::uint64_t candidates = 0;
    double peak_growth = 0;
    for (auto _ : state) {
        reset_peak_rss();
        const double before = static_cast<double>(status_kib("VmRSS:"));
        auto scan = hxstore::scan_store(fd.get(), [] { return false; });
        if (!scan) {
            state.SkipWithError(scan.error().c_str());
            return;
        }
        peak_growth = static_cast<double>(status_kib("VmHWM:")) - before;
        candidates = scan->candidates.size();
        benchmark::DoNotOptimize(scan);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * store.size));
    state.counters["candidates"] = static_cast<double>(candidates);
    // What the scan added at its peak: buffers (window, payload, inflated
    // block) plus the candidates it keeps, which grow with messages, not bytes.
    state.counters["peak_growth_MiB"] = peak_growth / 1024.0;
}

// Reads the file in 8 MiB windows, checksums every window and inflates
// every block with liblz4 from the window it lies in (a window starts at
// the first block the previous one cut).
void BM_Yardstick(benchmark::State& state) {
    const Store& store = Stores::get().store(state.range(0) * MiB, state.range(1) * MiB);
    UniqueFd fd(::open(store.path.c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<char> window(8 * MiB);
    std::vector<char> out(BLOCK_BYTES);
    for (auto _ : state) {
        std::uint64_t w = 0;
        std::size_t next = 0;
        uLong crc = crc32(0L, Z_NULL, 0);
        while (w < store.size) {
            ssize_t n = pread(fd.get(), window.data(), window.size(), static_cast<off_t>(w));
            if (n <= 0) break;
            crc = crc32(crc, reinterpret_cast<const Bytef*>(window.data()), static_cast<uInt>(n));
            const std::uint64_t end = w + static_cast<std::uint64_t>(n);
            while (next < store.blocks.size()) {
                const BlockAt& b = store.blocks[next];
                if (b.offset + b.header_length + b.compressed > end) break;
                int got = LZ4_decompress_safe(window.data() + (b.offset - w) + b.header_length, out.data(),
                                              static_cast<int>(b.compressed), static_cast<int>(out.size()));
                if (got != static_cast<int>(b.uncompressed)) {
                    state.SkipWithError("yardstick could not inflate a block");
                    return;
                }
                ++next;
            }
            w = next < store.blocks.size() && store.blocks[next].offset < end ? store.blocks[next].offset : end;
        }
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * store.size));
}

// The search the App would run for "emails from sender 5 about the budget",
// from opening the store to the decoded answer, worker start included.
void BM_SearchInWorker(benchmark::State& state) {
    const Store& store = Stores::get().store(state.range(0) * MiB, state.range(1) * MiB);
    auto answer = mailplan::parse_answer_line(R"(mailsearch {"from":["sender5"],"concepts":[["budget"]],"v":1})");
    const auto plan = std::get<mailplan::MailAnswer::Search>(answer.kind).plan;
    const std::atomic<bool> cancelled{false};
    const mail_client::WorkerOptions options{.worker_program = KAVRI_BINARY_DIR "/kavri"};
    std::uint64_t matched = 0;
    std::uint64_t messages = 0;
    for (auto _ : state) {
        auto found = mail_client::search_in_worker(UniqueFd(::open(store.path.c_str(), O_RDONLY | O_CLOEXEC)), plan,
                                                   1'700'000'000, cancelled, options);
        if (!found) {
            state.SkipWithError(found.error().c_str());
            return;
        }
        matched = found->matched;
        messages = found->coverage.messages;
        if (matched == 0) {
            state.SkipWithError("the plan matched no mail: the search was not measured");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * store.size));
    state.counters["matched"] = static_cast<double>(matched);
    state.counters["messages"] = static_cast<double>(messages);
    rusage children{};
    ::getrusage(RUSAGE_CHILDREN, &children);
    state.counters["worker_peak_MiB"] = static_cast<double>(children.ru_maxrss) / 1024.0;
}

}  // namespace

// Arguments: MiB of blocks, MiB of file.
BENCHMARK(BM_SearchInWorker)->Args({1024, 1024})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Yardstick)->Args({1024, 1024})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Scan)->Args({1024, 1024})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Scan)
    ->Args({256, 256})
    ->Args({1024, 4096})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

BENCHMARK_MAIN();
