// The XML guards of presentation parts and the slide text walker.
#include <vector>

#include "docs/presentation.hpp"

namespace kavri::presentation {
namespace {

// Nesting limit handed to the scanner by scan_guarded, together with deadline_every and the
// deadline.
constexpr std::size_t max_depth = 128;
constexpr std::uint32_t deadline_every = 1024;

// The namespace and local name that a part's root must have for its PartKind.
struct KindName {
    NamespaceKind kind;
    std::string_view local;
};

KindName top_element_of(PartKind kind) {
    switch (kind) {
    case PartKind::slide: return {NamespaceKind::presentation, "sld"};
    case PartKind::notes: return {NamespaceKind::presentation, "notes"};
    case PartKind::chart: return {NamespaceKind::chart, "chartSpace"};
    case PartKind::diagram_data: return {NamespaceKind::diagram, "dataModel"};
    }
    return {NamespaceKind::other, ""};
}

// Chart elements whose c:v descendants are text values; any v anywhere inside one of them is
// captured.
bool is_string_cache(std::string_view local) {
    return local == "strLit" || local == "strCache" || local == "multiLvlStrCache";
}

// One open mc:AlternateContent: the depth of its start tag, and whether one of its direct Choice
// or Fallback children has already been read.
struct AlternateContent {
    std::size_t depth;
    bool taken;
};

// Walks one part straight from the scanner's callbacks, appending kept
// text directly to the shared buffer.
struct Walker final : GuardedHandler {
    Walker(PartKind k, std::string& b) : kind(k), buffer(b) {}
    PartKind kind;
    std::string& buffer;
    // Set once the root matches; walk_part_text reports a finished scan without it as
    // malformed_xml.
    bool root_seen = false;
    // True from the start to the end of a text-bearing a:t or qualifying c:v; on_text appends only
    // then.
    bool capturing = false;
    // While set, no text or separators are added. skip_depth is the level of the element that
    // began it, and that element's end tag clears it. A nested reason does not move it, since
    // start_skipping keeps the first depth.
    bool skipping = false;
    std::size_t skip_depth = 0;
    // Count of open a:tc elements, so paragraph ends inside a table cell become spaces instead of
    // newlines.
    std::size_t cell_depth = 0;
    std::size_t string_cache_depth = 0;
    std::vector<AlternateContent> alternate_content;
    // One entry per open element, pushed on every start tag and popped on every end tag, true for
    // c:tx; it tells whether a c:v's direct parent is c:tx.
    std::vector<bool> series_text;
    // After every event; the buffer only grows.
    bool within_limit() { return buffer.size() > max_text_bytes ? stop("text_too_large") : true; }

    void start_skipping(std::size_t depth) {
        if (skipping) return;
        skipping = true;
        skip_depth = depth;
    }

    // Gives false when the part is not the kind it should be.
    bool accept_top(const xml_pull::Tag& e) {
        auto want = top_element_of(kind);
        if (static_cast<NamespaceKind>(e.ns_kind) != want.kind || e.local != want.local) return false;
        root_seen = true;
        return true;
    }

    bool on_tag(const xml_pull::Tag& e, bool empty) override { return empty ? on_empty_tag(e) : on_start_tag(e); }

    // depth is the element's own level, 1 for the root, so depth_before == 0 marks a root start
    // tag; a second root stops with the malformed_xml slug.
    bool on_start_tag(const xml_pull::Tag& e) {
        std::size_t depth = e.depth;
        std::size_t depth_before = depth - 1;
        if (depth_before == 0) {
            if (root_seen) return stop("malformed_xml");
            if (!accept_top(e)) return false;  // not the part's kind: a stop without a slug
        }
        auto ns = static_cast<NamespaceKind>(e.ns_kind);
        std::string_view local = e.local;
        // Read before this element's own entry is pushed, so it describes the parent.
        bool parent_is_series_text = !series_text.empty() && series_text.back();
        series_text.push_back(ns == NamespaceKind::chart && local == "tx");

        switch (ns) {
        case NamespaceKind::drawing:
            if (local == "t") {
                // a:t text is kept unless it lies inside a skipped element, such as a slide number
                // field or a second AlternateContent branch.
                capturing = !skipping;
            } else if (local == "tc") {
                ++cell_depth;
            } else if (local == "fld") {
                // The slide number changes with the slide's place, so it is
                // no word of the document.
                auto type = read_attribute(e, "type");
                if (type && *type == "slidenum") start_skipping(depth);
            }
            break;
        case NamespaceKind::chart:
            if (local == "v") {
                // A chart value is text only inside a string cache, as in c:strCache/c:pt/c:v, or
                // directly under c:tx; a v in a number cache elsewhere is left out.
                capturing = !skipping && (string_cache_depth > 0 || parent_is_series_text);
            } else if (is_string_cache(local)) {
                ++string_cache_depth;
            }
            break;
        case NamespaceKind::markup_compatibility:
            if (local == "AlternateContent") {
                // The depth recorded here is compared with depth_before of Choice and Fallback, so
                // only its direct children count as branches.
                alternate_content.push_back({depth, false});
            } else if ((local == "Choice" || local == "Fallback") && !alternate_content.empty() &&
                       alternate_content.back().depth == depth_before) {
                // Only the first branch is read, whichever kind it is.
                if (!alternate_content.back().taken)
                    alternate_content.back().taken = true;
                else
                    start_skipping(depth);
            }
            break;
        default:
            break;
        }
        return within_limit();
    }

    // Here e.depth counts only the enclosing elements, so 0 marks an empty root. A repeated or
    // foreign root returns false without a slug, which walk_part_text reports as not recognised.
    bool on_empty_tag(const xml_pull::Tag& e) {
        if (e.depth == 0) {
            if (root_seen || !accept_top(e)) return false;
            return within_limit();
        }
        if (static_cast<NamespaceKind>(e.ns_kind) == NamespaceKind::drawing && e.local == "br" && !skipping)
            buffer += '\n';
        return within_limit();
    }

    bool on_end(const xml_pull::Tag& e) override {
        auto ns = static_cast<NamespaceKind>(e.ns_kind);
        std::string_view local = e.local;
        // e.depth is one below the closing element's level, so depth matches the value its start
        // tag saw.
        std::size_t depth = e.depth + 1;
        if (ns == NamespaceKind::drawing) {
            if (local == "p") {
                // Paragraph ends give newlines, or spaces inside a cell; row ends add a newline
                // and cell ends a tab, so a row of one-paragraph cells A and B comes out as "A \tB
                // \t\n".
                if (!skipping) buffer += cell_depth > 0 ? ' ' : '\n';
            } else if (local == "t") {
                capturing = false;
            } else if (local == "tr") {
                if (!skipping) buffer += '\n';
            } else if (local == "tc") {
                if (!skipping) buffer += '\t';
                if (cell_depth > 0) --cell_depth;
            }
        } else if (ns == NamespaceKind::chart) {
            if (local == "v") {
                // A newline follows each captured chart value before capturing ends.
                if (capturing) buffer += '\n';
                capturing = false;
            } else if (is_string_cache(local)) {
                if (string_cache_depth > 0) --string_cache_depth;
            }
        }
        // Skipping is cleared only after the separators above, so the end tag of the skipped
        // element itself still adds nothing.
        if (skipping && skip_depth == depth) skipping = false;
        if (!alternate_content.empty() && alternate_content.back().depth == depth) alternate_content.pop_back();
        if (!series_text.empty()) series_text.pop_back();
        return within_limit();
    }

    // Character data counts only while capturing; other text is ignored, though the size limit is
    // still checked.
    bool on_text(std::string_view piece) override {
        if (capturing) buffer += piece;
        return within_limit();
    }
};

}  // namespace

// Maps a namespace URI to its kind by exact comparison, so the transitional and strict URIs of one
// vocabulary give the same kind; any other string, including a differently cased one, gives other.
NamespaceKind namespace_kind(std::string_view uri) {
    struct Known {
        std::string_view uri;
        NamespaceKind kind;
    };
    static constexpr Known known[] = {
        {"http://schemas.openxmlformats.org/drawingml/2006/main", NamespaceKind::drawing},
        {"http://purl.oclc.org/ooxml/drawingml/main", NamespaceKind::drawing},
        {"http://schemas.openxmlformats.org/presentationml/2006/main", NamespaceKind::presentation},
        {"http://purl.oclc.org/ooxml/presentationml/main", NamespaceKind::presentation},
        {"http://schemas.openxmlformats.org/drawingml/2006/chart", NamespaceKind::chart},
        {"http://purl.oclc.org/ooxml/drawingml/chart", NamespaceKind::chart},
        {"http://schemas.openxmlformats.org/drawingml/2006/diagram", NamespaceKind::diagram},
        {"http://purl.oclc.org/ooxml/drawingml/diagram", NamespaceKind::diagram},
        {"http://schemas.openxmlformats.org/officeDocument/2006/relationships", NamespaceKind::office_relationships},
        {"http://purl.oclc.org/ooxml/officeDocument/relationships", NamespaceKind::office_relationships},
        {"http://schemas.openxmlformats.org/package/2006/relationships", NamespaceKind::package_relationships},
        {"http://schemas.openxmlformats.org/markup-compatibility/2006", NamespaceKind::markup_compatibility},
    };
    for (const auto& k : known)
        if (k.uri == uri) return k.kind;
    return NamespaceKind::other;
}

// Pass-throughs to the tag's own declaration count and attribute lookup.
std::size_t count_namespace_declarations(const xml_pull::Tag& element) { return element.namespace_declarations; }

std::optional<std::string_view> read_attribute(const xml_pull::Tag& element, std::string_view name) {
    return element.attribute(name);
}

// A timeout fault becomes presentation_timeout and any other fault its scanner slug. A stop for
// which the handler set a slug becomes that error, and a stop without one is returned as
// ScanEnd::stopped.
Result<xml_pull::ScanEnd> scan_guarded(std::string_view text, Deadline deadline, GuardedHandler& handler) {
    auto end = xml_pull::scan(text,
                              xml_pull::Limits{.max_depth = max_depth,
                                               .max_namespace_declarations = 0,  // counted by the handler
                                               .deadline = deadline,
                                               .deadline_every = deadline_every,
                                               .converted_to_utf8 = true},
                              handler);
    if (!end) {
        if (end.error() == xml_pull::Fault::timeout) return fail("presentation_timeout");
        return fail(xml_pull::fault_slug(end.error()));
    }
    if (*end == xml_pull::ScanEnd::stopped && !handler.error.empty()) return fail(handler.error);
    return *end;
}

// Appends the part's text to buffer; text added before a failure is not removed here. A stop
// without a slug means the root did not match, and a finished scan with no root is malformed.
Result<Walk> walk_part_text(std::string_view text, PartKind kind, std::string& buffer, Deadline deadline) {
    Walker w(kind, buffer);
    auto end = scan_guarded(text, deadline, w);
    if (!end) return std::unexpected(end.error());
    if (*end == xml_pull::ScanEnd::stopped) return Walk::not_recognised;
    if (!w.root_seen) return fail("malformed_xml");
    return Walk::recognised;
}

}  // namespace kavri::presentation
