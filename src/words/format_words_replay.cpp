// The `--format-words` replay tool: recorded requests and model answers run
// through the word rules the window uses, one decision line each.

#include <cstdio>

#include "words/app_words.hpp"
#include "words/format_words_internal.hpp"
#include "words/json_lines.hpp"
#include "words/rewrite.hpp"

namespace kavri::format_words {

namespace {

// {"line", "rules"} for a line (settled when it is a plan), {} for none.
Json replay_line(std::string_view request, const FolderTest& folder, const std::optional<std::string>& line,
                 std::string_view note) {
    // With no line the decision is an empty object; the note leads the rules, and the settling
    // notes follow it.
    if (!line) return Json::object();
    std::vector<std::string> rules{std::string(note)};
    std::string out = *line;
    if (document_plan::is_document_command(out)) {
        auto settled = settle_model_plan(out, request, folder);
        out = std::move(settled.command);
        rules.insert(rules.end(), settled.notes.begin(), settled.notes.end());
    } else if (note != "refusal_asked_again") {
        if (auto window = rewrite::time_window_from_request(request)) {
            auto repaired = rewrite::enforce_time_window(out, *window);
            out = std::move(repaired.command);
            if (!repaired.notes.empty()) rules.emplace_back("filename_time");
        }
    }
    return Json{{"line", out}, {"rules", rules}};
}

// A missing or non-array "folders" gives an empty list, and non-string entries are skipped.
std::vector<std::string> listed_folders(const Json& input) {
    std::vector<std::string> folders;
    if (!input.contains("folders") || !input["folders"].is_array()) return folders;
    for (const auto& entry : input["folders"]) {
        if (entry.is_string()) folders.push_back(entry.get<std::string>());
    }
    return folders;
}

std::optional<Json> replay_one(std::string_view text) {
    auto parsed = json::parse(text);
    // Text that is not a JSON object gives no decision.
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& input = *parsed;
    auto text_at = [&](const char* key) -> std::optional<std::string> {
        if (!input.contains(key) || !input[key].is_string()) return std::nullopt;
        return input[key].get<std::string>();
    };
    const auto query = text_at("query");
    const auto ran = text_at("ran");
    const auto raw = text_at("raw");
    // A record needs a query and either "ran" or "raw"; "ran", a listing that came back empty, is
    // replayed first.
    if (!query || (!ran && !raw)) return std::nullopt;
    const FolderTest folder = folder_test_from_list(listed_folders(input));

    if (ran) return replay_line(*query, folder, plan_from_failed_listing(*ran, *query, folder), "no_names_own_words");

    const auto verdict = app_words::check_refusal_relevance(*raw, *query);
    switch (verdict.kind) {
    case app_words::RefusalRelevance::Kind::nothing: return Json::object();
    case app_words::RefusalRelevance::Kind::line: return replay_line(*query, folder, verdict.text, verdict.note);
    case app_words::RefusalRelevance::Kind::reask: break;
    }
    const auto second = text_at("second");
    // Without a recorded second answer, the decision is the question to ask again and its
    // format-word flag.
    if (!second) return Json{{"ask", verdict.text}, {"format", verdict.format_word}};
    // Format-word re-asks go through retry_plan; the others take a usable command or else the
    // picked answer, with no rules.
    if (verdict.format_word) {
        auto retried = retry_plan(*second, *query, folder);
        if (!retried) return Json::object();
        return replay_line(*query, folder, retried->line, retried->note);
    }
    if (auto usable = app_words::usable_command_from_answer(*second)) {
        return replay_line(*query, folder, *usable, "refusal_asked_again");
    }
    return Json{{"line", app_words::pick_reasked_answer(*raw, *second, *query)}, {"rules", Json::array()}};
}

}  // namespace

// Each input line is replayed and written back as compact JSON; the result is whatever
// json_lines::run returns.
int run_replay_tool() {
    return json_lines::run(stdin, stdout, [](std::string_view line) -> std::optional<std::string> {
        auto decision = replay_one(line);
        if (!decision) return std::nullopt;
        return json::compact(*decision);
    });
}

}  // namespace kavri::format_words
