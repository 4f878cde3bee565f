// Text handling: compact JSON, the regex wrapper, UTF-8 and case helpers.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "common/regex.hpp"
#include "common/text.hpp"

namespace kavri {
namespace {

using namespace std::chrono_literals;

TEST(Json, CompactSortsKeysAndSurvivesBadUtf8) {
    Json v = {{"ts", 17}, {"event", "result"}, {"id", "1-2"}, {"n", 1.5}, {"ok", true}};
    EXPECT_EQ(json::compact(v), R"({"event":"result","id":"1-2","n":1.5,"ok":true,"ts":17})");
    Json bad = {{"text", std::string("a\xff") + "b\x1f"}};
    EXPECT_EQ(json::compact(bad), "{\"text\":\"a\xEF\xBF\xBD" "b\\u001f\"}");
    OrderedJson o;
    o["z"] = 1;
    o["a"] = 2;
    EXPECT_EQ(json::compact(o), R"({"z":1,"a":2})");
    EXPECT_EQ(json::pretty(o), "{\n  \"z\": 1,\n  \"a\": 2\n}");
    EXPECT_FALSE(json::parse("{\"a\":"));
    EXPECT_EQ(json::parse("[1]")->at(0), 1);
}

TEST(Regex, UnicodeWordsGroupsAndReplacement) {
    Regex re = Regex::fixed(R"((?i)\b(?P<word>caf\w*)\b)");
    EXPECT_TRUE(re.is_match("Le CAFÉ noir"));
    EXPECT_FALSE(re.is_match("décafé"));  // \b is Unicode-aware: é is a letter
    auto m = re.search("un café");
    ASSERT_TRUE(m && *m);
    EXPECT_EQ((*m)->group("un café", *re.group_index("word")), "café");
    auto all = Regex::fixed(R"(\d+)").find_all("a1 b22 c333");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 3u);
    EXPECT_EQ(Regex::fixed(R"((\w+)@(\w+))").replace_all("x@y and p@q", "$2.$1"), "y.x and q.p");
    auto empty = Regex::fixed("x*").find_all("aé");  // empty matches step over whole characters
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 3u);
    EXPECT_FALSE(Regex::compile("(unclosed"));
    EXPECT_EQ(Regex::fixed("a").search("\xff" "a").error(), "regex_bad_subject");
    EXPECT_TRUE(Regex::fixed("a", {.utf = false}).is_match("\xff" "a"));
}

TEST(Regex, HostileMebibyteInputEndsWithinLimits) {
    const std::string subject = std::string(1 << 20, 'a') + "!";
    const char* patterns[] = {R"((a+)+$)", R"((a|aa)*b)", R"(^(\w+\s?)*$)", R"((?:a*)*b)"};
    for (const char* pattern : patterns) {
        Regex re = Regex::fixed(pattern);
        auto started = std::chrono::steady_clock::now();
        auto r = re.search(subject);
        auto took = std::chrono::steady_clock::now() - started;
        // Either a clean "no match" or the limit slug; never a crash or a hang.
        if (r) {
            EXPECT_FALSE(r->has_value()) << pattern;
        } else {
            EXPECT_EQ(r.error(), "regex_limit") << pattern;
        }
        EXPECT_LT(took, 60s) << pattern;
    }
}

TEST(Regex, SharedAcrossThreads) {
    static const Regex re = Regex::fixed(R"(\binvoice(s)?\b)");
    std::vector<std::jthread> threads;
    std::atomic<int> hits{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) hits += re.is_match("two invoices due") ? 1 : 0;
        });
    }
    threads.clear();
    EXPECT_EQ(hits.load(), 16000);
}

TEST(Text, CaseAndClasses) {
    EXPECT_EQ(text::lower_full("ΣΊΣΥΦΟΣ"), "σίσυφος");
    EXPECT_EQ(text::lower_full("İ"), "i\xCC\x87");  // one letter becomes two
    EXPECT_EQ(text::lower_full("ÄÖÜ Straße"), "äöü straße");
    EXPECT_EQ(text::ascii_lower("ÄBC-Xyz"), "Äbc-xyz");
    EXPECT_TRUE(text::ascii_iequals("PDF", "pdf"));
    EXPECT_TRUE(text::is_white_space(U'\u3000'));
    EXPECT_TRUE(text::is_white_space(U'\u0085'));
    EXPECT_FALSE(text::is_white_space(U'\u200B'));
    EXPECT_TRUE(text::is_alphanumeric(U'é'));
    EXPECT_TRUE(text::is_numeric(U'½'));
    EXPECT_FALSE(text::is_alphanumeric(U'-'));
    EXPECT_EQ(text::to_valid_utf8("a\xC3(b\xF0\x9F\x98"), "a\xEF\xBF\xBD(b\xEF\xBF\xBD");
    EXPECT_FALSE(text::is_valid_utf8("a\xC3("));
    EXPECT_TRUE(text::is_valid_utf8("caf\xC3\xA9 \xEF\xBF\xBD"));
    EXPECT_EQ(text::nfc("e\xCC\x81"), "\xC3\xA9");
}

TEST(Text, TrimJoinSplit) {
    // Unicode white space goes from both ends; inner white space and a lone
    // invalid byte stay.
    EXPECT_EQ(text::trim_white_space("\u3000 a b\t\u0085"), "a b");
    EXPECT_EQ(text::trim_white_space(" \xC3 "), "\xC3");
    EXPECT_EQ(text::trim_white_space(" \t "), "");
    EXPECT_EQ(text::join({"a", "", "b"}, "+"), "a++b");
    EXPECT_EQ(text::join({"", "a"}, ", "), ", a");
    EXPECT_EQ(text::join({}, ", "), "");
    EXPECT_EQ(text::split("  two  words ", ' '), (std::vector<std::string>{"two", "words"}));
    EXPECT_TRUE(text::split("   ", ' ').empty());
}

}  // namespace
}  // namespace kavri
