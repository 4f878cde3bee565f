// Typing into the real window under a virtual X server: thirty requests of
// capitals, digits, punctuation and accented letters typed by xdotool with
// no pause between keys, 5 ms and 30 ms, each read back from the App's
// request text; the field's editing shortcuts; and Ctrl+Q with the field
// focused ending the program cleanly. One window serves every case.
// Screenshots: build/typing-delay-{0,5,30}.png, build/typing-shortcuts.png.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "common/json.hpp"
#include "support/require.hpp"
#include "ui/gui_support.hpp"

namespace kavri::ui {
namespace {

using namespace gui;

const std::vector<std::string> requests = {
    "Find PDFs in Downloads",
    "Downloads",
    "Show ALL Photos From 2023",
    "invoices over 500 EUR",
    "Find Word documents about invoices or receipts",
    "Find the 5 newest notes mentioning budget",
    "Open the Calculator app",
    "notes about \"Budget\"; v2.1 final?",
    "Q3 report (draft) & summary",
    "files named report_2024-03.xlsx",
    "a/b\\c paths with slashes",
    "tax@home #receipts 100%",
    "What's in ~/Documents?",
    "Café menu from Zoë",
    "résumé of Jürgen Müller",
    "Ångström data, naïve fit",
    "Crème brûlée recipes",
    "Søren's ØRESUND photos",
    "Señor García's façade",
    "MP4 videos longer than 10 minutes",
    "Screenshots from last WEEK",
    "Excel sheets with Q1+Q2 totals",
    "PowerPoint slides: Kick-off",
    "find *.md files [old]",
    "Budget {2024} <final> | v3",
    "emails from Orla about the budget",
    "HEIC images 4032x3024",
    "= 42 ^ 7 * 3 $ cost",
    "README.md, CHANGELOG.txt and LICENSE",
    "x",
};

std::optional<Json> read_state(const fs::path& file) {
    auto parsed = json::parse(read_text(file));
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return *parsed;
}

std::string request_text(const fs::path& state) {
    auto s = read_state(state);
    return s ? s->value("request_text", "") : "";
}

// The code points of a UTF-8 text.
std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (int k = 1; k < n && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
        out.push_back(cp);
        i += n;
    }
    return out;
}

// Puts every letter beyond ASCII that the requests hold on a key of its own,
// as a keyboard with those letters has them. Without it xdotool remaps a
// spare key for each such letter while it types, and every X program that
// reads its events a moment later looks the key up in a newer mapping.
bool give_keyboard_letters() {
    std::set<char32_t> letters;
    for (const std::string& request : requests) {
        for (char32_t cp : code_points(request)) {
            if (cp >= 0x80) letters.insert(cp);
        }
    }
    std::istringstream table(run({"xmodmap", "-pke"}).out);
    std::vector<int> spare;
    for (std::string line; std::getline(table, line);) {
        int code = 0;
        char rest[8] = {};
        if (std::sscanf(line.c_str(), "keycode %d =%7s", &code, rest) == 1 && code > 8) spare.push_back(code);
    }
    if (spare.size() < letters.size()) return false;
    std::vector<std::string> argv{"xmodmap"};
    auto key_code = spare.rbegin();
    for (char32_t cp : letters) {
        // Latin-1 letters are their own keysyms; others sit above 0x1000000.
        const unsigned keysym = cp <= 0xFF ? cp : 0x1000000 + cp;
        argv.push_back("-e");
        argv.push_back(fmt::format("keycode {} = 0x{:x}", *key_code++, keysym));
    }
    return run(argv).code == 0;
}

bool key(const std::vector<std::string>& keys) {
    std::vector<std::string> argv{"xdotool", "key", "--delay", "0"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    return run(argv).code == 0;
}

TEST(TypingGui, TypedRequestsArriveWholeAtAnySpeedAndTheFieldsShortcutsWork) {
    KAVRI_REQUIRE(on_path("xdotool") && on_path("import") && on_path("xmodmap"),
                  "xdotool, imagemagick and xmodmap (scripts/install-deps)");
    const auto screen = screen_size();
    KAVRI_REQUIRE(screen.has_value(), "an X display (scripts/test runs this under xvfb-run)");
    ASSERT_TRUE(give_keyboard_letters()) << "no spare key codes for the accented letters";
    testing::TempDir files;
    files.write("notes.txt", "x\n");
    KavriHome home(Json{{"search_root", files.path().string()}});
    const fs::path state = home.tmp / "state.json";
    auto kavri = home.start_with_fixture(Json{{"state_file", state.string()},
                                              {"tools_dir", (binary_dir / "tools").string()}});
    ASSERT_TRUE(kavri) << kavri.error();
    const std::optional<Geometry> window = window_at_anchor();
    ASSERT_TRUE(window) << "no window at the anchor";
    ASSERT_TRUE(eventually(60s, [&] { return home.ready(); })) << "the stand-in never became ready";
    std::this_thread::sleep_for(300ms);
    // Into the request field, until a probe letter shows it has the keyboard.
    ASSERT_TRUE(eventually(20s, [&] {
        return click_request_field(*window) && key({"x"}) &&
               eventually(2s, [&] { return !request_text(state).empty(); }, 10ms);
    })) << "the request field never took the keyboard; see build/typing-failed.png\n"
        << read_text(state) << (screenshot(binary_dir / "typing-failed.png"), "");

    for (const char* delay : {"0", "5", "30"}) {
        for (const std::string& request : requests) {
            SCOPED_TRACE(std::string("delay ") + delay + " ms: " + request);
            ASSERT_TRUE(key({"ctrl+a", "BackSpace"}));
            ASSERT_TRUE(eventually(5s, [&] { return request_text(state).empty(); }, 10ms)) << request_text(state);
            ASSERT_EQ(run({"xdotool", "type", "--delay", delay, request}).code, 0);
            ASSERT_TRUE(eventually(10s, [&] { return request_text(state) == request; }, 10ms))
                << "the field holds \"" << request_text(state) << "\"; see build/typing-failed.png\n"
                << read_text(state);
            ASSERT_FALSE(is_zombie(kavri->pid())) << "the window ended while typing";
            if (HasFailure()) screenshot(binary_dir / "typing-failed.png");
            if (request == "Señor García's façade") {
                screenshot(binary_dir / (std::string("typing-delay-") + delay + ".png"));
            }
        }
    }

    // A request longer than the field scrolls inside its margins: nothing of
    // it is drawn in the 12 points before the text, where it would show cut
    // through the field's left edge.
    {
        const std::string long_request =
            "find every quarterly report and invoice from the Hamburg office written between January and March "
            "that mentions Wolfgang";
        ASSERT_TRUE(key({"ctrl+a", "BackSpace"}));
        ASSERT_EQ(run({"xdotool", "type", "--delay", "0", long_request}).code, 0);
        ASSERT_TRUE(eventually(10s, [&] { return request_text(state) == long_request; }, 10ms));
        std::optional<Pixels> shot;
        ASSERT_TRUE(eventually(5s, [&] {
            shot = screenshot(binary_dir / "typing-long-request.png");
            // The end of the request is in view: the field's text area is inked.
            return shot && ink_pixels(*shot, *window, 200, 196, 460, 230) > 100;
        })) << "see build/typing-long-request.png";
        EXPECT_EQ(ink_pixels(*shot, *window, 110, 196, 118, 230), 0) << "see build/typing-long-request.png";
    }

    // The field's shortcuts, each read back from the App.
    struct Step {
        std::vector<std::string> keys;
        std::string expected;
    };
    ASSERT_TRUE(key({"ctrl+a", "BackSpace"}));
    ASSERT_EQ(run({"xdotool", "type", "--delay", "0", "find big invoices"}).code, 0);
    ASSERT_TRUE(eventually(5s, [&] { return request_text(state) == "find big invoices"; }, 10ms));
    const std::vector<Step> steps = {
        {{"ctrl+BackSpace"}, "find big "},
        {{"ctrl+z"}, "find big invoices"},
        {{"ctrl+a", "BackSpace"}, ""},
        {{"ctrl+z"}, "find big invoices"},
        {{"ctrl+shift+z"}, ""},
        {{"ctrl+z"}, "find big invoices"},
        {{"Home", "ctrl+Delete"}, "big invoices"},
        {{"End", "shift+Home", "B"}, "B"},
        {{"ctrl+a", "ctrl+c", "End", "ctrl+v"}, "BB"},
        {{"ctrl+a", "ctrl+x"}, ""},
        // One paste a step: GLFW passes over a second press of a key that
        // X stamps with the same millisecond as the first, as a busy X
        // server does with keys a tool sends back to back.
        {{"ctrl+v"}, "BB"},
        {{"ctrl+v"}, "BBBB"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.keys.front());
        ASSERT_TRUE(key(step.keys));
        EXPECT_TRUE(eventually(5s, [&] { return request_text(state) == step.expected; }, 10ms))
            << "the field holds \"" << request_text(state) << "\", not \"" << step.expected << "\"";
    }
    screenshot(binary_dir / "typing-shortcuts.png");

    // Ctrl+Q with the field focused: a clean exit, nothing left running.
    const auto started = descendants(kavri->pid());
    ASSERT_TRUE(key({"ctrl+q"}));
    ASSERT_TRUE(eventually(20s, [&] { return is_zombie(kavri->pid()); })) << "Ctrl+Q did not end the program";
    auto now = process_table();
    for (const auto& [pid, info] : started) {
        auto it = now.find(pid);
        EXPECT_FALSE(it != now.end() && it->second.start == info.start) << "process " << pid << " outlived the window";
    }
    child::ExitStatus status = kavri->wait();
    EXPECT_EQ(status.signal, 0);
    EXPECT_EQ(status.code, 0);
}

}  // namespace
}  // namespace kavri::ui
