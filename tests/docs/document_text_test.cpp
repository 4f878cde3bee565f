#include "docs/document_text.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/text.hpp"
#include "support/temp_dir.hpp"

namespace kavri::document {
namespace {

std::string read_file_limited(const std::filesystem::path& path, std::size_t limit, std::string* error = nullptr) {
    int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    auto got = read_limited(fd, limit);
    ::close(fd);
    if (!got) {
        if (error) *error = got.error();
        return "<" + got.error() + ">";
    }
    return *got;
}

TEST(ReadLimited, ExactLimitPassesOneMoreByteDoesNot) {
    testing::TempDir dir;
    auto exact = dir.write("exact.txt", std::string(text_read_limit, 'a'));
    auto over = dir.write("over.txt", std::string(text_read_limit + 1, 'a'));
    EXPECT_EQ(read_file_limited(exact, text_read_limit).size(), text_read_limit);
    EXPECT_EQ(read_file_limited(over, text_read_limit), "<content_too_large>");
    EXPECT_EQ(read_file_limited(dir.write("empty", ""), 10), "");
}

TEST(ReadLimited, FailingReadIsUnreadable) {
    testing::TempDir dir;
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);  // read() on a folder fails with EISDIR
    ASSERT_GE(fd, 0);
    auto got = read_limited(fd, 100);
    ::close(fd);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "unreadable_or_corrupt");
}

std::string decoded(std::string_view bytes) {
    auto d = decode_text(bytes);
    return d ? *d : "<" + d.error() + ">";
}

TEST(DecodeText, Table) {
    struct Case {
        std::string bytes, want;
    };
    std::vector<Case> cases = {
        {"plain\ttext\r\nline", "plain\ttext\r\nline"},
        {"\xEF\xBB\xBFmarked", "marked"},
        {"\xEF\xBB\xBF", ""},  // three bytes: the mark is dropped
        {"\xFF\xFE", ""},
        {std::string("\xFF\xFEh\0i\0", 6), "hi"},
        {std::string("\xFE\xFF\0h\0i", 6), "hi"},
        {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},  // a surrogate pair
        {std::string("\xFF\xFEh\0i", 5), "<invalid_encoding>"},            // odd length
        {std::string("\xFF\xFE\x3D\xD8h\0", 6), "<invalid_encoding>"},     // unpaired high surrogate
        {std::string("\xFF\xFE\x00\xDCh\0", 6), "<invalid_encoding>"},     // lone low surrogate
        {"caf\xC3", "<invalid_encoding>"},
        {std::string("nul\0byte", 8), "<binary_content>"},
        {"form\x0C" "feed", "<binary_content>"},
        {"c1 \xC2\x85 control", "<binary_content>"},
        {"del\x7F", "<binary_content>"},
    };
    for (const auto& c : cases) EXPECT_EQ(decoded(c.bytes), c.want) << c.bytes;
}

TEST(DecodeText, SizeIsMeasuredAfterDecoding) {
    // U+4E00 takes two bytes in UTF-16 and three in UTF-8: 1.5 M of them fit
    // in 4 MiB on disk and pass it once decoded.
    std::string utf16 = "\xFF\xFE";
    for (int i = 0; i < 1'500'000; ++i) utf16 += std::string("\x00\x4E", 2);
    ASSERT_LT(utf16.size(), text_read_limit);
    EXPECT_EQ(decoded(utf16), "<text_too_large>");
    EXPECT_EQ(decoded(std::string(max_decoded_text, 'a')).size(), max_decoded_text);
    EXPECT_EQ(decoded(std::string(max_decoded_text + 1, 'a')), "<text_too_large>");
}

TEST(WordForms, LowerTextJoinsWhiteSpace) {
    EXPECT_EQ(lower_text("  Quarterly\u00A0\tREPORT \n\u2003Ünïcode  "), "quarterly report ünïcode");
    EXPECT_EQ(lower_text("ΣΊΣΥΦΟΣ"), "σίσυφος");
    EXPECT_EQ(lower_text(" \t "), "");
}

// The definitions, character by character through the Unicode tables, for
// the fast paths to be held against.
std::string lower_text_by_definition(std::string_view input) {
    std::string joined;
    bool pending = false;
    for (std::size_t i = 0; i < input.size();) {
        auto [cp, len] = text::decode_at(input, i);
        if (text::is_white_space(cp)) {
            pending = !joined.empty();
        } else {
            if (pending) joined += ' ';
            pending = false;
            joined.append(input.substr(i, len));
        }
        i += len;
    }
    return text::lower_full(joined);
}

std::string blank_by_definition(std::string_view input) {
    std::string out;
    for (std::size_t i = 0; i < input.size();) {
        auto [cp, len] = text::decode_at(input, i);
        bool keep = cp == '\t' || cp == '\n' || cp == '\r' || !is_control(cp);
        out += keep ? std::string(input.substr(i, len)) : std::string(" ");
        i += len;
    }
    return out;
}

// Texts built from pieces that stress both paths: ASCII words in either
// case, single and doubled white space of every ASCII kind, white space and
// letters beyond ASCII (final sigma after ASCII letters), controls, and
// broken UTF-8.
std::vector<std::string> mixed_texts() {
    const std::vector<std::string> pieces = {
        "Word", "abc", "XYZ", " ", "  ", "\t", "\n", "\r\n", "\v", "\f", std::string(1, '\0'), "\x01", "\x7F",
        "\u00A0", "\u0085", "\u2003", "\u3000", "\u00C4", "\u03A3", "\u0130", "\u212A", "\xC2\x9F", "\xC3", "\xFF", "9"};
    std::vector<std::string> texts = {"", " ", "a", "A B", " lead", "trail ", "two  spaces", "ABC\u03A3", "\u03A3"};
    std::uint32_t state = 7;
    for (int n = 0; n < 3000; ++n) {
        std::string t;
        int count = 1 + static_cast<int>(n % 12);
        bool ascii_only = n % 2 == 0;  // half the texts stay within ASCII
        for (int k = 0; k < count; ++k) {
            state = state * 1664525u + 1013904223u;
            std::size_t pick = (state >> 8) % pieces.size();
            if (ascii_only) pick %= 13;
            t += pieces[pick];
        }
        texts.push_back(std::move(t));
    }
    return texts;
}

TEST(WordForms, LowerTextAndBlankingAgreeWithTheirDefinitions) {
    for (const std::string& t : mixed_texts()) {
        EXPECT_EQ(lower_text(t), lower_text_by_definition(t)) << ::testing::PrintToString(t);
        EXPECT_EQ(blank_control_characters(t), blank_by_definition(t)) << ::testing::PrintToString(t);
    }
}

TEST(WordForms, NormaliseWords) {
    EXPECT_EQ(normalise_words("Invoices_2024, Q3-report!"), "invoice 2024 q3 report");
    EXPECT_EQ(normalise_words("  ...  "), "");
    EXPECT_EQ(normalise_words("Café Notes ٣ Notes٣"), "café note ٣ notes٣");
    EXPECT_EQ(normalise_words("日本語のテキスト"), "日本語のテキスト");
}

TEST(WordForms, NormaliseWordsAgreesWithTheSharedWordForm) {
    // The document texts' fast path against the one word form of plans.
    std::vector<std::string> texts = mixed_texts();
    for (const char* t : {"Policies BOXES glasses Dresses news virus ties Gas", "Straße naïve ÉTUDES Ölfarben",
                          "taxes\u00A0returns_receipts", "İstanbul K\u212Aelvin Σίσυφος ΟΔΟΣ", "q3-reports2024s"}) {
        texts.emplace_back(t);
    }
    for (const std::string& t : texts) {
        EXPECT_EQ(normalise_words(t), plan_words::normalise_words(t)) << ::testing::PrintToString(t);
    }
}

TEST(WordForms, FoldPlural) {
    std::vector<std::pair<std::string, std::string>> cases = {
        {"Companies", "company"}, {"dresses", "dress"}, {"dishes", "dish"},   {"churches", "church"},
        {"taxes", "tax"},         {"buzzes", "buzz"},   {"cats", "cat"},      {"gas", "gas"},
        {"news", "news"},         {"virus", "virus"},   {"thesis", "thesis"}, {"famous", "famous"},
        {"views", "views"},       {"class", "class"},   {"notes", "note"},    {"ties", "tie"},
        {"NOTES", "note"},        {"boxes", "box"},     {"glasses", "glass"}, {"policies", "policy"},
    };
    for (const auto& [word, want] : cases) EXPECT_EQ(fold_plural(word), want) << word;
}

TEST(WordForms, Blanking) {
    EXPECT_EQ(blank_control_characters("a\x01" "b\tc\r\nd\xC2\x9F" "e\x7F"), "a b\tc\r\nd e ");
    EXPECT_EQ(blank_non_alphanumeric("a-b_c1 ü!"), "a b c1 ü ");
}

TEST(BudgetedFile, ReadsNoMoreThanTheRemainingCount) {
    testing::TempDir dir;
    auto path = dir.write("data", std::string(5000, 'x'));
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    BudgetedFile file(fd);
    char buffer[4096];
    file.remaining = 10;
    auto first = file.read(buffer, sizeof buffer);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, 10u);
    EXPECT_EQ(*file.remaining, 0u);
    auto second = file.read(buffer, sizeof buffer);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "opening_budget");
    file.remaining.reset();
    auto third = file.read(buffer, sizeof buffer);
    ASSERT_TRUE(third);
    EXPECT_EQ(*third, 4096u);
    ::close(fd);
}

}  // namespace
}  // namespace kavri::document
