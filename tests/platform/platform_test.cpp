#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/dataless.hpp"
#include "platform/memory.hpp"

namespace kavri {
namespace {

TEST(Platform, NoOnlineOnlyFilesHere) {
    EXPECT_EQ(dataless::no_dataless_download(), 0);
    struct stat st {};
    ASSERT_EQ(::stat("/", &st), 0);
    EXPECT_FALSE(dataless::is_dataless(st));
}

TEST(Platform, PhysicalMemoryMatchesProcMeminfo) {
    // /proc/meminfo reports MemTotal in KiB, a little under the physical size.
    FILE* f = std::fopen("/proc/meminfo", "r");
    ASSERT_NE(f, nullptr);
    unsigned long long kib = 0;
    ASSERT_EQ(std::fscanf(f, "MemTotal: %llu kB", &kib), 1);
    std::fclose(f);
    EXPECT_EQ(memory::physical_memory_bytes(), kib * 1024);
}

}  // namespace
}  // namespace kavri
