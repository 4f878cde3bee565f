// KAVRI_REQUIRE: for a test that needs a facility this machine may lack
// (the command sandbox, a display, another user). Skips without it, except
// when CI is set: there a skipped security test would hide a hole, so it fails.
//
//   KAVRI_REQUIRE(sandbox::sandbox_available(), "the command sandbox (bubblewrap)");
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#define KAVRI_REQUIRE(condition, what)                                                   \
    do {                                                                                 \
        if (!(condition)) {                                                              \
            if (std::getenv("CI")) FAIL() << "needed under CI: " << (what);              \
            GTEST_SKIP() << "not on this machine: " << (what);                           \
        }                                                                                \
    } while (false)
