#include "docs/xml_pull.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kavri::xml_pull
