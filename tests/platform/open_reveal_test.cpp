// Opening and revealing with stand-in desktop tools: small scripts on PATH
// that write their arguments, one per line, to a file. The real tools are
// never reached (PATH holds only the stand-ins).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "platform/open_reveal.hpp"
#include "support/temp_dir.hpp"

namespace kavri::open_reveal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// A temporary folder whose "bin" holds recording scripts. launch() sets PATH to that folder only,
// so a tool lookup can find only the scripts added here, and a Tools with none added finds no tool
// at all.
class Tools {
public:
    Tools() { fs::create_directories(tmp_ / "bin"); }

    // A stand-in that records its arguments and exits with `code`.
    void add(const std::string& name, int code = 0) {
        // Each script writes its arguments, one per line, to "<tmp>/<name>.args" beside bin,
        // replacing any earlier record, and then exits with the given code.
        fs::path script = tmp_.write("bin/" + name, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (tmp_ / name).string() +
                                                        ".args\"\nexit " + std::to_string(code) + "\n");
        ::chmod(script.c_str(), 0755);
    }
    // The launch environment holds nothing but PATH.
    Launch launch() const { return Launch{.env = std::vector<std::string>{"PATH=" + (tmp_ / "bin").string()}}; }

    // The arguments a tool was given, waiting up to `wait` for it.
    std::optional<std::vector<std::string>> args_of(const std::string& name,
                                                     std::chrono::milliseconds wait = 5000ms) const {
        const fs::path file = tmp_ / (name + ".args");
        // Polls in 50 ms steps until the record exists or the wait runs out. A short wait is used
        // where a call must not happen.
        for (auto waited = 0ms; waited < wait && !fs::exists(file); waited += 50ms) std::this_thread::sleep_for(50ms);
        std::this_thread::sleep_for(50ms);  // the write is done once the file is there and closed
        if (!fs::exists(file)) return std::nullopt;
        std::vector<std::string> lines;
        std::string all = testing::read_file(file);
        std::size_t start = 0;
        // Splits on newlines. printf ends every line with one, so "a\nb\n" gives {"a", "b"}, and a
        // script given no arguments writes a single "\n", giving {""}.
        while (start < all.size()) {
            std::size_t end = all.find('\n', start);
            lines.push_back(all.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }
    const TempDir& dir() const { return tmp_; }

private:
    TempDir tmp_;
};

// An argument list less its program name, as the stand-in sees it.
std::vector<std::string> arguments(std::vector<std::string> argv) {
    argv.erase(argv.begin());
    return argv;
}

TEST(OpenReveal, FileUrlsEncodeEverythingButPlainCharacters) {
    // Space, the two UTF-8 bytes of "ü", the comma and the apostrophes are percent-encoded, while
    // the slashes and the dot are kept.
    EXPECT_EQ(file_url("/a/b c/ü,'x'.pdf"), "file:///a/b%20c/%C3%BC%2C%27x%27.pdf");
    EXPECT_EQ(containing_folder("/a/b/c.txt"), fs::path("/a/b"));
    // A trailing slash names the folder itself, so its containing folder is the one above it.
    EXPECT_EQ(containing_folder("/a/b/"), fs::path("/a"));
    EXPECT_EQ(containing_folder("/c.txt"), fs::path("/"));
}

TEST(OpenReveal, RevealAsksTheFileManagerOverDbusWithExactArguments) {
    Tools tools;
    tools.add("gdbus");
    tools.add("xdg-open");
    // The shell substitution in the file name must reach the tool as literal text and never run,
    // which is checked by the absence of "pwned" afterwards.
    const fs::path file = tools.dir().write("docs/$(touch pwned) a.pdf", "x");
    ASSERT_TRUE(reveal_item(file, tools.launch()));
    auto args = tools.args_of("gdbus");
    ASSERT_TRUE(args);
    // The recorded arguments must equal gdbus_show_items exactly. Element 8 is the list holding
    // the file's URL.
    EXPECT_EQ(*args, arguments(gdbus_show_items(file)));
    EXPECT_EQ((*args)[8], "['" + file_url(file) + "']");
    // gdbus exited 0, so xdg-open must not be called. The 300 ms wait bounds how long the test
    // looks for a call that should not happen.
    EXPECT_FALSE(tools.args_of("xdg-open", 300ms)) << "the file manager answered: no fallback";
    EXPECT_FALSE(fs::exists(tools.dir() / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST(OpenReveal, RevealFallsBackToTheContainingFolderNeverTheFile) {
    Tools tools;
    // Both D-Bus tools fail with exit 1, which forces the last fallback.
    tools.add("gdbus", 1);
    tools.add("dbus-send", 1);
    tools.add("xdg-open");
    const fs::path file = tools.dir().write("docs/run-me.sh", "#!/bin/sh\ntouch ran\n");
    ASSERT_TRUE(reveal_item(file, tools.launch()));
    auto args = tools.args_of("xdg-open");
    ASSERT_TRUE(args);
    // xdg-open gets the folder, not the executable-looking script, so revealing never opens or
    // runs the file itself.
    EXPECT_EQ(*args, std::vector<std::string>{(tools.dir() / "docs").string()});
    auto dbus = tools.args_of("dbus-send");
    ASSERT_TRUE(dbus);
    // dbus-send was tried with its exact arguments before the fallback.
    EXPECT_EQ(*dbus, arguments(dbus_send_show_items(file)));
}

TEST(OpenReveal, OpenHandsTheTargetOverAsOneArgument) {
    Tools tools;
    tools.add("xdg-open");
    // The target, with its separators and substitutions, is passed as one argv element and reaches
    // xdg-open unchanged.
    const std::string target = (tools.dir() / "a; touch pwned $(touch pwned2).pdf").string();
    ASSERT_TRUE(open_item(target, tools.launch()));
    auto args = tools.args_of("xdg-open");
    ASSERT_TRUE(args);
    EXPECT_EQ(*args, std::vector<std::string>{target});
    EXPECT_FALSE(fs::exists(tools.dir() / "pwned"));
    EXPECT_FALSE(fs::exists(tools.dir() / "pwned2"));
}

TEST(OpenReveal, OpenUsesGioWithoutXdgOpenAndRefusesRelativeTargets) {
    Tools tools;
    tools.add("gio");
    ASSERT_TRUE(open_item("/tmp/x.pdf", tools.launch()));
    auto args = tools.args_of("gio");
    ASSERT_TRUE(args);
    // With no xdg-open on PATH, gio is used as "gio open <target>".
    EXPECT_EQ(*args, (std::vector<std::string>{"open", "/tmp/x.pdf"}));

    // A relative target such as "--help" is refused before any tool runs, so it can never be read
    // as an option.
    EXPECT_EQ(open_item("--help", tools.launch()).error(), "not_absolute");
    EXPECT_EQ(open_item("x.pdf", tools.launch()).error(), "not_absolute");
    // A URL with a scheme is accepted even though it is not an absolute path.
    EXPECT_TRUE(open_item("x-settings:privacy", tools.launch()));
    EXPECT_EQ(reveal_item("x.pdf", tools.launch()).error(), "not_absolute");

    Tools none;
    // No tools on PATH gives "tool_missing" for both open and reveal.
    EXPECT_EQ(open_item("/tmp/x.pdf", none.launch()).error(), "tool_missing");
    EXPECT_EQ(reveal_item("/tmp/x.pdf", none.launch()).error(), "tool_missing");
}

TEST(OpenReveal, ApplicationsStartThroughGioLaunchOrTheDefaultHandler) {
    Tools tools;
    tools.add("gio");
    tools.add("xdg-open");
    const fs::path entry = tools.dir().write("apps/calc $(touch pwned).desktop", "[Desktop Entry]\n");
    ASSERT_TRUE(launch_application(entry, tools.launch()));
    auto gio = tools.args_of("gio");
    ASSERT_TRUE(gio);
    // A desktop entry goes to "gio launch" as one argument.
    EXPECT_EQ(*gio, (std::vector<std::string>{"launch", entry.string()}));
    EXPECT_FALSE(tools.args_of("xdg-open", 300ms)) << "a desktop entry is never handed to the default handler";

    // A folder named like an application bundle is handed to xdg-open.
    const fs::path bundle = tools.dir().write("apps/Tool.app/x", "").parent_path();
    ASSERT_TRUE(launch_application(bundle, tools.launch()));
    auto opened = tools.args_of("xdg-open");
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, std::vector<std::string>{bundle.string()});
    EXPECT_FALSE(fs::exists(tools.dir() / "apps/pwned"));
    EXPECT_FALSE(fs::exists("pwned"));

    EXPECT_EQ(launch_application("calc.desktop", tools.launch()).error(), "not_absolute");
    Tools only_xdg;
    only_xdg.add("xdg-open");
    // With no gio, a desktop entry is refused as "tool_missing" rather than being passed to
    // xdg-open.
    EXPECT_EQ(launch_application(entry, only_xdg.launch()).error(), "tool_missing");
    EXPECT_FALSE(only_xdg.args_of("xdg-open", 300ms));
}

}  // namespace
}  // namespace kavri::open_reveal
