// The worker's protocol: request lines with their prefixes and limits, the
// refusal report, and the report line's writer and reader.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/unique_fd.hpp"
#include "docs/document_worker.hpp"
#include "docs/line_reader.hpp"
#include "support/temp_dir.hpp"

namespace kavri::document {
namespace {

const std::string kRefusal =
    R"({"paths":[],"previews":[],"complete":false,"limited":false,"matched":0,"by_name":0,"inspected":0,)"
    R"("cache_hits":0,"skipped":0,"issues":{"invalid_plan":1},"online_only_folders":0,"online_only_files":0,)"
    R"("name_only_files":0,"partly_read":0,"search_ms":0,"extraction_ms":0,"ranking_ms":0})"
    "\n";

struct Served {
    int status;
    std::vector<std::string> replies;
};

// Runs the worker loop on `input` (a file standing in for the pipe) in a
// folder holding one matching note.
Served serve(const std::string& input) {
    testing::TempDir dir;
    dir.write("root/alpha.md", "alpha text\n");
    auto in_path = dir.write("in", input);
    UniqueFd in(::open(in_path.c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd out(::open((dir / "out").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600));
    Served s;
    s.status = serve_requests(in.get(), out.get(), (dir / "root").string());
    std::string bytes = testing::read_file(dir / "out");
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        s.replies.push_back(bytes.substr(start, end - start + 1));
        start = end + 1;
    }
    return s;
}

std::string plan_of_size(std::size_t size) {
    std::string head = R"(docsearch {"any":["alpha"])";
    std::string line = head + std::string(size - head.size() - 1, ' ') + "}";
    EXPECT_EQ(line.size(), size);
    return line;
}

bool found_alpha(const std::string& reply) { return reply.find(R"("paths":["alpha.md"])") != std::string::npos; }

TEST(Worker, PrefixesAreTakenInOrderOnly) {
    struct Case {
        const char* line;
        bool answered;  // false: refused as "invalid_plan"
    } cases[] = {
        {R"(docsearch {"any":["alpha"]})", true},
        {R"(with-agent-files docsearch {"any":["alpha"]})", true},
        {R"(with-agent-files with-hidden-files best-fit docsearch {"any":["alpha"]})", true},
        {R"(with-hidden-files with-agent-files docsearch {"any":["alpha"]})", false},
        {R"(with-agent-filesdocsearch {"any":["alpha"]})", false},
        {"", false},
        {"docsearch {\"any\":[\"\xFF\"]}", false},
        {R"(docsearch {})", false},
    };
    for (const Case& c : cases) {
        Served s = serve(std::string(c.line) + "\n");
        EXPECT_EQ(s.status, 0) << c.line;
        ASSERT_EQ(s.replies.size(), 1u) << c.line;
        if (c.answered) {
            EXPECT_TRUE(found_alpha(s.replies[0])) << c.line << " -> " << s.replies[0];
        } else {
            EXPECT_EQ(s.replies[0], kRefusal) << c.line;
        }
    }
}

TEST(Worker, LineAndPlanLimits) {
    const std::string prefixes = "with-agent-files with-hidden-files best-fit ";
    // 44 prefix bytes + 4096 plan bytes + line feed = 4141: answered.
    Served s = serve(prefixes + plan_of_size(4096) + "\n");
    EXPECT_EQ(s.status, 0);
    ASSERT_EQ(s.replies.size(), 1u);
    EXPECT_TRUE(found_alpha(s.replies[0])) << s.replies[0];

    // One byte more: the worker stops without a reply.
    s = serve(prefixes + " " + plan_of_size(4096) + "\n");
    EXPECT_EQ(s.status, 2);
    EXPECT_TRUE(s.replies.empty());

    // A plan part of 4097 bytes stops it too, though the line is short enough.
    s = serve("best-fit " + plan_of_size(4097) + "\n");
    EXPECT_EQ(s.status, 2);
    EXPECT_TRUE(s.replies.empty());

    // A request cut off by the end of input: the earlier one is answered, then status 2.
    s = serve(plan_of_size(40) + "\n" + plan_of_size(40));
    EXPECT_EQ(s.status, 2);
    EXPECT_EQ(s.replies.size(), 1u);

    s = serve("");
    EXPECT_EQ(s.status, 0);
    EXPECT_TRUE(s.replies.empty());
}

TEST(Worker, CacheServesTheNextRequest) {
    std::string line = R"(docsearch {"any":["alpha"]})" "\n";
    Served s = serve(line + line);
    ASSERT_EQ(s.replies.size(), 2u);
    EXPECT_NE(s.replies[0].find(R"("cache_hits":0)"), std::string::npos);
    EXPECT_NE(s.replies[1].find(R"("cache_hits":1)"), std::string::npos);
}

// ---- the report line --------------------------------------------------------

TEST(SearchResultLine, WriterOrderAndOmissions) {
    EXPECT_EQ(search_result_line(failure_report("invalid_plan")), kRefusal);
    SearchResult r;
    r.paths = {"a \"b\".md"};
    r.previews = {"line\none"};
    r.unread_types = {"doc"};
    r.scope_as_words = "Taxes";
    r.hold_all = 2;
    r.issues = {{"z", 1}, {"a", 3}};
    std::string line = search_result_line(r);
    EXPECT_EQ(line,
              R"({"paths":["a \"b\".md"],"previews":["line\none"],"complete":true,"limited":false,"matched":0,)"
              R"("by_name":0,"inspected":0,"cache_hits":0,"skipped":0,"unread_types":["doc"],"scope_as_words":"Taxes",)"
              R"("hold_all":2,"issues":{"a":3,"z":1},"online_only_folders":0,"online_only_files":0,)"
              R"("name_only_files":0,"partly_read":0,"search_ms":0,"extraction_ms":0,"ranking_ms":0})"
              "\n");
    auto back = read_search_result(line);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, r);
    // The sorted form the harness prints.
    EXPECT_EQ(json::compact(write_search_result(failure_report("x"))).substr(0, 40),
              R"({"by_name":0,"cache_hits":0,"complete":f)");
}

// The line is written without the JSON library's value; every text must
// come out byte for byte as the library writes it, replacements included.
TEST(SearchResultLine, TextsAsTheJsonLibraryWritesThem) {
    std::vector<std::string> texts = {
        "", "plain", "q\"uote\\slash/", std::string("nul\0in", 6), "\b\t\n\f\r\x01\x1f\x7f",
        "caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x93\x84 \xEF\xBF\xBF \xF4\x8F\xBF\xBF",
        "\xC0\xAF overlong", "\xE0\x80\xAF", "\xED\xA0\x80 surrogate", "\xF4\x90\x80\x80 too high",
        "cut \xE2\x80", "\x80 lone", "\xFF\xFE", "end \xC3",
    };
    std::mt19937 random(29);
    const unsigned char alphabet[] = {'a', '"', '\\', 0x00, 0x1F, 0x7F, 0x80, 0xBF, 0xC2, 0xC3, 0xE0, 0xED,
                                      0xEF, 0xF0, 0xF4, 0xF5, 0xA0, 0x9F, 0x8F, 0x90};
    for (int n = 0; n < 3000; ++n) {
        std::string text(random() % 9, ' ');
        for (char& c : text) c = static_cast<char>(alphabet[random() % sizeof alphabet]);
        texts.push_back(text);
    }
    for (const std::string& text : texts) {
        SearchResult r;
        r.paths = {text};
        r.issues = {{text, 1}};
        std::string want = json::compact(OrderedJson(text));
        std::string line = search_result_line(r);
        EXPECT_EQ(line.substr(0, 10 + want.size()), "{\"paths\":[" + want) << ::testing::PrintToString(text);
        EXPECT_NE(line.find(R"("issues":{)" + want + ":1}"), std::string::npos) << ::testing::PrintToString(text);
    }
}

TEST(SearchResultLine, ReaderRefusesWhatItCannotTrust) {
    const std::string required =
        R"("paths":[],"complete":true,"limited":false,"matched":0,"inspected":0,"cache_hits":0,"issues":{},)"
        R"("search_ms":0,"extraction_ms":0)";
    // Only the required keys: the rest take their defaults.
    auto minimal = read_search_result("{" + required + R"(,"ranking_ms":1,"hold_all":null,"other":[1,{"x":2}]})");
    ASSERT_TRUE(minimal) << minimal.error();
    EXPECT_EQ(minimal->ranking_ms, 1u);
    EXPECT_FALSE(minimal->hold_all);
    EXPECT_TRUE(minimal->previews.empty());

    std::string with_issue = required;
    with_issue.replace(with_issue.find(R"("issues":{})"), 11, R"("issues":{"a":"1"})");
    const std::pair<const char*, std::string> refused[] = {
        {"missing ranking_ms", "{" + required + "}"},
        {"repeated key", "{" + required + R"(,"ranking_ms":0,"matched":1})"},
        {"negative count", "{" + required + R"(,"ranking_ms":-1})"},
        {"fraction", "{" + required + R"(,"ranking_ms":1.5})"},
        {"text in paths", "{" + required + R"(,"ranking_ms":0,"previews":[1]})"},
        {"issue count as text", "{" + with_issue + R"(,"ranking_ms":0})"},
        {"trailing bytes", "{" + required + R"(,"ranking_ms":0} x)"},
        {"array", "[]"},
    };
    for (const auto& [name, line] : refused) EXPECT_FALSE(read_search_result(line)) << name;
}

TEST(LineReader, BoundsAndEnds) {
    testing::TempDir dir;
    auto path = dir.write("in", "abc\n" + std::string(9, 'x') + "\nrest");
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    line_reader::LineReader reader(fd.get(), 3);
    auto first = reader.next(4);  // "abc\n" is exactly 4 bytes
    EXPECT_EQ(first.kind, line_reader::Kind::line);
    EXPECT_EQ(first.text, "abc");
    EXPECT_EQ(reader.next(9).kind, line_reader::Kind::too_long);  // 10 bytes with the line feed

    UniqueFd again(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    line_reader::LineReader whole(again.get());
    whole.next(100);
    EXPECT_EQ(whole.next(100).text, std::string(9, 'x'));
    EXPECT_EQ(whole.next(100).kind, line_reader::Kind::unterminated);
}

}  // namespace
}  // namespace kavri::document
