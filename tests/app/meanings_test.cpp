// Alternative readings: the model's answer turned into a plan's "also"
// entries, the two readers of the finished plan, and `kavri --with-meanings`
// run as the real program.

#include "app/meanings.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "plan/document_plan.hpp"
#include "support/temp_dir.hpp"

namespace kavri {
namespace {

using Strings = std::vector<std::string>;

// Two one-word concept groups; most ApplyAnswerCases cases start from this line.
constexpr const char* kTwoGroups = R"(best-fit docsearch {"concepts":[["invoice"],["receipt"]],"v":2})";
// Three concept groups, for heads that span some or all of them.
constexpr const char* kThreeGroups = R"(best-fit docsearch {"concepts":[["tax"],["return"],["2024"]],"v":2})";

// A best-fit plan of `n` one-word concept groups g0, g1, ...
std::string plan_of_groups(std::size_t n) {
    // Group i holds the single word "g<i>"; for n = 2 the plan is `best-fit docsearch
    // {"concepts":[["g0"],["g1"]],"v":2}`.
    Json concepts = Json::array();
    for (std::size_t i = 0; i < n; ++i) concepts.push_back(Strings{"g" + std::to_string(i)});
    return "best-fit docsearch " + json::compact(Json{{"concepts", concepts}, {"v", 2}});
}

// Each case gives a plan line and a model answer. An empty `want` means the answer must leave the
// line exactly as it was.
TEST(Meanings, ApplyAnswerCases) {
    struct Case {
        const char* name;
        std::string line;
        std::string answer;
        std::string want;  // empty: the line comes back unchanged
    };
    // In each inner array the first string is the head and must share a word with a group; it
    // picks which group indexes `for` holds, and the rest become `ways`. For example, "Invoices"
    // matches group 0, and " Bill " becomes "bill". A head covering all of three groups adds
    // nothing, while one covering two gives for [0,1]. A 160-byte reading is kept and a 161-byte
    // one rejects the whole answer. An inner array beyond the sixteenth is not read.
    const Case cases[] = {
        {"one head, readings kept trimmed and lower-cased", kTwoGroups, R"(  [["Invoices", " Bill ", "STATEMENT"]]
)",
         R"(best-fit docsearch {"also":[{"for":[0],"ways":["bill","statement"]}],"concepts":[["invoice"],["receipt"]],"v":2})"},
        {"no best-fit mark", R"(docsearch {"concepts":[["invoice"]],"v":2})", R"([["invoice","bill"]])", ""},
        {"trailing text after the array", kTwoGroups, R"([["invoice","bill"]] and more)", ""},
        {"not an array of arrays of strings", kTwoGroups, R"([["invoice","bill",5]])", ""},
        {"an object", kTwoGroups, R"({"invoice":["bill"]})", ""},
        {"strings outside inner arrays", kTwoGroups, R"(["invoice","bill"])", ""},
        {"head sharing no word with a group", kTwoGroups, R"([["budget","spending","outlay"]])", ""},
        {"head covering all three of three groups", kThreeGroups, R"([["tax return 2024","filing"]])", ""},
        {"head covering two of three groups", kThreeGroups, R"([["tax return","filing"]])",
         R"(best-fit docsearch {"also":[{"for":[0,1],"ways":["filing"]}],"concepts":[["tax"],["return"],["2024"]],"v":2})"},
        {"head covering both of two groups", kTwoGroups, R"([["receipt invoice","proof of purchase"]])",
         R"(best-fit docsearch {"also":[{"for":[0,1],"ways":["proof of purchase"]}],"concepts":[["invoice"],["receipt"]],"v":2})"},
        {"generic and stop words, five words, known terms skipped", kTwoGroups,
         R"([["invoice","the file","paperwork info","monthly bill for office rent","Receipts","invoice receipt","monthly bill office rent"]])",
         R"(best-fit docsearch {"also":[{"for":[0],"ways":["monthly bill office rent"]}],"concepts":[["invoice"],["receipt"]],"v":2})"},
        {"at most five readings, repeats not counted", kTwoGroups,
         R"([["invoice","bill","Bills","statement","charge","voucher","chit","tab"]])",
         R"(best-fit docsearch {"also":[{"for":[0],"ways":["bill","statement","charge","voucher","chit"]}],"concepts":[["invoice"],["receipt"]],"v":2})"},
        {"control characters", kTwoGroups, R"([["invoice","bi\u0007ll","net\u0085","tab\tbed","\u007fbill","bill"]])",
         R"(best-fit docsearch {"also":[{"for":[0],"ways":["bill"]}],"concepts":[["invoice"],["receipt"]],"v":2})"},
        {"a reading over 160 bytes", kTwoGroups, "[[\"invoice\",\"" + std::string(161, 'b') + "\"]]", ""},
        {"a reading of exactly 160 bytes", kTwoGroups, "[[\"invoice\",\"" + std::string(160, 'b') + "\"]]",
         R"(best-fit docsearch {"also":[{"for":[0],"ways":[")" + std::string(160, 'b') +
             R"("]}],"concepts":[["invoice"],["receipt"]],"v":2})"},
        {"empty inner array passed over", kTwoGroups, R"([[],["receipt","till slip"]])",
         R"(best-fit docsearch {"also":[{"for":[1],"ways":["till slip"]}],"concepts":[["invoice"],["receipt"]],"v":2})"},
        {"only the first sixteen arrays are read", kTwoGroups,
         "[[],[],[],[],[],[],[],[],[],[],[],[],[],[],[],[],[\"invoice\",\"bill\"]]", ""},
        {"plan that already has also entries",
         R"(best-fit docsearch {"also":[{"for":[0],"ways":["bill"]}],"concepts":[["invoice"]],"v":2})",
         R"([["invoice","statement"]])", ""},
        {"plan without concept groups", R"(best-fit docsearch {"any":["invoice"]})", R"([["invoice","bill"]])", ""},
        {"invalid plan", R"(best-fit docsearch {"concepts":[["invoice"]],"colour":"red","v":2})",
         R"([["invoice","bill"]])", ""},
        {"other keys kept, sorted", R"(best-fit docsearch {"v":2,"limit":5,"concepts":[["invoice"]],"order":"newest"})",
         R"([["invoice","bill"]])",
         R"(best-fit docsearch {"also":[{"for":[0],"ways":["bill"]}],"concepts":[["invoice"]],"limit":5,"order":"newest","v":2})"},
    };
    // An empty `want` stands for the input line, so the comparison also checks that rejected
    // answers leave the line byte for byte.
    for (const auto& c : cases) {
        const std::string want = c.want.empty() ? c.line : c.want;
        EXPECT_EQ(meanings::apply_meanings_answer(c.line, c.answer), want) << c.name;
    }
}

// Nine heads g0 to g8, each matching its own group. Only the first eight entries are kept, so the
// last one is g7 with "way7", and g8's entry is dropped.
TEST(Meanings, AtMostEightEntries) {
    const std::string line = plan_of_groups(9);
    Json answer = Json::array();
    for (int i = 0; i < 9; ++i) answer.push_back(Strings{"g" + std::to_string(i), "way" + std::to_string(i)});
    // The best-fit mark is removed before the plan reader parses the line.
    const auto plan = document_plan::parse_plan(
        document_plan::without_best_fit(meanings::apply_meanings_answer(line, json::compact(answer))));
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->also.size(), 8u);
    EXPECT_EQ(plan->also.back().ways, Strings{"way7"});
    EXPECT_EQ(plan->also.back().for_, std::vector<std::uint64_t>{7});
}

// Readings long enough that all eight entries overflow the plan's length
// limit: the last entries are dropped until the plan reader accepts it.
TEST(Meanings, EntriesDroppedFromTheEndUntilThePlanIsAccepted) {
    const std::string line = plan_of_groups(8);
    // Three 33-letter words and a fourth of 32 letters plus a letter for `n`: 33·3 + 33 + 3 spaces
    // = 135 bytes. Each head's five readings therefore differ only in their last letter.
    auto reading = [](int head, int n) {  // four words, 135 bytes
        const std::string word(33, static_cast<char>('a' + head));
        return word + " " + word + " " + word + " " + word.substr(0, 32) + static_cast<char>('a' + n);
    };
    Json answer = Json::array();
    // Eight heads with five long readings each, enough to push the plan over its length limit.
    for (int head = 0; head < 8; ++head) {
        Strings array{"g" + std::to_string(head)};
        for (int n = 0; n < 5; ++n) array.push_back(reading(head, n));
        answer.push_back(array);
    }
    // Even when trimmed, the result keeps its best-fit mark.
    const std::string result = meanings::apply_meanings_answer(line, json::compact(answer));
    ASSERT_TRUE(result.starts_with("best-fit docsearch "));
    const auto plan = document_plan::parse_plan(document_plan::without_best_fit(result));
    ASSERT_TRUE(plan) << result;
    // Each entry takes about 710 bytes: five fit in 4096, six do not.
    ASSERT_EQ(plan->also.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(plan->also[i].for_, std::vector<std::uint64_t>{i});
        EXPECT_EQ(plan->also[i].ways.size(), 5u);
        EXPECT_EQ(plan->also[i].ways.front(), reading(static_cast<int>(i), 0));
    }
}

// Together the cases show the rule: a reading of three or more characters may be one edit from a
// term, and one of six or more may be two edits. So "rapirt" (6) is near "report", but "rapla" (5)
// is not near "reply".
TEST(Meanings, WordDistance) {
    const struct {
        const char* reading;
        Strings terms;
        bool near;
    } cases[] = {
        {"ab", {"ac"}, false},   // one edit, but only two characters
        {"cat", {"car"}, true},  // one edit from three characters
        {"invoise", {"invoice"}, true},
        {"Invoises", {"invoice"}, true},  // normalised before comparing
        {"cta", {"cat"}, true},           // a swap of neighbours is one edit
        {"rapirt", {"report"}, true},     // two edits from six characters
        {"rapla", {"reply"}, false},      // two edits from five
        {"caxyzw", {"abcxyzw"}, false},   // three edits when no character is edited twice
        {"éé", {"ée"}, false},            // lengths in characters, not bytes
        {"invoice", {"invoice"}, false},  // the term itself is no other spelling
        {"invoise copy", {"invoice"}, false},
        {"cat", {"car park"}, false},  // terms of several words are passed over
        {"cat", {"dog", "car"}, true},
        {"", {"car"}, false},
    };
    // Each reading is checked against the whole list of terms; any single-word term that is close
    // enough makes it near.
    for (const auto& c : cases) {
        EXPECT_EQ(meanings::word_distance(c.reading, c.terms), c.near) << c.reading;
    }
}

// A close spelling is a way that word_distance finds near the group's terms. Both entries for
// group 0 contribute, in order, with repeats kept. The same reading gives nothing when the plan
// has two groups or when its `for` points past the groups.
TEST(Meanings, CloseSpellings) {
    const struct {
        const char* line;
        Strings want;
    } cases[] = {
        {R"(best-fit docsearch {"also":[{"for":[0],"ways":["invoise","bill","invoce"]},{"for":[0],"ways":["invoise"]}],"concepts":[["Invoices"]],"v":2})",
         {"invoise", "invoce", "invoise"}},
        {R"(docsearch {"also":[{"for":[0],"ways":["invoise"]}],"concepts":[["invoice"]],"v":2})", {"invoise"}},
        {R"(best-fit docsearch {"also":[{"for":[0],"ways":["invoise"]}],"concepts":[["invoice"],["receipt"]],"v":2})",
         {}},
        {R"(best-fit docsearch {"concepts":[["invoice"]],"v":2})", {}},
        {R"(best-fit docsearch {"also":[{"for":[3],"ways":["invoise"]}],"concepts":[["invoice"]],"v":2})", {}},
        {"not a plan", {}},
    };
    // A line that is not a plan gives an empty list, not an error.
    for (const auto& c : cases) EXPECT_EQ(meanings::close_spellings(c.line), c.want) << c.line;
}

// Seven entries each with "w<i>" and "other"; the text lists only the first way of each entry, and
// at most six of them.
TEST(Meanings, AlsoLookedForText) {
    std::string seven = R"(best-fit docsearch {"also":[)";
    for (int i = 0; i < 7; ++i) {
        if (i > 0) seven += ',';
        seven += R"({"for":[0],"ways":["w)" + std::to_string(i) + R"(","other"]})";
    }
    seven += R"(],"concepts":[["invoice"]],"v":2})";
    const struct {
        std::string line;
        std::optional<std::string> want;
    } cases[] = {
        {seven, "Also looked for: w0, w1, w2, w3, w4, w5."},
        {R"(docsearch {"also":[{"for":[0],"ways":["bill","statement"]}],"concepts":[["invoice"]],"v":2})",
         "Also looked for: bill."},
        {R"(best-fit docsearch {"concepts":[["invoice"]],"v":2})", std::nullopt},
        {R"(best-fit docsearch {"also":[],"concepts":[["invoice"]],"v":2})", std::nullopt},
        {"find . -name '*.pdf'", std::nullopt},
    };
    // No text at all, rather than an empty one, when there are no entries or the line is no plan.
    for (const auto& c : cases) EXPECT_EQ(meanings::also_looked_for_text(c.line), c.want) << c.line;
}

// A single applied answer read by both readers: "invoise" comes out as the close spelling, and
// only "bill" appears in the looked-for text.
TEST(Meanings, HeaderExampleHolds) {
    const std::string line = meanings::apply_meanings_answer(R"(best-fit docsearch {"concepts":[["invoice"]],"v":2})",
                                                             R"([["invoice","bill","invoise"]])");
    EXPECT_EQ(line,
              R"(best-fit docsearch {"also":[{"for":[0],"ways":["bill","invoise"]}],"concepts":[["invoice"]],"v":2})");
    EXPECT_EQ(meanings::close_spellings(line), Strings{"invoise"});
    EXPECT_EQ(meanings::also_looked_for_text(line), "Also looked for: bill.");
}

// ---- `kavri --with-meanings`, run as the real program ----

struct Run {
    // -1 when the program did not exit normally, for example when it was killed by a signal.
    int status = -1;
    std::string out;
};

// Runs `kavri <args>` with standard input from the bytes `input` and
// standard output to `out_path` (a file of the test's own when empty).
Run run_kavri(const std::string& args, std::string_view input, const std::string& out_path = "") {
    testing::TempDir tmp;
    const auto in = tmp.write("in", input);
    // When a path such as /dev/full is given, the output is not read back and `out` stays empty.
    const std::string out = out_path.empty() ? (tmp / "out").string() : out_path;
    const std::string command =
        "'" KAVRI_BINARY_DIR "/kavri' " + args + " < '" + in.string() + "' > '" + out + "' 2>/dev/null";
    const int raw = std::system(command.c_str());
    Run run;
    // WEXITSTATUS is only meaningful after a normal exit, which is why the -1 fallback is needed.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    if (out_path.empty()) run.out = testing::read_file(tmp / "out");
    return run;
}

TEST(WithMeaningsMode, ReplaysGoodLinesAndPassesOverBadOnes) {
    // Only the two best-fit lines gain entries. The CRLF "find ." line comes back unchanged, and
    // every other line is passed over with no output. Each output object carries only the "line"
    // key.
    const std::string_view lines[] = {
        R"({"line":"best-fit docsearch {\"concepts\":[[\"invoice\"]],\"v\":2}","answer":"[[\"invoice\",\"bill\"]]"})",
        "\xff\xfe{\"line\":\"x\",\"answer\":\"y\"}",  // not UTF-8
        "{\"line\":\"\xc3\x28\",\"answer\":\"[]\"}",  // not UTF-8 inside a string
        R"(["line","answer"])",                       // not an object
        "not json",
        R"({"line":"find ."})",              // no answer
        R"({"line":5,"answer":"[]"})",       // line not a string
        R"({"line":"find .","answer":[]})",  // answer not a string
        "",
        "{\"line\":\"find .\",\"answer\":\"[]\"}\r",  // a CRLF line end
        R"({"line":"best-fit docsearch {\"concepts\":[[\"receipt\"]],\"v\":2}","answer":"[[\"receipt\",\"Till Slip\"]]"})",
    };
    std::string input;
    for (auto line : lines) (input += line) += '\n';
    // The last line has no line feed, so the tool must also handle a final line without one.
    input.pop_back();  // the last line needs no line feed
    const auto run = run_kavri("--with-meanings", input);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(
        run.out,
        R"({"line":"best-fit docsearch {\"also\":[{\"for\":[0],\"ways\":[\"bill\"]}],\"concepts\":[[\"invoice\"]],\"v\":2}"})"
        "\n"
        R"({"line":"find ."})"
        "\n"
        R"({"line":"best-fit docsearch {\"also\":[{\"for\":[0],\"ways\":[\"till slip\"]}],\"concepts\":[[\"receipt\"]],\"v\":2}"})"
        "\n");
}

// Empty input writes nothing and exits 0. Writes to /dev/full fail with no space left, so status 2
// marks a failed write.
TEST(WithMeaningsMode, EmptyInputAndFailedWrites) {
    const auto empty = run_kavri("--with-meanings", "");
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "");

    // Only bad lines: nothing to write, so a full device is never noticed.
    EXPECT_EQ(run_kavri("--with-meanings", "[]\n", "/dev/full").status, 0);
    EXPECT_EQ(run_kavri("--with-meanings",
                        R"({"line":"find .","answer":"[]"})"
                        "\n",
                        "/dev/full")
                  .status,
              2);
}

// With an extra argument the program does not take the tool path: it exits non-zero but not with
// the write-failure status 2, and writes nothing.
TEST(WithMeaningsMode, ExtraArgumentIsNoMode) {
    const auto run = run_kavri("--with-meanings extra", R"({"line":"find .","answer":"[]"})"
                                                        "\n");
    EXPECT_NE(run.status, 0);  // the window road, not the tool
    EXPECT_NE(run.status, 2);
    EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace kavri
