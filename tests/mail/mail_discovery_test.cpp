// Finding New Outlook's store under a fixture home folder: the profile
// chosen, whether its account list is trusted and read (XML and binary
// property lists), the fixed sentences; account matching over both
// spellings of an account name; and the `--outlook-health` report.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/child_process.hpp"
#include "common/json.hpp"
#include "mail/mail_discovery.hpp"
#include "mail/mail_health.hpp"
#include "support/mail_fixture.hpp"
#include "support/temp_dir.hpp"

namespace kavri::mail_client {
namespace {

namespace fs = std::filesystem;
namespace mailstore = kavri::testing::mailstore;

// The kavri program built alongside the tests, run as a child process by the health tests.
const fs::path kProgram = KAVRI_BINARY_DIR "/kavri";
// An account folder name ending in _HxS, the suffix is_account_folder_name requires.
const std::string ACCOUNT = "orla.work@example.com_ActiveSyncExchange_HxS";

std::string xml_plist(const std::string& body) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)" + body + "</dict></plist>";
}

// count is raw plist XML, so cases can give an integer, a string or a bad value. Each account
// becomes one string in the SortedAccounts array.
std::string preferences(const std::string& count, const std::vector<std::string>& accounts) {
    std::string strings;
    for (const auto& a : accounts) strings += "<string>" + a + "</string>";
    return xml_plist("<key>NumberOfHxAccounts</key>" + count + "<key>SortedAccounts</key><array>" + strings +
                     "</array>");
}

// A temporary home folder holding the profiles folder laid out under GROUP_CONTAINER and
// PROFILES_FOLDER.
struct Home {
    testing::TempDir tmp;
    fs::path profiles = tmp.path() / GROUP_CONTAINER / PROFILES_FOLDER;

    // Writes a fixture store holding one message whose subject names the profile, then sets its
    // file time, and writes preferences only when given. tmp.write takes a path relative to the
    // temporary root, so the root and its separator are cut off the front.
    fs::path add_profile(const std::string& name, std::int64_t modified, const std::string& prefs = "") {
        fs::path store = tmp.write((profiles / name / "HxStore.hxd").string().substr(tmp.path().string().size() + 1),
                                   mailstore::fixture_store({{.subject = "Budget " + name}}));
        set_time(store, modified);
        if (!prefs.empty()) write(profiles / name / "ProfilePreferences.plist", prefs);
        return store;
    }
    void write(const fs::path& path, const std::string& bytes) {
        tmp.write(path.string().substr(tmp.path().string().size() + 1), bytes);
    }
    // Sets both access and modification time to the given second. Discovery reports the
    // modification time as modified and ranks stores by it.
    static void set_time(const fs::path& path, std::int64_t seconds) {
        timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
};


TEST(MailDiscovery, ChoosesTheProfileAndTrustsItsAccounts) {
    // The count is 1 while a second entry is not a folder name, yet the result below is ACCOUNT
    // alone.
    const std::string prefs = preferences("<integer>1</integer>", {ACCOUNT, "not an account"});
    {  // The default profile wins over a newer one, and its accounts are read.
        Home home;
        home.add_profile("Main", 1'000, prefs);
        home.add_profile("Newer", 2'000, prefs);
        // The default name is padded with spaces, and it still selects "Main".
        home.write(home.tmp.path() / GROUP_CONTAINER / "OutlookProfile.plist",
                   xml_plist("<key>Default_Profile_Name</key><string> Main </string>"));
        auto located = find_store_in_profiles(home.tmp.path());
        ASSERT_TRUE(located) << located.error();
        // The older profile is chosen because it is the default, and modified carries its store's
        // file time.
        EXPECT_EQ(located->modified, 1'000);
        EXPECT_EQ(located->account_folders, std::vector<std::string>{ACCOUNT});
        // The store descriptor is returned with close-on-exec set, so child processes do not
        // inherit it.
        EXPECT_EQ(::fcntl(located->store.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    }
    {  // No default: the newest store, its accounts not trusted.
        // Without a default file and with more than one profile, the newest store wins but its
        // account list is left unread (absent).
        Home home;
        home.add_profile("Old", 1'000, prefs);
        home.add_profile("New", 2'000, prefs);
        auto located = find_store_in_profiles(home.tmp.path());
        ASSERT_TRUE(located);
        EXPECT_EQ(located->modified, 2'000);
        EXPECT_FALSE(located->account_folders);
    }
    {  // Equal times: the first name by bytes, whatever the listing order.
        // Profile "a" is created after "b" with the same time, so the listing order cannot decide,
        // and the name's byte order breaks the tie.
        Home home;
        home.add_profile("b", 1'000);
        fs::path a = home.add_profile("a", 1'000);
        Home::set_time(a, 1'000);
        auto located = find_store_in_profiles(home.tmp.path());
        ASSERT_TRUE(located);
        // Only a descriptor comes back, so the chosen file is identified by comparing inode
        // numbers.
        struct stat want {}, got {};
        ::stat(a.c_str(), &want);
        ::fstat(located->store.get(), &got);
        EXPECT_EQ(got.st_ino, want.st_ino);
    }
    {  // One profile and no default file: its accounts are read; a binary list reads the same.
        // A single profile with no default file is trusted. The list is written in binary form
        // with libplist, which must read the same as the XML form.
        Home home;
        home.add_profile("Only", 1'000);
        plist_t root = plist_new_dict();
        plist_dict_set_item(root, "NumberOfHxAccounts", plist_new_uint(1));
        plist_t list = plist_new_array();
        plist_array_append_item(list, plist_new_string(ACCOUNT.c_str()));
        // The dict takes ownership of list, so freeing root also frees it.
        plist_dict_set_item(root, "SortedAccounts", list);
        char* bin = nullptr;
        std::uint32_t length = 0;
        // plist_to_bin allocates the buffer, which is released with free once copied into the
        // file.
        plist_to_bin(root, &bin, &length);
        home.write(home.profiles / "Only" / "ProfilePreferences.plist", std::string(bin, length));
        std::free(bin);
        plist_free(root);
        auto located = find_store_in_profiles(home.tmp.path());
        ASSERT_TRUE(located);
        EXPECT_EQ(located->account_folders, std::vector<std::string>{ACCOUNT});
    }
}

TEST(MailDiscovery, AccountListsThatAreNotTrusted) {
    // One entry more than the list cap.
    std::vector<std::string> many(33, ACCOUNT);
    struct Case {
        const char* name;
        std::string prefs;
        bool read;
    } cases[] = {
        {"count 0", preferences("<integer>0</integer>", {ACCOUNT}), false},
        {"count -1", preferences("<integer>-1</integer>", {ACCOUNT}), false},
        {"lone plus", preferences("<string>+</string>", {ACCOUNT}), false},
        {"plus two", preferences("<string>+2</string>", {ACCOUNT}), true},
        {"33 strings", preferences("<integer>1</integer>", many), false},
        {"a number among the strings", xml_plist("<key>NumberOfHxAccounts</key><integer>1</integer>"
                                                 "<key>SortedAccounts</key><array><string>" + ACCOUNT +
                                                 "</string><integer>3</integer></array>"), false},
        {"no folder name", preferences("<integer>1</integer>", {"plain"}), false},
        {"not a property list", "garbage", false},
    };
    // Each case gets its own home with a single profile, so every difference in account_folders
    // comes from the preferences alone. A count of 0, -1 or a lone "+" is refused, while "+2" is
    // accepted even though only one account is listed.
    for (const auto& c : cases) {
        Home home;
        home.add_profile("Only", 1'000 + static_cast<int>(c.prefs.size()), c.prefs);
        auto located = find_store_in_profiles(home.tmp.path());
        ASSERT_TRUE(located) << c.name;
        EXPECT_EQ(located->account_folders.has_value(), c.read) << c.name;
    }
    {  // A legacy database newer than the store.
        Home home;
        home.add_profile("Only", 1'000, preferences("<integer>1</integer>", {ACCOUNT}));
        fs::path wal = home.profiles / "Only" / "Data" / "Outlook.sqlite-wal";
        home.write(wal, "x");
        Home::set_time(wal, 5'000);
        auto located = find_store_in_profiles(home.tmp.path());
        ASSERT_TRUE(located);
        EXPECT_FALSE(located->account_folders);
        Home::set_time(wal, 500);
        EXPECT_TRUE(find_store_in_profiles(home.tmp.path())->account_folders);
    }
}

TEST(MailDiscovery, Sentences) {
    {
        Home home;
        // An empty home and a home path that does not exist both give the same missing-store
        // error.
        EXPECT_EQ(find_store_in_profiles(home.tmp.path()).error(), OUTLOOK_STORE_MISSING);
        EXPECT_EQ(find_store_in_profiles(home.tmp.path() / "no such home").error(), OUTLOOK_STORE_MISSING);
    }
    {  // Links are not followed, for the profiles folder or for the store.
        Home home;
        fs::path elsewhere = home.tmp.path() / "elsewhere";
        home.add_profile("Only", 1'000);
        // The profiles folder is moved away and replaced by a symbolic link to its new place.
        fs::rename(home.profiles, elsewhere);
        fs::create_directory_symlink(elsewhere, home.profiles);
        EXPECT_EQ(find_store_in_profiles(home.tmp.path()).error(), OUTLOOK_STORE_MISSING);
        fs::remove(home.profiles);
        // Next the folder is real but the store inside it is a link, and that is refused too.
        fs::create_directories(home.profiles / "Only");
        fs::create_symlink(elsewhere / "Only" / "HxStore.hxd", home.profiles / "Only" / "HxStore.hxd");
        EXPECT_EQ(find_store_in_profiles(home.tmp.path()).error(), OUTLOOK_STORE_MISSING);
    }
    {  // Outlook itself is looked for below the system root.
        Home home;
        home.add_profile("Only", 1'000);
        testing::TempDir root;
        // locate_store first needs OUTLOOK_INFO_PLIST below system_root. An empty dict in that
        // file is enough to pass this check.
        EXPECT_EQ(locate_store({.system_root = root.path(), .home = home.tmp.path()}).error(), OUTLOOK_NOT_INSTALLED);
        root.write(OUTLOOK_INFO_PLIST, xml_plist(""));
        EXPECT_TRUE(locate_store({.system_root = root.path(), .home = home.tmp.path()}));
        // Even when installed, no home folder means no store.
        EXPECT_EQ(locate_store({.system_root = root.path(), .home = std::nullopt}).error(), OUTLOOK_STORE_MISSING);
    }
    {
        testing::TempDir tmp;
        // A folder and a missing path both count as a missing store. A one-byte regular file
        // opens, because the contents are not checked here.
        EXPECT_EQ(open_store_file(tmp.path()).error(), OUTLOOK_STORE_MISSING);
        EXPECT_EQ(open_store_file(tmp.path() / "missing").error(), OUTLOOK_STORE_MISSING);
        EXPECT_TRUE(open_store_file(tmp.write("s", "x")));
    }
}

TEST(MailDiscovery, ComponentsAndNames) {
    testing::TempDir tmp;
    UniqueFd home(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY));
    // Only a single path component is accepted, so the empty name, ".", ".." and any name holding
    // a slash fail with EINVAL.
    for (const char* bad : {"", ".", "..", "a/b"}) EXPECT_EQ(open_folder_at(home.get(), bad).error(), EINVAL) << bad;
    tmp.write("f", "x");
    fs::create_directory(tmp.path() / "d");
    EXPECT_EQ(entry_kind_at(home.get(), "f").kind, EntryKind::regular);
    EXPECT_EQ(entry_kind_at(home.get(), "d").kind, EntryKind::folder);
    EXPECT_EQ(entry_kind_at(home.get(), "none").kind, EntryKind::absent);
    // Opening a folder as a regular file fails.
    EXPECT_FALSE(open_regular_file_at(home.get(), "d"));

    EXPECT_TRUE(is_account_folder_name("_HxS"));
    // 508 characters plus the four-byte suffix make 512 bytes, which is accepted. One byte more is
    // refused.
    EXPECT_TRUE(is_account_folder_name(std::string(508, 'a') + "_HxS"));
    EXPECT_FALSE(is_account_folder_name(std::string(509, 'a') + "_HxS"));
    EXPECT_FALSE(is_account_folder_name("a\tb_HxS"));
    // A tab and the two-byte UTF-8 control character U+0085 are refused, while the non-ASCII
    // letter in the next case is accepted.
    EXPECT_FALSE(is_account_folder_name("a\xC2\x85" "b_HxS"));
    EXPECT_TRUE(is_account_folder_name("caf\xC3\xA9_HxS"));
    EXPECT_FALSE(is_account_folder_name("account"));
}

Hit hit_of(std::string id, std::uint32_t account) {
    Hit hit;
    hit.id = std::move(id);
    hit.account = account;
    return hit;
}

TEST(MailAccountMatching, BothSpellingsAndAmbiguity) {
    const std::vector<std::string> folders = {"a@x.com_ActiveSyncExchange_HxS", "b@x.com_ActiveSyncExchange_HxS",
                                              "c@x.com_HxS"};
    struct Case {
        const char* name;
        AccountNames names;
        std::vector<std::uint32_t> confirmed;
    } cases[] = {
        {"name kept without the folder suffix", {{7, {"a@x.com_ActiveSyncExchange"}}}, {7}},
        {"name kept with it", {{7, {"a@x.com_ActiveSyncExchange_HxS"}}}, {7}},
        {"not an Exchange account", {{7, {"c@x.com"}}}, {}},
        {"not among the folders", {{7, {"z@x.com_ActiveSyncExchange"}}}, {}},
        {"two numbers, one folder", {{1, {"a@x.com_ActiveSyncExchange"}}, {2, {"a@x.com_ActiveSyncExchange_HxS"}}}, {}},
        {"one number, two folders", {{1, {"a@x.com_ActiveSyncExchange", "b@x.com_ActiveSyncExchange"}}}, {}},
        {"two numbers, two folders", {{9, {"b@x.com_ActiveSyncExchange"}}, {3, {"a@x.com_ActiveSyncExchange"}}}, {3, 9}},
    };
    // A name matches a folder with or without the _HxS suffix. Any ambiguity confirms nothing: two
    // indexes for one folder, or one index naming two folders. Confirmed indexes come back in
    // ascending order, and an absent folder list confirms none.
    for (const auto& c : cases) {
        EXPECT_EQ(match_exchange_accounts(c.names, folders), c.confirmed) << c.name;
        EXPECT_EQ(match_exchange_accounts(c.names, std::nullopt), std::vector<std::uint32_t>{}) << c.name;
    }
    Found found;
    found.accounts = {{1, {"a@x.com_ActiveSyncExchange"}}, {2, {"q"}}};
    found.hits = {hit_of("i:1", 1), hit_of("i:2", 2)};
    found.possible.hits = {hit_of("i:3", 2)};
    found.alternatives.hits = {RelatedHit{hit_of("i:4", 1)}};
    // Index 1 is confirmed, so it stays on hits and alternatives. Index 2's name matches no
    // folder, so it is cleared from both hits and possible hits.
    confirm_hit_accounts(found, folders);
    EXPECT_EQ(found.hits[0].account, 1u);
    EXPECT_FALSE(found.hits[1].account);
    EXPECT_FALSE(found.possible.hits[0].account);
    EXPECT_EQ(found.alternatives.hits[0].hit.account, 1u);
}

struct HealthRun {
    std::string out;
    int code;
};

// Runs the program's health report with the given arguments and environment, throws away stderr,
// and reads up to 1 MiB of stdout before waiting, so a full pipe cannot stall the child. A failed
// spawn returns code -2, which no exit status matches.
HealthRun run_health(std::vector<std::string> args, std::vector<std::string> env = {}) {
    child::SpawnOptions o;
    o.argv = {kProgram.string(), "--outlook-health"};
    for (auto& a : args) o.argv.push_back(a);
    o.env = env;
    o.err = child::Stdio::Null;
    auto p = child::ChildProcess::spawn(o);
    if (!p) return {"", -2};
    std::string out = child::read_all(p->stdout_fd().get(), 1 << 20);
    return {out, p->wait().code};
}

TEST(OutlookHealth, ReportsAndErrors) {
    if (!fs::exists(kProgram)) GTEST_SKIP() << "the kavri program is not part of this build";
    Home home;
    fs::path store = home.add_profile("Main", 1'000, preferences("<integer>1</integer>", {ACCOUNT}));
    {
        // Given a store path directly, the report has no account list, so the two *_listed counts
        // are null.
        auto run = run_health({store.string()});
        ASSERT_EQ(run.code, 0) << run.out;
        ASSERT_TRUE(run.out.ends_with("}\n"));
        Json report = Json::parse(run.out);
        EXPECT_EQ(report["trusted"], "ok");
        EXPECT_EQ(report["with_subject"], 1);
        EXPECT_EQ(report["date"], 1);
        EXPECT_EQ(report["folders"]["Inbox"], 1);
        // All eight folder counts are present even when only Inbox holds a message.
        EXPECT_EQ(report["folders"].size(), 8u);
        EXPECT_EQ(report["rejections"], Json::object());
        EXPECT_EQ(report["store_modified"], 1'000);
        EXPECT_TRUE(report["outlook_accounts_listed"].is_null());
        EXPECT_TRUE(report["messages_linkable_listed"].is_null());
        EXPECT_EQ(report["health"]["messages"], 1);
        // The output is compact JSON with keys in byte order and a single trailing newline.
        EXPECT_EQ(json::compact(report) + "\n", run.out) << "keys in byte order";
    }
    {  // Found through the home folder: the account list counts.
        testing::TempDir root;
        root.write(OUTLOOK_INFO_PLIST, xml_plist(""));
        // Found through HOME, with KAVRI_SYSTEM_ROOT pointing at a root that holds the info plist,
        // the listed account now counts.
        auto run = run_health({}, {"HOME=" + home.tmp.path().string(), "KAVRI_SYSTEM_ROOT=" + root.path().string()});
        ASSERT_EQ(run.code, 0) << run.out;
        Json report = Json::parse(run.out);
        EXPECT_EQ(report["outlook_accounts_listed"], 1);
        EXPECT_EQ(report["messages_linkable_listed"], 1);
        // Without KAVRI_SYSTEM_ROOT the install check fails, giving exit code 1 and a one-member
        // error object.
        auto missing = run_health({}, {"HOME=" + home.tmp.path().string()});
        EXPECT_EQ(missing.code, 1);
        EXPECT_EQ(missing.out, json::compact(Json{{"error", OUTLOOK_NOT_INSTALLED}}) + "\n");
    }
    {
        // A folder path is a missing store, and 100 bytes of filler have an unsupported layout.
        // Both exit with code 1.
        auto run = run_health({home.tmp.path().string()});
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.out, json::compact(Json{{"error", OUTLOOK_STORE_MISSING}}) + "\n");
        run = run_health({home.tmp.write("bad", std::string(100, 'x')).string()});
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.out, "{\"error\":\"outlook_store_layout_unsupported\"}\n");
        // No blocks: a report, counts 0, not trusted.
        run = run_health({home.tmp.write("empty", mailstore::fixture_store({})).string()});
        EXPECT_EQ(run.code, 0);
        Json report = Json::parse(run.out);
        EXPECT_EQ(report["trusted"], "outlook_store_untrusted");
        EXPECT_EQ(report["folders"].size(), 8u);
        EXPECT_EQ(report["with_sender"], 0);
    }
}

}  // namespace
}  // namespace kavri::mail_client
