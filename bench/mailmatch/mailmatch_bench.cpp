// Matching throughput: a synthetic store of 200,000 messages (500 blocks of
// 400, with folder records) is written, scanned and assembled once; each
// benchmark then runs one whole search (find_matches over every message)
// per iteration. Items are messages, so items/s is messages matched per
// second; the goal is at least 1,000,000.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "common/unique_fd.hpp"
#include "mail/mail_matching.hpp"
#include "mail/store_file.hpp"
#include "support/store_writer.hpp"

namespace {

using namespace kavri;
namespace ms = kavri::testing::mailstore;

// BLOCKS times PER_BLOCK gives 200,000 messages, numbered n = 0 to 199,999. Each message's
// own_object is then 10,000 + n and its entry id uses n + 1.
constexpr int BLOCKS = 500;
constexpr int PER_BLOCK = 400;
// NOW is the fixed "now" in unix seconds given to every find_matches call. Sent times are drawn up
// to 730 days before it, so the 30-day test below keeps about 30/730, roughly 4%, of the messages.
constexpr std::int64_t NOW = 1'700'000'000;

// Kept side by side: texts is built from messages, and both are always handed together to
// find_matches.
struct Corpus {
    std::vector<hxstore::MailMessage> messages;
    std::vector<mailplan::MatchTexts> texts;
};

std::string write_store() {
    static const char* people[] = {"Orla Quinn", "Ben Hart", "Ana Silva", "Raj Patel", "Mia Chen", "Tom Berg"};
    static const char* topics[] = {"budget review", "lunch plans", "project deadline", "invoice 4471",
                                   "team offsite", "contract renewal", "quarterly numbers", "holiday schedule"};
    // A fixed seed gives the same store on every run. The draws for person, topic, sent time and
    // folder are interleaved, so reordering them changes the corpus.
    std::mt19937 rng(7);
    ms::StoreWriter store;
    ms::BlockBuilder folders;
    // Folder block: 16 bytes of padding, then folder records with ids 1 to 4, each followed by 40
    // padding bytes; the codes given are 0, 5, 3 and 7.
    folders.pad(16);
    for (std::uint32_t f = 1; f <= 4; ++f) {
        folders.add_raw(ms::folder_record(f, f == 1 ? 0 : f == 2 ? 5 : f == 3 ? 3 : 7));
        folders.pad(40);
    }
    // Added as the first block, ahead of every message block, so each folder_ref of 1 to 4 drawn
    // below names a folder the store holds.
    store.add_block(folders.bytes());
    for (int b = 0; b < BLOCKS; ++b) {
        ms::BlockBuilder block;
        for (int k = 0; k < PER_BLOCK; ++k) {
            const int n = b * PER_BLOCK + k;
            const char* person = people[rng() % 6];
            const char* topic = topics[rng() % 8];
            ms::MessageSpec m;
            // n % 50 keeps subjects to 50 numbers per topic, e.g. message 1234 gets "Re: <topic>
            // 34".
            m.subject = std::string("Re: ") + topic + " " + std::to_string(n % 50);
            m.preview = std::string("Hi, a note about the ") + topic + " we discussed; see the figures.";
            m.sender_name = person;
            m.sender_address = std::string(person).substr(0, 3) + "@example.com";
            m.own_key = "<" + std::to_string(n) + "@example.com>";
            // 730 × 86,400 = 63,072,000 fits in an unsigned 32-bit value, so sent times range from
            // NOW − 63,071,999 to NOW.
            m.sent_ticks = ms::unix_to_ticks(NOW - static_cast<std::int64_t>(rng() % (730u * 86'400u)));
            m.entry_id = ms::make_entry_id(1, static_cast<std::uint64_t>(n) + 1);
            m.owner_object = 7;
            m.own_object = 10'000 + static_cast<std::uint64_t>(n);
            m.folder_ref = 1 + rng() % 4;
            m.revision = 1;
            block.add_message(m);
        }
        store.add_block(block.bytes());
    }
    return store.bytes();
}

const Corpus& corpus() {
    // Built once, on the first call, and shared by every benchmark; run and BM_BuildMatchTexts
    // call corpus() before their timed loops, so writing and scanning are never timed.
    static const Corpus c = [] {
        Corpus out;
        // The process id in the name keeps two runs at once from sharing a directory.
        const auto dir = std::filesystem::temp_directory_path() / ("kavri-mailmatch-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        const auto path = dir / "HxStore.hxd";
        {
            std::ofstream file(path, std::ios::binary);
            const std::string bytes = write_store();
            file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        auto scan = hxstore::scan_trusted_store(fd.get(), [] { return false; });
        // Removed before the result is checked, so the directory is gone on failure too; the
        // messages are moved out of scan afterwards, not read from the file.
        std::filesystem::remove_all(dir);
        if (!scan) {
            std::fprintf(stderr, "scan failed: %s\n", scan.error().c_str());
            std::exit(1);
        }
        out.messages = std::move(scan->messages);
        out.texts = mailplan::build_match_texts(out.messages);
        return out;
    }();
    return c;
}

// Each iteration is one full search over all 200,000 messages; bounds is passed through only for
// plans that give one.
void run(benchmark::State& state, const mailplan::MailPlan& plan, std::optional<mailplan::Bounds> bounds = std::nullopt) {
    const Corpus& c = corpus();
    std::uint64_t matched = 0;
    for (auto _ : state) {
        auto result = mailplan::find_matches(c.messages, c.texts, plan, NOW, bounds);
        // Overwritten each iteration, so the counter reports the last search's count.
        matched = result.matched + result.undetermined;
        benchmark::DoNotOptimize(result);
    }
    state.counters["messages"] = static_cast<double>(c.messages.size());
    state.counters["matched+undetermined"] = static_cast<double>(matched);
    // Items are iterations × 200,000, so items/s reads as messages matched per second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * c.messages.size()));
}

void BM_SenderAndTopic(benchmark::State& state) {
    mailplan::MailPlan plan;
    plan.from = {"orla"};
    plan.concepts = {{"budget", "forecast"}, {"figures", "numbers"}};
    run(state, plan);
}
BENCHMARK(BM_SenderAndTopic)->Unit(benchmark::kMillisecond);

void BM_SubjectWithinDays(benchmark::State& state) {
    mailplan::MailPlan plan;
    plan.subject = {"invoice"};
    plan.within_days = 30;
    run(state, plan);
}
BENCHMARK(BM_SubjectWithinDays)->Unit(benchmark::kMillisecond);

void BM_CalendarFolderExclude(benchmark::State& state) {
    mailplan::MailPlan plan;
    plan.calendar = mailplan::MailTimeSpec{mailplan::MailTimeSpec::Year{2023}};
    plan.folder = mailplan::MailFolder::Inbox;
    plan.exclude = {"lunch"};
    // The two bounds are 31,536,000 seconds (365 days) apart, the span of the year set in
    // plan.calendar.
    run(state, plan, mailplan::Bounds{1'672'531'200, 1'704'067'200});
}
BENCHMARK(BM_CalendarFolderExclude)->Unit(benchmark::kMillisecond);

void BM_NoFilter(benchmark::State& state) {
    // An empty plan gives the cost of a full pass with no test to narrow it.
    run(state, mailplan::MailPlan{});
}
BENCHMARK(BM_NoFilter)->Unit(benchmark::kMillisecond);

void BM_BuildMatchTexts(benchmark::State& state) {
    const Corpus& c = corpus();
    for (auto _ : state) {
        // Rebuilt every iteration to time the precomputation the search benchmarks leave out.
        auto texts = mailplan::build_match_texts(c.messages);
        benchmark::DoNotOptimize(texts);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * c.messages.size()));
}
BENCHMARK(BM_BuildMatchTexts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
