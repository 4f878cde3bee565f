/*
 * Describes applications and settings panes for two C entry points, each of which writes one
 * answer of five fields, joined by control-character separators, into the caller's buffer and
 * returns 1, or returns 0 on any failure. A path ending in .desktop is read as a desktop entry.
 * Any other path is opened as a bundle: its Info.plist is parsed, a localization folder is chosen
 * from the locale, and .strings tables from that folder override or add to the plist values. For
 * settings extensions, each sidebar representation's predicate is checked against a whitelist of
 * names and then evaluated by a small expression parser. Plist input is size-bounded and
 * depth-checked before the library reads it, and .strings text is decoded from UTF-16 or UTF-8
 * before a hand-written reader parses it.
 */
#include "platform/app_bridge.hpp"

#include <plist/plist.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>

#include "common/regex.hpp"
#include "common/text.hpp"

namespace fs = std::filesystem;

namespace kavri::platform {

namespace {

// field_sep separates the five fields of an answer, and item_sep separates the items of a list
// inside one field (keywords, search terms, sidebar names).
constexpr std::string_view field_sep = "\x1f";
constexpr std::string_view item_sep = "\x1e";

// Deleter that lets Plist own a libplist root and release it with plist_free; an empty Plist
// stands for any read or parse failure.
struct PlistFree {
    void operator()(plist_t p) const { plist_free(p); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// Containers nested deeper than this are hostile: the library's reader
// recurses once per level.
constexpr int max_plist_depth = 128;

// Counts open dict and array tags by looking at the six bytes after each '<': "<dict>" or "<dict
// attr" opens a level and "</dict" closes one. For example, "<plist><dict><array></array></dict>"
// peaks at depth 2. A self-closing "<dict/>" matches neither pattern. Only rising above
// max_plist_depth fails.
bool xml_nesting_within(std::string_view bytes) {
    int depth = 0;
    for (std::size_t i = bytes.find('<'); i != std::string_view::npos; i = bytes.find('<', i + 1)) {
        // substr clips at the end of the input, so a '<' in the last bytes yields a short tag that
        // matches nothing.
        const std::string_view tag = bytes.substr(i + 1, 6);
        if (tag.starts_with("dict>") || tag.starts_with("array>") || tag.starts_with("dict ") ||
            tag.starts_with("array ")) {
            if (++depth > max_plist_depth) return false;
        } else if (tag.starts_with("/dict") || tag.starts_with("/array")) {
            --depth;
        }
    }
    return true;
}

// Empty or oversized input is rejected up front. Binary plists skip the XML depth check, and all
// other text must pass it. The library's return code is ignored, so callers see a failure only
// through the root it leaves, which starts as null.
Plist parse_plist(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > max_plist_bytes) return {};
    if (!bytes.starts_with("bplist") && !xml_nesting_within(bytes)) return {};
    plist_t root = nullptr;
    // The 32-bit length cast relies on the max_plist_bytes bound checked above.
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    return Plist(root);
}

// A missing, non-regular, oversized or short-read file gives the same empty Plist as a parse
// failure.
Plist read_plist(const fs::path& path) {
    std::optional<std::string> bytes = read_bounded_file(path, max_plist_bytes);
    if (!bytes) return {};
    return parse_plist(*bytes);
}

// Returns null for a null or non-dictionary node. Lookups can therefore be chained through missing
// levels: item(item(info, "A"), "B") is null when "A" is absent.
plist_t item(plist_t dict, const char* key) {
    if (dict == nullptr || plist_get_node_type(dict) != PLIST_DICT) return nullptr;
    return plist_dict_get_item(dict, key);
}

// Only string nodes count. The text is taken by pointer and length rather than up to a NUL, and
// invalid UTF-8 is repaired.
std::optional<std::string> string_of(plist_t node) {
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    std::uint64_t length = 0;
    const char* p = plist_get_string_ptr(node, &length);
    if (p == nullptr) return std::nullopt;
    return text::to_valid_utf8(std::string_view(p, static_cast<std::size_t>(length)));
}

// A number's (or a boolean's) truth, as NSNumber's boolValue reads it.
std::optional<double> number_of(plist_t node) {
    // Strings, dates, dictionaries and other node types give no number, so the string "1" is not
    // true.
    if (node == nullptr) return std::nullopt;
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            std::uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return b ? 1.0 : 0.0;
        }
        case PLIST_UINT: {
            std::uint64_t v = 0;
            plist_get_uint_val(node, &v);
            return static_cast<double>(v);
        }
        case PLIST_REAL: {
            double v = 0;
            plist_get_real_val(node, &v);
            return v;
        }
        default:
            return std::nullopt;
    }
}

// A missing or non-numeric node reads as false, and any nonzero value, such as 0.5, reads as true.
bool true_number(plist_t node) {
    std::optional<double> n = number_of(node);
    return n && *n != 0;
}

// Calls visit(key, value) for each entry of a dictionary, in its order.
template <class Visit>
void for_each_entry(plist_t dict, Visit visit) {
    if (dict == nullptr || plist_get_node_type(dict) != PLIST_DICT) return;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(dict, &it);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(dict, it, &key, &value);
        // A null key marks the end of the dictionary. Each returned key is owned here and freed
        // once it has been copied into name.
        if (key == nullptr) break;
        const std::string name = text::to_valid_utf8(key);
        std::free(key);
        visit(name, value);
    }
    std::free(it);
}

// ---- .strings files ----

class StringsReader {
public:
    explicit StringsReader(std::string_view s) : s_(s) {}

    // Any syntax error fails the whole table, not just the faulty pair. Because emplace never
    // overwrites, a duplicate key keeps its first value.
    std::optional<std::map<std::string, std::string>> read() {
        std::map<std::string, std::string> out;
        for (;;) {
            skip_space();
            if (pos_ >= s_.size()) return out;
            std::optional<std::string> key = token();
            if (!key) return std::nullopt;
            skip_space();
            if (peek() == ';') {  // "key"; means "key" = "key";
                ++pos_;
                out.emplace(*key, *key);
                continue;
            }
            if (peek() != '=') return std::nullopt;
            ++pos_;
            skip_space();
            std::optional<std::string> value = token();
            if (!value) return std::nullopt;
            skip_space();
            if (peek() != ';') return std::nullopt;
            ++pos_;
            out.emplace(std::move(*key), std::move(*value));
            // The check runs after insertion, and duplicates do not grow the map, so this caps the
            // number of distinct keys.
            if (out.size() > 20000) return std::nullopt;
        }
    }

private:
    char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }

    void skip_space() {
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++pos_;
            } else if (s_.substr(pos_, 2) == "//") {
                const std::size_t end = s_.find('\n', pos_);
                pos_ = end == std::string_view::npos ? s_.size() : end + 1;
            } else if (s_.substr(pos_, 2) == "/*") {
                const std::size_t end = s_.find("*/", pos_ + 2);
                pos_ = end == std::string_view::npos ? s_.size() : end + 2;
            } else {
                return;
            }
        }
    }

    // Characters allowed in an unquoted token, so that key = value; works without quotes.
    static bool bare_char(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$' || c == ':' ||
               c == '/' || c == '-';
    }

    std::optional<std::string> token() {
        if (peek() != '"') {
            const std::size_t start = pos_;
            while (pos_ < s_.size() && bare_char(s_[pos_])) ++pos_;
            if (pos_ == start) return std::nullopt;
            return std::string(s_.substr(start, pos_ - start));
        }
        ++pos_;
        std::string out;
        while (pos_ < s_.size()) {
            const char c = s_[pos_++];
            if (c == '"') return out;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (pos_ >= s_.size()) return std::nullopt;
            const char e = s_[pos_++];
            switch (e) {
                case 'n': out.push_back('\n'); break;
                case 't': out.push_back('\t'); break;
                case 'r': out.push_back('\r'); break;
                case 'U':
                case 'u': {
                    char32_t cp = 0;
                    int digits = 0;
                    while (digits < 4 && pos_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[pos_]))) {
                        // Each hex digit is converted on its own. For example, "00e9" accumulates
                        // 0, 0, 14, 233, which appends é.
                        cp = cp * 16 + static_cast<char32_t>(std::stoi(std::string(1, s_[pos_]), nullptr, 16));
                        ++pos_;
                        ++digits;
                    }
                    if (digits == 0) return std::nullopt;
                    text::append_utf8(out, cp);
                    break;
                }
                default: out.push_back(e); break;
            }
        }
        return std::nullopt;  // an unterminated string
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

// ---- predicates ----

struct Token {
    // End is also the default kind, so a token reset at the end of input reads as End.
    enum Kind { Ident, Number, Op, LParen, RParen, End } kind = End;
    std::string text;
    double number = 0;
};

// A recursive-descent evaluator with values held as doubles and truth as 1 or 0. Binding runs from
// tightest to loosest: comparison, NOT, AND, OR. The constructor reads the first token. ctx_ is
// held by reference, so the map must outlive the parser.
class PredicateParser {
public:
    PredicateParser(std::string_view s, const std::map<std::string, double>& ctx) : s_(s), ctx_(ctx) { next(); }

    // Fails when a step failed, when an unknown character was met, or when tokens remain after a
    // full expression. For example, "a b" stops after a, with b left over.
    std::optional<bool> run() {
        std::optional<double> v = or_expr();
        if (!v || failed_ || tok_.kind != Token::End) return std::nullopt;
        return *v != 0;
    }

private:
    static std::string upper(std::string_view w) {
        std::string u(w);
        for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return u;
    }

    // Identifiers may contain dots, as in device.cddvd. AND, OR and NOT match in any case and
    // become operators. The symbols &&, ||, = and <> are normalised to AND, OR, == and !=.
    void next() {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        tok_ = Token{};
        if (pos_ >= s_.size()) return;
        const char c = s_[pos_];
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            const std::size_t start = pos_;
            while (pos_ < s_.size() &&
                   (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_' || s_[pos_] == '.')) {
                ++pos_;
            }
            tok_.kind = Token::Ident;
            tok_.text = std::string(s_.substr(start, pos_ - start));
            const std::string u = upper(tok_.text);
            if (u == "AND" || u == "OR" || u == "NOT") {
                tok_.kind = Token::Op;
                tok_.text = u;
            }
            return;
        }
        // Digits and dots are taken together, and strtod reads the longest valid prefix, so
        // "1.2.3" becomes 1.2 and the rest is dropped.
        if (std::isdigit(static_cast<unsigned char>(c))) {
            const std::size_t start = pos_;
            while (pos_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '.')) ++pos_;
            tok_.kind = Token::Number;
            tok_.number = std::strtod(std::string(s_.substr(start, pos_ - start)).c_str(), nullptr);
            return;
        }
        if (c == '(' || c == ')') {
            tok_.kind = c == '(' ? Token::LParen : Token::RParen;
            ++pos_;
            return;
        }
        // Two-character operators are tried first, so "<=" is not read as "<" followed by "=".
        static constexpr std::array<std::string_view, 10> ops{"==", "!=", "<>", "<=", ">=", "&&", "||", "=", "<", ">"};
        for (std::string_view op : ops) {
            if (s_.substr(pos_, op.size()) == op) {
                tok_.kind = Token::Op;
                tok_.text = op == "&&" ? "AND" : op == "||" ? "OR" : op == "=" ? "==" : op == "<>" ? "!=" : op;
                pos_ += op.size();
                return;
            }
        }
        // "!=" has already been matched above, so only a lone '!' reaches this point, and it means
        // NOT.
        if (c == '!') {
            tok_.kind = Token::Op;
            tok_.text = "NOT";
            ++pos_;
            return;
        }
        // failed_ stays set, and jumping to the end makes the next token End, so run rejects the
        // input even if the expression parsed.
        failed_ = true;
        pos_ = s_.size();
    }

    bool is_op(std::string_view op) const { return tok_.kind == Token::Op && tok_.text == op; }

    // Left-associative, with no short-circuit: the right side is always parsed so its tokens are
    // consumed. For example, with a = 1, "a OR b" gives 1 only if b resolves.
    std::optional<double> or_expr() {
        std::optional<double> left = and_expr();
        while (left && is_op("OR")) {
            next();
            std::optional<double> right = and_expr();
            if (!right) return std::nullopt;
            left = (*left != 0 || *right != 0) ? 1.0 : 0.0;
        }
        return left;
    }

    std::optional<double> and_expr() {
        std::optional<double> left = not_expr();
        while (left && is_op("AND")) {
            next();
            std::optional<double> right = not_expr();
            if (!right) return std::nullopt;
            left = (*left != 0 && *right != 0) ? 1.0 : 0.0;
        }
        return left;
    }

    // depth_ also counts nesting through parentheses, because operand re-enters through or_expr
    // and and_expr to this function. More than 64 levels fails, which bounds the recursion on
    // crafted input.
    std::optional<double> not_expr() {
        if (++depth_ > 64) return std::nullopt;
        std::optional<double> out;
        if (is_op("NOT")) {
            next();
            std::optional<double> v = not_expr();
            if (v) out = *v != 0 ? 0.0 : 1.0;
        } else {
            out = comparison();
        }
        --depth_;
        return out;
    }

    // At most one comparison per operand pair. In "a < b < c", "a < b" is evaluated, the second
    // "<" is left over, and run fails. When no comparison operator follows, the operand alone is
    // the value.
    std::optional<double> comparison() {
        std::optional<double> left = operand();
        if (!left) return std::nullopt;
        if (tok_.kind != Token::Op || tok_.text == "AND" || tok_.text == "OR" || tok_.text == "NOT") return left;
        const std::string op = tok_.text;
        next();
        std::optional<double> right = operand();
        if (!right) return std::nullopt;
        const double a = *left, b = *right;
        bool r = false;
        if (op == "==") r = a == b;
        else if (op == "!=") r = a != b;
        else if (op == "<") r = a < b;
        else if (op == ">") r = a > b;
        else if (op == "<=") r = a <= b;
        else if (op == ">=") r = a >= b;
        else return std::nullopt;
        return r ? 1.0 : 0.0;
    }

    // Accepts a parenthesised expression, a number, YES, TRUE, NO or FALSE in any case, or a
    // context name matched case-sensitively. An unknown name is consumed and yields no value.
    std::optional<double> operand() {
        if (tok_.kind == Token::LParen) {
            next();
            std::optional<double> v = or_expr();
            if (!v || tok_.kind != Token::RParen) return std::nullopt;
            next();
            return v;
        }
        if (tok_.kind == Token::Number) {
            const double v = tok_.number;
            next();
            return v;
        }
        if (tok_.kind != Token::Ident) return std::nullopt;
        const std::string u = upper(tok_.text);
        std::optional<double> v;
        if (u == "YES" || u == "TRUE") v = 1.0;
        else if (u == "NO" || u == "FALSE") v = 0.0;
        else if (auto it = ctx_.find(tok_.text); it != ctx_.end()) v = it->second;
        next();
        return v;
    }

    std::string_view s_;
    const std::map<std::string, double>& ctx_;
    std::size_t pos_ = 0;
    Token tok_;
    bool failed_ = false;
    int depth_ = 0;
};

// ---- bundles ----

// The languages to look for, best first, from the locale settings.
std::vector<std::string> preferred_localizations() {
    // Only the first non-empty variable among LC_ALL, LC_MESSAGES and LANG is used. For example,
    // "pt_BR.UTF-8" gives pt_BR, pt-BR and pt. "C" and "POSIX" are dropped, so "C.UTF-8" adds
    // nothing, and repeated forms such as "en" are added once.
    std::vector<std::string> out;
    auto add = [&](std::string value) {
        if (!value.empty() && value != "C" && value != "POSIX" &&
            std::find(out.begin(), out.end(), value) == out.end()) {
            out.push_back(std::move(value));
        }
    };
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v == nullptr || *v == '\0') continue;
        std::string locale(v);
        locale = locale.substr(0, locale.find_first_of(".@"));
        add(locale);
        std::string dashed = locale;
        std::replace(dashed.begin(), dashed.end(), '_', '-');
        add(dashed);
        add(locale.substr(0, locale.find('_')));
        break;
    }
    return out;
}

// Holds the parsed Info.plist and the .lproj folder chosen by open_bundle. strings() reads tables
// only from that folder and gives nothing when no folder was found.
struct Bundle {
    fs::path root;
    Plist info;
    std::optional<fs::path> lproj;  // the localization folder chosen

    std::optional<std::map<std::string, std::string>> strings(const char* table) const {
        if (!lproj) return std::nullopt;
        std::optional<std::string> bytes = read_bounded_file(*lproj / table, max_plist_bytes);
        if (!bytes) return std::nullopt;
        return parse_strings(*bytes);
    }
};

// Candidates are tried in order: the locale names, the bundle's CFBundleDevelopmentRegion, then
// en, English and Base. The first existing "<name>.lproj" under Contents/Resources wins. For
// example, LANG=de_DE.UTF-8 tries de_DE, de-DE, de, and so on. A missing Info.plist leaves info
// null, so every later lookup returns nothing.
Bundle open_bundle(const fs::path& root) {
    Bundle b{root, read_plist(root / "Contents" / "Info.plist"), std::nullopt};
    const fs::path resources = root / "Contents" / "Resources";
    std::vector<std::string> wanted = preferred_localizations();
    if (std::optional<std::string> region = string_of(item(b.info.get(), "CFBundleDevelopmentRegion"))) {
        wanted.push_back(*region);
    }
    for (const char* fallback : {"en", "English", "Base"}) wanted.emplace_back(fallback);
    std::error_code ec;
    for (const std::string& lang : wanted) {
        // Names containing '/' or starting with '.' are skipped, so a locale or plist value cannot
        // point outside Resources.
        if (lang.find('/') != std::string::npos || lang.starts_with(".")) continue;
        const fs::path folder = resources / (lang + ".lproj");
        if (fs::is_directory(folder, ec)) {
            b.lproj = folder;
            break;
        }
    }
    return b;
}

// Room is needed for the terminating NUL, so a 5-byte answer needs a capacity of 6. When the
// answer does not fit, the buffer is left untouched.
bool copy_answer(const std::string& answer, char* buffer, std::size_t capacity) {
    if (answer.size() + 1 > capacity) return false;
    std::memcpy(buffer, answer.data(), answer.size());
    buffer[answer.size()] = '\0';
    return true;
}

// Separators go only between fields, so five fields give four separators, and empty fields keep
// their position.
std::string join_fields(std::initializer_list<std::string_view> fields) {
    std::string out;
    bool first = true;
    for (std::string_view f : fields) {
        if (!first) out += field_sep;
        first = false;
        out += f;
    }
    return out;
}

// ASCII case-insensitive, so ".APP" matches ".app".
bool has_extension(const fs::path& path, std::string_view ext) {
    return text::ascii_iequals(path.extension().native(), ext);
}

// The entry's name fills all three name slots of the bundle answer's five-field layout, followed
// by the id and the category that desktop_category derives.
int describe_desktop_entry(const fs::path& path, char* buffer, std::size_t capacity) {
    std::optional<DesktopEntry> entry = read_desktop_entry(path);
    if (!entry) return 0;
    const std::string answer =
        join_fields({entry->name, entry->name, entry->name, entry->id, desktop_category(entry->categories)});
    return copy_answer(answer, buffer, capacity) ? 1 : 0;
}

int describe_desktop_panel(const fs::path& path, char* buffer, std::size_t capacity) {
    std::optional<DesktopEntry> entry = read_desktop_entry(path);
    // Only entries flagged as settings panels and with a non-blank name count. The sidebar field
    // is left empty.
    if (!entry || !entry->settings_panel || text::is_blank(entry->name)) return 0;
    // A panel starts through its own entry, never by a URL.
    const std::string answer = join_fields({entry->name, entry->id, "0", text::join(entry->keywords, item_sep), ""});
    return copy_answer(answer, buffer, capacity) ? 1 : 0;
}

// Each suffix is stripped at most once, in list order, then Settings and Preferences once more,
// and camel case is split. For example, "TimeMachineSettings" becomes "TimeMachine" and then "Time
// Machine". A name equal to a suffix is kept, and if the replacement fails the unsplit name is
// returned.
std::string pane_name_from_plain(std::string name) {
    auto strip = [&](std::string_view suffix) {
        if (name.size() > suffix.size() && name.ends_with(suffix)) name.resize(name.size() - suffix.size());
    };
    for (std::string_view suffix : {"Extension", "Ext", "Settings", "Preferences", "Preference"}) strip(suffix);
    strip("Settings");
    strip("Preferences");
    static const Regex camel = Regex::fixed("([a-z])([A-Z])");
    return camel.replace_all(name, "$1 $2").value_or(name);
}

// Resources is listed before the chosen .lproj, with each folder's matches sorted on their own.
// The extension must match the given type in exact case.
std::vector<fs::path> resources_of_type(const Bundle& b, std::string_view type) {
    std::vector<fs::path> out;
    std::error_code ec;
    const fs::path resources = b.root / "Contents" / "Resources";
    std::vector<fs::path> folders{resources};
    if (b.lproj) folders.push_back(*b.lproj);
    for (const fs::path& folder : folders) {
        std::vector<fs::path> found;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().extension() == "." + std::string(type)) found.push_back(it->path());
        }
        std::sort(found.begin(), found.end());
        out.insert(out.end(), found.begin(), found.end());
    }
    return out;
}

// Each top-level value is expected to be a dictionary whose localizableStrings array holds
// dictionaries with a title and a comma-separated index. For example, "Wi-Fi,wireless" adds two
// terms. Pieces are not trimmed, so "a,,b" adds an empty term. A missing file adds nothing.
void add_search_terms(const fs::path& file, std::vector<std::string>& terms) {
    Plist root = read_plist(file);
    for_each_entry(root.get(), [&](const std::string&, plist_t value) {
        plist_t strings = item(value, "localizableStrings");
        if (strings == nullptr || plist_get_node_type(strings) != PLIST_ARRAY) return;
        for (std::uint32_t i = 0; i < plist_array_get_size(strings); ++i) {
            plist_t entry = plist_array_get_item(strings, i);
            if (plist_get_node_type(entry) != PLIST_DICT) continue;
            if (std::optional<std::string> title = string_of(item(entry, "title"))) terms.push_back(*title);
            if (std::optional<std::string> index = string_of(item(entry, "index"))) {
                std::size_t from = 0;
                for (;;) {
                    const std::size_t comma = index->find(',', from);
                    terms.push_back(index->substr(from, comma == std::string::npos ? std::string::npos : comma - from));
                    if (comma == std::string::npos) break;
                    from = comma + 1;
                }
            }
        }
    });
}

// Returns -1 when there is no predicate or the predicate cannot be used, and otherwise 1 or 0 from
// predicate_visibility. Preference keys that have both a key and a domain join the context as 0.
int representation_visibility(plist_t rep, bool battery) {
    std::optional<std::string> predicate = string_of(item(rep, "predicate"));
    if (!predicate) return -1;
    std::map<std::string, double> extra;
    plist_t prefs = item(rep, "values_from_preferences");
    if (prefs != nullptr && plist_get_node_type(prefs) == PLIST_ARRAY) {
        for (std::uint32_t i = 0; i < plist_array_get_size(prefs); ++i) {
            plist_t p = plist_array_get_item(prefs, i);
            std::optional<std::string> key = string_of(item(p, "key"));
            std::optional<std::string> domain = string_of(item(p, "domain"));
            // Linux has no application preference domains: the value reads
            // as missing, which the system stores as false.
            if (key && domain) extra[*key] = 0.0;
        }
    }
    return predicate_visibility(*predicate, battery, extra);
}

// The bundle must declare the Settings extension point. Name precedence is: the last
// representation whose predicate holds, then CFBundleDisplayName from InfoPlist.strings, then the
// plain Info.plist display name reshaped by pane_name_from_plain. Sidebar names, search terms and
// the URL flag fill the remaining fields.
int describe_settings_extension(const fs::path& path, char* buffer, std::size_t capacity) {
    const Bundle b = open_bundle(path);
    plist_t info = b.info.get();
    plist_t ext = item(info, "EXAppExtensionAttributes");
    if (ext == nullptr || plist_get_node_type(ext) != PLIST_DICT) return 0;
    // A missing identifier is nullopt, which compares unequal to the string, so it also rejects.
    if (string_of(item(ext, "EXExtensionPointIdentifier")) != "com.apple.Settings.extension.ui") return 0;
    plist_t settings = item(ext, "SettingsExtensionAttributes");
    // A non-dictionary value is treated as absent, so every item lookup on it below yields null.
    if (settings != nullptr && plist_get_node_type(settings) != PLIST_DICT) settings = nullptr;

    const std::optional<std::map<std::string, std::string>> localizable = b.strings("Localizable.strings");
    const bool battery = has_internal_battery();
    std::vector<std::string> sidebar;
    std::optional<std::string> primary;
    plist_t reps = item(settings, "representations");
    if (reps != nullptr && plist_get_node_type(reps) == PLIST_ARRAY) {
        for (std::uint32_t i = 0; i < plist_array_get_size(reps); ++i) {
            plist_t rep = plist_array_get_item(reps, i);
            if (plist_get_node_type(rep) != PLIST_DICT) continue;
            const int visibility = representation_visibility(rep, battery);
            // A hidden representation never adds a sidebar name, but if its predicate holds on
            // this machine, the whole pane is rejected.
            if (true_number(item(rep, "hidden"))) {
                if (visibility == 1) return 0;
                continue;
            }
            std::optional<std::string> key = string_of(item(rep, "sidebar-name"));
            if (!key) continue;
            // As the system's lookup: a key without a translation reads as itself.
            std::string localized = *key;
            if (localizable) {
                if (auto it = localizable->find(*key); it != localizable->end()) localized = it->second;
            }
            // An empty translation is dropped, and so is an untranslated key with no space, which
            // looks like an identifier rather than a display name.
            if (localized.empty() || (localized == *key && key->find(' ') == std::string::npos)) continue;
            sidebar.push_back(localized);
            // Later representations overwrite earlier ones, so the last one whose predicate holds
            // supplies the primary name.
            if (visibility == 1) primary = localized;
        }
    }

    std::optional<std::string> name;
    if (std::optional<std::map<std::string, std::string>> info_strings = b.strings("InfoPlist.strings")) {
        if (auto it = info_strings->find("CFBundleDisplayName"); it != info_strings->end()) name = it->second;
    }
    if (primary) name = primary;
    if (!name || name->empty()) {
        std::optional<std::string> plain = string_of(item(info, "CFBundleDisplayName"));
        if (!plain) return 0;
        name = pane_name_from_plain(*plain);
    }
    std::optional<std::string> id = string_of(item(info, "CFBundleIdentifier"));
    if (!id) return 0;

    std::vector<fs::path> term_files = resources_of_type(b, "searchTerms");
    // The list narrows to the first file whose stem or full name matches. If none matches, all
    // files are kept.
    if (std::optional<std::string> named = string_of(item(settings, "searchTermsFileName"))) {
        for (const fs::path& f : term_files) {
            if (f.stem() == *named || f.filename() == *named) {
                term_files = {f};
                break;
            }
        }
    }
    std::vector<std::string> terms;
    for (const fs::path& f : term_files) add_search_terms(f, terms);
    // The second field is "1" only when the flag is a nonzero number or a true boolean.
    const bool url = true_number(item(settings, "allowsXAppleSystemPreferencesURLScheme"));
    const std::string answer =
        join_fields({*name, *id, url ? "1" : "0", text::join(terms, item_sep), text::join(sidebar, item_sep)});
    return copy_answer(answer, buffer, capacity) ? 1 : 0;
}

}  // namespace

// Only regular files are accepted, and the size is taken before reading. Exactly that many bytes
// must arrive, so a file that shrinks in between fails, and one that grows is cut to the earlier
// size.
std::optional<std::string> read_bounded_file(const fs::path& path, std::uintmax_t limit) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec || size > limit) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    if (static_cast<std::uintmax_t>(in.gcount()) != size) return std::nullopt;
    return bytes;
}

// Gives nothing when Info.plist is missing or the value is not a string.
std::optional<std::string> bundle_icon_name(const fs::path& bundle) {
    Plist info = read_plist(bundle / "Contents" / "Info.plist");
    return string_of(item(info.get(), "CFBundleIconFile"));
}

// Three forms are accepted. A binary or XML plist is read as a dictionary, keeping only its string
// values. Text with a UTF-16 mark is decoded by that mark. Any other text is treated as UTF-8,
// with an optional BOM removed and invalid bytes repaired. Then StringsReader parses the decoded
// text.
std::optional<std::map<std::string, std::string>> parse_strings(std::string_view bytes) {
    if (bytes.size() > max_plist_bytes) return std::nullopt;
    if (bytes.starts_with("bplist") || bytes.starts_with("<?xml") || bytes.starts_with("<plist")) {
        Plist root = parse_plist(bytes);
        if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
        std::map<std::string, std::string> out;
        for_each_entry(root.get(), [&](const std::string& key, plist_t value) {
            if (std::optional<std::string> s = string_of(value)) out.emplace(key, *s);
        });
        return out;
    }
    std::string decoded;
    if (bytes.starts_with("\xff\xfe") || bytes.starts_with("\xfe\xff")) {
        // A leading 0xFF marks little-endian, and 0xFE marks big-endian.
        std::optional<std::string> utf8 = text::utf16_to_utf8(bytes.substr(2), bytes[0] == '\xff');
        if (!utf8) return std::nullopt;
        decoded = std::move(*utf8);
    } else if (bytes.size() >= 2 && bytes[0] != '\0' && bytes[1] == '\0') {
        std::optional<std::string> utf8 = text::utf16_to_utf8(bytes, true);  // little-endian without a mark
        if (!utf8) return std::nullopt;
        decoded = std::move(*utf8);
    } else {
        if (bytes.starts_with("\xef\xbb\xbf")) bytes.remove_prefix(3);
        decoded = text::to_valid_utf8(bytes);
    }
    return StringsReader(decoded).read();
}

// Gives nullopt for any syntax error or unknown name, and otherwise the truth of the whole
// expression.
std::optional<bool> evaluate_predicate(std::string_view predicate, const std::map<std::string, double>& context) {
    return PredicateParser(predicate, context).run();
}

// Returns 1 when the predicate holds, 0 when it does not, and -1 when it uses anything beyond the
// known names and keywords. For example, "powersource.battery == YES" leaves " == YES" after
// erasing, passes the check, and gives 1 on a machine with a battery. "foo == 1" leaves FOO, so it
// gives -1. Digits are not word characters, so numbers pass.
int predicate_visibility(std::string_view predicate, bool battery, const std::map<std::string, double>& extra) {
    std::map<std::string, double> context{
        {"device.cddvd", 0.0}, {"user.isguest", 0.0}, {"powersource.battery", battery ? 1.0 : 0.0}};
    std::vector<std::string> known{"device.cddvd", "user.isguest", "powersource.battery"};
    for (const auto& [key, value] : extra) {
        context[key] = value;
        known.push_back(key);
    }
    // Only the known names and the grammar's keywords may appear.
    std::string rest(predicate);
    for (const std::string& name : known) {
        // The empty-name guard is needed because find("") always succeeds, which would loop
        // forever.
        for (std::size_t at; !name.empty() && (at = rest.find(name)) != std::string::npos;) rest.erase(at, name.size());
    }
    static const std::set<std::string> keywords{"YES", "NO", "TRUE", "FALSE", "AND", "OR", "NOT"};
    for (std::size_t i = 0; i < rest.size();) {
        const unsigned char c = static_cast<unsigned char>(rest[i]);
        if (!std::isalpha(c) && c != '_') {
            ++i;
            continue;
        }
        std::size_t j = i;
        std::string word;
        while (j < rest.size() && (std::isalpha(static_cast<unsigned char>(rest[j])) || rest[j] == '_' || rest[j] == '.')) {
            word.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(rest[j]))));
            ++j;
        }
        if (!keywords.contains(word)) return -1;
        i = j;
    }
    std::optional<bool> holds = evaluate_predicate(predicate, context);
    if (!holds) return -1;
    return *holds ? 1 : 0;
}

// An entry counts when the first line of its "type" file is Battery and its scope is not Device. A
// missing scope file reads as empty, so it counts as internal.
bool has_internal_battery(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        auto first_line = [&](const char* name) {
            std::optional<std::string> s = read_bounded_file(it->path() / name, 4096);
            if (!s) return std::string();
            return std::string(text::trim_white_space(s->substr(0, s->find('\n'))));
        };
        if (first_line("type") == "Battery" && first_line("scope") != "Device") return true;
    }
    return false;
}

}  // namespace kavri::platform

using namespace kavri;
using namespace kavri::platform;

// The fields are: the file name (the stem for .app, so "Foo.app" gives "Foo"),
// CFBundleDisplayName, CFBundleName, CFBundleIdentifier and LSApplicationCategoryType. A value
// from InfoPlist.strings wins over Info.plist, and a missing value leaves its field empty. A
// .desktop path is handled before the existence check.
extern "C" int kavri_app_describe(const char* path, char* buffer, std::size_t capacity) {
    if (path == nullptr || buffer == nullptr || capacity == 0) return 0;
    const fs::path p(path);
    if (has_extension(p, ".desktop")) return describe_desktop_entry(p, buffer, capacity);
    std::error_code ec;
    if (!fs::exists(p, ec)) return 0;
    std::string display = text::to_valid_utf8(p.filename().native());
    if (has_extension(p, ".app")) display = text::to_valid_utf8(p.stem().native());
    const Bundle b = open_bundle(p);
    const std::optional<std::map<std::string, std::string>> localized = b.strings("InfoPlist.strings");
    auto value = [&](const char* key) -> std::string {
        if (localized) {
            if (auto it = localized->find(key); it != localized->end()) return it->second;
        }
        return string_of(item(b.info.get(), key)).value_or("");
    };
    const std::string answer = join_fields({display, value("CFBundleDisplayName"), value("CFBundleName"),
                                            value("CFBundleIdentifier"), value("LSApplicationCategoryType")});
    return copy_answer(answer, buffer, capacity) ? 1 : 0;
}

// A .desktop path is read as a settings panel, and any other path as a Settings extension bundle.
// The result is 0 when neither is recognised or the answer does not fit the buffer.
extern "C" int kavri_settings_pane(const char* path, char* buffer, std::size_t capacity) {
    if (path == nullptr || buffer == nullptr || capacity == 0) return 0;
    const fs::path p(path);
    if (has_extension(p, ".desktop")) return describe_desktop_panel(p, buffer, capacity);
    return describe_settings_extension(p, buffer, capacity);
}
