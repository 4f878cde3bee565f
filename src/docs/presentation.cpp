// Presentation text extraction: from the package relationships to the
// presentation part, its slide list, each slide in order and each slide's
// notes, charts and diagram data.
#include "docs/presentation.hpp"

#include "common/text.hpp"

namespace kavri::presentation {
namespace {

// Caps on the relationships taken from one .rels part and on the slide references in the
// presentation part. Reaching either one ends the scan with its own slug rather than cutting the
// list short.
constexpr std::size_t max_relationships = 10000;
constexpr std::size_t max_slides = 5000;

// The two officeDocument relationship type prefixes, transitional and strict, which has_type
// accepts alike. extended_chart_type lies outside both families, so it is compared whole.
constexpr std::string_view transitional_types = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr std::string_view strict_types = "http://purl.oclc.org/ooxml/officeDocument/relationships/";
constexpr std::string_view extended_chart_type = "http://schemas.microsoft.com/office/2014/relationships/chartEx";

// A relationship type of the officeDocument family, by its last segment.
bool has_type(const Relationship& r, std::string_view last_segment) {
    std::string_view type = r.type;
    for (auto prefix : {transitional_types, strict_types}) {
        // Equal length together with the prefix and suffix tests means the type is exactly prefix
        // plus last_segment. Without the length test, a type ending ".../relationships/xyzchart"
        // would pass for "chart".
        if (type.size() == prefix.size() + last_segment.size() && type.starts_with(prefix) &&
            type.ends_with(last_segment))
            return true;
    }
    return false;
}

// The relationships part sits in a _rels folder beside its source, so "ppt/presentation.xml" gives
// "ppt/_rels/presentation.xml.rels". A name without a slash, including the empty name of the
// package itself, gives "_rels/" + name + ".rels", which is "_rels/.rels" for the package.
std::string relationships_part_name(std::string_view part_name) {
    auto slash = part_name.rfind('/');
    if (slash == std::string_view::npos) return "_rels/" + std::string(part_name) + ".rels";
    return std::string(part_name.substr(0, slash)) + "/_rels/" + std::string(part_name.substr(slash + 1)) + ".rels";
}

bool has_letter_or_digit(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto d = text::decode_at(s, i);
        if (text::is_alphanumeric(d.cp)) return true;
        // When decode_at reports a zero length, the loop steps one byte so it still advances.
        i += d.len ? d.len : 1;
    }
    return false;
}

// Whether blank_control_characters would give the text back as it is:
// ASCII without control characters other than tab, line feed and carriage
// return, as nearly every presentation's text is.
bool plain_ascii_text(std::string_view s) {
    // Every byte from 0x7F up fails, and that includes every byte of a multi-byte UTF-8 sequence.
    // So any non-ASCII text goes through blank_control_characters, even when it has no control
    // characters.
    for (char c : s) {
        auto b = static_cast<unsigned char>(c);
        if (b >= 0x7F || (b < 0x20 && b != '\t' && b != '\n' && b != '\r')) return false;
    }
    return true;
}

bool deadline_passed(Deadline deadline) { return std::chrono::steady_clock::now() >= deadline; }

}  // namespace

namespace {

// The depth of a start or empty tag itself: 1 for the top element.
std::size_t own_depth(const xml_pull::Tag& tag, bool empty) { return empty ? tag.depth + 1 : tag.depth; }

// The root must be Relationships in the package relationships namespace. Only its direct
// Relationship children are collected, and elements deeper down are ignored.
struct RelationshipsReader final : GuardedHandler {
    std::vector<Relationship> list;

    bool on_tag(const xml_pull::Tag& e, bool empty) override {
        // own_depth puts start and empty tags on one scale, so the root is depth 1 either way.
        std::size_t depth = own_depth(e, empty);
        bool in_namespace = static_cast<NamespaceKind>(e.ns_kind) == NamespaceKind::package_relationships;
        if (depth == 1) {
            if (!in_namespace || e.local != "Relationships") return stop("unsupported_presentation_structure");
        } else if (depth == 2 && in_namespace && e.local == "Relationship") {
            if (list.size() >= max_relationships) return stop("presentation_relationship_limit");
            auto id = read_attribute(e, "Id");
            auto type = read_attribute(e, "Type");
            auto target = read_attribute(e, "Target");
            // A Relationship missing Id, Type or Target rejects the whole part rather than being
            // skipped. TargetMode is optional, and only the exact value "External" marks a target
            // outside the package.
            if (!id || !type || !target) return stop("unsupported_presentation_structure");
            auto mode = read_attribute(e, "TargetMode");
            list.push_back({std::string(*id), std::string(*type), std::string(*target), mode && *mode == "External"});
        }
        return true;
    }
};

struct SlideListReader final : GuardedHandler {
    std::vector<std::string> ids;

    bool on_tag(const xml_pull::Tag& e, bool empty) override {
        bool in_namespace = static_cast<NamespaceKind>(e.ns_kind) == NamespaceKind::presentation;
        if (own_depth(e, empty) == 1 && (!in_namespace || e.local != "presentation"))
            return stop("unsupported_presentation_structure");
        // The root must be presentation. After that, any sldId in that namespace counts, at any
        // depth.
        if (!in_namespace || e.local != "sldId") return true;
        if (ids.size() >= max_slides) return stop("presentation_slide_limit");
        // The loop ends at the first empty name slot of the attribute pairs. Only an "id"
        // attribute whose prefix resolves to the office relationships namespace is kept, so the
        // unprefixed numeric id is skipped. Two such attributes on one sldId add two ids.
        for (std::size_t i = 0; e.attributes[2 * i]; ++i) {
            auto a = e.attribute_at(i);
            if (a.local == "id" && !a.prefix.empty() && a.prefix != "xmlns" &&
                static_cast<NamespaceKind>(e.prefix_kind(a.prefix)) == NamespaceKind::office_relationships)
                ids.emplace_back(a.value);
        }
        return true;
    }
};

}  // namespace

Result<std::vector<Relationship>> read_relationships(PresentationPackage& package, std::string_view part_name) {
    auto part = read_part(package, relationships_part_name(part_name));
    if (!part) return std::unexpected(part.error());
    // A missing .rels part is not an error: the part simply has no relationships.
    if (!*part) return std::vector<Relationship>();
    RelationshipsReader reader;
    if (auto end = scan_guarded(**part, package.deadline, reader); !end) return std::unexpected(end.error());
    return std::move(reader.list);
}

Result<std::vector<std::string>> read_slide_list(std::string_view text, Deadline deadline) {
    SlideListReader reader;
    if (auto end = scan_guarded(text, deadline, reader); !end) return std::unexpected(end.error());
    return std::move(reader.ids);
}

Result<PresentationText> extract_text(int fd, Deadline deadline) {
    auto opened = open_package(fd, deadline);
    if (!opened) return std::unexpected(opened.error());
    PresentationPackage& package = *opened;

    // The empty name reads "_rels/.rels". The first internal officeDocument relationship names the
    // presentation part, and any later ones are ignored.
    auto package_relationships = read_relationships(package, "");
    if (!package_relationships) return std::unexpected(package_relationships.error());
    const Relationship* main = nullptr;
    for (const auto& r : *package_relationships) {
        if (!r.external && has_type(r, "officeDocument")) {
            main = &r;
            break;
        }
    }
    if (!main) return fail("missing_presentation");
    auto main_name = resolve_target("", main->target);
    if (!main_name) return std::unexpected(main_name.error());
    auto main_part = read_part(package, *main_name);
    if (!main_part) return std::unexpected(main_part.error());
    if (!*main_part) return fail("missing_presentation");

    auto slide_ids = read_slide_list(**main_part, deadline);
    if (!slide_ids) return std::unexpected(slide_ids.error());
    auto main_relationships = read_relationships(package, *main_name);
    if (!main_relationships) return std::unexpected(main_relationships.error());
    std::unordered_map<std::string, Relationship> by_id;
    // insert_or_assign keeps the last of several relationships sharing an Id.
    for (auto& r : *main_relationships) by_id.insert_or_assign(r.id, std::move(r));

    PresentationText out;
    std::string& buffer = out.text;
    for (const std::string& id : *slide_ids) {
        // The deadline is checked once per slide and once per related part, on top of the
        // per-event checks inside each scan.
        if (deadline_passed(deadline)) return fail("presentation_timeout");
        auto found = by_id.find(id);
        // A reference that is unknown, external or not of slide type is counted and skipped. A
        // read error or a bad target on a slide found here ends the whole extraction.
        if (found == by_id.end() || found->second.external || !has_type(found->second, "slide")) {
            ++out.unread;
            continue;
        }
        auto slide_name = resolve_target(*main_name, found->second.target);
        if (!slide_name) return std::unexpected(slide_name.error());
        auto slide = read_part(package, *slide_name);
        if (!slide) return std::unexpected(slide.error());
        if (!*slide) {
            ++out.unread;
            continue;
        }
        auto walked = walk_part_text(**slide, PartKind::slide, buffer, deadline);
        if (!walked) return std::unexpected(walked.error());
        if (*walked == Walk::not_recognised) {
            ++out.unread;
            continue;
        }
        // Each slide's text ends in a line feed, and so does each related part handled below,
        // whether or not it was read.
        buffer += '\n';

        auto related = read_relationships(package, *slide_name);
        if (!related) return std::unexpected(related.error());
        for (const Relationship& r : *related) {
            if (deadline_passed(deadline)) return fail("presentation_timeout");
            // This runs before the external test, so an embedded object is counted even when it is
            // linked from outside the package.
            if (has_type(r, "oleObject") || has_type(r, "package") || r.type == extended_chart_type) {
                ++out.unread;  // embedded objects are never opened
                continue;
            }
            // Other external links, and internal types not listed below such as layouts or images,
            // are skipped without being counted.
            if (r.external) continue;
            PartKind kind;
            if (has_type(r, "notesSlide"))
                kind = PartKind::notes;
            else if (has_type(r, "chart"))
                kind = PartKind::chart;
            else if (has_type(r, "diagramData"))
                kind = PartKind::diagram_data;
            else
                continue;
            auto name = resolve_target(*slide_name, r.target);
            // A notes, chart or diagram target that does not resolve is counted as unread, whereas
            // an unresolvable slide target fails the call.
            if (!name) {
                ++out.unread;
            } else {
                auto part = read_part(package, *name);
                if (!part) return std::unexpected(part.error());
                if (!*part) {
                    ++out.unread;
                } else {
                    auto walked_part = walk_part_text(**part, kind, buffer, deadline);
                    if (!walked_part) return std::unexpected(walked_part.error());
                    if (*walked_part == Walk::not_recognised) ++out.unread;
                }
            }
            // The size is tested only after each related part. The buffer can therefore grow past
            // max_text_bytes by a slide and one part before text_too_large ends the call.
            if (buffer.size() >= max_text_bytes) return fail("text_too_large");
            buffer += '\n';
        }
    }
    // With no letter or digit anywhere, the text is dropped and unread goes up by one. For
    // example, two skipped parts give unread 3 and empty text.
    if (!has_letter_or_digit(buffer)) return PresentationText{"", out.unread + 1};
    // Text that is plain ASCII is returned as it stands, which avoids copying the buffer through
    // blank_control_characters.
    if (!plain_ascii_text(buffer)) out.text = document::blank_control_characters(buffer);
    return out;
}

}  // namespace kavri::presentation
