// Scoring index records against a request's name words, ranking them, the
// keep rules of the request flow, the category lookup, and the application
// search and live suggestions over one record list. Pure: the list is read,
// never changed, and no lock is taken here.
//
//   std::vector<apps::RankedRow> rows = apps::rank_apps(*records, {"sla"}, 80);  // Slack scores 90
//   apps::AppMatches m = apps::search_records(*records, "open the calculator app");
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/app_record.hpp"

namespace kavri::apps {

struct RankedRow {
    std::uint32_t score = 0;  // 0, 55, 70, 80, 90 or 100
    AppRecord record;
};

bool is_file_noun(std::string_view word);

std::uint32_t name_match_score(const std::vector<NameForm>& forms, const std::vector<std::string>& words);
std::uint32_t record_match_score(const AppRecord& record, const std::vector<std::string>& words);
bool is_weak_pane_match(const AppRecord& record, const std::vector<std::string>& words);
std::vector<RankedRow> rank_apps(const std::vector<AppRecord>& records, const std::vector<std::string>& words,
                                 std::uint32_t minimum);

// Keep rules over ranked rows (best first).
std::vector<AppRecord> keep_near_best(const std::vector<RankedRow>& rows);
std::vector<AppRecord> keep_near_best_strong(const std::vector<RankedRow>& rows, bool allow_low);
std::vector<AppRecord> keep_first(const std::vector<RankedRow>& rows, std::size_t count);

std::vector<std::string> drop_stop_words(std::vector<std::string> words);
// The records of the first category row every word belongs to; none when
// no row matches.
std::optional<std::vector<AppRecord>> category_apps(const std::vector<AppRecord>& records,
                                                    const std::vector<std::string>& words);
std::vector<AppRecord> all_applications(const std::vector<AppRecord>& records);

// The application search of a submitted request over one record list.
AppMatches search_records(const std::vector<AppRecord>& records, std::string_view request);
// At most four suggestions for the text typed so far.
std::vector<AppRecord> suggest_records(const std::vector<AppRecord>& records, std::string_view text);

}  // namespace kavri::apps
