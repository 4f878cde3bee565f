#include <gtest/gtest.h>

#include "common/child_process.hpp"

#include <string_view>

int main(int argc, char** argv) {
    // A preview worker started by an App under test asks the running program
    // for its picture decoder; a test executable is none, and must not run
    // the suite again in the child.
    if (argc > 1 && std::string_view(argv[1]) == "--preview-decoder") return 64;
    kavri::child::ignore_sigpipe();  // as the program does at start
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
