/*
 * Checks where the data code looks for its folders and which of them it creates. Each test changes
 * the environment or the files under a temporary root, then asks for a path and looks at the disk.
 * The order of steps matters in the first test, where each source of the documents folder is taken
 * away or added in turn.
 */
#include "temp_home.h"

#include "data/folders.h"
#include "data/gbk_text.h"
#include "data/logger.h"

using Folders = TempHome;

TEST_F(Folders, DocumentsFolderFollowsTheEnvironmentThenUserDirsThenHome)
{
    EXPECT_EQ(GetDocumentsPath(), m_docs);

    unsetenv("XDG_DOCUMENTS_DIR");
    setenv("HOME", m_root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_root + "/cfg").c_str(), 1);
    EXPECT_EQ(GetDocumentsPath(), m_root + "/Documents/");
    EXPECT_EQ(GetStartupPath(), m_root + "/cfg/autostart/");

    // The closing slash makes cfg itself a folder; without it, cfg would be taken for a file name
    // and left out.
    MakeDirectories(m_root + "/cfg/");
    WriteAll(m_root + "/cfg/user-dirs.dirs",
             "# written by "
             "xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\nXDG_DOCUMENTS_DIR=\"$HOME/文档\"\n");
    EXPECT_EQ(GetDocumentsPath(), Utf8ToGbk(m_root + "/文档/"));
    EXPECT_EQ(GetDesktopPath(), Utf8ToGbk(m_root + "/桌面/"));
    // Paths are GBK inside; the file system gets UTF-8 names.
    GetDataPath("My Parlo/Parlo/");
    EXPECT_TRUE(IsDirectory(GetDocumentsPath() + "My Parlo/Parlo/"));
    EXPECT_TRUE(Exists(m_root + "/文档/My Parlo/Parlo"));

    // A folder GBK cannot name is passed over.
    WriteAll(m_root + "/cfg/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/\xF0\x9F\x98\x80\"\n");
    // The emoji has no GBK code, so the entry is skipped and the folder under HOME is used again.
    EXPECT_EQ(GetDocumentsPath(), m_root + "/Documents/");
}

TEST_F(Folders, MakeDirectoriesCreatesFoldersButNotTheFileName)
{
    MakeDirectories(m_root + "/a/b/file.cfg");
    EXPECT_TRUE(IsDirectory(m_root + "/a"));
    EXPECT_TRUE(IsDirectory(m_root + "/a/b"));
    EXPECT_FALSE(Exists(m_root + "/a/b/file.cfg"));
    EXPECT_EQ(Mode(m_root + "/a/b"), 0700u);

    MakeDirectories(m_root + "/c/d/");
    EXPECT_TRUE(IsDirectory(m_root + "/c/d"));
    EXPECT_FALSE(IsDirectory(m_root + "/a/b/file.cfg"));

    // A failure in the middle (a file where a folder should be) is passed over.
    WriteAll(m_root + "/f", "x");
    // f is a plain file, so g cannot be made below it; the call still returns normally.
    MakeDirectories(m_root + "/f/g/h");
    EXPECT_FALSE(IsDirectory(m_root + "/f/g"));
}

TEST_F(Folders, DataPathsHangOffTheDocumentsFolder)
{
    EXPECT_EQ(GetDataPath(kLogFolder), m_docs + "My Parlo/Parlo/log/");
    EXPECT_TRUE(IsDirectory(m_docs + "My Parlo/Parlo/log"));
    EXPECT_EQ(GetDataPath("My Parlo/Parlo/system.cfg"), m_docs + "My Parlo/Parlo/system.cfg");
    // The path of a file creates the folders above it, but not the file.
    EXPECT_FALSE(Exists(m_docs + "My Parlo/Parlo/system.cfg"));
    EXPECT_EQ(GetSubscriberPath("10086"), m_docs + "My Parlo/Parlo/10086/");
    EXPECT_TRUE(IsDirectory(m_docs + "My Parlo/Parlo/10086"));

    std::string name, folder;
    SplitModulePath(name, folder);
    EXPECT_EQ(name, "data_test");
    EXPECT_EQ(folder.back(), '/');
}

TEST_F(Folders, OnlyAnAllDigitUidBecomesAFolder)
{
    // The logger is started first because the refusal is checked in its log file.
    g_logger.Init(kLogFolder, "pl");
    for (const char *uid : {"", "../../etc", "12a", "12/34", " 1", "1 "})
        EXPECT_EQ(GetSubscriberPath(uid), "") << uid;
    // Two steps up from My Parlo/Parlo/ is the documents folder, so an accepted ../../etc would
    // have appeared here.
    EXPECT_FALSE(Exists(m_docs + "etc"));
    std::string log = ReadAll(m_docs + "My Parlo/Parlo/log/pl.log");
    EXPECT_NE(log.find("refused uid [../../etc] as a folder name"), std::string::npos) << log;
}
