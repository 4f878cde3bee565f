/*
 * Tests the installer that copies an application bundle into an Applications folder, decides at
 * start-up whether to install, hand over or run on, and upgrades an older installed copy once
 * asked. The Install fixture builds an app::Installer whose hooks for dialogs, free space,
 * quitting other instances, activation, process replacement, sleeping, running commands and
 * reopening are lambdas that count or record into fixture fields. Renames and copies act on a real
 * temporary tree. Each test lays out fake bundles with make_bundle, calls one entry point, then
 * checks the recorded fields, the files under Applications and the log. Two suites without the
 * fixture run the reopen script as real processes and check the log and notes files.
 */
#include "app/install.hpp"

#include <fcntl.h>
#include <plist/plist.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/child_process.hpp"
#include "support/temp_dir.hpp"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;

// Builds a minimal XML Info.plist around whatever CFBundleVersion entry the caller passes, so
// tests can give a string, an integer, another type or no version key at all.
std::string info_plist(std::string_view version_entry) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "  <key>CFBundleIdentifier</key><string>com.quillobard.kavri</string>\n" +
           std::string(version_entry) + "\n</dict>\n</plist>\n";
}

// Wraps v as a string-typed CFBundleVersion entry; v is inserted unescaped, so it must not contain
// XML markup.
std::string version_string(std::string_view v) {
    return "  <key>CFBundleVersion</key><string>" + std::string(v) + "</string>";
}

// A bundle as the build lays it out, with an executable, a data file and links.
fs::path make_bundle(const fs::path& bundle, std::string_view version, std::string_view marker = "new") {
    // Contents/MacOS holds the executable, and the returned path is that executable, which is what
    // Installer::executable expects.
    fs::create_directories(bundle / "Contents/MacOS");
    fs::create_directories(bundle / "Contents/Resources/tools");
    std::ofstream(bundle / "Contents/Info.plist") << info_plist(version_string(version));
    std::ofstream(bundle / "Contents/MacOS/Kavri") << "#!/bin/sh\nexit 0\n";
    // Mode 0755 is later checked on the copy to show that copy_tree keeps permissions.
    fs::permissions(bundle / "Contents/MacOS/Kavri", fs::perms(0755));
    // The marker text tells which bundle ended up where after copies, upgrades and rollbacks.
    std::ofstream(bundle / "Contents/Resources/marker.txt") << marker;
    // A relative link, so a copy must keep its target text unchanged for it to still resolve
    // inside the new bundle.
    fs::create_symlink("../MacOS/Kavri", bundle / "Contents/Resources/kavri-link");
    return bundle / "Contents/MacOS/Kavri";
}

// Returns an empty string when no log was written, so tests can search it with find without first
// checking that it exists.
std::string log_of(const fs::path& support) {
    std::error_code ec;
    return fs::exists(support / "ability.log", ec) ? read_file(support / "ability.log") : "";
}

// Folders that an install leaves behind while copying.
std::vector<std::string> staging_left(const fs::path& folder) {
    // Only the names of direct entries starting with the two staging prefixes are collected, so an
    // empty result means no install or upgrade left a half-made folder behind.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        std::string name = e.path().filename();
        if (name.starts_with(".kavri-install") || name.starts_with(".kavri-upgrade")) out.push_back(name);
    }
    return out;
}

// Each test gets a fresh temporary tree and fresh counters, so counts such as asked_install or
// quit_asks start at zero.
class Install : public ::testing::Test {
protected:
    testing::TempDir tmp;
    fs::path apps = tmp / "Applications";
    fs::path support = tmp / "support";
    fs::path home = tmp / "home";
    fs::path image = tmp / "Volumes/Kavri";  // where a disk image would be mounted
    // The fixed clock makes every log line start with 1700000000, which StartUpDecisions matches
    // exactly.
    FixedClock clock{std::chrono::sys_seconds{std::chrono::seconds{1'700'000'000}}};

    // What the fakes saw.
    int asked_install = 0;
    // Returned by ask_install; false stands for the user choosing Quit.
    bool answer_install = true;
    std::vector<std::string> dialogs;
    std::vector<std::string> activated;
    // Returned by activate_installed; true means an installed copy was already running and came
    // forward.
    bool activate_answer = false;
    std::vector<fs::path> replaced_with;
    std::vector<std::vector<std::string>> ran;
    std::vector<std::pair<pid_t, fs::path>> reopened;
    int quit_asks = 0;
    int quit_refusals = 0;  // asks answered "still running" before "none"
    int sleeps = 0;
    // Reported by free_bytes; the default of 2^40 bytes is far above any bundle here, so only
    // FreeSpaceMessageWithOneDecimal and FailedInstall run short.
    std::uint64_t free_space = 1ull << 40;

    void SetUp() override {
        fs::create_directories(apps);
        fs::create_directories(home);
    }

    // Creates an Installer pointing at the temporary folders, with each hook recording into this
    // fixture; tests change single fields on the result to force one path.
    app::Installer installer(const fs::path& executable) {
        app::Installer in;
        in.applications_dir = apps;
        in.home = home;
        in.support_dir = support;
        in.executable = executable;
        // This pid appears both in the previous-bundle name Kavri-4321.app and in the reopen
        // calls, which tests check.
        in.pid = 4321;
        in.clock = &clock;
        in.dialogs.ask_install = [this] {
            ++asked_install;
            return answer_install;
        };
        in.dialogs.show_install_dialog = [this](std::string_view text) { dialogs.emplace_back(text); };
        in.free_bytes = [this](const fs::path&) -> Result<std::uint64_t> { return free_space; };
        // With quit_refusals = n, the first n asks report another instance still running and the
        // next one reports none; for n = 2 that is three asks.
        in.quit_other_instances = [this] { return ++quit_asks > quit_refusals; };
        in.activate_installed = [this](const std::string& exe) {
            activated.push_back(exe);
            return activate_answer;
        };
        // Always returns an error text, as a failed exec would, so control comes back and the
        // installer must report the failure.
        in.replace_process = [this](const fs::path& exe) {
            replaced_with.push_back(exe);
            return std::string("Exec format error");
        };
        // The real exclusive rename is used, so installs and upgrades move real folders and can
        // fail with a real "File exists".
        in.rename = app::rename_exclusive;
        in.sleep = [this](std::chrono::milliseconds) { ++sleeps; };
        in.run_and_wait = [this](const std::vector<std::string>& argv) { ran.push_back(argv); };
        // Records the pid to wait for and the executable to start, and pretends the reopen process
        // got pid 99999.
        in.spawn_reopen = [this](pid_t pid, const fs::path& exe) -> Result<pid_t> {
            reopened.emplace_back(pid, exe);
            return 99999;
        };
        return in;
    }
};

// ---- reading bundles ----

TEST_F(Install, BundleOfExecutable) {
    // The bundle is the folder two levels above Contents/MacOS, here image/Kavri.app.
    fs::path exe = make_bundle(image / "Kavri.app", "100");
    EXPECT_EQ(app::bundle_of_executable(exe), image / "Kavri.app");
    // A developer build, a folder without Info.plist, or one not named ".app".
    EXPECT_EQ(app::bundle_of_executable(tmp / "build/kavri"), std::nullopt);
    // Bare.app has the right layout and suffix but no Info.plist, which alone is enough to reject
    // it.
    fs::create_directories(tmp / "Bare.app/Contents/MacOS");
    EXPECT_EQ(app::bundle_of_executable(tmp / "Bare.app/Contents/MacOS/Kavri"), std::nullopt);
    // A complete bundle whose folder lacks the ".app" suffix is rejected too.
    make_bundle(tmp / "Kavri/Kavri", "100");
    EXPECT_EQ(app::bundle_of_executable(tmp / "Kavri/Kavri/Contents/MacOS/Kavri"), std::nullopt);
    // An empty path has no bundle rather than failing.
    EXPECT_EQ(app::bundle_of_executable(""), std::nullopt);
}

// Both the system folder and anything under home/Applications count, at any depth.
TEST_F(Install, InstalledAlreadyIsAComponentPrefix) {
    EXPECT_TRUE(app::installed_already(apps / "Kavri.app", apps, home));
    EXPECT_TRUE(app::installed_already(home / "Applications/Tools/Kavri.app", apps, home));
    // Applications2 shares the text prefix "Applications" but not the whole component, so it is
    // not inside.
    EXPECT_FALSE(app::installed_already(tmp / "Applications2/Kavri.app", apps, home));
    EXPECT_FALSE(app::installed_already(image / "Kavri.app", apps, home));
    // Components are compared as written: ".." is not resolved, so this path does not count as
    // under tmp/x.
    EXPECT_FALSE(app::installed_already(tmp / "Applications/../x/Kavri.app", tmp / "x", fs::path()));
}

// Surrounding whitespace and one leading "+" are allowed; signs other than "+", a lone "+", inner
// spaces, dots and letters are not, and the value must fit in 64 bits: UINT64_MAX parses while one
// more does not.
TEST_F(Install, BundleVersionParse) {
    struct Case {
        const char* printed;
        std::optional<std::uint64_t> version;
    };
    const Case cases[] = {
        {"1182", 1182},    {" 1182\n", 1182}, {"+7", 7}, {"0", 0}, {"", std::nullopt},  {"+", std::nullopt},
        {"-1", std::nullopt}, {"12a", std::nullopt}, {"1.2", std::nullopt}, {"1 2", std::nullopt},
        {"18446744073709551615", 18446744073709551615ull}, {"18446744073709551616", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(app::parse_bundle_version(c.printed), c.version) << c.printed;
}

TEST_F(Install, BundleVersionFromInfoPlist) {
    // Writes a bundle holding only Contents/Info.plist with the given entry; no executable is
    // needed to read a version.
    auto bundle_with = [&](std::string_view name, std::string_view entry) {
        fs::path b = tmp / name;
        fs::create_directories(b / "Contents");
        std::ofstream(b / "Contents/Info.plist") << info_plist(entry);
        return b;
    };
    // A string value goes through parse_bundle_version, so its padding is trimmed.
    EXPECT_EQ(app::read_bundle_version(bundle_with("a.app", version_string(" 1182 "))), 1182u);
    // An integer-typed value is also accepted, but a negative one is not.
    EXPECT_EQ(app::read_bundle_version(bundle_with("b.app", "<key>CFBundleVersion</key><integer>77</integer>")), 77u);
    EXPECT_EQ(app::read_bundle_version(bundle_with("c.app", "<key>CFBundleVersion</key><integer>-3</integer>")),
              std::nullopt);
    EXPECT_EQ(app::read_bundle_version(bundle_with("d.app", version_string("1.2.3"))), std::nullopt);
    EXPECT_EQ(app::read_bundle_version(bundle_with("e.app", "<key>Other</key><string>5</string>")), std::nullopt);
    // A key of the wrong type, a missing file and a file that is not a plist all give no version
    // instead of an error.
    EXPECT_EQ(app::read_bundle_version(bundle_with("f.app", "<key>CFBundleVersion</key><true/>")), std::nullopt);
    EXPECT_EQ(app::read_bundle_version(tmp / "missing.app"), std::nullopt);
    tmp.write("g.app/Contents/Info.plist", "not a plist");
    EXPECT_EQ(app::read_bundle_version(tmp / "g.app"), std::nullopt);

    // The binary form, as a bundle may ship it.
    plist_t dict = plist_new_dict();
    // The same key in the binary plist format, with a "+" sign the string parser must accept; the
    // dictionary takes the string node, so freeing the dictionary frees both.
    plist_dict_set_item(dict, "CFBundleVersion", plist_new_string("+205"));
    char* bin = nullptr;
    uint32_t len = 0;
    // The serialized buffer is allocated by libplist and is freed with std::free once written.
    plist_to_bin(dict, &bin, &len);
    plist_free(dict);
    fs::create_directories(tmp / "h.app/Contents");
    std::ofstream(tmp / "h.app/Contents/Info.plist", std::ios::binary).write(bin, len);
    std::free(bin);
    EXPECT_EQ(app::read_bundle_version(tmp / "h.app"), 205u);
}

// ---- staging, renames and the copy ----

TEST_F(Install, StagingFolderAndExclusiveRename) {
    // Staging folders are created beside the destination, so the final rename never crosses file
    // systems.
    auto staging = app::make_staging_dir(apps, "kavri-install");
    ASSERT_TRUE(staging) << staging.error();
    EXPECT_EQ(staging->parent_path(), apps);
    std::string name = staging->filename();
    EXPECT_TRUE(name.starts_with(".kavri-install-")) << name;
    // The name is "." + prefix + "-" followed by exactly six more characters.
    EXPECT_EQ(name.size(), std::string(".kavri-install-").size() + 6);
    // A missing parent fails with the system's error text, not an exception.
    EXPECT_EQ(app::make_staging_dir(tmp / "nowhere", "kavri-install").error(), "No such file or directory");

    make_bundle(tmp / "one.app", "1", "one");
    make_bundle(tmp / "two.app", "2", "two");
    // The exclusive rename refuses an existing destination and leaves it untouched, as the "two"
    // marker shows.
    EXPECT_EQ(app::rename_exclusive(tmp / "one.app", tmp / "two.app").error(), "File exists");
    EXPECT_EQ(read_file(tmp / "two.app/Contents/Resources/marker.txt"), "two");
    EXPECT_TRUE(app::rename_exclusive(tmp / "one.app", tmp / "three.app"));
    EXPECT_EQ(read_file(tmp / "three.app/Contents/Resources/marker.txt"), "one");
}

TEST_F(Install, CopyKeepsModesTimesAndLinks) {
    fs::path src = tmp / "src.app";
    make_bundle(src, "1");
    // An absolute link to a folder outside the bundle; copy_tree must copy the link itself and not
    // descend into it.
    fs::create_directory_symlink("/etc", src / "Contents/Resources/outside");  // copied as a link, never entered
    tmp.write("src.app/Contents/Resources/tools/suid", "x");
    // Set-user-id on purpose, to check that such bits do not survive the copy.
    fs::permissions(src / "Contents/Resources/tools/suid", fs::perms(04750));
    fs::permissions(src / "Contents/Resources/tools", fs::perms(0751));
    // Both the access and modification times of these entries are set to second 1,000,000,000.
    timespec old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (src / "Contents/Resources/marker.txt").c_str(), old, 0), 0);
    // AT_SYMLINK_NOFOLLOW changes the link's own times, not those of the executable it points to.
    ASSERT_EQ(::utimensat(AT_FDCWD, (src / "Contents/Resources/kavri-link").c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
    // Resources is stamped after its contents were written, because writing an entry updates a
    // folder's time.
    ASSERT_EQ(::utimensat(AT_FDCWD, (src / "Contents/Resources").c_str(), old, 0), 0);

    fs::path dst = tmp / "dst/Kavri.app";
    fs::create_directories(dst.parent_path());
    // The parent of dst must already exist; copy_tree creates only dst and what is below it.
    ASSERT_TRUE(app::copy_tree(src, dst));

    auto lstat_of = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return st;
    };
    EXPECT_EQ(lstat_of(dst / "Contents/MacOS/Kavri").st_mode & 07777, 0755u);
    EXPECT_EQ(lstat_of(dst / "Contents/Resources/tools").st_mode & 07777, 0751u);
    // 04750 becomes 0750: permission bits are kept and set-id bits dropped.
    EXPECT_EQ(lstat_of(dst / "Contents/Resources/tools/suid").st_mode & 07777, 0750u) << "set-id bits dropped";
    EXPECT_EQ(lstat_of(dst / "Contents/Resources/marker.txt").st_mtim.tv_sec, 1'000'000'000);
    // This holds only if a folder's times are set after all its entries are copied, since creating
    // them would otherwise update it.
    EXPECT_EQ(lstat_of(dst / "Contents/Resources").st_mtim.tv_sec, 1'000'000'000);
    EXPECT_EQ(lstat_of(dst / "Contents/Resources/kavri-link").st_mtim.tv_sec, 1'000'000'000);
    EXPECT_EQ(fs::read_symlink(dst / "Contents/Resources/kavri-link"), "../MacOS/Kavri");
    EXPECT_TRUE(fs::is_symlink(dst / "Contents/Resources/outside"));
    EXPECT_EQ(read_file(dst / "Contents/Resources/marker.txt"), "new");

    // Never over something already there.
    EXPECT_FALSE(app::copy_tree(src, dst));
}

// The copy goes through a staging folder beside the destination, and none must remain afterwards.
TEST_F(Install, CopyIntoApplications) {
    fs::path exe = make_bundle(image / "Kavri.app", "100");
    auto in = installer(exe);
    ASSERT_TRUE(app::copy_into_applications(in, image / "Kavri.app", apps / "Kavri.app"));
    EXPECT_EQ(read_file(apps / "Kavri.app/Contents/Resources/marker.txt"), "new");
    EXPECT_TRUE(staging_left(apps).empty());

    // An existing destination is never overwritten.
    fs::path other = tmp / "other";
    make_bundle(other / "Kavri.app", "200", "other");
    // A second install over an existing bundle fails with "File exists" and keeps the first one's
    // files, so the final step must be the exclusive rename.
    auto again = app::copy_into_applications(in, other / "Kavri.app", apps / "Kavri.app");
    EXPECT_EQ(again.error(), "File exists");
    EXPECT_EQ(read_file(apps / "Kavri.app/Contents/Resources/marker.txt"), "new");
    EXPECT_TRUE(staging_left(apps).empty());

    // A destination whose parent does not exist fails before any free-space check.
    EXPECT_EQ(app::copy_into_applications(in, image / "Kavri.app", tmp / "gone/Kavri.app").error(),
              "Missing Applications folder");
    // A failing free-space query gives its own message rather than the query's error text.
    in.free_bytes = [](const fs::path&) -> Result<std::uint64_t> { return fail("Permission denied"); };
    EXPECT_EQ(app::copy_into_applications(in, image / "Kavri.app", tmp / "Kavri.app").error(),
              "Could not check free space in Applications.");

    // Something the copy cannot carry fails it as a whole and leaves nothing.
    in = installer(exe);
    // A named pipe is something copy_tree cannot copy, so the whole copy must fail.
    ASSERT_EQ(::mkfifo((image / "Kavri.app/Contents/pipe").c_str(), 0600), 0);
    // Removing the earlier install makes the pipe the only reason for the failure.
    fs::remove_all(apps / "Kavri.app");
    EXPECT_EQ(app::copy_into_applications(in, image / "Kavri.app", apps / "Kavri.app").error(),
              "The application could not be copied.");
    EXPECT_FALSE(fs::exists(apps / "Kavri.app"));
    EXPECT_TRUE(staging_left(apps).empty());
}

TEST_F(Install, FreeSpaceMessageWithOneDecimal) {
    fs::path exe = make_bundle(image / "Kavri.app", "100");
    // Sets the reported free space, tries one install, and returns "copied" or the error text.
    auto message = [&](std::uint64_t free) {
        free_space = free;
        auto r = app::copy_into_applications(installer(exe), image / "Kavri.app", apps / "Kavri.app");
        return r ? std::string("copied") : r.error();
    };
    auto text = [](std::string_view gb) {
        return "Free at least " + std::string(gb) +
               " GB on the Applications drive, then try again. Your existing Kavri data is kept.";
    };
    // With nothing free the message asks for the margin plus the small bundle, about 0.134 GB,
    // shown as 0.1.
    EXPECT_EQ(message(0), text("0.1"));
    // Exactly the bundle (files and links by their own size) and the margin is enough.
    std::uint64_t bundle_bytes = 0;
    // Counts every entry that is not a folder by its lstat size, so the symlink counts by the
    // length of its target text; this must match what the installer adds up.
    for (const auto& e : fs::recursive_directory_iterator(image / "Kavri.app")) {
        struct stat st {};
        ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
        if (!S_ISDIR(st.st_mode)) bundle_bytes += static_cast<std::uint64_t>(st.st_size);
    }
    // One byte below the margin plus the bundle fails, and the exact sum succeeds, so free space
    // equal to the need is enough.
    EXPECT_EQ(message(app::space_margin_bytes + bundle_bytes - 1), text("0.1"));
    EXPECT_EQ(message(app::space_margin_bytes + bundle_bytes), "copied");
    // Removes the successful install so the next attempts can reach the free-space check again.
    fs::remove_all(apps / "Kavri.app");
    // A large file counts by its size (sparse here): 134,217,728 + 1,000,000,000 + the rest.
    {
        std::ofstream big(image / "Kavri.app/Contents/Resources/weights.bin");
    }
    // resize_file makes a sparse file whose apparent size still counts in full.
    fs::resize_file(image / "Kavri.app/Contents/Resources/weights.bin", 1'000'000'000);
    // The text gives the whole amount needed, not the shortfall: 134,217,728 + 1,000,000,000 plus
    // the small files is about 1.134e9 bytes, shown as 1.1.
    EXPECT_EQ(message(1'000'000'000), text("1.1"));
    fs::resize_file(image / "Kavri.app/Contents/Resources/weights.bin", 2'420'000'000);
    // About 2.554e9 bytes shows as 2.6, so the figure is rounded to the nearest tenth of 10^9
    // bytes.
    EXPECT_EQ(message(2'420'000'000), text("2.6"));
    // Each of these attempts failed on space, so nothing was copied and no staging folder remains.
    EXPECT_FALSE(fs::exists(apps / "Kavri.app"));
    EXPECT_TRUE(staging_left(apps).empty());
}

// ---- start-up ----

TEST_F(Install, StartUpDecisions) {
    // A developer build is left alone.
    EXPECT_FALSE(app::ensure_installed(installer(tmp / "build/kavri")));
    // A copy in the home's Applications runs without a question.
    fs::path home_exe = make_bundle(home / "Applications/Kavri.app", "100");
    // A home copy is reported as already installed: no question is asked and the event is logged
    // with the clock's seconds.
    EXPECT_FALSE(app::ensure_installed(installer(home_exe)));
    EXPECT_NE(log_of(support).find("1700000000 install running installed executable\n"), std::string::npos);
    // Without an executable path nothing can be decided.
    auto unknown = installer(home_exe);
    // An unknown executable path means false, the same as a developer build.
    unknown.executable = fail("No such file or directory");
    EXPECT_FALSE(app::ensure_installed(unknown));

    fs::path exe = make_bundle(image / "Kavri.app", "100");
    // "Quit" installs nothing.
    answer_install = false;
    // Declining still returns true, the result for cases where this copy is meant to end, while
    // nothing is copied and no dialog is shown.
    EXPECT_TRUE(app::ensure_installed(installer(exe)));
    EXPECT_EQ(asked_install, 1);
    EXPECT_FALSE(fs::exists(apps / "Kavri.app"));
    EXPECT_TRUE(dialogs.empty());
    // Not even a staging folder was created before the answer.
    EXPECT_EQ(fs::directory_iterator(apps), fs::directory_iterator());
}

TEST_F(Install, InstallThenHandOver) {
    fs::path exe = make_bundle(image / "Kavri.app", "100");
    // With the default answer the bundle is copied, and ensure_installed returns true because this
    // copy hands over.
    EXPECT_TRUE(app::ensure_installed(installer(exe)));
    EXPECT_EQ(asked_install, 1);
    EXPECT_EQ(read_file(apps / "Kavri.app/Contents/Resources/marker.txt"), "new");
    // First the running installed copy is asked, then this process would be replaced.
    EXPECT_EQ(activated, std::vector<std::string>{(apps / "Kavri.app/Contents/MacOS/Kavri").native()});
    // Activation is tried first; only when it reports nothing running is this process replaced,
    // and since the fake exec returns an error, that error text is shown in a dialog.
    EXPECT_EQ(replaced_with, std::vector<fs::path>{apps / "Kavri.app/Contents/MacOS/Kavri"});
    EXPECT_EQ(dialogs, std::vector<std::string>{"Kavri could not open its installed copy: Exec format error"});
    std::string log = log_of(support);
    // Copying is logged to the support folder's ability.log.
    EXPECT_NE(log.find("install copying app into Applications"), std::string::npos) << log;
}

TEST_F(Install, ExistingInstalledCopyDecides) {
    fs::path exe = make_bundle(image / "Kavri.app", "100");
    // The same build already runs: it comes forward and this copy ends.
    make_bundle(apps / "Kavri.app", "100", "installed");
    // An installed copy of the same build that comes forward ends this one without asking, showing
    // a dialog or replacing the process.
    activate_answer = true;
    EXPECT_TRUE(app::ensure_installed(installer(exe)));
    EXPECT_EQ(asked_install, 0);
    EXPECT_TRUE(dialogs.empty());
    EXPECT_TRUE(replaced_with.empty());
    EXPECT_NE(log_of(support).find("install activated existing installed process"), std::string::npos);

    // An older installed copy, or one of unknown build: this copy runs on.
    for (std::string_view installed_version : {"99", "beta"}) {
        fs::remove_all(apps / "Kavri.app");
        make_bundle(apps / "Kavri.app", installed_version, "installed");
        activated.clear();
        EXPECT_FALSE(app::ensure_installed(installer(exe))) << installed_version;
        EXPECT_TRUE(activated.empty());
        EXPECT_EQ(read_file(apps / "Kavri.app/Contents/Resources/marker.txt"), "installed");
    }
}

TEST_F(Install, FailedInstallExplainsAndShowsTheFolders) {
    fs::path exe = make_bundle(image / "Kavri.app", "100");
    // No free space makes the copy fail, so the failure path with its dialog and folder opening
    // runs.
    free_space = 0;
    EXPECT_TRUE(app::ensure_installed(installer(exe)));
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0],
              "Kavri could not install automatically: Free at least 0.1 GB on the Applications drive, then try "
              "again. Your existing Kavri data is kept.\n\nDrag Kavri into Applications in Finder, then open it "
              "there. macOS may ask for an administrator password.");
    // Folders are opened, never the bundle itself.
    EXPECT_EQ(ran, (std::vector<std::vector<std::string>>{{"/usr/bin/xdg-open", image.native()},
                                                          {"/usr/bin/xdg-open", apps.native()}}));
    EXPECT_FALSE(fs::exists(apps / "Kavri.app"));
    EXPECT_TRUE(staging_left(apps).empty());
}

// ---- upgrade once the model is ready ----

TEST_F(Install, UpgradeReplacesAnOlderInstalledCopy) {
    fs::path exe = make_bundle(image / "Kavri.app", "100");
    // The installed copy is build 90 while this one is 100, so it gets replaced.
    make_bundle(apps / "Kavri.app", "90", "old");
    // A previous bundle from another pid, which must be removed so only one is kept.
    make_bundle(apps / ".kavri-previous/Kavri-17.app", "80", "older");  // from an earlier upgrade
    quit_refusals = 2;  // another copy takes a moment to quit
    auto result = app::upgrade_installed_copy(installer(exe));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, app::UpgradeStep::QuitNow);
    // Two refusals mean three asks and a sleep after each refusal, as the quit_other_instances
    // hook counts.
    EXPECT_EQ(quit_asks, 3);
    EXPECT_EQ(sleeps, 2);
    EXPECT_EQ(read_file(apps / "Kavri.app/Contents/Resources/marker.txt"), "new");
    EXPECT_EQ(app::read_bundle_version(apps / "Kavri.app"), 100u);
    // The replaced copy is moved to .kavri-previous under a name built from this process's pid.
    EXPECT_EQ(read_file(apps / ".kavri-previous/Kavri-4321.app/Contents/Resources/marker.txt"), "old");
    EXPECT_FALSE(fs::exists(apps / ".kavri-previous/Kavri-17.app")) << "only one previous bundle is kept";
    // The previous-bundle folder is kept at mode 0700.
    EXPECT_EQ(fs::status(apps / ".kavri-previous").permissions(), fs::perms(0700));
    ASSERT_EQ(reopened.size(), 1u);
    // After the swap the installed executable is reopened once this pid has ended, and the result
    // tells the caller to quit now.
    EXPECT_EQ(reopened[0], std::make_pair(pid_t{4321}, apps / "Kavri.app/Contents/MacOS/Kavri"));
    EXPECT_TRUE(staging_left(apps).empty());
}

TEST_F(Install, UpgradeThatCannotFinishLeavesTheInstalledCopy) {
    fs::path exe = make_bundle(image / "Kavri.app", "100");
    make_bundle(apps / "Kavri.app", "90", "old");

    // Another copy that never quits.
    quit_refusals = 1000;
    auto result = app::upgrade_installed_copy(installer(exe));
    EXPECT_EQ(result.error(), "Quit the other Kavri instance, then retry setup.");
    // The installer asks exactly 50 times before giving up.
    EXPECT_EQ(quit_asks, 50);
    EXPECT_EQ(read_file(apps / "Kavri.app/Contents/Resources/marker.txt"), "old");
    EXPECT_TRUE(staging_left(apps).empty());
    EXPECT_TRUE(reopened.empty());

    // The new copy cannot be put in place: the old one is moved back.
    quit_refusals = 0;
    auto in = installer(exe);
    // Fails only the final move from a .kavri-upgrade staging folder into place, letting the move
    // of the old copy aside and its move back go through.
    in.rename = [&](const fs::path& from, const fs::path& to) -> Status {
        bool staged_into_place = to == apps / "Kavri.app" && from.parent_path().filename().native().starts_with(".kavri-upgrade");
        if (staged_into_place) return fail("Read-only file system");
        return app::rename_exclusive(from, to);
    };
    result = app::upgrade_installed_copy(in);
    EXPECT_EQ(result.error(), "Read-only file system");
    EXPECT_EQ(read_file(apps / "Kavri.app/Contents/Resources/marker.txt"), "old");
    // After the rollback the previous folder is left empty and the old copy is back in place.
    EXPECT_EQ(fs::directory_iterator(apps / ".kavri-previous"), fs::directory_iterator());
    EXPECT_TRUE(staging_left(apps).empty());
    EXPECT_TRUE(reopened.empty());
}

TEST_F(Install, UpgradeDecisions) {
    fs::path exe = make_bundle(image / "Kavri.app", "100");
    // Nothing installed.
    EXPECT_EQ(app::upgrade_installed_copy(installer(exe)).error(), "Install Kavri in Applications, then reopen it.");
    // No executable path: the system's reason.
    auto unknown = installer(exe);
    unknown.executable = fail("No such file or directory");
    EXPECT_EQ(app::upgrade_installed_copy(unknown).error(), "No such file or directory");
    // A developer build or the installed copy itself goes on.
    EXPECT_EQ(app::upgrade_installed_copy(installer(tmp / "build/kavri")), app::UpgradeStep::GoOn);
    fs::path installed_exe = make_bundle(apps / "Kavri.app", "100", "installed");
    EXPECT_EQ(app::upgrade_installed_copy(installer(installed_exe)), app::UpgradeStep::GoOn);

    // The same build installed: reopen it from there and quit, nothing copied.
    EXPECT_EQ(app::upgrade_installed_copy(installer(exe)), app::UpgradeStep::QuitNow);
    ASSERT_EQ(reopened.size(), 1u);
    EXPECT_EQ(reopened[0].second, installed_exe);
    EXPECT_EQ(quit_asks, 0);
    auto failing = installer(exe);
    // A failing reopen is returned as its error instead of QuitNow.
    failing.spawn_reopen = [](pid_t, const fs::path&) -> Result<pid_t> { return fail("Resource temporarily unavailable"); };
    EXPECT_EQ(app::upgrade_installed_copy(failing).error(), "Resource temporarily unavailable");

    // A build number that cannot be read: neither copy is replaced.
    fs::remove_all(apps / "Kavri.app");
    // An installed version that cannot be parsed stops the upgrade before any quit request or
    // copy.
    make_bundle(apps / "Kavri.app", "nightly", "installed");
    EXPECT_EQ(app::upgrade_installed_copy(installer(exe)), app::UpgradeStep::GoOn);
    EXPECT_EQ(read_file(apps / "Kavri.app/Contents/Resources/marker.txt"), "installed");
    EXPECT_EQ(quit_asks, 0);
    EXPECT_TRUE(staging_left(apps).empty());
}

TEST_F(Install, RelaunchSelfNeedsABundle) {
    fs::path exe = make_bundle(image / "Kavri.app", "100");
    // A bundled build reopens its own executable once its own pid has ended.
    EXPECT_TRUE(app::relaunch_self(installer(exe)));
    EXPECT_EQ(reopened, (std::vector<std::pair<pid_t, fs::path>>{{4321, exe}}));
    // A developer build cannot be reopened, and spawn_reopen is not called.
    EXPECT_FALSE(app::relaunch_self(installer(tmp / "build/kavri")));
    EXPECT_EQ(reopened.size(), 1u);
}

// ---- the reopen script, run for real ----

TEST(ReopenScript, StartsTheAppOnlyAfterTheProcessEnded) {
    testing::TempDir tmp;
    // A path that would run commands if it were ever pasted into script text.
    fs::path folder = tmp / "Kavri $(touch pwned) 'q'.app";
    fs::create_directories(folder);
    fs::path app = folder / "Kavri";
    // The fake app writes "started" and its argument count into tmp/started, one folder above its
    // own.
    std::ofstream(app) << "#!/bin/sh\necho \"started $#\" > \"$(dirname \"$0\")/../started\"\n";
    fs::permissions(app, fs::perms(0755));

    child::SpawnOptions opts;
    // A real process lasting 30 seconds for the script to wait on.
    opts.argv = {"/bin/sleep", "30"};
    auto waited = child::ChildProcess::spawn(opts);
    ASSERT_TRUE(waited) << waited.error();

    auto reopen = app::spawn_reopen_script(waited->pid(), app);
    ASSERT_TRUE(reopen) << reopen.error();
    // The script's pid leads its own process group.
    EXPECT_EQ(::getpgid(*reopen), *reopen) << "a process group of its own";
    // After 400 ms the waited process still runs, so nothing must have started yet.
    std::this_thread::sleep_for(400ms);
    EXPECT_FALSE(fs::exists(tmp / "started")) << "started while the process still ran";

    // Once the waited process ends, the script should start the app and exit.
    waited->cancel();  // ends and reaps it
    int status = 0;
    pid_t got = 0;
    // Polls for up to 100 × 50 ms, about five seconds, without blocking.
    for (int i = 0; i < 100 && got == 0; ++i) {
        got = ::waitpid(*reopen, &status, WNOHANG);
        if (got == 0) std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(got, *reopen) << "the script did not finish after the process ended";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // "started 0" shows the app was started with no arguments.
    EXPECT_EQ(read_file(tmp / "started"), "started 0\n");
    EXPECT_FALSE(fs::exists(tmp / "pwned"));
    // No command from the path ran, neither in the temporary folder nor in the current folder.
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

// ---- notes at start ----

TEST(InstallNotes, LogLineAndCanDoFile) {
    testing::TempDir tmp;
    FixedClock clock{std::chrono::sys_seconds{std::chrono::seconds{1'700'000'123}}};
    // Creates the missing support folder and appends one line: the clock's seconds, "install",
    // then the event text.
    app::log_install_event(tmp / "support", "copying app into Applications", clock);
    EXPECT_EQ(read_file(tmp / "support/ability.log"), "1700000123 install copying app into Applications\n");

    fs::path support = tmp / "deep/kavri";
    tmp.write("deep/kavri/CAN_DO.md", "old");
    // Replaces the existing file and writes a fresh notes file.
    app::write_can_do_file(support);
    std::string text = read_file(support / "CAN_DO.md");
    EXPECT_TRUE(text.starts_with("# What Kavri can do\n")) << text;
    EXPECT_TRUE(text.ends_with("History: ~/Library/Application Support/kavri/chat_history.jsonl\n\n"
                               "Log: ~/Library/Application Support/kavri/ability.log\n"))
        << text;
    for (std::string_view part : {"\nYes:\n", "\nNo:\n", "macros never run", "Allow or Don't"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part;
    }
    // The support folder ends with mode 0700.
    EXPECT_EQ(fs::status(support).permissions(), fs::perms(0700));
    // Failures are quiet: a file where the folder should be.
    tmp.write("blocked", "x");
    // A file stands where a folder is needed; the call must return without throwing.
    app::write_can_do_file(tmp / "blocked/kavri");
}

TEST(InstallNotes, ApplicationsFolderSetting) {
    // No setting gives /Applications, an absolute path is used as given, and a relative one is
    // ignored in favour of /Applications.
    EXPECT_EQ(app::applications_dir_from_setting(std::nullopt), "/Applications");
    EXPECT_EQ(app::applications_dir_from_setting("/tmp/apps"), "/tmp/apps");
    EXPECT_EQ(app::applications_dir_from_setting("apps"), "/Applications");
}

}  // namespace
}  // namespace kavri
