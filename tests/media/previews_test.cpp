// The preview worker over real files: information lines, pictures of each
// format drawn by the confined decoder (the built program), files outside
// the folder, hostile pictures, and the UI-side cache with its generations.
#include "media/previews.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "media/preview_decoder.hpp"
#include "platform/confine.hpp"
#include "support/media_fixtures.hpp"
#include "support/require.hpp"
#include "support/temp_dir.hpp"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The built program, started as the confined decoder by the ConfinedPreviews tests.
const fs::path kavri_program = fs::path(KAVRI_BINARY_DIR) / "kavri";

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// 2024-03-05 07:08:09 UTC.
constexpr std::int64_t march_fifth = 1709622489;

// Sets both access and modification time to the same whole second. AT_SYMLINK_NOFOLLOW touches a
// link itself rather than its target.
void set_mtime(const fs::path& path, std::int64_t seconds) {
    timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Below 1024 the size is in bytes. Above that it is shown in 1024-based units with one decimal.
// The unit is chosen before rounding, so 1048575 shows as "1024.0 KB" rather than rolling over to
// MB.
TEST(PreviewTexts, SizesDatesAndClocks) {
    struct SizeCase {
        std::uint64_t bytes;
        const char* text;
    };
    for (const SizeCase& c : {SizeCase{0, "0 bytes"}, SizeCase{1023, "1023 bytes"}, SizeCase{1024, "1.0 KB"},
                              SizeCase{1535, "1.5 KB"}, SizeCase{1048575, "1024.0 KB"}, SizeCase{1048576, "1.0 MB"},
                              SizeCase{1572864, "1.5 MB"}}) {
        EXPECT_EQ(previews::size_text(c.bytes), c.text) << c.bytes;
    }
    EXPECT_EQ(previews::date_text(march_fifth), "2024-03-05 07:08 UTC");
    // Any time before 1970, and a missing time, give "unknown". The last second of year 9999 is
    // still formatted.
    EXPECT_EQ(previews::date_text(-30000000000LL), "unknown");  // the year 1019: before 1970
    EXPECT_EQ(previews::date_text(-1), "unknown");
    EXPECT_EQ(previews::date_text(std::nullopt), "unknown");
    EXPECT_EQ(previews::date_text(253402300799LL), "9999-12-31 23:59 UTC");

    struct ClockCase {
        double seconds;
        const char* text;
    };
    // The clock is rounded to whole seconds: 75.4 gives 1:15, 59.5 gives 1:00 and 3599.4 gives
    // 59:59. An hour field appears only from 3600 seconds on. Negative and NaN values give 0:00.
    for (const ClockCase& c : {ClockCase{5, "0:05"}, ClockCase{75.4, "1:15"}, ClockCase{59.5, "1:00"},
                               ClockCase{3599.4, "59:59"}, ClockCase{3725, "1:02:05"}, ClockCase{-3, "0:00"},
                               ClockCase{std::nan(""), "0:00"}}) {
        EXPECT_EQ(previews::clock_text(c.seconds), c.text) << c.seconds;
    }
}

TEST(PreviewTexts, ExtensionsAndKeys) {
    // Extensions match regardless of case. A name without a dot, like "/a/mov", has no extension.
    // Bytes that are not valid text as an extension never match.
    EXPECT_TRUE(previews::has_listed_extension("/a/Clip.MOV", previews::video_extensions()));
    EXPECT_TRUE(previews::has_listed_extension("/a/b.JPEG", previews::image_extensions()));
    EXPECT_TRUE(previews::has_listed_extension("x.iiq", previews::raw_extensions()));
    EXPECT_FALSE(previews::has_listed_extension("/a/mov", previews::video_extensions()));
    EXPECT_FALSE(previews::has_listed_extension("/a/b.\xff\xfe", previews::image_extensions()));
    EXPECT_EQ(previews::raw_extensions().size(), 21u);
    EXPECT_EQ(previews::video_extensions().size(), 16u);
    previews::PathOrder order;
    // Paths differing only by a doubled slash or a trailing slash order as equal. Different paths
    // always order one way or the other.
    EXPECT_FALSE(order("/a//b/", "/a/b") || order("/a/b", "/a//b/"));
    EXPECT_TRUE(order("/a/b", "/a/c") || order("/a/c", "/a/b"));
}

// A source that draws nothing and counts what it was asked.
struct CountingSource : previews::PictureSource {
    // Counted from the worker thread, hence atomic.
    std::atomic<int> asked{0};
    std::optional<previews::Picture> thumbnail(int, bool) override {
        ++asked;
        // A 2×1 picture: 2 × 1 × 4 RGBA bytes = 8, all set to 255.
        return previews::Picture{2, 1, std::vector<std::uint8_t>(8, 255)};
    }
    std::optional<previews::Picture> icon(int, bool&) override {
        ++asked;
        return std::nullopt;
    }
    std::optional<previews::Picture> poster(int, std::string_view, std::optional<double>&) override {
        ++asked;
        return std::nullopt;
    }
};

// Each test gets a fresh temporary directory with a "root" folder that stands for the browsed
// folder and has a "sub" folder inside.
class PreviewFiles : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = dir_.path() / "root";
        fs::create_directories(root_ / "sub");
    }
    // Every file is stamped with march_fifth so that the expected information lines can spell out
    // the date.
    fs::path put(const std::string& name, const std::string& bytes) {
        const fs::path path = root_ / name;
        write_file(path, bytes);
        set_mtime(path, march_fifth);
        return path;
    }
    testing::TempDir dir_;
    fs::path root_;
};

TEST_F(PreviewFiles, InformationLinesAndPlacesThatAreRefused) {
    CountingSource source;
    put("small.txt", std::string(1023, 'a'));
    put("exact.txt", std::string(1024, 'a'));
    put("sub/one-and-a-half.bin", std::string(1572864, 'a'));
    // A link inside the folder, a linked folder that leads outside, a ".." path out, a file
    // outside, a missing file and the folder itself are all refused with the unavailable text. A
    // real sub-folder shows "Folder".
    fs::create_symlink(root_ / "small.txt", root_ / "link.jpg");
    fs::create_directories(dir_.path() / "outside");
    write_file(dir_.path() / "outside" / "secret.jpg", "x");
    fs::create_symlink(dir_.path() / "outside", root_ / "linked-folder");

    struct Case {
        fs::path path;
        std::string info;
    };
    const std::string unavailable(previews::unavailable_text);
    const Case cases[] = {
        {root_ / "small.txt", "1023 bytes · Modified 2024-03-05 07:08 UTC"},
        {root_ / "exact.txt", "1.0 KB · Modified 2024-03-05 07:08 UTC"},
        {root_ / "sub/one-and-a-half.bin", "1.5 MB · Modified 2024-03-05 07:08 UTC"},
        {root_ / "sub", "Folder"},
        {root_ / "link.jpg", unavailable},
        {root_ / "linked-folder" / "secret.jpg", unavailable},
        {dir_.path() / "outside" / "secret.jpg", unavailable},
        {root_ / ".." / "outside" / "secret.jpg", unavailable},
        {root_ / "missing.jpg", unavailable},
        {root_, unavailable},
    };
    for (const Case& c : cases) {
        const previews::FilePreview p = previews::build_preview(root_, c.path, true, source);
        EXPECT_EQ(p.info, c.info) << c.path;
        EXPECT_FALSE(p.image) << c.path;
        EXPECT_FALSE(p.duration) << c.path;
    }
    // The text and binary files are not pictures, and the .jpg paths are refused before any
    // decoding, so the source is never called.
    EXPECT_EQ(source.asked.load(), 0);  // none of them is a picture the decoder may see
}

TEST_F(PreviewFiles, SizeLimitsKeepLargeFilesFromTheDecoder) {
    CountingSource source;
    const fs::path big = put("big.jpg", "");
    // Resizing changes the modification time, so it is stamped again afterwards for each file.
    fs::resize_file(big, 70'000'000);  // sparse
    set_mtime(big, march_fifth);
    const fs::path raw = put("big.nef", "");
    fs::resize_file(raw, 150ull << 20);
    set_mtime(raw, march_fifth);

    const auto p = previews::build_preview(root_, big, true, source);
    // 70,000,000 / 1,048,576 ≈ 66.8 MB, which is over the 64 MB image cap, so the decoder is never
    // asked.
    EXPECT_EQ(p.info, "66.8 MB · Modified 2024-03-05 07:08 UTC\nImage preview unavailable: file exceeds 64 MB.");
    EXPECT_EQ(source.asked.load(), 0);
    // A raw photo up to 200 MB goes to the decoder (its embedded thumbnail).
    const auto r = previews::build_preview(root_, raw, true, source);
    EXPECT_EQ(source.asked.load(), 1);
    ASSERT_TRUE(r.image);
    // 150 << 20 bytes is exactly 150.0 MB. A successful picture adds nothing to the line.
    EXPECT_EQ(r.info, "150.0 MB · Modified 2024-03-05 07:08 UTC");
    // No image asked: the information line alone.
    const auto t = previews::build_preview(root_, raw, false, source);
    EXPECT_EQ(t.info, "150.0 MB · Modified 2024-03-05 07:08 UTC");
    // With image previews turned off the count stays at 1, so the source is not called.
    EXPECT_EQ(source.asked.load(), 1);
}

class ConfinedPreviews : public PreviewFiles {
protected:
    void SetUp() override {
        // The check runs before the base SetUp, so an unconfined machine never creates the
        // temporary folders. The source is made last and runs the built program.
        KAVRI_REQUIRE(confine::available(), "the decoder runs only confined");
        ASSERT_TRUE(fs::exists(kavri_program)) << kavri_program;
        PreviewFiles::SetUp();
        source_ = preview_decoder::confined_source(kavri_program);
    }
    std::unique_ptr<previews::PictureSource> source_;
};

TEST_F(ConfinedPreviews, EachFormatGivesItsLineAndAPictureOfTheRightSize) {
    struct Case {
        std::string name;
        std::string bytes;
        int width;
        int height;
    };
    // Pictures larger than 512 on a side are scaled to fit 512 with their shape kept: 600×400
    // becomes 512×341 (400 × 512 / 600 = 341.3). Smaller ones keep their size. The orientation
    // value given to the rotated JPEG swaps its width and height.
    std::vector<Case> cases = {
        {"photo.jpg", fixtures::jpeg(600, 400), 512, 341},
        {"rotated.JPEG", fixtures::jpeg(600, 400, "", "", "", 6), 341, 512},
        {"drawing.png", fixtures::png(300, 200), 300, 200},
        {"scan.tif", fixtures::tiff(1024, 256), 512, 128},
        {"web.webp", fixtures::webp(800, 800), 512, 512},
        {"old.bmp", fixtures::bmp(100, 50), 100, 50},
        {"favicon.ico", fixtures::ico(48, 48, false), 48, 48},
        {"app.ico", fixtures::ico(256, 256, true), 256, 256},
    };
    // The HEIC case runs only when the fixture could produce bytes. An empty string means it could
    // not.
    if (std::string heic = fixtures::heic(640, 480); !heic.empty()) {
        cases.push_back({"phone.heic", std::move(heic), 512, 384});
    }
    for (const Case& c : cases) {
        ASSERT_FALSE(c.bytes.empty()) << c.name;
        const fs::path path = put(c.name, c.bytes);
        const auto p = previews::build_preview(root_, path, true, *source_);
        EXPECT_EQ(p.info, previews::size_text(c.bytes.size()) + " · Modified 2024-03-05 07:08 UTC") << c.name;
        ASSERT_TRUE(p.image) << c.name;
        EXPECT_EQ(p.image->width, c.width) << c.name;
        EXPECT_EQ(p.image->height, c.height) << c.name;
        // Pixels come as 4 bytes each, so the buffer must be exactly width × height × 4.
        EXPECT_EQ(p.image->rgba.size(), static_cast<std::size_t>(c.width) * c.height * 4) << c.name;
        EXPECT_FALSE(p.duration) << c.name;
    }
}

TEST_F(ConfinedPreviews, VideoPosterAndLength) {
    const std::string video = fixtures::mp4(75.4, 96, 64);
    ASSERT_FALSE(video.empty());
    const fs::path path = put("holiday.mp4", video);
    const auto p = previews::build_preview(root_, path, true, *source_);
    // The length is read from the file and appended to the information line through clock_text, so
    // 75.4 seconds shows as 1:15. The poster keeps the video's own 96×64 size.
    ASSERT_TRUE(p.duration);
    EXPECT_NEAR(*p.duration, 75.4, 0.2);
    EXPECT_EQ(p.info, previews::size_text(video.size()) + " · Modified 2024-03-05 07:08 UTC · 1:15");
    ASSERT_TRUE(p.image);
    EXPECT_EQ(p.image->width, 96);
    EXPECT_EQ(p.image->height, 64);

    // Every frame blanked out after its header: the length is still read,
    // no frame can be drawn.
    fixtures::VideoSpec clip;
    clip.seconds = 3;
    clip.muxer = "matroska";
    std::string blank = fixtures::mp4(clip);
    // Everything from the first occurrence of this marker to the end is zeroed, which leaves the
    // header and its length intact.
    const std::size_t clusters = blank.find("\x1F\x43\xB6\x75");
    ASSERT_NE(clusters, std::string::npos);
    std::fill(blank.begin() + static_cast<std::ptrdiff_t>(clusters), blank.end(), '\0');
    const fs::path cut = put("blank.mkv", blank);
    const auto q = previews::build_preview(root_, cut, true, *source_);
    EXPECT_FALSE(q.image);
    // When no frame can be drawn, a line of its own is added after the information line.
    EXPECT_TRUE(q.info.ends_with("\nmacOS cannot show a frame of this video.")) << q.info;
}

TEST_F(ConfinedPreviews, HostilePicturesAreRefusedWithinBudget) {
    std::string truncated = fixtures::jpeg(800, 600);
    truncated.resize(truncated.size() / 2);
    // A PNG whose header claims 100000 x 100000 pixels and has no data.
    std::string lying = fixtures::png(10, 10);
    for (int i : {16, 20}) {
        lying[i] = 0, lying[i + 1] = 0x01, lying[i + 2] = static_cast<char>(0x86), lying[i + 3] = static_cast<char>(0xA0);
    }
    // 20000 x 20000 (400 megapixels): refused from its header.
    std::string bomb = fixtures::bmp(1, 1);
    bomb[18] = 0x20, bomb[19] = 0x4E, bomb[22] = 0x20, bomb[23] = 0x4E;
    const std::pair<const char*, std::string> cases[] = {
        {"truncated.jpg", truncated}, {"lying.png", lying},           {"bomb.bmp", bomb},
        {"text.png", "not a picture at all"}, {"empty.webp", ""},      {"icon.ico", std::string("\0\0\1\0\xff\xff", 6)},
    };
    for (const auto& [name, bytes] : cases) {
        const fs::path path = put(name, bytes);
        const auto start = Clock::now();
        const auto p = previews::build_preview(root_, path, true, *source_);
        // Each bad file must be turned down within 5 seconds, with the generic unavailable line,
        // and without a picture.
        EXPECT_LT(seconds_since(start), 5.0) << name;
        EXPECT_FALSE(p.image) << name;
        EXPECT_TRUE(p.info.ends_with("\nImage preview unavailable for this file.")) << name << ": " << p.info;
    }
    // The decoder is still there for a good file.
    const auto good = previews::build_preview(root_, put("fine.png", fixtures::png(20, 10)), true, *source_);
    EXPECT_TRUE(good.image);
}

// The "Seccomp:" and "NoNewPrivs:" lines of each decoder process this one started.
std::vector<std::pair<std::string, std::string>> decoder_confinement() {
    // Scans /proc for direct children of this test process whose command line holds
    // "--preview-decoder".
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat_file(entry.path() / "stat");
        std::string stat_line;
        if (!std::getline(stat_file, stat_line)) continue;
        // The command name in stat is in parentheses and may contain spaces or ")", so parsing
        // starts after the last ")". The +2 skips ") " to reach the state and parent fields.
        const auto close = stat_line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat_line.substr(close + 2));
        std::string state;
        long parent = 0;
        rest >> state >> parent;
        if (parent != ::getpid()) continue;
        std::ifstream cmd(entry.path() / "cmdline");
        std::string cmdline((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
        if (cmdline.find("--preview-decoder") == std::string::npos) continue;
        std::ifstream status(entry.path() / "status");
        std::string line, seccomp, nnp;
        while (std::getline(status, line)) {
            if (line.starts_with("Seccomp:")) seccomp = line;
            if (line.starts_with("NoNewPrivs:")) nnp = line;
        }
        // A process whose status lacks either line is still listed, with empty strings.
        out.emplace_back(seccomp, nnp);
    }
    return out;
}

// In /proc status, "Seccomp: 2" is filter mode, and "NoNewPrivs: 1" means no_new_privs is set.
const std::pair<std::string, std::string> confined_lines{"Seccomp:\t2", "NoNewPrivs:\t1"};

// The decoder process itself: no_new_privs and a seccomp filter in force.
TEST_F(ConfinedPreviews, TheDecoderRunsConfined) {
    const fs::path path = put("p.png", fixtures::png(8, 8));
    ASSERT_TRUE(previews::build_preview(root_, path, true, *source_).image);
    const auto decoders = decoder_confinement();
    // After one preview exactly one decoder child is running.
    ASSERT_EQ(decoders.size(), 1u);
    EXPECT_EQ(decoders[0], confined_lines);
}

TEST_F(PreviewFiles, AHungDecoderIsKilledAndTheNextFileGetsAFreshOne) {
    KAVRI_REQUIRE(confine::available(), "the decoder runs only confined");
    const fs::path stuck = dir_.path() / "stuck-decoder";
    write_file(stuck, "#!/bin/sh\nexec sleep 60\n");
    fs::permissions(stuck, fs::perms::owner_all);
    auto source = preview_decoder::confined_source(stuck, std::chrono::milliseconds(300));
    const fs::path path = put("p.png", fixtures::png(8, 8));
    // Both calls must fail within 3 seconds. The second must not wait on the first, stuck process.
    for (int i = 0; i < 2; ++i) {
        const auto start = Clock::now();
        const auto p = previews::build_preview(root_, path, true, *source);
        EXPECT_FALSE(p.image);
        EXPECT_LT(seconds_since(start), 3.0);
    }
}

// ---- the UI side ----

struct Textures {
    std::mutex mutex;
    std::vector<std::pair<int, int>> uploaded;
    std::vector<std::uintptr_t> released;
    // Texture ids start at 100, so any uploaded texture is non-zero and 0 can mean "none".
    std::uintptr_t next = 100;
    // Fake UI hooks that record each upload's size and each released id. They are locked so the
    // records stay whole if the hooks run on more than one thread.
    previews::TextureHooks hooks() {
        previews::TextureHooks h;
        h.upload = [this](const previews::Picture& p) {
            std::lock_guard lock(mutex);
            uploaded.emplace_back(p.width, p.height);
            return next++;
        };
        h.release = [this](std::uintptr_t id) {
            std::lock_guard lock(mutex);
            released.push_back(id);
        };
        return h;
    }
};

// Asks every frame until the entry is answered.
const previews::PreviewEntry* answered(previews::PreviewState& state, const previews::TextureHooks& ui,
                                       const fs::path& root, const fs::path& path) {
    // Polls for up to 30 seconds, every 2 ms. Each cached_preview call is also where answers are
    // taken in and uploaded through the hooks. Returns null if no answer comes in time.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        const previews::PreviewEntry* e = previews::cached_preview(state, ui, root, path, true);
        if (e && e->answered) return e;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return nullptr;
}

TEST_F(PreviewFiles, CacheAsksOnceAndUploadsThePicture) {
    Textures textures;
    const auto hooks = textures.hooks();
    auto state = previews::start_preview_worker(std::make_unique<CountingSource>());
    const fs::path path = put("a.png", "x");
    const previews::PreviewEntry* first = previews::cached_preview(state, hooks, root_, path, true);
    ASSERT_NE(first, nullptr);
    // The first call returns a placeholder at once, with the reading text, while the worker works.
    EXPECT_EQ(first->info, previews::reading_text);
    const previews::PreviewEntry* done = answered(state, hooks, root_, path);
    ASSERT_NE(done, nullptr);
    // size_text does not make "bytes" singular for a size of 1. The texture width of 2 comes from
    // CountingSource's picture.
    EXPECT_EQ(done->info, "1 bytes · Modified 2024-03-05 07:08 UTC");
    EXPECT_NE(done->texture, 0u);
    EXPECT_EQ(done->texture_width, 2);
    // The same file written another way is the same entry.
    EXPECT_EQ(previews::cached_preview(state, hooks, root_, root_ / "." / "a.png", true), done);
    EXPECT_EQ(textures.uploaded.size(), 1u);
    // Without a folder nothing is asked.
    EXPECT_EQ(previews::cached_preview(state, hooks, std::nullopt, root_ / "b.png", true), nullptr);

    const std::uintptr_t texture = done->texture;
    // Clearing only marks the textures. They are released on the UI thread's next cached_preview
    // call.
    previews::clear(state);
    EXPECT_TRUE(textures.released.empty());  // released on the UI thread's next call
    previews::cached_preview(state, hooks, root_, path, true);
    EXPECT_EQ(textures.released, std::vector<std::uintptr_t>{texture});
}

TEST_F(PreviewFiles, AnswersOfAnEarlierGenerationChangeNothing) {
    Textures textures;
    const auto hooks = textures.hooks();
    auto state = previews::start_preview_worker(std::make_unique<CountingSource>());
    const fs::path picture = put("old.png", "x");
    const fs::path text = put("new.txt", "y");
    ASSERT_NE(previews::cached_preview(state, hooks, root_, picture, true), nullptr);
    // The clear happens after the picture was asked but before its answer, so that answer belongs
    // to an old generation.
    previews::clear(state);  // the lists changed before the answer came
    // Answers come in order: by the time the text file is answered the old
    // picture's answer has been seen and dropped.
    ASSERT_NE(answered(state, hooks, root_, text), nullptr);
    EXPECT_TRUE(textures.uploaded.empty());
    // Only the text file's entry remains. The dropped answer neither uploaded a texture nor added
    // an entry.
    EXPECT_EQ(state.cache.size(), 1u);
}

// Rows past the 80th still get their preview once earlier ones are answered.
TEST_F(PreviewFiles, RowsAfterTheEightiethStillGetAPreview) {
    Textures textures;
    const auto hooks = textures.hooks();
    auto state = previews::start_preview_worker(std::make_unique<CountingSource>());
    // Files are asked one at a time, each waited for in turn. The cache must stay within
    // cache_limit at every step while still answering new rows.
    for (int i = 0; i < 90; ++i) {
        const fs::path path = put(fmt::format("f{}.txt", i), std::string(static_cast<std::size_t>(i), 'z'));
        const previews::PreviewEntry* e = answered(state, hooks, root_, path);
        ASSERT_NE(e, nullptr) << i;
        EXPECT_EQ(e->info, previews::size_text(static_cast<std::uint64_t>(i)) + " · Modified 2024-03-05 07:08 UTC");
        EXPECT_LE(state.cache.size(), previews::cache_limit);
    }
    // Releasing textures also empties the cache.
    previews::release_textures(state, hooks);
    EXPECT_TRUE(state.cache.empty());
}

// A worker told to prepare readies its source before anything is asked; one
// that is not waits for the first picture.
TEST_F(PreviewFiles, APreparingWorkerReadiesItsSourceFirst) {
    struct PreparedSource : CountingSource {
        std::atomic<int> prepared{0};
        void prepare() override { ++prepared; }
    };
    Textures textures;
    const auto hooks = textures.hooks();
    const fs::path path = put("a.png", "x");
    // Preparing happens exactly once, and only when asked for. In both modes the source is asked
    // for exactly one picture.
    for (const bool prepare : {false, true}) {
        auto source = std::make_unique<PreparedSource>();
        PreparedSource& seen = *source;
        auto state = previews::start_preview_worker(std::move(source), prepare);
        ASSERT_NE(answered(state, hooks, root_, path), nullptr) << prepare;
        EXPECT_EQ(seen.prepared.load(), prepare ? 1 : 0);
        EXPECT_EQ(seen.asked.load(), 1) << prepare;
    }
}

// With the real decoder, preparing starts it, confined, while no picture
// has been asked yet; the first picture then comes from it.
TEST_F(PreviewFiles, APreparedDecoderIsRunningConfinedBeforeTheFirstPicture) {
    KAVRI_REQUIRE(confine::available(), "the decoder runs only confined");
    auto state = previews::start_preview_worker(preview_decoder::confined_source(kavri_program), true);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    std::vector<std::pair<std::string, std::string>> decoders;
    // Polls until the prepared decoder shows up as a confined child. Nothing has been asked at
    // this point.
    while (Clock::now() < deadline) {
        decoders = decoder_confinement();
        if (!decoders.empty() && decoders[0] == confined_lines) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(decoders.size(), 1u);
    EXPECT_EQ(decoders[0], confined_lines);
    Textures textures;
    const auto hooks = textures.hooks();
    const previews::PreviewEntry* e = answered(state, hooks, root_, put("p.png", fixtures::png(40, 20)));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->texture_width, 40);
    // The first picture is served by the prepared process: there is still one child, still
    // confined.
    EXPECT_EQ(decoder_confinement(), decltype(decoders){confined_lines});  // still one, still confined
}

TEST_F(PreviewFiles, DroppingTheStateEndsTheWorkerPromptly) {
    struct SlowSource : CountingSource {
        std::atomic<bool> stop{false};
        // Blocks until interrupted, which stands for a decoder that never answers.
        std::optional<previews::Picture> thumbnail(int, bool) override {
            while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return std::nullopt;
        }
        void interrupt() override { stop = true; }
    };
    Textures textures;
    const auto hooks = textures.hooks();
    const fs::path path = put("slow.png", "x");
    const auto start = Clock::now();
    {
        auto state = previews::start_preview_worker(std::make_unique<SlowSource>());
        ASSERT_NE(previews::cached_preview(state, hooks, root_, path, true), nullptr);
    }
    EXPECT_LT(seconds_since(start), 5.0);
}

}  // namespace
}  // namespace kavri
