// Reading requests as application requests: the table of wordings.
#include "apps/app_query.hpp"

#include <gtest/gtest.h>

using kavri::apps::AppQuery;
using kavri::apps::parse_app_request;

namespace {

using Words = std::vector<std::string>;

// Designated initializers leave every unnamed field of the expected AppQuery at its default, so
// each row also asserts that those flags are off and that those lists are empty.
struct Case {
    const char* text;
    AppQuery want;
};

}  // namespace

TEST(AppQuery, ReadsTheTableOfRequests) {
    // The rows show that an "app" word is not always removed: "zoom apps meeting" and "find notes
    // about the slack app" keep it in words while still setting `names_apps`. Dotted words and
    // even "Wi-Fi" count as file-like. "~/Downloads" has a path but is not file-like, while "open
    // ~/dev/tool" is both. Filler such as "please", "can you", "for me" and "now" leaves nothing
    // behind.
    const std::vector<Case> cases{
        {"Open the Calculator app",
         {.words = {"calculator"}, .launch_verb = true, .launch_article = true, .app_word_dropped = true,
          .names_apps = true, .says_app = true}},
        {"show my apps", {.words = {}, .app_word_dropped = true, .names_apps = true}},
        {"developer apps", {.words = {"developer"}, .app_word_dropped = true, .names_apps = true}},
        {"zoom app", {.words = {"zoom"}, .app_word_dropped = true, .names_apps = true, .says_app = true}},
        {"open slack for me", {.words = {"slack"}, .launch_verb = true}},
        {"can you please launch the photo editing program",
         {.words = {"photo", "editing"}, .launch_verb = true, .launch_article = true, .app_word_dropped = true,
          .names_apps = true, .says_app = true}},
        {"where's safari", {.words = {"safari"}}},
        {"find notes about the slack app",
         {.words = {"notes", "about", "slack", "app"}, .name = Words{"notes", "about", "the", "slack"},
          .names_apps = true, .says_app = true}},
        {"open the app for taxes and receipts",
         {.words = {"for", "taxes", "and", "receipts"}, .launch_verb = true, .launch_article = true,
          .app_word_dropped = true, .names_apps = true, .says_app = true}},
        {"invoice.pdf", {.words = {"invoice", "pdf"}, .file_like = true}},
        {"report.pdf app", {.words = {"report", "pdf", "app"}, .file_like = true, .names_apps = true, .says_app = true}},
        {"~/Downloads", {.words = {"downloads"}, .has_path = true}},
        {"open ~/dev/tool", {.words = {"dev", "tool"}, .has_path = true, .launch_verb = true, .file_like = true}},
        {"can you", {}},
        {"open", {.launch_verb = true}},
        {"please now thanks", {}},
        {"what apps do i have installed on this mac",
         {.words = {}, .app_word_dropped = true, .names_apps = true}},
        {"open the photos app now",
         {.words = {"photos"}, .launch_verb = true, .launch_article = true, .app_word_dropped = true,
          .names_apps = true, .says_app = true}},
        {"apps like slack", {.words = {"like", "slack"}, .app_word_dropped = true, .names_apps = true}},
        {"zoom apps meeting", {.words = {"zoom", "apps", "meeting"}, .names_apps = true}},
        {"Wi-Fi", {.words = {"wi", "fi"}, .file_like = true}},
    };
    // Streaming the text names the failing row, since one loop checks them all.
    for (const Case& c : cases) EXPECT_EQ(parse_app_request(c.text), c.want) << c.text;
}

// "Now" is dropped as a politeness word even as part of "Now Playing", and uppercase "ÉCLAIR"
// comes back lowercased.
TEST(AppQuery, PolitenessGoesEvenInsideAName) {
    EXPECT_EQ(parse_app_request("open Now Playing").words, Words{"playing"});
    EXPECT_EQ(parse_app_request("OPEN ÉCLAIR").words, Words{"éclair"});
}
