/*
 * Checks that hextext::bytes writes two uppercase hex digits per byte, empty for none.
 */
#include <gtest/gtest.h>

#include "hextext.h"

namespace {

TEST(hextextbytes, twouppercasedigitsperbyte) {
    EXPECT_EQ(hextext::bytes({}), "");
    EXPECT_EQ(hextext::bytes({0x00, 0xAB}), "00AB");
    EXPECT_EQ(hextext::bytes({0xDB, 0x0F, 0xF0}), "DB0FF0");
}

}  // namespace
