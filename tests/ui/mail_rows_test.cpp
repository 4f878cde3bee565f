// Mail rows and the mail view drawn in a headless ImGui context: their
// texts (read from ImGui's text log), where rows sit (found by moving the
// pointer until ImGui reports the row under it), clicks, double clicks,
// the menu and the possible-match list.
#include <gtest/gtest.h>

#include "headless_imgui.hpp"

#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/app.hpp"
#include "mail/outlook_open.hpp"
#include "mail/store_records.hpp"
#include "support/scoped_tz.hpp"
#include "ui/mail_rows.hpp"
#include "ui/panels.hpp"

namespace kavri::ui {
namespace {

using app::AppPhase;
using mail_client::Hit;

// Builds a store entry id from the known prefix with only the byte at index 48 set, so each
// distinct `last_byte` gives a distinct id text, and a row whose id comes from here can be opened
// in Outlook.
std::string entry_text(std::uint8_t last_byte) {
    hxstore::EntryId id{};
    std::copy(hxstore::ENTRY_ID_PREFIX.begin(), hxstore::ENTRY_ID_PREFIX.end(), id.begin());
    id[48] = last_byte;
    return hxstore::entry_id_text(id);
}

// Every hit made here has the same sender and date. The account defaults to 1, which is why
// opening the first fixture row expects account 1 in its open request.
Hit hit(std::string id, std::string subject, std::optional<std::uint32_t> account = 1) {
    return Hit{.id = std::move(id), .subject = std::move(subject), .sender_name = "Orla Byrne",
               .sender = "orla@example.com", .sent_unix = 1741089600, .folder = "Inbox", .account = account};
}

// ---- texts ----

TEST(MailRowWords, SubjectSenderDateAndFolder) {
    // Pins the zone so the dates below come out the same on any machine. A `sent_unix` of 0 still
    // prints as a date (Jan 1, 1970); only a missing value prints "Date not known".
    testing::ScopedTz tz("UTC0");
    struct Case {
        const char* what;
        Hit hit;
        MailRowText expected;
    };
    // The cases check that blanks are trimmed from subject, name and address. A name and an
    // address together read "Name <address>", and either one alone stands by itself. A subject of
    // only whitespace becomes "(no subject)".
    const Case cases[] = {
        {"all present", {"m:1", "  Budget  ", " Orla ", " orla@x.ie ", 1741089600, "Inbox", {}},
         {"Budget", "Orla <orla@x.ie>", "Mar 4, 2025, Inbox"}},
        {"blank subject, name only", {"m:1", " \t", "Orla", "", 0, "Sent", {}},
         {"(no subject)", "Orla", "Jan 1, 1970, Sent"}},
        {"address only, no date", {"m:1", "x", "", "a@b.c", std::nullopt, "Inbox", {}},
         {"x", "a@b.c", "Date not known, Inbox"}},
        {"no sender", {"m:1", "x", " ", "", std::nullopt, "Folder not known", {}},
         {"x", "", "Date not known, Folder not known"}},
    };
    for (const Case& c : cases) {
        const MailRowText got = mail_row_text(c.hit);
        EXPECT_EQ(got.subject, c.expected.subject) << c.what;
        EXPECT_EQ(got.sender, c.expected.sender) << c.what;
        EXPECT_EQ(got.date_folder, c.expected.date_folder) << c.what;
    }
    // Local time decides the day.
    testing::ScopedTz ahead("XXX-11");
    // 1741089600 is noon UTC on Mar 4, 2025. That is 23:00 the same day at UTC+11 ("XXX-11" in
    // POSIX form), so the day stays the 4th, while fourteen hours later it has passed local
    // midnight.
    EXPECT_EQ(mail_row_text(hit("m:1", "x")).date_folder, "Mar 4, 2025, Inbox");
    Hit late = hit("m:1", "x");
    late.sent_unix = 1741089600 + 14 * 3600;  // 14:00 UTC is the next day at UTC+11
    EXPECT_EQ(mail_row_text(late).date_folder, "Mar 5, 2025, Inbox");
}

TEST(MailRowWords, IconsBadgesAndTheListNote) {
    // Only the exact folder name "Sent" gets the sent icon. "Sent Items" and lower-case "sent"
    // fall back to the inbox icon.
    EXPECT_EQ(mail_folder_icon("Sent"), "kavri-mail-sent");
    EXPECT_EQ(mail_folder_icon("Sent Items"), "kavri-mail-inbox");
    EXPECT_EQ(mail_folder_icon("sent"), "kavri-mail-inbox");
    // The two flags after the hit read as "mentions this person" and "sent to this person". Each
    // combination adds its own wording before the shared "sender does not match".
    EXPECT_EQ(related_badge({hit("m:1", "x"), true, true}),
              "Mentions this person and was sent to them; sender does not match");
    EXPECT_EQ(related_badge({hit("m:1", "x"), true, false}), "Mentions this person; sender does not match");
    EXPECT_EQ(related_badge({hit("m:1", "x"), false, true}), "Sent to this person; sender does not match");
    EXPECT_EQ(possible_matches_note(12, 40), "Showing 12 of 40 possible matches. Scroll this list to see more.");
}

// ---- drawing ----

constexpr float view_width = 450, view_height = 889;

// Services whose clock is fixed at the epoch, so anything the panel draws relative to now stays
// the same from run to run.
struct FixedServices : app::Services {
    FixedClock fixed{std::chrono::system_clock::time_point{}};
    const Clock& clock() const override { return fixed; }
};

// What one drawn frame yields: the actions the panel asked for and the text ImGui logged while
// drawing it.
struct Frame {
    app::UiActions ui;
    std::string text;
};

// Draws the real main panel in a headless context and finds widgets by moving the pointer and
// reading ImGui's hovered id. Most helpers draw a frame on each call, so they also advance ImGui's
// state.
class MailView : public ::testing::Test {
protected:
    HeadlessImGui imgui{ImVec2(view_width, view_height)};

    // Two hits: the first has a store entry id and opens. The second has an own-key id, an empty
    // subject, no name and no date, so it shows "(no subject)" and "Date not known".
    MailView() {
        app.services = &services;
        app.display.phase = AppPhase::Done;
        app.display.status = "Found 2 emails.";
        app.request.mail_request = true;
        app.request.mail_search_line = "mailsearch {}";
        mail_client::Found found;
        found.hits = {hit(entry_text(1), "Budget for March"), hit("m:own-key", "")};
        found.hits[1].sender_name = "";
        found.hits[1].sent_unix.reset();
        found.matched = 2;
        app.display.mail_outcome = found;
    }

    Frame frame() {
        ImGuiIO& io = ImGui::GetIO();
        // A fixed frame time keeps ImGui's timing, and so double-click detection, the same on
        // every run.
        io.DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("T", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        // Logging starts before the panel is drawn, and the buffer is read before LogFinish ends
        // the log.
        ImGui::LogToBuffer();
        Frame out;
        PanelContext context;
        draw_main_panel(app, out.ui, context);
        // The end of a tooltip or popup window ends the log: frames that
        // show one are read through their windows instead.
        out.text = GImGui->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        ImGui::Render();
        return out;
    }

    // The widgets down the left part of the view, top to bottom: where the
    // pointer first found each, and whether it sits in the possible-match list.
    struct Spot {
        ImGuiID id;
        ImVec2 at;
        bool in_list;
    };
    // Samples every 4 points down column x, one frame each. It records the first point where each
    // hovered id appears, pushed 2 points lower so it sits inside the widget.
    std::vector<Spot> spots(float x = 30) {
        std::vector<Spot> found;
        for (float y = 2; y < view_height; y += 4) {
            ImGui::GetIO().MousePos = ImVec2(x, y);
            frame();
            const ImGuiID id = GImGui->HoveredId;
            if (id == 0 || std::ranges::any_of(found, [&](const Spot& s) { return s.id == id; })) continue;
            const bool in_list = (GImGui->HoveredWindow->Flags & ImGuiWindowFlags_ChildWindow) != 0;
            found.push_back({id, ImVec2(x, y + 2), in_list});
        }
        // Parks the pointer outside the view and draws once more, so nothing carries a hover into
        // the next step.
        ImGui::GetIO().MousePos = ImVec2(-1, -1);
        frame();
        return found;
    }

    // The id of a row of the matches.
    ImGuiID row_id(int i) {
        // Rebuilds the row's id from the same id stack the panel pushes ("T", "main-panel",
        // "mail-rows", index, "mail-row"). If the panel's pushes change, `row_at` no longer finds
        // the row.
        ImGui::NewFrame();
        ImGui::Begin("T");
        ImGui::PushID("main-panel");
        ImGui::PushID("mail-rows");
        ImGui::PushID(i);
        const ImGuiID id = ImGui::GetID("mail-row");
        ImGui::PopID();
        ImGui::PopID();
        ImGui::PopID();
        ImGui::End();
        ImGui::Render();
        return id;
    }

    ImVec2 row_at(int i) {
        const ImGuiID id = row_id(i);
        for (const Spot& s : spots()) {
            if (s.id == id) return s.at;
        }
        // A row that is never hovered fails the test but still returns a point outside the view,
        // so the caller's clicks hit nothing.
        ADD_FAILURE() << "row " << i << " not on screen";
        return ImVec2(-1, -1);
    }

    // The window of the open tooltip, none when no tooltip shows.
    static ImGuiWindow* tooltip() {
        // Only a tooltip window that is active this frame counts; ImGui keeps old tooltip windows
        // around inactive.
        for (ImGuiWindow* w : GImGui->Windows) {
            if ((w->Flags & ImGuiWindowFlags_Tooltip) && w->Active) return w;
        }
        return nullptr;
    }

    // The items of the open menu, found by moving the pointer down it; and
    // whether the item with a label is among them.
    std::vector<ImGuiID> menu_items(ImVec2* second_item = nullptr) {
        std::vector<ImGuiID> items;
        // Two frames before measuring, because the popup's position and size are only final on the
        // second.
        frame();  // a new popup takes its full size on its second frame
        frame();
        if (GImGui->OpenPopupStack.empty() || GImGui->OpenPopupStack.back().Window == nullptr) return items;
        const ImGuiWindow* popup = GImGui->OpenPopupStack.back().Window;
        const ImVec2 pos = popup->Pos, size = popup->Size;
        // Sweeps down the popup's middle in 2-point steps. The second distinct item found gives
        // the point that the menu test later clicks to copy the subject.
        for (float y = pos.y + 1; y < pos.y + size.y; y += 2) {
            ImGui::GetIO().MousePos = ImVec2(pos.x + size.x / 2, y);
            frame();
            const ImGuiID id = GImGui->HoveredId;
            if (id == 0 || std::ranges::find(items, id) != items.end()) continue;
            items.push_back(id);
            if (items.size() == 2 && second_item) *second_item = ImVec2(pos.x + size.x / 2, y + 3);
        }
        return items;
    }
    static ImGuiID menu_item_id(const char* label) {
        // Labels are hashed in the popup window's own id stack, so these ids equal the hovered ids
        // only for items drawn at the popup's top level.
        return GImGui->OpenPopupStack.back().Window->GetID(label);
    }

    // The list window of the possible matches drawn last frame.
    ImGuiWindow* possible_list() {
        // Takes the first active child window directly under "T" to be the possible-match list;
        // another child there would be returned instead.
        for (ImGuiWindow* w : GImGui->Windows) {
            if ((w->Flags & ImGuiWindowFlags_ChildWindow) && w->Active && w->ParentWindow &&
                std::string_view(w->ParentWindow->Name) == "T") {
                return w;
            }
        }
        return nullptr;
    }

    // A press and a release at `at`, with `button`: the actions of every frame.
    app::UiActions click(ImVec2 at, int button = 0) {
        // The open request may come on the press or on the release frame, so the two frames'
        // actions are merged, with the release frame taking precedence for `open_mail`.
        auto [down, up] = press_and_release(at, button, [&] { return frame().ui; });
        if (!up.open_mail) up.open_mail = down.open_mail;
        up.open_outlook |= down.open_outlook;
        return up;
    }

    // `app` keeps a pointer to `services`; declared earlier, `services` is destroyed after `app`.
    FixedServices services;
    app::App app;
};

bool shows(const Frame& f, std::string_view text) { return f.text.find(text) != std::string::npos; }

TEST_F(MailView, RowsShowSubjectSenderDateAndTheActionRow) {
    testing::ScopedTz tz("UTC0");
    Frame f = frame();
    for (const char* text : {"Found 2 emails.", "Open Outlook", "Search details", "Clear results", "Budget for March",
                             "Orla Byrne <orla@example.com>", "Mar 4, 2025, Inbox", "(no subject)",
                             "Date not known, Inbox"}) {
        EXPECT_TRUE(shows(f, text)) << text;
    }
    // No hit is undetermined, so no coverage warning shows.
    EXPECT_FALSE(shows(f, "Partial email coverage")) << "everything was judged";
    app.display.hint = "Searched the last 30 days.";
    app.display.mail_outcome->undetermined = 1;
    // With the details closed, the partial-coverage note takes the place of the hint. With the
    // details open, the hint shows and the note does not.
    EXPECT_TRUE(shows(frame(), "Partial email coverage · see Search details"));
    EXPECT_FALSE(shows(frame(), "Searched the last 30 days."));
    app.display.details_open = true;
    f = frame();
    EXPECT_TRUE(shows(f, "Searched the last 30 days.")) << "with the details open the hint is the note";
    EXPECT_FALSE(shows(f, "Partial email coverage"));
}

TEST_F(MailView, OnlyOpenableRowsOpenAndTheirHoversSaySo) {
    // Rows are drawn in hit order, so the openable first row lies above the second.
    const ImVec2 good = row_at(0), other = row_at(1);
    ASSERT_LT(good.y, other.y);

    // The hover texts differ in length: the tooltip's width tells them apart.
    ImGui::GetIO().MousePos = good;
    frame();
    ASSERT_NE(tooltip(), nullptr);
    const float open_width = tooltip()->Size.x;
    EXPECT_EQ(click(good).open_mail, (app::MailOpenRequest{entry_text(1), 1}));
    EXPECT_EQ(mail_row_hover(app.display.mail_outcome->hits[0]), "Open in Outlook");

    ImGui::GetIO().MousePos = other;
    frame();
    ASSERT_NE(tooltip(), nullptr);
    // The second row's explanation is much longer than "Open in Outlook", so its tooltip is wider
    // by more than 50 points.
    EXPECT_GT(tooltip()->Size.x, open_width + 50);
    EXPECT_EQ(mail_row_hover(app.display.mail_outcome->hits[1]),
              "Kavri cannot open this one in Outlook directly. Use Open Outlook above and find it there.");
    app::UiActions clicked = click(other);
    EXPECT_FALSE(clicked.open_mail);
    EXPECT_FALSE(clicked.open_outlook);

    // At x = 30 the first widget down the view is the action row's Open Outlook.
    EXPECT_TRUE(click(spots().front().at).open_outlook) << "the first widget is Open Outlook";
}

TEST_F(MailView, ADoubleClickOpensOnce) {
    const ImVec2 at = row_at(0);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    frame();
    int opens = 0;
    // Six frames at 1/60 s each stay well inside ImGui's default double-click time. Only one open
    // across three presses shows that repeated clicks on a row do not open it again.
    for (int press = 0; press < 3; ++press) {  // a triple click
        io.MouseDown[0] = true;
        opens += frame().ui.open_mail.has_value();
        io.MouseDown[0] = false;
        opens += frame().ui.open_mail.has_value();
    }
    EXPECT_EQ(opens, 1);
}

TEST_F(MailView, MenusOfferOpeningOnlyWhereARowOpensAndCopyTheStoredTexts) {
    using Ids = std::vector<ImGuiID>;
    const ImVec2 good = row_at(0), other = row_at(1);
    // Button 1 is the right button, which opens the row's menu.
    click(good, 1);
    Ids items = menu_items();
    EXPECT_EQ(items, (Ids{menu_item_id("Open in Outlook"), menu_item_id("Open Outlook"), menu_item_id("Copy subject"),
                          menu_item_id("Copy sender")}));
    // A click in the bottom-right corner lies outside the menu, and the menu must close before the
    // next one opens.
    click(ImVec2(view_width - 5, view_height - 5));  // outside the menu: it closes
    ASSERT_TRUE(GImGui->OpenPopupStack.empty());

    click(other, 1);
    ImVec2 copy_subject;
    items = menu_items(&copy_subject);
    EXPECT_EQ(items, (Ids{menu_item_id("Open Outlook"), menu_item_id("Copy subject"), menu_item_id("Copy sender")}));
    // "Copy subject" copies the stored subject, here empty, not "(no subject)".
    ImGui::SetClipboardText("before");
    click(copy_subject);
    EXPECT_STREQ(ImGui::GetClipboardText(), "");
    EXPECT_TRUE(GImGui->OpenPopupStack.empty()) << "the menu closes";
}

TEST_F(MailView, PossibleMatchesScrollInTheirOwnListAndRelatedEmailsCarryBadges) {
    mail_client::Found& found = *app.display.mail_outcome;
    // Twelve possible hits out of 40 in total, with one related email flagged as mentioning the
    // person.
    for (int i = 0; i < 12; ++i) found.possible.hits.push_back(hit("m:p" + std::to_string(i), "Maybe " + std::to_string(i)));
    found.possible.total = 40;
    found.alternatives.hits = {{hit(entry_text(9), "From a colleague"), true, false}};
    app.runtime.job_generation = 3;
    // One frame lets the list window come into being before the frame whose text and windows are
    // checked.
    frame();
    Frame f = frame();
    EXPECT_TRUE(shows(f, "Possible matches: topic not confirmed"));
    EXPECT_TRUE(shows(f, "Showing 12 of 40 possible matches. Scroll this list to see more."));
    EXPECT_TRUE(shows(f, "Possible match: topic could not be confirmed"));
    EXPECT_TRUE(shows(f, "Related emails: sender does not match"));
    EXPECT_TRUE(shows(f, "Mentions this person; sender does not match"));

    ImGuiWindow* list = possible_list();
    ASSERT_NE(list, nullptr);
    EXPECT_LE(list->Size.y, possible_list_height);
    EXPECT_GT(list->ScrollMax.y, 0) << "twelve rows do not fit in 260 points";
    // Scrolls the list by hand, so the reset below can be seen to happen.
    ImGui::SetScrollY(list, 200);
    frame();
    EXPECT_GT(possible_list()->Scroll.y, 0);

    // Rows inside the list open like any other; the possible ones here cannot.
    const auto spots_now = spots();
    const auto in_list = std::ranges::find_if(spots_now, [](const Spot& s) { return s.in_list; });
    ASSERT_NE(in_list, spots_now.end());
    EXPECT_FALSE(click(in_list->at).open_mail);

    // A new job generation counts as a new search, and the list's scroll goes back to 0.
    app.runtime.job_generation = 4;  // a new search
    frame();
    EXPECT_EQ(possible_list()->Scroll.y, 0) << "a new search starts the list at its top";
}

TEST_F(MailView, AnEmptyMailAnswerAdvisesOrOffersOutlook) {
    // An outcome with no hits gives the search advice and no Open Outlook button. With no outcome
    // at all, the view offers Open Outlook instead.
    app.display.mail_outcome->hits.clear();  // an outcome with nothing in it
    Frame f = frame();
    EXPECT_TRUE(shows(f, "Try a sender, words from the subject, or a shorter time."));
    EXPECT_FALSE(shows(f, "Open Outlook"));

    app.display.mail_outcome.reset();  // the mail search gave no outcome at all
    f = frame();
    EXPECT_FALSE(shows(f, "Try a sender"));
    EXPECT_TRUE(shows(f, "Open Outlook"));
    // The advice is centred: the pointer goes down the middle.
    bool asked = false;
    // The advice and its button are centred, so the sweep runs down the middle of the view and
    // every widget found there is clicked.
    for (const Spot& s : spots(view_width / 2)) asked |= click(s.at).open_outlook;
    EXPECT_TRUE(asked) << "the empty view's Open Outlook brings Outlook forward";
}

}  // namespace
}  // namespace kavri::ui
