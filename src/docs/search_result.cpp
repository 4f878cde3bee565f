#include "docs/search_result.hpp"

#include <set>

namespace kavri::document {

namespace {

// One builder for both object kinds: OrderedJson keeps the protocol order,
// Json sorts the keys.
template <class J>
J object_value(const SearchResult& r) {
    J o = J::object();
    o["paths"] = r.paths;
    o["previews"] = r.previews;
    o["complete"] = r.complete;
    o["limited"] = r.limited;
    o["matched"] = r.matched;
    o["by_name"] = r.by_name;
    o["inspected"] = r.inspected;
    o["cache_hits"] = r.cache_hits;
    o["skipped"] = r.skipped;
    if (!r.unread_types.empty()) o["unread_types"] = r.unread_types;
    if (r.scope_as_words) o["scope_as_words"] = *r.scope_as_words;
    if (r.hold_all) o["hold_all"] = *r.hold_all;
    J issues = J::object();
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

const std::set<std::string, std::less<>>& known_keys() {
    static const std::set<std::string, std::less<>> keys = {
        "paths",       "previews",  "complete",         "limited",   "matched",
        "by_name",     "inspected", "cache_hits",       "skipped",   "unread_types",
        "scope_as_words", "hold_all", "issues",         "online_only_folders", "online_only_files",
        "name_only_files", "partly_read", "search_ms",  "extraction_ms", "ranking_ms"};
    return keys;
}

bool read_count(const Json& object, const char* key, std::uint64_t& out, bool& present) {
    auto it = object.find(key);
    present = it != object.end();
    if (!present) return true;
    if (!it->is_number_unsigned()) return false;
    out = it->get<std::uint64_t>();
    return true;
}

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

SearchResult failure_report(std::string_view slug) {
    SearchResult r;
    r.complete = false;
    r.issues[std::string(slug)] = 1;
    return r;
}

std::string search_result_line(const SearchResult& result) {
    std::string line = json::compact(object_value<OrderedJson>(result));
    line += '\n';
    return line;
}

Json write_search_result(const SearchResult& result) {
    return object_value<Json>(result);
}

Result<SearchResult> read_search_result(std::string_view line) {
    // Top-level keys are seen here before the object is built, so a repeated
    // one can be refused (the JSON library would keep the last silently).
    std::set<std::string, std::less<>> seen;
    bool repeated = false;
    Json value;
    try {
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
    if (repeated) return fail("search_result_invalid", "repeated_key");
    if (!value.is_object()) return fail("search_result_invalid", "not_object");

    SearchResult r;
    bool has_paths = false, has_complete = false, has_limited = false, has_matched = false, has_inspected = false,
         has_cache_hits = false, has_issues = false, has_search = false, has_extraction = false,
         has_ranking = false, present = false;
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
    if (auto it = value.find("hold_all"); it != value.end() && !it->is_null()) {
        if (!it->is_number_unsigned()) return fail("search_result_invalid", "type");
        r.hold_all = it->get<std::uint64_t>();
    }
    if (auto it = value.find("issues"); it != value.end()) {
        has_issues = true;
        if (!it->is_object()) return fail("search_result_invalid", "type");
        for (auto& [slug, count] : it->items()) {
            if (!count.is_number_unsigned()) return fail("search_result_invalid", "type");
            r.issues[slug] = count.get<std::uint64_t>();
        }
    }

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
