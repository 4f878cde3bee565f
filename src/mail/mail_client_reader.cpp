// The strict reader of the wire records. nlohmann's SAX interface feeds a
// small tree of our own that keeps repeated keys and number kinds (which
// nlohmann's own values would merge or convert), then each record is
// decoded field by field.
#include <limits>

#include "mail/mail_client.hpp"

namespace kavri::mail_client {

namespace {

using Failure = std::unexpected<std::string>;

// One parsed JSON value. `kind` picks which field holds the data. Integers are split by sign so
// that the full u64 range and every negative i64 stay exact. A fraction keeps no value at all, so
// every field reader refuses it.
struct Node {
    enum class Kind : std::uint8_t { null, boolean, negative, non_negative, fraction, text, array, object };
    Kind kind = Kind::null;
    bool flag = false;
    std::int64_t negative = 0;
    std::uint64_t non_negative = 0;
    std::string text = {};
    std::vector<Node> items = {};
    std::vector<std::pair<std::string, Node>> members = {};  // repeated keys kept
};

// Builds a Node tree from SAX events. `open_` is the stack of containers still being filled, and
// `keys_` holds the keys whose values have not arrived yet. Every finished value goes through put,
// which attaches it to the innermost open container or, at the top level, makes it the root.
class TreeBuilder final : public nlohmann::json_sax<Json> {
public:
    bool null() override { return put(Node{}); }
    bool boolean(bool v) override { return put(Node{.kind = Node::Kind::boolean, .flag = v}); }
    // Both integer callbacks put every value of zero or more into non_negative, so 5 reads the
    // same whichever callback delivers it.
    bool number_integer(std::int64_t v) override {
        if (v >= 0) return put(Node{.kind = Node::Kind::non_negative, .non_negative = static_cast<std::uint64_t>(v)});
        return put(Node{.kind = Node::Kind::negative, .negative = v});
    }
    bool number_unsigned(std::uint64_t v) override { return put(Node{.kind = Node::Kind::non_negative, .non_negative = v}); }
    // Fractions, exponents and integers beyond 64 bits all come here.
    bool number_float(double, const std::string&) override { return put(Node{.kind = Node::Kind::fraction}); }
    bool string(std::string& v) override { return put(Node{.kind = Node::Kind::text, .text = std::move(v)}); }
    // Returning false stops the parse, so any binary value fails the read.
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(Node::Kind::object); }
    // Keys stack up for nested objects. In {"a":{"b":1}}, the value 1 takes "b", and closing the
    // inner object takes "a".
    bool key(std::string& k) override {
        keys_.push_back(std::move(k));
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Node::Kind::array); }
    bool end_array() override { return close(); }
    // Only the first error is kept, so a depth-limit message set in open is not overwritten here.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        if (error_.empty()) error_ = e.what();
        return false;
    }

    std::optional<Node> root;
    std::string error_;

private:
    bool open(Node::Kind kind) {
        // `open_` counts the containers currently open, so a 129th nested level is refused,
        // matching MAX_WIRE_DEPTH.
        if (open_.size() >= static_cast<std::size_t>(MAX_WIRE_DEPTH)) {
            error_ = "recursion limit exceeded";
            return false;
        }
        open_.push_back(Node{.kind = kind});
        return true;
    }
    bool close() {
        // Relies on the parser pairing each end event with a start. The finished container is
        // handed to its parent through put.
        Node done = std::move(open_.back());
        open_.pop_back();
        return put(std::move(done));
    }
    bool put(Node value) {
        // An empty stack means this is the top-level value. Strict parsing lets no second
        // top-level value follow.
        if (open_.empty()) {
            root = std::move(value);
        } else if (open_.back().kind == Node::Kind::array) {
            open_.back().items.push_back(std::move(value));
        } else {
            open_.back().members.emplace_back(std::move(keys_.back()), std::move(value));
            keys_.pop_back();
        }
        return true;
    }

    std::vector<Node> open_;
    std::vector<std::string> keys_;
};

// A false result or a missing root fails with the builder's message, or "invalid JSON" when it has
// none. Any std::exception thrown while parsing becomes a failed read as well.
std::expected<Node, std::string> parse_tree(std::string_view text) {
    TreeBuilder builder;
    try {
        // Strict: only white space may follow the value.
        const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
        if (!ok || !builder.root) return Failure(builder.error_.empty() ? "invalid JSON" : builder.error_);
    } catch (const std::exception& e) {
        return Failure(e.what());
    }
    return std::move(*builder.root);
}

// One record's fields by declaration order, from an object (unknown keys
// skipped, repeated ones refused) or a positional array.
template <std::size_t N>
std::expected<std::array<const Node*, N>, std::string> record_fields(const Node& node, std::string_view record,
                                                                    const std::array<std::string_view, N>& names) {
    // A null pointer means the field was absent, and the field readers decide whether that is
    // allowed.
    std::array<const Node*, N> fields{};
    const std::string where = "struct " + std::string(record);
    if (node.kind == Node::Kind::object) {
        // A key matching no name is skipped. A second occurrence of a known key fails, for example
        // {"id":"a","id":"b"} gives "struct Hit: duplicate field `id`".
        for (const auto& [key, value] : node.members) {
            for (std::size_t k = 0; k < N; ++k) {
                if (key != names[k]) continue;
                if (fields[k]) return Failure(where + ": duplicate field `" + key + "`");
                fields[k] = &value;
            }
        }
        return fields;
    }
    // Element k fills field k. A shorter array leaves the trailing fields absent, so a Hit of
    // ["a","s"] fails with missing field `sender_name`.
    if (node.kind == Node::Kind::array) {
        if (node.items.size() > N) return Failure(where + ": too many elements");
        for (std::size_t k = 0; k < node.items.size(); ++k) fields[k] = &node.items[k];
        return fields;
    }
    return Failure(where + ": expected an object");
}

// Converts one field's node (null when absent) into a value, or into a failure naming the record
// and the field.
class Reader {
public:
    explicit Reader(std::string_view record) : where_("struct " + std::string(record)) {}

    Failure missing(std::string_view field) const { return Failure(where_ + ": missing field `" + std::string(field) + "`"); }
    Failure invalid(std::string_view field) const { return Failure(where_ + ": invalid value for `" + std::string(field) + "`"); }

    // Only a non-negative integer passes, and a negative number, a fraction or text is invalid. An
    // optional count that is absent reads as 0.
    std::expected<std::uint64_t, std::string> count(const Node* n, std::string_view field, bool required) const {
        if (!n) return required ? missing(field) : std::expected<std::uint64_t, std::string>(0);
        if (n->kind != Node::Kind::non_negative) return invalid(field);
        return n->non_negative;
    }
    // A nullable field reads absent or null as no time. A non-nullable field fails on absence, and
    // null falls through to invalid. 9223372036854775808 exceeds int64 and is invalid.
    std::expected<std::optional<std::int64_t>, std::string> time(const Node* n, std::string_view field,
                                                                 bool nullable) const {
        if (!n || (nullable && n->kind == Node::Kind::null)) {
            if (!n && !nullable) return missing(field);
            return std::nullopt;
        }
        if (n->kind == Node::Kind::negative) return n->negative;
        if (n->kind == Node::Kind::non_negative && n->non_negative <= std::numeric_limits<std::int64_t>::max()) {
            return static_cast<std::int64_t>(n->non_negative);
        }
        return invalid(field);
    }
    // A null value is reported as invalid, not missing.
    std::expected<std::string, std::string> text(const Node* n, std::string_view field) const {
        if (!n) return missing(field);
        if (n->kind != Node::Kind::text) return invalid(field);
        return n->text;
    }
    std::expected<bool, std::string> boolean(const Node* n, std::string_view field) const {
        if (!n) return missing(field);
        if (n->kind != Node::Kind::boolean) return invalid(field);
        return n->flag;
    }
    // The pointer is into the tree, so it is only valid while the parsed Node lives.
    std::expected<const std::vector<Node>*, std::string> list(const Node* n, std::string_view field) const {
        if (!n) return missing(field);
        if (n->kind != Node::Kind::array) return invalid(field);
        return &n->items;
    }

private:
    std::string where_;
};

// Evaluates `expr` and returns its error at once, otherwise moves the value into `var`. The helper
// is named after `var`, so each use in one scope needs a distinct name.
#define WIRE_TRY(var, expr)                                  \
    auto var##_got = (expr);                                 \
    if (!var##_got) return Failure(std::move(var##_got.error())); \
    auto var = std::move(*var##_got)

// Fields are checked in declaration order, so the first bad field is the one the error names.
std::expected<Hit, std::string> hit_of(const Node& node) {
    static constexpr std::array<std::string_view, 7> names = {"id",        "subject", "sender_name", "sender",
                                                              "sent_unix", "folder",  "account"};
    const Reader r("Hit");
    WIRE_TRY(f, record_fields(node, "Hit", names));
    Hit hit;
    WIRE_TRY(id, r.text(f[0], "id"));
    WIRE_TRY(subject, r.text(f[1], "subject"));
    WIRE_TRY(sender_name, r.text(f[2], "sender_name"));
    WIRE_TRY(sender, r.text(f[3], "sender"));
    WIRE_TRY(sent, r.time(f[4], "sent_unix", true));
    WIRE_TRY(folder, r.text(f[5], "folder"));
    hit = {std::move(id), std::move(subject), std::move(sender_name), std::move(sender), sent, std::move(folder), {}};
    // An absent or null account means none. Anything other than an integer in 0..4294967295 is
    // invalid, for example 4294967296.
    if (f[6] && f[6]->kind != Node::Kind::null) {
        if (f[6]->kind != Node::Kind::non_negative || f[6]->non_negative > 0xFFFFFFFFull) return r.invalid("account");
        hit.account = static_cast<std::uint32_t>(f[6]->non_negative);
    }
    return hit;
}

// The first malformed hit fails the whole list.
std::expected<std::vector<Hit>, std::string> hits_of(const Reader& r, const Node* n, std::string_view field) {
    WIRE_TRY(items, r.list(n, field));
    std::vector<Hit> hits;
    for (const Node& item : *items) {
        WIRE_TRY(hit, hit_of(item));
        hits.push_back(std::move(hit));
    }
    return hits;
}

std::expected<RelatedHit, std::string> related_of(const Node& node) {
    static constexpr std::array<std::string_view, 3> names = {"hit", "mention", "recipient"};
    const Reader r("RelatedHit");
    WIRE_TRY(f, record_fields(node, "RelatedHit", names));
    // `hit` must be present, and so must both flags, since boolean refuses absence.
    if (!f[0]) return r.missing("hit");
    WIRE_TRY(hit, hit_of(*f[0]));
    WIRE_TRY(mention, r.boolean(f[1], "mention"));
    WIRE_TRY(recipient, r.boolean(f[2], "recipient"));
    return RelatedHit{std::move(hit), mention, recipient};
}

std::expected<PossibleMatches, std::string> possible_of(const Node& node) {
    static constexpr std::array<std::string_view, 3> names = {"hits", "total", "newer_than_confirmed"};
    const Reader r("PossibleMatches");
    WIRE_TRY(f, record_fields(node, "PossibleMatches", names));
    WIRE_TRY(hits, hits_of(r, f[0], "hits"));
    // Both totals are required, unlike several Coverage counts.
    WIRE_TRY(total, r.count(f[1], "total", true));
    WIRE_TRY(newer, r.count(f[2], "newer_than_confirmed", true));
    return PossibleMatches{std::move(hits), total, newer};
}

std::expected<SenderAlternatives, std::string> alternatives_of(const Node& node) {
    static constexpr std::array<std::string_view, 3> names = {"hits", "total", "incomplete"};
    const Reader r("SenderAlternatives");
    WIRE_TRY(f, record_fields(node, "SenderAlternatives", names));
    WIRE_TRY(items, r.list(f[0], "hits"));
    SenderAlternatives out;
    for (const Node& item : *items) {
        WIRE_TRY(related, related_of(item));
        out.hits.push_back(std::move(related));
    }
    WIRE_TRY(total, r.count(f[1], "total", true));
    WIRE_TRY(incomplete, r.boolean(f[2], "incomplete"));
    out.total = total;
    out.incomplete = incomplete;
    return out;
}

std::expected<Coverage, std::string> coverage_of(const Node& node) {
    static constexpr std::array<std::string_view, 9> names = {
        "messages",       "messages_extended_text", "oldest_sent",           "newest_sent",   "folders_unknown",
        "blocks_damaged", "unreadable",             "recipient_roots_unread", "store_modified"};
    const Reader r("Coverage");
    WIRE_TRY(f, record_fields(node, "Coverage", names));
    WIRE_TRY(messages, r.count(f[0], "messages", true));
    // `messages` and `folders_unknown` are required. The other four counts default to 0 when
    // absent, and all three times may be absent or null.
    WIRE_TRY(extended, r.count(f[1], "messages_extended_text", false));
    WIRE_TRY(oldest, r.time(f[2], "oldest_sent", true));
    WIRE_TRY(newest, r.time(f[3], "newest_sent", true));
    WIRE_TRY(unknown, r.count(f[4], "folders_unknown", true));
    WIRE_TRY(damaged, r.count(f[5], "blocks_damaged", false));
    WIRE_TRY(unreadable, r.count(f[6], "unreadable", false));
    WIRE_TRY(roots, r.count(f[7], "recipient_roots_unread", false));
    WIRE_TRY(modified, r.time(f[8], "store_modified", true));
    return Coverage{messages, extended, oldest, newest, unknown, damaged, unreadable, roots, modified};
}

std::expected<std::map<std::uint32_t, std::vector<std::string>>, std::string> accounts_of(const Node& node) {
    const Reader r("Found");
    if (node.kind != Node::Kind::object) return r.invalid("accounts");
    std::map<std::uint32_t, std::vector<std::string>> out;
    for (const auto& [key, value] : node.members) {
        // Decimal text of a u32, no sign, no leading zeros but "0" itself.
        if (key.empty() || key.size() > 10 || (key.size() > 1 && key[0] == '0') ||
            key.find_first_not_of("0123456789") != std::string::npos || std::stoull(key) > 0xFFFFFFFFull) {
            return r.invalid("accounts");
        }
        if (value.kind != Node::Kind::array) return r.invalid("accounts");
        std::vector<std::string> names;
        for (const Node& item : value.items) {
            if (item.kind != Node::Kind::text) return r.invalid("accounts");
            names.push_back(item.text);
        }
        // Since leading zeros are refused, two keys can only collide when their text is identical.
        if (!out.emplace(static_cast<std::uint32_t>(std::stoull(key)), std::move(names)).second) {
            return Failure("struct Found: duplicate account `" + key + "`");
        }
    }
    return out;
}

// hits, matched, undetermined, unavailable and coverage are required. accounts, possible and
// alternatives may be absent and then stay empty, but a null value for any of them fails.
std::expected<Found, std::string> found_of(const Node& node) {
    static constexpr std::array<std::string_view, 8> names = {"hits",     "matched",  "undetermined", "unavailable",
                                                              "coverage", "accounts", "possible",     "alternatives"};
    const Reader r("Found");
    WIRE_TRY(f, record_fields(node, "Found", names));
    Found out;
    WIRE_TRY(hits, hits_of(r, f[0], "hits"));
    WIRE_TRY(matched, r.count(f[1], "matched", true));
    WIRE_TRY(undetermined, r.count(f[2], "undetermined", true));
    WIRE_TRY(unavailable, r.list(f[3], "unavailable"));
    for (const Node& item : *unavailable) {
        if (item.kind != Node::Kind::text) return r.invalid("unavailable");
        out.unavailable.push_back(item.text);
    }
    if (!f[4]) return r.missing("coverage");
    WIRE_TRY(coverage, coverage_of(*f[4]));
    if (f[5]) {
        WIRE_TRY(accounts, accounts_of(*f[5]));
        out.accounts = std::move(accounts);
    }
    if (f[6]) {
        WIRE_TRY(possible, possible_of(*f[6]));
        out.possible = std::move(possible);
    }
    if (f[7]) {
        WIRE_TRY(alternatives, alternatives_of(*f[7]));
        out.alternatives = std::move(alternatives);
    }
    out.hits = std::move(hits);
    out.matched = matched;
    out.undetermined = undetermined;
    out.coverage = coverage;
    return out;
}

// Accepts both fields or neither; only accept_answer requires exactly one. `error` must be text
// when present.
std::expected<Answer, std::string> answer_of(const Node& node) {
    static constexpr std::array<std::string_view, 2> names = {"ok", "error"};
    const Reader r("Answer");
    WIRE_TRY(f, record_fields(node, "Answer", names));
    Answer out;
    if (f[0]) {
        WIRE_TRY(found, found_of(*f[0]));
        out.ok = std::move(found);
    }
    if (f[1]) {
        WIRE_TRY(error, r.text(f[1], "error"));
        out.error = std::move(error);
    }
    return out;
}

std::expected<Request, std::string> request_of(const Node& node) {
    static constexpr std::array<std::string_view, 3> names = {"line", "now", "calendar_bounds"};
    const Reader r("Request");
    WIRE_TRY(f, record_fields(node, "Request", names));
    WIRE_TRY(line, r.text(f[0], "line"));
    // `now` is not nullable, so a successful read always holds a value and dereferencing it is
    // sound.
    WIRE_TRY(now, r.time(f[1], "now", false));
    Request out{std::move(line), *now, std::nullopt};
    // Absent and null both mean no bounds. Otherwise exactly two elements are needed, each an
    // integer or null, for example [0,null].
    if (f[2] && f[2]->kind != Node::Kind::null) {
        if (f[2]->kind != Node::Kind::array || f[2]->items.size() != 2) return r.invalid("calendar_bounds");
        std::array<std::optional<std::int64_t>, 2> bounds;
        for (std::size_t k = 0; k < 2; ++k) {
            WIRE_TRY(end, r.time(&f[2]->items[k], "calendar_bounds", true));
            bounds[k] = end;
        }
        out.calendar_bounds = bounds;
    }
    return out;
}

// Parses the text first, then runs the record's decoder. A JSON error returns before any field is
// read.
template <class Decode>
auto read_record(std::string_view text, Decode decode) -> decltype(decode(std::declval<const Node&>())) {
    auto tree = parse_tree(text);
    if (!tree) return Failure(std::move(tree.error()));
    return decode(*tree);
}

}  // namespace

// Each public reader pairs the shared parser with one record's decoder.
std::expected<Request, std::string> read_request(std::string_view text) { return read_record(text, request_of); }
std::expected<Answer, std::string> read_answer(std::string_view text) { return read_record(text, answer_of); }
std::expected<Found, std::string> read_found(std::string_view text) { return read_record(text, found_of); }
std::expected<Hit, std::string> read_hit(std::string_view text) { return read_record(text, hit_of); }

}  // namespace kavri::mail_client
