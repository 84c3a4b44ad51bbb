// Saves on a full disk: every file the client writes keeps what it held and leaves no temporary, the
// failure is logged once and told, and the next change after space came back saves it all.
#include "temp_home.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "data/action_log.h"
#include "data/folders.h"
#include "data/gbk_text.h"
#include "data/local_store.h"
#include "data/logger.h"
#include "data/save_failures.h"
#include "data/settings.h"
#include "small_disk.h"

namespace {

// The record is zeroed whole before the two fields are set: contact.dat is a row of these
// fixed-size records, so bytes left on the stack could end up in the file.
ContactRecord Named(const std::string &name, const std::string &mobile)
{
    ContactRecord c;
    std::memset(&c, 0, sizeof c);
    SetTextField(c.name, name);
    SetTextField(c.mobile, mobile);
    return c;
}

std::size_t Count(const std::string &text, const std::string &what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

// Puts the data folder on a small disk that can be filled, while the log stays in the ordinary
// temporary home and can still record failures. The disk is a member, so it is mounted before
// SetUp and unmounted after TearDown, yet before the base class removes its own folder.
class SaveFailure : public TempHome
{
  protected:
    void SetUp() override
    {
        TempHome::SetUp();
        // The skip returns from SetUp, so the lines below and the test body do not run; TearDown
        // still does, and must cope with a handler that was not installed.
        if (!m_disk.Mounted())
            GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)";
        g_logger.Init(kLogFolder, "pl"); // beside, not on the small disk
        m_log = m_docs + "My Parlo/Parlo/log/pl.log";
        m_data = m_disk.Folder() + "10086/";
        // A save can fail on another thread while the test reads the lists, so both are filled
        // under the lock.
        SetSaveFailureHandler([this](const std::string &path, int error) {
            std::lock_guard lk(m_toldLock);
            m_told.push_back(path);
            m_errors.push_back(error);
        });
    }
    void TearDown() override
    {
        // The handler holds a pointer to this fixture, so it goes first; a save that failed later
        // would otherwise call into a destroyed object.
        SetSaveFailureHandler(nullptr);
        TempHome::TearDown();
    }

    std::vector<std::string> Told()
    {
        std::lock_guard lk(m_toldLock);
        return m_told;
    }
    // The names in the data folder (no temporary may stay).
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(m_data))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    SmallDisk m_disk;
    std::string m_log;
    std::string m_data;
    std::mutex m_toldLock;
    std::vector<std::string> m_told;
    std::vector<int> m_errors;
};

TEST_F(SaveFailure, EveryFileKeepsWhatItHeld)
{
    CLocalStore store;
    CSettings settings;
    CActionLog actions;
    ASSERT_EQ(store.LoadContacts(m_data + "contact.dat"), 0);
    ASSERT_EQ(store.LoadHistory(m_data + "history.dat"), 0);
    ASSERT_EQ(settings.LoadSystemConfig(m_data + "system.cfg"), 0);
    ASSERT_EQ(settings.LoadUserConfig(m_data + "userinfo.cfg"), 0);
    ASSERT_EQ(actions.Load(m_data + "action.dat"), 0);
    // The lambdas that use it hold it by reference, so a new round brings new names and flips the
    // flag: 0 fills the files, 1 is tried twice on the full disk, 2 follows once there is space.
    // Contacts c0, c1, c1 and c2 result, since both tries of round 1 are kept.
    int round = 0;
    // Each file: a change and its save.
    struct Writer
    {
        const char *name;
        std::function<int()> changeAndSave;
    } writers[] = {
        {"contact.dat",
         [&] {
             ContactRecord c = Named("c" + std::to_string(round), "139" + std::to_string(round));
             store.AddContact(c);
             return store.SaveContacts();
         }},
        {"history.dat",
         [&] {
             HistoryRecord h;
             std::memset(&h, 0, sizeof h);
             store.AddHistory(h);
             return store.SaveHistory();
         }},
        {"system.cfg",
         [&] {
             settings.AddAccount("a" + std::to_string(round), "", false, false);
             return settings.SaveSystemConfig();
         }},
        {"userinfo.cfg",
         [&] {
             settings.SetFlag(static_cast<uint8_t>(round % 2), "quit");
             return settings.SaveUserConfig();
         }},
        {"action.dat",
         [&] {
             actions.Record(ACT_MAIN_MENU);
             return actions.Save();
         }},
    };
    for (const Writer &w : writers)
        ASSERT_EQ(w.changeAndSave(), 0) << w.name;
    // Adding a contact also starts a save in the background. It has to be over before the listing,
    // or its temporary could be counted among the files that belong there.
    store.WaitForSaves();
    const std::vector<std::string> names = Names();

    ASSERT_TRUE(m_disk.Fill());
    std::vector<std::string> before;
    for (const Writer &w : writers)
        before.push_back(ReadAll(m_data + w.name));
    ++round;
    for (int attempt = 0; attempt < 2; ++attempt) {
        for (std::size_t i = 0; i < std::size(writers); ++i) {
            SCOPED_TRACE(writers[i].name);
            EXPECT_EQ(writers[i].changeAndSave(), -1);
            EXPECT_EQ(ReadAll(m_data + writers[i].name), before[i]);
        }
    }
    store.WaitForSaves();
    EXPECT_EQ(Names(), names);
    const std::string log = ReadAll(m_log);
    for (const Writer &w : writers)
        EXPECT_EQ(Count(log, std::string(w.name) + " ("), 1u) << w.name << " in\n" << log; // logged once
    // Two tries of five files make at least ten calls; the save that AddContact starts by itself
    // can add more, hence no exact number.
    EXPECT_GE(Told().size(), 2 * std::size(writers));
    {
        // The lock has a block of its own, apart from the call of Told, which locks the same
        // mutex; a thread may not lock it twice.
        std::lock_guard lk(m_toldLock);
        EXPECT_TRUE(std::all_of(m_errors.begin(), m_errors.end(), [](int e) { return e == ENOSPC; }));
    }

    // Space again: the next save writes every change, also those that failed.
    m_disk.Unfill();
    ++round;
    for (std::size_t i = 0; i < std::size(writers); ++i)
        EXPECT_EQ(writers[i].changeAndSave(), 0) << writers[i].name;
    store.WaitForSaves();
    // A fresh store starts from the file, so a change that lived just in the first store's memory
    // would be missing from the count.
    CLocalStore again;
    ASSERT_EQ(again.LoadContacts(m_data + "contact.dat"), 0);
    EXPECT_EQ(again.contacts.size(), 1u + 1u + 2u + 1u); // the service contact and every one added
    CActionLog reread;
    ASSERT_EQ(reread.Load(m_data + "action.dat"), 0);
    EXPECT_EQ(reread.Records().size(), 4u);
}

TEST_F(SaveFailure, ChangesSavedOnAFullDiskWaitForTheNextOne)
{
    CLocalStore store;
    ASSERT_EQ(store.LoadContacts(m_data + "contact.dat"), 0);
    ContactRecord first = Named("first", "13900000001");
    store.AddContact(first);
    store.WaitForSaves();
    const std::string saved = ReadAll(m_data + "contact.dat");
    // One record: the service contact that a loaded store also holds is not in the file.
    ASSERT_EQ(saved.size(), sizeof(ContactRecord));

    ASSERT_TRUE(m_disk.Fill());
    // A restore of a backup: one save, which fails.
    std::vector<ContactRecord> backup;
    for (int i = 0; i < 50; ++i)
        backup.push_back(Named("b" + std::to_string(i), "1380000" + std::to_string(1000 + i)));
    std::atomic<bool> abandoned{false};
    // The result counts the contacts merged in memory, not those that reached the disk, so it is
    // 50 although the save fails.
    EXPECT_EQ(store.MergeContacts(backup, abandoned), 50);
    store.WaitForSaves();
    EXPECT_EQ(ReadAll(m_data + "contact.dat"), saved);
    EXPECT_EQ(Told(), std::vector<std::string>{m_data + "contact.dat"});

    m_disk.Unfill();
    ContactRecord last = Named("last", "13900000002");
    store.AddContact(last);
    store.WaitForSaves();
    // One added contact brings the whole store with it: first, the 50 merged ones and last make 52
    // records.
    EXPECT_EQ(ReadAll(m_data + "contact.dat").size(), 52 * sizeof(ContactRecord));
}

TEST_F(SaveFailure, TheLogKeepsItsLinesWhole)
{
    // Here the log itself goes to the small disk. The logger is opened anew because the Init in
    // SetUp had already chosen the other folder.
    setenv("XDG_DOCUMENTS_DIR", m_disk.Folder().c_str(), 1);
    g_logger.Init(kLogFolder, "pl");
    const std::string log = m_disk.Folder() + "My Parlo/Parlo/log/pl.log";
    g_logger.Write("%s", "before");
    g_logger.WriteFile("Login.log", "the last answer");
    const std::string lines = ReadAll(log),
                      request = ReadAll(m_disk.Folder() + "My Parlo/Parlo/log/Login.log");

    ASSERT_TRUE(m_disk.Fill());
    // More than the page the log's end still has: part of it would fit.
    g_logger.Write("%s", std::string(9000, 'x').c_str());
    // A line that does not fit whole is dropped, not cut: no part of the x's may stay behind the
    // earlier lines.
    EXPECT_EQ(ReadAll(log), lines);
    g_logger.WriteFile("Login.log", std::string(9000, 'y'));
    EXPECT_EQ(ReadAll(m_disk.Folder() + "My Parlo/Parlo/log/Login.log"), request);
    EXPECT_FALSE(Told().empty());

    m_disk.Unfill();
    g_logger.Write("%s", "after");
    EXPECT_EQ(ReadAll(log).substr(0, lines.size()), lines);
    EXPECT_NE(ReadAll(log).find("after\n"), std::string::npos);
    g_logger.Close(); // before the disk goes
}
