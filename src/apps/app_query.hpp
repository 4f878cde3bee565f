// Reading a typed request as an application request, word by word with
// fixed word lists and no model: politeness, fillers and the opening verb
// go; an application word ("app", "apps", "programs", "applications") is
// dropped when it only labels the request, or links it to a name before it.
//
//   apps::AppQuery q = apps::parse_app_request("Open the Calculator app");
//   // q.words == {"calculator"}, q.launch_verb, q.launch_article, q.app_word_dropped, q.says_app
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavri::apps {

struct AppQuery {
    std::vector<std::string> words{};  // the name words left, lower-case, in request order
    std::optional<std::vector<std::string>> name{};  // the words before a linked application word
    bool has_path = false;                         // the text holds "/"
    bool launch_verb = false;
    bool launch_article = false;  // a launch verb followed by a, my, an or the
    bool app_word_dropped = false;
    bool file_like = false;  // a word of the text holds ".", "/", "_" or "-" inside it
    bool names_apps = false;
    bool says_app = false;  // the last application word is "app"
    friend bool operator==(const AppQuery&, const AppQuery&) = default;
};

bool is_app_word(std::string_view word);

AppQuery parse_app_request(std::string_view text);

}  // namespace kavri::apps
