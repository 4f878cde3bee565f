// The home folder, the support folder and the tools folder.
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/paths.hpp"

namespace kavri {
namespace {

TEST(Paths, HomeFromEnvironmentElsePasswordDatabase) {
    std::string saved = ::getenv("HOME") ? ::getenv("HOME") : "";
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(paths::home_dir(), "/home/someone");
    EXPECT_EQ(paths::app_support_dir(), "/home/someone/Library/Application Support/kavri");
    passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    for (const char* bad : {"", "relative/home", "/bad\xff"}) {
        ::setenv("HOME", bad, 1);
        EXPECT_EQ(paths::home_dir(), pw->pw_dir) << bad;
    }
    ::unsetenv("HOME");
    EXPECT_EQ(paths::home_dir(), pw->pw_dir);
    ::setenv("HOME", saved.c_str(), 1);
}

TEST(Paths, ToolsFolderIsSetOnce) {
    // First writer wins for the whole process; test binaries sit beside no tools folder.
    EXPECT_TRUE(paths::set_tools_folder(std::filesystem::path("/opt/first")));
    EXPECT_FALSE(paths::set_tools_folder(std::filesystem::path("/opt/second")));
    EXPECT_EQ(paths::tools_folder(), std::filesystem::path("/opt/first"));
    EXPECT_EQ(paths::current_executable().filename(), "common_tests");
}


}  // namespace
}  // namespace kavri
