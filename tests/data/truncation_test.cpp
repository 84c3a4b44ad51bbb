// Every data file cut short, of another size or with a changed byte: the damaged file is kept beside
// itself, the client starts with that file's defaults, and the saves that follow leave the copy alone.
#include "temp_home.h"

#include <cstddef>
#include <cstring>
#include <functional>

#include "data/action_log.h"
#include "data/damaged_file.h"
#include "data/folders.h"
#include "data/gbk_text.h"
#include "data/local_store.h"
#include "data/settings.h"

namespace {

// One kind of data file: how a whole one is made, and a fresh load of it followed by a change and its
// save (true when the load gave the defaults).
struct Subject
{
    const char *name;
    std::size_t unit; // the record size, or the file's size for a settings file
    std::function<void(const std::string &path)> make;
    std::function<bool(const std::string &path)> loadChangeSave;
};

ContactRecord NamedContact(int i)
{
    ContactRecord c;
    std::memset(&c, 0, sizeof c);
    SetTextField(c.name, Utf8ToGbk("张三") + std::to_string(i));
    SetTextField(c.mobile, "1390000000" + std::to_string(i));
    SetTextField(c.remark, std::string(511, 'r'));
    return c;
}

HistoryRecord CallOf(int32_t contactId, int i)
{
    HistoryRecord h;
    std::memset(&h, 0, sizeof h);
    h.contactId = contactId;
    h.numberKind = NUMBER_KIND_MOBILE;
    SetTextField(h.duration, "00:01:0" + std::to_string(i));
    return h;
}

const Subject kSubjects[] = {
    {"contact.dat", sizeof(ContactRecord),
     [](const std::string &path) {
         CLocalStore s;
         ASSERT_EQ(s.LoadContacts(path), 0);
         for (int i = 0; i < 3; ++i) {
             ContactRecord c = NamedContact(i);
             s.AddContact(c);
         }
         ASSERT_EQ(s.SaveContacts(), 0);
     },
     [](const std::string &path) {
         CLocalStore s;
         EXPECT_EQ(s.LoadContacts(path), 0);
         bool defaults = s.contacts.size() == 1 && s.contacts[0].id == kServiceContactId;
         ContactRecord c = NamedContact(7);
         s.AddContact(c);
         s.WaitForSaves();
         EXPECT_EQ(s.SaveContacts(), 0);
         return defaults;
     }},
    {"history.dat", sizeof(HistoryRecord),
     [](const std::string &path) {
         CLocalStore s;
         ASSERT_EQ(s.LoadHistory(path), 0);
         for (int i = 0; i < 3; ++i) {
             HistoryRecord h = CallOf(10 + i, i);
             s.AddHistory(h);
         }
         ASSERT_EQ(s.SaveHistory(), 0);
     },
     [](const std::string &path) {
         CLocalStore s;
         EXPECT_EQ(s.LoadHistory(path), 0);
         bool defaults = s.history.empty();
         HistoryRecord h = CallOf(0, 7);
         s.AddHistory(h);
         s.WaitForSaves();
         EXPECT_EQ(s.SaveHistory(), 0);
         return defaults;
     }},
    {"action.dat", sizeof(ActionRecord),
     [](const std::string &path) {
         CActionLog log;
         ASSERT_EQ(log.Load(path), 0);
         for (int i = 0; i < 3; ++i)
             log.Record(ACT_CALL_DIAL + i);
         ASSERT_EQ(log.Save(), 0);
     },
     [](const std::string &path) {
         CActionLog log;
         EXPECT_EQ(log.Load(path), 0);
         bool defaults = log.Records().empty();
         log.Record(ACT_MAIN_MENU);
         EXPECT_EQ(log.Save(), 0);
         return defaults;
     }},
    {"system.cfg", sizeof(SystemConfig),
     [](const std::string &path) {
         CSettings s;
         ASSERT_EQ(s.LoadSystemConfig(path), 0);
         for (int i = 0; i < 3; ++i)
             s.AddAccount("account" + std::to_string(i), "password", true, i == 0);
         s.SetPos("posX", 100);
         s.SetFlag(1, "autoStart");
         ASSERT_EQ(s.SaveSystemConfig(), 0);
     },
     [](const std::string &path) {
         CSettings s;
         EXPECT_EQ(s.LoadSystemConfig(path), 0);
         SystemConfig defaults = DefaultSystemConfig();
         bool same = std::memcmp(&s.system, &defaults, sizeof defaults) == 0;
         s.AddAccount("after", "", false, false);
         EXPECT_EQ(s.SaveSystemConfig(), 0);
         return same;
     }},
    {"userinfo.cfg", sizeof(UserConfig),
     [](const std::string &path) {
         CSettings s;
         ASSERT_EQ(s.LoadUserConfig(path), 0);
         s.SetFlag(0, "msgQuit");
         s.SetFlag(1, "autoRecord");
         ASSERT_EQ(s.SaveUserConfig(), 0);
     },
     [](const std::string &path) {
         CSettings s;
         EXPECT_EQ(s.LoadUserConfig(path), 0);
         UserConfig defaults = DefaultUserConfig();
         bool same = std::memcmp(&s.user, &defaults, sizeof defaults) == 0;
         s.SetFlag(1, "quit");
         EXPECT_EQ(s.SaveUserConfig(), 0);
         return same;
     }},
};

// A damage done to a whole file's bytes (each unit is enciphered from keystream byte 0, so a changed
// enciphered byte changes the same bit of the record).
struct Damage
{
    const char *what;
    std::function<std::string(const std::string &bytes, std::size_t unit)> apply;
};

std::string Flip(std::string bytes, std::size_t at)
{
    bytes[at] = static_cast<char>(bytes[at] ^ 0x80);
    return bytes;
}

const Damage kDamages[] = {
    {"cut to 1 byte", [](const std::string &b, std::size_t) { return b.substr(0, 1); }},
    {"cut within the first unit", [](const std::string &b, std::size_t u) { return b.substr(0, u - 1); }},
    {"cut by 1 byte", [](const std::string &b, std::size_t) { return b.substr(0, b.size() - 1); }},
    {"1 byte longer", [](const std::string &b, std::size_t) { return b + '\0'; }},
};

// A changed byte that each file's layout shows: a record id's sign (contacts, history), a time digit
// (actions), a flag (system.cfg: the first account's "remember"; userinfo.cfg: msgQuit).
std::size_t FlipOffset(const std::string &name)
{
    if (name == "contact.dat" || name == "history.dat")
        return 3;
    if (name == "action.dat")
        return offsetof(ActionRecord, happenTime);
    if (name == "system.cfg")
        return offsetof(SavedAccount, remember);
    return offsetof(UserConfig, msgQuit);
}

} // namespace

class DamagedFiles : public TempHome
{
  protected:
    std::string Path(const char *name) const { return m_docs + "My Parlo/Parlo/10086/" + name; }
};

TEST_F(DamagedFiles, AreKeptAndTheDefaultsLoad)
{
    for (const Subject &subject : kSubjects) {
        const std::string path = Path(subject.name);
        subject.make(path);
        const std::string whole = ReadAll(path);
        ASSERT_EQ(whole.size() % subject.unit, 0u) << subject.name;

        std::vector<std::pair<std::string, std::string>> damaged;
        for (const Damage &d : kDamages)
            damaged.emplace_back(d.what, d.apply(whole, subject.unit));
        damaged.emplace_back("a changed byte", Flip(whole, FlipOffset(subject.name)));

        for (const auto &[what, bytes] : damaged) {
            SCOPED_TRACE(std::string(subject.name) + ": " + what);
            WriteAll(path, bytes);
            EXPECT_TRUE(subject.loadChangeSave(path));
            std::vector<std::string> copies = DamagedCopies(path);
            ASSERT_EQ(copies.size(), 1u);
            EXPECT_EQ(ReadAll(copies[0]), bytes); // as it was, after the save that followed
            EXPECT_EQ(Mode(copies[0]), 0600u);
            EXPECT_NE(ReadAll(path), bytes);
            // The saved file loads as a whole one: nothing more is moved aside.
            subject.loadChangeSave(path);
            EXPECT_EQ(DamagedCopies(path).size(), 1u);
            std::filesystem::remove(copies[0]);
            subject.make(path);
        }
    }
}

TEST_F(DamagedFiles, ARecordFileCutAtARecordBoundaryLoadsItsWholeRecords)
{
    // Nothing tells such a file from a shorter whole one.
    for (const Subject &subject : {kSubjects[0], kSubjects[1], kSubjects[2]}) {
        const std::string path = Path(subject.name);
        subject.make(path);
        WriteAll(path, ReadAll(path).substr(0, subject.unit));
        EXPECT_FALSE(subject.loadChangeSave(path)) << subject.name;
        EXPECT_TRUE(DamagedCopies(path).empty()) << subject.name;
    }
}

TEST_F(DamagedFiles, TheNewestThreeCopiesAreKept)
{
    const std::string path = Path("contact.dat");
    MakeDirectories(path);
    for (int i = 0; i < 5; ++i) {
        WriteAll(path, std::string(10 + i, 'x'));
        ASSERT_EQ(KeepDamagedFile(path, "a test"), 0);
        EXPECT_FALSE(Exists(path));
    }
    std::vector<std::string> copies = DamagedCopies(path);
    ASSERT_EQ(copies.size(), static_cast<std::size_t>(kKeptDamagedCopies));
    for (int i = 0; i < kKeptDamagedCopies; ++i)
        EXPECT_EQ(ReadAll(copies[i]).size(), 12u + i) << copies[i];
}
