// The trust check of downloaded programs: only a file signed by the update key, with a trailer that
// matches the file, is accepted; a refused download is deleted.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "../data/temp_home.h"
#include "service/signature.h"

namespace {
// Two independent key pairs: signatures by `priv` must pass against `pub`, while `otherPriv` makes
// well-formed signatures that must not.
struct Keys
{
    std::string priv, pub, otherPriv, otherPub;
    Keys()
    {
        EXPECT_TRUE(MakeSigningKey(priv, pub));
        EXPECT_TRUE(MakeSigningKey(otherPriv, otherPub));
    }
};
// The pairs are generated on the first call and then shared, so files signed in one place can be
// checked in another within the same run.
const Keys &TestKeys()
{
    static Keys keys;
    return keys;
}

// A signing failure is recorded against the running test, but the result is still returned.
std::string Signed(const std::string &payload, const std::string &key)
{
    std::string out;
    EXPECT_EQ(SignData(payload, key, out), SIGNATURE_OK);
    return out;
}

// Overwrites the eight length bytes that sit just before the trailer's last eight, lowest byte
// first, and leaves the signature as it was. For 5006 it writes 0x8E, 0x13 and six zeros. The data
// must hold at least 16 bytes, or the index wraps below zero.
std::string SetLength(std::string data, std::uint64_t length)
{
    for (int i = 0; i < 8; ++i)
        data[data.size() - 16 + static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
    return data;
}
} // namespace

TEST(Signature, TableOfFiles)
{
    const Keys &k = TestKeys();
    // The literal is split because "E" is a hex digit and would be read into the `\x7f` escape.
    // The program is 4 + 5000 + 3 = 5007 bytes long.
    const std::string program = std::string("\x7f"
                                            "ELF",
                                            4) +
                                std::string(5000, 'x') + "end";
    const std::string good = Signed(program, k.priv);
    std::string flippedPayload = good;
    flippedPayload[100] ^= 0x01;
    std::string flippedSignature = good;
    // Offset 5017 is ten bytes into the trailer, so the payload and its stated length still agree
    // and only the signature is wrong.
    flippedSignature[program.size() + 10] ^= 0x80;
    // A trailer alone: a signature over nothing, length 0.
    std::string emptySigned;
    ASSERT_EQ(SignData("", k.priv, emptySigned), SIGNATURE_OK);

    // The expected code shows which check refuses the file. Cutting or adding a byte at the end
    // shifts the closing mark, so no trailer is found. Dropping payload byte 10 keeps the trailer,
    // but it states 5007 bytes where 5006 remain. In the file signed twice the outer length fits,
    // and the valid inner signature does not count.
    struct Case
    {
        const char *what;
        std::string data;
        int expected;
    } cases[] = {
        {"valid", good, SIGNATURE_OK},
        {"unsigned", program, SIGNATURE_NO_TRAILER},
        {"empty file", "", SIGNATURE_NO_TRAILER},
        {"wrong key", Signed(program, k.otherPriv), SIGNATURE_MISMATCH},
        {"one flipped payload byte", flippedPayload, SIGNATURE_MISMATCH},
        {"one flipped signature byte", flippedSignature, SIGNATURE_MISMATCH},
        {"truncated at the end", good.substr(0, good.size() - 1), SIGNATURE_NO_TRAILER},
        {"truncated payload", good.substr(0, 10) + good.substr(11), SIGNATURE_BAD_LENGTH},
        {"trailer without payload", emptySigned, SIGNATURE_BAD_LENGTH},
        {"huge trailer length", SetLength(good, 0x7FFFFFFFFFFFFFFFull), SIGNATURE_BAD_LENGTH},
        {"length one short", SetLength(good, program.size() - 1), SIGNATURE_BAD_LENGTH},
        {"signed twice, outer key wrong", Signed(good, k.otherPriv), SIGNATURE_MISMATCH},
        {"bytes appended after the trailer", good + "x", SIGNATURE_NO_TRAILER},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CheckSignedData(c.data, k.pub), c.expected) << c.what;

    EXPECT_EQ(CheckSignedData(good, ""), SIGNATURE_BAD_KEY);
    EXPECT_EQ(CheckSignedData(good, k.priv), SIGNATURE_BAD_KEY) << "a private key is no public key";
    // The build setting's one-line form with "\n" for its line breaks.
    std::string oneLine;
    // Each line break becomes two characters, a backslash and an "n", which the check has to turn
    // back before it can read the key.
    for (char ch : k.pub)
        oneLine += ch == '\n' ? std::string("\\n") : std::string(1, ch);
    EXPECT_EQ(CheckSignedData(good, oneLine), SIGNATURE_OK);
}

TEST(Signature, BuildSettingKeyIsAnEd25519Key)
{
    // Any signature by another key is refused with "mismatch", not "no usable key": the setting reads.
    std::string data = Signed("payload", TestKeys().priv);
    EXPECT_EQ(CheckSignedData(data, UpdatePublicKey()), SIGNATURE_MISMATCH);
}

class SignatureFiles : public TempHome
{
};

TEST_F(SignatureFiles, RefusedDownloadsAreDeletedAcceptedOnesKept)
{
    const Keys &k = TestKeys();
    // `VerifyDownloadedProgram` takes no key argument, so the test's own key has to be set before
    // the calls below.
    SetUpdatePublicKey(k.pub);
    std::string good = m_root + "/good.exe";
    std::string bad = m_root + "/bad.exe";
    WriteAll(good, Signed("new program", k.priv));
    // Same payload as the good file, so only the signing key can account for the deletion.
    WriteAll(bad, Signed("new program", k.otherPriv));
    EXPECT_TRUE(VerifyDownloadedProgram(good));
    EXPECT_TRUE(Exists(good));
    EXPECT_FALSE(VerifyDownloadedProgram(bad));
    EXPECT_FALSE(Exists(bad));
    EXPECT_FALSE(VerifyDownloadedProgram(m_root + "/missing.exe"));
    EXPECT_EQ(CheckSignedFile(m_root + "/missing.exe", k.pub), SIGNATURE_UNREADABLE);
}
