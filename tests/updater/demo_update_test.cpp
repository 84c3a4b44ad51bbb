// The demo update the build writes for the bundled local service: both programs signed with the demo
// key, the client's copy saying the newer version, and the offer naming them.
#include <gtest/gtest.h>

#include <fstream>

#include "data/version_block.h"
#include "service/signature.h"

namespace {
std::string Folder()
{
    return PL_DEMO_UPDATES_DIR;
}
} // namespace

TEST(DemoUpdate, SignedWithTheDemoKeyAndNewer)
{
    std::string demoKey, probe;
    ASSERT_TRUE(ReadWholeFile(PL_DEMO_UPDATE_KEY, demoKey));
    ASSERT_EQ(SignData("probe", demoKey, probe), SIGNATURE_OK);
    if (CheckSignedData(probe, UpdatePublicKey()) != SIGNATURE_OK)
        GTEST_SKIP() << "this build's update key is not the demo key: the demo update is not for it";

    for (const char *file : {"/QVTelUpdate.exe", "/" PL_DEMO_CLIENT_FILE})
        EXPECT_EQ(CheckSignedFile(Folder() + file, UpdatePublicKey()), SIGNATURE_OK) << file;

    std::string client;
    ASSERT_TRUE(ReadWholeFile(Folder() + "/" PL_DEMO_CLIENT_FILE, client));
    const std::size_t at = client.find(std::string(kVersionBlockMark, 8));
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(std::string(client.c_str() + at + 8), PL_DEMO_UPDATE_VERSION);
    EXPECT_NE(std::string(PL_DEMO_UPDATE_VERSION), ProgramVersion()) << "the offer is newer than this build";

    std::string offer;
    ASSERT_TRUE(ReadWholeFile(Folder() + "/offer.json", offer));
    for (const std::string key :
         {"\"version\": \"" PL_DEMO_UPDATE_VERSION "\"", "\"updater\": \"QVTelUpdate.exe\"",
          "\"client\": \"" PL_DEMO_CLIENT_FILE "\"", "\"force\": false", "\"text\""})
        EXPECT_NE(offer.find(key), std::string::npos) << key;
}
