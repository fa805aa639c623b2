// The mixer's accumulators cannot be allocated at install.  The test binary
// stands in for calloc so that one chosen allocation fails; the sanitizer
// build keeps its own allocator, and there the test is skipped.
#include <gtest/gtest.h>

#include <cstddef>

#include "driver_support.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DRIVER_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define DRIVER_TEST_ASAN 1
#endif

#ifndef DRIVER_TEST_ASAN
extern "C" void* __libc_calloc(size_t count, size_t size);

namespace {
size_t failing_calloc_bytes = 0; // the next calloc of this many bytes fails
}

extern "C" void* calloc(size_t count, size_t size)
{
    if (failing_calloc_bytes != 0 && count * size == failing_calloc_bytes) {
        failing_calloc_bytes = 0;
        return nullptr;
    }
    return __libc_calloc(count, size);
}
#endif

namespace {

using namespace drvtest;

TEST(DriverFailures, AccumulatorsThatCannotBeAllocatedAreReported)
{
#ifdef DRIVER_TEST_ASAN
    GTEST_SKIP() << "calloc cannot be stood in for under the address sanitizer";
#else
    fresh_machine(card_with(0x201));
    sbsim::capture_to_memory(true);
    uint8_t master = sbsim::pic_mask(0), slave = sbsim::pic_mask(1);
    failing_calloc_bytes = 96 * sizeof(int32_t);
    EXPECT_EQ(sb_install_driver(11025), 1);
    bool hit = failing_calloc_bytes == 0;
    failing_calloc_bytes = 0;
    ASSERT_TRUE(hit) << "install allocated no accumulator block";
    EXPECT_STREQ(sb_driver_error, "Out of memory!");
    EXPECT_EQ(sb_mixing_buffer, nullptr);
    EXPECT_EQ(sbsim::dos_blocks_held(), 0);
    EXPECT_EQ(sbsim::wrappers_held(), 0);
    EXPECT_EQ(sbsim::pic_mask(0), master);
    EXPECT_EQ(sbsim::pic_mask(1), slave);
    EXPECT_TRUE(sbsim::vector_is_default(0x0D));
    EXPECT_EQ(sbsim::step_blocks(2), 0) << "output started";

    ASSERT_EQ(sb_install_driver(11025), 0) << sb_driver_error;
    EXPECT_EQ(sbsim::step_blocks(3), 3);
    sb_uninstall_driver();
#endif
}

}  // namespace
