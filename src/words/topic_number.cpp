/*
 * Finds quoted phrases in a request and widens a document plan's topic terms with the user's
 * spelling and with singular and plural forms. quoted_phrases decodes the text to code points,
 * pairs quote marks and reports code-point positions with the lowered inner text.
 * check_plan_topics parses the plan line and, for each plain term the user did not quote, either
 * finds one near-spelled run of request words or keeps the term. plural_forms then builds its
 * forms, using a known-word test made from plan terms and request words. New forms are merged into
 * a capped set, docx-only plans may get their types rewritten, and the rebuilt line is returned
 * only if it parses again.
 */
#include "words/topic_number.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include "common/text.hpp"
#include "plan/document_plan.hpp"
#include "words/format_words.hpp"
#include "words/word_split.hpp"

namespace kavri::topic_number {

namespace {

// One decoded code point with its byte offset and byte length, so code-point positions can be
// mapped back to byte ranges of the source text.
struct Char {
    char32_t cp;
    std::size_t offset;
    std::size_t len;
};

std::vector<Char> decode_all(std::string_view s) {
    std::vector<Char> out;
    for (std::size_t i = 0; i < s.size();) {
        text::Decoded d = text::decode_at(s, i);
        out.push_back(Char{d.cp, i, d.len});
        i += d.len;
    }
    return out;
}

// Splitting on whitespace and rejoining with single spaces trims the ends and collapses inner runs
// before full lowercasing.
std::string normalise_inner(std::string_view inner) {
    std::string joined;
    for (std::string_view w : word_split::split_whitespace(inner)) {
        if (!joined.empty()) joined += ' ';
        joined += w;
    }
    return text::lower_full(joined);
}

}  // namespace

// Each phrase's start and end are the code-point indices of its opening and closing marks, not
// byte offsets; blank_quoted_phrases counts code points to match them.
std::vector<QuotedPhrase> quoted_phrases(std::string_view s) {
    const std::vector<Char> chars = decode_all(s);
    const std::size_t n = chars.size();
    auto alnum_at = [&](std::size_t i) { return i < n && text::is_alphanumeric(chars[i].cp); };

    std::vector<QuotedPhrase> out;
    std::size_t h = 0;
    while (h < n) {
        const char32_t open = chars[h].cp;
        char32_t close = 0;
        bool word_bound = false;  // apostrophe-like marks must hug a word
        if (open == U'"' || open == U'`') {
            close = open;
        } else if (open == U'\u201C') {
            close = U'\u201D';
        } else if (open == U'\u2018') {
            close = U'\u2019';
            word_bound = true;
        } else if (open == U'\'') {
            // A straight apostrophe opens only at a word start: at the beginning or after a
            // non-alphanumeric, with an alphanumeric next, so the mark in "don't" never opens a
            // phrase.
            if ((h == 0 || !alnum_at(h - 1)) && alnum_at(h + 1)) {
                close = U'\'';
                word_bound = true;
            }
        }
        if (close == 0) {
            ++h;
            continue;
        }
        std::size_t i = h + 1;
        for (; i < n; ++i) {
            if (chars[i].cp != close) continue;
            if (!word_bound) break;
            // A word-bound close must end a word, so in 'it's fine' the inner apostrophe is passed
            // over (letters on both sides) and the final one closes.
            if (alnum_at(i - 1) && (i + 1 == n || !alnum_at(i + 1))) break;
        }
        // An unmatched mark is treated as plain text and scanning moves one code point on, so a
        // later mark can still open a phrase.
        if (i >= n) {
            ++h;
            continue;
        }
        const std::size_t inner_begin = chars[h].offset + chars[h].len;
        const std::size_t inner_end = chars[i].offset;
        out.push_back(QuotedPhrase{h, i, normalise_inner(s.substr(inner_begin, inner_end - inner_begin))});
        // Scanning resumes after the close, so phrases never overlap or nest.
        h = i + 1;
    }
    return out;
}

}  // namespace kavri::topic_number

// ---- Number forms and the topic pass ----

namespace kavri::topic_number {

namespace {

struct Pair {
    std::string_view one;
    std::string_view many;
};

// Searched both ways: irregular_plural matches the many form, irregular_singular the one form.
constexpr Pair kIrregular[] = {
    {"shelf", "shelves"},       {"bookshelf", "bookshelves"}, {"knife", "knives"},
    {"life", "lives"},          {"wife", "wives"},            {"leaf", "leaves"},
    {"loaf", "loaves"},         {"half", "halves"},           {"wolf", "wolves"},
    {"calf", "calves"},         {"thief", "thieves"},         {"scarf", "scarves"},
    {"hoof", "hooves"},         {"man", "men"},               {"woman", "women"},
    {"chairman", "chairmen"},   {"salesman", "salesmen"},     {"craftsman", "craftsmen"},
    {"tradesman", "tradesmen"}, {"foreman", "foremen"},       {"fisherman", "fishermen"},
    {"child", "children"},      {"person", "people"},         {"foot", "feet"},
    {"tooth", "teeth"},         {"goose", "geese"},           {"mouse", "mice"},
    {"analysis", "analyses"},   {"basis", "bases"},           {"crisis", "crises"},
    {"thesis", "theses"},       {"diagnosis", "diagnoses"},   {"hypothesis", "hypotheses"},
    {"synopsis", "synopses"},   {"axis", "axes"},             {"criterion", "criteria"},
    {"phenomenon", "phenomena"}, {"curriculum", "curricula"}, {"memorandum", "memoranda"},
    {"addendum", "addenda"},    {"medium", "media"},          {"syllabus", "syllabi"},
    {"alumnus", "alumni"},      {"stimulus", "stimuli"},      {"index", "indices"},
    {"appendix", "appendices"}, {"matrix", "matrices"},       {"vertex", "vertices"},
    {"potato", "potatoes"},     {"tomato", "tomatoes"},       {"hero", "heroes"},
    {"echo", "echoes"},         {"veto", "vetoes"},           {"quiz", "quizzes"},
};

// Stems whose plural only adds "s"; checked before the "ies" rule so "movies" gives "movie" rather
// than "movy".
constexpr std::string_view kPlainS[] = {"movie", "cookie", "calorie", "selfie", "brownie", "zombie", "hoodie",
                                        "freebie", "newbie", "rookie", "pie", "tie", "menu", "guru", "emu",
                                        "haiku", "tofu", "ski", "taxi", "kiwi", "alibi", "emoji", "safari",
                                        "wiki", "deli"};

// Words ending in s that singular returns as they are, also used to keep stems such as "bus" when
// "es" is stripped.
constexpr std::string_view kUnchanging[] = {"atlas", "canvas", "alias", "bias", "gas", "lens", "bus", "minibus",
                                            "plus", "iris", "trellis", "pelvis", "news", "series", "species",
                                            "means", "chaos", "cosmos", "kudos", "christmas", "headquarters",
                                            "aws", "kubernetes", "jenkins", "postgres", "cors", "https", "macos",
                                            "windows"};

// Sibilant-"es" plurals whose singular drops only the final "s", applied when the known test
// cannot choose, e.g. "caches" to "cache".
constexpr std::string_view kEsExceptions[] = {"axes", "uses", "aches", "fuses", "muses", "ruses", "caches",
                                              "niches", "reuses", "abuses", "quiches", "creches", "psyches",
                                              "misuses", "excuses", "refuses", "recluses", "headaches",
                                              "backaches", "mustaches", "toothaches", "heartaches", "moustaches",
                                              "avalanches"};

template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view w) {
    return std::find(std::begin(list), std::end(list), w) != std::end(list);
}

const Pair* irregular_plural(std::string_view w) {
    for (const auto& p : kIrregular) {
        if (p.many == w) return &p;
    }
    return nullptr;
}
const Pair* irregular_singular(std::string_view w) {
    for (const auto& p : kIrregular) {
        if (p.one == w) return &p;
    }
    return nullptr;
}

bool is_vowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

// Splits a phrase after its last space, '-' or '_'.
std::pair<std::string_view, std::string_view> split_head(std::string_view phrase) {
    // The head keeps its separator, so head plus last rebuilds the phrase; with no separator the
    // head is empty.
    const std::size_t at = phrase.find_last_of(" -_");
    if (at == std::string_view::npos) return {std::string_view{}, phrase};
    return {phrase.substr(0, at + 1), phrase.substr(at + 1)};
}

// Sibilant endings add "es", consonant plus y becomes "ies", anything else adds "s": "box" to
// "boxes", "city" to "cities", "day" to "days".
std::string regular_plural(const std::string& s) {
    if (s.ends_with('s') || s.ends_with('x') || s.ends_with('z') || s.ends_with("ch") || s.ends_with("sh")) {
        return s + "es";
    }
    if (s.size() >= 2 && s.ends_with('y') && !is_vowel(s[s.size() - 2])) return s.substr(0, s.size() - 1) + "ies";
    return s + "s";
}


bool all_lower_letters(std::string_view w) {
    return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Levenshtein distance with one rolling row; diagonal carries the previous row's value at j-1
// before it is overwritten.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

std::size_t common_prefix(std::string_view a, std::string_view b) {
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return n;
}

bool close_spelling(std::string_view a, std::string_view b) {
    // The distance is at least the length difference; past 3 no rule can hold.
    if (std::max(a.size(), b.size()) - std::min(a.size(), b.size()) > 3) return false;
    const std::size_t prefix = common_prefix(a, b);
    const std::size_t distance = edit_distance(a, b);
    const std::size_t longer = std::max(a.size(), b.size());
    // E.g. "kubernets" and "kubernetes" share 8 leading letters at distance 1 and pass; "cat" and
    // "cot" share one letter and fail.
    return (prefix >= 3 && distance <= 3 && longer + 1 >= 2 * distance) || (prefix >= 2 && distance == 1);
}

bool ascii_only(std::string_view w) {
    return std::all_of(w.begin(), w.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The user's own spelling of a several-word term, when exactly one run of
// request words differs from it in one close word.
std::optional<std::string> spelling_correction(const std::string& term, const std::vector<std::string>& words) {
    // Only terms of two or more words, each at least three lowercase ASCII letters, are corrected;
    // the request must have at least as many words.
    const auto term_words = word_split::split_at_spaces(term, true);
    const std::size_t n = term_words.size();
    if (n < 2 || words.size() < n) return std::nullopt;
    for (const auto& w : term_words) {
        if (w.size() < 3 || !all_lower_letters(w)) return std::nullopt;
    }
    std::set<std::string> candidates;
    for (std::size_t start = 0; start + n <= words.size(); ++start) {
        bool skip = false;
        for (std::size_t k = 0; k < n; ++k) skip = skip || !ascii_only(words[start + k]);
        if (skip) continue;
        std::size_t differ = 0;
        bool close = false;
        for (std::size_t k = 0; k < n; ++k) {
            std::string a = words[start + k], b = term_words[k];
            // The last word is compared in singular form, so a plural difference alone does not
            // count as a misspelling.
            if (k + 1 == n) {
                a = singular(a, never_known);
                b = singular(b, never_known);
            }
            if (a == b) continue;
            ++differ;
            // Reassigned for each differing word, but read only when exactly one word differs.
            close = close_spelling(a, b);
        }
        // An exact occurrence means the user wrote the term as planned, so no correction is
        // offered.
        if (differ == 0) return std::nullopt;
        if (differ == 1 && close) {
            std::string joined;
            for (std::size_t k = 0; k < n; ++k) {
                if (k) joined += ' ';
                joined += words[start + k];
            }
            candidates.insert(std::move(joined));
        }
    }
    // Several different near runs are ambiguous, so a correction is returned only when one
    // candidate exists and it is a plain phrase.
    if (candidates.size() == 1 && is_plain_phrase(*candidates.begin())) return *candidates.begin();
    return std::nullopt;
}

}  // namespace

// A KnownTest that accepts nothing, leaving singular to its word lists and suffix rules alone.
bool never_known(std::string_view) { return false; }

std::string singular(std::string_view word, const KnownTest& known) {
    const std::string w(word);
    const std::size_t n = w.size();
    // The known test receives the word minus its last letter, so "axes" becomes "axis" unless
    // "axe" is known.
    if (const Pair* p = irregular_plural(w); p && !known(w.substr(0, n - 1))) return std::string(p->one);
    // Words of three or fewer characters, or not ending in s, are returned unchanged.
    if (n <= 3 || !w.ends_with('s')) return w;
    const std::string less_s = w.substr(0, n - 1);
    if (listed(kPlainS, less_s)) return less_s;
    if (w.ends_with("ss") || w.ends_with("us") || w.ends_with("is") || listed(kUnchanging, w) ||
        irregular_singular(w)) {
        return w;
    }
    // A consonant before "ies" gives "y": "cities" to "city".
    if (n > 4 && w.ends_with("ies") && !is_vowel(w[n - 4])) return w.substr(0, n - 3) + "y";
    if (w.ends_with("es") && n >= 3) {
        const char before = w[n - 3];
        const std::string two = n >= 4 ? w.substr(n - 4, 2) : std::string();
        if (before == 's' || before == 'x' || before == 'z' || two == "ch" || two == "sh") {
            const std::string stem = w.substr(0, n - 2);
            const bool stem_known = known(stem), short_known = known(less_s);
            // When exactly one candidate is known it wins; with "box" known, "boxes" gives "box".
            if (stem_known != short_known) return stem_known ? stem : less_s;
            if (listed(kEsExceptions, w)) return less_s;
            if (before == 's') {
                const bool us_after_consonant =
                    stem.size() >= 4 && stem.ends_with("us") && !is_vowel(stem[stem.size() - 3]);
                if (w.ends_with("sses") || listed(kUnchanging, stem) || irregular_singular(stem) ||
                    irregular_plural(stem) || us_after_consonant) {
                    return stem;
                }
                return less_s;
            }
            // "buzzes" and "waltzes" keep the z pair ("buzz", "waltz"); "sizes" drops only the s
            // to "size".
            if (before == 'z') return (two == "zz" || two == "tz") ? stem : less_s;
            return stem;
        }
    }
    return less_s;
}

// Only the last piece is made singular: "red apples" gives "red apple".
std::string word_forms(std::string_view phrase) {
    auto [head, last] = split_head(phrase);
    return std::string(head) + singular(last, never_known);
}

// Returns the singular, its regular plural and any irregular plural, each behind the head: "knife"
// gives "knife", "knifes" and "knives".
std::vector<std::string> plural_forms(std::string_view phrase, const KnownTest& known) {
    auto [head, last] = split_head(phrase);
    const std::string s = singular(last, known);
    std::vector<std::string> forms{std::string(head) + s, std::string(head) + regular_plural(s)};
    if (const Pair* p = irregular_singular(s)) forms.push_back(std::string(head) + std::string(p->many));
    return forms;
}

std::vector<std::string> singular_phrases(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    for (const auto& t : texts) out.push_back(word_forms(text::lower_full(t)));
    return out;
}

// Accepts lowercase ASCII letters and digits in pieces joined by single ' ', '-' or '_', with no
// leading, trailing or doubled separator, and a last piece of at least three letters; "usb-c"
// fails on its short last piece.
bool is_plain_phrase(std::string_view s) {
    if (s.empty()) return false;
    std::size_t piece = 0;
    for (char c : s) {
        if (c == ' ' || c == '-' || c == '_') {
            if (piece == 0) return false;
            piece = 0;
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            ++piece;
        } else {
            return false;
        }
    }
    if (piece == 0) return false;
    const std::string_view last = split_head(s).second;
    return last.size() >= 3 && all_lower_letters(last);
}

std::vector<std::pair<std::size_t, std::string>> quoted_phrase_positions(std::string_view text) {
    std::vector<std::pair<std::size_t, std::string>> out;
    for (auto& p : quoted_phrases(text)) out.emplace_back(p.start, std::move(p.text));
    return out;
}

std::vector<std::string> quoted_phrase_texts(std::string_view text) {
    std::vector<std::string> out;
    for (auto& p : quoted_phrases(text)) out.push_back(std::move(p.text));
    return out;
}

rewrite::RepairedCommand check_plan_topics(std::string_view line, std::string_view request) {
    const rewrite::RepairedCommand unchanged{std::string(line), {}};
    const auto plan = document_plan::parse_plan(line);
    if (!plan) return unchanged;
    const auto words = word_split::unicode_alnum_words(request);
    // The documents case applies only when the plan's types are exactly "docx" and the request
    // asks for documents.
    const bool documents = plan->types == std::vector<std::string>{"docx"} && format_words::wants_documents(request, words);
    if (plan->any.empty() && !documents) return unchanged;

    const auto quoted = quoted_phrase_texts(request);
    // A form counts as known when head plus form is already a plan term or the bare form is a
    // request word; the test captures plan and words by reference and is used only within this
    // call.
    auto known_for = [&](std::string_view phrase) -> KnownTest {
        const std::string head(split_head(phrase).first);
        return [&, head](std::string_view form) {
            const std::string whole = head + std::string(form);
            return std::find(plan->any.begin(), plan->any.end(), whole) != plan->any.end() ||
                   std::find(words.begin(), words.end(), form) != words.end();
        };
    };
    std::vector<std::string> spelling, first_number, second_number;
    for (const auto& term : plan->any) {
        // Terms the user quoted are kept exactly as asked, with no forms added.
        if (!is_plain_phrase(term) || std::find(quoted.begin(), quoted.end(), term) != quoted.end()) continue;
        if (auto correction = spelling_correction(term, words)) {
            for (auto& f : plural_forms(*correction, known_for(*correction))) spelling.push_back(std::move(f));
            // A corrected term's own forms go into second_number, which is added last, so under
            // the cap they are the first to be dropped.
            for (auto& f : plural_forms(term, known_for(term))) second_number.push_back(std::move(f));
        } else {
            for (auto& f : plural_forms(term, known_for(term))) first_number.push_back(std::move(f));
        }
    }

    std::set<std::string> any(plan->any.begin(), plan->any.end());
    std::vector<std::string> notes;
    auto add_all = [&](const std::vector<std::string>& forms, std::string_view note) {
        for (const auto& form : forms) {
            // Once the set holds 12 terms, or a form is 161 bytes or longer, further forms are
            // skipped; each note is recorded once, and only when a form was new.
            if (any.size() >= 12 || form.size() >= 161) continue;
            if (any.insert(form).second && std::find(notes.begin(), notes.end(), note) == notes.end()) {
                notes.emplace_back(note);
            }
        }
    };
    add_all(spelling, "topic_spelling");
    add_all(first_number, "topic_number");
    add_all(second_number, "topic_number");

    if (notes.empty() && !documents) return unchanged;
    auto object = format_words::plan_object(line);
    if (!object) return unchanged;
    // The rewritten list comes from the set, so it is sorted and free of duplicates.
    if (!notes.empty()) (*object)["any"] = std::vector<std::string>(any.begin(), any.end());
    if (documents) {
        // With documents wanted, types widen to every document format plus the unread types, or
        // are removed when there are none.
        if (!plan->unread_types.empty()) {
            std::vector<std::string> types(document_plan::ALL_DOCUMENT_FORMATS.begin(),
                                           document_plan::ALL_DOCUMENT_FORMATS.end());
            types.insert(types.end(), plan->unread_types.begin(), plan->unread_types.end());
            (*object)["types"] = types;
        } else {
            object->erase("types");
        }
        notes.emplace_back("docs_not_a_type");
    }
    std::string repaired = format_words::plan_line(*object);
    // A rebuilt line the plan parser rejects is discarded and the original line returned.
    if (!document_plan::parse_plan(repaired)) return unchanged;
    return {std::move(repaired), std::move(notes)};
}

}  // namespace kavri::topic_number
