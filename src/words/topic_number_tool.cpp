// The `--normalise-plan` tool: recorded model answers replayed through the
// repairs a live answer gets. A plan is settled against the request; any
// other line gets the time-window repair of a find line.

#include <cstdio>

#include "plan/document_plan.hpp"
#include "words/format_words.hpp"
#include "words/json_lines.hpp"
#include "words/rewrite.hpp"
#include "words/topic_number.hpp"

namespace kavri::topic_number {

namespace {

std::optional<std::string> normalise_one(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& input = *parsed;
    if (!input.contains("query") || !input["query"].is_string() || !input.contains("raw") ||
        !input["raw"].is_string()) {
        return std::nullopt;
    }
    const std::string query = input["query"].get<std::string>();
    const std::string raw = input["raw"].get<std::string>();
    std::vector<std::string> folders;
    if (input.contains("folders") && input["folders"].is_array()) {
        for (const auto& entry : input["folders"]) {
            if (entry.is_string()) folders.push_back(entry.get<std::string>());
        }
    }

    rewrite::RepairedCommand out{raw, {}};
    if (document_plan::starts_plan(raw)) {
        out = format_words::settle_model_plan(raw, query, format_words::folder_test_from_list(std::move(folders)));
    } else if (auto window = rewrite::time_window_from_request(query)) {
        auto repaired = rewrite::enforce_time_window(raw, *window);
        out.command = std::move(repaired.command);
        if (!repaired.notes.empty()) out.notes = {"filename_time"};
    }
    OrderedJson reply = OrderedJson::object();
    reply["line"] = out.command;
    reply["rule"] = out.notes;
    return json::compact(reply);
}

}  // namespace

int run_normalise_plan_tool() { return json_lines::run(stdin, stdout, normalise_one); }

}  // namespace kavri::topic_number
