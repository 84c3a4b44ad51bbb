/*
 * Checks the hex conversions, the RC4 cipher over hex text and the MD5 digests, largely against
 * well-known test vectors. The cipher object needs its calls in order: the built-in key is set,
 * DeriveKey deciphers the service's work key with it, and only then do Encrypt and Decrypt give a
 * result. Expected values for a derived key are made with Rc4State directly.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "build_settings.h"
#include "data/md5.h"
#include "data/password_cipher.h"
#include "data/rc4.h"

TEST(PasswordCipher, HexConversions)
{
    const unsigned char bytes[] = {0x0A, 0xF0};
    EXPECT_EQ(BytesToHex(bytes, 2), "0AF0");
    EXPECT_EQ(HexToBytes("0AF0"), "\x0a\xf0");
    // Only whole pairs of upper-case digits pass; anything else gives an empty text.
    for (const char *bad : {"0af0", "", "ABC", "0G", "0A F0"})
        EXPECT_EQ(HexToBytes(bad), "") << bad;
}

TEST(PasswordCipher, CryptIsPublishedRc4OverHexText)
{
    Rc4HexCipher c;
    EXPECT_EQ(c.Crypt("Key", "506C61696E74657874", 3), "\xBB\xF3\x16\xE8\xD9\x40\xAF\x0A\xD3");
    // Lower-case digits are accepted, since Crypt upper-cases first; every call starts a fresh keystream.
    EXPECT_EQ(BytesToHex(c.Crypt("Secret", "41747461636b206174206461776e", 6).data(), 14),
              "45A01F645FC35B383552544B9BF5");
    EXPECT_EQ(BytesToHex(c.Crypt("Secret", "41747461636B206174206461776E", 6).data(), 14),
              "45A01F645FC35B383552544B9BF5");
    EXPECT_EQ(c.Crypt("Secret", "4", 6), "");
}

TEST(PasswordCipher, KeyComesFromTheWorkKeyUnderTheBuiltinKey)
{
    // The service enciphers an 8-byte key under the built-in key and sends it as the work key.
    unsigned char key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    unsigned char enc[8];
    std::memcpy(enc, key, 8);
    // RC4 applied twice under one key gives back the input, so DeriveKey recovers the plain key
    // from these bytes.
    Rc4State(PL_CIPHER_KEY, 16).Apply(enc, 8);
    std::string workKey = BytesToHex(enc, 8);

    Rc4HexCipher c;
    c.SetBuiltinKey();
    ASSERT_TRUE(c.DeriveKey(workKey));
    // The key is shown in lower case, unlike the output of BytesToHex.
    EXPECT_EQ(c.GetKeyHex(), "0123456789abcdef");

    std::string expected = "123456";
    Rc4State(key, 8).Apply(expected.data(), expected.size());
    EXPECT_EQ(c.Encrypt("123456"), BytesToHex(expected.data(), expected.size()));
    EXPECT_EQ(c.Decrypt(c.Encrypt("1234")), "1234");
    EXPECT_EQ(c.Decrypt(c.Encrypt("123456")), "123456");
    EXPECT_EQ(c.Encrypt(""), "");
    EXPECT_EQ(c.Decrypt("zz"), "");

    // A longer work key uses its first 8 bytes.
    Rc4HexCipher longer;
    longer.SetBuiltinKey();
    unsigned char enc10[10] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x00, 0x11};
    // A stream cipher works byte by byte, so two extra bytes leave the first eight as they were.
    Rc4State(PL_CIPHER_KEY, 16).Apply(enc10, 10);
    ASSERT_TRUE(longer.DeriveKey(BytesToHex(enc10, 10)));
    EXPECT_EQ(longer.GetKeyHex(), "0123456789abcdef");
}

TEST(PasswordCipher, AMalformedWorkKeyLeavesNoKey)
{
    // In turn: empty, 15 digits, 17 digits, a character that is no hex digit, and only 4 bytes
    // where 8 are needed.
    for (const char *workKey : {"", "0123456789ABCDE", "0123456789ABCDEF0", "0123456789ABCDEG", "01234567"}) {
        Rc4HexCipher c;
        c.SetBuiltinKey();
        EXPECT_FALSE(c.DeriveKey(workKey)) << workKey;
        // The built-in key was set before the failure, and it must not be used in place of the
        // missing one.
        EXPECT_EQ(c.Encrypt("123456"), "");
        EXPECT_EQ(c.Decrypt("ABCD"), "");
        EXPECT_EQ(c.GetKeyHex(), "");
    }
}

TEST(Md5, LowerCaseHexDigests)
{
    EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Md5Hex("123456"), "e10adc3949ba59abbe56e057f20f883e");
    // 32 digits and the terminator.
    char out[33];
    Md5Hex("message digest", 14, out);
    EXPECT_STREQ(out, "f96b697d7cb7938d525a2f31aaf161d0");
}
