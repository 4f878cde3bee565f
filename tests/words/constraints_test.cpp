// What a request's words require of a plain find listing, and the exact
// text and notes sent with it.

#include <gtest/gtest.h>

#include "words/rewrite.hpp"

namespace kavri::rewrite {
namespace {

using Strings = std::vector<std::string>;

// Every sent text sits between kOpening and kClosing, with the request, or a sentence that takes
// its place, and then one sentence per constraint in between.
const std::string kOpening =
    "The search root is already cwd. Use find . for the whole tree, or a real relative child named in the request. ";
const std::string kClosing =
    ". Use . unless the request names a real child folder of cwd; never use a time phrase or a generic word like "
    "videos as the find path.";
// Compared as an exact vector, so this order is what the bare word "images" must produce.
const Strings kAllImages = {"jpg", "jpeg", "png", "gif", "webp", "heic", "heif", "tif", "tiff", "bmp", "svg", "ico", "avif"};

TEST(DeriveConstraints, WordsAndSentTextOfTheQuotedExamples) {
    {
        // "last 3 days" becomes Days 3 and -mtime -3, and "tax" before "files" becomes the name
        // fragment; notes follow the same order as the sentences.
        auto c = derive_constraints("Find my tax files from the last 3 days");
        EXPECT_EQ(c.name_fragment, "tax");
        EXPECT_EQ(c.time, (TimeWindow{TimeUnit::Days, 3, false}));
        EXPECT_EQ(c.sent, kOpening + "Find my tax files from the last 3 days" +
                              ". Enforce modification time within the last 3 days with -mtime -3" +
                              ". Only return files whose filename contains tax (case-insensitive)" +
                              ". Print sorted relative paths" + kClosing);
        EXPECT_EQ(c.notes, (Strings{"time constraint: -mtime -3", "required filename fragment: tax"}));
        EXPECT_FALSE(c.newest_first);
        EXPECT_FALSE(c.video);
    }
    {
        // Surrounding spaces and the trailing ".." are trimmed from the echoed request;
        // newest_first swaps "Print sorted relative paths" for "Print relative paths" plus a
        // sentence forbidding any ordering in find.
        auto c = derive_constraints("  show me the newest PDFs.. ");
        EXPECT_EQ(c.extension, std::nullopt);  // the word is "pdfs"
        EXPECT_TRUE(c.newest_first);
        EXPECT_EQ(c.sent, kOpening + "show me the newest PDFs" +
                              ". Return a plain find listing. Do not use find -exec, stat, timestamp sorting, head, or "
                              "cut; the product will order the files by modification time" +
                              ". Print relative paths" + kClosing);
        EXPECT_EQ(c.notes, (Strings{"order by modification time descending after listing"}));
    }
    {
        // For a video request the request text is replaced by a glob listing, and the duration (2
        // × 60 = 120 s) appears only in the notes, not in the sent text.
        auto c = derive_constraints("videos shorter than 2 minutes");
        EXPECT_TRUE(c.video);
        EXPECT_EQ(c.max_duration_seconds, 120u);
        EXPECT_TRUE(c.extensions.empty());
        EXPECT_EQ(c.sent, kOpening + "List regular video files matching *.mp4 or *.mov or *.m4v or *.mkv" +
                              ". Print sorted relative paths" + kClosing);
        EXPECT_EQ(c.notes, (Strings{"video globs: mp4/mov/m4v/mkv",
                                    "duration filter applied after listing (read-only Spotlight mdls)"}));
    }
    {
        auto c = derive_constraints("png or jpg images from yesterday");
        EXPECT_EQ(c.extensions, (Strings{"jpg", "png"}));  // list order, not request order
        EXPECT_EQ(c.time, (TimeWindow{TimeUnit::Days, 1, false}));
        EXPECT_EQ(c.sent, kOpening + "png or jpg images from yesterday" +
                              ". Enforce modification time within the last 1 days with -mtime -1" +
                              ". Only return regular files with one of these extensions: .jpg, .png" +
                              ". Print sorted relative paths" + kClosing);
        EXPECT_EQ(c.notes, (Strings{"time constraint: -mtime -1", "required extensions: .jpg, .png"}));
    }
    {
        // "created" selects -Bmin, inode creation time, rather than -mtime, and 90 minutes stays
        // in minutes; the terms are joined by ", " in the sent text but by "," in the notes.
        auto c = derive_constraints("pdf reports about budget created in the past 90 minutes");
        EXPECT_EQ(c.extension, "pdf");
        EXPECT_EQ(c.metadata_terms, (Strings{"reports", "budget"}));
        EXPECT_EQ(c.sent, kOpening + "pdf reports about budget created in the past 90 minutes" +
                              ". Enforce inode creation time within the last 90 minutes with -Bmin -90" +
                              ". Only return regular files whose filename ends in .pdf (case-insensitive)" +
                              ". The product will require the filename or indexed content to contain all of these "
                              "terms: reports, budget" +
                              ". Print sorted relative paths" + kClosing);
        EXPECT_EQ(c.notes, (Strings{"time constraint: -Bmin -90", "required extension: .pdf",
                                    "metadata terms: reports,budget"}));
    }
}

// Each row checks five fields of one request; when two document types are named, the first named
// is kept, md in both md rows, and metadata terms keep duplicates ("budget" twice) but drop the
// bare number 2024.
TEST(DeriveConstraints, FieldTable) {
    struct Case {
        const char* request;
        std::optional<std::string> extension;
        Strings extensions;
        Strings metadata;
        std::optional<std::string> fragment;
        bool video;
    };
    const Case cases[] = {
        {"pdf reports in the Finance folder", "pdf", {}, {"reports"}, std::nullopt, false},
        {"pdf files in Taxes directory", "pdf", {}, {}, std::nullopt, false},
        {"research papers on climate pdf", "pdf", {}, {"climate"}, std::nullopt, false},
        {"pdf 2024 budget budget", "pdf", {}, {"budget", "budget"}, std::nullopt, false},
        {"markdown notes or pdf", "md", {}, {}, std::nullopt, false},
        {"md, pdf notes", "md", {}, {}, std::nullopt, false},
        {"images from yesterday", std::nullopt, kAllImages, {}, std::nullopt, false},
        {"Some PNG and JPG, plus .gif photos", std::nullopt, {"jpg", "png", "gif"}, {}, std::nullopt, false},
        {"presentation about hiring", std::nullopt, {"ppt", "pptx"}, {"hiring"}, std::nullopt, false},
        {"slides about hiring", std::nullopt, {}, {}, std::nullopt, false},
        {"video of the pdf launch", std::nullopt, {}, {}, std::nullopt, true},  // video blocks the extension
        {"hand off files", std::nullopt, {}, {}, "handoff", false},
        {"all files", std::nullopt, {}, {}, std::nullopt, false},
        {"2024-report files", std::nullopt, {}, {}, "2024-report", false},
        {"jpg files", std::nullopt, {"jpg"}, {}, std::nullopt, false},       // image extension passed over
        {"tax.2024 files and invoice docs", std::nullopt, {}, {}, "invoice", false},  // dotted candidate passed over
        // Video words are whole words: these are not about videos.
        {"removal checklist pdf", "pdf", {}, {"removal", "checklist"}, std::nullopt, false},
        {"moved files from remove folder", std::nullopt, {}, {}, "moved", false},
        {"my movies", std::nullopt, {}, {}, std::nullopt, true},
        {"screen-recording from today", std::nullopt, {}, {}, std::nullopt, true},
        {"clip.MOV and friends", std::nullopt, {}, {}, std::nullopt, true},
    };
    for (const auto& c : cases) {
        auto got = derive_constraints(c.request);
        EXPECT_EQ(got.extension, c.extension) << c.request;
        EXPECT_EQ(got.extensions, c.extensions) << c.request;
        EXPECT_EQ(got.metadata_terms, c.metadata) << c.request;
        EXPECT_EQ(got.name_fragment, c.fragment) << c.request;
        EXPECT_EQ(got.video, c.video) << c.request;
    }
}

// Chunks of only punctuation before "files" give no fragment, no sentence and no note; Find and
// Show are skipped only as the first word.
TEST(DeriveConstraints, EmptyFileNamePieceIsNoFragment) {
    for (const char* request : {"find - files", "budget *** files from today", "show me the -- docs"}) {
        auto c = derive_constraints(request);
        EXPECT_EQ(c.name_fragment, std::nullopt) << request;
        EXPECT_EQ(c.sent.find("filename contains"), std::string::npos) << request;
        for (const auto& note : c.notes) EXPECT_FALSE(note.starts_with("required filename fragment")) << request;
    }
    // The request's opening verb is not a fragment; the same word later on is.
    EXPECT_EQ(derive_constraints("Find files from today").name_fragment, std::nullopt);
    EXPECT_EQ(derive_constraints("Show files about budgets").name_fragment, std::nullopt);
    EXPECT_EQ(derive_constraints("tax files").name_fragment, "tax");
    EXPECT_EQ(derive_constraints("my search files").name_fragment, "search");
    // The walk goes on past the empty chunk to a later file word.
    EXPECT_EQ(derive_constraints("- files and invoice files").name_fragment, "invoice");
}

// 3 hours gives 3 × 3600 = 10800; a number past the 64-bit range gives nullopt, while
// 999999999999999999 hours overflows when multiplied and stays at the maximum. Rows with two
// phrases fix the order: "shorter than", then "under", then "less than".
TEST(DeriveConstraints, DurationAndNewestFirst) {
    const std::pair<const char*, std::optional<std::uint64_t>> durations[] = {
        {"videos shorter than 2 minutes", 120},
        {"clips under five minutes", std::nullopt},  // "five" is not a number
        {"clips under 3 hours", 10800},
        {"clips less than 30 seconds", 30},
        {"clips under +4 minutes", 240},
        {"clips under 5 mins", std::nullopt},        // "mins" is not a minute word here
        {"under the bridge, shorter than 2 minutes", 120},  // phrases tried in order
        {"under budget and less than 2 minutes", std::nullopt},  // "under" found, "budget" no number: search ends
        {"clips under 2 days or less than 9 seconds", 9},  // unknown unit moves on
        {"clips under", std::nullopt},
        {"clips under 99999999999999999999 minutes", std::nullopt},
        {"clips under 999999999999999999 hours", 18446744073709551615u},  // saturates
    };
    for (const auto& [request, want] : durations) EXPECT_EQ(derive_constraints(request).max_duration_seconds, want) << request;

    // "most recent" and "LATEST" both set newest_first, case aside; "recent" alone does not.
    EXPECT_TRUE(derive_constraints("the most recent invoices").newest_first);
    EXPECT_TRUE(derive_constraints("LATEST notes").newest_first);
    EXPECT_FALSE(derive_constraints("recent notes").newest_first);
}

// A word at an index listed in the skip span is rejected, the digit-only "2024" is rejected but
// "q3" kept, and "research" is rejected when the third argument is "papers", as in the "research
// papers on climate pdf" row, but kept before "notes".
TEST(MetadataTerm, WordFilter) {
    const std::size_t skip[] = {3};
    EXPECT_TRUE(is_metadata_term("hiring", 0, std::nullopt, {}));
    EXPECT_FALSE(is_metadata_term("hiring", 3, std::nullopt, skip));
    EXPECT_FALSE(is_metadata_term("research", 0, "papers", {}));
    EXPECT_TRUE(is_metadata_term("research", 0, "notes", {}));
    EXPECT_FALSE(is_metadata_term("2024", 0, std::nullopt, {}));
    EXPECT_TRUE(is_metadata_term("q3", 0, std::nullopt, {}));
    EXPECT_FALSE(is_metadata_term("presentations", 0, std::nullopt, {}));
}

}  // namespace
}  // namespace kavri::rewrite
