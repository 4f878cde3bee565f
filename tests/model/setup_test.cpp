// Model setup against a real release service on 127.0.0.1, with the real
// stand-in model as the candidate: first setup, repair, resume, refusals,
// the lock, the switch back, the automatic update, pause, the worker
// threads and the setup check.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "common/json.hpp"
#include "common/paths.hpp"
#include "model/model_release.hpp"
#include "model/model_worker.hpp"
#include "model/release_service.hpp"
#include "model/stand_in.hpp"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using model_update::PreparedModel;

// Each test gets a fresh temp folder, release service and bundle. env points at the service and
// the bundle's app-support folder. cancel and the sink are shared with the code under test, and
// statuses keeps every status text.
struct Setup : ::testing::Test {
    testing::TempDir dir;
    testing::ReleaseService service;
    model_locations::ModelInfo info;
    model_update::SetupEnv env;
    std::atomic<bool> cancel{false};
    std::vector<std::string> statuses;
    model_update::StatusSink sink = [this](model_update::SetupStatus s) { statuses.push_back(s.text); };

    Setup() {
        paths::set_tools_folder(fs::path(KAVRI_TOOLS_DIR));
        info = testing::make_bundle(dir);
        env = service.env(testing::bundle_app_support(dir));
    }
    // Derived from env.app_support, so changing that field moves the models folder too.
    fs::path models() const { return env.models(); }
    std::string active_json() const { return testing::read_file(models() / "active.json"); }
    // With update false, a second run accepts a valid active model without contacting the service
    // (first test); install passes true so a newly published release replaces the active one.
    Result<PreparedModel> setup(bool update = false) { return model_update::run_model_setup(env, info, update, cancel, sink); }
    // A release installed through a full setup run.
    void install(const std::string& id, std::uint64_t sequence) {
        service.publish(testing::standin_release(id, sequence));
        auto prepared = setup(true);
        ASSERT_TRUE(prepared) << prepared.error();
    }
    // Counts recorded requests whose target ends with the suffix, retries and ranged requests
    // included.
    std::size_t requests_for(std::string_view file) {
        std::size_t n = 0;
        for (const auto& r : service.server().requests()) n += r.target.ends_with(file) ? 1 : 0;
        return n;
    }
};

// A first run installs the release. active.json gets previous null and highest 1, and a live
// session holding the ready event is returned. Neither the staging folder nor probe-fixture
// remains.
TEST_F(Setup, EmptyModelsFolderEndsWithATestedActiveModel) {
    service.publish(testing::standin_release("Merivant_v2_1", 1));
    auto prepared = setup();
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(active_json(), R"({"active":"Merivant_v2_1","previous":null,"highest":1})");
    ASSERT_TRUE(prepared->session);
    ASSERT_TRUE(prepared->session->held_event);
    EXPECT_EQ(prepared->session->held_event->ev, "ready");
    EXPECT_TRUE(sidecar::session_alive(*prepared->session));
    EXPECT_EQ(prepared->folder, models() / "Merivant_v2_1");
    EXPECT_FALSE(fs::exists(models() / "Merivant_v2_1.staging"));
    EXPECT_FALSE(fs::exists(models() / "Merivant_v2_1/probe-fixture"));
    EXPECT_EQ(statuses.front(), "Checking Kavri\u2019s model and access\u2026");
    EXPECT_NE(std::ranges::find(statuses, "Preparing Kavri\u2019s model and checking search\u2026"), statuses.end());

    // The next start accepts the valid model without the network or a test.
    const std::size_t before = service.server().requests().size();
    statuses.clear();
    auto again = setup();
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(again->session);
    EXPECT_EQ(service.server().requests().size(), before);
    EXPECT_EQ(statuses, std::vector<std::string>{"Checking Kavri\u2019s model and access\u2026"});
}

// One corrupt answer is repaired by a second request, so config.json is requested twice. A fresh
// app-support folder then starts over with two corrupt answers. That run fails with
// INTEGRITY_TEXT, leaves the staged file at size 0 and writes no active.json.
TEST_F(Setup, DamagedFileIsRepairedOnceAndTwiceFails) {
    service.publish(testing::standin_release("Merivant_v2_1", 1));
    service.corrupt_next("config.json");
    auto prepared = setup();
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(requests_for("/config.json"), 2u);
    EXPECT_NE(std::ranges::find(statuses, "Repairing an incomplete model file. Your other downloaded files are saved."),
              statuses.end());

    testing::TempDir other;
    env.app_support = other.path();
    service.corrupt_next("tokenizer.json", 2);
    auto failed = setup();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), model_update::INTEGRITY_TEXT);
    EXPECT_EQ(fs::file_size(models() / "Merivant_v2_1.staging/tokenizer.json"), 0u);
    EXPECT_FALSE(fs::exists(models() / "active.json"));
}

// One appended byte makes the installed model fail its check. The folder is set aside under a
// ".damaged." name and the release is staged and verified again.
TEST_F(Setup, ActiveModelWithADamagedFileIsSetAsideAndRestaged) {
    install("Merivant_v2_1", 1);
    std::ofstream(models() / "Merivant_v2_1/tokenizer.json", std::ios::app) << "x";
    auto prepared = setup();
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_NE(std::ranges::find(statuses, "Repairing Kavri\u2019s model files. Checking the signed download\u2026"),
              statuses.end());
    bool set_aside = false;
    for (const auto& e : fs::directory_iterator(models())) {
        set_aside |= e.path().filename().string().starts_with("Merivant_v2_1.damaged.");
    }
    EXPECT_TRUE(set_aside);
    EXPECT_TRUE(model_manifest::verify_assets(prepared->folder, prepared->manifest));
}

// After the cut the second request asks for "bytes=<half>-". half matches the service's cut_after
// of size / 2, since the first reply carried no range.
TEST_F(Setup, InterruptedDownloadResumesWhereItStopped) {
    service.publish(testing::standin_release("Merivant_v2_1", 1));
    service.cut_next("model.weights");
    auto prepared = setup();
    ASSERT_TRUE(prepared) << prepared.error();
    std::vector<std::string> ranges;
    for (const auto& r : service.server().requests()) {
        if (r.target.ends_with("/model.weights")) ranges.push_back(r.header("range"));
    }
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0], "");
    const auto half = testing::standin_release("x", 1).files["model.weights"].size() / 2;
    EXPECT_EQ(ranges[1], "bytes=" + std::to_string(half) + "-");
}

// The resume request is answered 200 with the whole file, and the run is refused with
// IDENTITY_CHECK_TEXT. The partial file is kept, and once ranges are honoured again the next run
// completes.
TEST_F(Setup, RangedRequestAnsweredWhole_IsRefusedAndTheStagingFolderKept) {
    service.publish(testing::standin_release("Merivant_v2_1", 1));
    service.cut_next("model.weights");
    service.ignore_ranges = true;
    auto failed = setup();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), model_update::IDENTITY_CHECK_TEXT);
    EXPECT_GT(fs::file_size(models() / "Merivant_v2_1.staging/model.weights"), 0u);
    service.ignore_ranges = false;
    auto resumed = setup();
    ASSERT_TRUE(resumed) << resumed.error();
}

// Cases run in order on one service, so each starts from the state the last left. Every refusal
// must leave active.json exactly as it was.
TEST_F(Setup, RefusedReleasesKeepEverythingUnchanged) {
    install("Merivant_v2_1", 5);
    const std::string record = active_json();
    testing::KeyPair stranger;
    auto wrong_size = testing::standin_release("Merivant_v2_2", 6);
    struct Case {
        const char* name;
        std::function<void()> publish;
        std::string_view text;
    };
    const Case cases[] = {
        {"bad signature",
         [&] { service.publish_envelope(stranger.sign_envelope(testing::manifest_payload(wrong_size))); },
         model_manifest::ENVELOPE_FAILED_TEXT},
        {"too-old sequence", [&] { service.publish(testing::standin_release("Merivant_v2_0", 4)); },
         model_manifest::ENVELOPE_FAILED_TEXT},
        {"wrong size",
         [&] {
             auto r = testing::standin_release("Merivant_v2_3", 6);
             std::string payload = testing::manifest_payload(r);
             OrderedJson m = *json::parse_ordered(payload);
             // One byte more than the real file. The envelope is signed by the service's own key,
             // so only the downloaded size disagrees.
             m["files"]["config.json"]["bytes"] = r.files["config.json"].size() + 1;
             service.publish(r);  // serves the real files
             service.publish_envelope(service.keys().sign_envelope(json::compact(m)));
         },
         model_update::IDENTITY_CHECK_TEXT},
        {"wrong digest",
         [&] {
             service.publish(testing::standin_release("Merivant_v2_4", 6));
             // Two corrupt answers, because a single damaged file is repaired once.
             service.corrupt_next("generation_config.json", 2);
         },
         model_update::INTEGRITY_TEXT},
        {"service down", [&] { service.publish_envelope(""), service.server().set_handler(nullptr); },
         model_update::UNAVAILABLE_TEXT},
    };
    for (const auto& c : cases) {
        c.publish();
        auto failed = setup(true);
        ASSERT_FALSE(failed) << c.name;
        EXPECT_EQ(failed.error(), c.text) << c.name;
        EXPECT_EQ(active_json(), record) << c.name;
    }
}

// The lock is held while `held` lives, so setup, switching back and the command-line check are
// each refused with their lock text, and the record stays unchanged.
TEST_F(Setup, LockContention) {
    install("Merivant_v2_1", 1);
    auto held = model_update::lock_models(models(), true, "held");
    ASSERT_TRUE(held);
    const std::string record = active_json();
    EXPECT_EQ(setup().error(), model_update::LOCK_HELD_TEXT);
    EXPECT_EQ(model_update::use_previous_model(env).error(), model_update::SWITCH_LOCK_HELD_TEXT);
    PreparedModel prepared{std::nullopt, models() / "Merivant_v2_1", {}, false};
    EXPECT_EQ(model_update::check_model_from_cli(env, info, prepared).error(), model_update::LOCK_HELD_TEXT);
    EXPECT_EQ(active_json(), record);
}

// With nothing installed there is no previous model. After two installs, each switch swaps active
// and previous, and highest stays 2.
TEST_F(Setup, PreviousModelCanBeRestoredBothWays) {
    EXPECT_EQ(model_update::use_previous_model(env).error(), model_update::NO_PREVIOUS_TEXT);
    install("Merivant_v2_1", 1);
    install("Merivant_v2_2", 2);
    EXPECT_EQ(active_json(), R"({"active":"Merivant_v2_2","previous":"Merivant_v2_1","highest":2})");
    auto back = model_update::use_previous_model(env);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->manifest.model_id, "Merivant_v2_1");
    EXPECT_EQ(active_json(), R"({"active":"Merivant_v2_1","previous":"Merivant_v2_2","highest":2})");
    ASSERT_TRUE(model_update::use_previous_model(env));
    EXPECT_EQ(active_json(), R"({"active":"Merivant_v2_2","previous":"Merivant_v2_1","highest":2})");
    // Same release again with the update switch on: tested, kept, previous unchanged.
    auto same = setup(true);
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(active_json(), R"({"active":"Merivant_v2_2","previous":"Merivant_v2_1","highest":2})");
}

TEST_F(Setup, ReSignedEnvelopeOfTheSameReleaseIsAccepted) {
    install("Merivant_v2_1", 1);
    // Same release, new signature bytes (a re-encoded payload with white space).
    auto release = testing::standin_release("Merivant_v2_1", 1);
    // The trailing newline changes the signed bytes but not the manifest's content.
    service.publish_envelope(service.keys().sign_envelope(testing::manifest_payload(release) + "\n"));
    auto prepared = setup(true);
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(requests_for("/model.weights"), 1u);  // nothing downloaded again
}

// The sink sets cancel at the first Verifying status, and the run ends with PAUSED_TEXT before any
// active.json is written.
TEST_F(Setup, PauseOfARunningSetupAndResume) {
    service.publish(testing::standin_release("Merivant_v2_1", 1));
    sink = [this](model_update::SetupStatus s) {
        if (s.phase == model_update::SetupPhase::Verifying) cancel = true;
    };
    auto paused = setup();
    ASSERT_FALSE(paused);
    EXPECT_EQ(paused.error(), model_update::PAUSED_TEXT);
    EXPECT_FALSE(fs::exists(models() / "active.json"));
    const std::size_t fetched = requests_for("/chat_template.jinja");
    // chat_template.jinja sorts first among the release's names.
    EXPECT_EQ(fetched, 1u);  // the first file (by name) was done before the pause
    cancel = false;
    // A null sink is accepted.
    sink = nullptr;
    auto resumed = setup();
    ASSERT_TRUE(resumed) << resumed.error();
    EXPECT_EQ(requests_for("/chat_template.jinja"), 1u);  // not fetched again
}

TEST_F(Setup, FreeSpaceIsCheckedBeforeEachFile) {
    service.publish(testing::standin_release("Merivant_v2_1", 1));
    // Reports 100 << 20 = 104,857,600 free bytes. That is too little, and setup stops before any
    // file request.
    env.free_disk = [](const fs::path&) -> Result<std::uint64_t> { return 100u << 20; };
    EXPECT_EQ(setup().error(), model_update::DISK_FULL_TEXT);
    EXPECT_EQ(service.file_requests(), 0u);
}

// Automatic update at start-up: the threshold and the retry record.
struct AutomaticUpdate : Setup {
    // The start-up path; log lines are collected for the retry test.
    Result<PreparedModel> prepare() {
        return model_update::prepare_model(env, info, cancel, sink, [this](std::string_view l) { log.push_back(std::string(l)); });
    }
    std::vector<std::string> log;
};

// Installed sequence 5: a sequence-6 release is kept back with no retry record, and sequence 7 is
// installed.
TEST_F(AutomaticUpdate, ThresholdCases) {
    install("Merivant_v2_1", 5);
    service.publish(testing::standin_release("Merivant_v2_2", 6));
    auto kept = prepare();
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->manifest.model_id, "Merivant_v2_1");  // a release must be 7 or more
    EXPECT_FALSE(fs::exists(models() / "automatic-retry.json"));

    service.publish(testing::standin_release("Merivant_v2_7", 7));
    const std::int64_t before = system_clock().unix_seconds();
    auto updated = prepare();
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ(updated->manifest.model_id, "Merivant_v2_7");
    Json retry = *json::parse(testing::read_file(models() / "automatic-retry.json"));
    EXPECT_EQ(retry["model_id"], "Merivant_v2_7");
    // The record's retry time must fall 14,400 seconds (four hours) after the update, bounded by
    // clock readings taken before and after.
    EXPECT_GE(retry["retry_after"].get<std::int64_t>(), before + 14'400);
    EXPECT_LE(retry["retry_after"].get<std::int64_t>(), system_clock().unix_seconds() + 14'400);

    // At 7 the start-up check no longer runs, even with a newer release.
    service.publish(testing::standin_release("Merivant_v2_9", 9));
    // An unchanged request count shows start-up made no request at all.
    const std::size_t requests = service.server().requests().size();
    auto stays = prepare();
    ASSERT_TRUE(stays);
    EXPECT_EQ(stays->manifest.model_id, "Merivant_v2_7");
    EXPECT_EQ(service.server().requests().size(), requests);
    // The user's check still sees it.
    auto active = model_update::load_active_manifest(models(), env.app_build, env.signing_keys);
    ASSERT_TRUE(active && *active);
    // An active model reporting a newer release with another id gives true. The same id at
    // sequence 10 gives false.
    EXPECT_EQ(model_update::check_for_model_update(env, **active), true);
    service.publish(testing::standin_release("Merivant_v2_7", 10));
    EXPECT_EQ(model_update::check_for_model_update(env, **active), false);  // same id
}

TEST_F(AutomaticUpdate, RetryRecordDelaysAndCancelClearsIt) {
    install("Merivant_v2_1", 5);
    service.publish(testing::standin_release("Merivant_v2_7", 7));
    const std::uint64_t now = static_cast<std::uint64_t>(system_clock().unix_seconds());
    // Same build and a time 1000 seconds ahead: the retry is not due, so the old model is kept.
    ASSERT_TRUE(model_update::write_automatic_retry(models(), "Merivant_v2_7", now + 1000, env.app_build));
    auto kept = prepare();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->manifest.model_id, "Merivant_v2_1");  // not due

    // Cancelled while the update downloads: retry at once next time.
    ASSERT_TRUE(model_update::write_automatic_retry(models(), "Merivant_v2_7", now + 1000, env.app_build - 1));
    sink = [this](model_update::SetupStatus s) {
        statuses.push_back(s.text);
        if (s.phase == model_update::SetupPhase::Downloading) cancel = true;
    };
    // Cancelling during the download still succeeds with the old model. The retry record is reset
    // to 0, one log line is written, the last status is USING_PREVIOUS_TEXT and active.json is
    // unchanged.
    auto cancelled = prepare();
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_EQ(cancelled->manifest.model_id, "Merivant_v2_1");
    EXPECT_EQ(testing::read_file(models() / "automatic-retry.json"), R"({"model_id":"Merivant_v2_7","retry_after":0})");
    EXPECT_EQ(log, std::vector<std::string>{std::string(model_update::UPDATE_UNAVAILABLE_LOG)});
    EXPECT_EQ(statuses.back(), model_update::USING_PREVIOUS_TEXT);
    EXPECT_EQ(active_json(), R"({"active":"Merivant_v2_1","previous":null,"highest":5})");
}

TEST_F(Setup, SetupCheckFromTheBundlePrintsBothPassLines) {
    service.publish(testing::standin_release("Merivant_v2_1", 3));
    std::ostringstream out, err;
    // Exit code 0 with both PASS lines on standard output; the second names sequence 3 and the
    // expected weights digest.
    ASSERT_EQ(model_worker::run_model_setup_check(info, env, out, err), 0) << err.str();
    std::string text = out.str();
    EXPECT_NE(text.find("\nPASS: verified model Merivant_v2_1 is ready\n"), std::string::npos) << text;
    // The identity has a mail contract, so the stand-in's mail search is
    // run over the probe messages and judged as well.
    EXPECT_NE(text.find("\nPASS: 2/2 executed model tests (file search 1/1, mail search 1/1); model Merivant_v2_1; "
                        "sequence 3; plaintext SHA-256 " + std::string(planner_identity::DEFAULT_WEIGHTS_SHA256) + "\n"),
              std::string::npos)
        << text;
    // A mail judge that refuses every answer makes the check exit 1 with MAIL_FAILED_TEXT on
    // standard error.
    env.candidate.mail_judge = [](std::string_view) { return false; };
    std::ostringstream out3, err3;
    EXPECT_EQ(model_worker::run_model_setup_check(info, env, out3, err3), 1);
    EXPECT_EQ(err3.str(), std::string(model_update::MAIL_FAILED_TEXT) + "\n");
}

// A developer tree is refused with exit 1 before anything is printed to standard output; a default
// SetupEnv is passed.
TEST(SetupCheck, DeveloperTreeIsRefused) {
    testing::TempDir dir;
    model_locations::ModelInfo info = testing::make_developer_tree(dir);
    std::ostringstream out, err;
    EXPECT_EQ(model_worker::run_model_setup_check(info, model_update::SetupEnv{}, out, err), 1);
    EXPECT_EQ(err.str(), "Run this check from the signed Kavri app.\n");
    EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace kavri
