#include "docs/word.hpp"

#include <array>

#include "docs/document_text.hpp"

namespace kavri::document {
namespace {

constexpr std::size_t max_depth = 128;
constexpr std::size_t max_text = 4 * 1024 * 1024;

// The WordprocessingML main namespace, transitional and strict.
bool is_word_namespace(std::string_view ns) {
    return ns == "http://schemas.openxmlformats.org/wordprocessingml/2006/main" ||
           ns == "http://purl.oclc.org/ooxml/wordprocessingml/main";
}

bool is_root_name(std::string_view local) {
    static constexpr std::array<std::string_view, 5> roots{"document", "footnotes", "endnotes", "hdr", "ftr"};
    for (auto r : roots)
        if (local == r) return true;
    return false;
}

struct WordState {
    bool root_seen = false;
    bool capturing = false;
    bool hidden = false;
    bool deleted = false;
    std::size_t deletion_depth = 0;
    std::size_t cell_depth = 0;
    std::string text;

    bool silent() const { return deleted || hidden; }
};

Status on_start(WordState& s, const xml_pull::Element& e, std::size_t depth_before) {
    if (depth_before == 0) {
        if (s.root_seen || !is_word_namespace(e.ns) || !is_root_name(e.local))
            return fail("unsupported_word_structure");
        s.root_seen = true;
    }
    if (!is_word_namespace(e.ns)) return {};
    std::string_view local = e.local;
    if (local == "t") {
        s.capturing = !s.silent();
    } else if (local == "r") {
        s.hidden = false;
    } else if (local == "tc") {
        ++s.cell_depth;
    } else if (local == "del" || local == "moveFrom") {
        if (!s.deleted) {
            s.deleted = true;
            s.deletion_depth = depth_before + 1;
        }
    } else if (local == "vanish" || local == "webHidden") {
        auto on = read_toggle(e);
        if (!on) return std::unexpected(on.error());
        s.hidden = *on;
    } else if (local == "altChunk") {
        return fail("unsupported_embedded_content");
    }
    return {};
}

Status on_empty(WordState& s, const xml_pull::Element& e) {
    if (!is_word_namespace(e.ns)) return {};
    std::string_view local = e.local;
    if (local == "tab") {
        if (!s.silent()) s.text += '\t';
    } else if (local == "br" || local == "cr") {
        if (!s.silent()) s.text += '\n';
    } else if (local == "vanish" || local == "webHidden") {
        auto on = read_toggle(e);
        if (!on) return std::unexpected(on.error());
        s.hidden = *on;
    } else if (local == "altChunk") {
        return fail("unsupported_embedded_content");
    }
    return {};
}

void on_end(WordState& s, const xml_pull::Element& e, std::size_t depth_before) {
    if (is_word_namespace(e.ns)) {
        std::string_view local = e.local;
        if (local == "p") {
            s.text += s.cell_depth > 0 ? ' ' : '\n';
        } else if (local == "t") {
            s.capturing = false;
        } else if (local == "tr") {
            s.text += '\n';
        } else if (local == "tc") {
            s.text += '\t';
            if (s.cell_depth > 0) --s.cell_depth;
        }
    }
    if (s.deleted && s.deletion_depth == depth_before) s.deleted = false;
}

}  // namespace

Result<bool> read_toggle(const xml_pull::Element& element) {
    for (const auto& attribute : element.attributes) {
        if (attribute.local != "val") continue;
        const std::string& v = attribute.value;
        return !(v == "false" || v == "off" || v == "0");
    }
    return true;
}

Result<std::string> read_word_body(std::string_view bytes) {
    std::string storage;
    auto decoded = decode_text_view(bytes, storage);
    if (!decoded) return std::unexpected(decoded.error());

    xml_pull::Limits limits;
    limits.max_depth = max_depth;
    limits.converted_to_utf8 = true;
    xml_pull::Reader reader(*decoded, limits);
    WordState s;
    for (;;) {
        auto event = reader.next();
        if (!event) return fail(xml_pull::fault_slug(event.error()));
        switch (*event) {
        case xml_pull::EventKind::start:
            if (auto ok = on_start(s, reader.element(), reader.depth() - 1); !ok) return std::unexpected(ok.error());
            break;
        case xml_pull::EventKind::empty:
            // An empty element is never accepted as the top element: a part
            // that is only "<w:document/>" ends without a root, malformed.
            if (auto ok = on_empty(s, reader.element()); !ok) return std::unexpected(ok.error());
            break;
        case xml_pull::EventKind::end:
            on_end(s, reader.element(), reader.depth() + 1);
            break;
        case xml_pull::EventKind::text:
            if (s.capturing) s.text += reader.text();
            break;
        case xml_pull::EventKind::end_of_input:
            if (!s.root_seen || reader.depth() != 0) return fail("malformed_xml");
            return std::move(s.text);
        }
        if (s.text.size() > max_text) return fail("text_too_large");
    }
}

}  // namespace kavri::document
