#include "docs/xml_pull.hpp"

#include <expat.h>

#include <utility>

namespace kavri::xml_pull {
namespace {

constexpr std::size_t kFeedBytes = 64 * 1024;

void split_name(std::string_view name, std::string& prefix, std::string& local) {
    auto colon = name.find(':');
    if (colon == std::string_view::npos) {
        prefix.clear();
        local.assign(name);
    } else {
        prefix.assign(name.substr(0, colon));
        local.assign(name.substr(colon + 1));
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

struct Reader::State {
    struct Queued {
        EventKind kind = EventKind::end_of_input;
        std::optional<Fault> fault;
        Element element;
        std::string text;
        std::size_t depth = 0;
    };

    std::string_view bytes;
    Limits limits;
    XML_Parser parser = nullptr;
    std::size_t fed = 0;
    bool finished = false;  // every byte fed and parsed without error
    bool any_element = false;
    bool skip_next_end = false;
    bool stopped = false;  // a handler queued a fault and stopped expat
    std::optional<Fault> final_fault;
    std::uint64_t delivered = 0;

    std::deque<Queued> queue;
    Queued current;
    std::vector<Element> open;  // open start elements, name and namespace only
    // Namespace bindings per element (prefix "" is the default namespace),
    // pushed on every start tag and popped on its end.
    std::vector<std::vector<std::pair<std::string, std::string>>> scopes;

    ~State() {
        if (parser) XML_ParserFree(parser);
    }

    const std::string* lookup(std::string_view prefix) const {
        for (auto frame = scopes.rbegin(); frame != scopes.rend(); ++frame) {
            for (auto it = frame->rbegin(); it != frame->rend(); ++it) {
                if (it->first == prefix) return &it->second;
            }
        }
        return nullptr;
    }

    void queue_fault(Fault fault) {
        Queued q;
        q.fault = fault;
        queue.push_back(std::move(q));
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

    void on_start(const char* name, const char** atts) {
        if (stopped) return;
        any_element = true;
        Queued q;
        Element& e = q.element;
        e.name = name;
        split_name(e.name, e.prefix, e.local);
        std::vector<std::pair<std::string, std::string>> frame;
        std::size_t declarations = 0;
        for (std::size_t i = 0; atts[i]; i += 2) {
            Attribute a;
            a.name = atts[i];
            a.value = atts[i + 1];
            split_name(a.name, a.prefix, a.local);
            if (a.name == "xmlns") {
                ++declarations;
                frame.emplace_back("", a.value);
            } else if (a.prefix == "xmlns") {
                ++declarations;
                frame.emplace_back(a.local, a.value);
            }
            e.attributes.push_back(std::move(a));
        }
        if (limits.max_namespace_declarations && declarations > limits.max_namespace_declarations) {
            queue_fault(Fault::namespace_limit);
            return;
        }
        scopes.push_back(std::move(frame));
        auto resolve = [&](const std::string& prefix, std::string& out) {
            if (prefix == "xml") {
                out = xml_namespace;
                return true;
            }
            const std::string* uri = lookup(prefix);
            if (uri) {
                out = *uri;
                return true;
            }
            return prefix.empty();  // no default namespace: none
        };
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
        if (tag_is_empty()) {
            skip_next_end = true;
            q.kind = EventKind::empty;
            q.depth = open.size();
            queue.push_back(std::move(q));
            return;
        }
        if (open.size() + 1 > limits.max_depth) {
            queue_fault(Fault::depth_limit);
            return;
        }
        Element shell;
        shell.name = e.name;
        shell.prefix = e.prefix;
        shell.local = e.local;
        shell.ns = e.ns;
        open.push_back(std::move(shell));
        q.kind = EventKind::start;
        q.depth = open.size();
        queue.push_back(std::move(q));
    }

    void on_end() {
        if (stopped) return;
        if (!scopes.empty()) scopes.pop_back();
        if (skip_next_end) {
            skip_next_end = false;
            return;
        }
        if (open.empty()) {
            queue_fault(Fault::malformed);
            return;
        }
        Queued q;
        q.kind = EventKind::end;
        q.element = std::move(open.back());
        open.pop_back();
        q.depth = open.size();
        queue.push_back(std::move(q));
    }

    void on_text(const char* s, int len) {
        if (stopped) return;
        if (!queue.empty() && !queue.back().fault && queue.back().kind == EventKind::text) {
            queue.back().text.append(s, static_cast<std::size_t>(len));
            return;
        }
        Queued q;
        q.kind = EventKind::text;
        q.text.assign(s, static_cast<std::size_t>(len));
        q.depth = open.size();
        queue.push_back(std::move(q));
    }

    // Parses the next slice of input, filling the queue.
    void feed() {
        std::size_t n = std::min(kFeedBytes, bytes.size() - fed);
        bool last = fed + n == bytes.size();
        XML_Status status = XML_Parse(parser, bytes.data() + fed, static_cast<int>(n), last ? XML_TRUE : XML_FALSE);
        fed += n;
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
        Queued q;
        q.fault = code == XML_ERROR_UNDEFINED_ENTITY ? Fault::unknown_entity : Fault::malformed;
        queue.push_back(std::move(q));
        stopped = true;
    }
};

namespace {

void XMLCALL start_handler(void* data, const XML_Char* name, const XML_Char** atts) {
    static_cast<Reader::State*>(data)->on_start(name, atts);
}
void XMLCALL end_handler(void* data, const XML_Char*) { static_cast<Reader::State*>(data)->on_end(); }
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
    state_->parser = XML_ParserCreate(nullptr);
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
    while (s.queue.empty() && !s.finished && !s.stopped) s.feed();
    if (s.limits.deadline && s.delivered % s.limits.deadline_every == 0 &&
        std::chrono::steady_clock::now() >= *s.limits.deadline) {
        s.final_fault = Fault::timeout;
        return std::unexpected(Fault::timeout);
    }
    ++s.delivered;
    if (s.queue.empty()) {
        // Stopped without a queued fault cannot happen; finished is the end.
        s.current = State::Queued{};
        s.current.kind = EventKind::end_of_input;
        return EventKind::end_of_input;
    }
    s.current = std::move(s.queue.front());
    s.queue.pop_front();
    if (s.current.fault) {
        s.final_fault = s.current.fault;
        return std::unexpected(*s.final_fault);
    }
    return s.current.kind;
}

const Element& Reader::element() const { return state_->current.element; }
const std::string& Reader::text() const { return state_->current.text; }
std::size_t Reader::depth() const { return state_->current.depth; }

}  // namespace kavri::xml_pull
