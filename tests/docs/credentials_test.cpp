#include "docs/credentials.hpp"

#include <gtest/gtest.h>

namespace kavri::document {
namespace {

const std::string kSecret = "a8Kd93jfQ2mZx7Lp0wRt5vBn";  // 24 mixed letters and digits

struct Case {
    std::string line;
    bool strict, preview;
};

TEST(FindCredentials, Table) {
    std::vector<Case> cases = {
        {"api_key = " + kSecret, true, true},
        {"DB_PASSWORD=" + kSecret, true, true},
        {"secret_access_key_prod: " + kSecret, true, true},
        {"\"token\": \"" + kSecret + "\"", true, true},
        {"password\t" + kSecret, true, true},
        {"aws secret access key = " + kSecret, true, true},
        {"# Example: api_key = " + kSecret, false, true},
        {"API_KEY=" + kSecret + " # EXAMPLE", false, true},
        {"api_key = your_key_goes_here_123", false, true},  // a placeholder word excuses it only when searching
        {"token = process.env.TOKEN_VALUE1", false, false},
        {"password = os.environ['PW1']", false, false},
        {"password = ${DB_PASSWORD_1}", false, false},
        {"api_key: http://example.org/k1", false, false},
        {"key_file password: /etc/ssl/private1", false, false},
        {"password: ~/secrets/pw1.txt", false, false},
        {"password = abcdefgh", false, false},                          // letters only, short
        {"password = abcdefghijklmnopqrst", true, true},                // 20 letters, 20 distinct
        {"password = aabbccddeeffgghhiijj", false, false},              // 20 letters, 10 distinct
        {"password = xxxx1234xyz9", false, true},                       // filler
        {"password = 12345678901", false, false},                       // no letter
        {"password = aaaa1111", false, false},                          // 2 distinct
        {"password = [redact9]", false, false},                         // opening bracket (and 'redact' is no word)
        {"password = *hidden12", false, false},
        {"`password`: " + kSecret, false, false},                       // documentation form
        {"`password`: `" + kSecret + "`", true, true},
        {"password = a1b2c3d", false, false},                           // 7 characters
        {"passport = " + kSecret, false, false},
        {"credential=" + kSecret, true, true},
        {"ſecret = " + kSecret, true, true},  // caseless matching knows the long s
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find_credentials(c.line, false), c.strict) << "strict: " << c.line;
        EXPECT_EQ(find_credentials(c.line, true), c.preview) << "preview: " << c.line;
    }
}

TEST(FindCredentials, SecondPassFindsTheNinthAssignment) {
    std::string line;
    for (int i = 0; i < 8; ++i) line += "token_" + std::to_string(i) + "=process.env.TOKEN_" + std::to_string(i) + " ";
    EXPECT_FALSE(find_credentials(line, false));
    line += "token_9=" + kSecret;
    EXPECT_TRUE(find_credentials(line, false));
}

TEST(FindCredentials, ValueGroupIsBounded) {
    std::string value(257, 'a');
    for (std::size_t i = 0; i < value.size(); i += 3) value[i] = static_cast<char>('b' + i % 20);
    value[1] = '7';
    std::string line = "password=" + value;
    auto m = credential_regex().search(line);
    ASSERT_TRUE(m && *m);
    EXPECT_EQ((*m)->group(line, *credential_regex().group_index("value")).size(), 256u);
}

TEST(FindCredentials, LongLinesEndPromptly) {
    // Four MiB of one word: the prefilter sees no key word at all.
    EXPECT_FALSE(find_credentials(std::string(4 * 1024 * 1024, 'a'), false));
    // One key word at the end of a long word: the pattern's limits bound the work.
    std::string line = std::string(200'000, 'a') + "_password=" + kSecret;
    EXPECT_TRUE(find_credentials(line, true));
    // A key word, then four MiB of one word: every start inside the run
    // fails, and the search still ends in time linear in the line.
    std::string hard = "token " + std::string(4 * 1024 * 1024, 'a');
    EXPECT_FALSE(find_credentials(hard, false));
    EXPECT_FALSE(find_credentials(hard, true));
    EXPECT_TRUE(find_credentials(hard + "_password=" + kSecret, false));
}

TEST(PreviewSecretRegex, HidesWhatTheDetectorMisses) {
    const Regex& re = preview_secret_regex();
    EXPECT_TRUE(re.is_match("db: postgres://admin:hunter2@db.local/app"));
    EXPECT_TRUE(re.is_match("Authorization: Bearer abcdefghijklmnop1234"));
    EXPECT_TRUE(re.is_match("pwd=abcd"));
    EXPECT_TRUE(re.is_match("private_key: ----"));
    EXPECT_FALSE(find_credentials("db: postgres://admin:hunter2@db.local/app", true));
    EXPECT_FALSE(re.is_match("Bearer short"));
    EXPECT_FALSE(re.is_match("see https://example.org/docs"));
    EXPECT_FALSE(re.is_match("the passwords policy"));
}

}  // namespace
}  // namespace kavri::document
