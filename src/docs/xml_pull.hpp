// A pull reader over one XML part held in memory, wrapping expat. Callers
// ask for one event at a time (start, empty, end element, text, end of
// input) and get names with their namespaces resolved. Hostile parts are
// refused rather than expanded: a document type declaration and any entity
// reference other than the five predefined ones and character references
// are faults of their own, and depth, namespace-declaration and deadline
// guards stop the read with a fault the caller turns into its slug.
//
//   xml_pull::Reader reader(part, {.max_depth = 128, .deadline = deadline});
//   for (;;) {
//       auto kind = reader.next();
//       if (!kind) return xml_pull::fault_slug(kind.error());   // "xml_dtd_forbidden", ...
//       if (*kind == xml_pull::EventKind::end_of_input) break;
//       if (*kind == xml_pull::EventKind::start && reader.element().local == "t") ...
//   }
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavri::xml_pull {

using Deadline = std::chrono::steady_clock::time_point;

struct Attribute {
    std::string name;    // as written: "r:id", "xmlns:w", "val"
    std::string prefix;  // before the first ':', empty when none
    std::string local;   // after the first ':', the whole name when none
    std::string ns;      // resolved namespace of a prefixed name; empty otherwise
    std::string value;   // after attribute-value normalisation
};

struct Element {
    std::string name;    // qualified name as written
    std::string prefix;
    std::string local;
    std::string ns;      // resolved; the default namespace for unprefixed names
    std::vector<Attribute> attributes;  // in written order, xmlns declarations included

    // The first attribute with exactly this qualified name.
    const Attribute* attribute(std::string_view qualified_name) const;
};

enum class EventKind {
    start,         // a start tag; depth() now counts it
    empty,         // an empty-element tag ("<x/>"); no depth change
    end,           // an end tag; depth() no longer counts it
    text,          // character data (may arrive in several pieces)
    end_of_input,  // the input is over and well formed (or held no element at all)
};

enum class Fault {
    malformed,        // syntax error, mismatched or unclosed tags, unbound prefix
    depth_limit,      // a start tag deeper than Limits::max_depth
    namespace_limit,  // more namespace declarations on one element than allowed
    doctype,          // a document type declaration
    unknown_entity,   // an entity reference other than the predefined ones
    timeout,          // the deadline passed
};

// "malformed_xml", "xml_depth_limit", "xml_namespace_limit",
// "xml_dtd_forbidden", "xml_entity_unsupported"; a timeout has no slug of
// its own here (each reader names its own), so it gives "xml_timeout".
std::string_view fault_slug(Fault fault);

struct Limits {
    std::size_t max_depth = 128;
    std::size_t max_namespace_declarations = 0;  // 0: not limited
    std::optional<Deadline> deadline;
    std::uint32_t deadline_every = 1;  // test the deadline before every n-th event
    // The bytes are UTF-8 whatever their declaration says: a part converted
    // from UTF-16 keeps its encoding="UTF-16", which the parser would
    // otherwise obey.
    bool converted_to_utf8 = false;
};

class Reader {
public:
    // `bytes` must outlive the reader.
    explicit Reader(std::string_view bytes, Limits limits = {});
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The next event, or the fault that ends the read (repeated on later calls).
    std::expected<EventKind, Fault> next();

    // The element of the last start, empty or end event (an end event carries
    // the name and namespace only).
    const Element& element() const;
    // The characters of the last text event.
    const std::string& text() const;
    // Open start elements after the last event.
    std::size_t depth() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// ---- scanning without copies -------------------------------------------------
//
// The hot text readers take events as callbacks instead: names, namespaces,
// attributes and text are views into expat's buffers, valid only during the
// call, so nothing is copied or queued. The guards, faults and namespace
// rules are the reader's, event for event; text may come in several pieces
// where the reader would give one event.
//
//   struct Texts : xml_pull::Handler {
//       std::string out;
//       bool on_text(std::string_view s) override { out += s; return true; }
//       ...
//   };
//   auto end = xml_pull::scan(part, {.max_depth = 128}, texts);
//   if (!end) return xml_pull::fault_slug(end.error());

// One attribute of a tag, split as Attribute is (no namespace: ask the tag).
struct AttributeView {
    std::string_view name;
    std::string_view prefix;
    std::string_view local;
    std::string_view value;
};

// A start, empty or end tag during its callback.
struct Tag {
    std::string_view name;    // qualified name as written
    std::string_view prefix;  // before the first ':', empty when none
    std::string_view local;   // after the first ':', the whole name when none
    std::string_view ns;      // resolved; the default namespace for unprefixed names
    int ns_kind = 0;          // Handler::namespace_kind of `ns`
    // Start: open elements counting this one; empty: open elements around
    // it; end: open elements once this one is closed (as Reader::depth()).
    std::size_t depth = 0;
    std::size_t namespace_declarations = 0;  // "xmlns" and "xmlns:…" attributes
    // Qualified name and value pairs in written order, null-terminated;
    // none on an end tag.
    const char* const* attributes = nullptr;

    // The value of the first attribute with exactly this qualified name.
    std::optional<std::string_view> attribute(std::string_view qualified_name) const;
    // The i-th attribute (i below the count, which is found by walking to
    // the null name).
    AttributeView attribute_at(std::size_t i) const;
    // Handler::namespace_kind of the namespace a prefix is bound to here
    // ("" is the default namespace); the kind of no namespace when unbound.
    int prefix_kind(std::string_view prefix) const;

    void* scope = nullptr;  // the scanner's bindings, for prefix_kind
};

class Handler {
public:
    virtual ~Handler() = default;
    // Sorts a namespace name into the caller's own kinds; asked once per
    // binding rather than once per tag ("" is no namespace).
    virtual int namespace_kind(std::string_view) { return 0; }
    // Each gives false to end the scan there.
    virtual bool on_start(const Tag& tag) = 0;
    virtual bool on_empty(const Tag& tag) = 0;
    virtual bool on_end(const Tag& tag) = 0;
    virtual bool on_text(std::string_view text) = 0;
};

enum class ScanEnd {
    finished,  // the input is over and well formed (or held no element at all)
    stopped,   // a handler gave false
};

std::expected<ScanEnd, Fault> scan(std::string_view bytes, const Limits& limits, Handler& handler);

// The namespace the "xml" prefix is always bound to.
inline constexpr std::string_view xml_namespace = "http://www.w3.org/XML/1998/namespace";

}  // namespace kavri::xml_pull
