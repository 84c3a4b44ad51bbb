#include <gtest/gtest.h>

#include <cstring>

#include "build_settings.h"

TEST(BuildSettings, KeysAndFramingHaveTheirSizes)
{
    EXPECT_EQ(std::strlen(PL_FILE_KEY), 22u);
    EXPECT_EQ(std::strlen(PL_CIPHER_KEY), 16u);
    const unsigned char marker[] = PL_SIP_MARKER_BYTES;
    const unsigned char fixed[] = PL_SIP_FIXED_BYTES;
    const unsigned char kind[] = PL_SIP_KEEPALIVE_KIND_BYTES;
    EXPECT_EQ(sizeof marker, 5u);
    EXPECT_EQ(sizeof fixed, 6u);
    EXPECT_EQ(sizeof kind, 5u);
    // A keep-alive must never look like an enciphered datagram to a receiver.
    EXPECT_NE(std::memcmp(marker, kind, 4), 0);
    EXPECT_STREQ(PL_BRAND_ID, "pl");
}
