// A finished document search in the window: rows, one headline, the notes
// that explain what could not be read or where the search went instead,
// and the "document_result" history event.
#include "app/app.hpp"
#include "app/outcome_wording.hpp"
#include "common/text.hpp"
#include "plan/document_plan.hpp"
#include "app/meanings.hpp"
#include "words/format_words.hpp"

namespace kavri::app {

namespace {

// A leading "best-fit " goes only from a line long enough to hold it.
std::string_view without_mark(std::string_view line) {
    // The length check runs first, so a line shorter than the mark is returned unchanged without
    // being passed to is_best_fit.
    if (line.size() >= document_plan::BEST_FIT_MARK.size() && document_plan::is_best_fit(line)) {
        line.remove_prefix(document_plan::BEST_FIT_MARK.size());
    }
    return line;
}

// Puts a dot before each type and joins them with the separator, e.g. {"docx", "pdf"} with " or "
// gives ".docx or .pdf".
std::string type_list(const std::vector<std::string>& types, std::string_view separator) {
    std::vector<std::string> dotted;
    for (const std::string& t : types) dotted.push_back("." + t);
    return text::join(dotted, separator);
}

// all, then any, then the first word of each non-empty concept group.
std::vector<std::string> plan_words(const document_plan::Plan& plan) {
    std::vector<std::string> words = plan.all;
    words.insert(words.end(), plan.any.begin(), plan.any.end());
    for (const auto& group : plan.concepts) {
        if (!group.empty()) words.push_back(group.front());
    }
    return words;
}

// Builds the notes shown under a document headline in a fixed order: closest matches, unreadable
// office formats, other unreadable formats, partly read presentations, related words, online-only
// places and a scope read as words. Each sentence is added only when its own condition holds, so
// the list can be empty.
std::vector<std::string> result_sentences(const document::SearchResult& result, std::string_view line) {
    // The mark is stripped before parsing; when the line does not parse, plan is empty and each
    // note below either skips it or takes its no-plan branch.
    auto plan = document_plan::parse_plan(without_mark(line));
    std::vector<std::string> sentences;
    // Only when no document held every word but rows were still returned, which makes the rows
    // closest matches; a credential plan never gets this sentence.
    if (result.hold_all == 0u && !result.paths.empty() && plan && !plan->credential) {
        sentences.push_back("No document holds all of: " + text::join(plan_words(*plan), ", ") + ". Closest first.");
    }
    format_words::UnreadSplit unread = format_words::split_unread_formats(result.unread_types);
    // The office note needs files matched by name only, or no plan, or a plan that named no types;
    // a plan limited to pdf with name_only_files at 0 gets no office note.
    if (!unread.office.empty() && (result.name_only_files > 0 || !plan || plan->types.empty())) {
        std::string types = type_list(unread.office, " or ");
        // A credential search leaves unreadable office files out instead of matching their names,
        // so it gets its own wording.
        sentences.push_back(plan && plan->credential
                                ? "I can't read the text of " + types + " files, so I left them out."
                                : "I can't read the text of " + types + " files, so I matched them by name only.");
    }
    if (!unread.rest.empty()) {
        sentences.push_back("I can't read " + type_list(unread.rest, " or ") +
                            " files, so I searched the documents I can read.");
    }
    // std::all_of is true on an empty list, so the non-empty check is what keeps a plan without
    // types from getting the presentation note.
    if (plan && !plan->types.empty() &&
        std::all_of(plan->types.begin(), plan->types.end(), [](const std::string& t) { return t == "pptx"; }) &&
        result.partly_read > 0) {
        sentences.push_back(
            "Some presentations hold pictures, embedded objects or charts I can't read; the rest of their text was "
            "searched.");
    }
    // also_looked_for_text receives the full line, best-fit mark included, unlike parse_plan.
    if (std::optional<std::string> also = meanings::also_looked_for_text(line)) sentences.push_back(*also);
    if (std::optional<std::string> online = describe_online_only(result.online_only_folders, result.online_only_files)) {
        sentences.push_back(*online);
    }
    // scope_as_words carries the folder name that was asked for but not found.
    if (result.scope_as_words) {
        sentences.push_back("There is no folder called " + *result.scope_as_words +
                            ", so I searched for those words instead.");
    }
    return sentences;
}

}  // namespace

std::string incomplete_documents_text(std::size_t n) {
    return fmt::format("Found {}; some documents could not be searched.", n);
}

// Checks run in order and the first one wins: an incomplete search shows its count even at zero,
// so (0, false, false) gives "Found 0; some documents could not be searched." while (0, true,
// true) gives no_documents_text.
std::string document_headline(std::size_t n, bool complete, bool limited) {
    if (!complete) return incomplete_documents_text(n);
    if (n == 0) return std::string(no_documents_text);
    if (limited) return fmt::format("Showing the first {} matching documents.", n);
    return fmt::format("Found {} matching documents.", n);
}

// Used by both document and file outcomes. The files sentence comes before the folders sentence,
// and the folder wording follows the count: folders=2, files=0 gives "2 online-only cloud folders
// were not searched. Open them in Finder to include them." Both zero gives nullopt, so callers add
// nothing.
std::optional<std::string> describe_online_only(std::uint64_t folders, std::uint64_t files) {
    std::string out;
    if (files > 0) append_sentence(out, "Online-only cloud files are never downloaded, so their text was not searched.");
    if (folders == 1) {
        append_sentence(out, "1 online-only cloud folder was not searched. Open it in Finder to include it.");
    } else if (folders > 1) {
        append_sentence(out, fmt::format("{} online-only cloud folders were not searched. Open them in Finder to "
                                         "include them.",
                                         folders));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::string describe_searched_words(std::string_view line) {
    auto plan = document_plan::parse_plan(without_mark(line));
    // A line that does not parse yields an empty string, not a sentence about the search.
    if (!plan) return {};
    std::vector<std::string> words = plan_words(*plan);
    // " or " is used only when every word comes from "any", e.g. any={"budget","forecast"} reads
    // "budget or forecast"; otherwise ", " joins them.
    std::string word_text = text::join(words, plan->all.empty() && plan->concepts.empty() ? " or " : ", ");
    std::string what = "documents";
    // Only a single requested type gets a specific noun, and an unlisted type falls back to
    // "documents". With no requested types but some unread ones, the sentence names those types'
    // file names instead.
    if (plan->types.size() == 1) {
        const std::string& type = plan->types.front();
        what = type == "md"     ? "Markdown files"
               : type == "docx" ? "Word documents"
               : type == "pptx" ? "PowerPoint presentations"
               : type == "pdf"  ? "PDFs"
               : type == "txt"  ? "text files"
                                : "documents";
    } else if (plan->types.empty() && !plan->unread_types.empty()) {
        what = "the names of " + type_list(plan->unread_types, " and ") + " files";
    }
    return "I searched " + what + " for your own words: " + word_text + ".";
}

// Clears the rows first, then takes the request id and pending command. Failure clears the hint
// and shows the error slug. Success appends its notes to the existing hint, records the event,
// fills the rows and sets the headline. Both branches then start the access probe and ask for
// attention and focus.
void show_document_results(App& app, const search::DocumentOutcome& outcome, std::optional<std::uint64_t> gen_ms) {
    app.display.shown_command = std::string(document_search_command_text);
    set_file_results(app, {}, {});
    // std::exchange leaves both request fields empty, so a later outcome cannot report under the
    // same id or line.
    std::optional<std::string> id = std::exchange(app.request.request_id, std::nullopt);
    std::string line = std::exchange(app.request.pending_command, std::nullopt).value_or("");

    if (!outcome) {
        const std::string& slug = outcome.error();
        request_events(app).document_failed(id, slug, gen_ms);
        app.display.hint.clear();
        app.display.phase = AppPhase::Error;
        // Only the slug "cancelled" gets its own status; any other slug gets the generic failure
        // text and stays visible as the error detail.
        app.display.status = slug == "cancelled" ? "Search cancelled." : "I could not complete the document search.";
        app.display.error_detail = slug;
    } else {
        const document::SearchResult& result = *outcome;
        std::string sentences = text::join(result_sentences(result, line), " ");
        append_sentence(app.display.hint, sentences);
        // The event's headline counts result.paths, while the status below counts the rows after
        // set_file_results has stored those same paths.
        request_events(app).document_found(id, result, app.display.hint,
                                           document_headline(result.paths.size(), result.complete, result.limited),
                                           gen_ms, ms_since(app, app.window.request_started));
        set_file_results(app, result.paths, result.previews);
        app.display.phase = AppPhase::Done;
        app.display.status = document_headline(app.display.result_paths.size(), result.complete, result.limited);
        // An incomplete search keeps a fixed reason; a complete one clears any earlier reason.
        app.display.error_detail = result.complete ? "" : "Some documents could not be searched.";
    }
    start_access_probe(app);
    app.window.attention = true;
    app.dialogs.focus_request = true;
}

}  // namespace kavri::app
