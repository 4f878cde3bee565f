// The reading of a request into format words, negations and topic words,
// and the small readers built on it.

#include "words/format_words_internal.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "common/text.hpp"
#include "plan/plan_words.hpp"
#include "words/rewrite.hpp"
#include "words/topic_number.hpp"
#include "words/word_split.hpp"

namespace kavri::format_words {

namespace {



// Single-space separated so that split_spaces yields each word; a doubled space would add an empty
// string to both stop-word sets. The file and time words are listed too, so topic_words never
// keeps "files" or "week".
constexpr std::string_view kStopWords =
    "a an the my our your their his her its this that these those any some all every each i me we you it they "
    "them he she is are was were be been am do does did has have had can could would should i'm there here of "
    "in on at to from for with about by as into inside within under and or but not no if either neither both "
    "than then so instead somewhere anywhere which who whom whose what where when how why find get got give "
    "locate look looking need want please think know remember see pull grab fetch hunt after just only ones "
    "file files document documents doc docs format copy version contents phrase word words named called titled "
    "scanned text papers paperwork material materials mention mentions mentioning mentioned contain contains "
    "containing say says saying talk talks talking describe describes describing discuss discusses discussing "
    "related relating regarding concerning covering include includes including anything something everything "
    "stuff thing things many much newest latest oldest recent recently today yesterday tomorrow tonight ago "
    "modified created last past next week weeks month months year years day days hour hours";

// Keeps empty pieces, and the <= test adds one at the end: "a//b" gives a, empty, b; "a/" gives a
// and empty; an empty input gives one empty piece.
std::vector<std::string_view> split_by(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= s.size()) {
        std::size_t end = s.find(sep, start);
        if (end == std::string_view::npos) end = s.size();
        out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::vector<std::string_view> split_spaces(std::string_view s) { return split_by(s, ' '); }

// The 191 words exactly as listed.
const std::unordered_set<std::string_view>& exact_stop_words() {
    static const std::unordered_set<std::string_view> set = [] {
        std::unordered_set<std::string_view> s;
        for (auto w : split_spaces(kStopWords)) s.insert(w);
        return s;
    }();
    return set;
}

// The listed words plus the forms the document matcher folds them to.
const std::unordered_set<std::string>& folded_stop_words() {
    // Built once on first use. Each word is held both as written and after
    // plan_words::normalise_words, so is_stop_word matches a word in either form.
    static const std::unordered_set<std::string> set = [] {
        std::unordered_set<std::string> s;
        for (auto w : split_spaces(kStopWords)) {
            s.emplace(w);
            s.insert(plan_words::normalise_words(w));
        }
        return s;
    }();
    return set;
}

bool is_exact_stop_word(std::string_view w) { return exact_stop_words().contains(w); }

// Strips every leading '*' and '.', so "*.pdf" and ".pdf" both become "pdf" and "..." becomes
// empty.
std::string_view drop_star_dot(std::string_view w) {
    while (!w.empty() && (w.front() == '*' || w.front() == '.')) w.remove_prefix(1);
    return w;
}

std::string_view drop_possessive(std::string_view w) {
    // The size test leaves a bare "'s" alone; "bob's" gives "bob".
    if (w.size() > 2 && w.ends_with("'s")) w.remove_suffix(2);
    return w;
}

// One spelling of a format word and the family it names; plural marks spellings that ask for many
// files, as "pdfs" does.
struct FormatEntry {
    std::string_view word;
    std::string_view family;
    bool plural;
};

// Looked up by the exact normalised word, so every dotted and starred spelling needs its own
// entry. family_covers turns families into concrete formats: "workbook" names the spreadsheet
// family, which covers csv, tsv, xlsx and xlsm.
constexpr FormatEntry kFormatTable[] = {
    {"md", "md", false},          {".md", "md", false},          {"*.md", "md", false},
    {"markdown", "md", false},    {"pdf", "pdf", false},         {".pdf", "pdf", false},
    {"*.pdf", "pdf", false},      {"pdf's", "pdf", false},       {"pdfs", "pdf", true},
    {"csv", "csv", false},        {".csv", "csv", false},        {"*.csv", "csv", false},
    {"tsv", "tsv", false},        {".tsv", "tsv", false},        {"*.tsv", "tsv", false},
    {"txt", "txt", false},        {".txt", "txt", false},        {"*.txt", "txt", false},
    {"xlsx", "xlsx", false},      {".xlsx", "xlsx", false},      {"*.xlsx", "xlsx", false},
    {"xlsm", "xlsm", false},      {".xlsm", "xlsm", false},      {"*.xlsm", "xlsm", false},
    {"docx", "docx", false},      {".docx", "docx", false},      {"*.docx", "docx", false},
    {"pptx", "pptx", false},      {".pptx", "pptx", false},      {"*.pptx", "pptx", false},
    {"ppt", "ppt", false},        {"powerpoint", "ppt", false},  {"ppts", "ppt", true},
    {"powerpoints", "ppt", true}, {"excel", "excel", false},     {"workbook", "spreadsheet", false},
    {"spreadsheet", "spreadsheet", false}, {"workbooks", "spreadsheet", true},
    {"spreadsheets", "spreadsheet", true},
};

// Linear scan returning a pointer into the static table, or null for an unlisted word.
const FormatEntry* format_entry(std::string_view w) {
    for (const auto& e : kFormatTable) {
        if (e.word == w) return &e;
    }
    return nullptr;
}

constexpr std::string_view kPresentationReading[] = {"deck", "decks", "slide", "slides", "slideshow", "slideshows",
                                        "presentation", "presentations"};
// The words names_presentations looks for. "pres" is here but not in the reading list, so it never
// becomes a format mark yet still counts as naming presentations.
constexpr std::string_view kPresentationNamed[] = {"deck", "decks", "slide", "slides", "slideshow", "slideshows",
                                      "presentation", "presentations", "pres"};
// A word from this list just before a presentation word, as in "keynote slides", stops
// presentation_at from reading it as a ppt format.
constexpr std::string_view kOtherProduct[] = {"odp", "key", ".odp", ".key", "google", "keynote", "impress", "libreoffice",
                                 "opendocument"};
// A word from this list right after a presentation word confirms it as a format: "slides about
// budgets" is ppt, "slides budget" is not.
constexpr std::string_view kRelationWords[] = {"i",    "on",    "in",    "we",     "for",    "but",    "not",
                                  "with", "from",  "that",  "about",  "where",  "which",  "named",
                                  "called", "titled", "covering", "containing"};
constexpr std::string_view kCommandWords[] = {"search", "list", "show", "help"};
constexpr std::string_view kFileSingular[] = {"doc", "file", "document"};
constexpr std::string_view kFilePlural[] = {"docs", "files", "documents"};
// Words negate_before steps over between a negation and a format, as "any" in "without any pdfs".
constexpr std::string_view kScanFillers[] = {"a", "the", "any", "in", "an", "as", "of"};
constexpr std::string_view kScanNegations[] = {"no",     "not",     "non",     "skip",    "than",     "except",  "ignore",
                                  "without", "exclude", "instead", "skipping", "ignoring", "excluding"};

// The wider lists used by is_negated_at: fillers it steps over, and words that negate what
// follows, contractions included.
constexpr std::string_view kNegatedFillers[] = {"a",    "in",   "an",    "as",   "of",    "my",   "the",    "any",      "our",
                                   "for",  "your", "ones",  "from", "their", "those", "these", "anything",
                                   "including"};
constexpr std::string_view kNegatedWords[] = {"no",     "not",    "non",    "skip",    "than",    "omit",    "don't",
                                 "isn't",  "won't",  "never",  "minus",   "except",  "ignore",  "didn't",
                                 "aren't", "wasn't", "without", "exclude", "instead", "doesn't", "skipping",
                                 "ignoring", "omitting", "excluding"};
// first_negation ends the topic at a strong negation wherever it stands, but at a weak one only
// after some content word: in "no budget" the "no" is no cut, while in "budget without drafts"
// "without" is.
constexpr std::string_view kStrongNegations[] = {"not",    "don't",  "isn't",  "won't",   "never",    "didn't",
                                    "aren't", "wasn't", "except", "doesn't", "excluding"};
constexpr std::string_view kWeakNegations[] = {"no",     "skip",  "omit",     "minus",    "ignore",
                                  "without", "exclude", "skipping", "ignoring", "omitting"};


bool is_file_word(std::string_view w) { return word_split::listed(kFileSingular, w) || word_split::listed(kFilePlural, w); }

// What format_at found at word i: the family, whether many files are meant, and how many following
// words (0 or 1) the phrase swallows.
struct Found {
    std::string_view family;
    bool plural = false;
    std::size_t taken = 0;  // words after i that belong to the phrase
};

class Scanner {
public:
    // Writes into r's marks in place. r must outlive the scanner, and quoted must hold one flag
    // per word, since both are indexed by word without checks.
    Scanner(FormatWordReading& r, std::vector<bool> quoted) : r_(r), quoted_(std::move(quoted)) {}

    // Scans left to right so that every earlier mark is final when negate_before looks back. For
    // "not pdf files": "pdf" with a file word after it becomes a plural pdf mark, "files" becomes
    // taken, and the look-back turns "not" into taken and sets negated. Connectors are joined only
    // after all formats are marked, because they need the marks on both sides.
    void run() {
        const std::size_t n = r_.words.size();
        std::size_t i = 0;
        while (i < n) {
            std::optional<Found> found;
            if (!quoted_[i]) found = format_at(i);
            if (!found) {
                ++i;
                continue;
            }
            FormatMark& mark = r_.marks[i];
            mark.kind = MarkKind::format;
            mark.plural = found->plural;
            mark.negated = negate_before(i);
            mark.takes_next = found->taken > 0;
            mark.family = std::string(found->family);
            // taken is 1 only when word i+1 exists, so this stays in range.
            for (std::size_t k = 1; k <= found->taken; ++k) r_.marks[i + k].kind = MarkKind::taken;
            i += 1 + found->taken;
        }
        join_connectors();
    }

private:
    FormatWordReading& r_;
    std::vector<bool> quoted_;

    // Unlike free_word, this ignores quoting; presentation_at uses it to look at the word after
    // the phrase.
    std::optional<std::string_view> word(std::size_t i) const {
        if (i >= r_.words.size()) return std::nullopt;
        return r_.words[i];
    }
    // A word that may join a format phrase: present and not inside quotes.
    std::optional<std::string_view> free_word(std::size_t i) const {
        if (i >= r_.words.size() || quoted_[i]) return std::nullopt;
        return r_.words[i];
    }

    // "word" and "text" are formats only when a file word follows ("word documents" is plural
    // docx, "text file" is txt). Other words come from the table, and a following file word is
    // swallowed and can make the mark plural, so "pdf files" is plural though "pdf" is not.
    std::optional<Found> format_at(std::size_t i) const {
        const std::string_view w = r_.words[i];
        if (word_split::listed(kPresentationReading, w)) return presentation_at(i);
        auto next = free_word(i + 1);
        if (w == "word") {
            if (next && is_file_word(*next)) return Found{"docx", word_split::listed(kFilePlural, *next), 1};
            return std::nullopt;
        }
        if (w == "text") {
            if (next == "file") return Found{"txt", false, 1};
            if (next == "files") return Found{"txt", true, 1};
            return std::nullopt;
        }
        const FormatEntry* e = format_entry(w);
        if (!e) return std::nullopt;
        Found f{e->family, e->plural, 0};
        if (next && is_file_word(*next)) {
            f.taken = 1;
            if (word_split::listed(kFilePlural, *next)) f.plural = true;
        }
        return f;
    }

    std::optional<Found> presentation_at(std::size_t i) const {
        const std::string_view w = r_.words[i];
        if (i > 0 && word_split::listed(kOtherProduct, r_.words[i - 1])) return std::nullopt;
        std::size_t taken = 0;
        auto next = free_word(i + 1);
        if ((w == "slide" || w == "slides") && (next == "deck" || next == "decks")) taken = 1;
        // next is dereferenced only when taken is 1, and that needs next to exist.
        const bool plural_form = w.ends_with('s') || (taken == 1 && next->ends_with('s'));
        auto after = word(i + 1 + taken);
        const bool relation = after && word_split::listed(kRelationWords, *after);
        // Plural forms are formats at the end of the request or before a relation word. Singular
        // ones count before a relation word, or at the end when they are "slide deck". A lone
        // singular at the end counts only if every word before it is a stop or command word: "find
        // presentation" is ppt, "quarterly presentation" is not.
        if (plural_form) {
            if (!after || relation) return Found{"ppt", true, taken};
            return std::nullopt;
        }
        if (after) {
            if (relation) return Found{"ppt", false, taken};
            return std::nullopt;
        }
        if (taken == 1) return Found{"ppt", false, taken};
        for (std::size_t k = 0; k < i; ++k) {
            const std::string_view before = r_.words[k];
            if (!is_stop_word(before) && !word_split::listed(kCommandWords, before)) return std::nullopt;
        }
        return Found{"ppt", false, 0};
    }

    // Walks back past fillers to the first other word. Only an unmarked negation word counts; it
    // and the fillers after it become taken, so they are neither topic words nor read again. A
    // format mark in between stops the search, so in "not pdf csv" only pdf is negated here.
    bool negate_before(std::size_t i) {
        std::size_t j = i;
        while (j > 0) {
            --j;
            if (word_split::listed(kScanFillers, r_.words[j])) continue;
            if (r_.marks[j].kind != MarkKind::plain) return false;
            if (!word_split::listed(kScanNegations, r_.words[j])) return false;
            for (std::size_t k = j; k < i; ++k) r_.marks[k].kind = MarkKind::taken;
            return true;
        }
        return false;
    }

    // When "and", "or" or an empty word sits between two format marks (taken words ignored), the
    // later mark inherits the earlier one's negation and the connector becomes taken. In "not pdf
    // or csv" both end up negated. Running left to right lets a negation pass along a chain such
    // as "not pdf or csv or txt".
    void join_connectors() {
        const std::size_t n = r_.words.size();
        for (std::size_t j = 1; j + 1 < n; ++j) {
            const std::string_view w = r_.words[j];
            if (r_.marks[j].kind != MarkKind::plain || !(w == "and" || w == "or" || w.empty())) continue;
            std::size_t k = j;
            bool found = false;
            while (k > 0) {
                --k;
                if (r_.marks[k].kind != MarkKind::taken) {
                    found = true;
                    break;
                }
            }
            if (!found || r_.marks[k].kind != MarkKind::format || r_.marks[j + 1].kind != MarkKind::format) continue;
            r_.marks[j + 1].negated = r_.marks[j + 1].negated || r_.marks[k].negated;
            r_.marks[j].kind = MarkKind::taken;
        }
    }
};

// Hyphens stay inside words; only white space and en or em dashes split them.
bool is_format_word_separator(char32_t cp) { return text::is_white_space(cp) || cp == 0x2013 || cp == 0x2014; }

}  // namespace

std::string_view stop_word_text() { return kStopWords; }

bool is_stop_word(std::string_view word) { return folded_stop_words().contains(std::string(word)); }

// Reads curly apostrophes as straight ones and trims to the span from the first letter, digit, '*'
// or '.' to the last letter or digit, then lower-cases: "(*.PDF)," becomes "*.pdf". A word with no
// letter or digit, such as "..." or "&", becomes empty.
std::string normalise_word(std::string_view word) {
    std::string s;
    s.reserve(word.size());
    for (std::size_t i = 0; i < word.size();) {
        auto d = text::decode_at(word, i);
        if (d.cp == 0x2019) {
            s += '\'';
        } else {
            s.append(word.substr(i, d.len));
        }
        i += d.len;
    }
    std::size_t begin = s.size();
    for (std::size_t i = 0; i < s.size();) {
        auto d = text::decode_at(s, i);
        if (text::is_alphanumeric(d.cp) || d.cp == U'*' || d.cp == U'.') {
            begin = i;
            break;
        }
        i += d.len;
    }
    std::size_t end = begin;
    for (std::size_t i = begin; i < s.size();) {
        auto d = text::decode_at(s, i);
        i += d.len;
        if (text::is_alphanumeric(d.cp)) end = i;
    }
    return text::lower_full(std::string_view(s).substr(begin, end - begin));
}

// Splits on the separators while counting characters (code points), so positions and char_ranges
// are character indices, not byte offsets. raw_words keep the text as written, words hold the
// normalised forms, and marks all start plain.
FormatWordReading scan_request(std::string_view request) {
    FormatWordReading r;
    std::vector<std::pair<std::size_t, std::size_t>> char_ranges;  // [first, last] character of each word
    std::size_t start = std::string_view::npos, start_char = 0, chars = 0;
    auto end_word = [&](std::size_t at) {
        if (start == std::string_view::npos) return;
        r.raw_words.emplace_back(request.substr(start, at - start));
        r.positions.push_back(start_char);
        char_ranges.emplace_back(start_char, chars - 1);
        start = std::string_view::npos;
    };
    for (std::size_t i = 0; i < request.size();) {
        auto d = text::decode_at(request, i);
        if (is_format_word_separator(d.cp)) {
            end_word(i);
        } else if (start == std::string_view::npos) {
            start = i;
            start_char = chars;
        }
        i += d.len;
        ++chars;
        // The end of input closes the last word here. chars has already counted its final
        // character, which makes chars - 1 that character's index. After a trailing separator,
        // start is unset and the call does nothing.
        if (i >= request.size()) end_word(request.size());
    }
    for (const auto& raw : r.raw_words) r.words.push_back(normalise_word(raw));
    r.marks.assign(r.words.size(), FormatMark{});

    // A word touching a quoted phrase (marks included) is a title word, never a format.
    std::vector<bool> quoted(r.words.size(), false);
    const auto phrases = topic_number::quoted_phrases(request);
    for (std::size_t w = 0; w < r.words.size(); ++w) {
        for (const auto& p : phrases) {
            // Any overlap between the word's inclusive character range and a phrase marks the
            // word, so a word that holds only part of a phrase is quoted as well.
            if (char_ranges[w].first <= p.end && char_ranges[w].second >= p.start) quoted[w] = true;
        }
    }
    Scanner(r, std::move(quoted)).run();
    return r;
}

namespace {

// Which concrete format a family covers: ppt also covers pptx, spreadsheet covers csv, tsv, xlsx
// and xlsm, and excel covers only xlsx and xlsm. Any other family covers only its own name.
bool family_covers(std::string_view family, std::string_view format) {
    if (family == format) return true;
    if (family == "ppt") return format == "pptx";
    if (family == "spreadsheet") return format == "csv" || format == "tsv" || format == "xlsx" || format == "xlsm";
    if (family == "excel") return format == "xlsx" || format == "xlsm";
    return false;
}

}  // namespace

// Walks back from the word before index. Taken words and fillers are skipped, a connector is
// remembered as crossed, and the first other word decides. A format mark negates only across a
// connector: in "without pdfs or budget" "budget" is negated, in "without pdfs budget" it is not.
// A plain word negates when it is a negation word.
bool is_negated_at(const FormatWordReading& r, std::size_t index) {
    bool crossed = false;
    std::size_t j = std::min(index, r.words.size());
    while (j > 0) {
        --j;
        const FormatMark& m = r.marks[j];
        const std::string_view w = r.words[j];
        if (m.kind == MarkKind::taken) continue;
        if (m.kind == MarkKind::format) return crossed && m.negated;
        if (word_split::listed(kNegatedFillers, w)) continue;
        if (w == "or" || w == "and" || w == "nor" || w.empty()) {
            crossed = true;
            continue;
        }
        return word_split::listed(kNegatedWords, w);
    }
    return false;
}

// Only plain words are read, so the "not" swallowed by "not pdfs" never cuts the topic. Any word
// that is neither an exact stop word nor a command word sets content_before.
std::optional<std::size_t> first_negation(const FormatWordReading& r) {
    bool content_before = false;
    for (std::size_t i = 0; i < r.words.size(); ++i) {
        if (r.marks[i].kind != MarkKind::plain) continue;
        const std::string_view w = drop_star_dot(r.words[i]);
        if (word_split::listed(kStrongNegations, w)) return i;
        if (word_split::listed(kWeakNegations, w) && content_before) return i;
        if (!is_exact_stop_word(w) && !word_split::listed(kCommandWords, w)) content_before = true;
    }
    return std::nullopt;
}

// Only plain words are checked. This finds presentation words the scanner did not take as formats,
// such as "quarterly presentation" or "pres", unless a negation governs them.
bool names_presentations(const FormatWordReading& r) {
    for (std::size_t i = 0; i < r.words.size(); ++i) {
        if (r.marks[i].kind != MarkKind::plain) continue;
        if (word_split::listed(kPresentationNamed, drop_star_dot(r.words[i])) && !is_negated_at(r, i)) return true;
    }
    return false;
}

// True when the word at index is plain and, without leading '*' or '.', is one of the first count
// entries of own. After "a", "the", "this" or "that" it must sit in a list of formats: in "the
// word, pdf or csv files" the raw "word," ends with a comma before the pdf mark, while "the word
// budget" gives false.
bool names_format_word(const FormatWordReading& r, std::size_t index, const std::vector<std::string_view>& own,
                       std::size_t count) {
    if (index >= r.words.size() || r.marks[index].kind != MarkKind::plain) return false;
    const std::string_view w = drop_star_dot(r.words[index]);
    const std::size_t n = std::min(count, own.size());
    if (std::find(own.begin(), own.begin() + static_cast<std::ptrdiff_t>(n), w) == own.begin() + static_cast<std::ptrdiff_t>(n)) {
        return false;
    }
    if (index == 0 || !word_split::listed({"a", "the", "this", "that"}, r.words[index - 1])) return true;
    // After an article only inside a list of formats ("the word, pdf or csv files").
    const auto kind_at = [&](std::size_t k) { return k < r.marks.size() ? r.marks[k].kind : MarkKind::plain; };
    if (r.raw_words[index].ends_with(',') && kind_at(index + 1) == MarkKind::format) return true;
    if (index + 1 < r.words.size() && (r.words[index + 1] == "or" || r.words[index + 1] == "and") &&
        kind_at(index + 2) == MarkKind::format) {
        return true;
    }
    return false;
}

bool type_named_by_request(const FormatWordReading& r, const std::vector<std::string>& named,
                           const document_plan::Plan* plan, std::string_view type) {
    // A type in named counts at once. Otherwise it must be in the plan, and only docx, txt and env
    // can then be backed by plain, unnegated words of the request.
    if (std::find(named.begin(), named.end(), type) != named.end()) return true;
    if (!plan || std::find(plan->types.begin(), plan->types.end(), type) == plan->types.end()) return false;
    for (std::size_t i = 0; i < r.words.size(); ++i) {
        if (r.marks[i].kind != MarkKind::plain || is_negated_at(r, i)) continue;
        std::string_view w = drop_star_dot(r.words[i]);
        // Only the last path component is tested, so "config/prod.env" is read as "prod.env",
        // which the env test accepts.
        if (auto slash = w.rfind('/'); slash != std::string_view::npos) w = w.substr(slash + 1);
        w = drop_star_dot(w);
        if (type == "docx" && names_format_word(r, i, {"word"}, 1)) return true;
        if (type == "txt" && names_format_word(r, i, {"text", "plain-text", "plaintext"}, 3)) return true;
        // ".env" and "*.env" reach here as "env"; "prod.env", "env.local" and "environment files"
        // also count.
        if (type == "env") {
            if (w == "env" || w == "envs" || w == "dotenv" || w.starts_with("env.") ||
                (w.ends_with(".env") && w.size() > 4)) {
                return true;
            }
            if (w == "environment" && i + 1 < r.words.size() &&
                (r.words[i + 1] == "file" || r.words[i + 1] == "files")) {
                return true;
            }
        }
    }
    return false;
}

// Collects topic words up to the first negation, skipping format marks and the words they
// swallowed. extra gives space-separated words to leave out, compared after the possessive is
// dropped.
std::vector<TopicWord> topic_words(const FormatWordReading& r, const std::vector<std::string>& extra) {
    std::unordered_set<std::string> leave_out;
    for (const auto& text : extra) {
        for (auto w : split_spaces(text)) leave_out.emplace(w);
    }
    const std::size_t stop = first_negation(r).value_or(r.words.size());
    auto word_at = [&](std::size_t k) -> std::string_view { return k < r.words.size() ? std::string_view(r.words[k]) : std::string_view(); };
    std::vector<TopicWord> out;
    for (std::size_t i = 0; i < stop; ++i) {
        if (r.marks[i].kind != MarkKind::plain) continue;
        const std::string_view full = drop_star_dot(r.words[i]);
        const std::string_view w = drop_possessive(full);
        if (w.empty()) continue;
        const std::string_view next = word_at(i + 1);
        if (w == "to" && next == "do" &&
            word_split::listed({"list", "lists", "item", "items", "note", "notes", "file"}, word_at(i + 2))) {
            out.push_back({i, "todo"});
            continue;
        }
        if (is_exact_stop_word(full) || is_exact_stop_word(w)) continue;
        // Command words are dropped only before the first topic word: "list budgets" gives
        // "budgets", while "budget list" keeps both.
        if (out.empty() && word_split::listed(kCommandWords, w)) continue;
        if ((w == "show" || w == "search") && (next == "me" || next == "for")) continue;
        if (w == "help" && i > 0 && word_split::listed({"can", "will", "would", "could", "might"}, r.words[i - 1])) continue;
        // A count followed by a time unit is a span, not a topic. In "3 weeks" the 3 is dropped,
        // as long as rewrite::parse_count accepts it.
        if (rewrite::parse_count(w) &&
            word_split::listed({"day", "hour", "days", "week", "year", "hours", "weeks", "month", "years", "minute", "months",
                "minutes"},
               next)) {
            continue;
        }
        if ((w == "count" || w == "number" || w == "amount") && next == "of") continue;
        if (leave_out.contains(std::string(w))) continue;
        out.push_back({i, std::string(w)});
    }
    return out;
}

namespace {

// Lists each known format at most once, in KNOWN_FORMATS order, when some format mark with the
// given negation covers it; env is left out. An unnegated "spreadsheets" mark yields csv, tsv,
// xlsx and xlsm.
std::vector<std::string> formats_marked(const FormatWordReading& r, bool negated) {
    std::vector<std::string> out;
    for (auto format : document_plan::KNOWN_FORMATS) {
        if (format == "env") continue;
        for (const auto& m : r.marks) {
            if (m.kind == MarkKind::format && m.negated == negated && family_covers(m.family, format)) {
                out.emplace_back(format);
                break;
            }
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> named_formats(const FormatWordReading& r) { return formats_marked(r, false); }
std::vector<std::string> excluded_formats(const FormatWordReading& r) { return formats_marked(r, true); }

// Only a ppt-family mark counts; "*.pptx" has its own pptx family and gives an empty list.
std::vector<std::string> ppt_named(const FormatWordReading& r) {
    for (const auto& m : r.marks) {
        if (m.kind == MarkKind::format && !m.negated && m.family == "ppt") return {"ppt"};
    }
    return {};
}

// Looks for the first ASCII letter-digit run that is four digits starting with 19 or 20. "FY2021"
// and "2021q1" are single runs of other lengths and do not count, while "in 2021." does.
std::optional<std::string> year_in_request(std::string_view request) {
    std::size_t i = 0;
    while (i < request.size()) {
        while (i < request.size() && !word_split::is_ascii_alnum(request[i])) ++i;
        std::size_t j = i;
        while (j < request.size() && word_split::is_ascii_alnum(request[j])) ++j;
        const std::string_view run = request.substr(i, j - i);
        if (run.size() == 4 && (run.starts_with("19") || run.starts_with("20")) &&
            std::all_of(run.begin(), run.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::string(run);
        }
        i = j;
    }
    return std::nullopt;
}

namespace {

// Empty, "." and ".." parts are dropped rather than resolved, so "a/./b/" and "a/b" give the same
// list.
std::vector<std::string_view> name_components(std::string_view path) {
    std::vector<std::string_view> out;
    for (auto component : split_by(path, '/')) {
        if (component.empty() || component == "." || component == "..") continue;
        out.push_back(component);
    }
    return out;
}

}  // namespace

// Equal component lists mean the same path, so a listed "Finance/" matches "Finance". A path with
// no plain component matches nothing.
bool path_in_list(const std::vector<std::string>& paths, std::string_view path) {
    const auto wanted = name_components(path);
    if (wanted.empty()) return false;
    return std::any_of(paths.begin(), paths.end(), [&](const std::string& p) { return name_components(p) == wanted; });
}

bool wants_documents(std::string_view request, const std::vector<std::string>& words) {
    const bool says_docs = std::any_of(words.begin(), words.end(), [](const std::string& w) {
        return w == "doc" || w == "docs" || w == "document" || w == "documents";
    });
    if (!says_docs) return false;
    const bool says_word = std::any_of(words.begin(), words.end(), [](const std::string& w) {
        return w == "msword" || w == "docx" || w == "word";
    });
    // The ".doc" test runs on the whole lower-cased request, so ".docx" also makes the result
    // false.
    return !says_word && text::lower_full(request).find(".doc") == std::string::npos;
}

// None when document_plan::plan_json finds no JSON text, or when that text does not parse as a
// JSON object.
std::optional<Json> plan_object(std::string_view line) {
    auto json_text = document_plan::plan_json(line);
    if (!json_text) return std::nullopt;
    auto parsed = json::parse(*json_text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return std::move(*parsed);
}

std::string plan_line(const Json& object) { return document_plan::plan_line(json::compact(object)); }

// The same count as ALL_DOCUMENT_FORMATS with each of them present; with no repeated entries, that
// is exactly that set, in any order.
bool is_all_read_formats(const std::vector<std::string>& types) {
    const auto& nine = document_plan::ALL_DOCUMENT_FORMATS;
    if (types.size() != std::size(nine)) return false;
    return std::all_of(std::begin(nine), std::end(nine),
                       [&](std::string_view f) { return std::find(types.begin(), types.end(), f) != types.end(); });
}

bool types_name_presentations(const document_plan::Plan& plan) {
    auto has = [](const std::vector<std::string>& list, std::string_view w) {
        return std::find(list.begin(), list.end(), w) != list.end();
    };
    const bool names = has(plan.types, "pptx") || has(plan.types, "ppt") || has(plan.unread_types, "ppt") ||
                       has(plan.unread_types, "pptx");
    // A plan that lists every read format and nothing unread does not count, even when ppt or pptx
    // is among its types.
    return names && !(is_all_read_formats(plan.types) && plan.unread_types.empty());
}

// The folder list moves into the returned function, which then owns it.
FolderTest folder_test_from_list(std::vector<std::string> folders) {
    return [folders = std::move(folders)](std::string_view path) {
        // Only plain folder names below the root: "../x" or "/x" must not pass
        // for a listed "x".
        if (path.empty() || path.front() == '/') return false;
        std::string_view rest = path;
        // One trailing slash is allowed. Any other empty component, as in "a//b", rejects the
        // path.
        if (rest.ends_with('/')) rest.remove_suffix(1);
        for (auto component : split_by(rest, '/')) {
            if (component.empty() || component == "." || component == "..") return false;
        }
        return path_in_list(folders, path);
    };
}

}  // namespace kavri::format_words
