// The request row, the main panel, the approval and the file tiles drawn in a
// headless ImGui context. What a frame shows is read from ImGui's text log;
// where a widget sits is found by moving the pointer over the window until
// ImGui reports the widget under it, and clicks are a press and a release.
#include <gtest/gtest.h>

#include "headless_imgui.hpp"

#include <map>
#include <variant>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/app.hpp"
#include "app/file_actions.hpp"
#include "history/history.hpp"
#include "history/usage.hpp"
#include "support/temp_dir.hpp"
#include "ui/approval_panel.hpp"
#include "ui/artwork.hpp"
#include "ui/file_tiles.hpp"
#include "ui/icon.hpp"
#include "ui/main_panel.hpp"
#include "ui/panels.hpp"
#include "ui/request_row.hpp"

namespace kavri::ui {
namespace {

using app::AppPhase;
using namespace std::chrono_literals;

// The four codes are indices into io.KeysDown, and the constructor maps ImGui's Tab, Enter, Escape
// and Space keys to them through io.KeyMap. Setting KeysDown[257] in frame() therefore reaches the
// widgets as ImGuiKey_Enter. The codes must stay distinct and inside the KeysDown array.
constexpr int key_tab = 258, key_enter = 257, key_escape = 256, key_space = 32;

// Chooses what frame() draws: the request row or the main panel.
enum class Draw { Row, Main };

// The clock stands still at the epoch until a test calls advance. Times taken from app.now(), such
// as request_started, allow_at and setup_status_at, move only when a test moves them. The approval
// test steps 399 ms and then 1 ms to find Allow's edge exactly.
struct FixedServices : app::Services {
    FixedClock fixed{std::chrono::system_clock::time_point{}};
    const Clock& clock() const override { return fixed; }
};

// What one frame gives back: the actions the drawn code asked for, and the text that shows()
// searches.
struct Frame {
    app::UiActions ui;
    std::string text;  // everything written this frame, as ImGui logs it
};

using IdPart = std::variant<const char*, int>;

// Every helper draws whole frames and then does what the App does at the end of a frame. A test
// therefore sees the field text and the focus flag as the App would hold them on the next frame.
class Panels : public ::testing::Test {
protected:
    // The display size. widgets() scans x below 520, and its default bottom of 889 matches this
    // height.
    HeadlessImGui imgui{ImVec2(520, 889)};

    Panels() {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyMap[ImGuiKey_Tab] = key_tab;
        io.KeyMap[ImGuiKey_Enter] = key_enter;
        io.KeyMap[ImGuiKey_Escape] = key_escape;
        io.KeyMap[ImGuiKey_Space] = key_space;
        // The App reads its time through this pointer, so calls to services.fixed.advance reach
        // app.now().
        app.services = &services;
        app.display.phase = AppPhase::Idle;
        // Relative result paths are joined to this root: the tile test expects "./notes/n4.txt" to
        // be revealed as "/files/notes/n4.txt".
        app.settings.search_root = "/files";
    }

    // One frame of the row or the panel; `key` is down during it.
    Frame frame(Draw draw, int key = -1, bool cmd_enter = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60;
        // The key is held for this one frame only and is released after Render, so the next frame
        // sees it up.
        if (key >= 0) io.KeysDown[key] = true;
        // Ctrl is held down, and context.cmd_enter_taken tells the row that Ctrl+Enter is handled
        // elsewhere. The Enter test expects no submit in that case.
        io.KeyCtrl = cmd_enter;
        ImGui::NewFrame();
        begin_window();
        // Logging starts inside the window, so every text item the row or panel writes is
        // captured. The buffer is copied out before LogFinish ends the capture.
        ImGui::LogToBuffer();
        Frame out;
        PanelContext context{.cmd_enter_taken = cmd_enter};
        if (draw == Draw::Row) {
            draw_request_row(app, out.ui, context);
        } else {
            draw_main_panel(app, out.ui, context);
        }
        // LogBuffer is internal ImGui state, which is why imgui_internal.h is included.
        out.text = GImGui->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        ImGui::Render();
        if (key >= 0) io.KeysDown[key] = false;
        io.KeyCtrl = false;
        // What the App's end of frame does with the field and the focus.
        if (out.ui.request_text) app.display.request_text = *out.ui.request_text;
        if (out.ui.focus_request) app.dialogs.focus_request = true;
        return out;
    }

    void type(std::string_view text) {
        // The cast to unsigned char keeps bytes above 127 from sign-extending into huge code
        // points. The characters go to whichever widget is active on the next frame.
        for (char c : text) ImGui::GetIO().AddInputCharacter(static_cast<unsigned char>(c));
    }

    // The id ImGui gives a widget drawn under these ID scopes.
    ImGuiID id_of(std::initializer_list<IdPart> scopes, const char* label) {
        // id_of runs its own frame, so the ID stack starts at the same window "T" that the panels
        // draw under. A widget's id depends on every scope pushed above it, so the scopes must
        // match the drawing code exactly, for example {"main-panel", "file-grid", i} for tile i.
        ImGui::NewFrame();
        begin_window();
        for (const IdPart& part : scopes) {
            if (const int* n = std::get_if<int>(&part)) {
                ImGui::PushID(*n);
            } else {
                ImGui::PushID(std::get<const char*>(part));
            }
        }
        ImGuiID id = ImGui::GetID(label);
        // Pops as many scopes as were pushed, leaving the stack balanced before End.
        for (std::size_t i = 0; i < scopes.size(); ++i) ImGui::PopID();
        ImGui::End();
        ImGui::Render();
        return id;
    }

    // Where each widget is: the first point found over it.
    std::map<ImGuiID, ImVec2> widgets(Draw draw, float step = 9, float bottom = 889) {
        // Draws one frame for each grid point, starting at (2, 2). emplace keeps the first hit, so
        // each id maps to the first point found scanning row by row. With step 9 over 520 by 889
        // the grid is 58 × 99 points, which is 5742 frames. Callers pass a larger step or a
        // smaller bottom to scan less.
        std::map<ImGuiID, ImVec2> found;
        for (float y = 2; y < bottom; y += step) {
            for (float x = 2; x < 520; x += step) {
                ImGui::GetIO().MousePos = ImVec2(x, y);
                frame(draw);
                if (GImGui->HoveredId != 0) found.emplace(GImGui->HoveredId, ImVec2(x, y));
            }
        }
        // Moves the pointer off the window and draws once more, so no widget stays hovered into
        // the test's next frame.
        ImGui::GetIO().MousePos = ImVec2(-1, -1);
        frame(draw);
        return found;
    }

    ImVec2 where(Draw draw, ImGuiID id) {
        // A missing widget fails the test but is returned as (-1, -1). A click there lands outside
        // every widget and gives no action instead of crashing.
        auto found = widgets(draw);
        auto it = found.find(id);
        EXPECT_NE(it, found.end()) << "widget not found on screen";
        return it == found.end() ? ImVec2(-1, -1) : it->second;
    }

    // A press and a release at `at`: the actions of both frames.
    app::UiActions click(Draw draw, ImVec2 at, int button = 0) {
        // press_and_release draws one frame with the button down and one with it up, and returns
        // the actions of each. Buttons report on release, so the up frame is the main result.
        // merge then adds whatever the press frame asked for.
        auto [down, up] = press_and_release(at, button, [&] { return frame(draw).ui; });
        ImGui::GetIO().MousePos = ImVec2(-1, -1);
        merge(up, down);
        return up;
    }

    // Flags are or-ed together. Each optional keeps into's value and takes from's only where into
    // has none, so the release frame wins when both frames set one. show_access_intro is not
    // merged, so a click reports it from the release frame only.
    static void merge(app::UiActions& into, const app::UiActions& from) {
        into.submit |= from.submit;
        into.allow |= from.allow;
        into.dont |= from.dont;
        into.cancel_search |= from.cancel_search;
        into.clear_results |= from.clear_results;
        into.toggle_details |= from.toggle_details;
        into.focus_request |= from.focus_request;
        into.open_report |= from.open_report;
        if (!into.request_text) into.request_text = from.request_text;
        if (!into.reveal_result) into.reveal_result = from.reveal_result;
        if (!into.drag_path) into.drag_path = from.drag_path;
    }

    // Declared before app, so services is built first and destroyed last. app.services points to
    // it for the App's whole life.
    FixedServices services;
    app::App app;

private:
    // A full-size, undecorated window at the origin makes widget positions equal screen positions.
    // The fixed name "T" keeps ids the same across frames and in id_of.
    static void begin_window() {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("T", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    }
};

// A plain substring search in the logged text. The log breaks wrapped text into lines, so callers
// that look for a long sentence first turn the newlines into spaces.
bool shows(const Frame& f, std::string_view text) { return f.text.find(text) != std::string::npos; }

// ---- the row's texts ----

TEST(RequestRowTexts, HintsScopeNotesAndFindHoversFollowTheState) {
    // The second flag adds email wording to either hint. The first flag turns the app-or-folder
    // hint into a documents hint.
    EXPECT_EQ(request_hint(false, false), "find an app, or choose a folder for files");
    EXPECT_EQ(request_hint(false, true), "find an app or an email, or choose a folder for files");
    EXPECT_EQ(request_hint(true, false), "find documents about invoices or receipts");
    EXPECT_EQ(request_hint(true, true), "find invoices, or emails from orla about the budget");
    EXPECT_EQ(scope_note(false), "Names, contents and stored credentials · file locations only");
    EXPECT_EQ(scope_note(true),
              "Names, contents and stored credentials · file locations only · Outlook mail, read-only");

    // Each phase: whether the row takes input, and the hover text of a locked Find. SettingUp,
    // Asking and Searching ask the user to wait, AwaitingApproval asks for Allow or cancel, and
    // the other four phases are usable.
    struct Case {
        AppPhase phase;
        bool usable;
        std::string_view hover;
    };
    const Case cases[] = {
        {AppPhase::SettingUp, false, "Wait for the current search to finish."},
        {AppPhase::Idle, true, "Type something to look for."},
        {AppPhase::Asking, false, "Wait for the current search to finish."},
        {AppPhase::Searching, false, "Wait for the current search to finish."},
        {AppPhase::AwaitingApproval, false, "Allow or cancel the pending search first."},
        {AppPhase::Done, true, "Type something to look for."},
        {AppPhase::Blocked, true, "Type something to look for."},
        {AppPhase::Error, true, "Type something to look for."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(request_row_usable(c.phase), c.usable) << app::phase_name(c.phase);
        EXPECT_EQ(find_locked_hover(c.phase, true), c.hover) << app::phase_name(c.phase);
        // When the second argument is false, every phase gives the folder hover instead.
        EXPECT_EQ(find_locked_hover(c.phase, false), "Choose a folder first.") << app::phase_name(c.phase);
    }
}

// ---- the request row ----

class RequestRow : public Panels {
protected:
    // The first frame must consume the flag. A second frame then makes the field active, so that
    // typed characters land in it.
    void focus_field() {
        app.dialogs.focus_request = true;
        frame(Draw::Row);
        EXPECT_FALSE(app.dialogs.focus_request);
        frame(Draw::Row);
    }
};

TEST_F(RequestRow, EnterSubmitsTypedTextButNotBlankTextNorCtrlEnter) {
    focus_field();
    type("   ");
    frame(Draw::Row);
    // A blank field ("   ") is not sent on Enter, but the field asks for the focus again.
    Frame blank = frame(Draw::Row, key_enter);
    EXPECT_FALSE(blank.ui.submit);
    EXPECT_TRUE(blank.ui.focus_request) << "Enter on a blank field keeps the cursor there";

    // frame() copies request_text back into the App, so the field is emptied here before new text
    // is typed.
    app.display.request_text.clear();
    focus_field();
    type("find pdf");
    EXPECT_EQ(frame(Draw::Row).ui.request_text, "find pdf");
    // With Ctrl+Enter taken elsewhere, the Enter key does not submit from the row.
    EXPECT_FALSE(frame(Draw::Row, key_enter, /*cmd_enter=*/true).ui.submit);
    focus_field();
    EXPECT_TRUE(frame(Draw::Row, key_enter).ui.submit);
}

TEST_F(RequestRow, BusyPhasesLockTheFieldAndKeepAFocusRequestForLater) {
    // In each busy phase a pending focus request survives the frame, typed characters give no
    // request_text action, and Enter sends nothing.
    for (AppPhase phase : {AppPhase::SettingUp, AppPhase::Asking, AppPhase::Searching, AppPhase::AwaitingApproval}) {
        app.display.phase = phase;
        app.display.request_text = "find pdf";
        app.dialogs.focus_request = true;
        frame(Draw::Row);
        EXPECT_TRUE(app.dialogs.focus_request) << app::phase_name(phase);
        type("x");
        Frame typed = frame(Draw::Row);
        EXPECT_FALSE(typed.ui.request_text) << app::phase_name(phase);
        EXPECT_FALSE(frame(Draw::Row, key_enter).ui.submit) << app::phase_name(phase);
    }
    app.display.phase = AppPhase::Done;
    frame(Draw::Row);
    // Done is usable, so the kept request is consumed on its first frame.
    EXPECT_FALSE(app.dialogs.focus_request) << "honoured on the first usable frame";
}

TEST_F(RequestRow, FindSubmitsAndTheCrossEmptiesTheField) {
    app.display.request_text = "find pdf";
    const ImGuiID find = id_of({"request-row"}, "Find");
    const ImGuiID cross = id_of({"request-row"}, "clear");
    // Scans only the top 60 pixels with step 6, which is 87 × 10 = 870 frames instead of about
    // 5700, and still covers the row.
    auto found = widgets(Draw::Row, 6, 60);
    ASSERT_TRUE(found.contains(find));
    ASSERT_TRUE(found.contains(cross));
    EXPECT_LT(found[cross].x, found[find].x) << "the cross sits over the field, left of Find";

    app::UiActions clicked = click(Draw::Row, found[find]);
    EXPECT_TRUE(clicked.submit);
    // The cross empties the field, asks for the focus back and sends nothing.
    app::UiActions cleared = click(Draw::Row, found[cross]);
    EXPECT_FALSE(cleared.submit);
    EXPECT_EQ(cleared.request_text, "");
    EXPECT_TRUE(cleared.focus_request);

    // Blank text: Find is locked, a click on it sends nothing.
    app.display.request_text = "  ";
    EXPECT_FALSE(click(Draw::Row, found[find]).submit);
}

TEST_F(RequestRow, ScopeNoteNamesMailOnlyWhenItIsAvailable) {
    Frame plain = frame(Draw::Row);
    EXPECT_TRUE(shows(plain, scope_note(false)));
    EXPECT_FALSE(shows(plain, "Outlook"));
    // Both flags are set before the Outlook clause is expected.
    app.runtime.mail_available = true;
    app.runtime.outlook_installed = true;
    EXPECT_TRUE(shows(frame(Draw::Row), "· Outlook mail, read-only"));
}

// ---- the main panel, phase by phase ----

TEST_F(Panels, EachPhaseShowsItsContent) {
    struct Case {
        AppPhase phase;
        std::vector<std::string_view> shown;
        std::vector<std::string_view> absent;
    };
    // Shared state for every phase. The frozen clock with request_started set to now gives 0.0 s
    // elapsed, hence "Sniffing… · 0.0s".
    app.display.status = "Sniffing…";
    app.window.request_started = app.now();
    app.request.pending_command = "find . -name '*.pdf' && find . -name '*.md'";
    app.display.error_detail = "exit_2";
    const Case cases[] = {
        {AppPhase::SettingUp, {"Sniffing… · 0.0s"}, {"Cancel search", "Clear results"}},
        {AppPhase::Idle,
         {"Search within documents, combine topics, or ask for the newest matches.",
          "Find Word documents about invoices or receipts", "Find the 5 newest notes mentioning budget",
          "Open the Calculator app"},
         {"Clear results"}},
        {AppPhase::Asking, {"Sniffing… · 0.0s"}, {"Cancel search"}},
        {AppPhase::Searching, {"Sniffing… · 0.0s", "Cancel search"}, {"Clear results"}},
        {AppPhase::AwaitingApproval,
         {"Kavri wants to run this:", "find . -name '*.pdf' && find . -name '*.md'", "Don't", "Allow",
          "Esc = Don't · Ctrl+Enter = Allow"},
         {"Clear results"}},
        {AppPhase::Blocked, {"Look blocked", "Sniffing…", "Clear results"}, {"Try the request again."}},
        {AppPhase::Error, {"Sniffing…", "exit_2", "Try the request again."}, {"Clear results", "Retry model setup"}},
        {AppPhase::Done, {"Sniffing…", "Clear results", "Try a specific topic, filename, or subfolder."}, {"Look blocked"}},
    };
    for (const Case& c : cases) {
        app.display.phase = c.phase;
        Frame f = frame(Draw::Main);
        for (std::string_view text : c.shown) EXPECT_TRUE(shows(f, text)) << app::phase_name(c.phase) << ": " << text << "\n" << f.text;
        for (std::string_view text : c.absent) EXPECT_FALSE(shows(f, text)) << app::phase_name(c.phase) << ": " << text;
    }
    // In the Error phase the retry button appears only when the model is managed.
    app.display.phase = AppPhase::Error;
    app.runtime.model_info.managed = true;
    EXPECT_TRUE(shows(frame(Draw::Main), "Retry model setup"));
}

TEST_F(Panels, BlockedFoldersAreNamedAboveFixFileAccess) {
    app.display.phase = AppPhase::Done;
    app.display.status = "Found 2!";
    const std::string sentence = "Kavri was not allowed to open your Desktop and Documents folders, so they were not searched.";
    EXPECT_FALSE(shows(frame(Draw::Main), "Fix file access"));
    app.display.blocked_folders = {"Desktop", "Documents"};
    Frame f = frame(Draw::Main);
    // The log breaks wrapped lines where the sentence wraps.
    for (char& c : f.text) c = c == '\n' ? ' ' : c;
    ASSERT_TRUE(shows(f, sentence)) << f.text;
    ASSERT_TRUE(shows(f, "Fix file access"));
    // The notice must stand before its button in the drawn order.
    EXPECT_LT(f.text.find(sentence), f.text.find("Fix file access"));
    EXPECT_TRUE(click(Draw::Main, where(Draw::Main, id_of({"main-panel"}, "Fix file access"))).show_access_intro);
    // With result tiles the notice stands above them.
    app.display.result_paths = {"a.txt", "b.txt"};
    f = frame(Draw::Main);
    for (char& c : f.text) c = c == '\n' ? ' ' : c;
    EXPECT_TRUE(shows(f, sentence)) << f.text;
    EXPECT_TRUE(shows(f, "Fix file access"));
}

TEST_F(Panels, ProgressAndDownloadTexts) {
    // The elapsed time is shown to one decimal: 3.24 s reads 3.2s. For a 1.50 GB download the note
    // asks for 1.77 GB of free space.
    EXPECT_EQ(progress_label("Sniffing…", 3.24), "Sniffing… · 3.2s");
    EXPECT_EQ(download_note(1'500'000'000), "One-time download: 1.50 GB · allow 1.77 GB of free disk space.");

    app.display.phase = AppPhase::SettingUp;
    app.display.status = "Downloading…";
    app.display.setup_phase = model_update::SetupPhase::Downloading;
    app.display.setup_progress = 1'500'000'000;
    app.runtime.model_info.managed = true;
    // A status stamped now counts as fresh. After 11 s with no newer status, the panel switches to
    // the waiting-for-connection text.
    app.window.setup_status_at = app.now();
    Frame fresh = frame(Draw::Main);
    EXPECT_TRUE(shows(fresh, "One-time download: 1.50 GB"));
    EXPECT_TRUE(shows(fresh, "Pause download"));
    EXPECT_FALSE(shows(fresh, "Waiting for the connection"));
    services.fixed.advance(11s);
    EXPECT_TRUE(shows(frame(Draw::Main), waiting_for_connection_text));
}

TEST_F(Panels, ExamplesFillTheFieldWithoutSending) {
    // Examples are drawn under the "main-panel" scope. A click fills the field and moves the focus
    // there, without submitting.
    const ImGuiID example = id_of({"main-panel"}, "Open the Calculator app");
    app::UiActions clicked = click(Draw::Main, where(Draw::Main, example));
    EXPECT_EQ(clicked.request_text, "Open the Calculator app");
    EXPECT_TRUE(clicked.focus_request);
    EXPECT_FALSE(clicked.submit);
}

TEST_F(Panels, ClearResultsAndCancelSearchGiveTheirActions) {
    // Blocked is a phase that offers Clear results, and Searching is the phase that offers Cancel
    // search, as the phase table shows.
    app.display.phase = AppPhase::Blocked;
    EXPECT_TRUE(click(Draw::Main, where(Draw::Main, id_of({"main-panel"}, "Clear results"))).clear_results);
    app.display.phase = AppPhase::Searching;
    EXPECT_TRUE(click(Draw::Main, where(Draw::Main, id_of({"main-panel"}, "Cancel search"))).cancel_search);
}

TEST_F(Panels, ReportButtonWaitsForAFinishedFileSearch) {
    const ImGuiID report = id_of({"main-panel"}, "Report this search…");

    // Nothing searched yet: disabled.
    app.display.phase = AppPhase::Idle;
    // report_ready and the phase together decide the button. It is enabled only when a search has
    // finished and can still be reported.
    app.display.report_ready = false;
    EXPECT_FALSE(click(Draw::Main, where(Draw::Main, report)).open_report);

    // A tracked search still running: disabled; once it ended: enabled.
    app.display.report_ready = true;
    app.display.phase = AppPhase::Searching;
    EXPECT_FALSE(click(Draw::Main, where(Draw::Main, report)).open_report);
    app.display.phase = AppPhase::Done;
    app.display.result_paths = {"/files/a.pdf"};
    app.display.result_labels = {"a.pdf"};
    EXPECT_TRUE(click(Draw::Main, where(Draw::Main, report)).open_report);

    // Ended, but nothing of it can be reported (the history was deleted): disabled.
    app.display.report_ready = false;
    EXPECT_FALSE(click(Draw::Main, where(Draw::Main, report)).open_report);
    app.display.report_ready = true;

    // Never after a mail request.
    app.request.mail_request = true;
    EXPECT_FALSE(shows(frame(Draw::Main), "Report this search…"));
}

// ---- the approval ----

class Approval : public Panels {
protected:
    Approval() {
        app.display.phase = AppPhase::AwaitingApproval;
        app.request.pending_command = "find . -name a && find . -name b";
        // allow_at is set relative to the frozen clock. The lock test finds Allow still locked 399
        // ms later and open at 400 ms.
        app.window.allow_at = app.now() + app::allow_delay;
        // Cleared so that the first frame moves the focus to Don't.
        app.dialogs.approval_focus_done = false;
    }
};

TEST_F(Approval, AllowStaysLockedUntilAllowAt) {
    const ImGuiID allow = id_of({"main-panel", "approval"}, "Allow");
    // Found while usable, then locked again for the test.
    const auto later = app.window.allow_at;
    // allow_at is moved to now so Allow is usable while it is located, then restored, so the
    // clicks below meet the lock.
    app.window.allow_at = app.now();
    const ImVec2 at = where(Draw::Main, allow);
    app.window.allow_at = later;

    services.fixed.advance(399ms);
    EXPECT_FALSE(click(Draw::Main, at).allow) << "399 ms after showing";
    // Unlocked exactly at allow_at, so the check includes equality.
    services.fixed.advance(1ms);
    EXPECT_TRUE(click(Draw::Main, at).allow) << "at allow_at";
}

TEST_F(Approval, FocusGoesToDontOnceAndSpaceDeclines) {
    // The first frame moves keyboard focus to Don't and sets the flag. Space then activates the
    // focused button.
    frame(Draw::Main);
    EXPECT_TRUE(app.dialogs.approval_focus_done);
    EXPECT_EQ(GImGui->NavId, id_of({"main-panel", "approval"}, "Don't"));
    Frame space = frame(Draw::Main, key_space);
    EXPECT_TRUE(space.ui.dont);
    EXPECT_FALSE(space.ui.allow);

    // Moved elsewhere, the focus is not pulled back while the flag holds.
    GImGui->NavId = 0;
    frame(Draw::Main);
    EXPECT_NE(GImGui->NavId, id_of({"main-panel", "approval"}, "Don't"));
    EXPECT_FALSE(frame(Draw::Main, key_space).ui.dont);
}

TEST_F(Approval, DontClickDeclinesAndAMissingCommandStillOffersBothButtons) {
    // With no pending command, both buttons are still drawn, and Don't still declines.
    app.request.pending_command.reset();
    Frame f = frame(Draw::Main);
    EXPECT_TRUE(shows(f, "Don't"));
    EXPECT_TRUE(shows(f, "Allow"));
    const ImGuiID dont = id_of({"main-panel", "approval"}, "Don't");
    app::UiActions clicked = click(Draw::Main, where(Draw::Main, dont));
    EXPECT_TRUE(clicked.dont);
    EXPECT_FALSE(clicked.allow);
}

// ---- the file tiles ----

TEST(FileTileWords, ExtensionLabelsKindsDurationsAndFolders) {
    struct Case {
        std::string_view name;
        std::string_view label;
        FileKind kind;
    };
    // A leading dot (".env") still gives a label, and a name with no extension ("README") gives
    // "FILE", as does "notes.markdown". The letter case of the extension does not matter
    // ("photo.JPG").
    const Case cases[] = {
        {"notes.markdown", "FILE", FileKind::Other}, {".env", "ENV", FileKind::Other},
        {"archive.7z", "7Z", FileKind::Archive},     {"photo.JPG", "JPG", FileKind::Image},
        {"report.pdf", "PDF", FileKind::Pdf},        {"clip.m2ts", "M2TS", FileKind::Video},
        {"budget.xlsx", "XLSX", FileKind::Spreadsheet}, {"talk.key", "KEY", FileKind::Slides},
        {"song.flac", "FLAC", FileKind::Audio},      {"letter.pages", "PAGES", FileKind::Document},
        {"README", "FILE", FileKind::Other},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(extension_label(c.name), c.label) << c.name;
        EXPECT_EQ(kind_of_label(extension_label(c.name)), c.kind) << c.name;
    }
    // From these cases: hours appear from 3600 s up, 59.5 s rounds up to 1:00, and negative
    // durations show 0:00.
    EXPECT_EQ(format_duration(3725.4), "1:02:05");
    EXPECT_EQ(format_duration(59.5), "1:00");
    EXPECT_EQ(format_duration(247), "4:07");
    EXPECT_EQ(format_duration(-3), "0:00");
    // The folder line is the file's folder relative to the root. A file in the root itself, or one
    // outside the root, shows ".".
    EXPECT_EQ(folder_line("/Users/x/Docs/a.txt", std::filesystem::path("/Users/x/Docs")), ".");
    EXPECT_EQ(folder_line("/Users/x/Docs/2024/q1/a.txt", std::filesystem::path("/Users/x/Docs")), "2024/q1");
    EXPECT_EQ(folder_line("/elsewhere/a.txt", std::filesystem::path("/Users/x/Docs")), ".");
}

TEST(FileTileWords, EachKindHasItsOwnEmbeddedPicture) {
    const std::pair<FileKind, std::string_view> kinds[] = {
        {FileKind::Pdf, "file-pdf"},         {FileKind::Document, "file-word"}, {FileKind::Spreadsheet, "file-sheet"},
        {FileKind::Slides, "file-slides"},   {FileKind::Image, "file-image"},   {FileKind::Video, "file-video"},
        {FileKind::Audio, "file-audio"},     {FileKind::Archive, "file-archive"}, {FileKind::Other, "file-other"},
    };
    // Each kind's icon id is "kavri-" followed by its texture name, and its embedded PNG decodes
    // at 168 by 168.
    for (const auto& [kind, texture] : kinds) {
        const std::string_view id = kind_icon_id(kind);
        EXPECT_EQ(id, "kavri-" + std::string(texture));
        const std::optional<artwork::Picture> picture = artwork::picture(id);
        ASSERT_TRUE(picture) << id;
        EXPECT_EQ(picture->texture_name, texture);
        const auto decoded = decode_image(picture->png);
        ASSERT_TRUE(decoded) << id;
        EXPECT_EQ(decoded->width, 168) << id;
        EXPECT_EQ(decoded->height, 168) << id;
    }
}

TEST(FileTileWords, TilesAreCappedAtEightyAndJoinedToTheFolder) {
    std::vector<std::string> paths;
    for (int i = 0; i < 81; ++i) paths.push_back("./sub/f" + std::to_string(i) + ".txt");
    paths[1] = "/abs/x.pdf";
    // From 81 paths, 80 become tiles and 1 is counted as hidden. The relative "./sub/f0.txt" is
    // joined to "/r", while the absolute path is kept. The labels come from the first list where
    // it has an entry, otherwise from the second list, otherwise "".
    TileItems tiles = result_display_path(paths, {"first label"}, {"", "preview of x"}, std::filesystem::path("/r"));
    ASSERT_EQ(tiles.items.size(), 80u);
    EXPECT_EQ(tiles.hidden, 1u);
    EXPECT_EQ(tiles.items[0].full_path, "/r/sub/f0.txt");
    EXPECT_EQ(tiles.items[0].label, "first label");
    EXPECT_EQ(tiles.items[1].full_path, "/abs/x.pdf");
    EXPECT_EQ(tiles.items[1].label, "preview of x");
    EXPECT_EQ(tiles.items[2].label, "");
}

class Tiles : public Panels {
protected:
    // Puts the App in Done with n relative paths under ./notes, so that tiles are drawn.
    void results(int n) {
        app.display.phase = AppPhase::Done;
        app.display.status = "Found " + std::to_string(n) + "!";
        app.request.last_asked = "find notes";
        app.display.result_paths.clear();
        for (int i = 0; i < n; ++i) app.display.result_paths.push_back("./notes/n" + std::to_string(i) + ".txt");
    }
    // Tile i's id sits under the grid's scope and its index.
    ImGuiID tile(int i) { return id_of({"main-panel", "file-grid", i}, "tile"); }
};

TEST_F(Tiles, EightyOneResultsShowEightyTilesAndOneMore) {
    results(81);
    Frame f = frame(Draw::Main);
    EXPECT_TRUE(shows(f, "Found 81!"));
    // 81 results exceed the cap of 80 by one, so the panel shows "…and 1 more". At exactly 80
    // nothing extra is shown.
    EXPECT_TRUE(shows(f, "…and 1 more"));
    results(80);
    EXPECT_FALSE(shows(frame(Draw::Main), "more"));
}

TEST_F(Tiles, ThreeTilesToARowAndClicksRevealDragsDrag) {
    results(5);
    // Step 12 down to 400 pixels reaches both tile rows at far fewer frames than a full scan.
    auto found = widgets(Draw::Main, 12, 400);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(found.contains(tile(i))) << "tile " << i;
    const float row1 = found[tile(0)].y;
    EXPECT_EQ(found[tile(1)].y, row1);
    EXPECT_EQ(found[tile(2)].y, row1);
    // Three tiles share the first row. The fourth starts a row more than 100 pixels lower.
    EXPECT_GT(found[tile(3)].y, row1 + 100);
    EXPECT_EQ(found[tile(4)].y, found[tile(3)].y);
    EXPECT_LT(found[tile(0)].x, found[tile(1)].x);
    EXPECT_LT(found[tile(1)].x, found[tile(2)].x);

    app::UiActions clicked = click(Draw::Main, found[tile(4)]);
    // A click reveals the tile's path, joined to the search root "/files".
    EXPECT_EQ(clicked.reveal_result, "/files/notes/n4.txt");
    EXPECT_FALSE(clicked.drag_path);

    // Press, move past the drag threshold, release: a drag, no click.
    ImGuiIO& io = ImGui::GetIO();
    // One frame hovering the tile, one with the button down, then a 40-pixel move. That is well
    // past ImGui's default drag threshold, so the move frame reports a drag.
    io.MousePos = found[tile(1)];
    frame(Draw::Main);
    io.MouseDown[0] = true;
    frame(Draw::Main);
    io.MousePos.x += 40;
    app::UiActions dragged = frame(Draw::Main).ui;
    io.MouseDown[0] = false;
    app::UiActions released = frame(Draw::Main).ui;
    EXPECT_EQ(dragged.drag_path, "/files/notes/n1.txt");
    EXPECT_FALSE(released.reveal_result) << "the drag's release is no click";
}

TEST_F(Tiles, AFailedDragIsToldAboveTheTilesOtherNoticesAreNot) {
    results(2);
    // Only a notice of the DragFailed kind is shown above the tiles. The same words set without
    // that kind are not shown.
    app.display.notice.set(std::string(app::drag_failed_text), app::NoticeKind::DragFailed);
    EXPECT_TRUE(shows(frame(Draw::Main), app::drag_failed_text));
    app.display.notice = "History deleted.";
    EXPECT_FALSE(shows(frame(Draw::Main), "History deleted."));
    app.display.notice = std::string(app::drag_failed_text);
    EXPECT_FALSE(shows(frame(Draw::Main), app::drag_failed_text)) << "the same words without their kind";
}

TEST_F(Tiles, ActionRowOffersDetailsOnlyWithASearchLine) {
    results(2);
    EXPECT_FALSE(shows(frame(Draw::Main), "Search details"));
    // The "Search details" button appears only once a search line is set. Opening the details
    // shows that line.
    app.request.mail_search_line = "unsupported:not_a_file_search";
    EXPECT_TRUE(shows(frame(Draw::Main), "Search details"));
    const ImGuiID details = id_of({"main-panel"}, "Search details");
    EXPECT_TRUE(click(Draw::Main, where(Draw::Main, details)).toggle_details);
    app.display.details_open = true;
    EXPECT_TRUE(shows(frame(Draw::Main), "unsupported:not_a_file_search"));
}

}  // namespace
}  // namespace kavri::ui
