// The data-file fuzz target's harness in a normal build: a userinfo.cfg whose recording folder lies
// outside the target's temporary folder does not get that folder made; one inside still does.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "data/file_cipher.h"
#include "data/gbk_text.h"
#include "data/settings.h"
#include "folder_seam.h"
#include "temp_folder.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size);

namespace {

// The target's input for a userinfo.cfg one byte short (so that its load saves it at once and makes
// its recording folder) naming `record` as that folder.
std::string CutUserFile(const std::string &record)
{
    UserConfig cfg;
    std::memset(&cfg, 0, sizeof cfg);
    cfg.msgQuit = 1;
    cfg.forground = 1;
    cfg.msgUpdate = 1;
    SetTextField(cfg.pathRecord, record);
    std::string bytes(reinterpret_cast<const char *>(&cfg), sizeof cfg);
    FileCipher(bytes.data(), bytes.size());
    bytes.pop_back();
    return std::string(1, '\x01') + bytes;
}

void Feed(const std::string &input)
{
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(input.data()), input.size());
}

TEST(DataFilesFuzz, MakesTheRecordingFolderOnlyInsideItsOwnFolder)
{
    int argc = 0;
    char **argv = nullptr;
    ASSERT_EQ(0, LLVMFuzzerInitialize(&argc, &argv));
    const char *own = std::getenv("XDG_DOCUMENTS_DIR");
    ASSERT_NE(nullptr, own);

    TempFolder elsewhere;
    ASSERT_FALSE(elsewhere.Path().empty());
    Feed(CutUserFile(elsewhere.Path() + "/rec/calls/"));
    EXPECT_FALSE(std::filesystem::exists(elsewhere.Path() + "/rec"));
    EXPECT_GT(folderseam::refused(), 0);
    // A path that begins inside and climbs out of it.
    std::string climb = std::string(own) + "/x";
    for (char c : climb) {
        if (c == '/')
            climb += "/..";
    }
    Feed(CutUserFile(climb + elsewhere.Path() + "/climbed/"));
    EXPECT_FALSE(std::filesystem::exists(elsewhere.Path() + "/climbed"));

    Feed(CutUserFile(std::string(own) + "/rec/calls/"));
    EXPECT_TRUE(std::filesystem::is_directory(std::string(own) + "/rec/calls"));
    EXPECT_EQ(0, folderseam::refused());
}

} // namespace
