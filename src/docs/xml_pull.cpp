#include "docs/xml_pull.hpp"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace kavri::xml_pull {
namespace {

constexpr std::size_t kFeedBytes = 64 * 1024;
// Events queued before expat is paused: a short queue stays in cache and
// its buffers are reused from the start, even for a small part.
constexpr std::size_t kQueueEvents = 32;

// Overwrites a pooled string. Clearing and appending takes the short path
// when the old buffer is big enough, which it nearly always is; assign()
// goes through the general replace.
void copy_into(std::string& out, const char* from, std::size_t n) {
    out.clear();
    out.append(from, n);
}

// Copies an element or attribute name and its parts before and after the
// first colon; the library's length and byte search do the scanning.
void set_name(const char* name, std::string& whole, std::string& prefix, std::string& local) {
    std::size_t length = std::strlen(name);
    const char* colon = static_cast<const char*>(std::memchr(name, ':', length));
    copy_into(whole, name, length);
    if (colon) {
        copy_into(prefix, name, static_cast<std::size_t>(colon - name));
        copy_into(local, colon + 1, length - static_cast<std::size_t>(colon - name) - 1);
    } else {
        prefix.clear();
        copy_into(local, name, length);
    }
}

}  // namespace

std::string_view fault_slug(Fault fault) {
    switch (fault) {
    case Fault::malformed: return "malformed_xml";
    case Fault::depth_limit: return "xml_depth_limit";
    case Fault::namespace_limit: return "xml_namespace_limit";
    case Fault::doctype: return "xml_dtd_forbidden";
    case Fault::unknown_entity: return "xml_entity_unsupported";
    case Fault::timeout: return "xml_timeout";
    }
    return "malformed_xml";
}

const Attribute* Element::attribute(std::string_view qualified_name) const {
    for (const auto& a : attributes) {
        if (a.name == qualified_name) return &a;
    }
    return nullptr;
}

// Every buffer here is kept and overwritten rather than freed: a part holds
// hundreds of thousands of events, and allocating the names, namespaces and
// attributes of each one afresh cost more than expat's own parse. Start,
// end and text events each draw on their own pool, so a start tag finds
// attribute storage where the last start tag left it.
struct Reader::State {
    struct Queued {
        EventKind kind = EventKind::end_of_input;
        std::optional<Fault> fault;
        std::size_t depth = 0;
        Element* element = nullptr;
        std::string* text = nullptr;
    };

    // One namespace binding; prefix "" is the default namespace.
    struct Binding {
        std::string prefix;
        std::string uri;
    };

    // Pooled storage in use is pool[0, used); deques, so what a caller
    // holds stays in place while a pool grows.
    template <class T>
    struct Pool {
        std::deque<T> items;
        std::size_t used = 0;
        T& take() {
            if (used == items.size()) items.emplace_back();
            return items[used];
        }
    };

    std::string_view bytes;
    Limits limits;
    XML_Parser parser = nullptr;
    std::size_t fed = 0;
    bool finished = false;  // every byte fed and parsed without error
    bool any_element = false;
    bool skip_next_end = false;
    bool stopped = false;  // a handler queued a fault and stopped expat
    bool suspended = false;  // expat paused with the queue full, input left in its hands
    std::optional<Fault> final_fault;
    std::uint64_t delivered = 0;

    // The queue is queue[head, tail); it is only refilled once drained,
    // when the pools start over.
    std::vector<Queued> queue;
    std::size_t head = 0;
    std::size_t tail = 0;
    Pool<Element> tags;       // start and empty events
    Pool<Element> ends;       // end events: never any attributes
    Pool<std::string> texts;  // text events
    std::vector<Attribute> spare_attributes;  // buffers for longer attribute lists
    Element no_element;  // what events without an element show; never written
    std::string no_text;  // what events without text show; never written
    Queued current = blank();  // the last event delivered
    // The last event's element and text while the pools start over, for a
    // caller that still looks at them after a timeout.
    Element held_element;
    std::string held_text;

    std::size_t open_count = 0;  // open start elements
    // Bindings of all open elements, bindings[0, binding_count), and where
    // each open element's (and a pending empty element's) own ones begin.
    // An end tag is resolved afresh against them: they are the ones its
    // start tag saw.
    std::vector<Binding> bindings;
    std::size_t binding_count = 0;
    std::vector<std::size_t> scopes;
    // The last prefix looked up, while the bindings stay as they were: a
    // part names nearly every element with one or two prefixes, and real
    // ones declare dozens of them on the root.
    std::uint64_t bindings_changed = 0;
    std::uint64_t cached_at = UINT64_MAX;
    std::string cached_prefix;
    const std::string* cached_uri = nullptr;

    ~State() {
        if (parser) XML_ParserFree(parser);
    }

    Queued blank() {
        Queued q;
        q.element = &no_element;
        q.text = &no_text;
        return q;
    }

    bool queue_empty() const { return head == tail; }

    // Everything queued has been delivered: the pools start over, with the
    // last event's buffers traded out of them first.
    void start_over() {
        if (current.element != &no_element) {
            Element& pooled = *current.element;
            std::swap(held_element, pooled);
            current.element = &held_element;
            // End events show no attributes, so none may come back with it.
            while (!pooled.attributes.empty()) {
                spare_attributes.push_back(std::move(pooled.attributes.back()));
                pooled.attributes.pop_back();
            }
        }
        if (current.text != &no_text) {
            std::swap(held_text, *current.text);
            current.text = &held_text;
        }
        head = tail = 0;
        tags.used = ends.used = texts.used = 0;
    }

    void push(const Queued& q) {
        if (tail == queue.size()) {
            queue.push_back(q);
        } else {
            queue[tail] = q;
        }
        ++tail;
    }

    // Pauses expat once the queue is full. Only called right after a tag
    // event is queued, so pausing never splits text that would have been
    // joined into one event; a pause requested while expat still has
    // handlers to call for the same tag (the end of an empty element) just
    // takes effect after them.
    void pause_when_full() {
        if (tail - head >= kQueueEvents) XML_StopParser(parser, XML_TRUE);
    }

    const std::string* lookup(std::string_view prefix) {
        if (cached_at == bindings_changed && cached_prefix == prefix) return cached_uri;
        cached_uri = nullptr;
        for (std::size_t i = binding_count; i-- > 0;) {
            if (bindings[i].prefix == prefix) {
                cached_uri = &bindings[i].uri;
                break;
            }
        }
        cached_prefix.assign(prefix);
        cached_at = bindings_changed;
        return cached_uri;
    }

    void pop_scope() {
        if (scopes.empty()) return;
        if (binding_count != scopes.back()) ++bindings_changed;
        binding_count = scopes.back();
        scopes.pop_back();
    }

    void bind(std::string_view prefix, std::string_view uri) {
        ++bindings_changed;
        if (binding_count == bindings.size()) bindings.emplace_back();
        Binding& b = bindings[binding_count++];
        b.prefix.assign(prefix);
        b.uri.assign(uri);
    }

    void queue_fault(Fault fault) {
        Queued q = blank();
        q.fault = fault;
        push(q);
        stopped = true;
        XML_StopParser(parser, XML_FALSE);
    }

    // Whether the tag just reported ends in "/>" (UTF-8 or UTF-16 input).
    bool tag_is_empty() const {
        XML_Index at = XML_GetCurrentByteIndex(parser);
        int count = XML_GetCurrentByteCount(parser);
        if (at < 0 || count < 2) return false;
        std::size_t end = static_cast<std::size_t>(at) + static_cast<std::size_t>(count);
        if (end > bytes.size()) return false;
        std::string_view tag = bytes.substr(0, end);
        if (tag.ends_with("/>")) return true;
        return tag.ends_with(std::string_view("/\0>\0", 4)) || tag.ends_with(std::string_view("\0/\0>", 4));
    }

    // The namespace of `prefix` into `out` (left empty for an unprefixed
    // name without a default namespace); false when the prefix is unbound.
    bool resolve(std::string_view prefix, std::string& out) {
        if (prefix == "xml") {
            copy_into(out, xml_namespace.data(), xml_namespace.size());
            return true;
        }
        if (const std::string* uri = lookup(prefix)) {
            // A pooled element nearly always held this very namespace the
            // last time round: comparing is cheaper than copying it again.
            if (out != *uri) copy_into(out, uri->data(), uri->size());
            return true;
        }
        out.clear();
        return prefix.empty();
    }

    void on_start(const char* name, const char** atts) {
        if (stopped) return;
        any_element = true;
        Element& e = tags.take();  // only counted as used once queued
        set_name(name, e.name, e.prefix, e.local);
        std::size_t first_binding = binding_count;
        std::size_t declarations = 0;
        std::size_t count = 0;
        for (std::size_t i = 0; atts[i]; i += 2, ++count) {
            if (count == e.attributes.size()) {
                if (spare_attributes.empty()) {
                    e.attributes.emplace_back();
                } else {
                    e.attributes.push_back(std::move(spare_attributes.back()));
                    spare_attributes.pop_back();
                }
            }
            Attribute& a = e.attributes[count];
            set_name(atts[i], a.name, a.prefix, a.local);
            copy_into(a.value, atts[i + 1], std::strlen(atts[i + 1]));
            a.ns.clear();
            if (a.name == "xmlns") {
                ++declarations;
                bind("", a.value);
            } else if (a.prefix == "xmlns") {
                ++declarations;
                bind(a.local, a.value);
            }
        }
        while (e.attributes.size() > count) {
            spare_attributes.push_back(std::move(e.attributes.back()));
            e.attributes.pop_back();
        }
        if (limits.max_namespace_declarations && declarations > limits.max_namespace_declarations) {
            if (binding_count != first_binding) ++bindings_changed;
            binding_count = first_binding;
            queue_fault(Fault::namespace_limit);
            return;
        }
        scopes.push_back(first_binding);
        if (!resolve(e.prefix, e.ns)) {
            queue_fault(Fault::malformed);
            return;
        }
        for (auto& a : e.attributes) {
            if (a.prefix.empty() || a.prefix == "xmlns") continue;
            if (!resolve(a.prefix, a.ns)) {
                queue_fault(Fault::malformed);
                return;
            }
        }
        Queued q = blank();
        q.element = &e;
        if (tag_is_empty()) {
            skip_next_end = true;
            q.kind = EventKind::empty;
            q.depth = open_count;
        } else {
            if (open_count + 1 > limits.max_depth) {
                queue_fault(Fault::depth_limit);
                return;
            }
            q.kind = EventKind::start;
            q.depth = ++open_count;
        }
        ++tags.used;
        push(q);
        pause_when_full();
    }

    // `name` is the end tag's, which expat has matched to its start tag.
    void on_end(const char* name) {
        if (stopped) return;
        if (skip_next_end) {
            pop_scope();
            skip_next_end = false;
            return;
        }
        if (open_count == 0) {
            pop_scope();
            queue_fault(Fault::malformed);
            return;
        }
        Element& e = ends.take();
        ++ends.used;
        set_name(name, e.name, e.prefix, e.local);
        resolve(e.prefix, e.ns);  // bound at the start tag, so bound now
        pop_scope();
        Queued q = blank();
        q.kind = EventKind::end;
        q.element = &e;
        q.depth = --open_count;
        push(q);
        pause_when_full();
    }

    void on_text(const char* s, int len) {
        if (stopped) return;
        if (!queue_empty()) {
            Queued& last = queue[tail - 1];
            if (!last.fault && last.kind == EventKind::text) {
                last.text->append(s, static_cast<std::size_t>(len));
                return;
            }
        }
        std::string& text = texts.take();
        ++texts.used;
        copy_into(text, s, static_cast<std::size_t>(len));
        Queued q = blank();
        q.kind = EventKind::text;
        q.text = &text;
        q.depth = open_count;
        push(q);
    }

    // Parses the next slice of input, filling the queue.
    void feed() {
        XML_Status status;
        bool last;
        if (suspended) {
            suspended = false;
            last = fed == bytes.size();
            status = XML_ResumeParser(parser);
        } else {
            std::size_t n = std::min(kFeedBytes, bytes.size() - fed);
            last = fed + n == bytes.size();
            status = XML_Parse(parser, bytes.data() + fed, static_cast<int>(n), last ? XML_TRUE : XML_FALSE);
            fed += n;
        }
        if (status == XML_STATUS_SUSPENDED) {
            suspended = true;
            return;
        }
        if (status == XML_STATUS_OK) {
            if (last) finished = true;
            return;
        }
        if (stopped) return;  // a handler queued its own fault
        XML_Error code = XML_GetErrorCode(parser);
        if (code == XML_ERROR_NO_ELEMENTS && !any_element) {
            finished = true;  // no element at all: the caller decides what that means
            return;
        }
        Queued q = blank();
        q.fault = code == XML_ERROR_UNDEFINED_ENTITY ? Fault::unknown_entity : Fault::malformed;
        push(q);
        stopped = true;
    }
};

namespace {

void XMLCALL start_handler(void* data, const XML_Char* name, const XML_Char** atts) {
    static_cast<Reader::State*>(data)->on_start(name, atts);
}
void XMLCALL end_handler(void* data, const XML_Char* name) { static_cast<Reader::State*>(data)->on_end(name); }
void XMLCALL text_handler(void* data, const XML_Char* s, int len) {
    static_cast<Reader::State*>(data)->on_text(s, len);
}
void XMLCALL doctype_handler(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<Reader::State*>(data)->queue_fault(Fault::doctype);
}
void XMLCALL entity_declaration_handler(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                        const XML_Char*, const XML_Char*, const XML_Char*) {
    static_cast<Reader::State*>(data)->queue_fault(Fault::doctype);
}

}  // namespace

Reader::Reader(std::string_view bytes, Limits limits) : state_(std::make_unique<State>()) {
    state_->bytes = bytes;
    state_->limits = limits;
    if (state_->limits.deadline_every == 0) state_->limits.deadline_every = 1;
    // A named encoding overrides the document's own declaration.
    state_->parser = XML_ParserCreate(state_->limits.converted_to_utf8 ? "UTF-8" : nullptr);
    if (!state_->parser) {
        state_->final_fault = Fault::malformed;
        return;
    }
    XML_SetUserData(state_->parser, state_.get());
    XML_SetElementHandler(state_->parser, start_handler, end_handler);
    XML_SetCharacterDataHandler(state_->parser, text_handler);
    XML_SetStartDoctypeDeclHandler(state_->parser, doctype_handler);
    XML_SetEntityDeclHandler(state_->parser, entity_declaration_handler);
    XML_SetParamEntityParsing(state_->parser, XML_PARAM_ENTITY_PARSING_NEVER);
}

Reader::~Reader() = default;

std::expected<EventKind, Fault> Reader::next() {
    State& s = *state_;
    if (s.final_fault) return std::unexpected(*s.final_fault);
    if (s.queue_empty()) {
        s.start_over();
        while (s.queue_empty() && !s.finished && !s.stopped) s.feed();
    }
    if (s.limits.deadline && s.delivered % s.limits.deadline_every == 0 &&
        std::chrono::steady_clock::now() >= *s.limits.deadline) {
        s.final_fault = Fault::timeout;
        return std::unexpected(Fault::timeout);
    }
    ++s.delivered;
    if (s.queue_empty()) {
        // Stopped without a queued fault cannot happen; finished is the end.
        s.current = s.blank();
        return EventKind::end_of_input;
    }
    s.current = s.queue[s.head++];
    if (s.current.fault) {
        s.final_fault = s.current.fault;
        return std::unexpected(*s.final_fault);
    }
    return s.current.kind;
}

const Element& Reader::element() const { return *state_->current.element; }
const std::string& Reader::text() const { return *state_->current.text; }
std::size_t Reader::depth() const { return state_->current.depth; }

}  // namespace kavri::xml_pull
