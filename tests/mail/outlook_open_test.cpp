// Outlook message links, which hit ids can be opened, the desktop-entry
// search, and the launcher run for real with a desktop entry whose program
// records the arguments it was given.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "mail/outlook_open.hpp"
#include "support/temp_dir.hpp"

namespace kavri::mail_client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Database bytes 27..32 are whole Base64 groups: FB EF BE gives "++++",
// FF FF FF gives "////".
hxstore::EntryId sample_entry() {
    hxstore::EntryId id{};
    std::copy(hxstore::ENTRY_ID_PREFIX.begin(), hxstore::ENTRY_ID_PREFIX.end(), id.begin());
    const std::uint8_t db[] = {0xFB, 0xEF, 0xBE, 0xFF, 0xFF, 0xFF};
    std::copy(std::begin(db), std::end(db), id.begin() + 27);
    id[44] = 0x07;
    return id;
}

// The same bytes encoded by another Base64 implementation, then escaped.
constexpr std::string_view sample_link_id =
    "AAkALgAAAAAAHYQDEapmEc2byACqAC%2FEWg0A%2B%2B%2B%2B%2F%2F%2F%2FAAAAAAAAAAAAAAAHAAAAAAAA";

TEST(OutlookLink, EscapesBase64AndWritesTheAccountInFull) {
    const hxstore::EntryId id = sample_entry();
    EXPECT_EQ(open_message_url(id, 0),
              "ms-outlook://emails/open/message?immutableID=" + std::string(sample_link_id) + "&account=0");
    EXPECT_TRUE(open_message_url(id, 4294967295u).ends_with("AAAAAAAA&account=4294967295"));
}

TEST(OutlookLink, OnlyEntryIdTextsWithAnAccountOpen) {
    const std::string good = hxstore::entry_id_text(sample_entry());
    std::string upper = good;
    upper[56] = 'F';  // the first digit of byte 27 ("f") made upper case
    ASSERT_EQ(good[56], 'f');
    std::string wrong_prefix = good;
    wrong_prefix[2] = '1';
    struct Case {
        const char* what;
        std::string id;
        std::optional<std::uint32_t> account;
        bool opens;
    };
    const Case cases[] = {
        {"entry id with account", good, 3, true},
        {"message key", "m:" + good.substr(2), 3, false},
        {"fixed bytes differ", wrong_prefix, 3, false},
        {"upper-case hex", upper, 3, false},
        {"one digit short", good.substr(0, good.size() - 1), 3, false},
        {"one digit long", good + "0", 3, false},
        {"no account", good, std::nullopt, false},
    };
    for (const Case& c : cases) {
        Hit hit{.id = c.id, .subject = "s", .sender_name = "", .sender = "", .sent_unix = {}, .folder = "Inbox",
                .account = c.account};
        const std::optional<std::string> link = message_link(hit);
        EXPECT_EQ(link.has_value(), c.opens) << c.what;
        if (c.opens) {
            EXPECT_EQ(*link, open_message_url(sample_entry(), 3)) << c.what;
        }
    }
    EXPECT_EQ(openable_entry_id(good), sample_entry());
}

TEST(OutlookEntry, FoldersFollowTheXdgRules) {
    using V = std::vector<fs::path>;
    EXPECT_EQ(application_dirs(std::nullopt, std::nullopt, "/home/u"),
              (V{"/home/u/.local/share/applications", "/usr/local/share/applications", "/usr/share/applications"}));
    EXPECT_EQ(application_dirs("/data", "/a:relative:/b/", "/home/u"),
              (V{"/data/applications", "/a/applications", "/b/applications"}));
    // Empty or relative values are ignored and the defaults stand.
    EXPECT_EQ(application_dirs("", "", "/h"),
              (V{"/h/.local/share/applications", "/usr/local/share/applications", "/usr/share/applications"}));
    EXPECT_EQ(application_dirs("rel", "/x", std::nullopt), (V{"/x/applications"}));
}

class OutlookLaunchTest : public ::testing::Test {
protected:
    // A desktop entry for Outlook in `dir` whose program writes its arguments
    // (one a line) to args.txt, or names a program that does not exist.
    fs::path entry_in(std::string_view dir, bool real_program = true) {
        const fs::path script = tmp.write("bin/record-args", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" +
                                                                 (tmp / "args.pending").string() + "\"\nmv \"" +
                                                                 (tmp / "args.pending").string() + "\" \"" +
                                                                 args_file().string() + "\"\n");
        ::chmod(script.c_str(), 0755);
        const std::string program = real_program ? script.string() : (tmp / "bin/missing").string();
        return tmp.write(std::string(dir) + "/applications/com.microsoft.Outlook.desktop",
                         "[Desktop Entry]\nType=Application\nName=Outlook\nExec=" + program + " %u\n");
    }
    fs::path args_file() const { return tmp / "args.txt"; }

    std::optional<std::string> recorded_args() {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            if (fs::exists(args_file())) return testing::read_file(args_file());
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

    OutlookLaunch launch() const {
        OutlookLaunch launch;
        launch.application_dirs =
            application_dirs((tmp / "home-data").string(), (tmp / "sys-data").string(), std::nullopt);
        return launch;
    }

    testing::TempDir tmp;
};

TEST_F(OutlookLaunchTest, TheLinkReachesOutlookAndWithoutOneOutlookOnlyStarts) {
    // The data home comes first; an entry in a later folder is not used.
    entry_in("sys-data", false);
    entry_in("home-data");
    const std::string link = open_message_url(sample_entry(), 9);
    ASSERT_TRUE(open_outlook(link, launch()));
    EXPECT_EQ(recorded_args(), link + "\n");

    fs::remove(args_file());
    ASSERT_TRUE(open_outlook(std::nullopt, launch()));
    EXPECT_EQ(recorded_args(), "\n") << "no arguments at all";
}

TEST_F(OutlookLaunchTest, FailuresAreSentencesForTheUser) {
    EXPECT_EQ(open_outlook(std::nullopt, launch()).error(), "Outlook could not be opened.") << "no entry";

    entry_in("sys-data", false);
    EXPECT_EQ(open_outlook("ms-outlook://x", launch()).error(), "Outlook could not be opened.") << "launcher failed";
    EXPECT_FALSE(fs::exists(args_file()));

    OutlookLaunch missing_tool = launch();
    missing_tool.tool = "kavri-no-such-launcher";
    EXPECT_EQ(open_outlook(std::nullopt, missing_tool).error(), "open: No such file or directory");
}

}  // namespace
}  // namespace kavri::mail_client
