// The mail worker's wire records: writing (key order, nulls, left-out
// fields, escapes), strict reading, the client's acceptance of an answer
// and hits built from messages.

#include <gtest/gtest.h>

#include "mail/mail_client.hpp"
#include "mail/store_records.hpp"

namespace kavri::mail_client {
namespace {

using hxstore::MailFolder;

const std::string ENTRY = [] {
    hxstore::EntryId id{};
    std::copy(hxstore::ENTRY_ID_PREFIX.begin(), hxstore::ENTRY_ID_PREFIX.end(), id.begin());
    id[30] = 0x42;
    return hxstore::entry_id_text(id);
}();

// Fills every member of Found so the round trip and acceptance tests touch each field: one hit
// carries all values and an account, the other has no date and no account, and possible and
// alternatives reuse these hits. matched is 3, not less than the two hits, because accept_answer
// rejects more hits than matched.
Found sample() {
    Found f;
    f.hits = {Hit{ENTRY, "Budget", "Orla", "orla@example.com", 1700000000, "Inbox", 7},
              Hit{"m:key", "Undated", "", "", std::nullopt, "Folder not known", std::nullopt}};
    f.matched = 3;
    f.undetermined = 1;
    f.unavailable = {"date", "damaged cache"};
    f.coverage = {10, 2, 100, 200, 1, 0, 0, 4, 1699999999};
    f.accounts = {{7, {"orla@example.com"}}};
    f.possible = {{f.hits[1]}, 4, 1};
    f.alternatives = {{RelatedHit{f.hits[0], true, false}}, 1, true};
    return f;
}

TEST(MailWire, FoundIsWrittenWithKeysInByteOrder) {
    // Byte order puts "unavailable" before "undetermined".
    Found f;
    f.hits = {Hit{"m:k", "S", "N", "a@b", std::nullopt, "Inbox", std::nullopt}};
    f.matched = 1;
    // Every Found member is written even when it holds its default, and empty optionals become
    // null. Keys are in byte order at every nesting level. Two members are left out entirely when
    // empty: "account" on a hit and "accounts" on Found.
    EXPECT_EQ(write_answer({.ok = f}),
              R"({"ok":{"alternatives":{"hits":[],"incomplete":false,"total":0},)"
              R"("coverage":{"blocks_damaged":0,"folders_unknown":0,"messages":0,"messages_extended_text":0,)"
              R"("newest_sent":null,"oldest_sent":null,"recipient_roots_unread":0,"store_modified":null,"unreadable":0},)"
              R"("hits":[{"folder":"Inbox","id":"m:k","sender":"a@b","sender_name":"N","sent_unix":null,"subject":"S"}],)"
              R"("matched":1,"possible":{"hits":[],"newer_than_confirmed":0,"total":0},"unavailable":[],"undetermined":0}})");
    // Once a hit has an account it is written, and in byte order "account" comes before "folder".
    const std::string with_account = json::compact(hit_to_json(sample().hits[0]));
    EXPECT_TRUE(with_account.starts_with(R"({"account":7,"folder":"Inbox",)")) << with_account;
    // The map's numeric account index is written as a string key, as JSON requires.
    EXPECT_TRUE(json::compact(found_to_json(sample())).starts_with(R"({"accounts":{"7":["orla@example.com"]},)"));
    // An answer holding only an error is written as that one member, with no "ok" key.
    EXPECT_EQ(write_answer({.error = "outlook_store_untrusted"}), R"({"error":"outlook_store_untrusted"})");
}

TEST(MailWire, AnswersReadBackAsWritten) {
    const Answer answer{.ok = sample()};
    auto read = read_answer(write_answer(answer));
    ASSERT_TRUE(read) << read.error();
    // Whole-value equality after the round trip shows that nothing in sample() is lost or changed
    // by writing and reading.
    EXPECT_EQ(*read, answer);
    // The positional form (fields in declaration order) reads too.
    auto hit = read_hit(R"(["m:k","S","N","a@b",null,"Inbox"])");
    ASSERT_TRUE(hit) << hit.error();
    EXPECT_EQ(hit->folder, "Inbox");
    EXPECT_FALSE(read_hit(R"(["m:k","S","N","a@b",null,"Inbox",1,"extra"])"));
}

TEST(MailWire, RequestsStayOnOneLine) {
    // The line holds quotes, backslashes and a real newline, now is negative, and only one of the
    // two calendar bounds is set.
    Request r{"mailsearch {\"subject\":[\"a\\\"b\nc\"]}", -5, std::array<std::optional<std::int64_t>, 2>{100, std::nullopt}};
    const std::string line = write_request(r);
    // Escaping turns the embedded newline into the two characters \n, so the request cannot span
    // lines.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    // Request keys come out in declaration order (line, now, calendar_bounds), not in the byte
    // order used for answers.
    EXPECT_EQ(line, R"({"line":"mailsearch {\"subject\":[\"a\\\"b\nc\"]}","now":-5,"calendar_bounds":[100,null]})");
    auto back = read_request(line);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, r);
    // Absent calendar bounds are written as an explicit null rather than left out.
    EXPECT_EQ(write_request({"mailsearch {}", 1, std::nullopt}), R"({"line":"mailsearch {}","now":1,"calendar_bounds":null})");
    // A stray invalid byte is replaced, never a failure.
    EXPECT_EQ(write_request({"bad \xff byte", 1, std::nullopt}),
              "{\"line\":\"bad \xef\xbf\xbd byte\",\"now\":1,\"calendar_bounds\":null}");
    // Reading accepts members in any order and treats a missing calendar_bounds as absent.
    auto absent = read_request(R"({"now":3,"line":"x"})");
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->calendar_bounds);
}

TEST(MailWire, ReadingIsStrict) {
    // These are the five required string members of a hit, without braces, so each case can append
    // one more member.
    const std::string hit = R"("folder":"Inbox","id":"m:k","sender":"","sender_name":"","subject":"")";
    const std::string coverage = R"({"messages":1,"folders_unknown":0})";
    // Builds an ok answer whose coverage holds only "messages" and "folders_unknown". Whatever is
    // passed in extra is added as a further member of ok.
    auto found_with = [&](const std::string& extra) {
        return R"({"ok":{"hits":[],"matched":0,"undetermined":0,"unavailable":[],"coverage":)" + coverage + extra + "}}";
    };
    struct Case {
        const char* what;
        std::string text;
        bool reads;
    } cases[] = {
        {"a plain hit", "{" + hit + "}", true},
        {"account at its top", "{" + hit + R"(,"account":4294967295})", true},
        {"account -1", "{" + hit + R"(,"account":-1})", false},
        {"account 4,294,967,296", "{" + hit + R"(,"account":4294967296})", false},
        {"account null", "{" + hit + R"(,"account":null})", true},
        {"two ids", "{" + hit + R"(,"id":"m:x"})", false},
        {"an unknown member is skipped", "{" + hit + R"(,"colour":[1,{"x":2}]})", true},
        {"a missing subject", R"({"folder":"Inbox","id":"m:k","sender":"","sender_name":""})", false},
        {"sent as a fraction", "{" + hit + R"(,"sent_unix":1.5})", false},
        {"sent as a quoted number", "{" + hit + R"(,"sent_unix":"15"})", false},
        {"sent past 64 bits", "{" + hit + R"(,"sent_unix":9223372036854775808})", false},
        {"sent negative", "{" + hit + R"(,"sent_unix":-9223372036854775808})", true},
        {"white space around", " \t\r\n{" + hit + "} \n", true},
        {"a second value after it", "{" + hit + "} {}", false},
        {"not an object", "\"hit\"", false},
    };
    // Together the cases pin the ranges. account must fit in 32 unsigned bits (4294967295 reads,
    // 4294967296 and -1 do not). sent_unix must be a JSON integer within signed 64 bits, so its
    // minimum reads but 2^63 does not. Duplicate keys, a missing required member, a trailing
    // second value or a non-object all fail, while unknown members are skipped whatever nests
    // inside them.
    for (const auto& c : cases) EXPECT_EQ(read_hit(c.text).has_value(), c.reads) << c.what << ": " << c.text;

    // The unknown "extra" member inside ok is ignored.
    auto answer = read_answer(found_with(R"(,"extra":true)") + "");
    ASSERT_TRUE(answer) << answer.error();
    // Coverage members left out read as zero, or as absent for the optional times.
    EXPECT_EQ(answer->ok->coverage.messages_extended_text, 0u);
    EXPECT_FALSE(answer->ok->coverage.oldest_sent);
    // Leaving out folders_unknown fails, so coverage holds both optional and required members.
    EXPECT_FALSE(read_answer(R"({"ok":{"hits":[],"matched":0,"undetermined":0,"unavailable":[],"coverage":{"messages":1}}})"));
    // Adding a second "matched" makes a duplicate key, which fails here just as it does for hits.
    EXPECT_FALSE(read_answer(found_with(R"(,"matched":2)")));
    // Keys of the accounts map must be numeric text, and their values must be arrays of strings.
    EXPECT_FALSE(read_answer(found_with(R"(,"accounts":{"x":["a"]})")));
    EXPECT_FALSE(read_answer(found_with(R"(,"accounts":{"1":[2]})")));
    EXPECT_TRUE(read_answer(found_with(R"(,"accounts":{"4294967295":["a"]})")));
    // possible without newer_than_confirmed fails, so that member is required.
    EXPECT_FALSE(read_answer(found_with(R"(,"possible":{"hits":[],"total":1})")));
    EXPECT_FALSE(read_answer(R"({"ok":{}} {"error":"x"})"));
    // Unknown members beside an error are skipped as well.
    const auto error = read_answer(R"({"error":"cancelled","note":1})");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->error, "cancelled");
    EXPECT_TRUE(read_hit("{" + hit + "}")->sent_unix == std::nullopt);
    // The failure message names the type being read, which helps find the bad record.
    EXPECT_NE(read_hit("{" + hit + R"(,"id":"m:x"})").error().find("struct Hit"), std::string::npos);

    // Wraps depth empty arrays inside an error answer, as the value of a member that reading would
    // otherwise skip.
    auto nested = [](int depth) {
        return R"({"error":"x","deep":)" + std::string(static_cast<std::size_t>(depth), '[') +
               std::string(static_cast<std::size_t>(depth), ']') + "}";
    };
    EXPECT_TRUE(read_answer(nested(MAX_WIRE_DEPTH - 1)));
    // The depth limit applies even inside a skipped member, and one level more than the last
    // passing case fails the whole answer.
    EXPECT_FALSE(read_answer(nested(MAX_WIRE_DEPTH)));  // 128 arrays inside the answer object
}

TEST(MailWire, AcceptingAnAnswer) {
    // An answer with neither ok nor error, or with both, is not trusted and becomes the generic
    // failure.
    EXPECT_EQ(accept_answer({}, 50).error(), "mail_reader_failed");
    EXPECT_EQ(accept_answer({.ok = sample(), .error = "cancelled"}, 50).error(), "mail_reader_failed");
    // Only some error codes pass through unchanged. A timeout and any unknown code are folded into
    // mail_reader_failed.
    EXPECT_EQ(accept_answer({.error = "outlook_store_layout_unsupported"}, 50).error(), "outlook_store_layout_unsupported");
    EXPECT_EQ(accept_answer({.error = "mail_search_timed_out"}, 50).error(), "mail_reader_failed");
    EXPECT_EQ(accept_answer({.error = "something new"}, 50).error(), "mail_reader_failed");
    // Two hits against a limit of 1 fail.
    EXPECT_EQ(accept_answer({.ok = sample()}, 1).error(), "mail_reader_failed") << "more hits than the limit";
    Found over = sample();
    over.matched = 1;
    // Two hits with matched set to 1 fail too, because a reply listing more hits than it counted
    // is refused.
    EXPECT_EQ(accept_answer({.ok = over}, 50).error(), "mail_reader_failed") << "more hits than matched";

    // Accepting drops accounts on ids of the "m:" form in hits and in possible hits, but keeps the
    // account on the ENTRY id.
    Found keyed = sample();
    keyed.hits[1].account = 7;
    keyed.possible.hits[0].account = 7;
    auto accepted = accept_answer({.ok = keyed}, 50);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->hits[0].account, 7u);
    EXPECT_FALSE(accepted->hits[1].account) << "an m: id cannot be opened";
    EXPECT_FALSE(accepted->possible.hits[0].account);
}

TEST(MailWire, HitsFromMessages) {
    std::vector<MailMessage> messages(2);
    // The message's folder enum is turned into text: Archive gives "Archive" and Other gives
    // "Other folder".
    messages[0] = {.sent = 5, .id = ENTRY, .sender_name = "O", .sender = "o@x", .subject = "S", .folder = MailFolder::Archive};
    messages[1] = {.id = "m:k", .folder = MailFolder::Other};
    const auto table = index_messages(messages);
    const AccountOfMessage accounts = {{ENTRY, 7}, {"m:k", 9}};
    // Ids missing from the table are dropped, and the hits follow the order of the requested ids,
    // not the order of the messages.
    auto hits = hits_for_ids({"m:k", "i:unknown", ENTRY}, table, accounts);
    ASSERT_EQ(hits.size(), 2u);
    // A message with nothing but an id and a folder still yields a hit: empty strings, no date,
    // and the account looked up by id.
    EXPECT_EQ(hits[0], (Hit{"m:k", "", "", "", std::nullopt, "Other folder", 9}));
    EXPECT_EQ(hits[1], (Hit{ENTRY, "S", "O", "o@x", 5, "Archive", 7}));
    // With an empty account map the hit simply has no account.
    EXPECT_EQ(hit_from_message(messages[0], {}).account, std::nullopt);
    // The two flags are mention and then recipient, and they are copied onto the related hit.
    auto related = related_hit_for_id({ENTRY, false, true}, table, accounts);
    ASSERT_TRUE(related);
    EXPECT_TRUE(related->recipient);
    // An unknown id yields no related hit, whatever the flags.
    EXPECT_FALSE(related_hit_for_id({"m:none", true, true}, table, accounts));

    Found found;
    found.hits = hits;
    found.alternatives.hits = {*related};
    // Only names for account indexes that the hits or related hits use are copied, so index 8 is
    // dropped. Index 9 has no name entry, so it gets none.
    collect_account_names(found, {{7, {"me@x"}}, {8, {"unused@x"}}});
    EXPECT_EQ(found.accounts, (std::map<std::uint32_t, std::vector<std::string>>{{7, {"me@x"}}}));
    EXPECT_EQ(found.hits[0].account, 9u) << "an index without names stays on its hit";
    EXPECT_EQ(account_name_for_index({{7, {"me@x"}}}, 7), std::vector<std::string>{"me@x"});
    // An index with no entry gives an absent result rather than an empty list.
    EXPECT_FALSE(account_name_for_index({}, 7));
}

}  // namespace
}  // namespace kavri::mail_client
