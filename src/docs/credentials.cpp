#include "docs/credentials.hpp"

#include <array>
#include <set>

#include "common/text.hpp"

namespace kavri::document {
namespace {

constexpr std::string_view kKeySuffixes =
    "prod|production|dev|development|test|testing|staging|stage|stg|qa|uat|live|sandbox|local|ci|old|new|backup|"
    "primary|secondary|base|admin|root|master|main|default|alt|read|write|readonly|rw|ro|legacy|current|next|prev|"
    "previous|personal|full|us|eu|[0-9]+|v[0-9]+";

constexpr std::array<std::string_view, 12> kPlaceholderWords = {
    "example", "placeholder", "redacted", "sample", "tutorial", "demo",
    "replace", "your_",       "your-",    "changeme", "insert",  "dummy"};

constexpr std::array<std::string_view, 19> kReferencePrefixes = {
    "process.env", "import.meta.env", "getenv(",   "deno.env",  "os.environ", "os.getenv(", "system.getenv(",
    "env(",        "env.",            "env[",      "environ[",  "config.",    "settings.",  "secrets.",
    "http://",     "https://",        "/",         "./",        "~/"};

constexpr std::string_view kLeadingWord = "(?:[a-z][a-z0-9_-]*[_ -])?";

// From the key word on: the key word, its suffixes, the quotes, the
// separator and the value.
std::string key_and_value_pattern() {
    std::string p = "(?:password|passwd|secret(?:[_ -]?(?:access[_ -]?)?key)?|api[_ -]?key|access[_ -]?key(?:[_ -]?id)?|"
                    "token|credential)";
    p += "(?:[_-](?:";
    p += kKeySuffixes;
    p += "))*";
    p += "(?P<lq>[\\x22\\x27`]?)";
    p += "\\s*[:=\\t]\\s*";
    p += "(?P<vq>[\\x22\\x27`]?)";
    p += "(?P<value>[^\\s\\x22\\x27`<>]{8,256})";
    return p;
}

// The detector searches from the key word on. The optional leading word
// only moves where a match starts: it holds no separator and no quote, so
// the match it leads into ends at the same separator with the same quotes
// and value. Searching without it keeps a long run of letters from costing
// time quadratic in its length (every start inside the run would scan to
// its end and back), which the engine's limits do not catch.
const Regex& key_and_value_regex() {
    static const Regex re = Regex::fixed("(?i)" + key_and_value_pattern());
    return re;
}

constexpr std::string_view kPreviewPattern =
    "(?i)[a-z][a-z0-9+.-]*://[^/\\s:@]*:[^@\\s/]+@"
    "|(?:^|[^a-z0-9])(?:[a-z0-9]+[_.-])*(?:password|passwd|pwd|secret|token|api[_ -]?key|access[_ -]?key|"
    "private[_ -]?key)(?:[_-][a-z0-9]+)*[\"'`]?\\s*[:=]\\s*\\S{4,}"
    "|\\bbearer\\s+[a-z0-9._~+/=-]{16,}";

struct Groups {
    std::size_t lq, vq, value;
};

Groups groups_of(const Regex& re) { return Groups{*re.group_index("lq"), *re.group_index("vq"), *re.group_index("value")}; }

bool has_alphabetic(std::string_view value) {
    for (std::size_t i = 0; i < value.size();) {
        auto [cp, len] = text::decode_at(value, i);
        if (text::is_alphabetic(cp)) return true;
        i += len;
    }
    return false;
}

std::size_t distinct_characters(std::string_view value) {
    std::set<char32_t> seen;
    for (std::size_t i = 0; i < value.size();) {
        auto [cp, len] = text::decode_at(value, i);
        seen.insert(cp);
        i += len;
    }
    return seen.size();
}

}  // namespace

const Regex& credential_regex() {
    static const Regex re = Regex::fixed("(?i)" + std::string(kLeadingWord) + key_and_value_pattern());
    return re;
}

const Regex& preview_secret_regex() {
    static const Regex re = Regex::fixed(kPreviewPattern);
    return re;
}

namespace {

// The judgement itself, for a match of either pattern.
bool judge(bool preview, std::string_view text, const RegexMatch& match, const Groups& g) {
    std::string_view lq = match.group(text, g.lq);
    std::string_view vq = match.group(text, g.vq);
    std::string_view value = match.group(text, g.value);
    if (lq == "`" && vq.empty()) return false;
    std::string lower = text::ascii_lower(value);
    for (auto prefix : kReferencePrefixes) {
        if (lower.size() >= prefix.size() && lower.starts_with(prefix)) return false;
    }
    if (!preview && lower.find("xxxx") != std::string::npos) return false;
    std::size_t distinct = distinct_characters(value);
    if (distinct < 6) return false;
    if (!has_alphabetic(value)) return false;
    bool has_digit_or_mark = value.find_first_of("0123456789+/_") != std::string_view::npos;
    if (!has_digit_or_mark && !(value.size() >= 20 && distinct >= 12)) return false;
    if (value.starts_with('$') || value.starts_with('[') || value.starts_with('{') || value.starts_with('*')) {
        return false;
    }
    return true;
}

}  // namespace

bool is_real_secret_value(bool preview, std::string_view text, const RegexMatch& match) {
    static const Groups g = groups_of(credential_regex());
    return judge(preview, text, match, g);
}

bool find_credentials(std::string_view text, bool preview) {
    if (!preview) {
        std::string lower = text::lower_full(text);
        for (auto word : kPlaceholderWords) {
            if (lower.find(word) != std::string::npos) return false;
        }
    }
    const Regex& re = key_and_value_regex();
    static const Groups g = groups_of(re);
    // A search that hits the engine's limits cannot say "no secret here":
    // previews then hide the line, credential searches pass it over.
    const bool on_limit = preview;
    std::size_t position = 0;
    for (int candidate = 0; candidate < 8; ++candidate) {
        auto found = re.search(text, position);
        if (!found) return on_limit;
        if (!*found) return false;
        const RegexMatch& m = **found;
        if (judge(preview, text, m, g)) return true;
        position = m.groups[g.value].first;
    }
    auto all = re.find_all(text);
    if (!all) return on_limit;
    for (const auto& m : *all) {
        if (judge(preview, text, m, g)) return true;
    }
    return false;
}

}  // namespace kavri::document
