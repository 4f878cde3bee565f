/*
 * Matches a document search plan against file names, paths and extracted text. make_search_context
 * turns a plan once into a SearchContext: lowered text terms, name terms normalised like names,
 * normalised concept groups, phrase and compound windows over adjacent groups, also entries and a
 * topic mask. Each file is then judged by match_document, which picks plain term matching,
 * credential-line scoring or concept scoring from that context, and by path_matches and
 * stem_matches, which test its name through camel-case and letter-digit variants. All counting
 * goes through find_whole_word, whose fast path tests sixteen start positions at a time.
 */
#include "docs/matching.hpp"

#include <unicode/uchar.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "common/text.hpp"
#include "docs/document_text.hpp"

namespace kavri::document {

namespace {

// Defined further down, beside the steps that use them.
bool unit_matches_terms(const std::vector<std::string>& units, const std::vector<std::string>& all_terms,
                        const std::vector<std::string>& any_terms, const ConceptGroups& groups);
bool excluded_by_path(const SearchContext& context, const std::vector<std::string>& path_words);
std::uint16_t path_concept_bits(const SearchContext& context, const std::vector<std::string>& path_words);
ConceptHits concept_hits(const SearchContext& context, std::string_view normalised);
AlsoHits also_hits(const SearchContext& context, std::string_view normalised,
                   const std::vector<std::string>& path_words);
std::uint64_t window_hits(const SearchContext& context, std::string_view normalised,
                          const std::vector<std::string>& path_words);
bool credential_context_on_topic(const SearchContext& context, const std::vector<std::string>& credential_lines);

// ASCII is decided by its ranges alone; only code points from 0x80 up go to text::is_alphanumeric.
bool is_word_character(char32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
    return text::is_alphanumeric(cp);
}

// The first occurrence of `term` (two bytes or more) in `text` at or after
// `from`. A warm search runs this over every cached text, so it tests 16
// positions at a time for the term's first and last byte together and
// compares only where both fit: a first byte as common as "e" then costs
// little more than a rare one.
std::size_t find_term(std::string_view text, std::string_view term, std::size_t from) {
    // Callers pass terms of two bytes or more: the SSE2 path reads term[n - 1] and compares the n
    // - 2 middle bytes.
    const std::size_t n = term.size();
    // The second test is written as from > size - n so it cannot wrap once n fits; with a 10-byte
    // text and a 3-byte term, starts 0 to 7 are possible and from 8 gives npos.
    if (n > text.size() || from > text.size() - n) return std::string_view::npos;
#if defined(__SSE2__)
    const char* s = text.data();
    const __m128i first = _mm_set1_epi8(term[0]);
    const __m128i last = _mm_set1_epi8(term[n - 1]);
    std::size_t i = from;
    // Both 16-byte loads must end inside the text, and the second starts n - 1 bytes after the
    // first, hence i + n - 1 + 16 <= size; each round covers start positions i to i + 15.
    for (; i + n - 1 + 16 <= text.size(); i += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + n - 1));
        // Bit k is set when text[i + k] equals the term's first byte and text[i + k + n - 1] its
        // last byte.
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        while (mask != 0) {
            std::size_t at = i + static_cast<std::size_t>(std::countr_zero(mask));
            // First and last bytes already agree, so only the middle is compared; for a two-byte
            // term that is zero bytes and every candidate is a hit.
            if (std::memcmp(s + at + 1, term.data() + 1, n - 2) == 0) return at;
            // Clearing the lowest set bit tries candidates left to right, so the first hit
            // returned is the earliest.
            mask &= mask - 1;
        }
    }
    // The tail that no longer holds a full 16-byte window, or with no SSE2 the whole text, is left
    // to std::string_view::find.
    from = i;
#endif
    return text.find(term, from);
}

// The character that ends just before byte `pos`.
char32_t character_before(std::string_view text, std::size_t pos) {
    // pos must be above zero. The walk back passes UTF-8 continuation bytes (10xxxxxx) and stops
    // at most four bytes before pos: for "é" (C3 A9) ending at pos, it steps from A9 to C3 and
    // decodes there.
    std::size_t start = pos - 1;
    while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return text::decode_at(text, start).cp;
}

char32_t first_character(std::string_view text) { return text::decode_at(text, 0).cp; }

// Callers pass a non-empty text, since an empty one would make pos - 1 wrap.
char32_t last_character(std::string_view text) { return character_before(text, text.size()); }

// A term counts as found only where it stands as a whole word, not inside a longer word.
bool found(std::string_view text, std::string_view term) { return find_whole_word(text, term) > 0; }

bool found_in_any(const std::vector<std::string>& texts, std::string_view term) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return found(t, term); });
}

// The largest count among a group's alternatives, not their sum, so synonyms do not add up: counts
// 3 and 2 for two words of one group give 3.
std::uint64_t best_count(std::string_view text, const std::vector<std::string>& words) {
    std::uint64_t best = 0;
    for (const auto& word : words) best = std::max(best, find_whole_word(text, word));
    return best;
}

bool group_found(std::string_view text, const std::vector<std::string>& group) {
    return std::any_of(group.begin(), group.end(), [&](const std::string& w) { return found(text, w); });
}

// An empty word would be counted at every byte position of any text by find_whole_word, so empties
// go before sorting and duplicates after.
void sort_unique(std::vector<std::string>& words) {
    std::erase(words, std::string());
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
}

// Group order is kept, since a group's position gives its bit. A group whose words all normalise
// to nothing stays as an empty group, which no text can satisfy.
ConceptGroups normalise_groups(const std::vector<std::vector<std::string>>& groups) {
    ConceptGroups out;
    for (const auto& group : groups) {
        std::vector<std::string> words;
        for (const auto& word : group) words.push_back(normalise_words(word));
        sort_unique(words);
        out.push_back(std::move(words));
    }
    return out;
}

std::vector<std::string> lower_terms(const std::vector<std::string>& terms) {
    std::vector<std::string> out;
    for (const auto& term : terms) out.push_back(lower_text(term));
    return out;
}

// Terms that normalise to nothing, such as pure punctuation, are dropped here, so the name terms
// can be fewer than the plan's terms.
std::vector<std::string> matching_terms(const std::vector<std::string>& terms) {
    std::vector<std::string> out;
    for (const auto& term : terms) {
        std::string form = normalise_for_matching(term);
        if (!form.empty()) out.push_back(std::move(form));
    }
    return out;
}

// Every all-term must be found and, when any-terms exist, at least one of them; with both lists
// empty every text passes.
bool holds_terms(std::string_view text, const std::vector<std::string>& all_terms,
                 const std::vector<std::string>& any_terms) {
    for (const auto& term : all_terms) {
        if (!found(text, term)) return false;
    }
    return any_terms.empty() ||
           std::any_of(any_terms.begin(), any_terms.end(), [&](const std::string& t) { return found(text, t); });
}

// Sums the whole-word counts of every all-term and any-term, each count already capped at
// max_term_count.
std::uint64_t term_counts(std::string_view text, const SearchContext& context) {
    std::uint64_t hits = 0;
    for (const auto& term : context.all_terms) hits += find_whole_word(text, term);
    for (const auto& term : context.any_terms) hits += find_whole_word(text, term);
    return hits;
}

bool excluded_by_text(const SearchContext& context, std::string_view lowered) {
    return std::any_of(context.exclude_terms.begin(), context.exclude_terms.end(),
                       [&](const std::string& t) { return found(lowered, t); });
}

// A presentation read to its end is judged on its text alone: it gets no fallback to its name and
// its path words are ignored in concept scoring.
bool is_fully_read_presentation(const ExtractionOutcome& outcome) {
    return outcome.is_presentation && !outcome.partly_read;
}

// Each list holds the phrases of one pair of adjacent groups and adds at most one, whether the
// phrase sits in the text or in any path word form; an empty text is skipped and only the path is
// tried.
std::uint64_t phrase_windows_found(const SearchContext& context, std::string_view normalised,
                                   const std::vector<std::string>& path_words) {
    std::uint64_t n = 0;
    for (const auto& list : context.phrase_windows) {
        bool hit = std::any_of(list.begin(), list.end(), [&](const std::string& phrase) {
            return (!normalised.empty() && found(normalised, phrase)) || found_in_any(path_words, phrase);
        });
        n += hit;
    }
    return n;
}

// The normalised words of an outcome: those given, the stored ones, or
// computed into `scratch`; never copied.
std::string_view normalised_of(const ExtractionOutcome& outcome, const std::string* given, std::string& scratch) {
    // The returned view points into `given`, the outcome or `scratch`, so `scratch` must outlive
    // every use of it.
    if (given) return *given;
    if (outcome.normalised_words) return *outcome.normalised_words;
    scratch = normalise_words(outcome.lowered_text);
    return scratch;
}

MatchOutcome match_plain(const SearchContext& context, const ExtractionOutcome& outcome, bool stem_match,
                         const std::string* given_words) {
    if (outcome.issue) return MatchIssue{*outcome.issue};
    // A file whose text fails the plan still counts by its name when its stem matched, except a
    // presentation read in full.
    auto by_name = [&]() -> MatchOutcome {
        if (stem_match && !is_fully_read_presentation(outcome)) return MatchedByName{};
        return NoMatch{};
    };
    // Exclusion is tested first, so an excluded text never falls back to a match by name.
    if (excluded_by_text(context, outcome.lowered_text)) return NoMatch{};
    // In a credential plan one single credential line must carry the terms and every concept
    // group; otherwise only the name can still match.
    bool credential_hit = unit_matches_terms(outcome.credential_lines, context.all_terms, context.any_terms,
                                             context.concept_groups);
    if (context.credential && !credential_hit) return by_name();
    if (!holds_terms(outcome.lowered_text, context.all_terms, context.any_terms)) return by_name();
    std::uint64_t concept_total = 0;
    if (!context.concept_groups.empty()) {
        std::string scratch;
        std::string_view normalised = normalised_of(outcome, given_words, scratch);
        // Every group must appear in the normalised words; its best alternative's count is added,
        // so the score is the concept total plus the term counts of the lowered text.
        for (const auto& group : context.concept_groups) {
            std::uint64_t best = best_count(normalised, group);
            if (best == 0) return by_name();
            concept_total += best;
        }
    }
    return TextMatch{concept_total + term_counts(outcome.lowered_text, context), credential_hit};
}

MatchOutcome match_concepts(const SearchContext& context, const ExtractionOutcome& outcome,
                            const std::vector<std::string>& all_path_words, const std::string* given_words) {
    // A file with no text is scored by its path alone, or reported by its slug.
    if (outcome.issue) return match_by_path(context, *outcome.issue, all_path_words);
    // The plan's terms must be in the text itself; path words cannot stand in for them.
    if (!holds_terms(outcome.lowered_text, context.all_terms, context.any_terms)) return NoMatch{};
    if (excluded_by_text(context, outcome.lowered_text) || excluded_by_path(context, all_path_words)) {
        return NoMatch{};
    }
    static const std::vector<std::string> no_words;
    const auto& words = is_fully_read_presentation(outcome) ? no_words : all_path_words;
    std::string scratch;
    std::string_view normalised = normalised_of(outcome, given_words, scratch);

    std::uint16_t path_bits = path_concept_bits(context, words);
    ConceptHits text = concept_hits(context, normalised);
    AlsoHits also = also_hits(context, normalised, words);

    // Outside presentations the head is the normalised text cut at the last space at or before
    // byte 80: with 200 bytes and a space at byte 75 it is the first 75 bytes, and with no such
    // space it is empty.
    std::string_view head = normalised;
    if (!outcome.is_presentation && normalised.size() > 80) {
        std::size_t space = head.rfind(' ', 80);
        head = space == std::string_view::npos ? std::string_view() : head.substr(0, space);
    }
    // Salient groups are those in the path, those covered by also entries found in the head or
    // path, and concept groups found in the head.
    std::uint16_t salient = path_bits | also_hits(context, head, words).bits;
    for (std::size_t i = 0; i < context.concept_groups.size(); ++i) {
        if (!head.empty() && group_found(head, context.concept_groups[i])) salient |= group_bit(i);
    }

    // With no concept or also hit the file matches only when the plan has terms, and those were
    // already found at the start.
    if (text.bits == 0 && also.bits == 0 && context.all_terms.empty() && context.any_terms.empty()) {
        return NoMatch{};
    }
    ScoredMatch match;
    // Strong groups are those found in the text, compound windows included; weak groups are
    // covered only by also entries.
    match.strong = text.bits;
    match.weak = static_cast<std::uint16_t>(also.bits & ~text.bits);
    match.salient = salient;
    match.hits = term_counts(outcome.lowered_text, context) + text.hits + also.hits;
    match.path_concepts = static_cast<std::uint64_t>(std::popcount(path_bits));
    match.windows = window_hits(context, normalised, words);
    // The preview is hidden when a credential line touches one of the topic groups.
    match.hide_preview = credential_context_on_topic(context, outcome.credential_lines);
    return match;
}

MatchOutcome match_credentials(const SearchContext& context, const ExtractionOutcome& outcome,
                               const std::vector<std::string>& path_words) {
    if (outcome.issue) return MatchIssue{*outcome.issue};
    if (excluded_by_text(context, outcome.lowered_text) || excluded_by_path(context, path_words)) {
        return NoMatch{};
    }
    // Counts the groups with any word in any path word form, each group once.
    std::uint64_t path_groups = 0;
    for (const auto& group : context.concept_groups) {
        path_groups += std::any_of(group.begin(), group.end(),
                                   [&](const std::string& w) { return found_in_any(path_words, w); });
    }

    static const std::vector<std::string> no_words;
    bool passed = false;
    int best_value = -1;
    ConceptHits best{};
    std::uint16_t best_also = 0;
    std::uint64_t hits = 0;
    // Each credential line that holds the plan's terms is scored on its own words, with no path
    // words, and skipped when it hits neither a concept group nor an also entry.
    for (const auto& line : outcome.credential_lines) {
        if (!holds_terms(line, context.all_terms, context.any_terms)) continue;
        std::string normalised = normalise_words(line);
        ConceptHits concepts = concept_hits(context, normalised);
        AlsoHits also = also_hits(context, normalised, no_words);
        if (concepts.bits == 0 && also.bits == 0) continue;
        // A strong group counts twice and a group covered only by an also entry once: concept bits
        // 0b011 with also bits 0b110 give 2 * 2 + 1 = 5.
        int value = 2 * std::popcount(concepts.bits) + std::popcount(static_cast<std::uint16_t>(also.bits & ~concepts.bits));
        // The first passing line is always taken, and a later line replaces it only with a higher
        // value or an equal value and more pairs; hits, by contrast, add up over every passing
        // line.
        if (!passed || value > best_value || (value == best_value && concepts.pairs > best.pairs)) {
            best_value = value;
            best = concepts;
            best_also = also.bits;
        }
        passed = true;
        hits += concepts.hits + also.hits;
    }
    if (passed) {
        ScoredMatch match;
        match.strong = best.bits;
        match.weak = static_cast<std::uint16_t>(best_also & ~best.bits);
        match.salient = best.bits | best_also;
        match.hits = hits;
        match.path_concepts = path_groups;
        match.windows = best.pairs;
        // A match made from credential lines always keeps its preview hidden.
        match.hide_preview = true;
        return match;
    }
    // When no line hits a concept, the plan's written form is tried instead: each line holding
    // both the plan's terms and the written terms and groups adds one hit, and strong, weak and
    // salient stay zero.
    if (context.written) {
        std::uint64_t count = 0;
        for (const auto& line : outcome.credential_lines) {
            if (!holds_terms(line, context.all_terms, context.any_terms)) continue;
            count += unit_matches_terms({line}, context.written->all_terms, context.written->any_terms,
                                        context.written->concept_groups);
        }
        if (count > 0) {
            ScoredMatch match;
            match.hits = count;
            match.path_concepts = path_groups;
            match.hide_preview = true;
            return match;
        }
    }
    return NoMatch{};
}

}  // namespace

std::uint64_t find_whole_word(std::string_view text, std::string_view term) {
    // A term that starts or ends with a non-word character, such as ".env", takes no boundary test
    // on that side.
    bool check_start = !term.empty() && is_word_character(first_character(term));
    bool check_end = !term.empty() && is_word_character(last_character(term));
    std::uint64_t count = 0;
    std::size_t pos = 0;
    while (count < max_term_count && pos <= text.size()) {
        // Terms shorter than two bytes cannot use find_term, whose middle compare needs two bytes.
        std::size_t at = term.size() >= 2 ? find_term(text, term, pos) : text.find(term, pos);
        if (at == std::string_view::npos) break;
        std::size_t end = at + term.size();
        // An occurrence is whole when no word character ends just before it and none starts just
        // after it: "report" in "reports report" counts once, at byte 8.
        bool whole = !(check_start && at > 0 && is_word_character(character_before(text, at))) &&
                     !(check_end && end < text.size() && is_word_character(text::decode_at(text, end).cp));
        count += whole;
        // The search goes on after the occurrence, whole or not, so overlaps are not counted: "aa"
        // in "aaaa" gives 2. An empty term moves on by one byte instead, and so is counted at
        // every position.
        pos = term.empty() ? at + 1 : end;
    }
    return count;
}

namespace {

// ORs every byte together; a result below 0x80 means no byte had its high bit set.
bool is_ascii(std::string_view text) {
    unsigned char high = 0;
    for (char c : text) high |= static_cast<unsigned char>(c);
    return high < 0x80;
}

// OR with 0x20 folds upper case onto lower case, and the unsigned subtraction wraps anything below
// 'a' to a large value, so one comparison covers both ranges.
bool is_ascii_letter(unsigned char b) { return static_cast<unsigned char>((b | 0x20) - 'a') < 26; }
bool is_ascii_digit(unsigned char b) { return static_cast<unsigned char>(b - '0') < 10; }

}  // namespace

// Runs of word characters are joined by one space each and lower-cased, with non-word characters
// at either end dropped: "Budget_Report-2024.pdf" becomes "budget report 2024 pdf".
std::string normalise_for_matching(std::string_view text) {
    std::string spaced;
    spaced.reserve(text.size());
    bool pending_space = false;
    if (is_ascii(text)) {
        // File names are nearly always ASCII, and there full lower-casing
        // is ASCII lower-casing: no trip through the Unicode library.
        for (char c : text) {
            unsigned char b = static_cast<unsigned char>(c);
            if (is_ascii_letter(b) || is_ascii_digit(b)) {
                if (pending_space && !spaced.empty()) spaced += ' ';
                pending_space = false;
                spaced += static_cast<char>(b + (static_cast<unsigned char>(b - 'A') < 26 ? 'a' - 'A' : 0));
            } else {
                pending_space = true;
            }
        }
        return spaced;
    }
    for (std::size_t i = 0; i < text.size();) {
        auto [cp, len] = text::decode_at(text, i);
        // A length of at least one keeps the loop moving over a byte that does not decode.
        len = std::max<std::size_t>(len, 1);
        if (is_word_character(cp)) {
            if (pending_space && !spaced.empty()) spaced += ' ';
            pending_space = false;
            // The original bytes are kept here and lower-cased in full once at the end, which can
            // change their length.
            spaced.append(text.substr(i, len));
        } else {
            pending_space = true;
        }
        i += len;
    }
    return text::lower_full(spaced);
}

// A space goes between a letter run and a digit run, and any other character resets the run, so no
// space is added beside it: "Report2024v2" becomes "Report 2024 v 2". Non-ASCII text goes to
// plan_words.
std::string space_letter_digit_runs(std::string_view text) {
    if (!is_ascii(text)) return plan_words::space_letter_digit_runs(text);
    std::string out;
    out.reserve(text.size() + 8);
    int previous = 0;  // 1 letter, 2 digit
    for (char c : text) {
        unsigned char b = static_cast<unsigned char>(c);
        int kind = is_ascii_digit(b) ? 2 : is_ascii_letter(b) ? 1 : 0;
        if (kind != 0 && previous != 0 && kind != previous) out += ' ';
        out += c;
        previous = kind;
    }
    return out;
}

// A space goes before an upper-case letter that follows a lower-case letter or a digit, so
// "BudgetReport2024" gives "Budget Report2024", while "HTTPServer" stays whole because upper
// follows upper.
std::vector<std::string> split_camel_case(std::string_view text) {
    std::string split;
    split.reserve(text.size() + 8);
    char32_t previous = 0;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        char32_t cp = b;
        std::size_t len = 1;
        if (b >= 0x80) {
            auto decoded = text::decode_at(text, i);
            cp = decoded.cp;
            len = std::max<std::size_t>(decoded.len, 1);
        }
        bool upper = (cp >= 'A' && cp <= 'Z') || (cp >= 0xC0 && u_isupper(static_cast<UChar32>(cp)));
        bool after = (previous >= 'a' && previous <= 'z') || (previous >= '0' && previous <= '9') ||
                     (previous >= 0xAA && u_islower(static_cast<UChar32>(previous))) ||
                     (previous >= 0xB2 && text::is_numeric(previous));
        if (upper && after) split += ' ';
        split.append(text.substr(i, len));
        previous = cp;
        i += len;
    }
    // The original always comes first and the split form only when it differs, so back() is the
    // split form when there is one.
    std::vector<std::string> out{std::string(text)};
    if (split != text) out.push_back(std::move(split));
    return out;
}

namespace {

// Whether each word of `term` appears in `lowered`, an ASCII name in lower
// case. The name's forms below only lower-case it, drop other characters
// and split it with spaces, so a term found in a form passes this test: a
// name that fails it for the plan's terms needs no forms made.
bool could_hold(std::string_view lowered, std::string_view term) {
    // Each space-separated word of the term must be a substring of the name: "budget report" could
    // be held by "budgetreport2024.pdf". An empty term passes.
    for (std::size_t start = 0; start <= term.size();) {
        std::size_t end = std::min(term.find(' ', start), term.size());
        if (lowered.find(term.substr(start, end - start)) == std::string_view::npos) return false;
        start = end + 1;
    }
    return true;
}

bool could_match_terms(std::string_view name, const std::vector<std::string>& all_terms,
                       const std::vector<std::string>& any_terms) {
    // One buffer per thread, reused from call to call.
    thread_local std::string lowered;
    lowered.assign(name);
    for (char& c : lowered) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    for (const auto& term : all_terms) {
        if (!could_hold(lowered, term)) return false;
    }
    return any_terms.empty() ||
           std::any_of(any_terms.begin(), any_terms.end(), [&](const std::string& t) { return could_hold(lowered, t); });
}

bool name_matches_terms(std::string_view name, const std::vector<std::string>& all_terms,
                        const std::vector<std::string>& any_terms, const ConceptGroups& groups) {
    // A plan with no name terms and no groups never matches by name.
    if (all_terms.empty() && any_terms.empty() && groups.empty()) return false;
    // Non-ASCII names are lower-cased in full, which can turn other
    // letters into ASCII ones (the Kelvin sign into k): they take the forms.
    if (groups.empty() && is_ascii(name) && !could_match_terms(name, all_terms, any_terms)) return false;
    // The camel-case copy alone leaves "Report2024" whole, so report would
    // never be found in BudgetReport2024; its letter-digit split is tried too.
    std::vector<std::string> variants = split_camel_case(name);
    // The letter-digit split is applied to the last variant, which is the camel-case split when
    // one was made.
    std::string spaced = space_letter_digit_runs(variants.back());
    if (spaced != variants.back()) variants.push_back(std::move(spaced));
    // The first variant whose form holds the terms and whose normalised words hold every group
    // decides the match.
    for (const auto& variant : variants) {
        std::string form = normalise_for_matching(variant);
        if (!holds_terms(form, all_terms, any_terms)) continue;
        if (!groups.empty()) {
            std::string words = normalise_words(variant);
            if (!std::all_of(groups.begin(), groups.end(),
                             [&](const std::vector<std::string>& g) { return group_found(words, g); })) {
                continue;
            }
        }
        return true;
    }
    return false;
}

}  // namespace

// Uses the name terms, normalised like names, rather than the lowered text terms.
bool path_matches(const SearchContext& context, std::string_view path) {
    return name_matches_terms(path, context.name_all_terms, context.name_any_terms, context.concept_groups);
}

// A stem that matches is still rejected when any exclude term, normalised the same way, appears as
// a whole word in the stem or its camel-case split.
bool stem_matches(const SearchContext& context, std::string_view stem) {
    if (!path_matches(context, stem)) return false;
    for (const auto& variant : split_camel_case(stem)) {
        std::string form = normalise_for_matching(variant);
        for (const auto& term : context.exclude_terms) {
            std::string excluded = normalise_for_matching(term);
            if (found(form, excluded)) return false;
        }
    }
    return true;
}

std::vector<std::string> path_words(std::string_view path, std::string_view format) {
    std::vector<std::string_view> components;
    // Components are cut at slashes, and empty and "." components are dropped.
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") components.push_back(part);
        start = end + 1;
    }
    // For env files the whole file name goes and only the folders count; for other files only the
    // last extension is cut, so "notes.tar.gz" keeps "notes.tar".
    if (format == "env") {
        if (!components.empty()) components.pop_back();
    } else if (!components.empty()) {
        std::string_view& last = components.back();
        std::size_t dot = last.rfind('.');
        if (dot != std::string_view::npos) last = last.substr(0, dot);
    }
    static constexpr std::array<std::string_view, 7> user_folders = {"desktop", "documents", "downloads", "movies",
                                                                     "music",   "pictures",  "public"};
    // Only a leading user folder is dropped, compared without regard to ASCII case:
    // "Documents/Taxes/BudgetReport2024.pdf" keeps "Taxes/BudgetReport2024".
    if (!components.empty() && std::any_of(user_folders.begin(), user_folders.end(), [&](std::string_view f) {
            return text::ascii_iequals(components.front(), f);
        })) {
        components.erase(components.begin());
    }
    std::string joined;
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) joined += '/';
        joined.append(components[i]);
    }
    // The words come from the camel-case split, plus a second form with letter-digit runs spaced
    // when that differs, so the result holds one or two entries.
    std::string base = split_camel_case(joined).back();
    std::vector<std::string> out{normalise_words(base)};
    std::string spaced = space_letter_digit_runs(base);
    if (spaced != base) out.push_back(normalise_words(spaced));
    return out;
}

namespace {

// Sets a group's bit when any of its words is found and adds its best count. Phrase windows count
// as pairs. A compound of adjacent groups i and i + 1 written as one word sets both groups' bits,
// so "taxreturn" sets the bits of groups "tax" and "return" though neither stands alone there.
ConceptHits concept_hits(const SearchContext& context, std::string_view normalised) {
    ConceptHits out;
    for (std::size_t i = 0; i < context.concept_groups.size(); ++i) {
        std::uint64_t best = best_count(normalised, context.concept_groups[i]);
        if (best > 0) out.bits |= group_bit(i);
        out.hits += best;
    }
    for (const auto& list : context.phrase_windows) {
        out.pairs += std::any_of(list.begin(), list.end(), [&](const std::string& p) { return found(normalised, p); });
    }
    for (std::size_t i = 0; i < context.compound_windows.size(); ++i) {
        std::uint64_t best = best_count(normalised, context.compound_windows[i]);
        if (best > 0) {
            out.hits += best;
            out.pairs += 1;
            out.bits |= group_bit(i) | group_bit(i + 1);
        }
    }
    return out;
}

}  // namespace

namespace {

// Each way scores its whole-word count in the text plus one when it is in a path word form; the
// entry takes its best way's score and sets every bit of its mask. An empty text scores the path
// alone.
AlsoHits also_hits(const SearchContext& context, std::string_view normalised,
                   const std::vector<std::string>& path_words) {
    AlsoHits out;
    for (const auto& entry : context.also_entries) {
        std::uint64_t best = 0;
        for (const auto& way : entry.ways) {
            std::uint64_t value = (normalised.empty() ? 0 : find_whole_word(normalised, way)) +
                                  (found_in_any(path_words, way) ? 1 : 0);
            best = std::max(best, value);
        }
        if (best > 0) {
            out.bits |= entry.mask;
            out.hits += best;
        }
    }
    return out;
}

}  // namespace

namespace {

std::uint64_t window_hits(const SearchContext& context, std::string_view normalised,
                          const std::vector<std::string>& path_words) {
    return phrase_windows_found(context, normalised, path_words);
}

}  // namespace

namespace {

// A group's bit is set when any of its words is found in any path word form.
std::uint16_t path_concept_bits(const SearchContext& context, const std::vector<std::string>& path_words) {
    std::uint16_t bits = 0;
    for (std::size_t i = 0; i < context.concept_groups.size(); ++i) {
        const auto& group = context.concept_groups[i];
        if (std::any_of(group.begin(), group.end(), [&](const std::string& w) { return found_in_any(path_words, w); })) {
            bits |= group_bit(i);
        }
    }
    return bits;
}

}  // namespace

namespace {

// Each exclude term is normalised here, and one that normalises to nothing is skipped, since it
// would be found everywhere.
bool excluded_by_path(const SearchContext& context, const std::vector<std::string>& path_words) {
    for (const auto& term : context.exclude_terms) {
        std::string words = normalise_words(term);
        if (!words.empty() && found_in_any(path_words, words)) return true;
    }
    return false;
}

}  // namespace

namespace {

// Terms and groups must all be found in the same unit; being spread over several units does not
// count.
bool unit_matches_terms(const std::vector<std::string>& units, const std::vector<std::string>& all_terms,
                        const std::vector<std::string>& any_terms, const ConceptGroups& groups) {
    for (const auto& unit : units) {
        if (!holds_terms(unit, all_terms, any_terms)) continue;
        if (!groups.empty()) {
            std::string words = normalise_words(unit);
            if (!std::all_of(groups.begin(), groups.end(),
                             [&](const std::vector<std::string>& g) { return group_found(words, g); })) {
                continue;
            }
        }
        return true;
    }
    return false;
}

}  // namespace

namespace {

bool credential_context_on_topic(const SearchContext& context, const std::vector<std::string>& credential_lines) {
    // A plan without topic groups never hides the preview on this account.
    if (context.topic_mask == 0) return false;
    return std::any_of(credential_lines.begin(), credential_lines.end(), [&](const std::string& line) {
        return (concept_hits(context, normalise_words(line)).bits & context.topic_mask) != 0;
    });
}

}  // namespace

namespace {

// Groups i and i + 1 give list i, the cross product of their words as "x y" phrases and as
// compounds with every space removed: {"api", "client"} and {"key"} give "api key", "client key",
// "apikey" and "clientkey". N groups give N - 1 lists, aligned with the group bits used in
// concept_hits.
WordWindows word_windows(const ConceptGroups& groups) {
    WordWindows out;
    for (std::size_t i = 0; i + 1 < groups.size(); ++i) {
        std::vector<std::string> phrases;
        std::vector<std::string> compounds;
        for (const auto& x : groups[i]) {
            for (const auto& y : groups[i + 1]) {
                phrases.push_back(x + " " + y);
                std::string compound = x + y;
                std::erase(compound, ' ');
                compounds.push_back(std::move(compound));
            }
        }
        out.phrases.push_back(std::move(phrases));
        out.compounds.push_back(std::move(compounds));
    }
    return out;
}

}  // namespace

namespace {

// Each entry's mask holds the bits of the groups listed in for_, and its ways are normalised,
// sorted and freed of empties and duplicates.
std::vector<AlsoEntry> prepare_also(const std::vector<document_plan::Also>& also) {
    std::vector<AlsoEntry> out;
    for (const auto& entry : also) {
        AlsoEntry prepared;
        for (std::uint64_t index : entry.for_) prepared.mask |= group_bit(static_cast<std::size_t>(index));
        for (const auto& way : entry.ways) prepared.ways.push_back(normalise_words(way));
        sort_unique(prepared.ways);
        out.push_back(std::move(prepared));
    }
    return out;
}

}  // namespace

std::uint16_t topic_mask(const document_plan::Plan& plan, const ConceptGroups& groups) {
    // Only best-fit plans with concepts and no credential flag get topic groups.
    if (!plan.best_fit || plan.concepts.empty() || plan.credential) return 0;
    static constexpr std::array<std::string_view, 6> credential_words = {"key",    "token",      "passwd",
                                                                         "secret", "password", "credential"};
    static constexpr std::array<std::string_view, 8> kind_words = {"api",    "bot",    "auth",   "oauth",
                                                                   "access", "bearer", "client", "personal"};
    // Tests each space-separated word of an entry, so "api key" holds "key".
    auto holds_credential_word = [&](const std::vector<std::string>& group) {
        for (const auto& word : group) {
            for (std::size_t start = 0; start <= word.size();) {
                std::size_t end = word.find(' ', start);
                if (end == std::string::npos) end = word.size();
                std::string_view one_word = std::string_view(word).substr(start, end - start);
                if (std::find(credential_words.begin(), credential_words.end(), one_word) != credential_words.end()) {
                    return true;
                }
                start = end + 1;
            }
        }
        return false;
    };
    bool topic = false;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (!holds_credential_word(groups[i])) continue;
        // A credential group makes a topic when it is the last group or when its first plan
        // concept, lowered, ends in "s"; the plan's own words are used here, not the normalised
        // ones.
        bool last = i + 1 == groups.size();
        bool plural = i < plan.concepts.size() && !plan.concepts[i].empty() &&
                      text::lower_full(plan.concepts[i].front()).ends_with('s');
        if (last || plural) {
            topic = true;
            break;
        }
    }
    if (!topic) return 0;
    std::uint16_t mask = 0;
    // The mask then holds every group with neither a credential word nor a kind word, the kind
    // test comparing whole entries: for groups "stripe", "api" and "key" only the first group's
    // bit is set.
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const auto& group = groups[i];
        bool kind = std::any_of(group.begin(), group.end(), [&](const std::string& w) {
            return std::find(kind_words.begin(), kind_words.end(), w) != kind_words.end();
        });
        if (!holds_credential_word(group) && !kind) mask |= group_bit(i);
    }
    return mask;
}

SearchContext make_search_context(const document_plan::Plan& plan) {
    SearchContext context;
    // Text terms are only lowered, since the extracted text is lowered too; name terms are
    // normalised as names are.
    context.all_terms = lower_terms(plan.all);
    context.any_terms = lower_terms(plan.any);
    context.exclude_terms = lower_terms(plan.exclude);
    context.name_all_terms = matching_terms(plan.all);
    context.name_any_terms = matching_terms(plan.any);
    context.concept_groups = normalise_groups(plan.concepts);
    WordWindows windows = word_windows(context.concept_groups);
    context.phrase_windows = std::move(windows.phrases);
    context.compound_windows = std::move(windows.compounds);
    for (const auto& part : plan.parts) {
        std::uint16_t mask = 0;
        for (std::uint64_t index : part) mask |= group_bit(static_cast<std::size_t>(index));
        context.part_masks.push_back(mask);
    }
    context.also_entries = prepare_also(plan.also);
    context.credential = plan.credential;
    context.best_fit_concepts = plan.best_fit && !plan.concepts.empty();
    // The written form is kept only in best-fit mode, where match_credentials falls back on it.
    if (context.best_fit_concepts && plan.written) {
        context.written = WrittenTerms{lower_terms(plan.written->all), lower_terms(plan.written->any),
                                       normalise_groups(plan.written->concepts)};
    }
    context.topic_mask = topic_mask(plan, context.concept_groups);
    return context;
}

MatchOutcome match_document(const SearchContext& context, const ExtractionOutcome& outcome, bool stem_match,
                            const std::vector<std::string>& path_words, const std::string* normalised_words) {
    // Without best-fit concepts every file takes plain matching; best-fit credential plans score
    // credential lines only; the rest take concept scoring.
    if (!context.best_fit_concepts) return match_plain(context, outcome, stem_match, normalised_words);
    if (context.credential) return match_credentials(context, outcome, path_words);
    return match_concepts(context, outcome, path_words, normalised_words);
}

MatchOutcome match_by_path(const SearchContext& context, std::string_view slug,
                           const std::vector<std::string>& path_words) {
    std::uint16_t path_bits = path_concept_bits(context, path_words);
    AlsoHits also = also_hits(context, {}, path_words);
    // A path score is given only when the path hits a concept or an also entry, nothing is
    // excluded, the plan is not a credential plan and it has no text terms, which could not be
    // checked without text; otherwise the issue is reported.
    if ((path_bits == 0 && also.bits == 0) || excluded_by_path(context, path_words) || context.credential ||
        !context.all_terms.empty() || !context.any_terms.empty()) {
        return MatchIssue{std::string(slug)};
    }
    ScoredMatch match;
    match.strong = path_bits;
    match.weak = static_cast<std::uint16_t>(also.bits & ~path_bits);
    match.salient = path_bits | also.bits;
    match.path_concepts = static_cast<std::uint64_t>(std::popcount(path_bits));
    match.windows = phrase_windows_found(context, {}, path_words);
    // The slug stays on the scored match, so the file's issue is still known.
    match.slug = std::string(slug);
    return match;
}

}  // namespace kavri::document
