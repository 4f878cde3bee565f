// The worker thread bodies and the candidate test's own failure paths, with
// the real stand-in model.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "common/paths.hpp"
#include "model/candidate_test.hpp"
#include "model/model_worker.hpp"
#include "model/release_service.hpp"
#include "model/stand_in.hpp"

namespace kavri {
namespace {

namespace fs = std::filesystem;

// Creates or truncates the file and sets its length with ftruncate, so a file of the wanted size
// appears without writing its bytes. A failed ASSERT here returns only from this helper, and the
// calling test goes on.
void sparse_file(const fs::path& path, std::uint64_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

// Tests the size floor at its edge. One byte under the floor gives "weights too small", and
// exactly the floor passes, so only sizes below the floor are refused.
TEST(DeveloperModel, WeightsFloorAtTheRealValue) {
    testing::TempDir dir;
    model_locations::ModelInfo info = testing::make_developer_tree(dir, /*own_model=*/true);
    model_settings::ModelSettings settings;
    settings.skip_hash = "";  // set, even empty: the hash is skipped
    sparse_file(model_locations::weights_path(info), model_worker::MIN_DEVELOPER_WEIGHTS_BYTES - 1);
    EXPECT_EQ(model_worker::check_developer_model(info, settings, model_worker::MIN_DEVELOPER_WEIGHTS_BYTES).error(), "weights too small");
    sparse_file(model_locations::weights_path(info), model_worker::MIN_DEVELOPER_WEIGHTS_BYTES);
    EXPECT_TRUE(model_worker::check_developer_model(info, settings, model_worker::MIN_DEVELOPER_WEIGHTS_BYTES));
    // Without the skip, the file is hashed and is not the expected weights.
    settings.skip_hash.reset();
    // Passing a floor of 1 lets the 4096-byte file clear the size check. The failure that follows
    // must therefore come from hashing the file against the expected digest.
    sparse_file(model_locations::weights_path(info), 4096);
    auto mismatch = model_worker::check_developer_model(info, settings, 1);
    ASSERT_FALSE(mismatch);
    EXPECT_TRUE(mismatch.error().starts_with("weights sha256 mismatch: ")) << mismatch.error();
}

// Checks are removed one at a time from a tree that first passes. With weights and interpreter
// missing, the weights message is reported, so weights are checked before the interpreter.
TEST(DeveloperModel, ChecksInOrder) {
    testing::TempDir dir;
    model_locations::ModelInfo info = testing::make_developer_tree(dir, true);
    model_settings::ModelSettings settings;
    EXPECT_TRUE(model_worker::check_developer_model(info, settings, 1));
    // The stand-in's own folder declares its floor; an undeclared folder keeps the real one.
    EXPECT_EQ(model_worker::developer_weights_floor(testing::source_model_dir()), 4096u);
    EXPECT_GE(fs::file_size(testing::source_model_dir() / model_locations::WEIGHTS_FILE_NAME), 4096u);  // the stand-in passes its own floor
    EXPECT_EQ(model_worker::developer_weights_floor(info.model_dir), model_worker::MIN_DEVELOPER_WEIGHTS_BYTES);
    // The declared value is far above the real floor, which shows that a declaration can lower the
    // floor but not lift it.
    dir.write("declared/weights-size-floor", "99999999999\n");
    EXPECT_EQ(model_worker::developer_weights_floor(dir / "declared"), model_worker::MIN_DEVELOPER_WEIGHTS_BYTES);  // never raised

    // A changed context file: refused while document search is on, ignored when off.
    fs::remove(dir / "apps");
    // The apps folder is rebuilt from the source sidecar copy, so the pristine context file can be
    // altered without touching the shared source.
    fs::create_directories(dir / "apps");
    fs::copy(testing::source_sidecar() / "apps", dir / "apps", fs::copy_options::recursive);
    // Append mode keeps the original text and adds bytes, which is enough to make the file differ
    // from its pristine form.
    std::ofstream(dir / "apps/parlenk/document_search_context_pristine.txt", std::ios::app) << "changed";
    EXPECT_EQ(model_worker::check_developer_model(info, settings, 1).error(), "The search context does not match pristine.");
    settings.document_search = "0";
    EXPECT_TRUE(model_worker::check_developer_model(info, settings, 1));

    // Document search stays off from here on, so these two failures come from the interpreter and
    // weights checks rather than the context file.
    fs::remove(dir / ".venv/bin/python");
    EXPECT_EQ(model_worker::check_developer_model(info, settings, 1).error(), "missing " + info.interpreter.string());
    fs::remove(model_locations::weights_path(info));
    EXPECT_EQ(model_worker::check_developer_model(info, settings, 1).error(),
              "I cannot find my brain file. The checkpoint is not on disk.");
}

// Runs the worker on the test thread and reads one event from the channel. The same tree succeeds
// with a declared floor and fails once the declaration is removed.
TEST(ModelWorker, DeveloperTreeEndsWithCheckpointReady) {
    paths::set_tools_folder(fs::path(KAVRI_TOOLS_DIR));
    testing::TempDir dir;
    model_worker::WorkerInputs inputs;
    inputs.info = testing::make_developer_tree(dir, true);
    // This is the value the source model folder declares. Written into this folder, it lets the
    // small weights pass.
    std::ofstream(inputs.info.model_dir / "weights-size-floor") << "4096\n";
    auto [tx, rx] = make_channel<model_worker::ModelWorkerEvent>();
    std::atomic<bool> stop{false};
    // stop stays false, so the worker runs to its end. Because the call returns before try_recv, a
    // non-blocking receive can find the event.
    model_worker::run_model_worker(tx, inputs, stop);
    auto event = rx.try_recv();
    ASSERT_TRUE(event);
    // The streamed text is built only when the assertion fails, so std::get on FailedEvent runs
    // only when the event is not CheckpointReadyEvent.
    ASSERT_TRUE(std::holds_alternative<model_worker::CheckpointReadyEvent>(*event))
        << std::get<model_worker::FailedEvent>(*event).text;
    EXPECT_EQ(std::get<model_worker::CheckpointReadyEvent>(*event).model_dir, inputs.info.model_dir);

    // Without the declaration the real floor refuses the small rule table.
    fs::remove(inputs.info.model_dir / "weights-size-floor");
    // The same channel is reused. The first event was already taken, so the next try_recv sees
    // this run's output.
    model_worker::run_model_worker(tx, inputs, stop);
    event = rx.try_recv();
    ASSERT_TRUE(event && std::holds_alternative<model_worker::FailedEvent>(*event));
    EXPECT_EQ(std::get<model_worker::FailedEvent>(*event).text, "weights too small");
}

TEST(ModelWorker, SetupThreadAndUpdateCheckThreadSendOneOutcome) {
    paths::set_tools_folder(fs::path(KAVRI_TOOLS_DIR));
    testing::TempDir dir;
    testing::ReleaseService service;
    model_locations::ModelInfo info = testing::make_bundle(dir);
    auto env = service.env(testing::bundle_app_support(dir));
    service.publish(testing::standin_release("Merivant_v2_1", 1));
    auto [tx, rx] = make_channel<model_worker::ModelWorkerEvent>();
    std::atomic<bool> cancel{false};
    model_worker::run_model_setup_thread(tx, env, info, false, cancel);
    std::vector<std::string> statuses;
    std::optional<model_worker::ModelWorkerEvent> last;
    // Drains everything the setup thread sent. Status events are kept as text, and any other event
    // overwrites last, so last holds the final outcome.
    while (auto ev = rx.try_recv()) {
        if (auto* s = std::get_if<model_worker::StatusEvent>(&*ev)) statuses.push_back(s->status.text);
        else last = std::move(*ev);
    }
    ASSERT_TRUE(last && std::holds_alternative<model_worker::PreparedEvent>(*last));
    EXPECT_TRUE(std::get<model_worker::PreparedEvent>(*last).prepared.session);
    EXPECT_FALSE(statuses.empty());

    // With the fourth argument true, the call asks for a previous model. After a single prepared
    // release none exists, so it fails with NO_PREVIOUS_TEXT.
    model_worker::run_model_setup_thread(tx, env, info, true, cancel);
    auto previous = rx.try_recv();
    ASSERT_TRUE(previous && std::holds_alternative<model_worker::FailedEvent>(*previous));
    EXPECT_EQ(std::get<model_worker::FailedEvent>(*previous).text, model_update::NO_PREVIOUS_TEXT);

    auto [utx, urx] = make_channel<model_worker::UpdateCheckResult>();
    // Reads the manifest that the first setup run made active. It is checked as present at both
    // levels before being dereferenced twice.
    auto active = model_update::load_active_manifest(env.models(), env.app_build, env.signing_keys);
    ASSERT_TRUE(active && *active);
    // A second release with a higher number gives the update check something newer than the active
    // manifest.
    service.publish(testing::standin_release("Merivant_v2_2", 2));
    model_worker::run_update_check_thread(utx, env, **active);
    auto answer = urx.try_recv();
    // Three levels are checked: a message arrived, the check did not fail, and it reports an
    // update.
    ASSERT_TRUE(answer && *answer);
    EXPECT_TRUE(**answer);
}

// The candidate test on a model folder with scripted answers from the stand-in.
struct Candidate : ::testing::Test {
    testing::TempDir dir;
    model_locations::ModelInfo info;
    fs::path folder;
    std::atomic<bool> cancel{false};
    model_update::CandidateOptions options;

    // Copies the real weights into a fresh candidate folder and sets 30-second limits for
    // readiness and answers. document_worker points at the built kavri binary.
    Candidate() {
        paths::set_tools_folder(fs::path(KAVRI_TOOLS_DIR));
        info = testing::make_bundle(dir);
        folder = dir / "candidate";
        fs::create_directories(folder);
        fs::copy_file(testing::source_model_dir() / model_locations::WEIGHTS_FILE_NAME, folder / model_locations::WEIGHTS_FILE_NAME);
        options.ready_limit = std::chrono::seconds(30);
        options.answer_limit = std::chrono::seconds(30);
        options.document_worker = fs::path(KAVRI_BINARY_DIR) / "kavri";
    }
    // The script lives inside the candidate folder, and each call overwrites the previous one.
    void script(std::string_view json) { dir.write("candidate/scripted-answers.json", json); }
    // The default digest is the one the copied weights are expected to match. Passing another
    // digest exercises the mismatch path.
    Result<model_update::CandidatePass> run(std::string_view digest = planner_identity::DEFAULT_WEIGHTS_SHA256) {
        return model_update::test_candidate(info, folder, digest, cancel, options);
    }
};

// Each case scripts one answer to the file-search question and expects the exact error. The
// probe-fixture check shows that a failed run leaves no fixture behind in the candidate folder.
TEST_F(Candidate, FileSearchAnswersThatFail) {
    struct Case {
        const char* answer;
        std::string_view text;
    };
    const Case cases[] = {
        {"find . -type f", model_update::SEARCH_FAILED_TEXT},                       // also lists other.md
        {"find . -name sample.txt -o -name sample.txt -print -print", model_update::SEARCH_FAILED_TEXT},  // twice
        {"find . -name '*.txt'; ls", "manual_approval:;"},                           // needs approval
        {"unsupported:cannot_search_that", "tool_not_allowed:unsupported:cannot_search_that"},  // a refusal verdict
        {R"(docsearch {"v":3,"types":["txt"]})", model_update::SEARCH_FAILED_TEXT},  // plan refused: incomplete
    };
    for (const auto& c : cases) {
        // Builds {"answers":[{"q":"find all txt files","text":answer}]}, replacing the script for
        // each case.
        script(json::compact(Json{{"answers", Json::array({Json{{"q", "find all txt files"}, {"text", c.answer}}})}}));
        auto got = run();
        ASSERT_FALSE(got) << c.answer;
        EXPECT_EQ(got.error(), c.text) << c.answer;
        EXPECT_FALSE(fs::exists(folder / "probe-fixture")) << c.answer;
    }
}

// A find command using a ./ path and a document plan with a keyword filter both pass. Each run
// also judges the mail probe.
TEST_F(Candidate, DotSlashPathAndDocumentPlanPass) {
    for (const char* answer : {"find . -name '*.txt'", R"(best-fit docsearch {"v":3,"types":["txt"],"any":["synthetic"]})"}) {
        script(json::compact(Json{{"answers", Json::array({Json{{"q", "find all txt files"}, {"text", answer}}})}}));
        auto got = run();
        ASSERT_TRUE(got) << answer << ": " << got.error();
        // The identity has a mail contract: the stand-in's own answer to the
        // mail probe is judged too.
        EXPECT_TRUE(got->mail_tested);
    }
}

// The file answer is one that passes, so every run reaches the mail probe, and each failure there
// must come from the mail answer.
TEST_F(Candidate, MailProbeAnswersThatFail) {
    const std::string file = R"({"q":"find all txt files","text":"find . -name '*.txt'"})";
    for (const char* mail : {R"(mailsearch {\"v\":1})", R"(mailsearch {\"from\":[\"jax\"],\"v\":1})",
                             "find . -name '*.eml'"}) {
        // The JSON is assembled by hand, so the quotes in the mail text are pre-escaped to stay
        // valid inside the "text" string.
        script(std::string(R"({"answers":[)") + file + R"(,{"q":"emails from orla","text":")" + mail + R"("}]})");
        auto got = run();
        ASSERT_FALSE(got) << mail;
        EXPECT_EQ(got.error(), model_update::MAIL_FAILED_TEXT) << mail;
    }
}

// mail_probe_answer accepts a mailsearch plan only when it still picks orla's lunch message. Extra
// matching subject or time filters pass, while another sender, no sender, a wrong subject, a
// recipient filter, a refusal or a file command fail.
TEST(MailProbe, SelectsExactlyOrla) {
    struct Case {
        const char* answer;
        bool passes;
    } cases[] = {
        {R"(mailsearch {"from":["orla"],"v":1})", true},
        {R"(mailsearch {"from":["orla marsh"],"subject":["lunch"],"time":{"within_days":1},"v":1})", true},
        {R"(mailsearch {"from":["jax"],"v":1})", false},
        {R"(mailsearch {"v":1})", false},
        {R"(mailsearch {"from":["orla"],"subject":["dinner"],"v":1})", false},
        {R"(mailsearch {"from":["orla"],"to":["me"],"v":1})", false},
        {"unsupported: needs-email-access", false},
        {"find . -name '*.txt'", false},
    };
    for (const auto& c : cases) EXPECT_EQ(model_update::mail_probe_answer(c.answer), c.passes) << c.answer;
    // sent is set 3,600 before the given time, so 100 gives -3500.
    auto probe = model_update::mail_probe_message(100, "x", "A", "a@example.com");
    EXPECT_EQ(probe.sent, 100 - 3'600);
    EXPECT_EQ(probe.subject, "Lunch on Friday");
}

TEST_F(Candidate, LoadFailuresAndDigestMismatch) {
    // A scripted exit code 3 during load must be reported as not ready well within five seconds,
    // far below the 30-second ready_limit, so an early exit is noticed without waiting for the
    // limit.
    script(R"({"load":[{"exit":3}]})");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run().error(), model_update::NOT_READY_TEXT);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    script(R"({"load":[{"event":{"ev":"error","reason":"load_failed"}}]})");
    EXPECT_EQ(run().error(), model_update::COULD_NOT_LOAD_TEXT);

    // Without a script the load proceeds, so the failure comes from comparing the copied weights
    // with the second pinned digest.
    fs::remove(folder / "scripted-answers.json");
    auto other = run(planner_identity::PINNED_WEIGHTS_SHA256[1]);
    ASSERT_FALSE(other);
    EXPECT_TRUE(other.error().starts_with("Candidate model weights digest mismatch")) << other.error();

    // cancel is set before the run and returns PAUSED_TEXT. It comes last because cancel stays set
    // for the rest of the fixture.
    cancel = true;
    EXPECT_EQ(run().error(), model_update::PAUSED_TEXT);
}

}  // namespace
}  // namespace kavri
