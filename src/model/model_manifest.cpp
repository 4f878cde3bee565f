/*
 * Verifies signed model release manifests and checks model files on disk against them.
 * verify_envelope_with strictly parses the JSON envelope, looks up the envelope's key_id in a JSON
 * key table, and checks the Ed25519 signature over the decoded payload. Only after that does it
 * parse the payload into a Manifest and apply the rules: format, schema, ids, sequence, build
 * window, file names, digest shape and size caps. verify_assets then compares each listed file by
 * type, size and SHA-256. The app's build number is read once from an embedded Info.plist text.
 */
#include "model/model_manifest.hpp"

#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <vector>

#include "common/json.hpp"
#include "model/model_locations.hpp"

#ifndef KAVRI_MODEL_KEY_ID
// A value the build defines for any of these three takes precedence; the defines here apply only
// when it does not.
#define KAVRI_MODEL_KEY_ID "kavri-models-1"
#endif
#ifndef KAVRI_MODEL_PUBLIC_KEY
#define KAVRI_MODEL_PUBLIC_KEY ""
#endif
#ifndef KAVRI_BUNDLE_VERSION
#define KAVRI_BUNDLE_VERSION "1182"
#endif

namespace kavri::model_manifest {
namespace {

namespace fs = std::filesystem;

// A one-entry JSON object mapping the key id to its base64 key, built by plain concatenation with
// no JSON escaping.
const std::string kSigningKeys = std::string("{\"") + KAVRI_MODEL_KEY_ID + "\":\"" + KAVRI_MODEL_PUBLIC_KEY + "\"}";

// The bundle's Info.plist as the build writes it; only CFBundleVersion is read.
constexpr std::string_view kInfoPlist =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n<dict>\n"
    "\t<key>CFBundleExecutable</key>\n\t<string>kavri</string>\n"
    "\t<key>CFBundleIdentifier</key>\n\t<string>app.kavri.Kavri</string>\n"
    "\t<key>CFBundleName</key>\n\t<string>Kavri</string>\n"
    "\t<key>CFBundlePackageType</key>\n\t<string>APPL</string>\n"
    "\t<key>CFBundleShortVersionString</key>\n\t<string>1.18.2</string>\n"
    "\t<key>CFBundleVersion</key>\n\t<string>" KAVRI_BUNDLE_VERSION "</string>\n"
    "\t<key>LSMinimumSystemVersion</key>\n\t<string>15.0</string>\n"
    "</dict>\n</plist>\n";

bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// One JSON value with no key repeated in any object; nullopt otherwise.
std::optional<Json> parse_strict(std::string_view text) {
    // One key set per open object, innermost last. Arrays push nothing, so an object inside an
    // array still gets its own set.
    std::vector<std::set<std::string>> keys;
    bool repeated = false;
    // Every parse event reaches this callback. Returning true keeps every value, so the callback
    // only records repeats.
    Json::parser_callback_t check = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                keys.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                if (!keys.empty()) keys.pop_back();
                break;
            case Json::parse_event_t::key:
                if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second) repeated = true;
                break;
            default:
                break;
        }
        return true;
    };
    Json value;
    try {
        // Without exceptions, a syntax error yields a discarded value, which is tested below; the
        // catch turns any other exception into nullopt.
        value = Json::parse(text.begin(), text.end(), check, /*allow_exceptions=*/false);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (value.is_discarded() || repeated) return std::nullopt;
    return value;
}

// Equal member counts plus every name present means no member is missing or extra:
// {"bytes":1,"sha256":"…","x":0} fails on the count.
bool has_exactly(const Json& object, std::initializer_list<std::string_view> names) {
    if (!object.is_object() || object.size() != names.size()) return false;
    for (auto name : names) {
        if (!object.contains(std::string(name))) return false;
    }
    return true;
}

// Only JSON unsigned integers pass, so -1, 1.0 and "1" are refused. at cannot throw here, because
// has_exactly has already proved the key is present.
std::optional<std::uint64_t> unsigned_at(const Json& object, const char* key) {
    const Json& v = object.at(key);
    if (!v.is_number_unsigned()) return std::nullopt;
    return v.get<std::uint64_t>();
}

bool is_lower_hex_digest(std::string_view s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool allowed_name(std::string_view name) {
    return std::ranges::find(REQUIRED_MODEL_FILES, name) != std::end(REQUIRED_MODEL_FILES) ||
           std::ranges::find(OPTIONAL_MODEL_FILES, name) != std::end(OPTIONAL_MODEL_FILES);
}

std::uint64_t size_bound(std::string_view name) {
    return name == model_locations::WEIGHTS_FILE_NAME ? MAX_WEIGHTS_BYTES : MAX_OTHER_FILE_BYTES;
}

// The payload as a Manifest, before any of its rules are applied.
std::optional<Manifest> read_manifest(std::string_view payload) {
    // The payload must have exactly these eight top-level members.
    auto json = parse_strict(payload);
    if (!json || !has_exactly(*json, {"format", "model_id", "sequence", "key_id", "schema", "min_build",
                                       "max_build", "files"})) {
        return std::nullopt;
    }
    const Json& j = *json;
    if (!j["format"].is_string() || !j["model_id"].is_string() || !j["key_id"].is_string() ||
        !j["files"].is_object()) {
        return std::nullopt;
    }
    Manifest m;
    m.format = j["format"].get<std::string>();
    m.model_id = j["model_id"].get<std::string>();
    m.key_id = j["key_id"].get<std::string>();
    auto sequence = unsigned_at(j, "sequence");
    auto schema = unsigned_at(j, "schema");
    auto min_build = unsigned_at(j, "min_build");
    auto max_build = unsigned_at(j, "max_build");
    // Schema must fit 32 bits before narrowing, so 2^32 is refused rather than wrapped to 0.
    if (!sequence || !schema || *schema > UINT32_MAX || !min_build || !max_build) return std::nullopt;
    m.sequence = *sequence;
    m.schema = static_cast<std::uint32_t>(*schema);
    m.min_build = *min_build;
    m.max_build = *max_build;
    // parse_strict already refused repeated names, so each file name is assigned once. Every entry
    // needs exactly bytes and sha256.
    for (const auto& [name, entry] : j["files"].items()) {
        if (!has_exactly(entry, {"bytes", "sha256"}) || !entry["sha256"].is_string()) return std::nullopt;
        auto bytes = unsigned_at(entry, "bytes");
        if (!bytes) return std::nullopt;
        m.files[name] = Asset{*bytes, entry["sha256"].get<std::string>()};
    }
    return m;
}

std::optional<Manifest> verify(std::string_view envelope, std::uint64_t app_build, std::uint64_t min_sequence,
                        std::string_view signing_keys) {
    // The size cap comes before any parsing.
    if (envelope.size() > MAX_ENVELOPE_BYTES) return std::nullopt;
    auto env = parse_strict(envelope);
    if (!env || !has_exactly(*env, {"payload", "signature", "key_id"})) return std::nullopt;
    if (!(*env)["payload"].is_string() || !(*env)["signature"].is_string() || !(*env)["key_id"].is_string()) {
        return std::nullopt;
    }
    // The key table is parsed with the same strictness; a key_id missing from it fails.
    auto table = parse_strict(signing_keys);
    if (!table || !table->is_object()) return std::nullopt;
    const std::string key_id = (*env)["key_id"].get<std::string>();
    auto entry = table->find(key_id);
    if (entry == table->end() || !entry->is_string()) return std::nullopt;
    auto public_key = decode_base64(entry->get<std::string>());
    if (!public_key || public_key->size() != crypto_sign_PUBLICKEYBYTES) return std::nullopt;
    auto payload = decode_base64((*env)["payload"].get<std::string>());
    if (!payload) return std::nullopt;
    auto signature = decode_base64((*env)["signature"].get<std::string>());
    if (!signature || signature->size() != crypto_sign_BYTES) return std::nullopt;
    if (!sodium_ready()) return std::nullopt;
    // Besides the strict signature check, the key itself must pass the point-validity check.
    const auto* pk = reinterpret_cast<const unsigned char*>(public_key->data());
    // libsodium's verification is the strict form: small-order points and a
    // non-canonical scalar are refused.
    if (crypto_core_ed25519_is_valid_point(pk) != 1 ||
        crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->data()),
                                    reinterpret_cast<const unsigned char*>(payload->data()), payload->size(),
                                    pk) != 0) {
        return std::nullopt;
    }
    // Only a signed payload is ever interpreted.
    auto manifest = read_manifest(*payload);
    if (!manifest) return std::nullopt;
    const Manifest& m = *manifest;
    // Only schema 1 is accepted, and both ids must be short, plain identifiers.
    if (m.format != RELEASE_FORMAT || m.schema != 1 || !is_valid_id(m.model_id) || !is_valid_id(m.key_id)) {
        return std::nullopt;
    }
    // Sequence must lie in 1..MAX_SEQUENCE and be at least min_sequence; a sequence equal to
    // min_sequence passes.
    if (m.sequence < 1 || m.sequence > MAX_SEQUENCE || m.sequence < min_sequence) return std::nullopt;
    // The build window is inclusive on both ends: min 1100 and max 1200 accept build 1182, and so
    // do 1100 and 1200 themselves.
    if (m.min_build > app_build || app_build > m.max_build) return std::nullopt;
    for (auto name : REQUIRED_MODEL_FILES) {
        if (!m.files.contains(std::string(name))) return std::nullopt;
    }
    // Names outside the two allowed lists, digests that are not 64 lower-case hex characters, and
    // sizes over the cap for the name all fail.
    for (const auto& [name, asset] : m.files) {
        if (!allowed_name(name) || !is_lower_hex_digest(asset.sha256) || asset.bytes > size_bound(name)) {
            return std::nullopt;
        }
    }
    return manifest;
}

}  // namespace

// When there is no weights entry, the result refers to a function-static string, so the reference
// stays valid beyond the manifest.
const std::string& Manifest::weights_sha256() const {
    static const std::string none;
    auto it = files.find(std::string(model_locations::WEIGHTS_FILE_NAME));
    return it == files.end() ? none : it->second.sha256;
}

std::string_view built_in_signing_keys() { return kSigningKeys; }

Result<Manifest> verify_envelope(std::string_view envelope, std::uint64_t app_build, std::uint64_t min_sequence) {
    return verify_envelope_with(envelope, app_build, min_sequence, built_in_signing_keys());
}

Result<Manifest> verify_envelope_with(std::string_view envelope, std::uint64_t app_build, std::uint64_t min_sequence,
                                      std::string_view signing_keys) {
    auto manifest = verify(envelope, app_build, min_sequence, signing_keys);
    // Every failure reason collapses into this one text.
    if (!manifest) return fail(ENVELOPE_FAILED_TEXT);
    return std::move(*manifest);
}

// Only listed files are checked, in the map's name order, and the first failure ends the check.
// lstat makes a symlink fail the regular-file test even when its target is correct. Size is
// compared before hashing, so a wrong-length file is never read.
Status verify_assets(const fs::path& folder, const Manifest& manifest) {
    for (const auto& [name, asset] : manifest.files) {
        const fs::path path = folder / name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return fail(ASSET_MISSING_TEXT);
        if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != asset.bytes) {
            return fail(ASSET_INTEGRITY_TEXT);
        }
        auto digest = model_locations::sha256_file(path);
        if (!digest) return fail(digest.error());
        if (*digest != asset.sha256) return fail(ASSET_INTEGRITY_TEXT);
    }
    return {};
}

std::uint64_t app_build() {
    // Parsed once; text without a usable CFBundleVersion gives 0.
    static const std::uint64_t build = build_from_info_plist(kInfoPlist).value_or(0);
    return build;
}

std::optional<std::uint64_t> build_from_info_plist(std::string_view plist) {
    // The value is the first <string> after the key: "<string> +1182 </string>" gives 1182 once
    // whitespace and one leading plus are dropped.
    auto key = plist.find("<key>CFBundleVersion</key>");
    if (key == std::string_view::npos) return std::nullopt;
    auto open = plist.find("<string>", key);
    if (open == std::string_view::npos) return std::nullopt;
    open += 8;
    auto close = plist.find("</string>", open);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view value = plist.substr(open, close - open);
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!value.empty() && space(value.front())) value.remove_prefix(1);
    while (!value.empty() && space(value.back())) value.remove_suffix(1);
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Refuses any value that would pass UINT64_MAX instead of wrapping; one more digit past
        // 18446744073709551615 fails here.
        if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

bool is_valid_id(std::string_view id) {
    // An id is 1 to 64 characters of ASCII letters, digits, hyphen and underscore.
    if (id.empty() || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

std::optional<std::string> decode_base64(std::string_view text) {
    if (!sodium_ready()) return std::nullopt;
    // Three bytes per four characters, plus room to spare. No whitespace is ignored, and the
    // decode must end exactly at the text's end, so trailing characters fail.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

std::string encode_base64(std::string_view bytes) {
    (void)sodium_ready();
    // The encoded length counts a terminating NUL, which is removed below.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

}  // namespace kavri::model_manifest
