/*
 * Checks how a weights digest and an optional KAVRI_DOCUMENT_CONTRACT value select the document
 * contract, mail contract and assistance level, and how a sidecar's ready event and reported
 * weights digest are matched against them. Also checks the pinned context and weights digests
 * against the real source tree, the file hashing helper, where the sidecar, interpreter and models
 * are looked for in bundle and developer layouts, the environment switches, and the setup status
 * texts, channel and pause check.
 */
#include "model/planner_identity.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>

#include "model/model_locations.hpp"
#include "model/setup_status.hpp"
#include "model/stand_in.hpp"
#include "support/temp_dir.hpp"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using namespace model_locations;
namespace pi = planner_identity;

// The first pinned digest must be the default one, so a missing active model resolves like the
// shipped weights.
TEST(PlannerIdentity, PinnedGroupsAndTheOverride) {
    const auto& pinned = pi::PINNED_WEIGHTS_SHA256;
    EXPECT_EQ(pinned[0], pi::DEFAULT_WEIGHTS_SHA256);
    struct Case {
        std::string digest;
        std::optional<std::string> override_value;
        std::string_view document;
        std::optional<std::string_view> mail;
        int assistance;
    };
    // Pinned digests 0 to 3 share the pristine document contract but differ in mail contract and
    // assistance; 4 and 5 give v1. An unknown digest takes the override if it is valid and
    // otherwise defaults to v1.
    const Case cases[] = {
        {std::string(pinned[0]), std::nullopt, "pristine", "mail-calendar-v2", 2},
        {std::string(pinned[1]), std::nullopt, "pristine", "mail-calendar-v2", 2},
        {std::string(pinned[2]), std::nullopt, "pristine", "mail", 2},
        {std::string(pinned[3]), std::nullopt, "pristine", std::nullopt, 1},
        {std::string(pinned[4]), std::nullopt, "v1", std::nullopt, 0},
        // The pinned table wins over the variable.
        {std::string(pinned[5]), "v2", "v1", std::nullopt, 0},
        {"unknown", std::nullopt, "v1", std::nullopt, 0},
        {"unknown", "v2", "v2", std::nullopt, 0},
        {"unknown", "v3", "v3", std::nullopt, 0},
        // Upper-case hex is not a pinned digest.
        {[&] {
             std::string up(pinned[3]);
             // Only the case changes, and the result is treated as unknown, so digest matching is
             // case-sensitive and the v3 override applies.
             for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return up;
         }(),
         "v3", "v3", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        auto id = pi::planner_identity_with(c.digest, c.override_value);
        ASSERT_TRUE(id) << c.digest;
        EXPECT_EQ(id->document.name, c.document) << c.digest;
        // The mail contract is compared by name, with its absence mapped to nullopt so both sides
        // have the same type.
        EXPECT_EQ(id->mail ? std::optional<std::string_view>(id->mail->name) : std::nullopt, c.mail) << c.digest;
        EXPECT_EQ(id->assistance, c.assistance) << c.digest;
    }
    EXPECT_EQ(pi::assistance_name(0), "existing");
    EXPECT_EQ(pi::assistance_name(1), "pristine-corrections");
    EXPECT_EQ(pi::assistance_name(2), "merivant-corrections");

    // Only v1, v2 or v3 exactly is accepted: another case, surrounding spaces or an empty value
    // all get the same message.
    for (std::string bad : {"V2", " v2", "v4", "", "v2 "}) {
        auto id = pi::planner_identity_with("unknown", bad);
        ASSERT_FALSE(id) << bad;
        EXPECT_EQ(id.error(), "Unknown KAVRI_DOCUMENT_CONTRACT; expected v1, v2 or v3.");
    }
    // A byte that is not valid UTF-8 gets its own encoding message instead of the unknown-value
    // one.
    auto invalid = pi::planner_identity_with("unknown", std::string("v\xff"));
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), "Invalid KAVRI_DOCUMENT_CONTRACT encoding.");
}

TEST(PlannerIdentity, TheActiveModelOrTheDefault) {
    ModelInfo info;
    // With no active model, the default digest and a fixed default name are used.
    EXPECT_EQ(pi::expected_weights_sha256(info), pi::DEFAULT_WEIGHTS_SHA256);
    EXPECT_EQ(pi::active_model_name(info), "Merivant_v2_1");
    EXPECT_EQ(pi::current_planner_identity(info, std::nullopt), "mail-calendar-v2");
    info.active = ActiveModel{"Other", std::string(pi::PINNED_WEIGHTS_SHA256[3])};
    EXPECT_EQ(pi::active_model_name(info), "Other");
    // Pinned digest 3 has no mail contract, so the current identity is empty.
    EXPECT_EQ(pi::current_planner_identity(info, std::nullopt), std::nullopt);
    info.active = ActiveModel{"Mail v1", std::string(pi::PINNED_WEIGHTS_SHA256[2])};
    EXPECT_EQ(pi::current_planner_identity(info, std::nullopt), "mail");
    // An unpinned model takes the KAVRI_DOCUMENT_CONTRACT value given.
    info.active = ActiveModel{"Dev", "not pinned"};
    // An invalid override leaves an unpinned model with no identity at all, which the call below
    // shows as an error.
    EXPECT_EQ(pi::current_planner_identity(info, "v9"), std::nullopt);
    auto id = pi::planner_identity_with("not pinned", "v9");
    ASSERT_FALSE(id);
    ASSERT_TRUE(pi::planner_identity_with("not pinned", "v3"));
    EXPECT_EQ(pi::planner_identity_with("not pinned", "v3")->document.name, "v3");
}

// A ready event must report both the expected contract name and that contract's context digest; a
// wrong or missing field gives the same reload message in every case.
TEST(PlannerIdentity, EventAndPinChecks) {
    sidecar::Event ev;
    ev.ev = "ready";
    ev.document_contract = "v2";
    ev.context_sha256 = std::string(pi::CONTRACT_V2.context_sha256);
    EXPECT_TRUE(pi::check_event_identity(pi::CONTRACT_V2, ev));
    const std::string reload = "The search engine needs to reload. Restart Kavri.";
    EXPECT_EQ(pi::check_event_identity(pi::CONTRACT_V3, ev).error(), reload);
    auto wrong_digest = ev;
    wrong_digest.context_sha256 = std::string(pi::CONTRACT_V3.context_sha256);
    EXPECT_EQ(pi::check_event_identity(pi::CONTRACT_V2, wrong_digest).error(), reload);
    auto no_digest = ev;
    no_digest.context_sha256.reset();
    EXPECT_EQ(pi::check_event_identity(pi::CONTRACT_V2, no_digest).error(), reload);
    auto no_contract = ev;
    no_contract.document_contract.reset();
    EXPECT_EQ(pi::check_event_identity(pi::CONTRACT_V2, no_contract).error(), reload);

    const std::string expected(pi::DEFAULT_WEIGHTS_SHA256);
    ev.weights_sha256 = expected;
    // A matching weights digest passes whether or not the flag is set.
    EXPECT_TRUE(pi::check_weights_pin(ev, true, expected));
    EXPECT_TRUE(pi::check_weights_pin(ev, false, expected));
    ev.weights_sha256 = expected.substr(0, 63);
    // The mismatch message quotes the digest the event reported, here cut to 63 characters.
    EXPECT_EQ(pi::check_weights_pin(ev, false, expected).error(), "weights sha256 mismatch: " + expected.substr(0, 63));
    ev.weights_sha256.reset();
    // With the flag set, an event that reports no weights digest is refused.
    EXPECT_EQ(pi::check_weights_pin(ev, true, expected).error(),
              "The search engine did not verify its weights. Restart Kavri.");
    EXPECT_TRUE(pi::check_weights_pin(ev, false, expected));  // a developer model
}

TEST(PlannerIdentity, PinnedDigestsMatchTheSidecarTree) {
    // Each pinned digest is recomputed from the files in the source tree, so changing a context
    // file or the default weights without updating its pin fails here.
    const fs::path root = testing::source_sidecar();
    for (const pi::Contract* c : {&pi::CONTRACT_V1, &pi::CONTRACT_V2, &pi::CONTRACT_V3, &pi::CONTRACT_PRISTINE, &pi::CONTRACT_MAIL,
                              &pi::CONTRACT_MAIL_CALENDAR_V2}) {
        EXPECT_EQ(sha256_file(root / c->context_path), c->context_sha256) << c->name;
    }
    EXPECT_EQ(sha256_file(root / pi::MEANINGS_CONTEXT_PATH), pi::MEANINGS_CONTEXT_SHA256);
    EXPECT_EQ(sha256_file(testing::source_model_dir() / WEIGHTS_FILE_NAME), pi::DEFAULT_WEIGHTS_SHA256);
}

TEST(ModelLocations, Sha256File) {
    TempDir dir;
    // The result is 64 lower-case hex characters, compared against fixed expected values.
    EXPECT_EQ(sha256_file(dir.write("empty", "")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_file(dir.write("abc", "abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Larger than the 1 MiB read buffer: 2.5 MiB of 'a'.
    std::string big(5 << 19, 'a');
    auto digest = sha256_file(dir.write("big", big));
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->size(), 64u);
    // A copy one byte shorter must hash differently, which fails if reading stops at the end of
    // the first buffer.
    EXPECT_NE(*digest, *sha256_file(dir.write("big2", big.substr(1))));
    // Errors carry the system's error text for a missing file and for a directory.
    EXPECT_EQ(sha256_file(dir / "missing").error(), "No such file or directory");
    EXPECT_EQ(sha256_file(dir.path()).error(), "Is a directory");
}

TEST(ModelLocations, BundleAndDeveloperTrees) {
    TempDir dir;
    // An Info.plist and an executable under Contents/MacOS make the executable path look like an
    // app bundle.
    dir.write("Kavri.app/Contents/Info.plist", "<plist/>");
    dir.write("Kavri.app/Contents/MacOS/kavri", "");
    fs::create_directories(dir / "Kavri.app/Contents/Resources/tools");
    dir.write("dev/apps/marlow_nest/pet_sidecar_mlx.py", "");
    dir.write("dev/apps/marlow_nest/pet_sidecar.py", "");
    dir.write("home/projects/script_school/apps/marlow_nest/pet_sidecar_mlx.py", "");
    const fs::path resources = dir / "Kavri.app/Contents/Resources";
    const fs::path dev = dir / "dev";
    const fs::path home = dir / "home";
    const fs::path school = home / "projects/script_school";

    // Bundle mode: KAVRI_SIDECAR and the developer settings do not apply.
    model_settings::ModelSettings s;
    s.sidecar = "torch";
    s.repo_root = dev.string();
    s.model_dir = "/elsewhere";
    // The settings name a torch sidecar, a repo root and a model directory, yet the bundle ignores
    // all three: it uses its own Resources tree and the MLX script.
    auto bundle = locate_sidecar_from(s, {dir / "Kavri.app/Contents/MacOS/kavri", home});
    EXPECT_TRUE(bundle.managed);
    EXPECT_EQ(bundle.root, resources / "repo");
    EXPECT_EQ(bundle.interpreter, resources / "sidecar/python/bin/python3");
    EXPECT_EQ(bundle.script, resources / "repo/apps/marlow_nest/pet_sidecar_mlx.py");
    // The bundled model directory lives under the home's Library/Application Support, not inside
    // the bundle.
    EXPECT_EQ(bundle.model_dir, home / "Library/Application Support/kavri/models");
    EXPECT_EQ(bundle.tools_dir, resources / "tools");
    // Only the bundle sets a tools directory; every developer case below expects none.
    EXPECT_FALSE(bundle.active);

    struct Case {
        std::string name;
        model_settings::ModelSettings settings;
        fs::path home;
        fs::path root;
        std::string_view script;
        fs::path model_dir;
    };
    auto with = [](std::optional<std::string> sidecar, std::optional<std::string> repo,
                   std::optional<std::string> model) {
        model_settings::ModelSettings m;
        m.sidecar = std::move(sidecar);
        m.repo_root = std::move(repo);
        m.model_dir = std::move(model);
        return m;
    };
    // A valid absolute repo root wins. Only the exact value "torch" picks the torch script, and an
    // explicit model directory replaces the default. With no usable root, the home projects tree
    // is used even when its script or the whole tree is missing. With no home, every path is
    // empty.
    const Case cases[] = {
        {"repo root", with(std::nullopt, dev.string(), std::nullopt), home, dev, MLX_SCRIPT,
         dev / DEVELOPER_MODEL_DIR},
        {"torch", with("torch", dev.string(), "/m"), home, dev, TORCH_SCRIPT, "/m"},
        {"TORCH is not torch", with("TORCH", dev.string(), std::nullopt), home, dev, MLX_SCRIPT,
         dev / DEVELOPER_MODEL_DIR},
        // No torch script under the home tree: that root is still the fallback.
        {"script missing under the repo root", with("torch", school.string(), std::nullopt), home, school,
         TORCH_SCRIPT, school / DEVELOPER_MODEL_DIR},
        {"home tree", with(std::nullopt, std::nullopt, std::nullopt), home, school, MLX_SCRIPT,
         school / DEVELOPER_MODEL_DIR},
        // A relative root would run whatever the current folder holds.
        {"relative repo root", with(std::nullopt, "dev", std::nullopt), home, school, MLX_SCRIPT,
         school / DEVELOPER_MODEL_DIR},
        {"nothing found", with(std::nullopt, "/nowhere", std::nullopt), dir / "nohome",
         dir / "nohome/projects/script_school", MLX_SCRIPT, dir / "nohome/projects/script_school" / DEVELOPER_MODEL_DIR},
        {"no home at all", with(std::nullopt, std::nullopt, std::nullopt), "", "", "", ""},
    };
    for (const auto& c : cases) {
        // An executable in /usr/local/bin is not inside a bundle, so every case here is developer
        // mode.
        auto info = locate_sidecar_from(c.settings, {"/usr/local/bin/kavri", c.home});
        EXPECT_FALSE(info.managed) << c.name;
        EXPECT_EQ(info.root, c.root) << c.name;
        // The script and interpreter are built under the chosen root, and stay empty when no root
        // was found.
        EXPECT_EQ(info.script, c.root.empty() ? fs::path() : c.root / c.script) << c.name;
        EXPECT_EQ(info.interpreter, c.root.empty() ? fs::path() : c.root / ".venv/bin/python") << c.name;
        EXPECT_EQ(info.model_dir, c.model_dir) << c.name;
        EXPECT_FALSE(info.tools_dir) << c.name;
        // The weights file is always model.weights inside the chosen model directory.
        EXPECT_EQ(weights_path(info), info.model_dir / "model.weights") << c.name;
    }
}

TEST(ModelLocations, NeverFromTmpOrTheCurrentFolder) {
    // With HOME unset the home comes from the password database.
    const char* old_home = ::getenv("HOME");
    // The value is copied because the string getenv returns can change once the environment is
    // modified.
    std::string saved = old_home ? old_home : "";
    ::unsetenv("HOME");
    auto info = locate_sidecar(model_settings::ModelSettings{});
    // HOME is put back right after the call, before any expectation runs.
    if (old_home) ::setenv("HOME", saved.c_str(), 1);
    EXPECT_FALSE(info.root.empty());
    EXPECT_TRUE(info.root.is_absolute());
    EXPECT_FALSE(info.root.string().starts_with("/tmp"));
    EXPECT_TRUE(info.script.is_absolute());
}

TEST(ModelSettings, Switches) {
    using model_settings::document_search_on;
    using model_settings::skip_weights_hash;
    // Document search is off only for the exact value "0"; no value at all, or any other text,
    // leaves it on.
    EXPECT_TRUE(document_search_on(std::nullopt));
    EXPECT_FALSE(document_search_on("0"));
    for (std::string v : {"00", "false", "", " 0", "\xff", "no"}) EXPECT_TRUE(document_search_on(v)) << v;
    // Any readable value, even an empty one, skips the weights hash, while an absent value or
    // invalid bytes do not.
    EXPECT_TRUE(skip_weights_hash(std::string(""), false));
    EXPECT_TRUE(skip_weights_hash(std::string("1"), false));
    EXPECT_FALSE(skip_weights_hash(std::nullopt, false));
    EXPECT_FALSE(skip_weights_hash(std::string("\xff"), false));
    // Never for the downloaded model.
    EXPECT_FALSE(skip_weights_hash(std::string("1"), true));
}

TEST(SetupStatus, TextsSinksAndPause) {
    using namespace model_update;
    EXPECT_EQ(phase_name(SetupPhase::Checking), "Checking");
    EXPECT_EQ(phase_name(SetupPhase::Downloading), "Downloading");
    EXPECT_EQ(phase_name(SetupPhase::Verifying), "Verifying");
    EXPECT_EQ(phase_name(SetupPhase::Preparing), "Preparing");
    // The phases are numbered in the order listed, with Preparing as the fourth.
    EXPECT_EQ(static_cast<int>(SetupPhase::Preparing), 3);

    auto [tx, rx] = make_channel<SetupStatus>();
    send_status(tx, setup_status(SetupPhase::Verifying, "Checking the model files…"));
    auto got = rx.try_recv();
    ASSERT_TRUE(got);
    // setup_status leaves the third field empty.
    EXPECT_EQ(*got, (SetupStatus{SetupPhase::Verifying, "Checking the model files…", std::nullopt}));
    // Assigning a default Receiver drops the only receiver, so the next send_status has nowhere to
    // go and must be ignored rather than fail.
    rx = Receiver<SetupStatus>();
    send_status(tx, setup_status(SetupPhase::Downloading, "lost"));  // no receiver: ignored

    EXPECT_EQ(interrupted_error("curl: (7) Failed to connect"),
              "Model setup was interrupted. Check your connection and retry; your previous model is safe.");
    std::atomic<bool> cancel{false};
    EXPECT_TRUE(check_paused(cancel));
    cancel = true;
    // check_paused succeeds while the flag is clear and gives the pause text once it is set.
    EXPECT_EQ(check_paused(cancel).error(), "Model download paused. Retry to resume.");
}

}  // namespace
}  // namespace kavri
