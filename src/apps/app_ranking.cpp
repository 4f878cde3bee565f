/*
 * Scores index records against name words on a fixed scale (100 exact joined name, 90 prefix, 80
 * every word a prefix, 70 or 80 for pane terms, 55 near miss) and turns the scores into ordered
 * result lists. rank_apps scores, filters and sorts; the keep helpers then cut the sorted rows by
 * their distance from the best score. search_records parses a request with parse_app_request,
 * tries these steps in a fixed order, and returns the first that yields rows together with a
 * confidence flag. suggest_records applies the same ranking to text still being typed, with
 * tighter limits. Nothing here keeps state between calls.
 */
#include "apps/app_ranking.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "apps/app_query.hpp"
#include "common/text.hpp"

namespace kavri::apps {

namespace {

using Words = std::initializer_list<std::string_view>;

const Words pane_words{"pane", "setting", "settings", "preference", "preferences"};
const Words access_words{"access", "permission", "permissions", "allow", "give", "grant", "let", "enable",
                             "turn", "on", "fix", "need", "needs", "can", "cant", "t", "do", "i", "me", "for",
                             "how", "to", "kavri", "full", "disk", "file", "files", "folder", "folders",
                             "documents", "desktop", "downloads"};
const Words file_nouns{"file",         "files",         "folder",   "folders",  "document",     "documents",
                           "doc",          "docs",          "pdf",      "pdfs",     "image",        "images",
                           "photo",        "picture",       "pictures", "video",    "videos",       "movie",
                           "movies",       "screenshot",    "screenshots", "script", "scripts",     "memo",
                           "memos",        "ticket",        "tickets",  "graph",    "graphs",       "spreadsheet",
                           "spreadsheets", "report",        "reports",  "invoice",  "invoices",     "receipt",
                           "receipts",     "presentation",  "presentations", "slides", "song",      "songs"};

// A category row: the request words that select it and the category endings its records must have.
struct CategoryRow {
    Words words;
    Words suffixes;
};
// Searched in order by category_apps; the first row that holds every request word wins.
const std::array<CategoryRow, 11> category_rows{{
    {{"video", "videos", "movie", "movies"}, {"video"}},
    {{"photo", "photos", "image", "images", "picture", "pictures", "design", "graphics"},
     {"photography", "graphics-design"}},
    {{"music", "audio", "sound"}, {"music"}},
    {{"developer", "development", "coding", "code", "programming"}, {"developer-tools"}},
    {{"game", "games"}, {"games"}},
    {{"productivity", "office", "writing"}, {"productivity"}},
    {{"business", "work"}, {"business"}},
    {{"finance", "money"}, {"finance"}},
    {{"education", "learning"}, {"education"}},
    {{"chat", "social", "messaging"}, {"social-networking"}},
    {{"utility", "utilities"}, {"utilities"}},
}};

bool in(Words list, std::string_view w) { return std::find(list.begin(), list.end(), w) != list.end(); }

// Decodes UTF-8 to code points for the one-edit test; a zero decode length still advances one
// byte.
std::u32string code_points(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const text::Decoded d = text::decode_at(s, i);
        out.push_back(d.cp);
        i += std::max<std::size_t>(d.len, 1);
    }
    return out;
}

// True when the two strings are equal or one substitution, insertion or deletion apart. For
// unequal sizes, the shared prefix is skipped and the rest of the shorter must equal the longer
// past one extra point: "slak" and "slack" share "sla", then "k" matches "k", so the result is
// true.
bool within_one_edit(const std::u32string& a, const std::u32string& b) {
    if (a.size() == b.size()) {
        int diff = 0;
        for (std::size_t i = 0; i < a.size(); ++i) diff += a[i] != b[i];
        return diff <= 1;
    }
    const std::u32string& longer = a.size() > b.size() ? a : b;
    const std::u32string& shorter = a.size() > b.size() ? b : a;
    if (longer.size() != shorter.size() + 1) return false;
    std::size_t i = 0;
    while (i < shorter.size() && shorter[i] == longer[i]) ++i;
    return std::equal(shorter.begin() + static_cast<std::ptrdiff_t>(i), shorter.end(),
                      longer.begin() + static_cast<std::ptrdiff_t>(i) + 1);
}

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    // Counts code points by skipping UTF-8 continuation bytes: "café" is five bytes and four
    // chars.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

bool prefix_of_some(const std::string& w, const std::vector<std::string>& form_words) {
    return std::any_of(form_words.begin(), form_words.end(), [&](const std::string& f) { return f.starts_with(w); });
}

std::string joined(const std::vector<std::string>& words) {
    std::string q;
    // Joins with no separator: {"visual", "studio"} gives "visualstudio".
    for (const std::string& w : words) q += w;
    return q;
}

// The words a pane is scored by: a trailing pane word goes when more stand.
std::vector<std::string> pane_query(const std::vector<std::string>& words) {
    // A lone pane word is kept: {"settings"} stays, while {"bluetooth", "settings"} becomes
    // {"bluetooth"}.
    if (words.size() >= 2 && in(pane_words, words.back())) return {words.begin(), words.end() - 1};
    return words;
}

std::vector<AppRecord> sorted_by_name(std::vector<AppRecord> records) {
    std::vector<std::pair<std::string, AppRecord>> keyed;
    keyed.reserve(records.size());
    for (AppRecord& r : records) {
        std::string key = text::lower_full(r.name);
        keyed.emplace_back(std::move(key), std::move(r));
    }
    // Sorted by the fully lower-cased name; stable_sort keeps the input order of equal keys.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<AppRecord> out;
    out.reserve(keyed.size());
    for (auto& [key, r] : keyed) out.push_back(std::move(r));
    return out;
}

std::vector<std::string> without_app_words(const std::vector<std::string>& words) {
    std::vector<std::string> out;
    for (const std::string& w : words) {
        if (!is_app_word(w)) out.push_back(w);
    }
    return out;
}

}  // namespace

bool is_file_noun(std::string_view word) { return in(file_nouns, word); }

std::uint32_t name_match_score(const std::vector<NameForm>& forms, const std::vector<std::string>& words) {
    const std::string q = joined(words);
    // No words or no forms score 0, and every minimum passed to rank_apps in this code is at least
    // 55.
    if (q.empty() || forms.empty()) return 0;
    std::uint32_t best = 0;
    std::vector<std::u32string> query_points;  // made on the first one-edit test
    for (const NameForm& form : forms) {
        std::uint32_t score = 0;
        // The tiers are tried in order for each form and the best form wins; reaching 100 ends the
        // loop because nothing beats it.
        if (form.joined == q) {
            score = 100;
        } else if (q.size() >= 3 && form.joined.starts_with(q)) {
            score = 90;
        } else if (!form.words.empty() && std::all_of(words.begin(), words.end(), [&](const std::string& w) {
                       return w.size() > 1 && prefix_of_some(w, form.words);
                   })) {
            score = 80;
        } else if (!form.words.empty()) {
            // Scores 55 when each word is either a prefix of two or more chars or, from five chars
            // up, within one edit of a form word: "calculater" is one substitution from
            // "calculator".
            const bool near = std::all_of(words.begin(), words.end(), [&](const std::string& w) {
                const std::size_t chars = char_count(w);
                if (chars >= 2 && prefix_of_some(w, form.words)) return true;
                if (chars < 5) return false;
                const std::u32string wp = code_points(w);
                return std::any_of(form.words.begin(), form.words.end(),
                                   [&](const std::string& f) { return within_one_edit(wp, code_points(f)); });
            });
            if (near) score = 55;
        }
        best = std::max(best, score);
        if (best == 100) break;
    }
    return best;
}

std::uint32_t record_match_score(const AppRecord& record, const std::vector<std::string>& all_words) {
    // Applications are scored on their names only; panes also try the access rule and their terms.
    if (!record.is_pane()) return name_match_score(record.names, all_words);
    const std::vector<std::string> words = pane_query(all_words);
    if (words.empty()) return 0;
    std::uint32_t a = name_match_score(record.names, words);
    // For the Full Disk Access pane, the phrase "full disk access" in order lifts the score to at
    // least 80. So does a request made only of access_words that names access or permission, such
    // as "grant files permission".
    if (is_full_disk_access_pane(record)) {
        bool phrase = false;
        for (std::size_t i = 0; i + 2 < words.size(); ++i) {
            phrase = phrase || (words[i] == "full" && words[i + 1] == "disk" && words[i + 2] == "access");
        }
        const bool asks_access =
            std::any_of(words.begin(), words.end(),
                        [](const std::string& w) { return w == "permissions" || w == "permission" || w == "access"; }) &&
            std::all_of(words.begin(), words.end(), [](const std::string& w) { return in(access_words, w); });
        if (phrase || asks_access) a = std::max<std::uint32_t>(a, 80);
    }
    std::uint32_t b = 0;
    const std::string q = joined(words);
    // The first term that meets either test decides b: 80 when its joined form equals the joined
    // query, or 70 when every query word has three or more chars and appears exactly among its
    // words.
    for (const NameForm& term : record.terms) {
        if (term.joined == q) {
            b = 80;
            break;
        }
        const bool each = !term.words.empty() && std::all_of(words.begin(), words.end(), [&](const std::string& w) {
            return char_count(w) >= 3 && std::find(term.words.begin(), term.words.end(), w) != term.words.end();
        });
        if (each) {
            b = 70;
            break;
        }
    }
    return std::max(a, b);
}

bool is_weak_pane_match(const AppRecord& record, const std::vector<std::string>& words) {
    if (!record.is_pane()) return false;
    const std::uint32_t score = record_match_score(record, words);
    // A weak match is a pane that scored between 1 and 80 while its names alone give nothing, so
    // the score came only from terms or the access rule.
    return score >= 1 && score <= 80 && name_match_score(record.names, pane_query(words)) == 0;
}

std::vector<RankedRow> rank_apps(const std::vector<AppRecord>& records, const std::vector<std::string>& words,
                                 std::uint32_t minimum) {
    struct Scored {
        std::uint32_t score;
        const AppRecord* record;
        std::string lower_name;
    };
    std::vector<Scored> scored;
    for (const AppRecord& r : records) {
        const std::uint32_t s = record_match_score(r, words);
        // The pointer refers into records, which outlives this call; the lower-cased name is
        // computed once for the final tiebreak.
        if (s >= minimum) scored.push_back({s, &r, text::lower_full(r.name)});
    }
    // Order is higher score first, then shorter display name in bytes, then lower-cased name: at
    // 90 each, "Mail" comes before "Mailspring".
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
        if (a.score != b.score) return a.score > b.score;
        if (a.record->name.size() != b.record->name.size()) return a.record->name.size() < b.record->name.size();
        return a.lower_name < b.lower_name;
    });
    const bool has_application = std::any_of(scored.begin(), scored.end(), [](const Scored& s) { return !s.record->is_pane(); });
    // This is also true for an empty word list, since all_of over an empty range is true.
    const bool file_nouns_only = std::all_of(words.begin(), words.end(), [](const std::string& w) { return is_file_noun(w); });
    std::vector<RankedRow> rows;
    std::size_t panes = 0;
    for (const Scored& s : scored) {
        if (s.record->is_pane()) {
            // Weak panes are dropped when an application also matched or when the request is only
            // file nouns. Of the panes left, the first four by rank are kept, and the counter
            // counts only panes that passed the weak test.
            if ((has_application || file_nouns_only) && is_weak_pane_match(*s.record, words)) continue;
            if (++panes > 4) continue;
        }
        rows.push_back({s.score, *s.record});
    }
    return rows;
}

std::vector<AppRecord> keep_near_best_strong(const std::vector<RankedRow>& rows, bool allow_low) {
    std::vector<AppRecord> out;
    if (rows.empty()) return out;
    const std::uint32_t best = rows.front().score;
    for (const RankedRow& row : rows) {
        if (out.size() >= 12) break;
        // Rows must be sorted best first. A row stays when it is within 20 of the top and, unless
        // allow_low is set, at least 80. With a best of 100, rows of 90 and 80 stay and 55 goes.
        // With a best of 70 and allow_low false, nothing stays.
        if (row.score + 20 >= best && (allow_low || row.score >= 80)) out.push_back(row.record);
    }
    return out;
}

std::vector<AppRecord> keep_near_best(const std::vector<RankedRow>& rows) { return keep_near_best_strong(rows, true); }

std::vector<AppRecord> keep_first(const std::vector<RankedRow>& rows, std::size_t count) {
    std::vector<AppRecord> out;
    for (std::size_t i = 0; i < rows.size() && i < count; ++i) out.push_back(rows[i].record);
    return out;
}

std::vector<std::string> drop_stop_words(std::vector<std::string> words) {
    std::erase_if(words, [](const std::string& w) { return in({"to", "for", "that", "with", "like"}, w); });
    return words;
}

std::optional<std::vector<AppRecord>> category_apps(const std::vector<AppRecord>& records,
                                                    const std::vector<std::string>& all_words) {
    const std::vector<std::string> words = drop_stop_words(all_words);
    if (words.empty()) return std::nullopt;
    for (const CategoryRow& row : category_rows) {
        // Once a row matches, its list is returned even when empty; search_records then moves on.
        if (!std::all_of(words.begin(), words.end(), [&](const std::string& w) { return in(row.words, w); })) continue;
        std::vector<AppRecord> found;
        for (const AppRecord& r : records) {
            if (std::any_of(row.suffixes.begin(), row.suffixes.end(),
                            [&](std::string_view s) { return r.category.ends_with(s); })) {
                found.push_back(r);
            }
        }
        return sorted_by_name(std::move(found));
    }
    return std::nullopt;
}

std::vector<AppRecord> all_applications(const std::vector<AppRecord>& records) {
    std::vector<AppRecord> out;
    for (const AppRecord& r : records) {
        if (!r.is_pane()) out.push_back(r);
    }
    return sorted_by_name(std::move(out));
}

AppMatches search_records(const std::vector<AppRecord>& records, std::string_view request) {
    const AppQuery q = parse_app_request(request);
    // Requests containing a slash never search applications.
    if (q.has_path) return {};
    if (q.file_like) {
        // File-like requests accept only exact joined matches, at most 12, after application words
        // are removed because the parser kept them.
        std::vector<AppRecord> kept = keep_first(rank_apps(records, without_app_words(q.words), 100), 12);
        const bool confident = (q.launch_verb || q.names_apps) && !kept.empty();
        return {std::move(kept), confident};
    }
    // A linked name is matched on its own at 90 or more; with no such row, the request falls
    // through to the steps below.
    if (q.name) {
        std::vector<RankedRow> rows = rank_apps(records, *q.name, 90);
        if (!rows.empty()) return {keep_near_best(rows), true};
    }
    if (q.words.empty()) {
        // "show all my apps" reaches here with no words and a dropped application word, and lists
        // every application.
        if (q.app_word_dropped) {
            std::vector<AppRecord> all = all_applications(records);
            const bool confident = !all.empty();
            return {std::move(all), confident};
        }
        return {};
    }
    if (q.app_word_dropped) {
        // For "open the slack app", says_app holds, so every exact match is returned as confident
        // before any category lookup.
        if (q.says_app) {
            std::vector<RankedRow> rows = rank_apps(records, q.words, 100);
            if (!rows.empty()) return {keep_first(rows, rows.size()), true};
        }
        // Otherwise the words may name a category: "game apps" leaves {game}, which selects the
        // games row.
        if (std::optional<std::vector<AppRecord>> found = category_apps(records, q.words); found && !found->empty()) {
            return {std::move(*found), true};
        }
    }
    // Launch verbs and dropped application words admit near misses at 55; otherwise a row needs
    // 80.
    const std::vector<RankedRow> rows = rank_apps(records, q.words, q.launch_verb || q.app_word_dropped ? 55 : 80);
    if (rows.empty()) return {};
    const std::uint32_t best = rows.front().score;
    // When the top row is the Full Disk Access pane matched only weakly, low rows are never
    // allowed.
    const bool weak_access = is_full_disk_access_pane(rows.front().record) && is_weak_pane_match(rows.front().record, q.words);
    bool allow_low = false;
    if (q.app_word_dropped) {
        allow_low = !weak_access;
    } else if (!weak_access && q.launch_verb) {
        const bool some_other_word =
            std::any_of(q.words.begin(), q.words.end(), [](const std::string& w) { return !is_file_noun(w); });
        // After a launch verb, low rows are allowed when the top row is exact, or when some word
        // is not a file noun and no article followed the verb. So "open calculater" keeps its 55
        // row, while "open the calculater" keeps nothing because 55 is below 80.
        allow_low = best == 100 || (some_other_word && !q.launch_article);
    }
    std::vector<AppRecord> kept = keep_near_best_strong(rows, allow_low);
    // Confident only when low rows were allowed and something survived.
    const bool confident = allow_low && !kept.empty();
    return {std::move(kept), confident};
}

std::vector<AppRecord> suggest_records(const std::vector<AppRecord>& records, std::string_view text) {
    const AppQuery q = parse_app_request(text);
    // Suggestions skip paths, file-like text, more than three words, and fewer than two chars of
    // joined words, so a single typed letter suggests nothing.
    if (q.has_path || q.file_like || q.words.size() > 3 || char_count(joined(q.words)) < 2) return {};
    return keep_first(rank_apps(records, q.words, q.launch_verb || q.app_word_dropped ? 55 : 80), 4);
}

}  // namespace kavri::apps
