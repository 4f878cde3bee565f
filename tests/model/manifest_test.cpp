// Signed envelopes, manifests and model folder checks, with a key pair made here.
#include <gtest/gtest.h>

#include <sodium.h>

#include <filesystem>

#include "common/json.hpp"
#include "model/model_manifest.hpp"
#include "model/release_service.hpp"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using model_manifest::ENVELOPE_FAILED_TEXT;
using testing::KeyPair;
using testing::ReleaseFiles;

// App build number handed to every verification; the build-range cases are set relative to it,
// e.g. min_build 1183 lies above it and is refused.
constexpr std::uint64_t kBuild = 1182;

struct Signed {
    KeyPair keys;
    ReleaseFiles release = testing::standin_release("Merivant_v2_2", 5);

    // min_sequence defaults to 0, so no rollback rule applies unless a case passes a higher
    // minimum.
    Result<model_manifest::Manifest> verify(std::string_view envelope, std::uint64_t min_sequence = 0) const {
        return model_manifest::verify_envelope_with(envelope, kBuild, min_sequence, keys.key_table());
    }
    // The release's payload with one change made to its JSON.
    std::string payload_with(const std::function<void(OrderedJson&)>& change) const {
        // The change is made to the unsigned payload, and each case signs the result afresh. A
        // refusal therefore comes from the manifest rules, not from a stale signature. Ordered
        // JSON keeps the payload's key order when it is compacted again.
        OrderedJson m = *json::parse_ordered(testing::manifest_payload(release));
        change(m);
        return json::compact(m);
    }
};

// The six names from standin_release must all come back. weights_sha256 is 64 characters, two hex
// digits for each of the 32 digest bytes.
TEST(ModelManifest, AcceptsTheSignedReleaseAndReadsEveryField) {
    Signed s;
    auto m = s.verify(s.keys.sign_envelope(testing::manifest_payload(s.release)));
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->model_id, "Merivant_v2_2");
    EXPECT_EQ(m->sequence, 5u);
    EXPECT_EQ(m->files.size(), 6u);
    EXPECT_EQ(m->files.at("model.weights").bytes, s.release.files["model.weights"].size());
    EXPECT_EQ(m->weights_sha256().size(), 64u);
}

// Every case is correctly signed, yet each must fail with the same ENVELOPE_FAILED_TEXT. The error
// text never says which rule was broken.
TEST(ModelManifest, RefusesEveryBrokenRuleWithTheOneText) {
    Signed s;
    struct Case {
        const char* name;
        std::function<void(OrderedJson&)> change;
        // Only the rollback case sets this: a minimum of 6 against the release's sequence 5.
        std::uint64_t min_sequence = 0;
    };
    // Worked bounds from these cases: a 65-byte id is refused, and sequence 2^53 is refused while
    // 5 passes. A non-weights file of (64 << 20) + 1 = 67,108,865 bytes is refused. min_build 1182
    // with max_build 1181 is refused.
    const Case cases[] = {
        {"extra key", [](OrderedJson& m) { m["channel"] = "beta"; }},
        {"wrong format", [](OrderedJson& m) { m["format"] = "kavri-model-release-2"; }},
        {"schema 2", [](OrderedJson& m) { m["schema"] = 2; }},
        {"id with a dot", [](OrderedJson& m) { m["model_id"] = "a.b"; }},
        {"id of 65 bytes", [](OrderedJson& m) { m["model_id"] = std::string(65, 'a'); }},
        {"sequence 0", [](OrderedJson& m) { m["sequence"] = 0; }},
        {"sequence 2^53", [](OrderedJson& m) { m["sequence"] = 9'007'199'254'740'992ULL; }},
        {"rollback", [](OrderedJson&) {}, 6},
        {"build below range", [](OrderedJson& m) { m["min_build"] = kBuild + 1; }},
        {"min above max", [](OrderedJson& m) { m["min_build"] = kBuild; m["max_build"] = kBuild - 1; }},
        {"unlisted name", [](OrderedJson& m) { m["files"]["README.md"] = m["files"]["config.json"]; }},
        {"missing template", [](OrderedJson& m) { m["files"].erase("chat_template.jinja"); }},
        {"upper-case digest",
         [](OrderedJson& m) {
             // Same hex digits in upper case; refusing this shows digests must be lower-case.
             std::string d = m["files"]["config.json"]["sha256"];
             for (char& c : d) c = static_cast<char>(std::toupper(c));
             m["files"]["config.json"]["sha256"] = d;
         }},
        {"asset extra key", [](OrderedJson& m) { m["files"]["config.json"]["mode"] = 420; }},
        {"other file over 64 MiB", [](OrderedJson& m) { m["files"]["config.json"]["bytes"] = (64u << 20) + 1; }},
        {"negative bytes", [](OrderedJson& m) { m["files"]["config.json"]["bytes"] = -1; }},
    };
    // Each case is signed afresh and checked with its own minimum sequence; the name labels any
    // failure.
    for (const auto& c : cases) {
        auto m = s.verify(s.keys.sign_envelope(s.payload_with(c.change)), c.min_sequence);
        ASSERT_FALSE(m) << c.name;
        EXPECT_EQ(m.error(), ENVELOPE_FAILED_TEXT) << c.name;
    }
}

// NOTICE.txt is an accepted extra name where README.md is not. A range with both bounds equal to
// the build passes, so both bounds are inclusive.
TEST(ModelManifest, EdgesThatAreAccepted) {
    Signed s;
    const std::pair<const char*, std::function<void(OrderedJson&)>> cases[] = {
        {"NOTICE.txt listed", [](OrderedJson& m) { m["files"]["NOTICE.txt"] = m["files"]["config.json"]; }},
        {"build at both bounds", [](OrderedJson& m) { m["min_build"] = kBuild; m["max_build"] = kBuild; }},
        {"empty file", [](OrderedJson& m) {
             // Only the listed size and digest change; the release's real file contents are not
             // read by envelope verification, so just the entry's form is judged.
             m["files"]["tokenizer_config.json"] = OrderedJson{
                 {"bytes", 0}, {"sha256", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}};
         }},
    };
    for (const auto& [name, change] : cases) {
        EXPECT_TRUE(s.verify(s.keys.sign_envelope(s.payload_with(change)))) << name;
    }
    // A sequence equal to the minimum is not a rollback.
    EXPECT_TRUE(s.verify(s.keys.sign_envelope(testing::manifest_payload(s.release)), 5));
}

// Failures of the envelope itself rather than the manifest: a key lookup miss, a signature by the
// wrong key, a tampered payload, a malformed signature, extra or repeated keys, and text that is
// not JSON.
TEST(ModelManifest, EnvelopeFormSignatureAndKeyTable) {
    Signed s;
    const std::string payload = testing::manifest_payload(s.release);
    const std::string good = s.keys.sign_envelope(payload);
    // The good envelope is parsed once so `with` can replace a single field in a copy.
    Json env = *json::parse(good);

    KeyPair other;
    auto with = [&](const char* key, Json value) {
        Json e = env;
        e[key] = std::move(value);
        return json::compact(e);
    };
    // Changes the 11th base64 character between 'A' and 'B', so the decoded payload no longer
    // matches the bytes that were signed.
    std::string flipped = model_manifest::encode_base64(payload);
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    // A 64-byte signature encodes to 88 characters ending in "=="; substr(0, 86) drops only that
    // padding. The repeated-key case strips the closing brace and adds a second key_id with the
    // same value, so even a harmless duplicate is refused.
    const std::pair<const char*, std::string> cases[] = {
        {"key id not in the table, signed by another key", other.sign_envelope(payload, "other-key")},
        {"right key id, other key's signature", other.sign_envelope(payload)},
        {"payload changed after signing", with("payload", flipped)},
        {"signature without padding", with("signature", env["signature"].get<std::string>().substr(0, 86))},
        {"extra envelope key", with("note", "x")},
        {"repeated key", good.substr(0, good.size() - 1) + ",\"key_id\":\"test-key\"}"},
        {"not JSON", "payload"},
    };
    for (const auto& [name, text] : cases) {
        auto m = s.verify(text);
        ASSERT_FALSE(m) << name;
        EXPECT_EQ(m.error(), ENVELOPE_FAILED_TEXT) << name;
    }
    // The shipped build's own table does not trust the test key.
    EXPECT_FALSE(model_manifest::verify_envelope(good, kBuild, 0));
}

TEST(ModelManifest, EnvelopeSizeLimitIsExact) {
    Signed s;
    // White space after the object pads the envelope to the limit.
    std::string good = s.keys.sign_envelope(testing::manifest_payload(s.release));
    // Spaces after the JSON object pad the envelope to exactly MAX_ENVELOPE_BYTES. That length
    // passes and one more byte fails, so the limit is inclusive.
    std::string at_limit = good + std::string(model_manifest::MAX_ENVELOPE_BYTES - good.size(), ' ');
    EXPECT_TRUE(s.verify(at_limit));
    EXPECT_FALSE(s.verify(at_limit + " "));
}

TEST(ModelManifest, Base64IsStrict) {
    EXPECT_EQ(model_manifest::decode_base64("aGk="), "hi");
    EXPECT_FALSE(model_manifest::decode_base64("aGk"));    // padding missing
    EXPECT_FALSE(model_manifest::decode_base64("aGl="));   // stray bits in the last character
    EXPECT_FALSE(model_manifest::decode_base64("aG-="));   // URL alphabet
    // A trailing newline is also refused; no white space is skipped.
    EXPECT_FALSE(model_manifest::decode_base64("aGk=\n"));
}

TEST(ModelManifest, VerifyAssetsOnDisk) {
    Signed s;
    auto m = s.verify(s.keys.sign_envelope(testing::manifest_payload(s.release)));
    ASSERT_TRUE(m);
    testing::TempDir dir;
    // dir.write takes a path relative to the temp folder, hence lexically_relative on each file's
    // full path.
    auto lay_out = [&](const fs::path& folder) {
        fs::create_directories(folder);
        for (const auto& [name, contents] : s.release.files) dir.write((folder / name).lexically_relative(dir.path()).string(), contents);
    };
    const fs::path good = dir / "good";
    lay_out(good);
    // An unlisted file in the folder does not fail the check.
    dir.write("good/unlisted.bin", "extra");
    EXPECT_TRUE(model_manifest::verify_assets(good, *m));

    const fs::path linked = dir / "linked";
    lay_out(linked);
    // config.json becomes a symlink to an identical copy outside the folder. It still fails as an
    // integrity error, so matching content does not excuse a link.
    fs::rename(linked / "config.json", dir / "config-copy.json");
    fs::create_symlink(dir / "config-copy.json", linked / "config.json");
    EXPECT_EQ(model_manifest::verify_assets(linked, *m).error(), model_manifest::ASSET_INTEGRITY_TEXT);

    const fs::path missing = dir / "missing";
    lay_out(missing);
    // A missing file gets its own ASSET_MISSING_TEXT, distinct from the integrity text.
    fs::remove(missing / "tokenizer.json");
    EXPECT_EQ(model_manifest::verify_assets(missing, *m).error(), model_manifest::ASSET_MISSING_TEXT);

    const fs::path changed = dir / "changed";
    lay_out(changed);
    std::string weights = s.release.files["model.weights"];
    // Flips the lowest bit of byte 100. The size is unchanged, so the refusal comes from the
    // digest.
    weights[100] ^= 1;
    dir.write("changed/model.weights", weights);
    EXPECT_EQ(model_manifest::verify_assets(changed, *m).error(), model_manifest::ASSET_INTEGRITY_TEXT);
}

// Only the CFBundleVersion string counts. White space, a newline between key and string, and a
// leading '+' are tolerated, giving 1182. A dotted value and an absent key are both refused.
TEST(ModelManifest, BuildNumberFromInfoPlist) {
    EXPECT_EQ(model_manifest::build_from_info_plist(
                  "<key>CFBundleShortVersionString</key><string>1.18.2</string>"
                  "<key>CFBundleVersion</key>\n\t<string> +1182 </string>"),
              1182u);
    EXPECT_FALSE(model_manifest::build_from_info_plist("<key>CFBundleVersion</key><string>1.18.2</string>"));
    EXPECT_FALSE(model_manifest::build_from_info_plist("<key>CFBundleShortVersionString</key><string>7</string>"));
    // The running binary's own build must also parse to a positive number.
    EXPECT_GT(model_manifest::app_build(), 0u);
}

}  // namespace
}  // namespace kavri
