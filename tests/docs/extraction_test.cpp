// Extraction by format: dispatch on the format word, the outcome fields
// (preview, credential lines, normalised words), the identity check after
// reading and the timeout rule.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/unique_fd.hpp"
#include "docs/credentials.hpp"
#include "docs/document_text.hpp"
#include "docs/extraction.hpp"
#include "fixtures.hpp"
#include "pdf_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace kavri::document {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string bullets = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

struct Opened {
    UniqueFd fd;
    CandidateFile file;
};

Opened open_candidate(const std::filesystem::path& path, std::string format) {
    Opened o;
    o.fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(o.fd.valid()) << path;
    struct stat st {};
    ::fstat(o.fd.get(), &st);
    o.file.path = path.filename().string();
    o.file.format = std::move(format);
    o.file.identity = identity_of(st);
    return o;
}

Result<ExtractionOutcome> extract(const testing::TempDir& dir, std::string_view name, std::string_view bytes,
                                  std::string format, bool concepts = false,
                                  Clock::time_point deadline = Clock::now() + 30s) {
    auto path = dir.write(name, bytes);
    auto o = open_candidate(path, std::move(format));
    return extract_text(o.fd.get(), o.file, concepts, deadline);
}

TEST(Extraction, DispatchByFormatWord) {
    testing::TempDir dir;
    std::string docx = testing::make_zip(
        {{"word/document.xml",
          "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p><w:r>"
          "<w:t>Word  Budget</w:t></w:r></w:p></w:body></w:document>"}});
    struct Case {
        const char* name;
        std::string bytes;
        const char* format;
        const char* lowered;  // nullptr: `issue` expected
        const char* issue;
    } cases[] = {
        {"notes.txt", "Plain\tBudget\r\nnotes", "txt", "plain budget notes", nullptr},
        {"readme.md", "# Heading\n\nMarkdown body", "md", "# heading markdown body", nullptr},
        {"other.log", "Any other word reads as text", "log", "any other word reads as text", nullptr},
        {"binary.txt", std::string("a\0b", 3), "txt", nullptr, "binary_content"},
        {"report.pdf", testing::make_text_pdf({"PDF Budget"}), "pdf", "pdf budget", nullptr},
        {"scan.pdf", testing::make_image_pdf(), "pdf", nullptr, "pdf_without_text"},
        {"locked.pdf", testing::make_encrypted_pdf(), "pdf", nullptr, "pdf_encrypted"},
        {"fake.pdf", "just words, no marker", "pdf", nullptr, "not_a_pdf"},
        {"letter.docx", docx, "docx", "word budget", nullptr},
        {"old.docx", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(100, '\0'), "docx", nullptr,
         "encrypted_or_legacy_office"},
        {"table.csv", "name,amount\nrent,100\n", "csv", "name amount rent 100", nullptr},
        {"deck.pptx", "not a zip at all", "pptx", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = extract(dir, c.name, c.bytes, c.format);
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_EQ(got->is_presentation, std::string_view(c.format) == "pptx");
        if (c.lowered != nullptr) {
            EXPECT_FALSE(got->issue.has_value()) << *got->issue;
            EXPECT_EQ(got->lowered_text, c.lowered);
        } else {
            ASSERT_TRUE(got->issue.has_value());
            if (c.issue != nullptr) {
                EXPECT_EQ(*got->issue, c.issue);
            }
            EXPECT_TRUE(got->lowered_text.empty());
            EXPECT_TRUE(got->preview.empty());
            EXPECT_FALSE(got->normalised_words.has_value());
        }
    }
}

TEST(Extraction, ReadLimitsPerFormat) {
    testing::TempDir dir;
    // 4 MiB + 1 of text is too much for a text file; a PDF may be 16 MiB.
    auto big = extract(dir, "big.txt", std::string(4 * 1024 * 1024 + 1, 'a'), "txt");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->issue, "content_too_large");
    std::string pdf = testing::make_text_pdf({"padded budget"});
    pdf += std::string(5 * 1024 * 1024, '\n');  // trailing blank lines after %%EOF
    auto padded = extract(dir, "padded.pdf", pdf, "pdf");
    ASSERT_TRUE(padded);
    EXPECT_FALSE(padded->issue.has_value()) << *padded->issue;
}

TEST(Extraction, WordPartsOverEightMiBTogether) {
    // Three headers of 3 MiB each, stored (so no single part and no ratio
    // is at fault): the running sum passes 8 MiB at the third.
    std::string filler(3 * 1024 * 1024, 'h');
    std::vector<testing::ZipEntry> entries{{"word/document.xml", "<w:document/>"}};
    for (int i = 1; i <= 3; ++i) entries.emplace_back("word/header" + std::to_string(i) + ".xml", filler, false);
    auto got = extract_word_text(testing::make_zip(entries));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "archive_expansion_limit");
    entries.pop_back();  // two are within the sum; the reader then sees the parts
    auto two = extract_word_text(testing::make_zip(entries));
    ASSERT_FALSE(two);
    EXPECT_NE(two.error(), "archive_expansion_limit");
}

TEST(Extraction, CredentialLinesAndNormalisedWords) {
    testing::TempDir dir;
    std::string env = "# deploy settings\nDB_PASSWORD=Zq8vLm2Rt9Xw\nPORT=5432\n";
    auto got = extract(dir, ".env", env, "env", /*concepts=*/true);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->credential_lines.size(), 1u);
    EXPECT_EQ(got->credential_lines[0], "# deploy settings db_password=zq8vlm2rt9xw");
    EXPECT_TRUE(got->preview.empty());  // env files show no preview
    ASSERT_TRUE(got->normalised_words.has_value());
    EXPECT_NE(got->normalised_words->find("deploy setting"), std::string::npos);

    auto plain = extract(dir, "notes.txt", "Invoices for March\n", "txt", /*concepts=*/false);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->normalised_words.has_value());
    EXPECT_TRUE(plain->credential_lines.empty());
}

TEST(Preview, PrivateKeyBlockLongLinesAndBlankLines) {
    std::string key =
        "-----BEGIN OPENSSH PRIVATE KEY-----\n"
        "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ\n"
        "AAAAC3NzaC1lZDI1NTE5AAAAIB\n"
        "-----END OPENSSH PRIVATE KEY-----\n"
        "\n"
        "  after   the   key  \n";
    EXPECT_EQ(build_preview(key), bullets + "\n" + bullets + "\n" + bullets + "\n" + bullets + "\nafter the key");

    // A public key block is shown.
    EXPECT_EQ(build_preview("-----BEGIN PUBLIC KEY-----\nMFkwEw\n-----END PUBLIC KEY-----"),
              "-----BEGIN PUBLIC KEY-----\nMFkwEw\n-----END PUBLIC KEY-----");

    // White-space runs shrink to one space; the cut at 320 then ends on that
    // space, which goes before the ellipsis is added.
    std::string long_line = std::string(319, 'x') + "   " + std::string(80, 'y');
    EXPECT_EQ(build_preview(long_line), std::string(319, 'x') + "\u2026");
    EXPECT_EQ(build_preview(std::string(400, 'z')), std::string(320, 'z') + "\u2026");

    // The count is taken before each line: the line that starts below 320 is whole.
    std::string two = std::string(300, 'a') + "\n" + std::string(10, 'b') + "\n" + "third";
    EXPECT_EQ(build_preview(two), std::string(300, 'a') + "\n" + std::string(10, 'b') + "\nthird");

    EXPECT_EQ(build_preview("password = Zq8vLm2Rt9Xw\nvisible"), bullets + "\nvisible");
}

TEST(Extraction, ChangedDuringReadIsABareSlug) {
    testing::TempDir dir;
    auto path = dir.write("notes.txt", "original text");
    auto o = open_candidate(path, "txt");
    // The file grows after the walk recorded it.
    {
        UniqueFd w(::open(path.c_str(), O_WRONLY | O_APPEND));
        ASSERT_EQ(::write(w.get(), " more", 5), 5);
    }
    auto got = extract_text(o.fd.get(), o.file, false, Clock::now() + 30s);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "changed_during_read");
}

TEST(Extraction, SlowPdfUsesItsOwnBudgetOrEndsTheSearch) {
    testing::TempDir dir;
    std::string slow = testing::make_slow_pdf(7, 20);
    // The search deadline comes first and has passed when the reader stops.
    auto ended = extract(dir, "slow.pdf", slow, "pdf", false, Clock::now() + 200ms);
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), "search_timeout");
    // The search still has time: the file's own 5 seconds run out.
    auto own = extract(dir, "slow2.pdf", slow, "pdf", false, Clock::now() + 60s);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->issue, "pdf_too_slow");
}

TEST(Extraction, CredentialLinesMatchTheDetectorOnEveryLine) {
    // Lines the quick pre-check must hand on (key words in every spelling
    // the pattern takes, with characters that case-fold to ASCII letters)
    // beside lines it may pass over.
    std::vector<std::string> lines = {
        "DB_PASSWORD=Zq8vLm2Rt9Xw",
        "Api-Key:\tsk4Hq9Lw2Xv7Rt",
        "apikey = 9fK2mQ7xLp4W",
        "ACCESS KEY: zq8vLm2Rt9Xw1",
        "access_key_id\tAKIAZQ8VLM2RT9XW",
        "my secret: Zq8vLm2Rt9Xw",
        "auth token = Zq8vLm2Rt9Xw",
        "Credential=Zq8vLm2Rt9Xw",
        "passwd\tZq8vLm2Rt9Xw",
        "api_\u212Aey=Zq8vLm2Rt9Xw",
        "pa\u017Fsword=Zq8vLm2Rt9Xw",
        "api\tkey\tZq8vLm2Rt9Xw",
        "apiary\tZq8vLm2Rt9Xw",
        "quapi lokey: Zq8vLm2Rt9Xw",
        "password without any separator Zq8vLm2Rt9Xw",
        "plain line of words",
        "",
    };
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    std::vector<std::string> want;
    std::string_view previous;
    for (std::string_view line : split_lines(text)) {
        if (find_credentials(line, false)) want.push_back(lower_text(std::string(previous) + "\n" + std::string(line)));
        previous = line;
    }
    EXPECT_GE(want.size(), 9u);  // the table does exercise the detector
    EXPECT_EQ(find_credential_lines(text), want);
}

TEST(Extraction, FileLinesSplit) {
    auto lines = split_lines("a\r\nb\n\nc\r");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "a");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "c\r");  // no line feed after it, so the return stays
    EXPECT_EQ(split_lines("one\n").size(), 1u);
}

}  // namespace
}  // namespace kavri::document
