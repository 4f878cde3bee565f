// The XML guards of presentation parts and the slide text walker.
#include <vector>

#include "docs/presentation.hpp"

namespace kavri::presentation {
namespace {

constexpr std::size_t max_depth = 128;
constexpr std::size_t max_namespace_declarations = 64;
constexpr std::uint32_t deadline_every = 1024;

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

bool is_string_cache(std::string_view local) {
    return local == "strLit" || local == "strCache" || local == "multiLvlStrCache";
}

struct AlternateContent {
    std::size_t depth;
    bool taken;
};

// Walks one part straight from the scanner's callbacks, appending kept
// text directly to the shared buffer.
struct Walker final : xml_pull::Handler {
    Walker(PartKind k, std::string& b) : kind(k), buffer(b) {}
    PartKind kind;
    std::string& buffer;
    bool root_seen = false;
    bool capturing = false;
    bool skipping = false;
    std::size_t skip_depth = 0;
    std::size_t cell_depth = 0;
    std::size_t string_cache_depth = 0;
    std::vector<AlternateContent> alternate_content;
    std::vector<bool> series_text;
    // How the walk ended early: a slug, or the part is not of its kind.
    std::string_view error;
    bool not_recognised = false;

    bool stop(std::string_view slug) {
        error = slug;
        return false;
    }
    // After every event; the buffer only grows.
    bool within_limit() { return buffer.size() > max_text_bytes ? stop("text_too_large") : true; }

    int namespace_kind(std::string_view uri) override { return static_cast<int>(presentation::namespace_kind(uri)); }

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

    bool on_start(const xml_pull::Tag& e) override {
        if (e.namespace_declarations > max_namespace_declarations) return stop("xml_namespace_limit");
        std::size_t depth = e.depth;
        std::size_t depth_before = depth - 1;
        if (depth_before == 0) {
            if (root_seen) return stop("malformed_xml");
            if (!accept_top(e)) {
                not_recognised = true;
                return false;
            }
        }
        auto ns = static_cast<NamespaceKind>(e.ns_kind);
        std::string_view local = e.local;
        bool parent_is_series_text = !series_text.empty() && series_text.back();
        series_text.push_back(ns == NamespaceKind::chart && local == "tx");

        switch (ns) {
        case NamespaceKind::drawing:
            if (local == "t") {
                capturing = !skipping;
            } else if (local == "tc") {
                ++cell_depth;
            } else if (local == "fld") {
                // The slide number changes with the slide's place, so it is
                // no word of the document.
                auto type = e.attribute("type");
                if (type && *type == "slidenum") start_skipping(depth);
            }
            break;
        case NamespaceKind::chart:
            if (local == "v") {
                capturing = !skipping && (string_cache_depth > 0 || parent_is_series_text);
            } else if (is_string_cache(local)) {
                ++string_cache_depth;
            }
            break;
        case NamespaceKind::markup_compatibility:
            if (local == "AlternateContent") {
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

    bool on_empty(const xml_pull::Tag& e) override {
        if (e.namespace_declarations > max_namespace_declarations) return stop("xml_namespace_limit");
        if (e.depth == 0) {
            if (root_seen || !accept_top(e)) {
                not_recognised = true;
                return false;
            }
            return within_limit();
        }
        if (static_cast<NamespaceKind>(e.ns_kind) == NamespaceKind::drawing && e.local == "br" && !skipping)
            buffer += '\n';
        return within_limit();
    }

    bool on_end(const xml_pull::Tag& e) override {
        auto ns = static_cast<NamespaceKind>(e.ns_kind);
        std::string_view local = e.local;
        std::size_t depth = e.depth + 1;
        if (ns == NamespaceKind::drawing) {
            if (local == "p") {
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
                if (capturing) buffer += '\n';
                capturing = false;
            } else if (is_string_cache(local)) {
                if (string_cache_depth > 0) --string_cache_depth;
            }
        }
        if (skipping && skip_depth == depth) skipping = false;
        if (!alternate_content.empty() && alternate_content.back().depth == depth) alternate_content.pop_back();
        if (!series_text.empty()) series_text.pop_back();
        return within_limit();
    }

    bool on_text(std::string_view piece) override {
        if (capturing) buffer += piece;
        return within_limit();
    }
};

}  // namespace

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

std::size_t count_namespace_declarations(const xml_pull::Element& element) {
    std::size_t n = 0;
    for (const auto& a : element.attributes)
        if (a.name == "xmlns" || a.name.starts_with("xmlns:")) ++n;
    return n;
}

std::optional<std::string_view> read_attribute(const xml_pull::Element& element, std::string_view name) {
    if (const auto* a = element.attribute(name)) return std::string_view(a->value);
    return std::nullopt;
}

GuardedReader::GuardedReader(std::string_view text, Deadline deadline)
    : reader_(text, xml_pull::Limits{.max_depth = max_depth,
                                     .max_namespace_declarations = 0,  // counted here, see next()
                                     .deadline = deadline,
                                     .deadline_every = deadline_every,
                                     .converted_to_utf8 = true}) {}

Result<xml_pull::EventKind> GuardedReader::next() {
    auto event = reader_.next();
    if (!event) {
        if (event.error() == xml_pull::Fault::timeout) return fail("presentation_timeout");
        return fail(xml_pull::fault_slug(event.error()));
    }
    if ((*event == xml_pull::EventKind::start || *event == xml_pull::EventKind::empty) &&
        count_namespace_declarations(reader_.element()) > max_namespace_declarations)
        return fail("xml_namespace_limit");
    return *event;
}

Result<Walk> walk_part_text(std::string_view text, PartKind kind, std::string& buffer, Deadline deadline) {
    Walker w(kind, buffer);
    auto end = xml_pull::scan(text,
                              xml_pull::Limits{.max_depth = max_depth,
                                               .max_namespace_declarations = 0,  // counted by the walker
                                               .deadline = deadline,
                                               .deadline_every = deadline_every,
                                               .converted_to_utf8 = true},
                              w);
    if (!end) {
        if (end.error() == xml_pull::Fault::timeout) return fail("presentation_timeout");
        return fail(xml_pull::fault_slug(end.error()));
    }
    if (*end == xml_pull::ScanEnd::stopped) {
        if (w.not_recognised) return Walk::not_recognised;
        return fail(w.error);
    }
    if (!w.root_seen) return fail("malformed_xml");
    return Walk::recognised;
}

}  // namespace kavri::presentation
