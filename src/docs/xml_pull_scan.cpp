// The copy-free way through a part: expat's callbacks go straight to the
// caller's handler with views of expat's own buffers. The guards and the
// namespace rules are those of the pull reader, event for event.
#include <expat.h>

#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "docs/xml_pull.hpp"

namespace kavri::xml_pull {
namespace {

constexpr std::size_t kFeedBytes = 64 * 1024;

const char* const no_attributes[] = {nullptr};

// `name` split at its first colon, in one pass: names are short, and two
// library calls (length, then the colon) cost more than the loop.
void split_name(const char* name, std::string_view& whole, std::string_view& prefix, std::string_view& local) {
    const char* colon = nullptr;
    const char* p = name;
    for (; *p; ++p)
        if (*p == ':' && !colon) colon = p;
    whole = {name, static_cast<std::size_t>(p - name)};
    if (colon) {
        prefix = {name, static_cast<std::size_t>(colon - name)};
        local = {colon + 1, static_cast<std::size_t>(p - colon - 1)};
    } else {
        prefix = {};
        local = whole;
    }
}

// Whether a NUL-terminated name is exactly `want`.
bool name_is(const char* name, std::string_view want) {
    for (char c : want)
        if (*name++ != c) return false;
    return *name == '\0';
}

// One namespace binding and the handler's kind for its name; prefix "" is
// the default namespace.
struct Binding {
    std::string prefix;
    std::string uri;
    int kind = 0;
};

// What a thread keeps from one scan to the next. A presentation is hundreds
// of small parts, and building a parser for each (its buffers, its pools and
// a hash salt from the kernel) cost more than parsing some of them: the
// parser is reset instead, and the binding storage reused.
struct Workspace {
    XML_Parser parser = nullptr;
    std::vector<Binding> bindings;
    std::vector<std::size_t> scopes;
    std::string cached_prefix;
    // The salt of expat's name hashing, drawn once per thread: still unknown
    // to whoever wrote the part, without a system call for every parser.
    unsigned long salt = 0;
    bool in_use = false;

    Workspace() {
        try {
            std::random_device device;
            salt = (static_cast<unsigned long>(device()) << 32) ^ device();
        } catch (...) {
            salt = 0;  // expat then draws its own for every parser
        }
    }
    ~Workspace() {
        if (parser) XML_ParserFree(parser);
    }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    // A parser in its first state for the given encoding (null: the
    // document's own).
    XML_Parser fresh_parser(const char* encoding) {
        if (parser && !XML_ParserReset(parser, encoding)) {
            XML_ParserFree(parser);
            parser = nullptr;
        }
        if (!parser) parser = XML_ParserCreate(encoding);
        if (parser && salt) XML_SetHashSalt(parser, salt);
        return parser;
    }
};

struct Scanner {
    std::string_view bytes;
    Limits limits;
    Handler& handler;
    Workspace& ws;
    XML_Parser parser = nullptr;

    bool any_element = false;
    bool skip_next_end = false;
    bool done = false;  // a fault, a handler's stop or a timeout ended the scan
    std::optional<Fault> fault;
    std::uint32_t until_check = 0;  // events before the deadline is next tested

    std::size_t open_count = 0;
    // Bindings of the open elements, as in the pull reader: an end tag is
    // resolved against the ones its start tag saw.
    std::vector<Binding>& bindings;
    std::size_t binding_count = 0;
    std::vector<std::size_t>& scopes;
    // The last prefix looked up, while the bindings stay as they were.
    std::uint64_t bindings_changed = 0;
    std::uint64_t cached_at = UINT64_MAX;
    std::string& cached_prefix;
    const Binding* cached = nullptr;

    int xml_kind = 0;   // the kind of the namespace "xml" is bound to
    int none_kind = 0;  // the kind of no namespace at all

    Scanner(std::string_view b, const Limits& l, Handler& h, Workspace& w)
        : bytes(b), limits(l), handler(h), ws(w), bindings(w.bindings), scopes(w.scopes), cached_prefix(w.cached_prefix) {
        scopes.clear();
        // Kinds are the handler's: a binding left by another scan is asked again.
        for (auto& b : bindings) b.uri.clear();
    }

    void stop(std::optional<Fault> why) {
        done = true;
        fault = why;
        XML_StopParser(parser, XML_FALSE);
    }

    // The deadline before every n-th event, the first one included; counted
    // down, as a division for every event showed in profiles.
    bool out_of_time() {
        if (!limits.deadline) return false;
        if (until_check == 0) {
            if (std::chrono::steady_clock::now() >= *limits.deadline) {
                stop(Fault::timeout);
                return true;
            }
            until_check = limits.deadline_every;
        }
        --until_check;
        return false;
    }

    const Binding* lookup(std::string_view prefix) {
        if (cached_at == bindings_changed && cached_prefix == prefix) return cached;
        cached = nullptr;
        for (std::size_t i = binding_count; i-- > 0;) {
            if (bindings[i].prefix == prefix) {
                cached = &bindings[i];
                break;
            }
        }
        cached_prefix.assign(prefix);
        cached_at = bindings_changed;
        return cached;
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
        // A part binds the same few names on every element that declares
        // any, so the kind is only asked for again when the name changed.
        if (b.uri != uri || b.uri.empty()) {
            b.uri.assign(uri);
            b.kind = handler.namespace_kind(uri);
        }
        b.prefix.assign(prefix);
    }

    // The namespace of `prefix` into the tag; false when it is unbound.
    bool resolve(std::string_view prefix, Tag& tag) {
        if (prefix == "xml") {
            tag.ns = xml_namespace;
            tag.ns_kind = xml_kind;
            return true;
        }
        if (const Binding* b = lookup(prefix)) {
            tag.ns = b->uri;
            tag.ns_kind = b->kind;
            return true;
        }
        tag.ns = {};
        tag.ns_kind = none_kind;
        return prefix.empty();
    }

    bool bound(std::string_view prefix) { return prefix == "xml" || lookup(prefix) != nullptr; }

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
        if (done || out_of_time()) return;
        any_element = true;
        Tag tag;
        split_name(name, tag.name, tag.prefix, tag.local);
        tag.attributes = atts;
        tag.scope = this;
        std::size_t first_binding = binding_count;
        std::size_t declarations = 0;
        bool prefixed_attribute = false;
        for (std::size_t i = 0; atts[i]; i += 2) {
            std::string_view whole, prefix, local;
            split_name(atts[i], whole, prefix, local);
            if (whole == "xmlns") {
                ++declarations;
                bind({}, atts[i + 1]);
            } else if (prefix == "xmlns") {
                ++declarations;
                bind(local, atts[i + 1]);
            } else if (!prefix.empty()) {
                prefixed_attribute = true;
            }
        }
        tag.namespace_declarations = declarations;
        if (limits.max_namespace_declarations && declarations > limits.max_namespace_declarations) {
            if (binding_count != first_binding) ++bindings_changed;
            binding_count = first_binding;
            stop(Fault::namespace_limit);
            return;
        }
        scopes.push_back(first_binding);
        if (!resolve(tag.prefix, tag)) {
            stop(Fault::malformed);
            return;
        }
        if (prefixed_attribute) {
            for (std::size_t i = 0; atts[i]; i += 2) {
                std::string_view whole, prefix, local;
                split_name(atts[i], whole, prefix, local);
                if (prefix.empty() || prefix == "xmlns") continue;
                if (!bound(prefix)) {
                    stop(Fault::malformed);
                    return;
                }
            }
        }
        bool keep_going;
        if (tag_is_empty()) {
            skip_next_end = true;
            tag.depth = open_count;
            keep_going = handler.on_empty(tag);
        } else {
            if (open_count + 1 > limits.max_depth) {
                stop(Fault::depth_limit);
                return;
            }
            tag.depth = ++open_count;
            keep_going = handler.on_start(tag);
        }
        if (!keep_going) stop(std::nullopt);
    }

    void on_end(const char* name) {
        if (done) return;
        if (skip_next_end) {
            pop_scope();
            skip_next_end = false;
            return;
        }
        if (out_of_time()) return;
        if (open_count == 0) {
            pop_scope();
            stop(Fault::malformed);
            return;
        }
        Tag tag;
        split_name(name, tag.name, tag.prefix, tag.local);
        tag.attributes = no_attributes;
        tag.scope = this;
        resolve(tag.prefix, tag);  // bound at the start tag, so bound now
        pop_scope();
        tag.depth = --open_count;
        if (!handler.on_end(tag)) stop(std::nullopt);
    }

    void on_text(const char* s, int len) {
        if (done || out_of_time()) return;
        if (!handler.on_text({s, static_cast<std::size_t>(len)})) stop(std::nullopt);
    }

    std::expected<ScanEnd, Fault> run() {
        if (limits.deadline_every == 0) limits.deadline_every = 1;
        // A named encoding overrides the document's own declaration.
        parser = ws.fresh_parser(limits.converted_to_utf8 ? "UTF-8" : nullptr);
        if (!parser) return std::unexpected(Fault::malformed);
        xml_kind = handler.namespace_kind(xml_namespace);
        none_kind = handler.namespace_kind({});
        XML_SetUserData(parser, this);
        XML_SetElementHandler(
            parser,
            [](void* data, const XML_Char* name, const XML_Char** atts) {
                static_cast<Scanner*>(data)->on_start(name, atts);
            },
            [](void* data, const XML_Char* name) { static_cast<Scanner*>(data)->on_end(name); });
        XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* s, int len) {
            static_cast<Scanner*>(data)->on_text(s, len);
        });
        XML_SetStartDoctypeDeclHandler(parser, [](void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
            auto* self = static_cast<Scanner*>(data);
            if (!self->done) self->stop(Fault::doctype);
        });
        XML_SetEntityDeclHandler(parser, [](void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                            const XML_Char*, const XML_Char*, const XML_Char*) {
            auto* self = static_cast<Scanner*>(data);
            if (!self->done) self->stop(Fault::doctype);
        });
        XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);

        // The first event's deadline test, even for a part without events.
        if (limits.deadline && std::chrono::steady_clock::now() >= *limits.deadline)
            return std::unexpected(Fault::timeout);
        std::size_t fed = 0;
        do {
            std::size_t n = std::min(kFeedBytes, bytes.size() - fed);
            bool last = fed + n == bytes.size();
            XML_Status status =
                XML_Parse(parser, bytes.data() + fed, static_cast<int>(n), last ? XML_TRUE : XML_FALSE);
            fed += n;
            if (done) {
                if (fault) return std::unexpected(*fault);
                return ScanEnd::stopped;
            }
            if (status != XML_STATUS_OK) {
                XML_Error code = XML_GetErrorCode(parser);
                if (code == XML_ERROR_NO_ELEMENTS && !any_element) return ScanEnd::finished;
                return std::unexpected(code == XML_ERROR_UNDEFINED_ENTITY ? Fault::unknown_entity : Fault::malformed);
            }
        } while (fed < bytes.size());
        return ScanEnd::finished;
    }
};

}  // namespace

std::optional<std::string_view> Tag::attribute(std::string_view qualified_name) const {
    for (std::size_t i = 0; attributes[i]; i += 2) {
        if (name_is(attributes[i], qualified_name)) return std::string_view(attributes[i + 1]);
    }
    return std::nullopt;
}

AttributeView Tag::attribute_at(std::size_t i) const {
    AttributeView a;
    split_name(attributes[2 * i], a.name, a.prefix, a.local);
    a.value = attributes[2 * i + 1];
    return a;
}

int Tag::prefix_kind(std::string_view prefix) const {
    auto* scanner = static_cast<Scanner*>(scope);
    Tag probe;
    scanner->resolve(prefix, probe);
    return probe.ns_kind;
}

std::expected<ScanEnd, Fault> scan(std::string_view bytes, const Limits& limits, Handler& handler) {
    thread_local Workspace kept;
    // A scan started from inside a handler gets a workspace of its own.
    std::optional<Workspace> own;
    Workspace& ws = kept.in_use ? own.emplace() : kept;
    ws.in_use = true;
    Scanner scanner(bytes, limits, handler, ws);
    auto end = scanner.run();
    ws.in_use = false;
    return end;
}

}  // namespace kavri::xml_pull
