// The dialogs in the real program under a virtual X server, driven with
// xdotool: the file-access introduction at a first start (Esc closes it and
// writes its marker), the sharing choice that Esc leaves open, the Settings
// switches writing config.json, the search report showing what it sends,
// deleting the local history, a refused folder rewording an empty result,
// every dialog and hover text inside the window and off what it asks about,
// and a second request showing nothing of the first. Screenshots land in
// build/ (gui-dialogs-*.png).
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
constexpr Spot settings_plate{439, 815};
// The file-access introduction: its heading (a click there only focuses the window).
constexpr Spot intro_heading{227, 115};
// The sharing choice's "Keep searches on this Mac".
constexpr Spot keep_local{179, 578};
// Settings: the two search switches and "Delete local history…".
constexpr Spot exclude_ai_box{132, 258};
constexpr Spot exclude_hidden_box{132, 349};
constexpr Spot delete_history_button{185, 545};
// The deletion dialog's "Delete local history".
constexpr Spot confirm_delete{206, 405};
// "Report this search…" in the results toolbar, and the report's "Send this report".
constexpr Spot report_button{173, 334};
constexpr Spot send_report{128, 560};
// "Search details" under a finished request.
constexpr Spot search_details_button{155, 346};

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
    explicit Window(KavriHome& home, std::vector<std::string> launcher = {}, Json fixture_extra = Json::object()) {
        state_file_ = home.home / "window-state.json";
        const int started_before = startups(home);
        Json fixture_json{{"state_file", state_file_.string()}, {"tools_dir", (binary_dir / "tools").string()}};
        fixture_json.update(fixture_extra);
        const fs::path fixture = home.tmp.write("fixture.json", fixture_json.dump());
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
        ASSERT_TRUE(click_request_field(*geometry_));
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

// ---- where dialogs sit ----

struct Box {
    float x = 0, y = 0, w = 0, h = 0;
    float right() const { return x + w; }
    float bottom() const { return y + h; }
};

std::ostream& operator<<(std::ostream& out, const Box& b) {
    return out << b.w << "x" << b.h << " at " << b.x << "," << b.y;
}

// The window's popups and hover texts as the App's record lists them.
std::vector<std::pair<std::string, Box>> popups(const Json& state) {
    std::vector<std::pair<std::string, Box>> out;
    for (const Json& p : state.value("popups", Json::array())) {
        out.emplace_back(p.value("name", ""), Box{p.value("x", 0.0f), p.value("y", 0.0f), p.value("w", 0.0f),
                                                   p.value("h", 0.0f)});
    }
    return out;
}

std::optional<Box> popup_named(const Json& state, std::string_view prefix) {
    for (const auto& [name, box] : popups(state)) {
        if (name.starts_with(prefix)) return box;
    }
    return std::nullopt;
}

// The window is 778 × 889; its surface ends at 757, the toolbar plate
// starts at 763 and the pet sits in the bottom-right 150 × 150.
constexpr Box window_box{0, 0, 778, 889};
constexpr float request_row_bottom = 12 + 169 + 100;
constexpr float toolbar_top = 763;
constexpr Box pet_box{628, 739, 144, 144};

bool inside(const Box& inner, const Box& outer) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.right() <= outer.right() &&
           inner.bottom() <= outer.bottom();
}

bool overlaps(const Box& a, const Box& b) {
    return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}

// A dialog's fill is the palette's background, undimmed; everything else in
// the window lies under the dimming backdrop while it is open. The columns
// and rows that hold many such pixels (the dimmed artwork holds a few
// strays) bound the dialog as the screen shows it.
std::optional<Box> undimmed_box(const Pixels& shot, const Geometry& window) {
    constexpr int many = 40;
    std::vector<int> columns(window.w, 0), rows(window.h, 0);
    for (int y = 0; y < window.h; ++y) {
        for (int x = 0; x < window.w; ++x) {
            if (!near(pixel(shot, window, x, y), background, 1)) continue;
            ++columns[x];
            ++rows[y];
        }
    }
    auto first = [&](const std::vector<int>& counts) {
        for (int i = 0; i < static_cast<int>(counts.size()); ++i) {
            if (counts[i] >= many) return i;
        }
        return -1;
    };
    auto last = [&](const std::vector<int>& counts) {
        for (int i = static_cast<int>(counts.size()) - 1; i >= 0; --i) {
            if (counts[i] >= many) return i;
        }
        return -1;
    };
    const int left = first(columns), right = last(columns), top = first(rows), bottom = last(rows);
    if (left < 0 || top < 0) return std::nullopt;
    return Box{static_cast<float>(left), static_cast<float>(top), static_cast<float>(right - left + 1),
               static_cast<float>(bottom - top + 1)};
}

// The dialog named `prefix` lies inside the window by the App's record and
// by the screenshot, which agree within its 2-point border.
void expect_dialog_inside(Window& kavri, std::string_view prefix, const std::string& shot_name,
                          const Box& allowed = window_box) {
    SCOPED_TRACE(std::string(prefix));
    std::optional<Box> recorded;
    ASSERT_TRUE(eventually(8s, [&] { return (recorded = popup_named(kavri.state(), prefix)).has_value(); }))
        << kavri.state().dump();
    // A dialog takes a frame or two to size itself to what it holds: the
    // record and the screen are compared once both have settled.
    std::optional<Box> drawn;
    auto shot = kavri.shot(shot_name, [&](const Pixels& p) {
        drawn = undimmed_box(p, kavri.at());
        if (auto now = popup_named(kavri.state(), prefix)) recorded = now;
        return kavri.dimmed(p) && drawn && std::abs(drawn->x - recorded->x) <= 3 &&
               std::abs(drawn->bottom() - recorded->bottom()) <= 3;
    });
    ASSERT_TRUE(shot && drawn) << "see build/gui-dialogs-" << shot_name << ".png";
    EXPECT_TRUE(inside(*recorded, allowed)) << *recorded << " leaves " << allowed;
    EXPECT_FALSE(overlaps(*recorded, pet_box)) << *recorded << " covers the pet";
    EXPECT_TRUE(inside(*drawn, allowed)) << "drawn " << *drawn << "; see build/gui-dialogs-" << shot_name << ".png";
    EXPECT_NEAR(drawn->x, recorded->x, 3);
    EXPECT_NEAR(drawn->y, recorded->y, 3);
    EXPECT_NEAR(drawn->right(), recorded->right(), 3);
    EXPECT_NEAR(drawn->bottom(), recorded->bottom(), 3);
}

// A folder dialog program that cannot open the display, as zenity without one.
fs::path broken_dialog_program(KavriHome& home) {
    const fs::path zenity =
        home.tmp.write("bin/zenity", "#!/bin/sh\necho 'Gtk-WARNING **: cannot open display: :0' >&2\nexit 1\n");
    ::chmod(zenity.c_str(), 0755);
    return zenity;
}

TEST(DialogsGui, EveryDialogAndHoverTextStaysInsideTheWindowAndOffWhatItAsksAbout) {
    require_display();
    testing::TempDir files;
    files.write("quarterly-report.pdf", "%PDF-1.4\n");
    files.write("Budget/plan.pdf", "%PDF-1.4\n");
    {
        KavriHome home(folder_config(files.path()), {.intro_seen = false, .sharing_chosen = false});
        Window kavri(home);
        ASSERT_TRUE(kavri.ok());
        EXPECT_EQ(kavri.state()["display"], Json::array({778, 889}));
        expect_dialog_inside(kavri, "##access-intro", "frame-intro");
        ASSERT_TRUE(key("Escape"));
        ASSERT_TRUE(kavri.state_is("show_access_intro", false));
        // The sharing choice comes with a request: the request and its Find stay in view above it.
        kavri.type_request("find pdf files");
        ASSERT_TRUE(kavri.state_is("show_privacy_choice", true)) << kavri.state().dump();
        Box below_request = window_box;
        below_request.y = request_row_bottom;
        below_request.h = toolbar_top - request_row_bottom;
        expect_dialog_inside(kavri, "##privacy", "frame-privacy", below_request);
    }
    KavriHome home(folder_config(files.path()));
    Window kavri(home, {}, Json{{"folder_dialog", broken_dialog_program(home).string()}});
    ASSERT_TRUE(kavri.ok());
    ASSERT_TRUE(click(kavri.at(), settings_plate));
    expect_dialog_inside(kavri, "##settings", "frame-settings");
    ASSERT_TRUE(click(kavri.at(), delete_history_button));
    ASSERT_TRUE(kavri.state_is("show_history_deletion", true));
    expect_dialog_inside(kavri, "##history", "frame-history");
    ASSERT_TRUE(key("Escape"));
    ASSERT_TRUE(kavri.state_is("show_history_deletion", false));
    if (kavri.state().value("show_settings", false)) {
        ASSERT_TRUE(key("Escape"));
    }
    ASSERT_TRUE(kavri.state_is("show_settings", false));

    // The folder dialog program cannot show: the in-window picker asks instead.
    ASSERT_TRUE(key("ctrl+o"));
    expect_dialog_inside(kavri, "Choose a folder to search", "frame-folder-picker");
    ASSERT_TRUE(key("Escape"));
    ASSERT_TRUE(eventually(5s, [&] { return !popup_named(kavri.state(), "Choose a folder").has_value(); }))
        << kavri.state().dump();

    // The toolbar's hover texts rise above its plate, off the labels they explain.
    for (int x : {110, 275, 439}) {
        SCOPED_TRACE(x);
        ASSERT_EQ(run({"xdotool", "mousemove", std::to_string(kavri.at().x + x), std::to_string(kavri.at().y + 815)})
                      .code,
                  0);
        std::optional<Box> hover;
        ASSERT_TRUE(eventually(8s, [&] { return (hover = popup_named(kavri.state(), "##Tooltip")).has_value(); }))
            << kavri.state().dump();
        EXPECT_TRUE(inside(*hover, window_box)) << *hover;
        EXPECT_LE(hover->bottom(), toolbar_top) << *hover << " covers the toolbar";
        if (x == 275) kavri.shot("frame-pin-hover");
        ASSERT_EQ(run({"xdotool", "mousemove", std::to_string(kavri.at().x + 700), std::to_string(kavri.at().y + 40)})
                      .code,
                  0);
        ASSERT_TRUE(eventually(8s, [&] { return !popup_named(kavri.state(), "##Tooltip").has_value(); }));
    }

    // The search report, over a finished search.
    kavri.type_request("find pdf files");
    ASSERT_TRUE(kavri.state_is("phase", "Done", 60s)) << kavri.state().dump();
    ASSERT_TRUE(click(kavri.at(), report_button));
    expect_dialog_inside(kavri, "##search-report", "frame-report");
}

// Pixels of the error box's fill, below the request row.
int error_box_pixels(const Pixels& shot, const Geometry& window) {
    constexpr Colour error_fill{42, 20, 28};
    return count_colour(shot, window, 60, 281, 720, 757, error_fill);
}

TEST(DialogsGui, EachRequestShowsNothingOfThePreviousOnesDetailsOrError) {
    require_display();
    testing::TempDir files;
    files.write("quarterly-report.pdf", "%PDF-1.4\n");
    KavriHome home(folder_config(files.path()));
    // A copy of the stand-in's model folder whose answer to the second
    // request lists a folder that is not there, so find fails with a line of its own.
    fs::copy(stand_in_model, home.tmp / "model", fs::copy_options::recursive);
    home.tmp.write("model/scripted-answers.json", R"({"answers": [{"q": "find reports in the archive",
        "text": "find ./Archive -iname '*.pdf'"}]})");
    std::erase_if(home.env, [](const std::string& e) { return e.starts_with("PARLENK_MODEL="); });
    home.env.push_back("PARLENK_MODEL=" + (home.tmp / "model").string());
    Window kavri(home);
    ASSERT_TRUE(kavri.ok());
    auto settled = [&](const std::string& asked) {
        return eventually(60s, [&] {
            const Json state = kavri.state();
            const std::string phase = state.value("phase", "");
            return state.value("last_asked", Json()) == asked && phase != "Asking" && phase != "Searching";
        });
    };
    auto ask = [&](const std::string& request) {
        ASSERT_TRUE(click_request_field(kavri.at()));
        ASSERT_TRUE(key("ctrl+a"));
        ASSERT_TRUE(key("BackSpace"));
        kavri.type_request(request);
        ASSERT_TRUE(settled(request)) << kavri.state().dump();
    };

    // First a mail request, which a file search leaves with its details line.
    ASSERT_NO_FATAL_FAILURE(ask("emails from Orla about the budget"));
    const Json first = kavri.state();
    ASSERT_NE(first.value("details", ""), "") << first.dump();
    // The details open, so the screen shows the first request's line.
    ASSERT_TRUE(click(kavri.at(), search_details_button));
    ASSERT_TRUE(kavri.shot("first-request"));

    // Then a search that fails: its own error, none of the mail details.
    ASSERT_NO_FATAL_FAILURE(ask("find reports in the archive"));
    const Json second = kavri.state();
    EXPECT_EQ(second["phase"], "Error") << second.dump();
    EXPECT_TRUE(second.value("error_detail", "").starts_with("find:")) << second.dump();
    EXPECT_EQ(second["details"], "") << "first: " << first.dump();
    auto shows_error_box = [&](const Pixels& p) { return error_box_pixels(p, kavri.at()) > 2000; };
    auto failed = kavri.shot("second-request", shows_error_box);
    ASSERT_TRUE(failed && shows_error_box(*failed)) << "no error box; see build/gui-dialogs-second-request.png";

    // Then one that finds: neither the details nor the error of those before.
    ASSERT_NO_FATAL_FAILURE(ask("find pdf files"));
    const Json third = kavri.state();
    EXPECT_EQ(third["phase"], "Done") << third.dump();
    EXPECT_EQ(third["details"], "") << "first: " << first.dump();
    EXPECT_EQ(third["error_detail"], "") << "second: " << second.dump();
    auto found = kavri.shot("third-request", [&](const Pixels& p) { return error_box_pixels(p, kavri.at()) == 0; });
    ASSERT_TRUE(found);
    EXPECT_EQ(error_box_pixels(*found, kavri.at()), 0) << "the error box stayed; see build/gui-dialogs-third-request.png";
}

}  // namespace
}  // namespace kavri::ui
