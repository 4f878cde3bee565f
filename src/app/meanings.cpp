/*
 * Adds alternative readings from a model's answer to a best-fit document plan, and reads them
 * back. apply_meanings_answer reads the answer as arrays whose first string is a head and whose
 * other strings are its readings. Each head sharing a word with one of the plan's normalised
 * concept groups becomes an entry of filtered readings, and the entries are written into the
 * plan's "also" field. close_spellings and also_looked_for_text read that field back from a plan
 * line, and run_meanings_tool replays JSON lines through apply_meanings_answer.
 */
#include "app/meanings.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "common/json.hpp"
#include "common/text.hpp"
#include "plan/document_plan.hpp"
#include "plan/plan_words.hpp"
#include "words/format_words.hpp"
#include "words/json_lines.hpp"

namespace kavri::meanings {
namespace {

// Words too vague to stand for a topic on their own.
constexpr std::array<std::string_view, 26> kGenericWords = {
    "document", "doc",    "file", "record",   "form", "paper", "paperwork",  "info",   "information",
    "detail",   "data",   "copy", "material", "item", "stuff", "thing",      "packet", "page",
    "archive",  "folder", "note", "content",  "text", "list",  "attachment", "scan"};

// At most 16 answer heads are looked at, 5 readings kept per head and 8 entries kept; a reading
// may have at most 4 words and 160 bytes; the looked-for sentence names at most 6 entries.
constexpr std::size_t kHeadsRead = 16;
constexpr std::size_t kReadingsPerHead = 5;
constexpr std::size_t kMaxEntries = 8;
constexpr std::size_t kMaxReadingWords = 4;
constexpr std::size_t kMaxReadingBytes = 160;
constexpr std::size_t kMaxLookedFor = 6;

using Strings = std::vector<std::string>;

std::string norm(std::string_view text) { return plan_words::normalise_words(text); }


bool contains(const auto& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// Taking at least one byte per step keeps the loop moving even if decode_at reports a length of
// zero.
bool has_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto d = text::decode_at(text, i);
        if (plan_words::is_control(d.cp)) return true;
        i += std::max<std::size_t>(d.len, 1);
    }
    return false;
}


// Distances are then counted in characters, not bytes, so one accented letter costs one edit.
std::u32string code_points(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto d = text::decode_at(text, i);
        out.push_back(d.cp);
        i += std::max<std::size_t>(d.len, 1);
    }
    return out;
}

// Optimal string alignment: insertions, deletions, substitutions and swaps
// of two neighbouring characters each cost one.
std::size_t osa_distance(const std::u32string& a, const std::u32string& b) {
    // The table has (n+1)×(m+1) cells. For "ab" against "ba", plain edits give 2, but the swap
    // rule gives d[0][0] + 1 = 1.
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1, 0));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // The last two characters appear crosswise in each string, so one swap of neighbours
            // is tried as a single edit.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[n][m];
}

// The answer as heads with their readings, or none unless it is exactly a
// JSON array of arrays of strings.
std::optional<std::vector<Strings>> read_answer(std::string_view answer) {
    // Surrounding white space is trimmed first. Any element that is not an array, or any reading
    // that is not a string, rejects the whole answer; "[]" gives an empty list, not none.
    auto parsed = json::parse(text::trim_white_space(answer));
    if (!parsed || !parsed->is_array()) return std::nullopt;
    std::vector<Strings> arrays;
    for (const Json& inner : *parsed) {
        if (!inner.is_array()) return std::nullopt;
        Strings strings;
        for (const Json& s : inner) {
            if (!s.is_string()) return std::nullopt;
            strings.push_back(s.get<std::string>());
        }
        arrays.push_back(std::move(strings));
    }
    return arrays;
}

// groups holds the indexes of the plan's concept groups the head shares a word with; ways holds
// the readings kept for it.
struct Entry {
    std::vector<std::size_t> groups;
    Strings ways;
};

bool is_concept_term(const std::vector<Strings>& groups, std::string_view word) {
    return std::any_of(groups.begin(), groups.end(), [&](const Strings& g) { return contains(g, word); });
}

// The readings of one head worth searching for, in the answer's order.
Strings usable_readings(const Strings& array, const std::vector<Strings>& groups) {
    // Index 0 is the head itself, so readings start at 1. A reading is passed over when it is all
    // generic or stop words, too long, holds a control character, adds no word beyond the concept
    // terms, or repeats an earlier normalised reading. A kept reading is stored trimmed and
    // lower-cased rather than normalised.
    Strings kept;
    Strings kept_norms;
    for (std::size_t i = 1; i < array.size() && kept.size() < kReadingsPerHead; ++i) {
        const std::string& reading = array[i];
        const std::string n = norm(reading);
        const Strings words = text::split(n, ' ');
        if (words.empty()) continue;
        const bool vague = std::all_of(words.begin(), words.end(), [](const std::string& w) {
            return contains(kGenericWords, w) || format_words::is_stop_word(w);
        });
        if (vague) continue;
        if (words.size() > kMaxReadingWords || reading.size() > kMaxReadingBytes) continue;
        if (has_control(reading)) continue;
        const bool known =
            std::all_of(words.begin(), words.end(), [&](const std::string& w) { return is_concept_term(groups, w); });
        if (known) continue;
        if (contains(kept_norms, n)) continue;
        kept_norms.push_back(n);
        kept.push_back(text::lower_full(text::trim_white_space(reading)));
    }
    return kept;
}

std::vector<Entry> make_entries(const std::vector<Strings>& arrays, const std::vector<Strings>& groups) {
    std::vector<Entry> entries;
    // The head is normalised and split, and every group holding any of its words is recorded. With
    // 3 groups, a head touching all 3 is skipped; with 2 groups, a head touching both is kept.
    const std::size_t heads = std::min(arrays.size(), kHeadsRead);
    for (std::size_t a = 0; a < heads && entries.size() < kMaxEntries; ++a) {
        const Strings& array = arrays[a];
        if (array.empty()) continue;
        const Strings pieces = text::split(norm(array.front()), ' ');
        Entry entry;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            const bool shares =
                std::any_of(pieces.begin(), pieces.end(), [&](const std::string& p) { return contains(groups[g], p); });
            if (shares) entry.groups.push_back(g);
        }
        if (entry.groups.empty()) continue;
        // A head that names every part of a larger topic narrows nothing.
        if (groups.size() > 2 && entry.groups.size() == groups.size()) continue;
        entry.ways = usable_readings(array, groups);
        if (entry.ways.empty()) continue;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Only the first count entries are written, so the caller can drop entries from the end.
Json entries_json(const std::vector<Entry>& entries, std::size_t count) {
    Json also = Json::array();
    for (std::size_t i = 0; i < count; ++i) {
        also.push_back(Json{{"for", entries[i].groups}, {"ways", entries[i].ways}});
    }
    return also;
}

std::optional<document_plan::Plan> read_plan_line(std::string_view line) {
    auto plan = document_plan::parse_plan(document_plan::without_best_fit(line));
    if (!plan) return std::nullopt;
    return std::move(*plan);
}

// One input line of the replay tool to its output line, or none to pass it over.
std::optional<std::string> replay_one(std::string_view text) {
    // Lines that are not valid UTF-8, not an object, or lack a string "line" or "answer" give
    // none. The output object holds only "line".
    if (!text::is_valid_utf8(text)) return std::nullopt;
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& input = *parsed;
    const auto line = input.find("line");
    const auto answer = input.find("answer");
    if (line == input.end() || !line->is_string() || answer == input.end() || !answer->is_string()) {
        return std::nullopt;
    }
    Json out = Json::object();
    out["line"] = apply_meanings_answer(line->get_ref<const std::string&>(), answer->get_ref<const std::string&>());
    return json::compact(out);
}

}  // namespace

// The line comes back unchanged unless it is best-fit, its plan parses with concepts and no "also"
// yet, the answer reads, and at least one entry results. Otherwise the result is the best-fit mark
// before the rewritten plan line.
std::string apply_meanings_answer(std::string_view line, std::string_view answer) {
    const std::string unchanged(line);
    if (!document_plan::is_best_fit(line)) return unchanged;
    const std::string_view plan_text = document_plan::without_best_fit(line);
    auto plan = document_plan::parse_plan(plan_text);
    if (!plan || plan->concepts.empty() || !plan->also.empty()) return unchanged;
    auto arrays = read_answer(answer);
    if (!arrays) return unchanged;

    std::vector<Strings> groups;
    for (const auto& group : plan->concepts) {
        Strings terms;
        for (const auto& term : group) terms.push_back(norm(term));
        groups.push_back(std::move(terms));
    }
    const std::vector<Entry> entries = make_entries(*arrays, groups);
    if (entries.empty()) return unchanged;

    auto object = format_words::plan_object(plan_text);
    if (!object) return unchanged;
    // Readings can push the plan past its limits (its length, above all):
    // the last entries give way until the plan reader takes it.
    for (std::size_t count = entries.size(); count > 0; --count) {
        (*object)["also"] = entries_json(entries, count);
        const std::string candidate = format_words::plan_line(*object);
        if (document_plan::parse_plan(candidate)) return std::string(document_plan::BEST_FIT_MARK) + candidate;
    }
    return unchanged;
}

// True when the single-word reading is a near miss of a single-word term: d edits with d above 0
// and the longer length at least 3d. "invoce" against "invoice" gives d=1 and 7 ≥ 3, so true; "ab"
// against "ba" gives d=1 and 2 < 3, so false. Identical words don't count, and terms are expected
// already normalised.
bool word_distance(std::string_view reading, const std::vector<std::string>& terms) {
    const std::string n = norm(reading);
    if (n.find(' ') != std::string::npos) return false;
    const std::u32string r = code_points(n);
    for (const auto& term : terms) {
        if (term.find(' ') != std::string::npos) continue;
        const std::u32string t = code_points(term);
        const std::size_t d = osa_distance(t, r);
        if (d == 0) continue;
        if (std::max(t.size(), r.size()) >= 3 * d) return true;
    }
    return false;
}

// Only plans with exactly one concept group give results. Every way of every "also" entry is
// tested, in plan order, with no removal of repeats.
std::vector<std::string> close_spellings(std::string_view line) {
    auto plan = read_plan_line(line);
    if (!plan || plan->concepts.size() != 1) return {};
    Strings terms;
    for (const auto& term : plan->concepts.front()) terms.push_back(norm(term));
    Strings out;
    for (const auto& entry : plan->also) {
        for (const auto& way : entry.ways) {
            if (word_distance(way, terms)) out.push_back(way);
        }
    }
    return out;
}

// Takes the first way of each entry that has one, up to 6, as in "Also looked for: receipt, bill."
// Gives none when the line doesn't parse or no entry has a way.
std::optional<std::string> also_looked_for_text(std::string_view line) {
    auto plan = read_plan_line(line);
    if (!plan) return std::nullopt;
    std::string joined;
    std::size_t taken = 0;
    for (const auto& entry : plan->also) {
        if (taken == kMaxLookedFor) break;
        if (entry.ways.empty()) continue;
        if (taken > 0) joined += ", ";
        joined += entry.ways.front();
        ++taken;
    }
    if (taken == 0) return std::nullopt;
    return "Also looked for: " + joined + ".";
}

int run_meanings_tool() {
    // Bad lines are passed over without output; a line may end in CR LF.
    return json_lines::run(stdin, stdout, replay_one, {.skip_bad_lines = true, .strip_carriage_return = true});
}

}  // namespace kavri::meanings
