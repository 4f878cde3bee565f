// The PDF path: MuPDF from bytes in memory, the outcome of each kind of
// file, the watchdog that stops a slow page, and the memory cap.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "docs/extraction.hpp"
#include "docs/pdf_text.hpp"
#include "pdf_fixtures.hpp"

namespace kavri::document {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string padded_marker(std::size_t offset) {
    std::string pdf = testing::make_text_pdf({"Quarterly budget"});
    // Leading junk before the header; MuPDF tolerates it.
    return std::string(offset, ' ') + pdf;
}

TEST(PdfText, OutcomeOfEachKindOfFile) {
    std::string text = testing::make_text_pdf({"Quarterly budget review", "Second page: travel costs"});
    struct Case {
        const char* name;
        std::string bytes;
        const char* slug;  // nullptr: text expected
    };
    // The padded cases pin where the header may start: after 1019 spaces it is still found, after
    // 1020 it is not. A file cut in half loses its cross-reference table and trailer, so it counts
    // as unreadable, while "%PDF" alone is not a PDF.
    std::vector<Case> cases = {
        {"text", text, nullptr},
        {"encrypted", testing::make_encrypted_pdf(), "pdf_encrypted"},
        {"image only", testing::make_image_pdf(), "pdf_without_text"},
        {"truncated", text.substr(0, text.size() / 2), "pdf_unreadable"},
        {"not a pdf", "hello, these are plain notes\n", "not_a_pdf"},
        {"four bytes", "%PDF", "not_a_pdf"},
        {"no pages", testing::make_pdf({}), "pdf_unreadable"},
        {"marker at 1019", padded_marker(1019), nullptr},
        {"marker at 1020", padded_marker(1020), "not_a_pdf"},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh 5 s deadline, far more than these small files need.
        auto got = extract_pdf_text(c.bytes, Clock::now() + 5s);
        if (c.slug == nullptr) {
            ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
            EXPECT_NE(got->find("budget"), std::string::npos) << c.name << ": " << *got;
        } else {
            ASSERT_FALSE(got.has_value()) << c.name << " gave text: " << *got;
            EXPECT_EQ(got.error(), c.slug) << c.name;
        }
    }
}

TEST(PdfText, PagesComeInOrderEachEndingInALineFeed) {
    auto got = extract_pdf_text(testing::make_text_pdf({"alpha one", "beta two", "gamma three"}), Clock::now() + 5s);
    ASSERT_TRUE(got.has_value()) << got.error();
    // A miss gives npos, which is above every real position. Checking g alone is enough, because a
    // missing a or b makes one of the EXPECT_LT checks fail.
    auto a = got->find("alpha one"), b = got->find("beta two"), g = got->find("gamma three");
    ASSERT_NE(g, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, g);
    EXPECT_TRUE(got->ends_with('\n'));
}

TEST(PdfText, ADeadlineAlreadyPastStopsBeforeTheFirstPage) {
    // A deadline 1 ms in the past must give pdf_too_slow, even for a one-page file that would read
    // at once.
    auto got = extract_pdf_text(testing::make_text_pdf({"anything"}), Clock::now() - 1ms);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "pdf_too_slow");
}

TEST(PdfText, TheWatchdogStopsOneSlowPage) {
    // A single page whose forms fan out to tens of millions of calls: only
    // an abort inside the page can end it early.
    std::string slow = testing::make_slow_pdf(6, 20);
    auto started = Clock::now();
    // 300 ms is far below what the page's 64,000,000 form draws take, so pdf_too_slow can only
    // come from the watchdog.
    auto got = extract_pdf_text(slow, Clock::now() + 300ms);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "pdf_too_slow");
    // Generous: the point is that it does not run the page to its end.
    EXPECT_LT(Clock::now() - started, 20s);
}

TEST(PdfText, MemoryCapFailsTheDocument) {
    std::string text = testing::make_text_pdf({"Quarterly budget review"});
    // With no third argument, open and the page read both succeed and record a nonzero peak.
    auto roomy = pdf_text::Document::open(text, Clock::now() + 5s);
    ASSERT_TRUE(roomy.has_value());
    std::string out;
    ASSERT_TRUE(roomy->append_page_text(0, out).has_value());
    EXPECT_GT(roomy->peak_bytes(), 0u);

    // With a limit of 1024 the failure may come at open or at the first page, and either counts.
    // The slug is checked only when open itself failed.
    auto tight = pdf_text::Document::open(text, Clock::now() + 5s, 1024);
    bool failed = !tight.has_value();
    if (!failed) {
        std::string ignored;
        failed = !tight->append_page_text(0, ignored).has_value();
    }
    EXPECT_TRUE(failed);
    if (!tight) {
        EXPECT_EQ(map_pdf_error(tight.error()), "pdf_unreadable");
    }
}

TEST(PdfText, ThreadsReadTheirOwnDocumentsAtOnce) {
    std::vector<std::string> files;
    for (int i = 0; i < 8; ++i) files.push_back(testing::make_text_pdf({"thread page " + std::to_string(i)}));
    std::vector<std::string> results(files.size());
    {
        // Leaving this block destroys the jthreads, which joins them, so results is read only
        // after every thread is done. Each thread writes only its own slot.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < files.size(); ++i) {
            threads.emplace_back([&, i] {
                for (int round = 0; round < 20; ++round) {
                    auto got = extract_pdf_text(files[i], Clock::now() + 5s);
                    // Keeping the error text lets a failed check below print why.
                    results[i] = got ? *got : got.error();
                }
            });
        }
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_NE(results[i].find("thread page " + std::to_string(i)), std::string::npos) << results[i];
    }
}

TEST(PdfText, ErrorMappings) {
    EXPECT_EQ(map_pdf_error(pdf_text::PdfError::encrypted), "pdf_encrypted");
    EXPECT_EQ(map_pdf_error(pdf_text::PdfError::unreadable), "pdf_unreadable");
    // Only the exact string "pdf" maps to pdf_unreadable; "PDF" falls through to
    // extractor_panicked.
    EXPECT_EQ(extractor_panic_issue("pdf"), "pdf_unreadable");
    EXPECT_EQ(extractor_panic_issue("pptx"), "extractor_panicked");
    EXPECT_EQ(extractor_panic_issue("PDF"), "extractor_panicked");
}

}  // namespace
}  // namespace kavri::document
