// The datagram framing: layout of what leaves, the receive rules, the keep-alive.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "build_settings.h"
#include "sipstack_transport.h"
#include "test_rc4.h"

namespace {

// Checks the datagram framing from both ends: scramble() and unscramble() wrap the stack's own
// functions, while framed() builds a datagram separately with test_rc4, so that a test can give it
// a length field that does not fit its text. A frame is a 13-byte header (5 marker bytes, 6 fixed
// bytes, a 16-bit length) and then the text, enciphered with those 13 bytes as the key. The last
// tests cover the keep-alive datagram and the account number taken from an address of record.
const uint8_t kMarker[5] = PL_SIP_MARKER_BYTES;
const uint8_t kFixed[6] = PL_SIP_FIXED_BYTES;
const uint8_t kKind[5] = PL_SIP_KEEPALIVE_KIND_BYTES;

std::vector<uint8_t> scramble(const std::string &text)
{
    size_t n = 0;
    unsigned char *d = sip_datagram_scramble(text.data(), text.size(), &n);
    EXPECT_NE(nullptr, d);
    std::vector<uint8_t> v(d, d + n);
    free(d);
    return v;
}

// A framed datagram built by the test itself, with any length field.
std::vector<uint8_t> framed(const std::string &text, size_t length_field)
{
    uint8_t header[13];
    memcpy(header, kMarker, 5);
    memcpy(header + 5, kFixed, 6);
    // High byte first. The field need not match the text: framed("hello", 3) puts five cipher
    // bytes under a length of 3.
    header[11] = uint8_t(length_field >> 8);
    header[12] = uint8_t(length_field);
    // The whole header is the key, so the length must be in place before this call.
    std::vector<uint8_t> enc =
        test_rc4(header, 13, reinterpret_cast<const uint8_t *>(text.data()), text.size());
    std::vector<uint8_t> d(header, header + 13);
    d.resize(13 + enc.size());
    if (!enc.empty())
        memcpy(d.data() + 13, enc.data(), enc.size());
    return d;
}

struct Received
{
    std::string text;
    int deciphered;
};

Received unscramble(std::vector<uint8_t> d)
{
    // One spare byte follows the datagram and is not counted in len, like the receive buffer that
    // is one byte larger than the largest datagram.
    d.resize(d.size() + 1);
    size_t len = d.size() - 1;
    // Neither 0 nor 1, so a call that leaves the flag unset fails every expectation on it.
    int deciphered = -1;
    sip_datagram_unscramble(d.data(), &len, &deciphered);
    return {std::string(reinterpret_cast<char *>(d.data()), len), deciphered};
}

TEST(SipstackDatagram, LayoutIsHeaderCipherTextAndZero)
{
    std::string text(419, 'x');
    for (size_t i = 0; i < text.size(); i++)
        text[i] = char('A' + i % 26);
    std::vector<uint8_t> d = scramble(text);
    ASSERT_EQ(text.size() + 14, d.size());
    EXPECT_EQ(0, memcmp(d.data(), kMarker, 5));
    EXPECT_EQ(0, memcmp(d.data() + 5, kFixed, 6));
    // 419 is 1 * 256 + 163, or 0x01A3; with two different bytes, a swapped order would fail here.
    EXPECT_EQ(0x01, d[11]);
    EXPECT_EQ(0xA3, d[12]);
    EXPECT_EQ(0, d.back());
    std::vector<uint8_t> plain = test_rc4(d.data(), 13, d.data() + 13, text.size());
    EXPECT_EQ(text, std::string(plain.begin(), plain.end()));
}

TEST(SipstackDatagram, SameTextSameBytesOtherLengthOtherKey)
{
    EXPECT_EQ(scramble("OPTIONS sip:a SIP/2.0\r\n\r\n"), scramble("OPTIONS sip:a SIP/2.0\r\n\r\n"));
    std::vector<uint8_t> a = scramble("AAAA");
    std::vector<uint8_t> b = scramble("AAAAA");
    // Both texts start with the same four letters, so under one key stream these four cipher bytes
    // would be equal.
    EXPECT_NE(0, memcmp(a.data() + 13, b.data() + 13, 4)) << "the length is part of the key";
}

TEST(SipstackDatagram, RoundTripAndEmptyText)
{
    std::string text = "REGISTER sip:127.0.0.1 SIP/2.0\r\nContent-Length: 0\r\n\r\n";
    Received r = unscramble(scramble(text));
    EXPECT_EQ(1, r.deciphered);
    EXPECT_EQ(text, r.text);
    Received empty = unscramble(scramble(""));
    EXPECT_EQ(1, empty.deciphered);
    EXPECT_EQ("", empty.text);
}

TEST(SipstackDatagram, ReceiveRules)
{
    std::string t1417(1417, 'q'); // 13 + 1417 = 1430 bytes
    std::string t1418(1418, 'q'); // 1431 bytes
    struct Case
    {
        const char *what;
        std::vector<uint8_t> datagram;
        int deciphered;
        size_t len;
    } cases[] = {
        {"1430 bytes, valid header", framed(t1417, 1417), 1, 1417},
        {"1431 bytes: as received", framed(t1418, 1418), 0, 1431},
        {"length n-13, no terminator", framed("hello", 5), 1, 5},
        {"length n-12: as received", framed("hello", 6), 0, 18},
        {"shorter length field", framed("hello", 3), 1, 3},
        {"12 bytes with marker", framed("", 0), 0, 12},
    };
    // An empty text frames to exactly 13 bytes; cutting one leaves the marker whole but the header
    // incomplete. The index must follow this row if the table changes.
    cases[5].datagram.resize(12);
    for (const Case &c : cases) {
        Received r = unscramble(c.datagram);
        EXPECT_EQ(c.deciphered, r.deciphered) << c.what;
        EXPECT_EQ(c.len, r.text.size()) << c.what;
    }
    // The loop compares only sizes, so this checks that the shortened text is also deciphered
    // correctly.
    EXPECT_EQ("hel", unscramble(framed("hello", 3)).text.substr(0, 3)) << "the keystream starts at the text";
    Received plain = unscramble(std::vector<uint8_t>({'S', 'I', 'P', '/', '2', '.', '0', ' ', '2'}));
    EXPECT_EQ(0, plain.deciphered);
    EXPECT_EQ("SIP/2.0 2", plain.text);
}

TEST(SipstackDatagram, UnmarkedWhenOnlyTheFifthMarkerByteDiffers)
{
    std::vector<uint8_t> d = framed("hello", 5);
    d[4] ^= 0xff; // the receiver looks at the first four
    EXPECT_EQ(1, unscramble(d).deciphered);
    d[3] ^= 0xff;
    EXPECT_EQ(0, unscramble(d).deciphered);
}

TEST(SipstackDatagram, KeepAliveCarriesTheAccountLittleEndian)
{
    unsigned char k[SIP_KEEPALIVE_SIZE];
    sip_keepalive_datagram(10086, k);
    EXPECT_EQ(0, memcmp(k, kKind, 5));
    // 10086 is 0x2766, so the low byte 0x66 comes first.
    const uint8_t account[8] = {0x66, 0x27, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, memcmp(k + 5, account, 8));
    sip_keepalive_datagram(-2, k);
    const uint8_t minus2[8] = {0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(0, memcmp(k + 5, minus2, 8));
}

TEST(SipstackDatagram, AccountNumberFromAddressOfRecord)
{
    struct
    {
        const char *aor;
        int64_t account;
    } cases[] = {
        {"<sip:10086@127.0.0.1>", 10086},
        {"sip:10086@sip.example.com", 10086},
        {"\"me\" <sip:123456789012@h>;tag=1", 123456789012LL},
        {"sip:127.0.0.1", 0},
        {"sip:abc@h", 0},
        {"sip:42abc@h", 42},
        {"not an address", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.account, account_number_from_aor(c.aor)) << c.aor;
    EXPECT_EQ(0, account_number_from_aor(nullptr));
}

} // namespace
