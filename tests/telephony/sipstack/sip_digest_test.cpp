// Digest and AKA computation, the Authorization headers built from challenges, the stored challenges
// and the choice of credentials.
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>

#include "sip_auth.h"
#include "sip_digest.h"
#include "sipstack.h"

namespace {

// Two lower-case digits per byte, high half first: 0xab gives index 10 and then 11, hence "ab".
// The expected values in the tests are written the same way.
std::string hex(const unsigned char *b, size_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += d[b[i] >> 4];
        s += d[b[i] & 15];
    }
    return s;
}

// Reads two digits at a time up to the terminating NUL, so the text must have an even length and
// out must hold half as many bytes: "b9b9" fills two.
void unhex(const char *text, unsigned char *out)
{
    for (size_t i = 0; text[2 * i]; i++)
        sscanf(text + 2 * i, "%2hhx", &out[i]);
}

// Packs up to three bytes into 24 bits and cuts them into four groups of six. Bytes past the end
// count as zero and their characters become "=": "Ma" gives the indexes 19, 22 and 4, hence
// "TWE=".
std::string base64(const unsigned char *b, size_t n)
{
    static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    for (size_t i = 0; i < n; i += 3) {
        unsigned v =
            unsigned(b[i]) << 16 | (i + 1 < n ? unsigned(b[i + 1]) << 8 : 0) | (i + 2 < n ? b[i + 2] : 0);
        s += a[v >> 18 & 63];
        s += a[v >> 12 & 63];
        s += i + 1 < n ? a[v >> 6 & 63] : '=';
        s += i + 2 < n ? a[v & 63] : '=';
    }
    return s;
}

// The stack is started for every test because the nonce table, the stored credentials and the
// client nonce are part of its state and must begin fresh.
class Digest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_EQ(0, sipstack_init()); }
    void TearDown() override { sipstack_quit(); }

    // The fixture keeps ownership of the parsed challenge, so the pointer stays valid until
    // free_all. Tests call that last, after their final use of any challenge.
    osip_www_authenticate_t *challenge(const char *text)
    {
        osip_www_authenticate_t *c = nullptr;
        osip_www_authenticate_init(&c);
        EXPECT_EQ(0, osip_www_authenticate_parse(c, text));
        owned.push_back(c);
        return c;
    }
    std::vector<osip_www_authenticate_t *> owned;
    void free_all()
    {
        for (auto *c : owned)
            osip_www_authenticate_free(c);
        owned.clear();
    }
};

// The client nonce and the count are passed in, not drawn, so the response can be compared with
// the RFC's published one. Of the offered "auth,auth-int" the builder takes auth. The count is
// written as eight hex digits, and the string fields keep their quotes.
TEST_F(Digest, Rfc2617WorkedExample)
{
    osip_www_authenticate_t *c = challenge("Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
                                           "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                                           "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
    osip_authorization_t *a = nullptr;
    ASSERT_EQ(0, build_authorization(c, "/dir/index.html", "Mufasa", "Circle Of Life", nullptr, &a, "GET",
                                     "0a4f113b", 1));
    EXPECT_STREQ("\"6629fae49393a05397450978507c4ef1\"", a->response);
    EXPECT_STREQ("auth", a->message_qop);
    EXPECT_STREQ("00000001", a->nonce_count);
    EXPECT_STREQ("\"0a4f113b\"", a->cnonce);
    EXPECT_STREQ("\"Mufasa\"", a->username);
    EXPECT_STREQ("\"/dir/index.html\"", a->uri);
    EXPECT_STREQ("MD5", a->algorithm);
    EXPECT_STREQ("\"5ccc069c403ebaf9f0171e9517f40e41\"", a->opaque);
    osip_authorization_free(a);

    // Without a qop in the challenge the older formula applies, which hashes neither count nor
    // client nonce. Both are still passed in, and the header must leave them out.
    c = challenge("Digest realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"");
    ASSERT_EQ(0, build_authorization(c, "/dir/index.html", "Mufasa", "Circle Of Life", nullptr, &a, "GET",
                                     "0a4f113b", 1));
    EXPECT_STREQ("\"670fd8c2df070c60b045671b8b24ff02\"", a->response);
    EXPECT_EQ(nullptr, a->message_qop);
    EXPECT_EQ(nullptr, a->nonce_count);
    EXPECT_EQ(nullptr, a->cnonce);
    osip_authorization_free(a);
    free_all();
}

// The codes tell the causes apart: -1 for an algorithm other than MD5, -5 for a missing nonce, -2
// for a missing password. The last case shows that a quoted "MD5" is accepted, and it alone yields
// a header to free.
TEST_F(Digest, UnusableChallengesAreRefused)
{
    osip_authorization_t *a = nullptr;
    EXPECT_EQ(-1, build_authorization(challenge("Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256"),
                                      "sip:x", "u", "p", nullptr, &a, "REGISTER", "01234567", 1));
    EXPECT_EQ(-5, build_authorization(challenge("Digest realm=\"r\""), "sip:x", "u", "p", nullptr, &a,
                                      "REGISTER", "01234567", 1));
    EXPECT_EQ(-5, build_proxy_authorization(challenge("Digest realm=\"r\""), "sip:x", "u", "p", nullptr, &a,
                                            "INVITE", "01234567", 1));
    EXPECT_EQ(-2, build_authorization(challenge("Digest realm=\"r\", nonce=\"n\""), "sip:x", "u", nullptr,
                                      nullptr, &a, "REGISTER", "01234567", 1));
    EXPECT_EQ(0, build_authorization(challenge("Digest realm=\"r\", nonce=\"n\", algorithm=\"MD5\""), "sip:x",
                                     "u", "p", nullptr, &a, "REGISTER", "01234567", 1));
    osip_authorization_free(a);
    free_all();
}

TEST_F(Digest, AesAndMilenageMatchTheirStandards)
{
    // The AES-128 example of FIPS 197. It is checked first because Milenage is built on this block
    // cipher, so a fault here would make all the values below wrong too.
    unsigned char key[16], in[16], out[16];
    unhex("000102030405060708090a0b0c0d0e0f", key);
    unhex("00112233445566778899aabbccddeeff", in);
    aes_encrypt_block(key, in, out);
    EXPECT_EQ("69c4e0d86a7b0430d8cdb78070b4c55a", hex(out, 16));

    // 3GPP TS 35.208, test set 1.
    unsigned char k[16], rand[16], sqn[6], amf[2], op[16], opc[16];
    unhex("465b5ce8b199b49faa5f0a2ee238a6bc", k);
    unhex("23553cbe9637a89d218ae64dae47bf35", rand);
    unhex("ff9bb4d0b607", sqn);
    unhex("b9b9", amf);
    unhex("cdc202d5123e20f62b6d676ac72cb318", op);
    // The later functions take opc, which is derived from the subscriber key and op, in place of
    // op itself.
    milenage_opc(k, op, opc);
    EXPECT_EQ("cd63cb71954a9f4e48a5994e37a02baf", hex(opc, 16));
    unsigned char mac[8], res[8], ck[16], ik[16], ak[6];
    milenage_f1(k, opc, rand, sqn, amf, mac);
    EXPECT_EQ("4a9ffac354dfafb3", hex(mac, 8));
    milenage_f2345(k, opc, rand, res, ck, ik, ak);
    EXPECT_EQ("a54211d5e3ba50bf", hex(res, 8));
    EXPECT_EQ("b40ba9a3c58b2a05bbf0d987b21bf8cb", hex(ck, 16));
    EXPECT_EQ("f769bcd751044604127672711c6d3441", hex(ik, 16));
    EXPECT_EQ("aa689c648370", hex(ak, 6));
}

TEST_F(Digest, AkaPasswordFromAnAuthenticNonce)
{
    const char *secret = "akasecret";
    unsigned char k[16] = {0}, op[16] = {0}, opc[16];
    // The nine characters of the secret are followed by seven zero bytes. aka_response has to pad
    // a short secret to 16 bytes in the same way for the results to agree.
    memcpy(k, secret, strlen(secret));
    milenage_opc(k, op, opc);
    unsigned char nonce[32], res[8], ck[16], ik[16], ak[6], mac[8];
    // The nonce is 32 bytes: 16 of random challenge, 6 of sequence number hidden under ak, 2 of
    // amf and 8 of MAC. The largest value here is 15 * 7 + 1 = 106, which fits a byte.
    for (int i = 0; i < 16; i++)
        nonce[i] = (unsigned char)(i * 7 + 1);
    unsigned char sqn[6] = {0, 0, 0, 0, 1, 2}, amf[2] = {0x80, 0};
    // Must come before the nonce is completed, because it yields the ak that hides the sequence
    // number. The MAC, in contrast, is computed over the plain sqn.
    milenage_f2345(k, opc, nonce, res, ck, ik, ak);
    milenage_f1(k, opc, nonce, sqn, amf, mac);
    for (int i = 0; i < 6; i++)
        nonce[16 + i] = sqn[i] ^ ak[i];
    memcpy(nonce + 22, amf, 2);
    memcpy(nonce + 24, mac, 8);
    std::string text = base64(nonce, 32);
    // Room for the longest answer: 8 + 16 + 16 bytes make 80 hex digits, and one more holds the
    // NUL.
    char out[81];
    aka_response(secret, text.c_str(), 2, out);
    EXPECT_EQ(80u, strlen(out));
    EXPECT_EQ(hex(res, 8) + hex(ik, 16) + hex(ck, 16), out);
    // Version 1 gives the 16 digits of res alone, where version 2 above adds ik and ck after it.
    aka_response(secret, text.c_str(), 1, out);
    EXPECT_EQ(hex(res, 8), out);
    nonce[31] ^= 1; // a MAC that does not verify
    aka_response(secret, base64(nonce, 32).c_str(), 1, out);
    EXPECT_STREQ("", out);
    // Eight base64 characters hold at most six bytes, far short of the 32 needed, so the answer is
    // empty as it is for a wrong MAC.
    aka_response(secret, "c2hvcnQ=", 1, out);
    EXPECT_STREQ("", out);
}

TEST_F(Digest, Base64Decoding)
{
    size_t n = 0;
    unsigned char *b = base64_decode("TWFu", 4, &n);
    // The reported length counts a terminating NUL: three decoded bytes give 4, and comparing four
    // bytes checks that the NUL is there. With one "=" there are two bytes and the length is 3.
    EXPECT_EQ(4u, n);
    EXPECT_EQ(0, memcmp(b, "Man", 4));
    osip_free(b);
    b = base64_decode("TWE=", 4, &n);
    EXPECT_EQ(3u, n);
    EXPECT_EQ(0, memcmp(b, "Ma", 3));
    osip_free(b);
}

TEST_F(Digest, NonceTableKeepsOneEntryPerCallIdAndRealm)
{
    osip_www_authenticate_t *a = challenge("Digest realm=\"r\", nonce=\"1\"");
    osip_www_authenticate_t *b = challenge("Digest realm=\"r\", nonce=\"2\"");
    EXPECT_EQ(0, nonce_table_add("call", a, 401));
    // Raised by hand so that the next add can be seen to set it back: a count belongs to one
    // nonce, and a new nonce starts again at 1.
    g_sipstack.nonce_table[0].nonce_count = 5;
    EXPECT_EQ(0, nonce_table_add("call", b, 401));
    EXPECT_STREQ("\"2\"", g_sipstack.nonce_table[0].challenge->nonce);
    EXPECT_EQ(1, g_sipstack.nonce_table[0].nonce_count);
    EXPECT_EQ(8u, strlen(g_sipstack.nonce_table[0].cnonce));
    // An empty call_id marks an unused slot, so the second add replaced the first entry and did
    // not take another.
    EXPECT_EQ(0, g_sipstack.nonce_table[1].call_id[0]);
    // Starts at 1 because "call" already holds a slot. The different Call-IDs fill the rest of the
    // table, and the next one is refused with -1 without pushing out an older entry.
    for (int i = 1; i < SIPSTACK_NONCE_TABLE_SIZE; i++)
        EXPECT_EQ(0, nonce_table_add(std::to_string(i).c_str(), a, 407));
    EXPECT_EQ(-1, nonce_table_add("one too many", a, 401));
    EXPECT_EQ(0, nonce_table_remove("call"));
    EXPECT_EQ(-6, nonce_table_remove("call"));
    free_all();
}

TEST_F(Digest, ClientNonceIsDrawnAgainAtEachStart)
{
    std::string first = sipstack_client_nonce();
    EXPECT_EQ(8u, first.size());
    EXPECT_EQ(std::string::npos, first.find_first_not_of("0123456789abcdef"));
    std::string again;
    // Runs at least once, as again starts empty, and restarts the stack up to three times, because
    // a fresh draw of eight hex digits could by chance repeat the first.
    for (int i = 0; i < 3 && (again.empty() || again == first); i++) {
        sipstack_quit();
        ASSERT_EQ(0, sipstack_init());
        again = sipstack_client_nonce();
    }
    EXPECT_NE(first, again);
}

TEST_F(Digest, CredentialsAreChosenByUserAndRealm)
{
    // An empty user id is refused, and so is an entry on the next line that has neither a password
    // nor the alternative that follows it.
    EXPECT_EQ(-2, sipstack_add_authentication_info("u", "", "p", nullptr, "R"));
    EXPECT_EQ(-2, sipstack_add_authentication_info("u", "u", "", "", "R"));
    // Stored without a realm, this entry serves any realm that has no better match. It is added
    // first so that a lookup taking the first entry for the user would fail the test.
    ASSERT_EQ(0, sipstack_add_authentication_info("u", "id-any", "p1", nullptr, nullptr));
    ASSERT_EQ(0, sipstack_add_authentication_info("u", "id-r", "p2", nullptr, "R"));
    // The realm is passed in quotes, as it stands in a challenge, and must still match the R that
    // was stored without them.
    SipAuthInfo *found = sipstack_find_authentication_info("u", "\"R\"");
    ASSERT_NE(nullptr, found);
    EXPECT_STREQ("id-r", found->userid);
    found = sipstack_find_authentication_info("u", "\"other\"");
    ASSERT_NE(nullptr, found);
    EXPECT_STREQ("id-any", found->userid);
    // The password has 54 characters and is accepted, but only the first 49 are kept.
    ASSERT_EQ(0, sipstack_add_authentication_info(
                     "v", "v", "a-very-long-password-that-goes-past-forty-nine-chars-x", nullptr, nullptr));
    EXPECT_EQ(49u, strlen(sipstack_find_authentication_info("v", "\"x\"")->passwd));
    EXPECT_EQ(0, sipstack_clear_authentication_info());
    EXPECT_EQ(nullptr, sipstack_find_authentication_info("u", nullptr));
}

} // namespace
