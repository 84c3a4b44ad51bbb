/*
 * Checks the two settings files, their defaults, the account list and what happens to files that
 * are missing, too long or not writable. CSettings keeps each file as one fixed-size structure in
 * memory, 2612 bytes for the system settings and 265 for the user's, and enciphers it on the way
 * to the disk. Loading remembers the path, which the later save uses, and writes the defaults when
 * there was no file. The tests therefore look at both sides: the raw bytes on disk and the values
 * that a second CSettings reads back.
 */
#include "temp_home.h"

#include <cstring>
#include <filesystem>

#include "data/damaged_file.h"
#include "data/file_cipher.h"
#include "data/folders.h"
#include "data/gbk_text.h"
#include "data/settings.h"

namespace {

std::string Hex(const std::string &bytes)
{
    std::string out;
    char b[4];
    // The bytes are taken as unsigned: a negative char would be widened to ffffffe8 instead of e8,
    // and the four-byte buffer would cut that to "fff".
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

std::vector<std::string> Names(const CSettings &s)
{
    std::vector<SavedAccount> list;
    s.GetAccounts(list);
    std::vector<std::string> names;
    for (const SavedAccount &a : list)
        names.emplace_back(a.account);
    return names;
}

} // namespace

class Settings : public TempHome
{
  protected:
    std::string SystemPath() const { return m_docs + "My Parlo/Parlo/system.cfg"; }
    std::string UserPath() const { return m_docs + "My Parlo/Parlo/10086/userinfo.cfg"; }
    CSettings s;
};

TEST_F(Settings, AMissingSystemConfigIsWrittenWithItsDefaults)
{
    ASSERT_EQ(s.LoadSystemConfig(SystemPath()), 0);
    std::string bytes = ReadAll(SystemPath());
    ASSERT_EQ(bytes.size(), 2612u);
    // Zero bytes enciphered are the raw keystream of the file key; posX and posY are -1.
    EXPECT_EQ(Hex(bytes.substr(0, 8)), "e849cbdd156ef844");
    EXPECT_EQ(Hex(bytes.substr(2600)), "a260dff47caad49139b9a2fb");
    EXPECT_EQ(Mode(SystemPath()), 0600u);
    EXPECT_EQ(Mode(m_docs + "My Parlo/Parlo"), 0700u);

    CSettings again;
    ASSERT_EQ(again.LoadSystemConfig(SystemPath()), 0);
    EXPECT_EQ(again.GetPos("posX"), -1);
    EXPECT_EQ(again.GetPos("posY"), -1);
    EXPECT_EQ(again.GetFlag("forceUpdate"), 0);
    EXPECT_TRUE(Names(again).empty());
    // Nothing else was left in the folder (no temporary file).
    std::size_t files = 0;
    for (auto &e : std::filesystem::directory_iterator(m_docs + "My Parlo/Parlo"))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
}

TEST_F(Settings, AMissingUserConfigGetsTheRecordingFolder)
{
    ASSERT_EQ(s.LoadUserConfig(UserPath()), 0);
    std::string bytes = ReadAll(UserPath());
    ASSERT_EQ(bytes.size(), 265u);
    // The cipher works in place and is its own inverse: the same call that enciphers a
    // configuration further down deciphers the file here.
    FileCipher(bytes.data(), bytes.size());
    UserConfig u;
    std::memcpy(&u, bytes.data(), sizeof u);
    EXPECT_EQ(u.msgQuit, 1);
    EXPECT_EQ(u.forground, 1);
    EXPECT_EQ(u.quit, 0);
    EXPECT_EQ(u.autoRecord, 0);
    EXPECT_EQ(u.msgUpdate, 1);
    EXPECT_EQ(std::string(u.pathRecord), m_docs + "My Parlo/Parlo/record/");
    EXPECT_TRUE(IsDirectory(m_docs + "My Parlo/Parlo/record"));
    EXPECT_EQ(s.GetRecordPath(), m_docs + "My Parlo/Parlo/record/");
}

TEST_F(Settings, SavedValuesComeBack)
{
    ASSERT_EQ(s.LoadSystemConfig(SystemPath()), 0);
    ASSERT_EQ(s.LoadUserConfig(UserPath()), 0);
    s.AddAccount("10086", "secret", true, false);
    s.SetPos("posX", 120);
    s.SetPos("posY", -5);
    s.SetFlag(1, "autoStart");
    s.SetFlag(0, "msgQuit");
    s.SetFlag(1, "autoRecord");
    SetTextField(s.user.pathRecord, m_root + "/rec/");
    ASSERT_EQ(s.SaveSystemConfig(), 0);
    ASSERT_EQ(s.SaveUserConfig(), 0);

    CSettings t;
    ASSERT_EQ(t.LoadSystemConfig(SystemPath()), 0);
    ASSERT_EQ(t.LoadUserConfig(UserPath()), 0);
    EXPECT_EQ(std::memcmp(&t.system, &s.system, sizeof s.system), 0);
    EXPECT_EQ(std::memcmp(&t.user, &s.user, sizeof s.user), 0);
    EXPECT_EQ(t.GetPos("posX"), 120);
    EXPECT_EQ(t.GetFlag("autoStart"), 1);
    EXPECT_EQ(t.GetFlag("msgQuit"), 0);
    EXPECT_EQ(t.GetRecordPath(), m_root + "/rec/");
    // The test did not make this folder; like the default one, a recording folder that is
    // configured but absent gets created.
    EXPECT_TRUE(IsDirectory(m_root + "/rec"));
}

TEST_F(Settings, AccountListKeepsTheMostRecentFirstWithoutDuplicates)
{
    // The third argument remembers the password, the fourth logs in automatically.
    s.AddAccount("A", "a", true, false);
    s.AddAccount("B", "b", false, false);
    s.AddAccount("C", "c", false, true);
    EXPECT_EQ(Names(s), (std::vector<std::string>{"C", "B", "A"}));
    // A password is kept only when remembered; automatic log-in implies remembering.
    EXPECT_STREQ(s.system.accounts[1].password, "");
    EXPECT_STREQ(s.system.accounts[0].password, "c");
    EXPECT_EQ(s.system.accounts[0].remember, 1);

    s.AddAccount("A", "a", true, false); // third becomes first, the others keep their order
    EXPECT_EQ(Names(s), (std::vector<std::string>{"A", "C", "B"}));

    // Ten entries is the limit. The list is now u6 to u0, A, C, B, so the next new name pushes out
    // B and leaves C last.
    for (int i = 0; i < 7; ++i)
        s.AddAccount("u" + std::to_string(i), "", false, false);
    EXPECT_EQ(Names(s).size(), 10u);
    s.AddAccount("eleventh", "", false, false); // drops the oldest
    std::vector<std::string> names = Names(s);
    ASSERT_EQ(names.size(), 10u);
    EXPECT_EQ(names.front(), "eleventh");
    EXPECT_EQ(names.back(), "C");

    s.RemoveAccount("c"); // exact, case-sensitive
    EXPECT_EQ(Names(s).size(), 10u);
    s.RemoveAccount("C"); // the tenth
    EXPECT_EQ(Names(s).size(), 9u);
    // Before this the list is eleventh, u6 to u0, A. The entries behind u3 move up by one, which
    // leaves A at index 7 and nothing at 8 and 9.
    s.RemoveAccount("u3"); // from the middle: the last entry becomes all zero
    EXPECT_EQ(Names(s).size(), 8u);
    SavedAccount zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&s.system.accounts[9], &zero, sizeof zero), 0);
    EXPECT_EQ(std::memcmp(&s.system.accounts[8], &zero, sizeof zero), 0);

    // Only the first match goes.
    std::strcpy(s.system.accounts[8].account, "A");
    // The list holds A at index 7 and again at 8. Removing the first moves the second up to 7, so
    // eight names stay and A is still the last.
    s.RemoveAccount("A");
    names = Names(s);
    EXPECT_EQ(names.size(), 8u);
    EXPECT_EQ(names.back(), "A");
    EXPECT_EQ(names.front(), "eleventh");
}

TEST_F(Settings, KeysAreComparedExactly)
{
    // A key that differs in case is unknown: setting it changes nothing and reading it gives 0.
    // For a position that is not the default, since the real posX still reads -1 here, even
    // without a load.
    s.SetFlag(1, "autorecord");
    EXPECT_EQ(s.GetFlag("autorecord"), 0);
    EXPECT_EQ(s.GetFlag("autoRecord"), 0);
    s.SetPos("posx", 7);
    EXPECT_EQ(s.GetPos("posx"), 0);
    EXPECT_EQ(s.GetPos("posX"), -1);
}

TEST_F(Settings, EmptyLongAndForeignFiles)
{
    // Given the path of a file, this makes the folders up to the last "/" and leaves the file
    // itself to be written.
    MakeDirectories(SystemPath());
    // An empty file counts as missing: the defaults are written.
    WriteAll(SystemPath(), "");
    ASSERT_EQ(s.LoadSystemConfig(SystemPath()), 0);
    EXPECT_EQ(ReadAll(SystemPath()).size(), 2612u);
    EXPECT_EQ(s.GetPos("posX"), -1);

    // A longer file is read as its first 2612 bytes; it is kept aside as it was and those are written.
    s.AddAccount("10086", "pw", true, true);
    ASSERT_EQ(s.SaveSystemConfig(), 0);
    const std::string whole = ReadAll(SystemPath());
    WriteAll(SystemPath(), whole + "trailing garbage");
    CSettings t;
    ASSERT_EQ(t.LoadSystemConfig(SystemPath()), 0);
    EXPECT_EQ(Names(t), std::vector<std::string>{"10086"});
    ASSERT_EQ(DamagedCopies(SystemPath()).size(), 1u);
    EXPECT_EQ(ReadAll(DamagedCopies(SystemPath())[0]), whole + "trailing garbage");
    EXPECT_EQ(ReadAll(SystemPath()), whole);

    // A recording folder written by a Windows client is no folder here.
    MakeDirectories(UserPath());
    // All other fields keep valid defaults, so the foreign path alone decides the result: the
    // default recording folder is used in its place.
    UserConfig u = DefaultUserConfig();
    SetTextField(u.pathRecord, "C:\\Documents and Settings\\rec\\");
    std::string bytes(reinterpret_cast<const char *>(&u), sizeof u);
    FileCipher(bytes.data(), bytes.size());
    WriteAll(UserPath(), bytes);
    ASSERT_EQ(t.LoadUserConfig(UserPath()), 0);
    EXPECT_EQ(t.GetRecordPath(), m_docs + "My Parlo/Parlo/record/");
}

TEST_F(Settings, AFileThatCannotBeWrittenGivesMinusOne)
{
    // A regular file stands where a folder is needed, so creating anything below it fails even for
    // root, whom permission bits would not stop.
    WriteAll(m_root + "/blocker", "x");
    EXPECT_EQ(s.LoadSystemConfig(m_root + "/blocker/system.cfg"), -1);
    EXPECT_EQ(s.GetPos("posX"), -1); // the values stay in memory
    // Without a path there is nowhere to save to, and that is reported as a failure as well.
    s.systemPath.clear();
    EXPECT_EQ(s.SaveSystemConfig(), -1);
}
