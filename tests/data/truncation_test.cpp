// Every data file cut short, made longer or with a changed byte. A file of the wrong size loads what it
// still holds (whole records, or the fields within the cut; everything beyond takes its default), one
// holding what the client never writes loads the defaults; either is kept beside itself as it was, and
// the saves that follow leave the copy alone.
#include "temp_home.h"

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>

#include "data/action_log.h"
#include "data/damaged_file.h"
#include "data/folders.h"
#include "data/gbk_text.h"
#include "data/local_store.h"
#include "data/settings.h"

namespace {

struct Span
{
    std::size_t offset, size;
};

// The fields of each settings layout, as the files define them.
std::vector<Span> SystemSpans()
{
    std::vector<Span> f;
    for (std::size_t i = 0; i < 10; ++i) {
        std::size_t b = i * 260;
        f.insert(f.end(), {{b, 128}, {b + 128, 128}, {b + 256, 1}, {b + 257, 1}});
    }
    f.insert(f.end(), {{2600, 4}, {2604, 4}, {2608, 1}, {2609, 1}, {2610, 1}});
    return f;
}

std::vector<Span> UserSpans()
{
    return {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 260}, {264, 1}};
}

// The record expected after loading `full` cut at `length`: fields wholly within the cut from `full`,
// the others from `defaults`.
template <typename T>
T Expected(const T &full, const T &defaults, const std::vector<Span> &spans, std::size_t length)
{
    T out = defaults;
    for (const Span &s : spans) {
        if (s.offset + s.size <= length)
            std::memcpy(reinterpret_cast<char *>(&out) + s.offset,
                        reinterpret_cast<const char *>(&full) + s.offset, s.size);
    }
    return out;
}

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

class Truncation : public TempHome
{
  protected:
    std::string Path(const char *name) const { return m_docs + "My Parlo/Parlo/10086/" + name; }

    // After a load of `bytes`: a file of the wrong size (`kept`) was moved aside as it was and is
    // removed here for the next cut, and the file holds `length` bytes again, what loaded.
    static void ExpectKeptAndRewritten(const std::string &path, const std::string &bytes, bool kept,
                                       std::size_t length)
    {
        std::vector<std::string> copies = DamagedCopies(path);
        ASSERT_EQ(copies.size(), kept ? 1u : 0u) << "cut at " << bytes.size();
        if (kept) {
            EXPECT_EQ(ReadAll(copies[0]), bytes);
            std::filesystem::remove(copies[0]);
        }
        EXPECT_EQ(ReadAll(path).size(), length) << "cut at " << bytes.size();
    }
};

using DamagedFiles = Truncation;

TEST_F(Truncation, SystemConfig)
{
    CSettings full;
    const std::string path = Path("system.cfg");
    ASSERT_EQ(full.LoadSystemConfig(path), 0);
    for (int i = 9; i >= 0; --i)
        full.AddAccount("account" + std::to_string(i), "password" + std::to_string(i), true, i % 2);
    full.SetPos("posX", 100);
    full.SetPos("posY", 200);
    for (const char *flag : {"shortCut", "autoStart", "forceUpdate"})
        full.SetFlag(1, flag);
    ASSERT_EQ(full.SaveSystemConfig(), 0);
    const std::string bytes = ReadAll(path);
    ASSERT_EQ(bytes.size(), 2612u);

    const SystemConfig defaults = DefaultSystemConfig();
    for (std::size_t length = 0; length <= bytes.size(); ++length) {
        WriteAll(path, bytes.substr(0, length));
        CSettings s;
        ASSERT_EQ(s.LoadSystemConfig(path), 0);
        SystemConfig expected = Expected(full.system, defaults, SystemSpans(), length);
        ASSERT_EQ(std::memcmp(&s.system, &expected, sizeof expected), 0) << "cut at " << length;
        ExpectKeptAndRewritten(path, bytes.substr(0, length), length != 0 && length != bytes.size(),
                               bytes.size());
    }
    // The empty file counted as missing and was replaced by the defaults.
    WriteAll(path, "");
    CSettings s;
    ASSERT_EQ(s.LoadSystemConfig(path), 0);
    EXPECT_EQ(ReadAll(path).size(), 2612u);
}

TEST_F(Truncation, UserConfig)
{
    CSettings full;
    const std::string path = Path("userinfo.cfg");
    ASSERT_EQ(full.LoadUserConfig(path), 0);
    full.SetFlag(0, "msgQuit");
    full.SetFlag(0, "forground");
    full.SetFlag(1, "quit");
    full.SetFlag(1, "autoRecord");
    full.SetFlag(0, "msgUpdate");
    SetTextField(full.user.pathRecord, m_root + "/recordings/");
    ASSERT_EQ(full.SaveUserConfig(), 0);
    const std::string bytes = ReadAll(path);
    ASSERT_EQ(bytes.size(), 265u);

    const UserConfig defaults = DefaultUserConfig();
    for (std::size_t length = 0; length <= bytes.size(); ++length) {
        WriteAll(path, bytes.substr(0, length));
        CSettings s;
        ASSERT_EQ(s.LoadUserConfig(path), 0);
        UserConfig expected = Expected(full.user, defaults, UserSpans(), length);
        ASSERT_EQ(std::memcmp(&s.user, &expected, sizeof expected), 0) << "cut at " << length;
        ExpectKeptAndRewritten(path, bytes.substr(0, length), length != 0 && length != bytes.size(),
                               bytes.size());
    }
}

TEST_F(Truncation, RecordFilesLoadTheirWholeRecords)
{
    CLocalStore full;
    ASSERT_EQ(full.LoadContacts(Path("contact.dat")), 0);
    ASSERT_EQ(full.LoadHistory(Path("history.dat")), 0);
    CActionLog actions;
    ASSERT_EQ(actions.Load(Path("action.dat")), 0);
    for (int i = 0; i < 3; ++i) {
        ContactRecord c;
        std::memset(&c, 0, sizeof c);
        SetTextField(c.name, Utf8ToGbk("张三") + std::to_string(i));
        SetTextField(c.remark, std::string(511, 'r'));
        full.AddContact(c);
        HistoryRecord h;
        std::memset(&h, 0, sizeof h);
        h.contactId = c.id;
        h.numberKind = 1;
        SetTextField(h.duration, "00:01:0" + std::to_string(i));
        full.AddHistory(h);
        actions.Record(ACT_CALL_DIAL + i);
    }
    ASSERT_EQ(full.SaveContacts(), 0);
    ASSERT_EQ(full.SaveHistory(), 0);
    ASSERT_EQ(actions.Save(), 0);
    // Its own saves of the changes are over before the files are cut under it: a save that came later
    // would put its records back.
    full.WaitForSaves();

    const std::string contacts = ReadAll(Path("contact.dat"));
    for (std::size_t length = 0; length <= contacts.size(); ++length) {
        WriteAll(Path("contact.dat"), contacts.substr(0, length));
        CLocalStore s;
        ASSERT_EQ(s.LoadContacts(Path("contact.dat")), 0);
        std::size_t whole = length / sizeof(ContactRecord);
        ASSERT_EQ(s.contacts.size(), 1 + whole) << length;
        for (std::size_t i = 0; i < whole; ++i)
            ASSERT_EQ(std::memcmp(&s.contacts[1 + i], &full.contacts[1 + i], sizeof(ContactRecord)), 0);
        ExpectKeptAndRewritten(Path("contact.dat"), contacts.substr(0, length),
                               length % sizeof(ContactRecord) != 0, whole * sizeof(ContactRecord));
    }

    const std::string history = ReadAll(Path("history.dat"));
    for (std::size_t length = 0; length <= history.size(); ++length) {
        WriteAll(Path("history.dat"), history.substr(0, length));
        CLocalStore s;
        ASSERT_EQ(s.LoadHistory(Path("history.dat")), 0);
        std::size_t whole = length / sizeof(HistoryRecord);
        ASSERT_EQ(s.history.size(), whole) << length;
        for (std::size_t i = 0; i < whole; ++i)
            ASSERT_EQ(std::memcmp(&s.history[i], &full.history[i], sizeof(HistoryRecord)), 0);
        ExpectKeptAndRewritten(Path("history.dat"), history.substr(0, length),
                               length % sizeof(HistoryRecord) != 0, whole * sizeof(HistoryRecord));
    }

    const std::string records = ReadAll(Path("action.dat"));
    const auto all = actions.Records();
    for (std::size_t length = 0; length <= records.size(); ++length) {
        WriteAll(Path("action.dat"), records.substr(0, length));
        CActionLog s;
        ASSERT_EQ(s.Load(Path("action.dat")), 0);
        auto loaded = s.Records();
        ASSERT_EQ(loaded.size(), length / sizeof(ActionRecord)) << length;
        for (std::size_t i = 0; i < loaded.size(); ++i)
            ASSERT_EQ(std::memcmp(&loaded[i], &all[i], sizeof(ActionRecord)), 0);
        ExpectKeptAndRewritten(Path("action.dat"), records.substr(0, length),
                               length % sizeof(ActionRecord) != 0, loaded.size() * sizeof(ActionRecord));
    }
}

TEST_F(DamagedFiles, AreKeptAndWhatLoadsIsSavedInTheirPlace)
{
    for (const Subject &subject : kSubjects) {
        const std::string path = Path(subject.name);
        subject.make(path);
        const std::string whole = ReadAll(path);
        ASSERT_EQ(whole.size() % subject.unit, 0u) << subject.name;

        // What loads of a file of the wrong size is checked cut by cut above; a changed byte that shows
        // gives the defaults.
        struct Damaged
        {
            std::string what, bytes;
            bool defaults;
        };
        std::vector<Damaged> damaged;
        for (const Damage &d : kDamages)
            damaged.push_back({d.what, d.apply(whole, subject.unit), false});
        damaged.push_back({"a changed byte", Flip(whole, FlipOffset(subject.name)), true});

        for (const auto &[what, bytes, defaults] : damaged) {
            SCOPED_TRACE(std::string(subject.name) + ": " + what);
            WriteAll(path, bytes);
            bool loadedDefaults = subject.loadChangeSave(path);
            if (defaults) {
                EXPECT_TRUE(loadedDefaults);
            }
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
