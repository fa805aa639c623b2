// sb.h compiles as C: a C file built against it links and runs.
#include <gtest/gtest.h>

#include "sb.h"

extern "C" int digi_header_c_check(void);

TEST(HeaderAsC, CompilesAndLinks)
{
    EXPECT_EQ(digi_header_c_check(), int(sizeof(sb_mix_slot)) + 16 + 16 + 7 + 8 + 2 + 1);
}
