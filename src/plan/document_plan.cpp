/*
 * Reads and checks a document plan line: PLAN_WORD, one space, then a JSON object. parse_strict
 * builds a small Node tree through nlohmann's SAX interface that keeps integers apart from
 * fractions, keeps key order and refuses repeated keys and NUL bytes. read_plan maps each
 * top-level key onto a Plan field, failing on unknown keys or wrong types. parse_plan then
 * normalises the type words, checks every bound with its own failure code, splits types into read
 * formats and unread words, widens the formats in some cases and turns any time filter into whole
 * seconds expressed as days. plan_line and write_time_filter build the matching text.
 */
#include "plan/document_plan.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "common/text.hpp"
#include "plan/plan_words.hpp"

namespace kavri::document_plan {

using plan_words::is_control;
using plan_words::normalise_words;
namespace {

// ---- strict JSON: a small tree that keeps number kinds and key order ----

struct Node {
    // integer holds only negative values and "-0", because the SAX parser reports non-negative
    // integers as unsigned.
    enum class Kind { null, boolean, integer, unsigned_integer, floating, string, array, object };
    Kind kind = Kind::null;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer = 0;
    double floating = 0;
    std::string string;
    // For an object, keys[m] names items[m], in the order written in the text.
    std::vector<Node> items;         // array items, or object values
    std::vector<std::string> keys;   // object keys, one per value in `items`
};

// Builds a Node tree through nlohmann's SAX interface, which reports
// integers and fractions apart and lets us refuse a repeated key.
class TreeBuilder {
public:
    using json = nlohmann::json;
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    // root receives the single top-level value; failed marks a refusal, which parse_strict checks
    // along with the parser's own result.
    Node root;
    bool failed = false;

    // Every value callback builds one Node and places it either as the root or inside the
    // innermost open container.
    bool null() { return place(Node{}); }
    bool boolean(bool v) {
        Node n;
        n.kind = Node::Kind::boolean;
        n.boolean = v;
        return place(std::move(n));
    }
    bool number_integer(number_integer_t v) {
        Node n;
        n.kind = Node::Kind::integer;
        n.integer = v;
        return place(std::move(n));
    }
    bool number_unsigned(number_unsigned_t v) {
        Node n;
        n.kind = Node::Kind::unsigned_integer;
        n.unsigned_integer = v;
        return place(std::move(n));
    }
    bool number_float(number_float_t v, const string_t&) {
        Node n;
        n.kind = Node::Kind::floating;
        n.floating = v;
        return place(std::move(n));
    }
    bool string(string_t& v) {
        Node n;
        n.kind = Node::Kind::string;
        n.string = std::move(v);
        return place(std::move(n));
    }
    bool binary(binary_t&) { return fail_now(); }
    bool start_object(std::size_t) {
        Node n;
        n.kind = Node::Kind::object;
        return open(std::move(n));
    }
    // A repeated name is only refused within the same object; the key waits in pending_key_ until
    // its value is placed.
    bool key(string_t& k) {
        Node* object = stack_.back();
        for (const auto& name : object->keys) {
            if (name == k) return fail_now();  // a key given twice
        }
        pending_key_ = std::move(k);
        return true;
    }
    // Pointers on stack_ point into parents' items vectors. Only the innermost container gains
    // children while it is open, so no parent's vector grows and those pointers stay valid.
    bool end_object() {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        Node n;
        n.kind = Node::Kind::array;
        return open(std::move(n));
    }
    bool end_array() {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return fail_now(); }

private:
    std::vector<Node*> stack_;
    std::string pending_key_;
    bool have_root_ = false;

    bool fail_now() {
        failed = true;
        return false;
    }
    // With no open container the first value becomes the root, and a second top-level value gives
    // nullptr. Inside an object the pending key is consumed here, pairing it with this value.
    Node* place_node(Node n) {
        if (stack_.empty()) {
            if (have_root_) return nullptr;
            have_root_ = true;
            root = std::move(n);
            return &root;
        }
        Node* parent = stack_.back();
        if (parent->kind == Node::Kind::object) parent->keys.push_back(std::move(pending_key_));
        parent->items.push_back(std::move(n));
        return &parent->items.back();
    }
    // Succeeds when the node found a place; otherwise fail_now marks the failure and returns
    // false.
    bool place(Node n) { return place_node(std::move(n)) != nullptr || fail_now(); }
    // Places a container and makes it the innermost one until its end callback pops it.
    bool open(Node n) {
        Node* at = place_node(std::move(n));
        if (!at) return fail_now();
        stack_.push_back(at);
        return true;
    }
};

// Strict mode makes the parser reject anything after the value but white space. Every failure,
// thrown or reported, becomes "json_invalid".
Result<Node> parse_strict(std::string_view text) {
    // nlohmann's lexer takes a NUL byte for the end of input and would
    // silently drop whatever follows it; JSON text never holds one.
    if (text.find('\0') != std::string_view::npos) return fail("json_invalid");
    TreeBuilder builder;
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok || builder.failed) return fail("json_invalid");
    return std::move(builder.root);
}

// ---- reading the record ----

Result<std::string> read_string(const Node& n, std::string_view what) {
    if (n.kind != Node::Kind::string) return fail("expected_string", what);
    return n.string;
}

// The first non-string item fails the whole list.
Result<std::vector<std::string>> read_strings(const Node& n, std::string_view what) {
    if (n.kind != Node::Kind::array) return fail("expected_array", what);
    std::vector<std::string> out;
    for (const auto& item : n.items) {
        auto s = read_string(item, what);
        if (!s) return std::unexpected(s.error());
        out.push_back(std::move(*s));
    }
    return out;
}

// An array of string arrays, as used for concept groups.
Result<std::vector<std::vector<std::string>>> read_groups(const Node& n, std::string_view what) {
    if (n.kind != Node::Kind::array) return fail("expected_array", what);
    std::vector<std::vector<std::string>> out;
    for (const auto& item : n.items) {
        auto g = read_strings(item, what);
        if (!g) return std::unexpected(g.error());
        out.push_back(std::move(*g));
    }
    return out;
}

// Only whole numbers count: "-0" is accepted through the integer kind, while 3.0 is a fraction and
// fails with "expected_unsigned".
Result<std::uint64_t> read_unsigned(const Node& n, std::string_view what) {
    if (n.kind == Node::Kind::unsigned_integer) return n.unsigned_integer;
    if (n.kind == Node::Kind::integer && n.integer >= 0) return static_cast<std::uint64_t>(n.integer);
    return fail("expected_unsigned", what);
}

Result<std::vector<std::uint64_t>> read_indexes(const Node& n, std::string_view what) {
    if (n.kind != Node::Kind::array) return fail("expected_array", what);
    std::vector<std::uint64_t> out;
    for (const auto& item : n.items) {
        auto u = read_unsigned(item, what);
        if (!u) return std::unexpected(u.error());
        out.push_back(*u);
    }
    return out;
}

// null means no window. Any number is accepted here, negative or fractional; check_time_filter
// checks the range later.
Result<std::optional<double>> read_window(const Node& n, std::string_view what) {
    switch (n.kind) {
    case Node::Kind::null: return std::optional<double>{};
    case Node::Kind::integer: return std::optional<double>(static_cast<double>(n.integer));
    case Node::Kind::unsigned_integer: return std::optional<double>(static_cast<double>(n.unsigned_integer));
    case Node::Kind::floating: return std::optional<double>(n.floating);
    default: return fail("expected_number", what);
    }
}

// Both "for" and "ways" are required and no other key is allowed; the parser has already refused
// repeats.
Result<Also> read_also(const Node& n) {
    if (n.kind != Node::Kind::object) return fail("expected_object", "also");
    Also also;
    bool have_for = false, have_ways = false;
    for (std::size_t m = 0; m < n.keys.size(); ++m) {
        const std::string& key = n.keys[m];
        const Node& value = n.items[m];
        if (key == "for") {
            auto v = read_indexes(value, "for");
            if (!v) return std::unexpected(v.error());
            also.for_ = std::move(*v);
            have_for = true;
        } else if (key == "ways") {
            auto v = read_strings(value, "ways");
            if (!v) return std::unexpected(v.error());
            also.ways = std::move(*v);
            have_ways = true;
        } else {
            return fail("unknown_key", key);
        }
    }
    if (!have_for || !have_ways) return fail("missing_key", "also");
    return also;
}

// null means no written filter. Each key is optional and an absent one stays empty; parse_plan
// rejects a filter with every list empty.
Result<std::optional<Written>> read_written(const Node& n) {
    if (n.kind == Node::Kind::null) return std::optional<Written>{};
    if (n.kind != Node::Kind::object) return fail("expected_object", "written");
    Written w;
    for (std::size_t m = 0; m < n.keys.size(); ++m) {
        const std::string& key = n.keys[m];
        const Node& value = n.items[m];
        if (key == "all" || key == "any") {
            auto v = read_strings(value, key);
            if (!v) return std::unexpected(v.error());
            (key == "all" ? w.all : w.any) = std::move(*v);
        } else if (key == "concepts") {
            auto v = read_groups(value, key);
            if (!v) return std::unexpected(v.error());
            w.concepts = std::move(*v);
        } else {
            return fail("unknown_key", key);
        }
    }
    return std::optional<Written>(std::move(w));
}

// "field" is required. The three windows are optional here; check_time_filter enforces that
// exactly one is present.
Result<std::optional<TimeFilter>> read_time(const Node& n) {
    if (n.kind == Node::Kind::null) return std::optional<TimeFilter>{};
    if (n.kind != Node::Kind::object) return fail("expected_object", "time");
    TimeFilter t;
    bool have_field = false;
    for (std::size_t m = 0; m < n.keys.size(); ++m) {
        const std::string& key = n.keys[m];
        const Node& value = n.items[m];
        if (key == "field") {
            auto s = read_string(value, key);
            if (!s) return std::unexpected(s.error());
            auto field = read_time_field(*s);
            if (!field) return fail("unknown_field", *s);
            t.field = *field;
            have_field = true;
        } else if (key == "within_days" || key == "within_hours" || key == "within_ms") {
            auto w = read_window(value, key);
            if (!w) return std::unexpected(w.error());
            (key == "within_days" ? t.within_days : key == "within_hours" ? t.within_hours : t.within_ms) = *w;
        } else {
            return fail("unknown_key", key);
        }
    }
    if (!have_field) return fail("missing_key", "field");
    return std::optional<TimeFilter>(t);
}

// ---- checks ----

bool has_control(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto [cp, len] = text::decode_at(s, i);
        if (is_control(cp)) return true;
        i += len;
    }
    return false;
}

// Also true for an empty string.
bool blank_after_trim(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto [cp, len] = text::decode_at(s, i);
        if (!text::is_white_space(cp)) return false;
        i += len;
    }
    return true;
}

// At most 160 bytes, no control characters, and normalise_words must leave at least one word.
bool is_concept_word(std::string_view word) {
    return word.size() <= 160 && !has_control(word) && !normalise_words(word).empty();
}

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

template <class List>
bool contains(const List& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// Keeps the first occurrence and its position.
void push_unique(std::vector<std::string>& list, std::string_view word) {
    if (!contains(list, word)) list.emplace_back(word);
}

}  // namespace

std::optional<PlanOrder> read_plan_order(std::string_view word) {
    if (word == "relevance") return PlanOrder::relevance;
    if (word == "newest") return PlanOrder::newest;
    return std::nullopt;
}

std::optional<TimeField> read_time_field(std::string_view word) {
    if (word == "modified") return TimeField::modified;
    if (word == "created") return TimeField::created;
    return std::nullopt;
}

// The root must be an object. Keys not given keep the Plan's defaults. take stores a read value or
// records its error, and ok is checked after each key. "v" is range-checked before narrowing, so
// 256 fails as "out_of_range" instead of wrapping to 0.
Result<Plan> read_plan(std::string_view json_text) {
    auto root = parse_strict(json_text);
    if (!root) return std::unexpected(root.error());
    if (root->kind != Node::Kind::object) return fail("expected_object", "plan");
    Plan plan;
    for (std::size_t m = 0; m < root->keys.size(); ++m) {
        const std::string& key = root->keys[m];
        const Node& value = root->items[m];
        Status ok;
        auto take = [&](auto result, auto& into) {
            if (!result) {
                ok = std::unexpected(result.error());
            } else {
                into = std::move(*result);
            }
        };
        if (key == "v") {
            auto u = read_unsigned(value, key);
            if (u && *u > 255) u = fail("out_of_range", key);
            if (!u) return std::unexpected(u.error());
            plan.v = static_cast<std::uint8_t>(*u);
        } else if (key == "scope") {
            take(read_string(value, key), plan.scope);
        } else if (key == "types") {
            take(read_strings(value, key), plan.types);
        } else if (key == "all") {
            take(read_strings(value, key), plan.all);
        } else if (key == "any") {
            take(read_strings(value, key), plan.any);
        } else if (key == "concepts") {
            take(read_groups(value, key), plan.concepts);
        } else if (key == "parts") {
            // Each part is read as a list of concept indexes; their bounds are checked in
            // parse_plan.
            if (value.kind != Node::Kind::array) return fail("expected_array", key);
            for (const auto& item : value.items) {
                auto part = read_indexes(item, key);
                if (!part) return std::unexpected(part.error());
                plan.parts.push_back(std::move(*part));
            }
        } else if (key == "also") {
            if (value.kind != Node::Kind::array) return fail("expected_array", key);
            for (const auto& item : value.items) {
                auto also = read_also(item);
                if (!also) return std::unexpected(also.error());
                plan.also.push_back(std::move(*also));
            }
        } else if (key == "exclude") {
            take(read_strings(value, key), plan.exclude);
        } else if (key == "exclude_paths") {
            take(read_strings(value, key), plan.exclude_paths);
        } else if (key == "credential") {
            // Only a JSON boolean is accepted, not 0 or 1.
            if (value.kind != Node::Kind::boolean) return fail("expected_boolean", key);
            plan.credential = value.boolean;
        } else if (key == "written") {
            take(read_written(value), plan.written);
        } else if (key == "order") {
            // An unknown word fails with that word as the detail.
            auto s = read_string(value, key);
            if (!s) return std::unexpected(s.error());
            auto order = read_plan_order(*s);
            if (!order) return fail("unknown_order", *s);
            plan.order = *order;
        } else if (key == "limit") {
            take(read_unsigned(value, key), plan.limit);
        } else if (key == "time") {
            take(read_time(value), plan.time);
        } else {
            return fail("unknown_key", key);
        }
        if (!ok) return std::unexpected(ok.error());
    }
    return plan;
}

// The character after PLAN_WORD must be a space; a bare PLAN_WORD gives an empty one-character
// slice and fails. The JSON text after the space is returned untrimmed.
std::optional<std::string_view> plan_json(std::string_view line) {
    if (!starts_plan(line) || line.substr(PLAN_WORD.size()).substr(0, 1) != " ") return std::nullopt;
    return line.substr(PLAN_WORD.size() + 1);
}

// The inverse of plan_json: PLAN_WORD, one space, then the JSON text unchanged.
std::string plan_line(std::string_view json_text) {
    std::string line(PLAN_WORD);
    line += ' ';
    line += json_text;
    return line;
}

// OrderedJson keeps insertion order, so "field" comes first, then only the windows that are
// present.
OrderedJson write_time_filter(const TimeFilter& filter) {
    OrderedJson out = OrderedJson::object();
    out["field"] = filter.field == TimeField::modified ? "modified" : "created";
    if (filter.within_days) out["within_days"] = *filter.within_days;
    if (filter.within_hours) out["within_hours"] = *filter.within_hours;
    if (filter.within_ms) out["within_ms"] = *filter.within_ms;
    return out;
}

// Exactly one window must be given. It is converted to seconds, rounded, and must fall between 60
// s and 3,153,600,000 s (36,500 days). within_hours 0.01 gives 36 s and fails; within_ms 59500
// gives 59.5 s, which rounds to 60 and passes.
std::optional<std::uint64_t> check_time_filter(const TimeFilter& filter) {
    int present = int(filter.within_days.has_value()) + int(filter.within_hours.has_value()) +
                  int(filter.within_ms.has_value());
    if (present != 1) return std::nullopt;
    double seconds = filter.within_days    ? *filter.within_days * 86400.0
                     : filter.within_hours ? *filter.within_hours * 3600.0
                                           : *filter.within_ms / 1000.0;
    if (!std::isfinite(seconds)) return std::nullopt;
    double rounded = std::round(seconds);  // halves away from zero
    if (rounded < 60.0 || rounded > 3'153'600'000.0) return std::nullopt;
    return static_cast<std::uint64_t>(rounded);
}

// Walks every '/'-separated segment, including an empty one after a trailing slash, and refuses a
// segment that is exactly "..". "a/../b" fails and "a/..b" passes. "." passes here;
// check_exclude_paths refuses it separately.
bool is_plain_relative_path(std::string_view path) {
    if (path.empty() || path.size() > 512) return false;
    if (has_control(path)) return false;
    if (path.find('\\') != std::string_view::npos) return false;
    if (path.starts_with('~') || path.starts_with('/')) return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

// At most 12 terms, each not blank, at most 160 bytes and free of control characters.
bool check_terms(const std::vector<std::string>& terms) {
    if (terms.size() > 12) return false;
    for (const auto& term : terms) {
        if (blank_after_trim(term) || term.size() > 160 || has_control(term)) return false;
    }
    return true;
}

// Each group holds 1 to 8 concept words; callers limit the number of groups to 12.
bool check_concept_groups(const std::vector<std::vector<std::string>>& groups) {
    for (const auto& group : groups) {
        if (group.empty() || group.size() > 8) return false;
        for (const auto& word : group) {
            if (!is_concept_word(word)) return false;
        }
    }
    return true;
}

// Each entry names 1 to 12 concept indexes, all below concept_count, and gives 1 to 8 concept
// words.
bool check_also(const std::vector<Also>& also, std::size_t concept_count) {
    for (const auto& entry : also) {
        if (entry.for_.empty() || entry.for_.size() > 12) return false;
        for (auto index : entry.for_) {
            if (index >= concept_count) return false;
        }
        if (entry.ways.empty() || entry.ways.size() > 8) return false;
        for (const auto& word : entry.ways) {
            if (!is_concept_word(word)) return false;
        }
    }
    return true;
}

// Known formats pass as they are. Any other word, after one leading dot is dropped, must be 1 to
// 10 ASCII letters or digits.
bool check_types(const std::vector<std::string>& types) {
    for (const auto& entry : types) {
        if (contains(KNOWN_FORMATS, entry)) continue;
        std::string_view word = entry;
        if (word.starts_with('.')) word.remove_prefix(1);
        if (word.empty() || word.size() > 10) return false;
        if (!std::all_of(word.begin(), word.end(), is_ascii_alnum)) return false;
    }
    return true;
}

bool check_exclude_paths(const std::vector<std::string>& paths) {
    return std::all_of(paths.begin(), paths.end(),
                       [](const std::string& p) { return p != "." && is_plain_relative_path(p); });
}

// Keeps the original order within both lists.
FormatSplit split_known_formats(const std::vector<std::string>& types) {
    FormatSplit split;
    for (const auto& t : types) {
        (contains(KNOWN_FORMATS, t) ? split.read : split.other).push_back(t);
    }
    return split;
}

// The line must fit max_plan_line and hold no line break. Every read_plan error collapses to
// "document_plan_schema", dropping its detail.
Result<Plan> parse_plan(std::string_view line) {
    if (line.size() > max_plan_line) return fail("document_plan_format");
    if (line.find_first_of("\n\r") != std::string_view::npos) return fail("document_plan_format");
    auto json_text = plan_json(line);
    if (!json_text) return fail("document_plan_format");
    auto read = read_plan(*json_text);
    if (!read) return fail("document_plan_schema");
    Plan plan = std::move(*read);

    // Drops one leading dot, lowercases ASCII and removes repeats, keeping first positions:
    // [".PDF", "pdf", "Md"] becomes ["pdf", "md"].
    std::vector<std::string> types;
    for (auto t : plan.types) {
        if (t.starts_with('.')) t.erase(0, 1);
        push_unique(types, text::ascii_lower(t));
    }
    plan.types = std::move(types);

    // Versions run from 1 to 3, and a version 1 plan may not carry concepts.
    if (plan.v < 1 || plan.v > 3 || (plan.v == 1 && !plan.concepts.empty())) return fail("document_plan_bounds");
    // An empty scope fails the path check; the limit must lie between 1 and 500.
    if (!is_plain_relative_path(plan.scope) || plan.limit < 1 || plan.limit > 500) {
        return fail("document_plan_bounds");
    }
    if (plan.types.empty() || plan.types.size() > 16 || !check_types(plan.types)) {
        return fail("document_format_unsupported");
    }
    if (plan.exclude_paths.size() > 16 || !check_exclude_paths(plan.exclude_paths)) {
        return fail("document_exclusion_invalid");
    }
    if (!check_terms(plan.all) || !check_terms(plan.any) || !check_terms(plan.exclude)) {
        return fail("document_terms_invalid");
    }
    if (plan.written && (!check_terms(plan.written->all) || !check_terms(plan.written->any))) {
        return fail("document_terms_invalid");
    }
    // A written filter needs credential set and at least one non-empty list.
    if (plan.written && (!plan.credential || (plan.written->all.empty() && plan.written->any.empty() &&
                                              plan.written->concepts.empty()))) {
        return fail("document_terms_invalid");
    }
    if (plan.concepts.size() > 12 || !check_concept_groups(plan.concepts)) return fail("document_concepts_invalid");
    if (plan.written &&
        (plan.written->concepts.size() > 12 || !check_concept_groups(plan.written->concepts))) {
        return fail("document_concepts_invalid");
    }
    // At most 12 parts, each with 1 to 12 indexes, every one below the number of concept groups.
    if (plan.parts.size() > 12) return fail("document_concepts_invalid");
    for (const auto& part : plan.parts) {
        if (part.empty() || part.size() > 12) return fail("document_concepts_invalid");
        for (auto index : part) {
            if (index >= plan.concepts.size()) return fail("document_concepts_invalid");
        }
    }
    if (plan.also.size() > 12 || !check_also(plan.also, plan.concepts.size())) {
        return fail("document_concepts_invalid");
    }
    // A plan must ask for at least one of these: terms, concepts or credentials.
    if (plan.all.empty() && plan.any.empty() && plan.concepts.empty() && !plan.credential) {
        return fail("document_content_required");
    }

    // Split off the words that name no read format and widen the rest.
    FormatSplit split = split_known_formats(plan.types);
    // True when the read formats include every default format and hold nothing besides txt, md,
    // docx and env.
    bool plain_text_request =
        std::all_of(DEFAULT_FORMATS.begin(), DEFAULT_FORMATS.end(),
                    [&](std::string_view f) { return contains(split.read, f); }) &&
        std::all_of(split.read.begin(), split.read.end(),
                    [](const std::string& f) { return f == "txt" || f == "md" || f == "docx" || f == "env"; });
    bool name_only_asked = false;
    // Unread words lose all their leading dots and are lowercased. "keynote" becomes "key", and
    // "ppt" also adds "pptx" to the read formats when it is missing. Any name-only word is
    // flagged, and each word is recorded once in unread_types.
    for (auto word : split.other) {
        word.erase(0, std::min(word.find_first_not_of('.'), word.size()));
        word = text::ascii_lower(word);
        if (word == "keynote") word = "key";
        if (word == "ppt" && !contains(split.read, "pptx")) split.read.emplace_back("pptx");
        if (contains(NAME_ONLY_FORMAT_WORDS, word)) name_only_asked = true;
        push_unique(plan.unread_types, word);
    }
    plan.types = std::move(split.read);
    // The read formats are widened to the defaults, then to every known format but env, either for
    // a plain text request or when no read format is left and no name-only word was asked for.
    if (plain_text_request || (plan.types.empty() && !name_only_asked)) {
        for (auto f : DEFAULT_FORMATS) push_unique(plan.types, f);
        for (auto f : KNOWN_FORMATS) {
            if (f != "env") push_unique(plan.types, f);
        }
    }

    // The rounded seconds go back into within_days and the other windows are cleared: within_hours
    // 36 gives 129,600 s, stored as within_days 1.5.
    if (plan.time) {
        auto seconds = check_time_filter(*plan.time);
        if (!seconds) return fail("document_time_invalid");
        plan.time->within_days = static_cast<double>(*seconds) / 86400.0;
        plan.time->within_hours.reset();
        plan.time->within_ms.reset();
    }
    // Every plan that passes these checks leaves with best_fit false.
    plan.best_fit = false;
    return plan;
}

}  // namespace kavri::document_plan
