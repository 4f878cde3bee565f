#include <gtest/gtest.h>

#include "common/child_process.hpp"

int main(int argc, char** argv) {
    kavri::child::ignore_sigpipe();  // as the program does at start
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
