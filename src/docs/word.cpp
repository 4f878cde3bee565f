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

// A toggle's "val" is off only as "false", "off" or "0", as written.
bool toggle_value(std::string_view v) { return !(v == "false" || v == "off" || v == "0"); }

// The first attribute whose local name is "val" decides; none means on.
bool toggle_is_on(const xml_pull::Tag& e) {
    for (std::size_t i = 0; e.attributes[i]; i += 2) {
        std::string_view name = e.attributes[i];
        auto colon = name.find(':');
        std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
        if (local == "val") return toggle_value(e.attributes[i + 1]);
    }
    return true;
}

bool is_root_name(std::string_view local) {
    static constexpr std::array<std::string_view, 5> roots{"document", "footnotes", "endnotes", "hdr", "ftr"};
    for (auto r : roots)
        if (local == r) return true;
    return false;
}

// Reads one part straight from the scanner's callbacks: names are matched
// in place and kept text goes directly into the result.
struct WordReader final : xml_pull::Handler {
    enum Kind { other = 0, word = 1 };

    bool root_seen = false;
    bool capturing = false;
    bool hidden = false;  // the current run is hidden
    bool deleted = false;
    std::size_t deletion_depth = 0;
    std::size_t cell_depth = 0;
    std::string text;
    std::string_view error;  // the slug that ended the scan

    bool silent() const { return deleted || hidden; }

    bool stop(std::string_view slug) {
        error = slug;
        return false;
    }
    // After every event, as the text only grows.
    bool within_limit() { return text.size() > max_text ? stop("text_too_large") : true; }

    int namespace_kind(std::string_view uri) override { return is_word_namespace(uri) ? word : other; }

    bool on_start(const xml_pull::Tag& e) override {
        std::size_t depth_before = e.depth - 1;
        if (depth_before == 0) {
            if (root_seen || e.ns_kind != word || !is_root_name(e.local)) return stop("unsupported_word_structure");
            root_seen = true;
        }
        if (e.ns_kind != word) return within_limit();
        std::string_view local = e.local;
        if (local == "t") {
            capturing = !silent();
        } else if (local == "r") {
            hidden = false;
        } else if (local == "tc") {
            ++cell_depth;
        } else if (local == "del" || local == "moveFrom") {
            if (!deleted) {
                deleted = true;
                deletion_depth = e.depth;
            }
        } else if (local == "vanish" || local == "webHidden") {
            hidden = toggle_is_on(e);
        } else if (local == "altChunk") {
            return stop("unsupported_embedded_content");
        }
        return within_limit();
    }

    // An empty element is never accepted as the top element: a part that
    // is only "<w:document/>" ends without a root, malformed.
    bool on_empty(const xml_pull::Tag& e) override {
        if (e.ns_kind != word) return within_limit();
        std::string_view local = e.local;
        if (local == "tab") {
            if (!silent()) text += '\t';
        } else if (local == "br" || local == "cr") {
            if (!silent()) text += '\n';
        } else if (local == "vanish" || local == "webHidden") {
            hidden = toggle_is_on(e);
        } else if (local == "altChunk") {
            return stop("unsupported_embedded_content");
        }
        return within_limit();
    }

    bool on_end(const xml_pull::Tag& e) override {
        std::size_t depth_before = e.depth + 1;
        if (e.ns_kind == word) {
            std::string_view local = e.local;
            if (local == "p") {
                text += cell_depth > 0 ? ' ' : '\n';
            } else if (local == "t") {
                capturing = false;
            } else if (local == "tr") {
                text += '\n';
            } else if (local == "tc") {
                text += '\t';
                if (cell_depth > 0) --cell_depth;
            }
        }
        if (deleted && deletion_depth == depth_before) deleted = false;
        return within_limit();
    }

    bool on_text(std::string_view piece) override {
        if (capturing) text += piece;
        return within_limit();
    }
};

}  // namespace

Result<bool> read_toggle(const xml_pull::Element& element) {
    for (const auto& attribute : element.attributes) {
        if (attribute.local == "val") return toggle_value(attribute.value);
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
    WordReader reader;
    // The text is never longer than the part's own bytes plus one over the
    // limit: room for it once spares copying it at each doubling.
    reader.text.reserve(std::min(decoded->size(), max_text + 1));
    auto end = xml_pull::scan(*decoded, limits, reader);
    if (!end) return fail(xml_pull::fault_slug(end.error()));
    if (*end == xml_pull::ScanEnd::stopped) return fail(reader.error);
    if (!reader.root_seen) return fail("malformed_xml");
    return std::move(reader.text);
}

}  // namespace kavri::document
