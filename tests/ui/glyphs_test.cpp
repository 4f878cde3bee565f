// Every character the window's own texts use is in the fonts it loads: a
// character missing from the atlas draws as ImGui's "?" box. The texts are
// read from the program's source (its string literals), so a new message
// with a new symbol is checked without a list kept by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "common/text.hpp"
#include "ui/theme.hpp"

namespace kavri::ui {
namespace {

namespace fs = std::filesystem;

// A universal character name at `at` ("\u" and four hex digits, or "\U"
// and eight): the character and the escape's length.
std::optional<std::pair<char32_t, std::size_t>> universal_name_at(const std::string& literal, std::size_t at) {
    if (literal[at] != '\\' || at + 1 >= literal.size()) return std::nullopt;
    const std::size_t digits = literal[at + 1] == 'u' ? 4 : literal[at + 1] == 'U' ? 8 : 0;
    if (digits == 0 || at + 2 + digits > literal.size()) return std::nullopt;
    const std::string hex = literal.substr(at + 2, digits);
    if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
    return std::pair{static_cast<char32_t>(std::stoul(hex, nullptr, 16)), 2 + digits};
}

// The characters beyond ASCII inside the string literals of the program's
// sources (comments left out), each with the first text that holds it.
std::map<char32_t, std::string> characters_of_texts() {
    std::map<char32_t, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(KAVRI_SOURCE_DIR) / "src")) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".cpp" && ext != ".hpp") continue;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            const auto comment = line.find("//");
            // Literals before a comment; a line that is only a comment has none.
            std::size_t at = 0;
            while (true) {
                const auto open = line.find('"', at);
                if (open == std::string::npos || (comment != std::string::npos && open > comment)) break;
                auto close = line.find('"', open + 1);
                while (close != std::string::npos && line[close - 1] == '\\') close = line.find('"', close + 1);
                if (close == std::string::npos) break;
                const std::string literal = line.substr(open + 1, close - open - 1);
                const std::string where = literal + "  (" + entry.path().filename().string() + ")";
                for (std::size_t i = 0; i < literal.size();) {
                    if (literal.compare(i, 2, "\\\\") == 0) {  // an escaped backslash, not an escape's start
                        i += 2;
                        continue;
                    }
                    // "\u2019" and "\U0001F600" name a character as an escape.
                    if (const auto escaped = universal_name_at(literal, i)) {
                        if (escaped->first >= 0x80) found.try_emplace(escaped->first, where);
                        i += escaped->second;
                        continue;
                    }
                    const text::Decoded d = text::decode_at(literal, i);
                    if (d.cp >= 0x80) found.try_emplace(d.cp, where);
                    i += std::max<std::size_t>(d.len, 1);
                }
                at = close + 1;
            }
        }
    }
    return found;
}

TEST(GlyphScan, ReadsUniversalCharacterNamesAndNothingElse) {
    struct Case {
        std::string literal;
        std::optional<std::pair<char32_t, std::size_t>> read;
    };
    for (const Case& c : std::vector<Case>{{"\\u2019s", std::pair{char32_t{0x2019}, std::size_t{6}}},
                                           {"\\U0001F600", std::pair{char32_t{0x1F600}, std::size_t{10}}},
                                           {"\\u20", std::nullopt},
                                           {"\\u20g9", std::nullopt},
                                           {"\\n", std::nullopt},
                                           {"u2019", std::nullopt}}) {
        EXPECT_EQ(universal_name_at(c.literal, 0), c.read) << c.literal;
    }
}

class Glyphs : public testing::Test {
protected:
    Glyphs() {
        ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
    }
    ~Glyphs() override { ImGui::DestroyContext(); }
};

TEST_F(Glyphs, EveryCharacterOfTheProgramsTextsIsInEveryLoadedSize) {
    ASSERT_TRUE(theme::install()) << "fonts-liberation2 and fonts-dejavu-core (scripts/install-deps)";
    const auto characters = characters_of_texts();
    // The symbols the look is known to use must be among them, or the scan
    // read nothing.
    for (char32_t known : {U'…', U'↗', U'▼', U'−', U'·', U'’'}) {
        EXPECT_TRUE(characters.contains(known)) << "U+" << std::hex << static_cast<unsigned>(known);
    }
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    ASSERT_GT(atlas->Fonts.Size, 1);
    for (ImFont* font : atlas->Fonts) {
        const std::string name = font->ConfigData ? font->ConfigData->Name : "?";
        if (name.starts_with("kavri-mono")) continue;  // checked below
        for (const auto& [cp, text] : characters) {
            EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(cp)), nullptr)
                << name << " lacks U+" << std::hex << static_cast<unsigned>(cp) << ", drawn as ? in: " << text;
        }
    }
}

TEST_F(Glyphs, TheMonospaceFontHasLatinTextAndTheCutMark) {
    ASSERT_TRUE(theme::install());
    ImFont* mono = theme::monospace();
    ASSERT_NE(mono, nullptr);
    ASSERT_TRUE(mono->ConfigData && std::string_view(mono->ConfigData->Name).starts_with("kavri-mono"));
    // Paths and command lines: ASCII and Latin-1 as typed, and "…" where a line is cut.
    std::vector<char32_t> needed{U'…', U'–', U'—', U'’', U'“', U'”', U'€'};
    for (char32_t cp = 0x20; cp <= 0x7E; ++cp) needed.push_back(cp);
    for (char32_t cp = 0xA1; cp <= 0xFF; ++cp) needed.push_back(cp);
    for (char32_t cp : needed) {
        EXPECT_NE(mono->FindGlyphNoFallback(static_cast<ImWchar>(cp)), nullptr)
            << "U+" << std::hex << static_cast<unsigned>(cp);
    }
}

}  // namespace
}  // namespace kavri::ui
