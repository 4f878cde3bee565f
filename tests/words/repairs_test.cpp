// Find-line repairs: request requirement + model line -> repaired line and notes.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.hpp"
#include "words/rewrite.hpp"

namespace kavri::rewrite {
namespace {

using Strings = std::vector<std::string>;

// One table row: the input line, the line expected back, and the notes expected in exactly this
// order. In these tables, notes is empty whenever want is null, so such rows assert a no-op.
struct Case {
    const char* line;
    const char* want;  // nullptr: unchanged
    Strings notes;
};

// Checks the command and the notes separately, so a failure shows which one differs. When want is
// null the input itself is the expected command, and each message is tagged with the input line so
// the failing row can be found.
void check(const Case& c, const RepairedCommand& got) {
    EXPECT_EQ(got.command, c.want ? c.want : c.line) << c.line;
    EXPECT_EQ(got.notes, c.notes) << c.line;
}

// A search root named Work holding Reports/ and Work/.
class FindRoot : public ::testing::Test {
protected:
    // create_directories on root/Reports also creates root itself. The inner Work/Work shows that
    // the root's own name is not read as that subfolder. notes.txt is written relative to tmp, so
    // it lands in root and shows that a file is no start folder.
    void SetUp() override {
        std::filesystem::create_directories(root / "Reports");
        std::filesystem::create_directories(root / "Work");
        tmp.write("Work/notes.txt", "x");
    }
    testing::TempDir tmp;
    // Declared after tmp so tmp is built first, since members are initialised in declaration
    // order; every note in these tables names this folder as Work.
    std::filesystem::path root = tmp / "Work";
};

// A relative start path is kept only when it names a real folder under root. Home paths, the
// root's own name, climbs through .., a file and a missing folder all become a quoted '.'. A start
// word that opens a quote and runs on is rebuilt as '.' with its own note. Non-find lines, bare
// find and lines whose quotes never close come back untouched with no note.
TEST_F(FindRoot, StartPathIsTheSearchFolder) {
    const Case cases[] = {
        {"find ~/Documents -name '*.pdf'", "find '.' -name '*.pdf'",
         {"replaced find path '~/Documents' with '.' (locked folder is Work)"}},
        // The folder's own name, even though Work/Work exists too.
        {"find Work -type f", "find '.' -type f", {"replaced find path 'Work' with '.' (locked folder is Work)"}},
        {"find ./Reports -type f", nullptr, {}},
        {"find Reports/ -type f", nullptr, {}},
        {"find . -type f", nullptr, {}},
        {"find '.' -type f", nullptr, {}},
        {"find '. -type f", "find '.' -type f", {"normalized malformed find root to '.'"}},
        {"find \".", "find '.'", {"normalized malformed find root to '.'"}},
        {"find ../Work/Reports -type f", "find '.' -type f",
         {"replaced find path '../Work/Reports' with '.' (locked folder is Work)"}},
        {"find Reports/../.. -type f", "find '.' -type f",
         {"replaced find path 'Reports/../..' with '.' (locked folder is Work)"}},
        {"find notes.txt", "find '.'", {"replaced find path 'notes.txt' with '.' (locked folder is Work)"}},
        {"find \"Missing Folder\" -type f", "find '.' -type f",
         {"replaced find path 'Missing Folder' with '.' (locked folder is Work)"}},
        // No start path: the folder goes in front, the expression stays whole.
        {"find -type f -name '*.pdf'", "find '.' -type f -name '*.pdf'",
         {"inserted find path '.' (locked folder is Work)"}},
        {"find ! -name x", "find '.' ! -name x", {"inserted find path '.' (locked folder is Work)"}},
        {"ls -la", nullptr, {}},
        {"find", nullptr, {}},
        {"find   ", nullptr, {}},
        {"find 'unclosed -type f", nullptr, {}},
    };
    for (const auto& c : cases) check(c, repair_find_root(c.line, root));
    // An absolute path is replaced even when it is the search folder itself.
    const std::string abs = "find " + root.string() + " -type f";
    EXPECT_EQ(repair_find_root(abs, root).command, "find '.' -type f");
}

// find's own options come before the start path and stay there; the start
// path is the first word after them.
TEST_F(FindRoot, OptionsStayBeforeTheStartPath) {
    // Single-letter flags, alone, bundled like -Edsx or -sf, or ended by --, are skipped to reach
    // the start path, which is then judged as above. Multi-letter words such as -depth, -xdev and
    // -size end the scan, so '.' goes in before them, and a line of options only is left as is.
    const Case cases[] = {
        {"find -E . -regex '.*\\.(pdf|md)'", nullptr, {}},
        {"find -L Reports -name x", nullptr, {}},
        {"find -d . -type d", nullptr, {}},
        {"find -E -s -x Reports/ -type f", nullptr, {}},
        {"find -Edsx . -type f", nullptr, {}},
        {"find -f Reports -name x", nullptr, {}},
        {"find -- Reports -name x", nullptr, {}},
        {"find -E ~/Documents -regex '.*x'", "find -E '.' -regex '.*x'",
         {"replaced find path '~/Documents' with '.' (locked folder is Work)"}},
        {"find -L Work -type f", "find -L '.' -type f", {"replaced find path 'Work' with '.' (locked folder is Work)"}},
        {"find -sf Missing -type f", "find -sf '.' -type f",
         {"replaced find path 'Missing' with '.' (locked folder is Work)"}},
        {"find -d '. -type d", "find -d '.' -type d", {"normalized malformed find root to '.'"}},
        // Options and no start path: the folder goes after the options.
        {"find -E -regex '.*\\.md'", "find -E '.' -regex '.*\\.md'", {"inserted find path '.' (locked folder is Work)"}},
        {"find -x -d ! -name x", "find -x -d '.' ! -name x", {"inserted find path '.' (locked folder is Work)"}},
        {"find -- -type f", "find -- '.' -type f", {"inserted find path '.' (locked folder is Work)"}},
        // Not options: primaries that start the expression.
        {"find -depth -type d", "find '.' -depth -type d", {"inserted find path '.' (locked folder is Work)"}},
        {"find -xdev -name x", "find '.' -xdev -name x", {"inserted find path '.' (locked folder is Work)"}},
        {"find -size +1k", "find '.' -size +1k", {"inserted find path '.' (locked folder is Work)"}},
        {"find -E", nullptr, {}},
    };
    for (const auto& c : cases) check(c, repair_find_root(c.line, root));
}

// A start path through a link is not a folder inside the root, wherever the
// link points: find would walk what lies behind it.
TEST_F(FindRoot, LinkedFoldersAreNotSubfolders) {
    // A second temporary tree outside root gives the links a target that lies beyond the search
    // folder.
    testing::TempDir outside;
    std::filesystem::create_directories(outside / "Elsewhere");
    std::filesystem::create_directory_symlink(outside / "Elsewhere", root / "LinkDir");
    // A relative link that resolves to Reports, inside root, is still refused below: a link
    // anywhere in the path is enough, wherever it leads.
    std::filesystem::create_directory_symlink("Reports", root / "InsideLink");
    std::filesystem::create_directories(root / "Reports/2024");
    // A link below a real folder is caught too, not only a link as the first component.
    std::filesystem::create_directory_symlink(outside.path(), root / "Reports/Out");
    EXPECT_TRUE(is_subfolder_path(root, "Reports/2024"));
    // A leading ./, a doubled slash and a trailing slash are all accepted around a real folder
    // path.
    EXPECT_TRUE(is_subfolder_path(root, "./Reports//2024/"));
    EXPECT_FALSE(is_subfolder_path(root, "LinkDir"));
    EXPECT_FALSE(is_subfolder_path(root, "LinkDir/"));
    EXPECT_FALSE(is_subfolder_path(root, "InsideLink"));
    EXPECT_FALSE(is_subfolder_path(root, "Reports/Out/Elsewhere"));
    // The same paths through repair_find_root: starts through links become '.', with or without a
    // preceding option, while the real nested folder is kept as written.
    const Case cases[] = {
        {"find LinkDir/ -type f", "find '.' -type f", {"replaced find path 'LinkDir/' with '.' (locked folder is Work)"}},
        {"find -E LinkDir -type f", "find -E '.' -type f",
         {"replaced find path 'LinkDir' with '.' (locked folder is Work)"}},
        {"find Reports/Out/Elsewhere -name x", "find '.' -name x",
         {"replaced find path 'Reports/Out/Elsewhere' with '.' (locked folder is Work)"}},
        {"find ./Reports/2024 -type f", nullptr, {}},
    };
    for (const auto& c : cases) check(c, repair_find_root(c.line, root));
}

// is_subfolder_path refuses any .. even when the path returns into root, and refuses an absolute
// path even when it points at a real subfolder. folder_display_name takes the last component,
// ignores a trailing slash and keeps / as it is.
TEST_F(FindRoot, SubfolderAndDisplayName) {
    EXPECT_TRUE(is_subfolder_path(root, "Reports"));
    EXPECT_TRUE(is_subfolder_path(root, "./Reports"));
    EXPECT_FALSE(is_subfolder_path(root, "Reports/../Reports"));
    EXPECT_FALSE(is_subfolder_path(root, (root / "Reports").string()));
    EXPECT_FALSE(is_subfolder_path(root, "Missing"));
    EXPECT_FALSE(is_subfolder_path(root, "notes.txt"));
    EXPECT_FALSE(is_subfolder_path(root, "~/Reports"));

    EXPECT_EQ(folder_display_name("/Users/u/Work"), "Work");
    EXPECT_EQ(folder_display_name("/Users/u/Work/"), "Work");
    EXPECT_EQ(folder_display_name("Work"), "Work");
    EXPECT_EQ(folder_display_name("/"), "/");
    // The byte 0xFF is not valid UTF-8, so the name shows it as the three-byte encoding of the
    // Unicode replacement character.
    EXPECT_EQ(folder_display_name("/x/caf\xFF"), "caf\xEF\xBF\xBD");
}

// The repairs in the order the file-command preparation runs them, each on
// the previous line, notes gathered in order.
RepairedCommand apply_in_order(const std::string& request, std::string line, const std::filesystem::path& root) {
    // The request is read once, and each optional field decides whether its repair runs at all; a
    // request without a time phrase, for example, leaves the model's time tests untouched.
    const RequestConstraints c = derive_constraints(request);
    std::vector<std::string> notes;
    // Each step works on the previous step's output: the command replaces line and its notes are
    // appended, so the gathered notes follow the order of the calls below.
    auto take = [&](RepairedCommand r) {
        line = std::move(r.command);
        notes.insert(notes.end(), r.notes.begin(), r.notes.end());
    };
    // The root repair runs for every request, before any constraint repair.
    take(repair_find_root(line, root));
    if (c.time) take(enforce_time_window(line, *c.time));
    if (c.extension) take(enforce_extension(line, *c.extension));
    if (!c.extensions.empty()) take(enforce_image_extensions(line, c.extensions));
    if (c.name_fragment) take(enforce_name_fragment(line, *c.name_fragment));
    if (c.newest_first) take(drop_mtime_ordering(line));
    return RepairedCommand{line, notes};
}

// First row: ~/Documents becomes '.', -mtime -30 is rewritten to the request's 3 days, and -name
// '*tax*' turns into -iname, giving three notes in that order. Third row: -mtime -7 is inserted
// after -type f, then the png group is inserted after -type f as well, so it ends up ahead of the
// time test. Last row: Reports is a real subfolder and stays, while the negated test is dropped
// and -mtime -2 goes right after the start path.
TEST_F(FindRoot, RequestAndModelLineGiveRepairedLineAndNotesInOrder) {
    struct Chain {
        const char* request;
        const char* model_line;
        const char* want;
        Strings notes;
    };
    const Chain cases[] = {
        {"Find my tax files from the last 3 days", "find ~/Documents -type f -mtime -30 -name '*tax*'",
         "find '.' -type f -mtime -3 -iname '*tax*'",
         {"replaced find path '~/Documents' with '.' (locked folder is Work)", "enforced -mtime -3",
          "normalized case-insensitive filename fragment constraint: tax"}},
        {"show me the newest pdf invoices", "find . -type f -name '*.pdf' -exec stat -f '%m %N' {} + | sort -rn | head -5",
         "find . -type f -iname '*.pdf' -print",
         {"normalized case-insensitive .pdf constraint",
          "replaced model-side modification-time ordering with a plain listing"}},
        {"png photos from last week", "find Photos -type f",
         "find '.' -type f \\( -iname '*.png' \\) -mtime -7",
         {"replaced find path 'Photos' with '.' (locked folder is Work)", "inserted -mtime -7",
          "inserted image extension constraint: png"}},
        {"reports in Reports not older than 30 days, from the last 2 days", "find Reports -type f ! -mtime +30",
         "find Reports -mtime -2 -type f", {"enforced -mtime -2"}},
    };
    for (const auto& c : cases) {
        auto got = apply_in_order(c.request, c.model_line, root);
        EXPECT_EQ(got.command, c.want) << c.request;
        EXPECT_EQ(got.notes, c.notes) << c.request;
    }
}

// Time tests collapse to a single -mtime -7 at the first one's place. This holds whether they are
// -mtime, -mmin or -Btime, quoted or not, one or several, joined by -a or wrapped in escaped
// parentheses. The scan stops at a pipe and works inside a subshell's parentheses. With no time
// test, the new one goes right after -type f; a line without -type f is left alone.
TEST(EnforceTimeWindow, RewritesInsertsOrLeavesTheLine) {
    const TimeWindow week{TimeUnit::Days, 7, false};
    const Case cases[] = {
        {"find . -type f -mtime +30 -mtime -2", "find . -type f -mtime -7", {"enforced -mtime -7"}},
        {"find . -type f -mtime '-7'", "find . -type f -mtime -7", {"enforced -mtime -7"}},
        {"find . -type f -mtime -7", nullptr, {}},
        {"find . -type f -mmin -90 -print", "find . -type f -mtime -7 -print", {"enforced -mtime -7"}},
        {"find . -type f -Btime \"+3d\"", "find . -type f -mtime -7", {"enforced -mtime -7"}},
        {"find . -mtime -3 | head", "find . -mtime -7 | head", {"enforced -mtime -7"}},
        {"(find . -mtime -3)", "(find . -mtime -7)", {"enforced -mtime -7"}},
        {"find . -mtime -1 -a -mtime -3", "find . -mtime -7", {"enforced -mtime -7"}},
        {"find . -mtime -1 \\( -mtime -3 \\) -print", "find . -mtime -7 -print", {"enforced -mtime -7"}},
        // Not time tests: glued to another word, or a value that is no number.
        {"find . -type f x-mtime -3", "find . -type f -mtime -7 x-mtime -3", {"inserted -mtime -7"}},
        {"find . -type f -mtime $N", "find . -type f -mtime -7 -mtime $N", {"inserted -mtime -7"}},
        {"find . -name '*.txt'", nullptr, {}},
        {"ls -mtime -3", nullptr, {}},
    };
    for (const auto& c : cases) check(c, enforce_time_window(c.line, week));

    // A creation window uses the B form of the test, and a minute unit uses the min form, giving
    // -Bmin -90.
    const TimeWindow created{TimeUnit::Minutes, 90, true};
    check({"find . -type f -name '*.txt'", "find . -type f -Bmin -90 -name '*.txt'", {"inserted -Bmin -90"}},
          enforce_time_window("find . -type f -name '*.txt'", created));
    check({"find . -name '*.txt'", nullptr, {}}, enforce_time_window("find . -name '*.txt'", created));
}

// Dropping or rewriting a time test never leaves an operator without its
// operand, and a negated test never turns into its opposite.
TEST(EnforceTimeWindow, NegatedAndAlternativeTestsKeepTheExpressionSound) {
    // A time test that is negated or sits in an -o alternative is removed together with its
    // operator, and the new test is placed right after the start path instead. Of the alternatives
    // left, a single one stays bare and two or more are wrapped in escaped parentheses.
    const TimeWindow week{TimeUnit::Days, 7, false};
    const Case cases[] = {
        {"find . -type f ! -mtime +30", "find . -mtime -7 -type f", {"enforced -mtime -7"}},
        {"find . -type f -not -mtime -30 -name '*.pdf'", "find . -mtime -7 -type f -name '*.pdf'",
         {"enforced -mtime -7"}},
        {"find . ! \\( -mtime +30 \\)", "find . -mtime -7", {"enforced -mtime -7"}},
        {"find . -type f -mtime -3 -o -mtime -10", "find . -mtime -7 -type f", {"enforced -mtime -7"}},
        {"find . -mtime -3 -o -name x", "find . -mtime -7 -name x", {"enforced -mtime -7"}},
        {"find . -name x -o -mtime -3 -o -name y", "find . -mtime -7 \\( -name x -o -name y \\)",
         {"enforced -mtime -7"}},
        {"find . -type f \\( -mtime -1 -o -mtime -2 \\) -print", "find . -mtime -7 -type f -print",
         {"enforced -mtime -7"}},
        {"find . -type f -mtime -30 ! -mtime -2", "find . -mtime -7 -type f", {"enforced -mtime -7"}},
        {"find . -mtime -3 -o -mtime -9 | sort", "find . -mtime -7 | sort", {"enforced -mtime -7"}},
    };
    for (const auto& c : cases) check(c, enforce_time_window(c.line, week));

    // A minute window of 120 keeps -mmin rather than being turned into hours or days.
    const TimeWindow hours{TimeUnit::Minutes, 120, false};
    check({"find . -mmin -60 -o -name '*.log'", "find . -mmin -120 -name '*.log'", {"enforced -mmin -120"}},
          enforce_time_window("find . -mmin -60 -o -name '*.log'", hours));
}

// A -name test for *.pdf in any letter case is switched to -iname, with its pattern kept as
// written. When there is none, -iname '*.pdf' is inserted right after -type f, ahead of any other
// -name. Without -type f, or outside find, the line is left alone.
TEST(EnforceExtension, NormalizesOrInserts) {
    const Case cases[] = {
        {"find . -type f -name '*.PDF'", "find . -type f -iname '*.PDF'", {"normalized case-insensitive .pdf constraint"}},
        {"find . -type f -iname '*.pdf'", nullptr, {}},
        {"find . -type f", "find . -type f -iname '*.pdf'", {"inserted case-insensitive .pdf constraint"}},
        {"find . -type f -name '*.txt'", "find . -type f -iname '*.pdf' -name '*.txt'",
         {"inserted case-insensitive .pdf constraint"}},
        {"find . -name '*.txt'", nullptr, {}},
        {"grep -r x .", nullptr, {}},
    };
    for (const auto& c : cases) check(c, enforce_extension(c.line, "pdf"));
    // An empty extension, or one holding a dot or a space, makes the call a no-op with no note.
    for (const char* bad : {"", "p.df", ".pdf", "pd f"}) {
        EXPECT_EQ(enforce_extension("find . -type f", bad), (RepairedCommand{"find . -type f", {}})) << bad;
    }
}

// The fragment is wrapped as '*fragment*' and handled like an extension: it is inserted after
// -type f, or an existing -name in another letter case is turned into -iname.
TEST(EnforceNameFragment, NormalizesOrInserts) {
    check({"find . -type f", "find . -type f -iname '*tax_2024*'",
           {"inserted case-insensitive filename fragment constraint: tax_2024"}},
          enforce_name_fragment("find . -type f", "tax_2024"));
    check({"find . -type f -name '*TAX-1*'", "find . -type f -iname '*TAX-1*'",
           {"normalized case-insensitive filename fragment constraint: tax-1"}},
          enforce_name_fragment("find . -type f -name '*TAX-1*'", "tax-1"));
    check({"find . -type f -iname '*tax*'", nullptr, {}}, enforce_name_fragment("find . -type f -iname '*tax*'", "tax"));
    // Empty, spaced, dotted or starred fragments are refused without a note, while the rows above
    // show underscores and hyphens pass.
    for (const char* bad : {"", "tax 2024", "tax.2024", "tax*"}) {
        EXPECT_EQ(enforce_name_fragment("find . -type f", bad), (RepairedCommand{"find . -type f", {}})) << bad;
    }
}

// The wanted group is the escaped-parenthesised -o chain of -iname clauses in the list's order. An
// existing name-test group, a bare -o chain or a lone -name is replaced by it, and a group mixing
// in other tests is passed over. With no name test the group goes after -type f, even when a later
// quote is left open.
TEST(EnforceImageExtensions, CanonicalGroup) {
    const Strings jpg_png = {"jpg", "png"};
    const Case cases[] = {
        {"find . -type f \\( -name '*.gif' -o -name '*.bmp' \\) -print",
         "find . -type f \\( -iname '*.jpg' -o -iname '*.png' \\) -print",
         {"canonicalized image extension constraint: jpg,png"}},
        {"find . -type f -iname '*.jpg' -o -iname '*.png'", "find . -type f \\( -iname '*.jpg' -o -iname '*.png' \\)",
         {"canonicalized image extension constraint: jpg,png"}},
        {"find . -type f -name '*.heic' -print", "find . -type f \\( -iname '*.jpg' -o -iname '*.png' \\) -print",
         {"canonicalized image extension constraint: jpg,png"}},
        {"find . -type f \\( -iname '*.jpg' -o -iname '*.png' \\)", nullptr, {}},
        // A group holding anything but name tests is passed over; the bare test after it is replaced.
        {"find . \\( -type f -o -type l \\) -name '*.gif'", "find . \\( -type f -o -type l \\) \\( -iname '*.jpg' -o -iname '*.png' \\)",
         {"canonicalized image extension constraint: jpg,png"}},
        {"find . -type f -size +1k", "find . -type f \\( -iname '*.jpg' -o -iname '*.png' \\) -size +1k",
         {"inserted image extension constraint: jpg,png"}},
        {"find . -type f -name 'unclosed", "find . -type f \\( -iname '*.jpg' -o -iname '*.png' \\) -name 'unclosed",
         {"inserted image extension constraint: jpg,png"}},
        {"find . -name 'IMG*'", nullptr, {}},
    };
    for (const auto& c : cases) check(c, enforce_image_extensions(c.line, jpg_png));
    // One bad entry refuses the whole list, and an empty list changes nothing.
    const Strings bad = {"jpg", "p.ng"};
    EXPECT_EQ(enforce_image_extensions("find . -type f", bad), (RepairedCommand{"find . -type f", {}}));
    EXPECT_EQ(enforce_image_extensions("find . -type f", Strings{}), (RepairedCommand{"find . -type f", {}}));
}

// A pipe into sort or ls -t, and -exec or -execdir actions, are cut away, and -print is added when
// the kept part has none. A bar inside quotes is not a pipe, and a line whose quotes never close
// is returned untouched.
TEST(DropMtimeOrdering, KeepsAPlainListing) {
    const std::string note = "replaced model-side modification-time ordering with a plain listing";
    const Case cases[] = {
        {"find . -type f -mtime -7 | xargs ls -t | head -5", "find . -type f -mtime -7 -print", {note}},
        {"find . -type f -exec stat -f '%m %N' {} +", "find . -type f -print", {note}},
        {"find . -print | sort", "find . -print", {note}},
        {"find . -type f -execdir ls {} \\;", "find . -type f -print", {note}},
        {"ls -t | head", nullptr, {}},
        {"find . -type f", nullptr, {}},
        {"find . -name 'x | y'", nullptr, {}},  // a quoted bar is no pipe
        {"find . 'unclosed | sort", nullptr, {}},
    };
    for (const auto& c : cases) check(c, drop_mtime_ordering(c.line));
}

TEST(FindLineHelpers, WordsAndNameTests) {
    // Words carry their unquoted text plus start and end byte offsets into the line that include
    // the quotes: 'a b' spans 13 up to 18, end exclusive.
    auto words = split_shell_words("find . -name 'a b'");
    ASSERT_TRUE(words);
    ASSERT_EQ(words->size(), 4u);
    EXPECT_EQ((*words)[3].text, "a b");
    EXPECT_EQ((*words)[3].start, 13u);
    EXPECT_EQ((*words)[3].end, 18u);
    // An unclosed quote makes the whole split fail rather than yield a partial list.
    EXPECT_FALSE(split_shell_words("find . -name 'a b"));

    // The result is the offset of the -type word, 7 here, or nullopt when the type is not f.
    EXPECT_EQ(has_type_f("find . -type f"), 7u);
    EXPECT_EQ(has_type_f("find . -type d"), std::nullopt);

    const Strings pats = {"*.pdf"};
    // Only -name tests whose pattern matches *.pdf ignoring case become -iname, whichever quote
    // they use. changed counts the two rewritten, while *.txt stays.
    auto renamed = find_name_tests("find . -name '*.PDF' -o -name \"*.pdf\" -o -name '*.txt'", pats);
    EXPECT_EQ(renamed.command, "find . -iname '*.PDF' -o -iname \"*.pdf\" -o -name '*.txt'");
    EXPECT_EQ(renamed.changed, 2u);
    // The pattern comparison ignores case, but the test must be -iname, and a line that fails to
    // split gives false.
    EXPECT_TRUE(has_iname_pattern("find . -iname '*.PDF'", "*.pdf"));
    EXPECT_FALSE(has_iname_pattern("find . -name '*.pdf'", "*.pdf"));
    EXPECT_FALSE(has_iname_pattern("find . -iname '*.pdf", "*.pdf"));

    EXPECT_EQ(iname_extension_clauses(Strings{"jpg", "png"}), (Strings{"-iname '*.jpg'", "-iname '*.png'"}));

    // Word indices: 0 is -name before an unquoted *.JPG, which counts; 2 has an empty extension, 4
    // a two-part one, and 6 a pattern with no *. form.
    auto w = split_shell_words("-name *.JPG -iname '*.' -name '*.tar.gz' -name x");
    ASSERT_TRUE(w);
    EXPECT_TRUE(is_extension_name_test(*w, 0));
    EXPECT_FALSE(is_extension_name_test(*w, 2));
    EXPECT_FALSE(is_extension_name_test(*w, 4));
    EXPECT_FALSE(is_extension_name_test(*w, 6));
    EXPECT_FALSE(is_extension_name_test(*w, 7));  // no word after it
}

}  // namespace
}  // namespace kavri::rewrite
