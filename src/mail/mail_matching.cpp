/*
 * Decides which messages answer a mail plan, using texts that build_match_texts has already
 * normalised. Every search path runs test_message on each message. That test returns a miss, a
 * confirmed match, or a match blocked by facets the message does not reveal. find_matches counts
 * confirmed and blocked matches and sorts only the shown hits with ResultOrder.
 * find_possible_matches reruns the same test and keeps matches blocked only by full text.
 * find_sender_alternatives reruns it without the sender filter. bounds_agree guards every path, so
 * a calendar plan without usable bounds never yields hits. Message and text spans are indexed
 * together and must have the same order.
 */
#include "mail/mail_matching.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/text.hpp"

namespace kavri::mailplan {

namespace {

constexpr std::int64_t DAY = 86'400;
constexpr std::int64_t WEEK = 7 * DAY;

std::string join_words(const std::vector<std::string>& words, std::string_view between) {
    std::string out;
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (k) out += between;
        out += words[k];
    }
    return out;
}

// Every term is checked against the whole text; a single term found is enough.
bool any_term_in(std::string_view text, const std::vector<PreparedTerm>& terms) {
    return std::any_of(terms.begin(), terms.end(), [&](const PreparedTerm& t) { return text_contains_term(text, t); });
}

bool any_term_in_either(std::string_view a, std::string_view b, const std::vector<PreparedTerm>& terms) {
    return std::any_of(terms.begin(), terms.end(),
                       [&](const PreparedTerm& t) { return text_contains_term(a, t) || text_contains_term(b, t); });
}

bool any_recipient_holds(const std::vector<RecipientText>& recipients, const std::vector<PreparedTerm>& terms) {
    return std::any_of(recipients.begin(), recipients.end(),
                       [&](const RecipientText& r) { return any_term_in(r.text, terms); });
}

// Dated before undated; dated by `sent` in the plan's order; ties and
// undated messages by id in that order; the index last, so the order is total.
struct ResultOrder {
    std::span<const MailMessage> messages;
    MailOrder order;
    bool operator()(std::size_t a, std::size_t b) const {
        const auto& x = messages[a];
        const auto& y = messages[b];
        // A dated message sorts before an undated one in either order.
        if (x.sent.has_value() != y.sent.has_value()) return x.sent.has_value();
        if (x.sent && *x.sent != *y.sent) return order == MailOrder::Newest ? *x.sent > *y.sent : *x.sent < *y.sent;
        if (x.id != y.id) return order == MailOrder::Newest ? x.id > y.id : x.id < y.id;
        return a < b;
    }
};

// Each set bit adds its name; for example, bits 0x12 (date and full text) give {"date", "full
// text"}.
std::vector<std::string> facet_names(std::uint8_t bits) {
    // Already in byte order of the names.
    static constexpr std::pair<std::uint8_t, const char*> names[] = {
        {FACET_ATTACHMENTS, "attachments"}, {FACET_DATE, "date"},
        {FACET_FOLDER, "folder"},           {FACET_FULL_TEXT, "full text"},
        {FACET_RECIPIENT_DETAILS, "recipient details"}, {FACET_RECIPIENTS, "recipients"},
    };
    std::vector<std::string> out;
    for (auto [bit, name] : names) {
        if (bits & bit) out.emplace_back(name);
    }
    return out;
}

// Every message counts as undetermined, none is matched or selected, and only "date" is reported
// unavailable.
MatchResult date_unavailable(std::size_t messages) {
    MatchResult r;
    r.undetermined = messages;
    r.unavailable = {"date"};
    return r;
}

}  // namespace

// The space padding lets a term be matched only on whole words, by searching for " term ".
std::string normalise_text(std::string_view text) {
    return " " + join_words(split_words(text), " ") + " ";
}

// For example, {"a.PDF", "b.pdf", "notes.", "README"} gives {"pdf"}: a name with no dot, or ending
// in one, adds nothing. The sort matters because test_message binary-searches this list.
std::vector<std::string> attachment_extensions(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const auto& name : names) {
        const auto dot = name.rfind('.');
        if (dot == std::string::npos || dot + 1 == name.size()) continue;
        out.push_back(text::lower_full(std::string_view(name).substr(dot + 1)));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<MatchTexts> build_match_texts(std::span<const MailMessage> messages) {
    std::vector<MatchTexts> out;
    out.reserve(messages.size());
    for (const MailMessage& m : messages) {
        MatchTexts t;
        // Name and address are joined into one text, so a from term can match either of them.
        t.sender = normalise_text(m.sender_name + " " + m.sender);
        t.subject = normalise_text(m.subject);
        t.body = normalise_text(m.text);
        // An absent recipient list stays absent, meaning not known. That differs from an empty
        // list, which means no recipients.
        if (m.recipients) {
            t.recipients.emplace();
            for (const auto& r : *m.recipients) {
                t.recipients->push_back({normalise_text(r.name + " " + r.address), r.named,
                                         r.address.find('@') != std::string::npos});
            }
        }
        if (m.attachments) t.attachment_extensions = attachment_extensions(*m.attachments);
        out.push_back(std::move(t));
    }
    return out;
}

// The words joined by single spaces and padded, and the same words joined with nothing. For the
// words e and mail this gives " e mail " and "email".
PreparedTerm prepare_term(std::string_view term) {
    const auto words = split_words(term);
    return {" " + join_words(words, " ") + " ", join_words(words, "")};
}

PreparedTerms prepare_terms(const MailPlan& plan) {
    auto list = [](const std::vector<std::string>& terms) {
        std::vector<PreparedTerm> out;
        for (const auto& t : terms) out.push_back(prepare_term(t));
        return out;
    };
    PreparedTerms p{list(plan.from), list(plan.to), list(plan.subject), list(plan.exclude), {}};
    // Concept groups keep their grouping: test_message needs some term of each group.
    for (const auto& group : plan.concepts) p.concepts.push_back(list(group));
    return p;
}

// A term is found either as its padded form, or as its compact form starting after a space and
// ending before one. In that second form, up to two single spaces may fall inside the term. For "
// e ma il " and compact "email", the walk takes e, a space, m, a, a space, i, l and stops on a
// space, so it matches. The text must be normalised, with a space at both ends.
bool text_contains_term(std::string_view text, const PreparedTerm& term) {
    if (text.find(term.padded) != std::string_view::npos) return true;
    const std::string& compact = term.compact;
    if (compact.empty()) return false;
    const char first = compact.front();
    const char* data = text.data();
    const std::size_t size = text.size();
    for (std::size_t i = 1; i < size;) {
        const void* hit = std::memchr(data + i, first, size - i);
        if (!hit) break;
        const std::size_t start = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
        i = start + 1;
        if (data[start - 1] != ' ') continue;  // start >= 1: position 0 is always a space
        std::size_t j = start;
        std::size_t k = 0;
        int steps = 0;
        bool after_space = false;
        while (k < compact.size() && j < size) {
            if (data[j] == compact[k]) {
                ++j;
                ++k;
                after_space = false;
            } else if (data[j] == ' ' && !after_space && steps < 2) {
                ++j;
                ++steps;
                after_space = true;
            } else {
                break;
            }
        }
        if (k == compact.size() && j < size && data[j] == ' ') return true;
    }
    return false;
}

bool looks_like_address(std::string_view raw) {
    const std::string_view term = trim_white_space(raw);
    const auto at = term.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == term.size()) return false;
    if (term.find('@', at + 1) != std::string_view::npos) return false;
    if (term.find_first_of("<>;,") != std::string_view::npos) return false;
    for (std::size_t i = 0; i < term.size();) {
        auto d = text::decode_at(term, i);
        if (text::is_white_space(d.cp)) return false;
        // A zero-length decode still advances one byte, so the loop always ends.
        i += d.len ? d.len : 1;
    }
    return true;
}

std::optional<std::int64_t> within_days_cutoff(const MailPlan& plan, std::int64_t now) {
    if (!plan.within_days) return std::nullopt;
    // The 128-bit product cannot overflow. With now = 1,000,000 and 10 days, the cutoff is
    // 1,000,000 − 864,000 = 136,000; a cutoff below the int64 minimum is clamped to it.
    const __int128 cutoff = static_cast<__int128>(now) - static_cast<__int128>(*plan.within_days) * DAY;
    if (cutoff < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(cutoff);
}

MessageTest test_message(const MailPlan& plan, const PreparedTerms& terms, std::optional<std::int64_t> cutoff,
                         const std::optional<Bounds>& bounds, std::int64_t now, const MailMessage& message,
                         const MatchTexts& texts) {
    MessageTest unmatched;
    MessageTest r;

    // An unknown folder blocks instead of missing. Without a folder filter, Drafts, Deleted and
    // Junk are left out.
    if (message.folder == MailFolder::NotKnown) {
        r.blocking |= FACET_FOLDER;
    } else if (plan.folder) {
        if (message.folder != *plan.folder) return unmatched;
    } else if (message.folder == MailFolder::Drafts || message.folder == MailFolder::Deleted ||
               message.folder == MailFolder::Junk) {
        return unmatched;
    }

    const bool time_filter = cutoff.has_value() || bounds.has_value();
    if (message.sent) {
        const std::int64_t sent = *message.sent;
        // A message dated after the search was asked is no answer to it,
        // with or without a time filter.
        if (sent > now) return unmatched;
        if (cutoff && sent < *cutoff) return unmatched;
        if (bounds && !bounds->contains(sent)) return unmatched;
    } else if (time_filter) {
        r.blocking |= FACET_DATE;
    }

    // Unknown attachment names block. Any needs at least one extension. A list of extensions needs
    // at least one wanted extension in the sorted list the message has.
    if (plan.attachments) {
        if (!texts.attachment_extensions) {
            r.blocking |= FACET_ATTACHMENTS;
        } else if (std::holds_alternative<AttachmentFilter::Any>(plan.attachments->kind)) {
            if (texts.attachment_extensions->empty()) return unmatched;
        } else {
            const auto& wanted = std::get<AttachmentFilter::Extensions>(plan.attachments->kind).list;
            const auto& have = *texts.attachment_extensions;
            bool any = std::any_of(wanted.begin(), wanted.end(),
                                   [&](const std::string& e) { return std::binary_search(have.begin(), have.end(), e); });
            if (!any) return unmatched;
        }
    }

    // The sender text is always present, so a from term that is not found is a plain miss.
    if (!terms.from.empty() && !any_term_in(texts.sender, terms.from)) return unmatched;

    if (!terms.to.empty()) {
        if (!texts.recipients) {
            r.blocking |= FACET_RECIPIENTS;
        } else if (!any_recipient_holds(*texts.recipients, terms.to)) {
            const auto& recipients = *texts.recipients;
            const std::size_t addresses =
                static_cast<std::size_t>(std::count_if(plan.to.begin(), plan.to.end(), looks_like_address));
            auto some = [&](auto lacks) { return std::any_of(recipients.begin(), recipients.end(), lacks); };
            bool details = false;
            if (addresses == 0) {
                details = some([](const RecipientText& t) { return !t.named; });
            } else if (addresses == plan.to.size()) {
                details = some([](const RecipientText& t) { return !t.has_address; });
            } else {
                details = some([](const RecipientText& t) { return !t.named || !t.has_address; });
            }
            if (!details) return unmatched;  // also with no recipients at all
            r.blocking |= FACET_RECIPIENT_DETAILS;
        }
    }

    // Every subject term must appear, unlike from and to, where one is enough.
    for (const auto& term : terms.subject) {
        if (!text_contains_term(texts.subject, term)) return unmatched;
    }

    // Each concept group needs a term in the subject or the body. When it is absent and the
    // message has its full text, that is a miss. Otherwise the term may lie in text the message
    // does not show, so full text blocks.
    for (const auto& group : terms.concepts) {
        if (any_term_in_either(texts.subject, texts.body, group)) continue;
        if (message.full_text) return unmatched;
        r.blocking |= FACET_FULL_TEXT;
    }

    if (any_term_in_either(texts.subject, texts.body, terms.exclude)) return unmatched;

    r.matched = true;
    // An excluded term could hide in text the message does not show. That is reported as a noted
    // facet but does not stop the match.
    if (!terms.exclude.empty() && !message.full_text) r.noted |= FACET_FULL_TEXT;
    return r;
}

bool bounds_agree(const MailPlan& plan, const std::optional<Bounds>& bounds) {
    if (plan.calendar.has_value() != bounds.has_value()) return false;
    if (!bounds) return true;
    // Bounds with neither end, or with start at or after end (for example start 100 and end 100),
    // are rejected.
    if (!bounds->start && !bounds->end) return false;
    return !(bounds->start && bounds->end && *bounds->start >= *bounds->end);
}

std::vector<std::string> take_hits(const std::vector<std::size_t>& sorted, std::size_t count,
                                   std::span<const MailMessage> messages) {
    std::vector<std::string> ids;
    const std::size_t n = std::min(count, sorted.size());
    ids.reserve(n);
    for (std::size_t k = 0; k < n; ++k) ids.push_back(messages[sorted[k]].id);
    return ids;
}

MatchResult find_matches(std::span<const MailMessage> messages, std::span<const MatchTexts> texts, const MailPlan& plan,
                         std::int64_t now, const std::optional<Bounds>& bounds) {
    if (!bounds_agree(plan, bounds)) return date_unavailable(messages.size());
    const PreparedTerms terms = prepare_terms(plan);
    const auto cutoff = within_days_cutoff(plan, now);
    MatchResult result;
    std::uint8_t facets = 0;
    std::vector<std::size_t> confirmed;
    for (std::size_t k = 0; k < messages.size(); ++k) {
        const MessageTest t = test_message(plan, terms, cutoff, bounds, now, messages[k], texts[k]);
        if (!t.matched) continue;
        // Facets come only from matched messages, blocked or confirmed, so a miss never reports a
        // facet as unavailable.
        facets |= t.blocking | t.noted;
        if (t.blocking) {
            ++result.undetermined;
        } else {
            confirmed.push_back(k);
        }
    }
    const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(plan.limit, confirmed.size()));
    const ResultOrder order{messages, plan.order};
    // Only the shown hits need their place; the rest are counted.
    std::partial_sort(confirmed.begin(), confirmed.begin() + static_cast<std::ptrdiff_t>(limit), confirmed.end(), order);
    result.unavailable = facet_names(facets);
    result.selected = take_hits(confirmed, limit, messages);
    // matched is the number of all confirmed messages, which can be larger than the number
    // selected.
    result.matched = confirmed.size();
    return result;
}

MatchResult search_at(std::span<const MailMessage> messages, std::span<const MatchTexts> texts, const MailPlan& plan,
                      std::int64_t now) {
    std::optional<Bounds> bounds;
    // A plan without a calendar filter goes on with no bounds. One whose bounds cannot be computed
    // reports every message undetermined.
    if (plan.calendar) {
        bounds = calendar_bounds(*plan.calendar, now);
        if (!bounds) return date_unavailable(messages.size());
    }
    return find_matches(messages, texts, plan, now, bounds);
}

PossibleMatchesContent find_possible_matches(std::span<const MailMessage> messages, std::span<const MatchTexts> texts,
                                             const MailPlan& plan, std::int64_t now,
                                             const std::optional<Bounds>& bounds,
                                             const std::vector<std::string>& selected) {
    PossibleMatchesContent out;
    // One week is 604,800 seconds; the subtraction is done in 128 bits so that extreme bounds
    // cannot overflow.
    const bool short_range = bounds && bounds->start && bounds->end &&
                             static_cast<__int128>(*bounds->end) - *bounds->start <= WEEK;
    const bool narrow = (plan.within_days && *plan.within_days <= 7) || short_range || !plan.from.empty() ||
                        !plan.to.empty() || !plan.subject.empty();
    // Possible matches are looked for only in a narrow search that has topic groups.
    if (!narrow || plan.concepts.empty() || !bounds_agree(plan, bounds)) return out;

    const PreparedTerms terms = prepare_terms(plan);
    const auto cutoff = within_days_cutoff(plan, now);
    std::vector<std::size_t> kept;
    for (std::size_t k = 0; k < messages.size(); ++k) {
        const MessageTest t = test_message(plan, terms, cutoff, bounds, now, messages[k], texts[k]);
        // Only a match blocked by full text alone is kept; any other blocking facet excludes it.
        if (t.matched && t.blocking == FACET_FULL_TEXT) kept.push_back(k);
    }
    std::sort(kept.begin(), kept.end(), ResultOrder{messages, plan.order});

    // With Newest order the first selected id is the newest confirmed hit. Possible matches dated
    // after it are counted, and the count stays zero if that message is undated.
    if (plan.order == MailOrder::Newest && !selected.empty()) {
        auto newest = std::find_if(messages.begin(), messages.end(),
                                   [&](const MailMessage& m) { return m.id == selected.front(); });
        if (newest != messages.end() && newest->sent) {
            out.newer_than_confirmed = static_cast<std::uint64_t>(std::count_if(kept.begin(), kept.end(), [&](std::size_t k) {
                return messages[k].sent && *messages[k].sent > *newest->sent;
            }));
        }
    }
    // At most min(limit, 50) hits are listed, while total counts all of them.
    out.hits = take_hits(kept, static_cast<std::size_t>(std::min<std::uint64_t>(plan.limit, 50)), messages);
    out.total = kept.size();
    return out;
}

SenderAlternativesContent find_sender_alternatives(std::span<const MailMessage> messages,
                                                   std::span<const MatchTexts> texts, const MailPlan& plan,
                                                   std::int64_t now, const std::optional<Bounds>& bounds,
                                                   const MatchResult& found) {
    SenderAlternativesContent out;
    // This runs only when a sender filter found nothing, neither confirmed nor undetermined.
    if (plan.from.empty() || found.matched != 0 || found.undetermined != 0 || !bounds_agree(plan, bounds)) return out;

    MailPlan reduced = plan;
    reduced.from.clear();
    const PreparedTerms terms = prepare_terms(reduced);
    // Only the from terms of this full preparation are used, to look for the asked sender
    // elsewhere in each message.
    const PreparedTerms senders = prepare_terms(plan);
    const auto cutoff = within_days_cutoff(plan, now);
    std::vector<std::size_t> kept;
    std::vector<std::pair<bool, bool>> flags(messages.size());
    for (std::size_t k = 0; k < messages.size(); ++k) {
        const MessageTest t = test_message(reduced, terms, cutoff, bounds, now, messages[k], texts[k]);
        if (!t.matched) continue;
        if (t.blocking) {
            out.incomplete = true;
            continue;
        }
        const MatchTexts& m = texts[k];
        const bool mention = any_term_in_either(m.subject, m.body, senders.from);
        const bool recipient = m.recipients && any_recipient_holds(*m.recipients, senders.from);
        const bool vague_recipients =
            !m.recipients || std::any_of(m.recipients->begin(), m.recipients->end(),
                                         [](const RecipientText& r) { return !r.named || !r.has_address; });
        // The answer is incomplete when a mention might be hidden: the match has noted facets,
        // there is no mention and no full text, or a recipient lacks a name or an address.
        if (t.noted || (!mention && !messages[k].full_text) || vague_recipients) out.incomplete = true;
        if (mention || recipient) {
            kept.push_back(k);
            flags[k] = {mention, recipient};
        }
    }
    std::sort(kept.begin(), kept.end(), ResultOrder{messages, plan.order});
    // At most min(limit, 5) alternatives are shown, while total counts every kept message.
    const std::size_t shown = std::min<std::size_t>(kept.size(), static_cast<std::size_t>(std::min<std::uint64_t>(plan.limit, 5)));
    for (std::size_t k = 0; k < shown; ++k) {
        out.hits.push_back({messages[kept[k]].id, flags[kept[k]].first, flags[kept[k]].second});
    }
    out.total = kept.size();
    return out;
}

}  // namespace kavri::mailplan
