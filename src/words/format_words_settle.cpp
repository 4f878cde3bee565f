// Settling the model's document plan against the user's own words: the
// plan's settings are kept, its topic is rebuilt from the request, and every
// outcome carries the notes that go to rules_fired.

#include <algorithm>
#include <unordered_set>

#include "plan/plan_words.hpp"
#include "words/format_words_internal.hpp"
#include "words/rewrite.hpp"
#include "words/topic_number.hpp"
#include "words/word_split.hpp"

namespace kavri::format_words {

namespace {



// Settles a model's plan line against the request. settle_model_plan passes best-fit lines and v 3
// plans through unchanged, and sends lines that do not start a plan only to the topic check. For
// other plans, rebuild_from_words first tries to build a plan from the request's words on top of
// the settings kept from the model's plan. If that settles nothing and the plan is not strictly
// valid, set_aside_what_is_invalid and then a plan from the user's own words are tried. The topic
// check is the last fallback. kKnownKeys are the only plan keys set_aside_unknown_keys leaves in
// place.
constexpr std::string_view kKnownKeys[] = {"v",     "all",   "any",   "time",    "also",     "scope",      "types",
                              "order", "limit", "parts", "exclude", "concepts", "credential", "exclude_paths"};
// When every topic word of a credential plan is in this list, directly or after folding, the topic
// counts as all-credential.
constexpr std::string_view kCredentialTopic[] = {"credential", "cred",   "key",    "api",   "secret", "token",  "password",
                                    "passwd",     "access", "stored", "storing", "saved", "save",  "saving",
                                    "real",       "actual", "actually", "env", "dotenv"};
// Any one of these words in an all-credential topic keeps the plan as the model wrote it.
constexpr std::string_view kStrongCredential[] = {"key", "api", "token", "secret", "passwd", "access", "password"};
// A request word in this list widens an all-credential, not strong plan to every stored key.
constexpr std::string_view kRequestCredential[] = {"key",      "cred",     "secret",  "passwd", "stored", "credential",
                                      "password", "storing",  "token",   "saved",  "save",   "saving"};



// A listed word, or a word that folds to the same form as a listed one.
template <std::size_t N>
bool listed_folded(const std::string_view (&list)[N], std::string_view folded) {
    // Each entry is compared both raw and after normalise_words, so list entries need not already
    // be in folded form.
    for (auto w : list) {
        if (w == folded || plan_words::normalise_words(w) == folded) return true;
    }
    return false;
}

// Any field other than modified is written as "created". Each window that is set is written, so
// several can appear together.
Json time_json(const document_plan::TimeFilter& filter) {
    Json t = Json::object();
    t["field"] = filter.field == document_plan::TimeField::modified ? "modified" : "created";
    if (filter.within_days) t["within_days"] = *filter.within_days;
    if (filter.within_hours) t["within_hours"] = *filter.within_hours;
    if (filter.within_ms) t["within_ms"] = *filter.within_ms;
    return t;
}

// Packs a line and its rules_fired notes into one RepairedCommand.
rewrite::RepairedCommand noted(std::string line, std::vector<std::string> notes) {
    return {std::move(line), std::move(notes)};
}

}  // namespace

// Keys are collected first and erased afterwards, because erasing during the iteration would
// invalidate the iterator. A non-object is left untouched and gives 0.
std::size_t set_aside_unknown_keys(Json& object) {
    if (!object.is_object()) return 0;
    std::vector<std::string> unknown;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!word_split::listed(kKnownKeys, it.key())) unknown.push_back(it.key());
    }
    for (const auto& key : unknown) object.erase(key);
    return unknown.size();
}

namespace {

// Checks an edited object by writing it back to a line with plan_line and running the strict
// parser on it.
std::optional<document_plan::Plan> reparse_plan_object(const Json& object) {
    auto plan = document_plan::parse_plan(plan_line(object));
    if (!plan) return std::nullopt;
    return std::move(*plan);
}

}  // namespace

// Three tries in order: the strict parse, then the parse with unknown keys removed, then the parse
// with the time filter also dropped. The last try happens only when the object has a time key.
std::optional<document_plan::Plan> read_plan_leniently(std::string_view line) {
    if (auto plan = document_plan::parse_plan(line)) return std::move(*plan);
    auto object = plan_object(line);
    if (!object) return std::nullopt;
    set_aside_unknown_keys(*object);
    if (auto plan = reparse_plan_object(*object)) return plan;
    if (!object->contains("time")) return std::nullopt;
    object->erase("time");
    return reparse_plan_object(*object);
}

namespace {

// Builds the settings of the model's plan worth keeping as a base for a rebuild. Limit 50, order
// other than newest and scope "." are treated as defaults and left out.
Json kept_plan_keys(const document_plan::Plan& plan, std::string_view request, const FolderTest& folder) {
    Json object = Json::object();
    const auto& unread = plan.unread_types;
    std::vector<std::string> types;
    // Example: types ["docx"] on a request that wants_documents is treated like the all-formats
    // case, so the docx restriction is not kept.
    const bool docx_only = plan.types == std::vector<std::string>{"docx"} &&
                           wants_documents(request, word_split::unicode_alnum_words(request));
    if (is_all_read_formats(plan.types) || docx_only) {
        // In the all-formats case types are written only when there are unread types. Then the
        // full document list plus the unread ones is written, because the read formats alone would
        // add nothing.
        if (!unread.empty()) {
            types.assign(document_plan::ALL_DOCUMENT_FORMATS.begin(), document_plan::ALL_DOCUMENT_FORMATS.end());
            types.insert(types.end(), unread.begin(), unread.end());
        }
    } else {
        types = plan.types;
        types.insert(types.end(), unread.begin(), unread.end());
    }
    if (!types.empty()) object["types"] = types;
    // Without a FolderTest, or when it rejects the scope, the scope is dropped.
    if (plan.scope != "." && folder && folder(plan.scope)) object["scope"] = plan.scope;
    if (!plan.exclude.empty()) object["exclude"] = plan.exclude;
    if (!plan.exclude_paths.empty()) object["exclude_paths"] = plan.exclude_paths;
    if (plan.order == document_plan::PlanOrder::newest) object["order"] = "newest";
    if (plan.limit != 50) object["limit"] = plan.limit;
    // The model's time filter survives only when the request itself yields a time window.
    if (plan.time && rewrite::time_window_from_request(request)) object["time"] = time_json(*plan.time);
    if (plan.credential) {
        object["credential"] = true;
        // For a credential plan covering txt, md and docx but not env, env is added. This
        // overrides any types set above, and it starts from the plan's own types.
        if (word_split::listed(plan.types, "txt") && word_split::listed(plan.types, "md") && word_split::listed(plan.types, "docx") &&
            !word_split::listed(plan.types, "env")) {
            std::vector<std::string> with_env = plan.types;
            with_env.emplace_back("env");
            with_env.insert(with_env.end(), unread.begin(), unread.end());
            object["types"] = with_env;
        }
        if (!plan.all.empty() || !plan.any.empty() || !plan.concepts.empty()) {
            Json written = Json::object();
            if (!plan.all.empty()) written["all"] = plan.all;
            if (!plan.any.empty()) written["any"] = plan.any;
            if (!plan.concepts.empty()) written["concepts"] = plan.concepts;
            object["written"] = written;
        }
    }
    return object;
}

}  // namespace

// True when the plan says something beyond the defaults. Two or more distinct any terms count; any
// ["tax","tax"] gives a set of size 1 and does not count by itself, and neither do all terms
// alone.
bool plan_has_own_terms(const document_plan::Plan& plan, const FolderTest& folder) {
    const std::unordered_set<std::string> any(plan.any.begin(), plan.any.end());
    if (any.size() > 1 || !plan.concepts.empty() || !plan.exclude.empty() || !plan.exclude_paths.empty() ||
        plan.credential || plan.time) {
        return true;
    }
    if (plan.limit != 50) return true;
    if (plan.order == document_plan::PlanOrder::newest) return true;
    if (plan.scope != ".") return folder && folder(plan.scope);
    return false;
}

namespace {

bool request_names_credentials(const FormatWordReading& reading) {
    for (const auto& raw : reading.raw_words) {
        // Normalising one raw word can give several words, so each piece is checked separately.
        for (const auto& w : word_split::split_at_spaces(plan_words::normalise_words(raw), false)) {
            if (word_split::listed(kRequestCredential, w)) return true;
        }
    }
    return false;
}

}  // namespace

namespace {

// The plan's own words (all, any and every concept), normalised, one word each.
std::vector<std::string> plan_topic_words(const document_plan::Plan& plan) {
    // Words come in this order: all, then any, then each concept. Duplicates are kept.
    std::vector<std::string> topic;
    auto gather = [&](const std::vector<std::string>& terms) {
        for (const auto& t : terms) {
            for (auto& w : word_split::split_at_spaces(plan_words::normalise_words(t), false)) topic.push_back(std::move(w));
        }
    };
    gather(plan.all);
    gather(plan.any);
    for (const auto& c : plan.concepts) gather(c);
    return topic;
}

// An empty settled means the caller carries on. stored_as_written asks the caller to put
// "stored_as_written" first in its notes.
struct Rebuilt {
    std::optional<rewrite::RepairedCommand> settled;
    bool stored_as_written = false;  // a credential plan kept as the model wrote it
};

// The model's plan rebuilt from the user's own words on the keys worth
// keeping; a credential plan is kept, or widened to every stored key, as its
// words decide.
Rebuilt rebuild_from_words(std::string_view line, std::string_view request, const FolderTest& folder,
                           const FormatWordReading& reading) {
    auto plan = read_plan_leniently(line);
    // For a credential plan, the topic-checked command replaces the plan only when it still
    // parses. Otherwise the first reading stays.
    if (plan && plan->credential) {
        const auto topics = topic_number::check_plan_topics(line, request);
        if (auto again = read_plan_leniently(topics.command)) plan = std::move(again);
    }
    if (!plan || !plan->credential) {
        // An unreadable or non-credential plan is rebuilt from the request. The base is empty when
        // nothing could be read.
        const Json base = plan ? kept_plan_keys(*plan, request, folder) : Json::object();
        if (auto rebuilt = plan_from_words(reading, request, base, nullptr)) return {noted(*rebuilt, {"best_fit"})};
        return {};
    }
    const std::vector<std::string> topic = plan_topic_words(*plan);
    const bool all_credential = std::all_of(topic.begin(), topic.end(), [](const std::string& w) {
        return listed_folded(kCredentialTopic, w);
    });
    const bool strong = std::any_of(topic.begin(), topic.end(), [](const std::string& w) {
        return listed_folded(kStrongCredential, w);
    });
    // This test must stay before the checks below: all_of is true on an empty range, so an empty
    // topic would otherwise count as all-credential.
    if (topic.empty()) return {};  // nothing to weigh: the plan goes on as written
    // Example: topic ["tax","token"] is not all-credential, so it is rebuilt with the plan passed
    // along. If that rebuild fails, the plan is kept as written.
    if (!all_credential) {
        const Json base = kept_plan_keys(*plan, request, folder);
        if (auto rebuilt = plan_from_words(reading, request, base, &*plan)) return {noted(*rebuilt, {"best_fit"})};
        return {std::nullopt, true};
    }
    // Example: topic ["api","key"] is all-credential and strong, so it is kept as written.
    if (strong) return {std::nullopt, true};
    // Example: topic ["saved","env"] is all-credential and weak. A request holding "stored" widens
    // it to every stored key: the written words are removed, and the types become the ones asked
    // for when there are any.
    if (request_names_credentials(reading)) {
        // "my stored passwords": every stored key, not just the model's words.
        Json object = kept_plan_keys(*plan, request, folder);
        object.erase("written");
        auto asked = types_asked_for(reading, &*plan);
        if (!asked.empty()) object["types"] = asked;
        if (reparse_plan_object(object)) return {noted(plan_line(object), {"every_stored_key"})};
        return {};
    }
    return {std::nullopt, true};
}

// An invalid plan: its unknown keys (or its time) set aside, kept when what
// is left still says something of its own. A year the request names joins
// the words when the time filter had to go.
std::optional<rewrite::RepairedCommand> set_aside_what_is_invalid(std::string_view line, std::string_view request,
                                                                  const FolderTest& folder) {
    // Called only for plans that failed the strict parse. If the plan reparses after unknown keys
    // are removed but none were removed, nothing is returned, since nothing was set aside. A plan
    // that still fails loses its time key.
    auto object = plan_object(line);
    if (!object) return std::nullopt;
    const std::size_t removed = set_aside_unknown_keys(*object);
    if (reparse_plan_object(*object)) {
        if (removed == 0) return std::nullopt;
    } else if (object->contains("time")) {
        object->erase("time");
    } else {
        return std::nullopt;
    }
    if (auto year = year_in_request(request)) {
        // Without a request time window the time key goes. The year then becomes an all word,
        // unless some all or any term already contains it as a substring, as "2021-report"
        // contains "2021".
        if (!rewrite::time_window_from_request(request)) object->erase("time");
        auto p = reparse_plan_object(*object);
        if (!p) return std::nullopt;
        auto holds_year = [&](const std::vector<std::string>& terms) {
            return std::any_of(terms.begin(), terms.end(),
                               [&](const std::string& t) { return t.find(*year) != std::string::npos; });
        };
        if (!holds_year(p->all) && !holds_year(p->any)) {
            std::vector<std::string> all = p->all;
            all.push_back(*year);
            (*object)["all"] = all;
        }
    }
    auto p = reparse_plan_object(*object);
    // The result is kept only when it still reparses and says something of its own. Its notes
    // start with unknown_fields_set_aside, followed by the topic-check notes.
    if (!p || !plan_has_own_terms(*p, folder)) return std::nullopt;
    auto topics = topic_number::check_plan_topics(plan_line(*object), request);
    std::vector<std::string> notes{"unknown_fields_set_aside"};
    notes.insert(notes.end(), topics.notes.begin(), topics.notes.end());
    return noted(std::move(topics.command), std::move(notes));
}

}  // namespace

rewrite::RepairedCommand settle_model_plan(std::string_view line, std::string_view request,
                                           const FolderTest& folder) {
    if (document_plan::is_best_fit(line)) return noted(std::string(line), {});
    const auto strict = document_plan::parse_plan(line);
    // A v 3 plan that parses strictly is returned as it is, with no notes.
    if (strict && strict->v == 3) return noted(std::string(line), {});
    if (!document_plan::starts_plan(line)) return topic_number::check_plan_topics(line, request);

    const auto reading = scan_request(request);
    Rebuilt rebuilt = rebuild_from_words(line, request, folder, reading);
    if (rebuilt.settled) return std::move(*rebuilt.settled);
    auto marked = [&](rewrite::RepairedCommand r) {
        if (rebuilt.stored_as_written) r.notes.insert(r.notes.begin(), "stored_as_written");
        return r;
    };
    // The set-aside and own-words fallbacks apply only to plans that fail the strict parse. A
    // valid plan that no rebuild settled goes straight to the topic check.
    if (!strict) {
        if (auto kept = set_aside_what_is_invalid(line, request, folder)) return marked(std::move(*kept));
        if (auto own = plan_from_words(reading, request, Json::object(), nullptr)) {
            return marked(noted(*own, {"own_words"}));
        }
    }
    return marked(topic_number::check_plan_topics(line, request));
}

}  // namespace kavri::format_words
