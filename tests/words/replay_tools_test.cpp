// The two replay tools run as the real program: JSON lines from a fixture
// file on standard input, every output line and the exit status compared.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.hpp"

namespace kavri {
namespace {

const std::string kFixtures = KAVRI_SOURCE_DIR "/tests/fixtures/words/";

struct Run {
    int status = -1;
    std::string out;
};

// Runs `kavri <args>` with standard input from `input`.
Run run_kavri(const std::string& args, const std::string& input) {
    testing::TempDir tmp;
    const std::string out = (tmp / "out").string();
    const std::string command =
        "'" KAVRI_BINARY_DIR "/kavri' " + args + " < '" + input + "' > '" + out + "' 2>/dev/null";
    const int raw = std::system(command.c_str());
    Run run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = testing::read_file(tmp / "out");
    return run;
}

TEST(ReplayTools, EveryLineAndTheStatus) {
    const struct {
        const char* mode;
        const char* fixture;
        int status;
    } cases[] = {
        {"--normalise-plan", "normalise_plan", 0},
        // A bad line mid-file: the lines before it answered, nothing after it.
        {"--normalise-plan", "normalise_plan_bad", 2},
        {"--format-words", "format_words", 0},
        {"--format-words", "format_words_bad", 2},
    };
    for (const auto& c : cases) {
        const auto run = run_kavri(c.mode, kFixtures + c.fixture + ".jsonl");
        EXPECT_EQ(run.status, c.status) << c.fixture;
        EXPECT_EQ(run.out, testing::read_file(kFixtures + c.fixture + ".expected")) << c.fixture;
    }
}

TEST(ReplayTools, EmptyInputAndMalformedLines) {
    testing::TempDir tmp;
    const struct {
        const char* mode;
        const char* input;
        int status;
        const char* out;
    } cases[] = {
        {"--normalise-plan", "", 0, ""},
        {"--format-words", "", 0, ""},
        {"--normalise-plan", "[]\n", 2, ""},
        {"--normalise-plan", "{\"query\":\"x\",\"raw\":5}\n", 2, ""},
        {"--format-words", "{\"query\":\"x\"}\n", 2, ""},
        {"--format-words", "{\"query\":1,\"raw\":\"find .\"}\n", 2, ""},
        // The last line needs no line feed.
        {"--format-words", "{\"query\":\"pdfs\",\"ran\":\"find . -name '*.pdf'\"}", 0, "{}\n"},
        {"--normalise-plan", "{\"query\":\"x\",\"raw\":\"find .\"}\n\n", 2, "{\"line\":\"find .\",\"rule\":[]}\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "in" + std::to_string(n++);
        tmp.write(name, c.input);
        const auto run = run_kavri(c.mode, (tmp / name).string());
        EXPECT_EQ(run.status, c.status) << c.mode << " " << c.input;
        EXPECT_EQ(run.out, c.out) << c.mode << " " << c.input;
    }
}

TEST(ReplayTools, ExtraArgumentsAreNoMode) {
    testing::TempDir tmp;
    tmp.write("in", "[]\n");
    for (const char* args : {"--format-words extra", "--normalise-plan extra", "--FORMAT-WORDS"}) {
        const auto run = run_kavri(args, (tmp / "in").string());
        EXPECT_NE(run.status, 2) << args;  // the window road, not the tool
        EXPECT_EQ(run.out, "") << args;
    }
}

}  // namespace
}  // namespace kavri
