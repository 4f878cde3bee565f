// Listings and document plans built from the request's own words, for
// refusals, unusable answers and listings that came back empty.

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "common/text.hpp"
#include "plan/plan_words.hpp"
#include "plan/plan_words.hpp"
#include "words/format_words_internal.hpp"
#include "words/rewrite.hpp"
#include "words/topic_number.hpp"
#include "words/word_split.hpp"

namespace kavri::format_words {

namespace {

using Words = std::initializer_list<std::string_view>;


// The read formats a plan may list, env left out, in their fixed order.
constexpr const auto& kNine = document_plan::ALL_DOCUMENT_FORMATS;
// Topic words dropped when the base object has "credential" set to true, since the base already
// asks for credentials.
constexpr std::string_view kCredentialLeaveOut[] = {"credential", "cred",   "key",    "api",      "secret",   "token",
                                       "password",   "passwd", "access", "stored",   "storing",  "saved",
                                       "save",       "saving", "real",   "actual",   "actually", "env",
                                       "dotenv",     "note",   "environment", "variable"};
// Topic words dropped when the base carries a string "scope"; the scope's own words are dropped as
// well.
constexpr std::string_view kScopeLeaveOut[] = {"folder", "directory", "dir", "repo", "repository", "project", "codebase"};
// Topic words dropped when the base has any "order" key.
constexpr std::string_view kOrderLeaveOut[] = {"most", "first", "top"};
// Topic words dropped when the base, or the request's named formats, are about presentations.
constexpr std::string_view kPresentationLeaveOut[] = {"presentation", "presentations", "pres",  "slide", "slides",
                                         "slideshow",    "slideshows",    "deck",  "decks"};
// Indexed by limit minus one, so an integer limit from 1 to 10 also leaves out its spelled word.
constexpr std::string_view kNumberWords[] = {"one", "two", "three", "four", "five",
                                             "six", "seven", "eight", "nine", "ten"};
// Types that split_unread_formats puts in the office half; every other type goes to the rest.
constexpr std::string_view kOfficeLike[] = {"doc", "ppt", "pps", "key", "odp", "odt", "ods",
                               "odf", "rtf", "xls", "ppsx", "epub", "pages", "numbers"};

// A non-array gives an empty list, and non-string items are skipped rather than failing.
std::vector<std::string> json_strings(const Json& value) {
    std::vector<std::string> out;
    if (!value.is_array()) return out;
    for (const auto& item : value) {
        if (item.is_string()) out.push_back(item.get<std::string>());
    }
    return out;
}



// Counts code points, not bytes, by stepping over each decoded sequence.
std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) i += text::decode_at(s, i).len;
    return n;
}

// True only for a non-empty string whose every code point is alphanumeric.
bool all_alnum(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto d = text::decode_at(s, i);
        if (!text::is_alphanumeric(d.cp)) return false;
        i += d.len;
    }
    return !s.empty();
}

// words[i] holds concept i's forms, with the term as given first; owner maps each normalised form
// to its concept, so a repeated word or a known plural reuses an index instead of adding a
// concept.
struct Concepts {
    std::vector<std::vector<std::string>> words;
    std::unordered_map<std::string, std::size_t> owner;  // normalised word -> concept
};

// The concept index of a term, adding a concept when it is new; none past 12.
std::optional<std::size_t> concept_for(Concepts& c, const std::string& term, const std::string& folded) {
    // The lookup comes before the cap, so a word already owned still returns its index when twelve
    // concepts exist.
    if (auto it = c.owner.find(folded); it != c.owner.end()) return it->second;
    // At twelve concepts a new term gets no index, and the caller drops it.
    if (c.words.size() >= 12) return std::nullopt;
    const std::size_t index = c.words.size();
    std::vector<std::string> group{term};
    std::vector<std::string> folded_kept{folded};
    // Plural forms are sorted so a group's order does not depend on how they were produced; a form
    // is skipped when its normalised text is already in this group or owned by another concept.
    if (topic_number::is_plain_phrase(term)) {
        auto forms = topic_number::plural_forms(term, topic_number::never_known);
        std::sort(forms.begin(), forms.end());
        for (const auto& form : forms) {
            const std::string f = plan_words::normalise_words(form);
            if (word_split::listed(folded_kept, f) || c.owner.contains(f)) continue;
            group.push_back(form);
            folded_kept.push_back(f);
        }
    }
    if (term == "todo") group.emplace_back("to do");
    // try_emplace keeps an existing owner, so a form that normalises onto another concept's word
    // does not take it over.
    for (const auto& w : group) c.owner.try_emplace(plan_words::normalise_words(w), index);
    c.words.push_back(std::move(group));
    return index;
}

// Keeps a group free of repeated concept indices when a concept is tied to it twice.
void add_unique(std::vector<std::uint64_t>& group, std::uint64_t index) {
    if (std::find(group.begin(), group.end(), index) == group.end()) group.push_back(index);
}

}  // namespace

// One -iname clause per named format, plus '*.ppt' when ppt is named; with no clause there is no
// listing. A single "pdf" gives "find . -type f -iname '*.pdf' -print | sort".
std::optional<std::string> listing_command(const FormatWordReading& reading) {
    std::vector<std::string> clauses;
    for (const auto& f : named_formats(reading)) clauses.push_back("-iname '*." + f + "'");
    if (!ppt_named(reading).empty()) clauses.emplace_back("-iname '*.ppt'");
    if (clauses.empty()) return std::nullopt;
    // One clause needs no grouping.
    if (clauses.size() == 1) return "find . -type f " + clauses[0] + " -print | sort";
    std::string joined;
    for (const auto& c : clauses) {
        if (!joined.empty()) joined += " -o ";
        joined += c;
    }
    // The escaped parentheses group the -o alternatives so that -type f applies to each of them.
    return "find . -type f \\( " + joined + " \\) -print | sort";
}

std::optional<std::string> listing_command_for_request(std::string_view request) {
    return listing_command(scan_request(request));
}

// Empty when the request names no format, even if the plan has unread types. Known formats are
// kept in KNOWN_FORMATS order when type_named_by_request accepts them, then ppt, then the plan's
// unread types.
std::vector<std::string> types_asked_for(const FormatWordReading& reading, const document_plan::Plan* plan) {
    const auto named = named_formats(reading);
    if (named.empty()) return {};
    std::vector<std::string> out;
    for (auto f : document_plan::KNOWN_FORMATS) {
        if (type_named_by_request(reading, named, plan, f)) out.emplace_back(f);
    }
    if (!ppt_named(reading).empty()) out.emplace_back("ppt");
    if (plan) {
        for (const auto& t : plan->unread_types) {
            // The cap counts every entry in out, so unread types fill only the room left below
            // sixteen.
            if (out.size() >= 16) break;
            out.push_back(t);
        }
    }
    return out;
}

namespace {

// Quoted phrases said before the first negation stay as exact phrases.
std::vector<std::string> phrases_before_negation(const FormatWordReading& reading, std::string_view request) {
    // The character position of the first negation word; a quoted phrase is kept only when its
    // start lies before it, or always when there is no negation.
    const auto negation = first_negation(reading);
    const std::size_t limit = negation ? reading.positions[*negation] : std::string_view::npos;
    std::vector<std::string> phrases;
    for (auto& [start, text] : topic_number::quoted_phrase_positions(request)) {
        if (start < limit) phrases.push_back(std::move(text));
    }
    return phrases;
}

// Words the base object already speaks for are no topic.
std::unordered_set<std::string> words_the_base_covers(const Json& base, const std::vector<std::string>& named) {
    std::unordered_set<std::string> leave_out;
    auto leave = [&](const auto& words) {
        for (auto w : words) leave_out.emplace(w);
    };
    // Only presence is tested here, so even a false credential stops the base types from counting
    // as presentations below.
    const bool credential = base.contains("credential");
    if (credential && base["credential"] == true) leave(kCredentialLeaveOut);
    if (base.contains("scope") && base["scope"].is_string()) {
        leave(kScopeLeaveOut);
        // Drops the scope's own words as well, so a folder named as scope is not also a topic.
        for (auto& w : word_split::split_at_spaces(plan_words::normalise_words(base["scope"].get<std::string>()), true)) {
            if (!w.empty()) leave_out.insert(std::move(w));
        }
    }
    if (base.contains("limit") && base["limit"].is_number()) {
        const Json& l = base["limit"];
        // An integer limit drops its digits and, from 1 to 10, its word: limit 3 drops "3" and
        // "three". Any other number drops its compact JSON text.
        if (l.is_number_unsigned() || l.is_number_integer()) {
            const auto n = l.get<std::int64_t>();
            leave_out.insert(std::to_string(n));
            if (n >= 1 && n <= 10) leave_out.emplace(kNumberWords[n - 1]);
        } else {
            leave_out.insert(json::compact(l));
        }
    }
    if (base.contains("order")) leave(kOrderLeaveOut);
    const auto base_types = base.contains("types") ? json_strings(base["types"]) : std::vector<std::string>{};
    // Base types count as presentations when they list pptx without listing all nine read formats
    // and there is no credential key.
    const bool base_presentations = word_split::listed(base_types, "pptx") &&
                                    !std::all_of(std::begin(kNine), std::end(kNine),
                                                 [&](std::string_view f) { return word_split::listed(base_types, f); }) &&
                                    !credential;
    if (base_presentations || word_split::listed(named, "pptx")) leave(kPresentationLeaveOut);
    return leave_out;
}

// Groups hold concept indices; after concepts_from_topics no group is empty.
struct ConceptGroups {
    Concepts concepts;
    std::vector<std::vector<std::uint64_t>> groups;  // none empty
};

// Concepts from the topic words; "and"/"or" start a new group, a relation
// word ("from 2024") ties the next concept to every group.
ConceptGroups concepts_from_topics(const FormatWordReading& reading, const std::vector<std::string>& phrases,
                                   const std::unordered_set<std::string>& leave_out) {
    // Topic words exclude the words of the quoted phrases, which go into the plan separately.
    const auto topics = topic_words(reading, phrases);
    Concepts concepts;
    // Starts with one empty group; the relation flag stays set until a conjunction opens the next
    // group.
    std::vector<std::vector<std::uint64_t>> groups(1);
    bool relation = false;
    for (std::size_t t = 0; t < topics.size(); ++t) {
        if (t > 0) {
            bool conj = false, rel = false;
            // Reads the non-topic words between the previous topic word and this one.
            for (std::size_t k = topics[t - 1].index + 1; k < topics[t].index; ++k) {
                const std::string& w = reading.words[k];
                if (w == "and" || w == "or") conj = true;
                if (word_split::listed({"in", "at", "on", "by", "for", "about", "from", "with"}, w)) rel = true;
            }
            // A conjunction opens a group only when the current one has something in it. For
            // "invoices and receipts from 2024", "and" opens a second group and "from" then sets
            // relation. The groups become [[0,2],[1,2]], with 2024 as concept 2 in both.
            if (conj && !groups.back().empty()) {
                groups.emplace_back();
                relation = false;
            } else if (groups.size() > 1 && rel) {
                relation = true;
            }
        }
        const std::string& word = topics[t].word;
        std::vector<std::string> terms{word};
        // An all-alphanumeric word becomes its letter and digit runs only when there is more than
        // one run and every run has at least two characters; otherwise the word stays whole.
        if (all_alnum(word)) {
            auto pieces = word_split::split_at_spaces(plan_words::space_letter_digit_runs(word), true);
            if (pieces.size() > 1 &&
                std::all_of(pieces.begin(), pieces.end(), [](const std::string& p) { return char_count(p) >= 2; })) {
                terms = std::move(pieces);
            }
        }
        for (const auto& term : terms) {
            // The limit counts bytes, not characters.
            if (term.size() > 160) continue;
            const std::string folded = plan_words::normalise_words(term);
            if (folded.empty()) continue;
            const auto folded_words = word_split::split_at_spaces(folded, true);
            // A term is dropped when every one of its normalised words is something the base
            // already speaks for.
            if (std::all_of(folded_words.begin(), folded_words.end(),
                            [&](const std::string& w) { return leave_out.contains(w); })) {
                continue;
            }
            auto index = concept_for(concepts, term, folded);
            // No index means twelve concepts are full, and the term is lost.
            if (!index) continue;
            if (relation) {
                for (auto& g : groups) add_unique(g, *index);
            } else {
                add_unique(groups.back(), *index);
            }
        }
    }
    // Removes groups left empty, for example when every word after the last "and" was left out.
    std::erase_if(groups, [](const auto& g) { return g.empty(); });
    return {std::move(concepts), std::move(groups)};
}

// The excluded formats leave the plan's types; when no read format is left,
// every read format not excluded comes back in front of what remains.
void drop_excluded_types(Json& object, const std::vector<std::string>& excluded) {
    // Missing types stand for all nine read formats, so an exclusion can still narrow them.
    std::vector<std::string> types;
    if (object.contains("types")) {
        types = json_strings(object["types"]);
    } else {
        types.assign(std::begin(kNine), std::end(kNine));
    }
    // Excluding pptx also removes ppt.
    std::erase_if(types, [&](const std::string& t) {
        return word_split::listed(excluded, t) || (t == "ppt" && word_split::listed(excluded, "pptx"));
    });
    // When no known format survives, as when types held only pdf and pdf is excluded, the eight
    // read formats not excluded go in front of whatever remains.
    const bool any_read = std::any_of(types.begin(), types.end(), [](const std::string& t) {
        return word_split::listed(document_plan::KNOWN_FORMATS, t);
    });
    if (!any_read) {
        std::vector<std::string> widened;
        for (auto f : kNine) {
            if (!word_split::listed(excluded, f)) widened.emplace_back(f);
        }
        widened.insert(widened.end(), types.begin(), types.end());
        types = std::move(widened);
    }
    object["types"] = types;
}

// The formats the request names replace the types, with pptx beside ppt
// when the plan so far is about presentations.
void set_asked_types(Json& object, const FormatWordReading& reading, const document_plan::Plan* plan) {
    // With no format asked for, the types already set, including those narrowed by exclusion, stay
    // as they are.
    auto asked = types_asked_for(reading, plan);
    if (asked.empty()) return;
    // The object is read back as a plan to check its types; pptx is added only when the object's
    // types, the request and the missing pptx all agree.
    auto as_plan = document_plan::parse_plan(plan_line(object));
    if (as_plan && types_name_presentations(*as_plan) && names_presentations(reading) &&
        !word_split::listed(asked, "pptx")) {
        asked.emplace_back("pptx");
    }
    // Replaces the types as a whole, so the asked formats override any earlier exclusion step.
    object["types"] = asked;
}

// With presentations named, a time window in the request becomes the time filter.
void add_presentation_time(Json& object, const std::vector<std::string>& named, std::string_view request) {
    // Applies only when pptx is among the named formats.
    if (!word_split::listed(named, "pptx")) return;
    auto window = rewrite::time_window_from_request(request);
    if (!window) return;
    // Day windows pass through, and any other unit is divided by 1440, so 720 gives 0.5 days.
    const double days =
        window->unit == rewrite::TimeUnit::Days ? static_cast<double>(window->amount) : window->amount / 1440.0;
    object["time"] = Json{{"field", window->creation ? "created" : "modified"}, {"within_days", days}};
}

}  // namespace

std::optional<std::string> plan_from_words(const FormatWordReading& reading, std::string_view request,
                                           const Json& base, const document_plan::Plan* plan) {
    std::vector<std::string> phrases = phrases_before_negation(reading, request);
    const auto named = named_formats(reading);
    const auto [concepts, groups] = concepts_from_topics(reading, phrases, words_the_base_covers(base, named));

    // A base that is not an object is replaced by an empty object.
    Json object = base.is_object() ? base : Json::object();
    const bool has_concepts = !concepts.words.empty();
    if (has_concepts) {
        // Version 2 marks a plan carrying concepts.
        object["v"] = 2;
        object["concepts"] = concepts.words;
    }
    // Parts are written only with two or more groups; a single group is implied by the concepts.
    if (groups.size() >= 2) object["parts"] = groups;
    if (!phrases.empty()) {
        // At most twelve exact phrases are kept.
        if (phrases.size() > 12) phrases.resize(12);
        object["all"] = phrases;
    }
    // Without concepts or phrases the words give no search, and type steps alone do not make a
    // plan.
    if (!has_concepts && phrases.empty()) return std::nullopt;

    // Exclusions run before the asked types, so the asked types win when both apply.
    if (const auto excluded = excluded_formats(reading); !excluded.empty()) drop_excluded_types(object, excluded);
    set_asked_types(object, reading, plan);
    add_presentation_time(object, named, request);

    std::string line = plan_line(object);
    // The built line must parse as a plan, or there is no plan at all.
    if (!document_plan::parse_plan(line)) return std::nullopt;
    // The best-fit mark goes only on plans with concepts; phrase-only plans stay plain.
    if (has_concepts) return std::string(document_plan::BEST_FIT_MARK) + line;
    return line;
}

std::optional<std::string> words_plan_line(std::string_view request) {
    return plan_from_words(scan_request(request), request, Json::object(), nullptr);
}

// The fallbacks run in order: the model's own plan re-typed, a presentations plan from the words,
// a plan from the words, then a listing.
std::optional<NotedLine> retry_plan(std::string_view answer, std::string_view request, const FolderTest& folder) {
    const auto reading = scan_request(request);
    const auto answer_plan = document_plan::parse_plan(answer);
    // Presentations count only when the request names them and the answer's plan types do too.
    const bool presentations = names_presentations(reading) && answer_plan && types_name_presentations(*answer_plan);
    if (answer_plan && plan_has_own_terms(*answer_plan, folder)) {
        auto types = named_formats(reading);
        // No named format leaves the model's answer untouched.
        if (types.empty()) return NotedLine{std::string(answer), "format_word_retry"};
        if (presentations && !word_split::listed(types, "pptx")) types.emplace_back("pptx");
        if (!ppt_named(reading).empty()) types.emplace_back("ppt");
        if (auto object = plan_object(answer)) {
            (*object)["types"] = types;
            std::string line = plan_line(*object);
            // If the re-typed object does not parse, the other fallbacks are tried instead.
            if (document_plan::parse_plan(line)) return NotedLine{line, "format_word_retry"};
        }
    }
    if (presentations) {
        // The base types start as pptx, so the asked-types step can add ppt beside it.
        if (auto line = plan_from_words(reading, request, Json{{"types", {"pptx"}}}, nullptr)) {
            return NotedLine{*line, "format_word_literal"};
        }
    }
    if (auto line = plan_from_words(reading, request, Json::object(), nullptr)) {
        return NotedLine{*line, "format_word_literal"};
    }
    if (auto command = listing_command(reading)) return NotedLine{*command, "format_word_listing"};
    return std::nullopt;
}

// Only the final run is taken: "pdfs?!" gives "?!", and "p.d.f" gives "".
std::string take_trailing_punctuation(std::string_view raw) {
    std::size_t i = raw.size();
    while (i > 0 && std::string_view("!,.:;?").find(raw[i - 1]) != std::string_view::npos) --i;
    return std::string(raw.substr(i));
}

RequestPlan plan_from_request(std::string_view request) {
    const auto reading = scan_request(request);
    // Gives an empty RequestPlan when neither a plan nor a listing comes from the words.
    auto literal_or_listing = [&]() -> RequestPlan {
        if (auto line = plan_from_words(reading, request, Json::object(), nullptr)) {
            return {RequestPlan::Kind::line, *line, "format_word_literal"};
        }
        if (auto command = listing_command(reading)) return {RequestPlan::Kind::line, *command, "format_word_listing"};
        return {};
    };
    const bool any_format = std::any_of(reading.marks.begin(), reading.marks.end(),
                                        [](const FormatMark& m) { return m.kind == MarkKind::format; });
    // Without format words, only a request made wholly of quoted phrases gives a plan; any topic
    // word outside the quotes gives nothing.
    if (!any_format) {
        const auto phrases = topic_number::quoted_phrase_texts(request);
        if (phrases.empty()) return {};
        if (!topic_words(reading, phrases).empty()) return {};
        return literal_or_listing();
    }

    // The request with its format words said as "document(s)", for asking again.
    std::vector<std::string> out;
    std::optional<std::size_t> document_at;
    for (std::size_t i = 0; i < reading.words.size(); ++i) {
        const FormatMark& m = reading.marks[i];
        // Plain words keep their raw spelling and punctuation.
        if (m.kind == MarkKind::plain) {
            out.push_back(reading.raw_words[i]);
            continue;
        }
        // Taken and negated format words leave the text entirely.
        if (m.kind == MarkKind::taken || m.negated) continue;
        // The first format word becomes "document" or "documents". It keeps the trailing
        // punctuation of the next raw word when it takes that word, or else its own, so "pdfs,
        // please" stays "documents, please".
        if (!document_at) {
            const std::string& raw = m.takes_next && i + 1 < reading.raw_words.size() ? reading.raw_words[i + 1]
                                                                                        : reading.raw_words[i];
            out.push_back(std::string(m.plural ? "documents" : "document") + take_trailing_punctuation(raw));
            document_at = out.size() - 1;
            continue;
        }
        // "pdfs and word documents": the later format word and its "and" go.
        std::size_t last = out.size();
        while (last > 0 && word_split::listed({"a", "and", "the", "or", "an"}, normalise_word(out[last - 1]))) --last;
        // For "find pdfs and word documents", the walk back from ["find","documents","and"] passes
        // "and", which is a conjunction, so the text is cut to ["find","documents"]; the taken
        // "documents" is then skipped.
        const bool joined = std::any_of(out.begin() + static_cast<std::ptrdiff_t>(last), out.end(), [](const auto& w) {
            const auto n = normalise_word(w);
            return n == "and" || n == "or";
        });
        // Without a conjunction the later format word is still dropped, but the filler words
        // before it stay.
        if (joined) out.resize(last);
    }
    // Leading and trailing empty words and dangling "and", "but" and "or" are trimmed.
    auto edge = [](const std::string& w) {
        const auto n = normalise_word(w);
        return n.empty() || n == "and" || n == "but" || n == "or";
    };
    std::size_t begin = 0, end = out.size();
    while (begin < end && edge(out[begin])) ++begin;
    while (end > begin && edge(out[end - 1])) --end;
    std::string text;
    bool other_words = false;
    for (std::size_t k = begin; k < end; ++k) {
        if (!text.empty()) text += ' ';
        text += out[k];
        // Any alphanumeric word besides the document word means there is something left to ask
        // again with.
        if (k != document_at && word_split::has_alnum(out[k])) other_words = true;
    }
    while (!text.empty() && std::string_view(" ,-:;").find(text.back()) != std::string_view::npos) text.pop_back();
    // A rewritten request carries no note.
    if (other_words) return {RequestPlan::Kind::rewritten, text, ""};
    // A request of format words alone, such as "pdfs", falls back to a plan or a listing.
    return literal_or_listing();
}

// Splits like a shell without escapes: a quote runs to the same quote character, the quotes are
// removed, and whitespace inside them is kept. "find . -iname '*.pdf'" gives find, ., -iname,
// *.pdf. An unclosed quote keeps the rest of the text, and an empty quoted pair adds no word.
std::vector<std::string> split_command_words(std::string_view command) {
    std::vector<std::string> out;
    std::string cur;
    char quote = 0;
    for (std::size_t i = 0; i < command.size();) {
        auto d = text::decode_at(command, i);
        const std::string_view ch = command.substr(i, d.len);
        i += d.len;
        if (quote) {
            if (d.cp == static_cast<char32_t>(quote)) {
                quote = 0;
            } else {
                cur.append(ch);
            }
            continue;
        }
        if (d.cp == U'\'' || d.cp == U'"') {
            quote = static_cast<char>(d.cp);
        } else if (text::is_white_space(d.cp)) {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur.append(ch);
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

std::optional<std::string> plan_from_failed_listing(std::string_view command, std::string_view request,
                                                    const FolderTest& folder) {
    // Document commands and "unsupported" answers are not failed listings.
    if (document_plan::is_document_command(command) || command.starts_with("unsupported")) return std::nullopt;
    const auto words = split_command_words(command);
    // A -path or -ipath pattern containing a slash gives no plan.
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if ((words[i] == "-path" || words[i] == "-ipath") && words[i + 1].find('/') != std::string::npos) {
            return std::nullopt;
        }
    }
    std::optional<std::string> start;
    // The start folder is find's first argument unless it is an option; "./reports/" becomes
    // "reports", and "." or "./" give none.
    if (words.size() >= 2 && words[0] == "find" && !words[1].starts_with('-')) {
        std::string_view s = words[1];
        if (s.starts_with("./")) s.remove_prefix(2);
        while (s.ends_with('/')) s.remove_suffix(1);
        if (!s.empty() && s != ".") start = std::string(s);
    }
    // A start folder that is not plainly a folder under the search folder counts as missing.
    const bool start_exists = start && folder && folder(*start);
    // A request with a time window gives no plan.
    if (rewrite::time_window_from_request(request)) return std::nullopt;

    bool fragment = false;
    // Each name or glob pattern loses its surrounding stars and everything from its first dot.
    // More than two alphanumeric characters make it a fragment: "*invoice*.pdf" counts, but
    // "*.pdf" and "*ab*" do not.
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (!word_split::listed({"-name", "-path", "-iname", "-ipath", "--glob", "--iglob", "-g"}, words[i])) continue;
        std::string_view p = words[i + 1];
        while (p.starts_with('*')) p.remove_prefix(1);
        while (p.ends_with('*')) p.remove_suffix(1);
        p = p.substr(0, p.find('.'));
        std::size_t alnum = 0;
        for (std::size_t k = 0; k < p.size();) {
            auto d = text::decode_at(p, k);
            if (text::is_alphanumeric(d.cp)) ++alnum;
            k += d.len;
        }
        if (alnum > 2) fragment = true;
    }
    const auto reading = scan_request(request);
    // A fragment gets a word plan, scoped to the start folder only when that folder exists.
    if (fragment) {
        Json base = Json::object();
        if (start_exists) base["scope"] = *start;
        return plan_from_words(reading, request, base, nullptr);
    }
    // Without a fragment, a plan is made only when find started in a folder that is missing.
    if (!start || start_exists) return std::nullopt;
    return plan_from_words(reading, request, Json::object(), nullptr);
}

std::vector<std::string> excluded_plan_types(std::string_view request, std::string_view answer) {
    // The best-fit mark is removed before parsing, and the result lists, in excluded_formats
    // order, only the excluded formats the answer's plan contains.
    auto plan = document_plan::parse_plan(document_plan::without_best_fit(answer));
    if (!plan) return {};
    std::vector<std::string> out;
    for (const auto& f : excluded_formats(scan_request(request))) {
        if (word_split::listed(plan->types, f)) out.push_back(f);
    }
    return out;
}

UnreadSplit split_unread_formats(const std::vector<std::string>& types) {
    UnreadSplit split;
    for (const auto& t : types) (word_split::listed(kOfficeLike, t) ? split.office : split.rest).push_back(t);
    return split;
}

std::vector<std::string> formats_without_env(const std::vector<std::string>& formats) {
    std::vector<std::string> out;
    for (const auto& f : formats) {
        if (f != "env") out.push_back(f);
    }
    return out;
}

}  // namespace kavri::format_words
