/*
 * Tests the configuration module: reading, rendering, loading and saving config.json, the
 * search-root and opacity validators, the memory warning and the startup window-state file. Most
 * tests write text into a fresh TempDir, run load_config then save_config, and compare the bytes
 * written, which pins down key order, indentation and number text. The strict reader read_config
 * is checked for the error code of its first fault. load_config is checked for falling back one
 * key at a time and for moving unreadable files aside to config.json.damaged. Save tests cover
 * replacement through a pending file, mode 0600 and reported failures.
 */
#include "app/config.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/temp_dir.hpp"

namespace kavri {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// 2^30 = 1073741824 bytes; memory sizes for memory_warning are built from it, so 16 * gib is the
// size at which the warning stops.
constexpr std::uint64_t gib = std::uint64_t{1} << 30;

// The text the next save writes for a file that held `input`.
std::string saved_after_reading(std::string_view input) {
    // Each call gets its own folder, so feeding a saved text back in starts from nothing but that
    // text.
    TempDir dir;
    dir.write("config.json", input);
    auto loaded = app::load_config(dir.path());
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only compile in functions that
    // return void.
    EXPECT_TRUE(app::save_config(dir.path(), loaded.config));
    return read_file(dir / "config.json");
}

// Taken together, the expected texts give the rendering rules: search_root, screen_opacity and
// always_on_top are always written, with the defaults null, 1.0 and false. log_sync_target is
// written only when set and the include flags only when true. Unknown keys follow in byte order.
// Indentation is two spaces per level.
TEST(Config, RoundTripWritesTheExactText) {
    struct Case {
        std::string_view name, input, saved;
    };
    // In the nested case only the top level is sorted: "z" keeps "b" before "a". 1.50 becomes 1.5,
    // 1.0 stays 1.0 and 10000000000 stays an integer. In the names case, matching is
    // case-sensitive, so "Always_On_Top" is unknown. Byte order puts uppercase before lowercase
    // and the multi-byte "é" last. The wrong-typed screen_opacity and the null
    // include_hidden_files are dropped rather than kept as unknown keys.
    const Case cases[] = {
        {"only the pin", R"({"always_on_top": true})",
         "{\n  \"search_root\": null,\n  \"screen_opacity\": 1.0,\n  \"always_on_top\": true\n}"},
        {"empty object", "{}",
         "{\n  \"search_root\": null,\n  \"screen_opacity\": 1.0,\n  \"always_on_top\": false\n}"},
        {"unknown keys after ours, sorted", R"({"zoom": 2, "theme": "dark", "search_root": null})",
         "{\n  \"search_root\": null,\n  \"screen_opacity\": 1.0,\n  \"always_on_top\": false,\n"
         "  \"theme\": \"dark\",\n  \"zoom\": 2\n}"},
        {"every known key, include keys only when true",
         R"({"always_on_top": false, "include_ai_artefacts": false, "include_hidden_files": true,
             "log_sync_target": "s3://b", "screen_opacity": 0.85, "search_root": "/Users/o/Docs"})",
         "{\n  \"search_root\": \"/Users/o/Docs\",\n  \"log_sync_target\": \"s3://b\",\n"
         "  \"include_hidden_files\": true,\n  \"screen_opacity\": 0.85,\n  \"always_on_top\": false\n}"},
        {"null texts are absent", R"({"search_root": null, "log_sync_target": null, "include_ai_artefacts": true})",
         "{\n  \"search_root\": null,\n  \"include_ai_artefacts\": true,\n  \"screen_opacity\": 1.0,\n"
         "  \"always_on_top\": false\n}"},
        {"nested values indent two more per level, their own key order kept, numbers re-rendered",
         R"({"z": {"b": [1, {"c": null}], "a": {}}, "list": [], "n": 1.50, "big": 10000000000, "f": 1.0})",
         "{\n  \"search_root\": null,\n  \"screen_opacity\": 1.0,\n  \"always_on_top\": false,\n"
         "  \"big\": 10000000000,\n  \"f\": 1.0,\n  \"list\": [],\n  \"n\": 1.5,\n"
         "  \"z\": {\n    \"b\": [\n      1,\n      {\n        \"c\": null\n      }\n    ],\n    \"a\": {}\n  }\n}"},
        {"names match exactly; unknown names sort by bytes",
         R"({"Always_On_Top": true, "é": 1, "alpha": "x\ny", "Zeta": 0})",
         "{\n  \"search_root\": null,\n  \"screen_opacity\": 1.0,\n  \"always_on_top\": false,\n"
         "  \"Always_On_Top\": true,\n  \"Zeta\": 0,\n  \"alpha\": \"x\\ny\",\n  \"é\": 1\n}"},
        {"a wrong-typed value falls back for its key alone",
         R"({"screen_opacity": "0.5", "always_on_top": true, "theme": "dark", "include_hidden_files": null})",
         "{\n  \"search_root\": null,\n  \"screen_opacity\": 1.0,\n  \"always_on_top\": true,\n"
         "  \"theme\": \"dark\"\n}"},
    };
    // SCOPED_TRACE adds the case name to any failure inside the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second expectation checks that saving is a fixed point: loading what was saved and
        // saving again changes nothing.
        const std::string saved = saved_after_reading(c.input);
        EXPECT_EQ(saved, c.saved);
        // What we write reads back to the same text.
        EXPECT_EQ(saved_after_reading(saved), saved);
    }
}

// From the cases: values in [0, 1] are kept as floats and written as the shortest text that reads
// back to that float. "0.3333333333" becomes the float nearest 1/3, and that float needs eight
// digits (0.33333334). Whole numbers gain ".0", and 1.7 and -0.2 are clamped. -0.0 is written as
// 0.0. null and ±1e300 fall back to 1.0, because 1e300 is beyond float range.
TEST(Config, OpacityIsWrittenAsTheShortestFloatText) {
    struct Case {
        std::string_view saved_value, written;
    };
    const Case cases[] = {
        {"0.85", "0.85"}, {"1", "1.0"},      {"1.0", "1.0"},     {"0", "0.0"},         {"0.1", "0.1"},
        {"0.3333333333", "0.33333334"},      {"0.00001", "0.00001"},                  {"1.7", "1.0"},
        {"-0.2", "0.0"},  {"-0.0", "0.0"},   {"null", "1.0"},   {"1e300", "1.0"},   {"-1e300", "1.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.saved_value);
        const std::string saved = saved_after_reading("{\"screen_opacity\": " + std::string(c.saved_value) + "}");
        // The ",\n" after the value is part of the match because always_on_top always follows
        // screen_opacity, so the test matches the whole value and not a prefix of it.
        EXPECT_NE(saved.find("\"screen_opacity\": " + std::string(c.written) + ",\n"), std::string::npos) << saved;
    }
    // Every written form reads back as the same float.
    for (float f : {0.85f, 0.1f, 0.7f, 1.0f / 3.0f, 0.123456789f, 1e-7f}) {
        // Rendering is checked separately from parsing; strtof must give back the exact float, bit
        // for bit.
        const std::string text = app::render_opacity(f);
        EXPECT_EQ(std::strtof(text.c_str(), nullptr), f) << text;
    }
    // NaN has no JSON number form, so it is rendered as null.
    EXPECT_EQ(app::render_opacity(std::numeric_limits<float>::quiet_NaN()), "null");
}

TEST(Config, TextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
    app::Config config;
    // A lone 0xE9 byte is not valid UTF-8. It is replaced by U+FFFD, whose UTF-8 bytes are EF BF
    // BD, and the replacement is what reads back.
    config.search_root = "/Users/o/caf\xe9";
    const std::string text = app::render_config(config);
    EXPECT_NE(text.find("\"search_root\": \"/Users/o/caf\xef\xbf\xbd\""), std::string::npos) << text;
    auto back = app::read_config(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->search_root, "/Users/o/caf\xef\xbf\xbd");
}

TEST(Config, StrictReaderNamesTheFirstFault) {
    struct Case {
        std::string text;
        std::string_view error;
    };
    // 300 nested arrays go deeper than the reader accepts, so the case expects config_too_deep and
    // not a parse of the whole value.
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    const Case cases[] = {
        {"{\"theme\": ", "config_invalid_json"},
        {"", "config_invalid_json"},
        {"{} trailing", "config_invalid_json"},
        {"[1, 2]", "config_not_object:struct Config"},
        {"\"text\"", "config_not_object:struct Config"},
        {"null", "config_not_object:struct Config"},
        {R"({"screen_opacity": "0.5"})", "config_wrong_type:screen_opacity"},
        {R"({"always_on_top": 1})", "config_wrong_type:always_on_top"},
        {R"({"include_hidden_files": null})", "config_wrong_type:include_hidden_files"},
        {R"({"search_root": ["/x"]})", "config_wrong_type:search_root"},
        {R"({"log_sync_target": false})", "config_wrong_type:log_sync_target"},
        {"{\"x\": " + deep + "}", "config_too_deep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        auto config = app::read_config(c.text);
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error(), c.error);
    }
    // Brackets inside strings are text, not nesting.
    auto quoted = app::read_config("{\"x\": \"" + std::string(1000, '[') + "\\\"\"}");
    ASSERT_TRUE(quoted) << quoted.error();
    EXPECT_EQ(quoted->extra_config.at("x"), std::string(1000, '[') + "\"");

    auto full = app::read_config(R"({"search_root": "/r", "log_sync_target": "t", "include_ai_artefacts": true,
        "include_hidden_files": true, "screen_opacity": 0.5, "always_on_top": true, "k": [1]})");
    ASSERT_TRUE(full) << full.error();
    // Aggregate order of Config: search_root, log_sync_target, two bools, opacity, always_on_top,
    // then the unknown keys.
    app::Config expected{"/r", "t", true, true, 0.5f, true, {{"k", OrderedJson::array({1})}}};
    EXPECT_EQ(*full, expected);
}

TEST(Config, LoadFallsBackKeyByKeyAndSetsDamagedFilesAside) {
    {
        TempDir dir;
        // A missing file gives defaults, with no problem and nothing set aside.
        auto loaded = app::load_config(dir.path());
        EXPECT_EQ(loaded.config, app::Config{});
        EXPECT_FALSE(loaded.set_aside);
        EXPECT_FALSE(loaded.problem);
    }
    {
        TempDir dir;
        // Wrong-typed values for two keys: only those keys fall back, fallen_back names them, and
        // the file stays where it is.
        dir.write("config.json", R"({"screen_opacity": "0.5", "always_on_top": 3, "search_root": "/r", "k": 1})");
        auto loaded = app::load_config(dir.path());
        EXPECT_EQ(loaded.fallen_back, (std::vector<std::string>{"screen_opacity", "always_on_top"}));
        EXPECT_EQ(loaded.config.search_root, "/r");
        EXPECT_FALSE(loaded.config.screen_opacity);
        EXPECT_FALSE(loaded.config.always_on_top);
        EXPECT_EQ(loaded.config.extra_config.size(), 1u);
        EXPECT_FALSE(loaded.set_aside);
        EXPECT_TRUE(fs::exists(dir / "config.json"));
    }
    // Unparseable text, a non-object and an empty file all count as damaged. The file is renamed
    // over the older config.json.damaged, and its bytes are kept as they were.
    for (std::string_view damaged : {"{\"theme\": \"dark\", oops", "[\"theme\"]", ""}) {
        SCOPED_TRACE(damaged);
        TempDir dir;
        dir.write("config.json.damaged", "an older damaged file");
        dir.write("config.json", damaged);
        auto loaded = app::load_config(dir.path());
        EXPECT_EQ(loaded.config, app::Config{});
        ASSERT_TRUE(loaded.set_aside);
        EXPECT_EQ(*loaded.set_aside, dir / "config.json.damaged");
        EXPECT_TRUE(loaded.problem);
        EXPECT_FALSE(fs::exists(dir / "config.json"));
        EXPECT_EQ(read_file(dir / "config.json.damaged"), damaged);
        // The next save makes a fresh file and leaves the damaged one alone.
        ASSERT_TRUE(app::save_config(dir.path(), loaded.config));
        EXPECT_EQ(read_file(dir / "config.json.damaged"), damaged);
    }
    {
        TempDir dir;
        // Valid JSON just over 1 MiB (2^20 + 1 letters plus the wrapper) is still set aside, so
        // size alone is enough to treat the file as damaged.
        dir.write("config.json", "{\"x\": \"" + std::string((1 << 20) + 1, 'a') + "\"}");
        auto loaded = app::load_config(dir.path());
        EXPECT_TRUE(loaded.set_aside);
        EXPECT_FALSE(fs::exists(dir / "config.json"));
    }
}

TEST(Config, OnlyARegularFileIsRead) {
    TempDir dir;
    // A FIFO would block a plain open until a writer came along.
    ASSERT_EQ(::mkfifo((dir / "config.json").c_str(), 0600), 0);
    // Neither a FIFO nor a directory in the file's place is opened. The result is
    // config_unreadable, defaults, and nothing moved.
    auto loaded = app::load_config(dir.path());
    EXPECT_EQ(loaded.config, app::Config{});
    EXPECT_EQ(loaded.problem, "config_unreadable");
    EXPECT_FALSE(loaded.set_aside);

    TempDir other;
    fs::create_directory(other / "config.json");
    EXPECT_EQ(app::load_config(other.path()).problem, "config_unreadable");
}

TEST(Config, SaveReplacesTheFileAtomicallyAndReportsFailures) {
    TempDir dir;
    dir.write("config.json", R"({"theme": "dark"})");
    app::Config config;
    config.always_on_top = true;
    // The unknown key from the file is replaced by the value in memory; the saved text must equal
    // render_config of that config.
    config.extra_config["theme"] = "light";
    ASSERT_TRUE(app::save_config(dir.path(), config));
    EXPECT_EQ(read_file(dir / "config.json"), app::render_config(config));
    // The write goes through config.pending, which must not remain afterwards; the directory
    // listing confirms config.json is the only entry.
    EXPECT_FALSE(fs::exists(dir / "config.pending"));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "config.json").c_str(), &st), 0);
    // Only the permission bits are compared; the file must be readable and writable by its owner
    // alone.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"config.json"});

    auto missing_folder = app::save_config(dir / "gone", config);
    ASSERT_FALSE(missing_folder);
    EXPECT_NE(missing_folder.error().find("atomic_write_failed"), std::string::npos);

    TempDir blocked;
    // A directory in the target's place makes the save fail, and the directory must still be there
    // afterwards.
    fs::create_directory(blocked / "config.json");
    EXPECT_FALSE(app::save_config(blocked.path(), config));
    EXPECT_TRUE(fs::is_directory(blocked / "config.json"));

    // An empty folder path is also reported as a failure.
    EXPECT_FALSE(app::save_config({}, config));
}

TEST(Config, MissingSavedFolderIsNotSearchedButKeepsItsPath) {
    TempDir dir;
    fs::create_directory(dir / "Docs");
    dir.write("a-file", "x");
    struct Case {
        std::optional<std::string> saved;
        bool usable;
    };
    // Only an absolute path to an existing directory is usable. A missing folder, a regular file,
    // a relative path, an empty string and no value are all rejected.
    const Case cases[] = {
        {(dir / "Docs").string(), true},  {(dir / "gone").string(), false}, {(dir / "a-file").string(), false},
        {"Docs", false},                  {"", false},                      {std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.saved.value_or("(none)"));
        app::Config config;
        config.search_root = c.saved;
        auto root = app::validated_search_root(config);
        EXPECT_EQ(root.has_value(), c.usable);
        if (c.usable) {
            EXPECT_EQ(*root, fs::path(*c.saved));
        }
    }

    // Rejecting the folder must not erase it. A save caused by another setting still writes the
    // saved path, so it is still there on the next load.
    const std::string gone = (dir / "gone").string();
    dir.write("support/config.json", R"({"search_root": ")" + gone + R"(", "screen_opacity": 0.5})");
    auto loaded = app::load_config(dir / "support");
    EXPECT_FALSE(app::validated_search_root(loaded.config));
    loaded.config.always_on_top = true;  // the user pins the window: a save
    ASSERT_TRUE(app::save_config(dir / "support", loaded.config));
    EXPECT_EQ(app::load_config(dir / "support").config.search_root, gone);
}

TEST(Config, OpacityIsHeldWithinRange) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Finite values are clamped to [0, 1]. NaN, both infinities and a missing value give 1.0, so
    // -inf does not clamp to 0.
    const std::pair<std::optional<float>, float> cases[] = {
        {1.7f, 1.0f}, {-0.2f, 0.0f}, {nan, 1.0f}, {inf, 1.0f},         {-inf, 1.0f},
        {{}, 1.0f},   {0.85f, 0.85f}, {0.0f, 0.0f}, {1.0f, 1.0f},
    };
    for (const auto& [saved, expected] : cases) {
        EXPECT_EQ(app::validated_opacity(saved), expected) << (saved ? *saved : -99.0f);
    }
}

TEST(Config, MemoryWarningNeverClaimsTheWantedSize) {
    const auto text = [](std::string_view gb) {
        return "This Mac has " + std::string(gb) +
               " GB of memory; Kavri wants 16 GB. It may be slow or fail to wake up.";
    };
    // At or above 16 GiB there is no warning. Zero is treated as an unknown size, not as too
    // little.
    EXPECT_EQ(app::memory_warning(16 * gib), std::nullopt);
    EXPECT_EQ(app::memory_warning(32 * gib), std::nullopt);
    EXPECT_EQ(app::memory_warning(0), std::nullopt);
    EXPECT_EQ(app::memory_warning(8 * gib), text("8"));
    // (156 * gib + 9) / 10 rounds 15.6 GiB up to a whole byte. The value is at or just above 15.6,
    // so it shows as 15.6.
    EXPECT_EQ(app::memory_warning((156 * gib + 9) / 10), text("15.6"));
    // One byte under 16 GiB shows 15.9, not 16. The figure is cut to one decimal rather than
    // rounded, which is what the test name means. A whole number, as in the 8 GiB case, has no
    // decimal.
    EXPECT_EQ(app::memory_warning(16 * gib - 1), text("15.9"));
    EXPECT_EQ(app::memory_warning(12 * gib + gib / 2), text("12.5"));
    EXPECT_EQ(app::memory_warning(8 * gib - 4096), text("7.9"));
}

TEST(Config, StartupWindowStateIsOneCompactSortedLine) {
    TempDir dir;
    // The file is one compact line with keys in alphabetical order; each call overwrites it
    // completely.
    app::write_startup_window_state(dir.path(), {.miniaturized = false, .on_active_space = true, .visible = true});
    EXPECT_EQ(read_file(dir / "startup-window.json"),
              R"({"miniaturized":false,"on_active_space":true,"version":"1.18.2","visible":true})");
    app::write_startup_window_state(dir.path(), {.miniaturized = true, .on_active_space = false, .visible = false});
    EXPECT_EQ(read_file(dir / "startup-window.json"),
              R"({"miniaturized":true,"on_active_space":false,"version":"1.18.2","visible":false})");
    EXPECT_FALSE(fs::exists(dir / "startup-window.pending"));
    // Nothing depends on the file: a folder that cannot take it changes nothing.
    app::write_startup_window_state(dir / "gone", {});
    EXPECT_FALSE(fs::exists(dir / "gone"));
}

}  // namespace
}  // namespace kavri
