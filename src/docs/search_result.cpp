/*
 * Writes and reads the document worker's report. search_result_line builds the protocol line by
 * hand, key by key, escaping text itself and handing any text with malformed UTF-8 to the JSON
 * library; write_search_result gives the same fields as a Json value for sorted printing.
 * read_search_result parses a line with a callback that watches top-level keys, then checks each
 * field's type, fills a SearchResult and refuses the line when any of its ten required keys is
 * absent. Optional keys that are absent keep the struct's defaults.
 */
#include "docs/search_result.hpp"

#include <set>

namespace kavri::document {

namespace {

// The report as a value; the keys sort when written (the harness prints
// it so). search_result_line writes the same keys in protocol order.
Json object_value(const SearchResult& r) {
    Json o = Json::object();
    o["paths"] = r.paths;
    o["previews"] = r.previews;
    o["complete"] = r.complete;
    o["limited"] = r.limited;
    o["matched"] = r.matched;
    o["by_name"] = r.by_name;
    o["inspected"] = r.inspected;
    o["cache_hits"] = r.cache_hits;
    o["skipped"] = r.skipped;
    // These three omissions match search_result_line's, so both forms carry the same keys for the
    // same record.
    if (!r.unread_types.empty()) o["unread_types"] = r.unread_types;
    if (r.scope_as_words) o["scope_as_words"] = *r.scope_as_words;
    if (r.hold_all) o["hold_all"] = *r.hold_all;
    Json issues = Json::object();
    for (const auto& [slug, count] : r.issues) issues[slug] = count;  // the map is already in byte order
    o["issues"] = std::move(issues);
    o["online_only_folders"] = r.online_only_folders;
    o["online_only_files"] = r.online_only_files;
    o["name_only_files"] = r.name_only_files;
    o["partly_read"] = r.partly_read;
    o["search_ms"] = r.search_ms;
    o["extraction_ms"] = r.extraction_ms;
    o["ranking_ms"] = r.ranking_ms;
    return o;
}

// Length of the well-formed UTF-8 sequence at `at` (its first byte is not
// ASCII), or 0 when it is not one: the JSON library's own test.
std::size_t utf8_sequence(std::string_view s, std::size_t at) {
    // Past the end `byte` yields 0, which fails every tail or range test, so a sequence cut short
    // at the end of the text returns 0.
    auto byte = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; };
    auto tail = [&](std::size_t i) { return (byte(i) & 0xC0) == 0x80; };
    unsigned char b = byte(at);
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters.
    if (b >= 0xC2 && b <= 0xDF) return tail(at + 1) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        // After 0xE0 the second byte must be at least 0xA0 (no overlong form), and after 0xED at
        // most 0x9F, which refuses the surrogate range; ED A0 80 returns 0.
        unsigned char low = b == 0xE0 ? 0xA0 : 0x80, high = b == 0xED ? 0x9F : 0xBF;
        return byte(at + 1) >= low && byte(at + 1) <= high && tail(at + 2) ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        // After 0xF0 the second byte must be at least 0x90 (no overlong form), and after 0xF4 at
        // most 0x8F, so nothing above U+10FFFF passes.
        unsigned char low = b == 0xF0 ? 0x90 : 0x80, high = b == 0xF4 ? 0x8F : 0xBF;
        return byte(at + 1) >= low && byte(at + 1) <= high && tail(at + 2) && tail(at + 3) ? 4 : 0;
    }
    return 0;
}

// A JSON text written as the JSON library writes it, without building its
// value first (a report carries up to 500 paths and previews): UTF-8 as it
// is, \b \t \n \f \r \" \\ and \u00xx for the other control characters.
// Text that is not well-formed UTF-8 is left to the library, which
// replaces what it cannot read.
void append_text(std::string& out, std::string_view text) {
    // `mark` records where this text begins in `out`, so a fallback can drop its half-written
    // escaping, opening quote included.
    std::size_t mark = out.size();
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            std::size_t n = utf8_sequence(text, i);
            if (n == 0) {
                // Everything written for this text is discarded, and the library's compact
                // rendering of the whole text replaces it, valid leading part included.
                out.resize(mark);
                out += json::compact(OrderedJson(std::string(text)));
                return;
            }
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        json::append_escaped_ascii(out, c);
        ++i;
    }
    out += '"';
}

void append_texts(std::string& out, const std::vector<std::string>& texts) {
    out += '[';
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += ',';
        append_text(out, texts[i]);
    }
    out += ']';
}

void append_key(std::string& out, std::string_view key) {
    // `out` is never empty here because each line starts with "{"; the first key after the brace
    // gets no comma, every later one does.
    out += out.back() == '{' ? "\"" : ",\"";
    out += key;
    out += "\":";
}

void append_count(std::string& out, std::string_view key, std::uint64_t value) {
    append_key(out, key);
    out += std::to_string(value);
}

// Built once on first use; read_search_result checks only these keys for repeats, so a repeated
// unknown key does not refuse a line.
const std::set<std::string, std::less<>>& known_keys() {
    static const std::set<std::string, std::less<>> keys = {
        "paths",       "previews",  "complete",         "limited",   "matched",
        "by_name",     "inspected", "cache_hits",       "skipped",   "unread_types",
        "scope_as_words", "hold_all", "issues",         "online_only_folders", "online_only_files",
        "name_only_files", "partly_read", "search_ms",  "extraction_ms", "ranking_ms"};
    return keys;
}

// Returns false only when the key is present with a value that is not an unsigned integer, such as
// a negative, fractional or text value; when the key is absent, `out` keeps its value.
bool read_count(const Json& object, const char* key, std::uint64_t& out, bool& present) {
    auto it = object.find(key);
    present = it != object.end();
    if (!present) return true;
    if (!it->is_number_unsigned()) return false;
    out = it->get<std::uint64_t>();
    return true;
}

// Items are appended one by one, so a wrong item can leave `out` partly filled; the caller then
// refuses the whole line anyway.
bool read_texts(const Json& object, const char* key, std::vector<std::string>& out, bool& present) {
    auto it = object.find(key);
    present = it != object.end();
    if (!present) return true;
    if (!it->is_array()) return false;
    for (const Json& item : *it) {
        if (!item.is_string()) return false;
        out.push_back(item.get<std::string>());
    }
    return true;
}

bool read_flag(const Json& object, const char* key, bool& out, bool& present) {
    auto it = object.find(key);
    present = it != object.end();
    if (!present) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
}

}  // namespace

// Apart from `complete` and the one issue, every field keeps its default: empty lists and zero
// counts.
SearchResult failure_report(std::string_view slug) {
    SearchResult r;
    r.complete = false;
    r.issues[std::string(slug)] = 1;
    return r;
}

std::string search_result_line(const SearchResult& r) {
    // object_value's keys, in protocol order.
    std::string out = "{";
    append_key(out, "paths");
    append_texts(out, r.paths);
    append_key(out, "previews");
    append_texts(out, r.previews);
    append_key(out, "complete");
    out += r.complete ? "true" : "false";
    append_key(out, "limited");
    out += r.limited ? "true" : "false";
    append_count(out, "matched", r.matched);
    append_count(out, "by_name", r.by_name);
    append_count(out, "inspected", r.inspected);
    append_count(out, "cache_hits", r.cache_hits);
    append_count(out, "skipped", r.skipped);
    if (!r.unread_types.empty()) {
        append_key(out, "unread_types");
        append_texts(out, r.unread_types);
    }
    if (r.scope_as_words) {
        append_key(out, "scope_as_words");
        append_text(out, *r.scope_as_words);
    }
    // hold_all is written only when set, so a line never carries a null for it.
    if (r.hold_all) append_count(out, "hold_all", *r.hold_all);
    append_key(out, "issues");
    out += '{';
    for (const auto& [slug, count] : r.issues) {  // the map is already in byte order
        // The check comes right after the brace is appended, so only the first issue goes without
        // a comma.
        if (out.back() != '{') out += ',';
        // Slugs go through append_text like any other text, so a slug with quotes or control
        // characters still gives valid JSON.
        append_text(out, slug);
        out += ':';
        out += std::to_string(count);
    }
    out += '}';
    append_count(out, "online_only_folders", r.online_only_folders);
    append_count(out, "online_only_files", r.online_only_files);
    append_count(out, "name_only_files", r.name_only_files);
    append_count(out, "partly_read", r.partly_read);
    append_count(out, "search_ms", r.search_ms);
    append_count(out, "extraction_ms", r.extraction_ms);
    append_count(out, "ranking_ms", r.ranking_ms);
    // The line feed ends the record; the protocol carries one report per line.
    out += "}\n";
    return out;
}

Json write_search_result(const SearchResult& result) {
    return object_value(result);
}

Result<SearchResult> read_search_result(std::string_view line) {
    // Top-level keys are seen here before the object is built, so a repeated
    // one can be refused (the JSON library would keep the last silently).
    std::set<std::string, std::less<>> seen;
    bool repeated = false;
    Json value;
    try {
        // Depth 1 holds the keys of the top-level object, so keys inside nested objects such as
        // `issues` are not tracked here; returning true keeps every parsed value.
        value = Json::parse(line, [&](int depth, Json::parse_event_t event, Json& parsed) {
            if (event == Json::parse_event_t::key && depth == 1) {
                const std::string& key = parsed.get_ref<const std::string&>();
                if (known_keys().contains(key) && !seen.insert(key).second) repeated = true;
            }
            return true;
        });
    } catch (const std::exception&) {
        return fail("search_result_invalid", "json");
    }
    // The repeat check comes before the type checks, so a line with a repeated key is refused as
    // "repeated_key" whatever else is wrong with it.
    if (repeated) return fail("search_result_invalid", "repeated_key");
    if (!value.is_object()) return fail("search_result_invalid", "not_object");

    SearchResult r;
    // The keys with a has_ flag are the required ones; the optional ones all share `present`.
    bool has_paths = false, has_complete = false, has_limited = false, has_matched = false, has_inspected = false,
         has_cache_hits = false, has_issues = false, has_search = false, has_extraction = false,
         has_ranking = false, present = false;
    // && stops at the first value of the wrong type, and all such cases share the "type" detail.
    bool ok = read_texts(value, "paths", r.paths, has_paths) && read_texts(value, "previews", r.previews, present) &&
              read_flag(value, "complete", r.complete, has_complete) &&
              read_flag(value, "limited", r.limited, has_limited) &&
              read_count(value, "matched", r.matched, has_matched) &&
              read_count(value, "by_name", r.by_name, present) &&
              read_count(value, "inspected", r.inspected, has_inspected) &&
              read_count(value, "cache_hits", r.cache_hits, has_cache_hits) &&
              read_count(value, "skipped", r.skipped, present) &&
              read_texts(value, "unread_types", r.unread_types, present) &&
              read_count(value, "online_only_folders", r.online_only_folders, present) &&
              read_count(value, "online_only_files", r.online_only_files, present) &&
              read_count(value, "name_only_files", r.name_only_files, present) &&
              read_count(value, "partly_read", r.partly_read, present) &&
              read_count(value, "search_ms", r.search_ms, has_search) &&
              read_count(value, "extraction_ms", r.extraction_ms, has_extraction) &&
              read_count(value, "ranking_ms", r.ranking_ms, has_ranking);
    if (!ok) return fail("search_result_invalid", "type");

    if (auto it = value.find("scope_as_words"); it != value.end()) {
        if (!it->is_string()) return fail("search_result_invalid", "type");
        r.scope_as_words = it->get<std::string>();
    }
    // A null hold_all is read as absent, while any other value must be an unsigned integer.
    if (auto it = value.find("hold_all"); it != value.end() && !it->is_null()) {
        if (!it->is_number_unsigned()) return fail("search_result_invalid", "type");
        r.hold_all = it->get<std::uint64_t>();
    }
    // `issues` is required even when its object is empty; each count must be an unsigned integer.
    if (auto it = value.find("issues"); it != value.end()) {
        has_issues = true;
        if (!it->is_object()) return fail("search_result_invalid", "type");
        for (auto& [slug, count] : it->items()) {
            if (!count.is_number_unsigned()) return fail("search_result_invalid", "type");
            r.issues[slug] = count.get<std::uint64_t>();
        }
    }

    // Checked in this order, so the first absent key names the failure: a line lacking both
    // "paths" and "ranking_ms" fails with "paths".
    const std::pair<bool, const char*> required[] = {
        {has_paths, "paths"},         {has_complete, "complete"},     {has_limited, "limited"},
        {has_matched, "matched"},     {has_inspected, "inspected"},   {has_cache_hits, "cache_hits"},
        {has_issues, "issues"},       {has_search, "search_ms"},      {has_extraction, "extraction_ms"},
        {has_ranking, "ranking_ms"}};
    for (const auto& [has, key] : required) {
        if (!has) return fail("search_result_missing", key);
    }
    return r;
}

}  // namespace kavri::document
