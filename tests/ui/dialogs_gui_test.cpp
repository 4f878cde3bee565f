// The dialogs in the real program under a virtual X server, driven with
// xdotool: the file-access introduction at a first start (Esc closes it and
// writes its marker), the sharing choice that Esc leaves open, the Settings
// switches writing config.json, the search report showing what it sends,
// deleting the local history, and a refused folder rewording an empty
// result. Screenshots land in build/ (gui-dialogs-*.png).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "support/require.hpp"
#include "ui/gui_support.hpp"


namespace kavri::ui {
namespace {

using namespace gui;

constexpr uid_t nobody = 65534;

// Points inside the window (778 × 889) where the dialogs put their parts.
// The dialogs are centred over the breastplate's rows, so these hold for
// the texts they show today.
struct Spot {
    int x, y;
};
constexpr Spot request_field{300, 205};
constexpr Spot settings_plate{439, 815};
// The file-access introduction: its heading (a click there only focuses the window).
constexpr Spot intro_heading{227, 115};
// The sharing choice's "Keep searches on this Mac".
constexpr Spot keep_local{197, 484};
// Settings: the two search switches and "Delete local history…".
constexpr Spot exclude_ai_box{119, 238};
constexpr Spot exclude_hidden_box{119, 335};
constexpr Spot delete_history_button{171, 546};
// The deletion dialog's "Delete local history".
constexpr Spot confirm_delete{206, 405};
// "Report this search…" in the results toolbar, and the report's "Send this report".
constexpr Spot report_button{173, 334};
constexpr Spot send_report{128, 560};

// A dialog's backdrop dims the whole window: the plain backdrop spot of the
// breastplate turns darker than the palette's background.
constexpr Colour background{16, 25, 20};
constexpr Spot backdrop{580, 700};

bool click(const Geometry& window, Spot at) { return click_at(window, at.x, at.y); }
bool key(const char* name) { return run({"xdotool", "key", name}).code == 0; }

// As root plain modes stop nothing, so a program that must meet a refused
// folder runs as nobody then: its home becomes nobody's and the X server's
// cookie is copied where nobody can read it.
std::vector<std::string> unprivileged(KavriHome& home) {
    if (::geteuid() != 0) return {};
    ::chmod(home.tmp.path().c_str(), 0755);
    (void)::chown(home.home.c_str(), nobody, nobody);
    for (const auto& entry : fs::recursive_directory_iterator(home.home)) {
        (void)::chown(entry.path().c_str(), nobody, nobody);
    }
    if (const char* cookie = std::getenv("XAUTHORITY")) {
        const fs::path copy = home.tmp / "xauthority";
        fs::copy_file(cookie, copy, fs::copy_options::overwrite_existing);
        (void)::chown(copy.c_str(), nobody, nobody);
        std::erase_if(home.env, [](const std::string& e) { return e.starts_with("XAUTHORITY="); });
        home.env.push_back("XAUTHORITY=" + copy.string());
    }
    return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

int startups(const KavriHome& home) {
    const std::string log = read_text(home.support / "ability.log");
    int n = 0;
    for (auto at = log.find("startup_ms"); at != std::string::npos; at = log.find("startup_ms", at + 1)) ++n;
    return n;
}

// The real window and App (the fixture host, which also writes the App's
// status, notice and open dialogs to a state file), once its model is ready.
class Window {
public:
    explicit Window(KavriHome& home, std::vector<std::string> launcher = {}) {
        state_file_ = home.home / "window-state.json";
        const int started_before = startups(home);
        const fs::path fixture = home.tmp.write("fixture.json", Json{{"state_file", state_file_.string()}, {"tools_dir", (binary_dir / "tools").string()}}.dump());
        ::chmod(fixture.c_str(), 0644);
        launcher.push_back(KAVRI_FIXTURE_WINDOW);
        launcher.push_back(fixture.string());
        process_ = home.start_program(std::move(launcher));
        if (!process_) {
            ADD_FAILURE() << process_.error();
            return;
        }
        eventually(20s, [&] { return (geometry_ = kavri_window()).has_value() && geometry_->w == 778; });
        if (!geometry_) ADD_FAILURE() << "no window named Kavri appeared";
        // A fresh start: ability.log gains a start-up line (an earlier run's stays).
        if (!eventually(60s, [&] { return startups(home) > started_before; })) {
            ADD_FAILURE() << "the stand-in never became ready:\n" << read_text(home.support / "ability.log");
        }
        std::this_thread::sleep_for(500ms);  // the opening unfold
        // Placed at its anchor by now (it may first appear elsewhere).
        if (auto placed = kavri_window()) geometry_ = placed;
    }
    ~Window() {
        if (!process_) return;
        (void)key("ctrl+q");
        if (!eventually(20s, [&] { return process_->try_wait().has_value(); })) process_->kill_group();
    }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    bool ok() const { return process_ && geometry_; }
    const Geometry& at() const { return *geometry_; }

    // The App's state as the window last wrote it.
    Json state() const {
        auto parsed = json::parse(read_text(state_file_));
        return parsed && parsed->is_object() ? *parsed : Json::object();
    }
    bool state_is(const char* key, const Json& value, std::chrono::milliseconds limit = 8s) const {
        return eventually(limit, [&] { return state().value(key, Json()) == value; });
    }

    // A screenshot once `shows` holds for it (or the last one tried).
    std::optional<Pixels> shot(const std::string& name, const std::function<bool(const Pixels&)>& shows = {}) {
        std::optional<Pixels> taken;
        eventually(8s, [&] {
            taken = screenshot(binary_dir / ("gui-dialogs-" + name + ".png"));
            return taken && (!shows || shows(*taken));
        });
        return taken;
    }

    // A dialog's backdrop dims the whole window.
    bool dimmed(const Pixels& shot) const {
        const Colour c = pixel(shot, *geometry_, backdrop.x, backdrop.y);
        return c.r + c.g + c.b < background.r + background.g + background.b - 12;
    }

    void type_request(const std::string& text) {
        ASSERT_TRUE(click(*geometry_, request_field));
        ASSERT_EQ(run({"xdotool", "type", "--delay", "20", text}).code, 0);
        ASSERT_TRUE(key("Return"));
    }

private:
    fs::path state_file_;
    Result<child::ChildProcess> process_ = std::unexpected(std::string("not started"));
    std::optional<Geometry> geometry_;
};

void require_display() {
    KAVRI_REQUIRE(on_path("xdotool") && on_path("import"), "xdotool and imagemagick (scripts/install-deps)");
    KAVRI_REQUIRE(screen_size().has_value(), "an X display (scripts/test runs this under xvfb-run)");
    ASSERT_TRUE(fs::exists(binary_dir / "kavri")) << "build the program first";
}

Json folder_config(const fs::path& folder) { return Json{{"search_root", folder.string()}}; }

TEST(DialogsGui, FirstStartShowsTheIntroductionAndEscClosesItForGood) {
    require_display();
    testing::TempDir files;
    files.write("notes.txt", "hello\n");
    KavriHome home(folder_config(files.path()), {.intro_seen = false});
    {
        Window kavri(home);
        ASSERT_TRUE(kavri.ok());
        EXPECT_TRUE(kavri.state_is("show_access_intro", true));
        auto intro = kavri.shot("intro", [&](const Pixels& p) { return kavri.dimmed(p); });
        ASSERT_TRUE(intro && kavri.dimmed(*intro)) << "no dialog over the window; see build/gui-dialogs-intro.png";
        EXPECT_FALSE(fs::exists(home.support / "disk-access-intro-seen"));
        ASSERT_TRUE(click(kavri.at(), intro_heading));  // focus, inside the dialog
        EXPECT_TRUE(kavri.state_is("show_access_intro", true, 1s)) << "a click inside closed it";
        ASSERT_TRUE(key("Escape"));
        EXPECT_TRUE(kavri.state_is("show_access_intro", false));
        EXPECT_TRUE(eventually(5s, [&] { return read_text(home.support / "disk-access-intro-seen") == "seen\n"; }));
        auto closed = kavri.shot("intro-closed", [&](const Pixels& p) { return !kavri.dimmed(p); });
        ASSERT_TRUE(closed);
        EXPECT_FALSE(kavri.dimmed(*closed)) << pixel(*closed, kavri.at(), backdrop.x, backdrop.y);
    }
    // The next start shows no introduction.
    Window again(home);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again.state_is("show_access_intro", false));
    auto next = again.shot("intro-next-start");
    ASSERT_TRUE(next);
    EXPECT_FALSE(again.dimmed(*next)) << "see build/gui-dialogs-intro-next-start.png";
}

TEST(DialogsGui, SharingChoiceIgnoresEscAndKeepsSearchesLocal) {
    require_display();
    testing::TempDir files;
    files.write("notes.txt", "hello\n");
    KavriHome home(folder_config(files.path()), {.sharing_chosen = false});
    Window kavri(home);
    ASSERT_TRUE(kavri.ok());
    // A request while no choice is made asks first.
    kavri.type_request("find pdf files");
    ASSERT_TRUE(kavri.state_is("show_privacy_choice", true)) << kavri.state().dump();
    auto asked = kavri.shot("privacy", [&](const Pixels& p) { return kavri.dimmed(p); });
    ASSERT_TRUE(asked && kavri.dimmed(*asked)) << "see build/gui-dialogs-privacy.png";
    ASSERT_TRUE(key("Escape"));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(kavri.state()["show_privacy_choice"], true) << "Esc closed the sharing choice";
    auto still = kavri.shot("privacy-after-esc");
    EXPECT_TRUE(still && kavri.dimmed(*still));
    EXPECT_FALSE(fs::exists(home.support / "diagnostics-choice-v1"));

    ASSERT_TRUE(click(kavri.at(), keep_local));
    EXPECT_TRUE(eventually(5s, [&] { return read_text(home.support / "diagnostics-choice-v1") == "local"; }))
        << read_text(home.support / "diagnostics-choice-v1");
    EXPECT_TRUE(kavri.state_is("notice", "Automatic sharing is off. Unsent reports were deleted."));
    EXPECT_EQ(kavri.state()["show_privacy_choice"], false);
}

TEST(DialogsGui, SettingsSwitchesWriteTheirKeysAndHistoryDeletionClears) {
    require_display();
    testing::TempDir files;
    files.write("notes.txt", "hello\n");
    KavriHome home(Json{{"search_root", files.path().string()},
                        {"include_ai_artefacts", false},
                        {"include_hidden_files", false}});
    // Local history from earlier runs, with its backup copy.
    const fs::path history[] = {home.support / "chat_history.jsonl", home.support / "queries.jsonl",
                                home.support / "backups/chat_history.jsonl"};
    for (const fs::path& file : history) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "{\"event\":\"user_query\",\"q\":\"old\"}\n";
    }
    Window kavri(home);
    ASSERT_TRUE(kavri.ok());
    ASSERT_TRUE(click(kavri.at(), settings_plate));
    kavri.shot("settings", [&](const Pixels& p) { return kavri.dimmed(p); });
    ASSERT_TRUE(kavri.state_is("show_settings", true)) << "Settings did not open: " << kavri.state().dump();

    struct Switch {
        Spot box;
        const char* key;
    };
    for (const Switch& s : {Switch{exclude_ai_box, "include_ai_artefacts"},
                            Switch{exclude_hidden_box, "include_hidden_files"}}) {
        ASSERT_TRUE(click(kavri.at(), s.box));
        EXPECT_TRUE(eventually(5s, [&] {
            auto config = home.config();
            return config && config->value(s.key, false);  // "exclude" unticked: included
        })) << s.key << ": " << read_text(home.support / "config.json");
    }
    ASSERT_TRUE(kavri.shot("settings-switched"));

    ASSERT_TRUE(click(kavri.at(), delete_history_button));
    ASSERT_TRUE(kavri.state_is("show_history_deletion", true));
    ASSERT_TRUE(kavri.shot("delete-history", [&](const Pixels& p) { return kavri.dimmed(p); }));
    ASSERT_TRUE(click(kavri.at(), confirm_delete));
    EXPECT_TRUE(kavri.state_is("notice", "Local history, backups and unsent reports deleted."));
    for (const fs::path& file : history) EXPECT_FALSE(fs::exists(file)) << file;
    // The notice shows in Settings.
    ASSERT_TRUE(click(kavri.at(), settings_plate));
    ASSERT_TRUE(kavri.state_is("show_settings", true));
    auto notice = kavri.shot("history-deleted", [&](const Pixels& p) { return kavri.dimmed(p); });
    EXPECT_TRUE(notice && kavri.dimmed(*notice)) << "see build/gui-dialogs-history-deleted.png";
}

TEST(DialogsGui, ReportShowsWhatItSendsAndQueuesExactlyThat) {
    require_display();
    testing::TempDir files;
    files.write("quarterly-report.pdf", "%PDF-1.4\n");
    files.write("invoice-march.pdf", "%PDF-1.4\n");
    KavriHome home(folder_config(files.path()));
    home.env.push_back("KAVRI_API_BASE=http://127.0.0.1:9");  // nothing queued is posted anywhere
    Window kavri(home);
    ASSERT_TRUE(kavri.ok());
    kavri.type_request("find pdf files");
    ASSERT_TRUE(kavri.state_is("phase", "Done", 60s)) << kavri.state().dump();
    ASSERT_TRUE(kavri.shot("results"));
    ASSERT_TRUE(click(kavri.at(), report_button));
    ASSERT_TRUE(eventually(5s, [&] { return kavri.state()["report_dialog"].is_string(); })) << "no report dialog";
    const std::string shown = kavri.state()["report_dialog"].get<std::string>();
    EXPECT_NE(shown.find("find pdf files"), std::string::npos) << shown;
    auto report = kavri.shot("report", [&](const Pixels& p) { return kavri.dimmed(p); });
    ASSERT_TRUE(report && kavri.dimmed(*report)) << "see build/gui-dialogs-report.png";

    // Sending queues the shown envelopes, as they were shown.
    ASSERT_TRUE(click(kavri.at(), send_report));
    EXPECT_TRUE(kavri.state_is("notice", "Report queued for upload. Thank you.")) << kavri.state().dump();
    const fs::path queue = home.support / "optional-usage";
    ASSERT_TRUE(fs::exists(queue) && !fs::is_empty(queue)) << "nothing queued";
    Json sent = Json::array();
    for (const auto& entry : fs::directory_iterator(queue)) {
        auto envelope = json::parse(read_text(entry.path()));
        ASSERT_TRUE(envelope) << entry.path();
        sent.push_back(*envelope);
    }
    auto reviewed = json::parse(shown);
    ASSERT_TRUE(reviewed);
    EXPECT_EQ(sent.size(), reviewed->size());
    for (const Json& envelope : *reviewed) {
        EXPECT_EQ(envelope["mode"], "report");
        EXPECT_NE(std::find(sent.begin(), sent.end(), envelope), sent.end()) << envelope.dump();
    }
}

TEST(DialogsGui, ARefusedFolderRewordsTheEmptyResult) {
    require_display();
    // The search folder is the home itself; its Documents is closed to the program.
    KavriHome home(Json{});
    home.tmp.write("home/Library/Application Support/kavri/config.json", folder_config(home.home).dump(2));
    home.tmp.write("home/Documents/budget.pdf", "%PDF-1.4\n");
    home.tmp.write("home/notes.txt", "hello\n");
    std::vector<std::string> launcher = unprivileged(home);
    const fs::path documents = home.home / "Documents";
    ::chmod(documents.c_str(), 0);
    Window kavri(home, std::move(launcher));
    ASSERT_TRUE(kavri.ok());
    kavri.type_request("find pdf files");
    const bool reworded = kavri.state_is("status", "Nothing matched in the folders Kavri was allowed to open.", 60s);
    auto intro = kavri.shot("refused", [&](const Pixels& p) { return kavri.dimmed(p); });
    ::chmod(documents.c_str(), 0755);
    EXPECT_TRUE(reworded) << kavri.state().dump();
    EXPECT_EQ(kavri.state()["blocked_folders"], Json::array({"Documents"}));
    // The introduction opens once, naming the folder.
    EXPECT_EQ(kavri.state()["show_access_intro"], true);
    EXPECT_TRUE(intro && kavri.dimmed(*intro)) << "see build/gui-dialogs-refused.png";
}

}  // namespace
}  // namespace kavri::ui
