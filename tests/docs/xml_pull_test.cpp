#include "docs/xml_pull.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kavri::xml_pull {
namespace {

// Every event as one short word, or the fault's slug at the end.
std::string trace(std::string_view xml, Limits limits = {}) {
    Reader reader(xml, limits);
    std::string out;
    for (;;) {
        auto kind = reader.next();
        if (!kind) return out + "!" + std::string(fault_slug(kind.error()));
        switch (*kind) {
        case EventKind::start: out += "<" + reader.element().local + "@" + std::to_string(reader.depth()) + " "; break;
        case EventKind::empty: out += "<" + reader.element().local + "/ "; break;
        case EventKind::end: out += "</" + reader.element().local + " "; break;
        case EventKind::text: out += "'" + reader.text() + "' "; break;
        case EventKind::end_of_input: return out + "$";
        }
    }
}

Limits with_depth(std::size_t depth) {
    Limits l;
    l.max_depth = depth;
    return l;
}
Limits with_namespaces(std::size_t n) {
    Limits l;
    l.max_namespace_declarations = n;
    return l;
}
Limits with_deadline(Deadline d) {
    Limits l;
    l.deadline = d;
    return l;
}

std::string nested(int depth, bool innermost_empty = false) {
    std::string xml;
    for (int i = 0; i < depth; ++i) xml += "<a>";
    if (innermost_empty) xml += "<b/>";
    for (int i = 0; i < depth; ++i) xml += "</a>";
    return xml;
}

TEST(XmlPull, EventsInOrder) {
    EXPECT_EQ(trace("<?xml version=\"1.0\"?><r><x a=\"1\"/>hi &amp; &#233;&#xE9;<![CDATA[<c>]]><y></y></r>"),
              "<r@1 <x/ 'hi & éé<c>' <y@2 </y </r $");
    EXPECT_EQ(trace("<r>a\r\nb\rc</r>"), "<r@1 'a\nb\nc' </r $");
    EXPECT_EQ(trace("<r><!-- note --><?pi x?></r>"), "<r@1 </r $");
    EXPECT_EQ(trace(""), "$");
    EXPECT_EQ(trace("<?xml version=\"1.0\"?>"), "$");
}

TEST(XmlPull, RefusesHostileInput) {
    std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]><r>&b;</r>";
    EXPECT_EQ(trace(laughs), "!xml_dtd_forbidden");
    EXPECT_EQ(trace("<r>before<!DOCTYPE x></r>"), "<r@1 'before' !malformed_xml");
    EXPECT_EQ(trace("<r>&nbsp;</r>"), "<r@1 !xml_entity_unsupported");
    EXPECT_EQ(trace("<r a=\"&nbsp;\"/>"), "!xml_entity_unsupported");
    EXPECT_EQ(trace("<r>&#xZZ;</r>"), "<r@1 !malformed_xml");
    EXPECT_EQ(trace("<r><a></b></r>"), "<r@1 <a@2 !malformed_xml");
    EXPECT_EQ(trace("<r><a>"), "<r@1 <a@2 !malformed_xml");
    EXPECT_EQ(trace("<r/><s/>"), "<r/ !malformed_xml");
    EXPECT_EQ(trace("<p:r/>"), "!malformed_xml");  // unbound prefix
    EXPECT_EQ(trace("plain text"), "!malformed_xml");
}

TEST(XmlPull, DepthGuard) {
    EXPECT_EQ(trace(nested(128)).substr(trace(nested(128)).size() - 1), "$");
    EXPECT_TRUE(trace(nested(129)).ends_with("!xml_depth_limit"));
    EXPECT_TRUE(trace(nested(128, true)).ends_with("$"));  // an empty element opens nothing
    EXPECT_TRUE(trace(nested(3), with_depth(2)).ends_with("!xml_depth_limit"));
}

TEST(XmlPull, NamespaceGuardAndResolution) {
    std::string many = "<r";
    for (int i = 0; i < 65; ++i) many += " xmlns:n" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
    std::string at_limit = many.substr(0, many.rfind(" xmlns:")) + "/>";
    many += "/>";
    EXPECT_EQ(trace(many, with_namespaces(64)), "!xml_namespace_limit");
    EXPECT_EQ(trace(at_limit, with_namespaces(64)), "<r/ $");
    EXPECT_EQ(trace(many), "<r/ $");  // not limited unless asked

    Reader reader("<w:doc xmlns:w=\"urn:w\" xmlns=\"urn:d\"><plain r:id=\"7\" xmlns:r=\"urn:r\" xml:space=\"p\" v=\"1\"/>"
                  "<w:body xmlns:w=\"urn:inner\"/></w:doc>");
    ASSERT_EQ(reader.next(), EventKind::start);
    EXPECT_EQ(reader.element().ns, "urn:w");
    EXPECT_EQ(reader.element().local, "doc");
    EXPECT_EQ(reader.element().attributes.size(), 2u);  // declarations stay visible
    ASSERT_EQ(reader.next(), EventKind::empty);
    const Element& plain = reader.element();
    EXPECT_EQ(plain.ns, "urn:d");
    ASSERT_EQ(plain.attributes.size(), 4u);
    EXPECT_EQ(plain.attributes[0].local, "id");
    EXPECT_EQ(plain.attributes[0].ns, "urn:r");
    EXPECT_EQ(plain.attributes[2].ns, xml_namespace);
    EXPECT_EQ(plain.attributes[3].ns, "");  // unprefixed attributes have no namespace
    ASSERT_EQ(reader.next(), EventKind::empty);
    EXPECT_EQ(reader.element().ns, "urn:inner");
    ASSERT_EQ(reader.next(), EventKind::end);
    EXPECT_EQ(reader.element().ns, "urn:w");
}

// Events come out of reused storage: nothing from an earlier event may show
// through, and a prefix bound anew on each sibling resolves to its own URI.
TEST(XmlPull, EveryEventStandsOnItsOwn) {
    constexpr int rounds = 3000;
    std::string xml = "<r xmlns:p=\"urn:outer\">";
    for (int i = 0; i < rounds; ++i) {
        std::string ns = "urn:" + std::to_string(i % 3);
        xml += "<p:a xmlns:p=\"" + ns + "\" k=\"" + std::to_string(i) + "\" p:x=\"v\"><p:b/>t" + std::to_string(i) +
               "</p:a><c/>";
        if (i % 7 == 0) xml += "<p:d>" + std::string(i % 50, 'x') + "</p:d>";
        if (i % 5 == 0) xml += "<e z=\"1\"></e>";
    }
    xml += "</r>";
    Reader reader(xml);
    auto expect = [&](EventKind kind, std::string_view local, std::string_view ns, std::size_t attributes) {
        auto event = reader.next();
        ASSERT_TRUE(event);
        ASSERT_EQ(*event, kind);
        EXPECT_EQ(reader.element().local, local);
        EXPECT_EQ(reader.element().ns, ns);
        ASSERT_EQ(reader.element().attributes.size(), attributes);
        if (kind != EventKind::text) {
            EXPECT_EQ(reader.text(), "");
        }
    };
    expect(EventKind::start, "r", "", 1);
    for (int i = 0; i < rounds; ++i) {
        std::string ns = "urn:" + std::to_string(i % 3);
        SCOPED_TRACE(i);
        expect(EventKind::start, "a", ns, 3);
        EXPECT_EQ(reader.element().attributes[1].value, std::to_string(i));
        EXPECT_EQ(reader.element().attributes[2].ns, ns);
        EXPECT_EQ(reader.element().attributes[2].prefix, "p");
        expect(EventKind::empty, "b", ns, 0);
        expect(EventKind::text, "", "", 0);
        EXPECT_EQ(reader.text(), "t" + std::to_string(i));
        expect(EventKind::end, "a", ns, 0);
        EXPECT_EQ(reader.element().name, "p:a");
        expect(EventKind::empty, "c", "", 0);
        if (i % 7 == 0) {
            expect(EventKind::start, "d", "urn:outer", 0);
            if (i % 50) {
                expect(EventKind::text, "", "", 0);
                EXPECT_EQ(reader.text(), std::string(i % 50, 'x'));
            }
            expect(EventKind::end, "d", "urn:outer", 0);
        }
        if (i % 5 == 0) {
            expect(EventKind::start, "e", "", 1);
            expect(EventKind::end, "e", "", 0);
        }
        if (::testing::Test::HasFatalFailure()) return;
    }
    expect(EventKind::end, "r", "", 0);
    expect(EventKind::end_of_input, "", "", 0);
}

TEST(XmlPull, DeadlineStopsTheRead) {
    auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    EXPECT_EQ(trace("<r/>", with_deadline(past)), "!xml_timeout");
    auto future = std::chrono::steady_clock::now() + std::chrono::hours(1);
    EXPECT_EQ(trace("<r/>", with_deadline(future)), "<r/ $");
}

TEST(XmlPull, LargeInputArrivesInPieces) {
    std::string xml = "<r>";
    for (int i = 0; i < 50'000; ++i) xml += "<c>" + std::to_string(i) + "</c><e a='" + std::to_string(i) + "' />";
    xml += "</r>";
    Reader reader(xml);
    std::size_t cells = 0, empties = 0;
    std::string last;
    for (;;) {
        auto kind = reader.next();
        ASSERT_TRUE(kind);
        if (*kind == EventKind::end_of_input) break;
        if (*kind == EventKind::start && reader.element().local == "c") ++cells;
        if (*kind == EventKind::empty && reader.element().local == "e") ++empties;
        ASSERT_NE(*kind == EventKind::start && reader.element().local == "e", true);
        if (*kind == EventKind::text) last = reader.text();
    }
    EXPECT_EQ(cells, 50'000u);
    EXPECT_EQ(empties, 50'000u);  // empty tags that straddle the parser's input slices too
    EXPECT_EQ(last, "49999");
}

// ---- scanning without copies -------------------------------------------------

// Writes the pull reader's trace from callbacks, joining text pieces as the
// reader joins them; `stop_at` ends the scan at the first tag of that local
// name; kinds are 1 for "urn:w" and 0 otherwise, so "w" marks a tag whose
// namespace kind came through.
struct TraceHandler : Handler {
    std::string out;
    std::string pending_text;
    std::string_view stop_at;
    int asked = 0;  // namespace_kind calls
    int w_kind = 1;

    void flush() {
        if (!pending_text.empty()) out += "'" + pending_text + "' ";
        pending_text.clear();
    }
    std::string mark(const Tag& t) const { return t.ns_kind ? "w" : ""; }
    int namespace_kind(std::string_view uri) override {
        ++asked;
        return uri == "urn:w" ? w_kind : 0;
    }
    bool on_start(const Tag& t) override {
        flush();
        out.append("<").append(t.local).append("@" + std::to_string(t.depth)).append(mark(t)).append(" ");
        return t.local != stop_at;
    }
    bool on_empty(const Tag& t) override {
        flush();
        out.append("<").append(t.local).append("/").append(mark(t)).append(" ");
        return t.local != stop_at;
    }
    bool on_end(const Tag& t) override {
        flush();
        out.append("</").append(t.local).append(mark(t)).append(" ");
        return true;
    }
    bool on_text(std::string_view text) override {
        pending_text += text;
        return true;
    }
};

std::string scan_trace(std::string_view xml, Limits limits = {}) {
    TraceHandler h;
    auto end = scan(xml, limits, h);
    h.flush();
    if (!end) return h.out + "!" + std::string(fault_slug(end.error()));
    return h.out + (*end == ScanEnd::finished ? "$" : "#");
}

// The pull reader's trace with the namespace marks scan_trace adds, text
// joined as there (the reader too may give one text in pieces).
std::string marked_trace(std::string_view xml, Limits limits = {}) {
    Reader reader(xml, limits);
    std::string out;
    std::string text;
    for (;;) {
        auto kind = reader.next();
        if (kind && *kind == EventKind::text) {
            text += reader.text();
            continue;
        }
        if (!text.empty()) out += "'" + text + "' ";
        text.clear();
        if (!kind) return out + "!" + std::string(fault_slug(kind.error()));
        std::string mark = reader.element().ns == "urn:w" ? "w" : "";
        switch (*kind) {
        case EventKind::start:
            out += "<" + reader.element().local + "@" + std::to_string(reader.depth()) + mark + " ";
            break;
        case EventKind::empty: out += "<" + reader.element().local + "/" + mark + " "; break;
        case EventKind::end: out += "</" + reader.element().local + mark + " "; break;
        case EventKind::text: break;
        case EventKind::end_of_input: return out + "$";
        }
    }
}

// Where two traces part, with a little of each from there ("" when equal),
// so a long trace does not flood the failure message.
std::string where_they_part(const std::string& a, const std::string& b) {
    if (a == b) return "";
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    std::size_t from = at > 40 ? at - 40 : 0;
    return "at " + std::to_string(at) + ": scan [" + a.substr(from, 80) + "] pull [" + b.substr(from, 80) + "]";
}

// The same events, faults and namespaces as the pull reader, case by case.
TEST(XmlScan, MatchesThePullReader) {
    std::string many = "<r";
    for (int i = 0; i < 65; ++i) many += " xmlns:n" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
    many += "/>";
    std::string large = "<w:r xmlns:w=\"urn:w\">";
    for (int i = 0; i < 20'000; ++i) large += "<w:c>" + std::to_string(i) + "&amp;</w:c><e a='1' />";
    large += "</w:r>";
    const std::vector<std::pair<std::string, Limits>> cases = {
        {"<?xml version=\"1.0\"?><r><x a=\"1\"/>hi &amp; &#233;&#xE9;<![CDATA[<c>]]><y></y></r>", {}},
        {"<r>a\r\nb\rc</r>", {}},
        {"<r><!-- note --><?pi x?></r>", {}},
        {"", {}},
        {"<?xml version=\"1.0\"?>", {}},
        {"<!DOCTYPE r [<!ENTITY a \"x\">]><r>&a;</r>", {}},
        {"<r>before<!DOCTYPE x></r>", {}},
        {"<r>&nbsp;</r>", {}},
        {"<r a=\"&nbsp;\"/>", {}},
        {"<r><a></b></r>", {}},
        {"<r><a>", {}},
        {"<r/><s/>", {}},
        {"<p:r/>", {}},
        {"<r xmlns:w=\"urn:w\"><w:a u:x=\"1\"/></r>", {}},  // unbound attribute prefix
        {"plain text", {}},
        {nested(128), {}},
        {nested(129), {}},
        {nested(128, true), {}},
        {many, with_namespaces(64)},
        {many, {}},
        {"<w:d xmlns:w=\"urn:w\"><w:a xmlns:w=\"urn:x\"><w:b/></w:a><w:c/><x xmlns=\"urn:w\"/></w:d>", {}},
        {"<r xmlns:w=\"urn:w\"><w:a xml:space=\"preserve\" w:v=\"1\"/></r>", {}},
        {large, {}},
    };
    for (const auto& [xml, limits] : cases) {
        SCOPED_TRACE(xml.substr(0, 80));
        EXPECT_EQ(where_they_part(scan_trace(xml, limits), marked_trace(xml, limits)), "");
    }
    EXPECT_EQ(scan_trace("<w:d xmlns:w=\"urn:w\"><w:a xmlns:w=\"urn:x\"/><w:c/></w:d>"),
              "<d@1w <a/ <c/w </dw $");
}

TEST(XmlScan, HandlerStopsTheScan) {
    TraceHandler h;
    h.stop_at = "b";
    auto end = scan("<r><a>x</a><b><c/></b>tail</r>", {}, h);
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, ScanEnd::stopped);
    EXPECT_EQ(h.out, "<r@1 <a@2 'x' </a <b@2 ");
    // A stop wins over a fault later in the input.
    EXPECT_EQ(scan_trace("<r><b/></r><junk"), "<r@1 <b/ </r !malformed_xml");
    TraceHandler early;
    early.stop_at = "b";
    EXPECT_EQ(scan("<r><b/></r><junk", {}, early), ScanEnd::stopped);
}

TEST(XmlScan, DeadlineStopsTheScan) {
    auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    EXPECT_EQ(scan_trace("<r/>", with_deadline(past)), "!xml_timeout");
    EXPECT_EQ(scan_trace("", with_deadline(past)), "!xml_timeout");
    auto future = std::chrono::steady_clock::now() + std::chrono::hours(1);
    EXPECT_EQ(scan_trace("<r/>", with_deadline(future)), "<r/ $");

    // Tested before every fourth event: the first event outlives the
    // deadline, and the scan ends at the fifth.
    struct Slow : TraceHandler {
        bool on_start(const Tag& t) override {
            if (out.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return TraceHandler::on_start(t);
        }
    } slow;
    Limits every_fourth = with_deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
    every_fourth.deadline_every = 4;
    EXPECT_EQ(scan("<r><a/><b/><c/><d/><e/></r>", every_fourth, slow), std::unexpected(Fault::timeout));
    EXPECT_EQ(slow.out, "<r@1 <a/ <b/ <c/ ");
}

// Each thread keeps its parser and bindings between scans: nothing of a
// faulted, stopped or differently sorted scan may show in the next one.
TEST(XmlScan, ScansStartAfresh) {
    const std::string xml = "<w:d xmlns:w=\"urn:w\"><w:a/></w:d>";
    EXPECT_EQ(scan_trace("<w:d xmlns:w=\"urn:w\"><w:a>"), "<d@1w <a@2w !malformed_xml");
    EXPECT_EQ(scan_trace("<!DOCTYPE d><d/>"), "!xml_dtd_forbidden");
    TraceHandler stopped;
    stopped.stop_at = "a";
    EXPECT_EQ(scan(xml, {}, stopped), ScanEnd::stopped);
    EXPECT_EQ(scan_trace(xml), "<d@1w <a/w </dw $");

    TraceHandler other_kinds;
    other_kinds.w_kind = 0;  // the same namespace, another handler's kind
    EXPECT_EQ(scan(xml, {}, other_kinds), ScanEnd::finished);
    EXPECT_EQ(other_kinds.out, "<d@1 <a/ </d ");

    // The part's declared encoding is obeyed unless it was converted.
    std::string utf16_declared = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><d>\xC3\xA9</d>";
    EXPECT_EQ(scan_trace(utf16_declared), "!malformed_xml");
    Limits converted;
    converted.converted_to_utf8 = true;
    EXPECT_EQ(scan_trace(utf16_declared, converted), "<d@1 '\xC3\xA9' </d $");
    EXPECT_EQ(scan_trace("<d>x</d>"), "<d@1 'x' </d $");
}

// The namespace kind is asked once for each binding, not for each tag.
TEST(XmlScan, KindsAreAskedPerBinding) {
    std::string xml = "<w:d xmlns:w=\"urn:w\">";
    for (int i = 0; i < 1000; ++i) xml += "<w:p><w:r><w:t>x</w:t></w:r></w:p>";
    xml += "</w:d>";
    TraceHandler h;
    ASSERT_EQ(scan(xml, {}, h), ScanEnd::finished);
    EXPECT_LE(h.asked, 3);  // "urn:w", the xml namespace, no namespace
}

TEST(XmlScan, AttributesAndTheirPrefixes) {
    struct Attributes : Handler {
        std::vector<std::string> seen;
        int namespace_kind(std::string_view uri) override { return uri == "urn:r" ? 7 : 0; }
        bool on_start(const Tag&) override { return true; }
        bool on_end(const Tag& t) override { return t.attributes[0] == nullptr; }
        bool on_text(std::string_view) override { return true; }
        bool on_empty(const Tag& t) override {
            for (std::size_t i = 0; t.attributes[2 * i]; ++i) {
                auto a = t.attribute_at(i);
                seen.push_back(std::string(a.prefix) + "|" + std::string(a.local) + "|" + std::string(a.value) + "|" +
                               std::to_string(t.prefix_kind(a.prefix)));
            }
            seen.push_back("type=" + std::string(t.attribute("r:id").value_or("none")) +
                           " id=" + std::string(t.attribute("id").value_or("none")) +
                           " declarations=" + std::to_string(t.namespace_declarations));
            return true;
        }
    } h;
    ASSERT_EQ(scan("<r><s xmlns:r=\"urn:r\" r:id=\"a&amp;b\" id=\"2\" xml:lang=\"en\"/></r>", {}, h),
              ScanEnd::finished);
    EXPECT_EQ(h.seen, (std::vector<std::string>{"xmlns|r|urn:r|0", "r|id|a&b|7", "|id|2|0", "xml|lang|en|0",
                                                "type=a&b id=2 declarations=1"}));
}

// A scan started from a handler (another part read on the way) leaves the
// outer scan's parser and bindings alone.
TEST(XmlScan, NestedScansStandApart) {
    struct Outer : TraceHandler {
        std::string inner;
        bool on_empty(const Tag& t) override {
            inner = scan_trace("<w:i xmlns:w=\"urn:w\"><w:j/></w:i>");
            return TraceHandler::on_empty(t);
        }
    } outer;
    ASSERT_EQ(scan("<w:o xmlns:w=\"urn:w\"><w:a/><w:b>t</w:b></w:o>", {}, outer), ScanEnd::finished);
    EXPECT_EQ(outer.out, "<o@1w <a/w <b@2w 't' </bw </ow ");
    EXPECT_EQ(outer.inner, "<i@1w <j/w </iw $");
}

}  // namespace
}  // namespace kavri::xml_pull
