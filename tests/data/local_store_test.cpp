/*
 * Drives the contact and call history store against real files in a temporary home folder. The
 * store keeps fixed-size records in two lists, and a change made through its methods is written to
 * contact.dat or history.dat in the background. Tests therefore wait for pending saves before they
 * replace a file, and judge results by the lists, the raw bytes or a second store loaded from the
 * same files. The built-in service contact sits at index 0 with id 1, so user contacts begin at
 * index 1 and their ids at 10. The last test drives the saver that gathers changes on its own,
 * without a store.
 */
#include "temp_home.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "build_settings.h"
#include "data/coalesced_saver.h"
#include "data/damaged_file.h"
#include "data/file_cipher.h"
#include "data/gbk_text.h"
#include "data/local_store.h"
#include "data/session_info.h"

namespace {

// Builds a contact the way a caller hands it to AddContact: the name in GBK, with the id and
// initials still zero. The store fills in both and also writes them back to the caller's record.
ContactRecord Contact(const std::string &utf8Name, const char *mobile = "", const char *phone = "")
{
    ContactRecord c;
    // Whole records are compared with memcmp later, so bytes that no field sets, padding included,
    // need a fixed value.
    std::memset(&c, 0, sizeof c);
    SetTextField(c.name, Utf8ToGbk(utf8Name));
    SetTextField(c.mobile, mobile);
    SetTextField(c.phone, phone);
    return c;
}

// The kind links the number to a field of the contact: when the contact is edited, kind 1 follows
// its mobile and kind 2 its phone. The stale name and initials let a test see whether an edit
// rewrote them.
HistoryRecord Call(int32_t contactId, int32_t kind, const char *number)
{
    HistoryRecord h;
    std::memset(&h, 0, sizeof h);
    h.contactId = contactId;
    h.numberKind = kind;
    SetTextField(h.number, number);
    SetTextField(h.name, "old");
    SetTextField(h.initials, "OLD");
    return h;
}

} // namespace

// Gives each test a store already loaded from its own folder. TempHome::SetUp has to run first
// because the folder path is built on m_docs, and the pending saves have to end before
// TempHome::TearDown.
class LocalStore : public TempHome
{
  protected:
    void SetUp() override
    {
        TempHome::SetUp();
        m_folder = m_docs + "My Parlo/Parlo/10086/";
        // Set before the load so that the name is in place when the built-in contact is made.
        g_session.companyName = Utf8ToGbk(PL_COMPANY_NAME);
        ASSERT_EQ(store.LoadContacts(m_folder + "contact.dat"), 0);
        ASSERT_EQ(store.LoadHistory(m_folder + "history.dat"), 0);
    }
    void TearDown() override
    {
        store.WaitForSaves(); // nothing is written once the folder is gone
        TempHome::TearDown();
    }
    std::string m_folder;
    CLocalStore store;
};

TEST_F(LocalStore, TheServiceContactComesFirstAndIsNeverSaved)
{
    EXPECT_TRUE(Exists(m_folder + "contact.dat"));
    EXPECT_TRUE(Exists(m_folder + "history.dat"));
    ASSERT_EQ(store.contacts.size(), 1u);
    const ContactRecord &c = store.contacts[0];
    EXPECT_EQ(c.id, 1);
    EXPECT_STREQ(c.initials, "KFZX");
    EXPECT_STREQ(c.name, "\xbf\xcd\xb7\xfe\xd6\xd0\xd0\xc4"); // 客服中心
    EXPECT_STREQ(c.remark, "\xbf\xcd\xb7\xfe\xd6\xd0\xd0\xc4");
    EXPECT_STREQ(c.phone, PL_SERVICE_PHONE);
    EXPECT_STREQ(c.qq, PL_SERVICE_QQ);
    EXPECT_EQ(std::string(c.company), Utf8ToGbk(PL_COMPANY_NAME));
    EXPECT_STREQ(c.mobile, "");

    ASSERT_EQ(store.SaveContacts(), 0);
    // The list holds only the built-in contact at this point, so a correct save leaves an empty
    // file.
    EXPECT_EQ(ReadAll(m_folder + "contact.dat").size(), 0u);
    ContactRecord one = Contact("张三", "13800000000");
    store.AddContact(one);
    ASSERT_EQ(store.SaveContacts(), 0);
    std::string bytes = ReadAll(m_folder + "contact.dat");
    // One record and nothing else: the file has no header or count, so its size alone tells how
    // many records it holds.
    ASSERT_EQ(bytes.size(), 1252u);
    EXPECT_EQ(Mode(m_folder + "contact.dat"), 0600u);
    // The same call enciphers and deciphers. Applied to the bytes from disk, it gives back the
    // record as it is in memory.
    FileCipher(bytes.data(), bytes.size());
    EXPECT_EQ(std::memcmp(bytes.data(), &store.contacts[1], 1252), 0);

    CLocalStore again;
    ASSERT_EQ(again.LoadContacts(m_folder + "contact.dat"), 0);
    ASSERT_EQ(again.contacts.size(), 2u);
    // The built-in contact is put in front again on each load, although the file does not hold it.
    EXPECT_EQ(again.contacts[0].id, 1);
    EXPECT_EQ(std::memcmp(&again.contacts[1], &store.contacts[1], sizeof(ContactRecord)), 0);
}

TEST_F(LocalStore, ContactIdsFollowTheLastContact)
{
    ContactRecord a = Contact("a"), b = Contact("b");
    store.AddContact(a);
    store.AddContact(b);
    // AddContact reports the new id through the caller's record. With only id 1 in the list,
    // numbering starts at 10 rather than 2.
    EXPECT_EQ(a.id, 10);
    EXPECT_EQ(b.id, 11);
    EXPECT_EQ(store.DeleteContact(10), 0);
    EXPECT_EQ(store.DeleteContact(11), 0);
    EXPECT_EQ(store.DeleteContact(11), -1);
    ContactRecord c = Contact("c");
    store.AddContact(c);
    // Both user contacts are gone, so 10 is given out again. Ids are unique among the contacts
    // held, not over the life of the store.
    EXPECT_EQ(c.id, 10);

    // A file whose last id cannot be followed still gives a fitting user id.
    store.contacts.back().id = INT32_MAX;
    ContactRecord d = Contact("d");
    store.AddContact(d);
    // INT32_MAX + 1 would overflow, so the id comes from the low end of the user range, where 10
    // is free.
    EXPECT_EQ(d.id, 10);
}

TEST_F(LocalStore, ContactsCarryTheirInitials)
{
    ContactRecord c = Contact("Tom 张三");
    store.AddContact(c);
    // Latin letters and the space are kept, each Chinese character gives one letter, and the
    // result is stored in upper case.
    EXPECT_STREQ(c.initials, "TOM ZS");
    EXPECT_STREQ(store.contacts.back().initials, "TOM ZS");

    // A name filled to the last byte of its field is terminated within it.
    ContactRecord full = Contact("");
    std::memset(full.name, 'x', sizeof full.name);
    store.AddContact(full);
    // The field has 128 bytes, all filled with 'x'. The last one is given up for the terminator,
    // which leaves 127 characters.
    EXPECT_EQ(std::strlen(store.contacts.back().name), 127u);
}

TEST_F(LocalStore, EditingAContactUpdatesItsHistory)
{
    ContactRecord x = Contact("张三", "13800000000", "075512345678");
    ContactRecord y = Contact("李四", "13900000000");
    store.AddContact(x);
    store.AddContact(y);
    // The calls cover x by mobile, y by mobile, x by phone, x under a kind tied to neither field,
    // and a call whose contact id 0 belongs to nobody.
    HistoryRecord calls[] = {Call(x.id, 1, "13800000000"), Call(y.id, 1, "13900000000"),
                             Call(x.id, 2, "075512345678"), Call(x.id, 3, "110"), Call(0, 1, "120")};
    // Taken by reference because AddHistory writes the new id into the record, and the lookups
    // below need it.
    for (HistoryRecord &h : calls)
        store.AddHistory(h);

    SetTextField(x.name, Utf8ToGbk("王五"));
    SetTextField(x.mobile, "13700000000");
    SetTextField(x.phone, "01012345678");
    ASSERT_EQ(store.UpdateContact(x), 0);
    EXPECT_STREQ(x.initials, "WW");

    // New calls go to the front of the list, so positions run opposite to the array and records
    // are looked up by id.
    auto find = [&](int32_t id) {
        for (const HistoryRecord &h : store.history)
            if (h.id == id)
                return h;
        // ADD_FAILURE records the error without leaving the lambda, so a blank record is returned
        // for the comparisons that follow.
        ADD_FAILURE() << id;
        return HistoryRecord{};
    };
    HistoryRecord k1 = find(calls[0].id), k2 = find(calls[2].id), k3 = find(calls[3].id);
    for (const HistoryRecord &h : {k1, k2, k3}) {
        EXPECT_EQ(std::string(h.name), Utf8ToGbk("王五"));
        EXPECT_STREQ(h.initials, "WW");
    }
    // Each number follows the contact field named by its kind: the mobile for k1 and the phone for
    // k2. The call to 110 takes the new name but keeps its number.
    EXPECT_STREQ(k1.number, "13700000000");
    EXPECT_STREQ(k2.number, "01012345678");
    EXPECT_STREQ(k3.number, "110");
    EXPECT_STREQ(find(calls[1].id).name, "old");
    EXPECT_STREQ(find(calls[4].id).number, "120");

    ContactRecord unknown = Contact("nobody");
    unknown.id = 99;
    EXPECT_EQ(store.UpdateContact(unknown), -1);
}

TEST_F(LocalStore, DeletingAContactRemovesItsHistory)
{
    ContactRecord x = Contact("x"), y = Contact("y");
    store.AddContact(x);
    store.AddContact(y);
    // Added at the front, these end up as 5, 4, 3, 2, 1. The records of x are then the first one
    // and two neighbours, the places where erasing during a walk can easily skip one.
    HistoryRecord calls[] = {Call(y.id, 1, "1"), Call(x.id, 1, "2"), Call(x.id, 2, "3"), Call(y.id, 1, "4"),
                             Call(x.id, 1, "5")};
    for (HistoryRecord &h : calls)
        store.AddHistory(h);
    ASSERT_EQ(store.DeleteContact(x.id), 0);
    ASSERT_EQ(store.history.size(), 2u);
    for (const HistoryRecord &h : store.history)
        EXPECT_EQ(h.contactId, y.id);
    // The built-in contact and y remain.
    ASSERT_EQ(store.contacts.size(), 2u);
}

TEST_F(LocalStore, HistoryIdsFollowTheNewestRecord)
{
    HistoryRecord h = Call(0, 1, "1");
    store.AddHistory(h);
    EXPECT_EQ(h.id, 1);
    store.history.front().id = 57;
    HistoryRecord older = Call(0, 1, "2");
    store.history.push_back(older);
    store.history.back().id = 58;
    HistoryRecord next = Call(0, 1, "3");
    store.AddHistory(next);
    // The id comes from the front record alone: 57 + 1 = 58. The record at the back, which also
    // holds 58, is not consulted.
    EXPECT_EQ(next.id, 58);
    EXPECT_EQ(store.history.front().id, 58);
    EXPECT_STREQ(store.history.front().number, "3");

    next.numberKind = 2;
    EXPECT_EQ(store.UpdateHistory(next), 0);
    // Two records now have id 58. The search starts at the front, so the newest one is changed.
    EXPECT_EQ(store.history.front().numberKind, 2);
    HistoryRecord missing = Call(0, 1, "x");
    missing.id = 1000;
    EXPECT_EQ(store.UpdateHistory(missing), -1);
    EXPECT_EQ(store.DeleteHistory(1000), -1);
    // Removes the middle record, which leaves the two with id 58.
    EXPECT_EQ(store.DeleteHistory(57), 0);
    EXPECT_EQ(store.history.size(), 2u);

    ASSERT_EQ(store.SaveHistory(), 0);
    EXPECT_EQ(ReadAll(m_folder + "history.dat").size(), 2u * 588);
    // A file of 1000 bytes loads one record and ignores the other 412 bytes; the file is kept aside as it
    // was and the record is written in its place.
    store.WaitForSaves();
    const std::string cut = ReadAll(m_folder + "history.dat").substr(0, 1000);
    WriteAll(m_folder + "history.dat", cut);
    ASSERT_EQ(store.LoadHistory(m_folder + "history.dat"), 0);
    ASSERT_EQ(store.history.size(), 1u);
    EXPECT_EQ(store.history[0].id, 58);
    ASSERT_EQ(DamagedCopies(m_folder + "history.dat").size(), 1u);
    EXPECT_EQ(ReadAll(DamagedCopies(m_folder + "history.dat")[0]), cut);
    EXPECT_EQ(ReadAll(m_folder + "history.dat"), cut.substr(0, 588));

    EXPECT_EQ(store.ClearHistory(), 0);
    EXPECT_TRUE(store.History().empty());
}

TEST_F(LocalStore, ADownloadWorkerAndTheWindowShareTheStore)
{
    std::thread worker([this] {
        for (int i = 0; i < 200; ++i) {
            ContactRecord c = Contact("w" + std::to_string(i));
            store.AddContact(c);
        }
    });
    std::size_t seen = 0;
    // 201 is the built-in contact plus the 200 from the worker. The lock is released at the end of
    // each round, which gives the worker its chance to add.
    while (seen < 201) {
        // An insertion can move the whole vector to new memory, so the size and the elements have
        // to be read under the same lock.
        auto lk = store.Lock();
        seen = store.contacts.size();
        // Ids run from 10 at index 1, hence 9 + i. A half-made insertion seen from here would
        // break that row.
        for (std::size_t i = 1; i < store.contacts.size(); ++i)
            ASSERT_EQ(store.contacts[i].id, static_cast<int32_t>(9 + i));
    }
    worker.join();
    EXPECT_EQ(store.Contacts().size(), 201u);
}

// The expected ids fit one order of attempts: the last id + 1, then the highest id + 1, then the
// first free id from 10 upwards. An attempt fails if the id is below 10, already taken or past
// INT32_MAX.
TEST_F(LocalStore, NewContactIdsNeverRepeatAStoredOne)
{
    // contact.dat written elsewhere may hold its ids in any order.
    struct Case
    {
        std::vector<int32_t> stored;
        int32_t next; // the id of the next new contact
    } cases[] = {
        {{}, 10},
        {{10, 11}, 12},
        {{10, 25, 12}, 13},        // the last id + 1 is free
        {{10, 25, 7}, 26},         // 8 is no user id, and 10 is taken
        {{10, 12, 11}, 13},        // the last id + 1 is taken
        {{3}, 10},                 // no user id yet
        {{10, INT32_MAX}, 11},     // nothing above the highest id
        {{11, 10, INT32_MAX}, 12}, // nor after the last one
    };
    for (const Case &c : cases) {
        std::string bytes;
        for (int32_t id : c.stored) {
            ContactRecord r = Contact("r" + std::to_string(id));
            r.id = id;
            // Each record is enciphered by itself, starting afresh, which is how a load is able to
            // read them back.
            FileCipher(&r, sizeof r);
            bytes.append(reinterpret_cast<const char *>(&r), sizeof r);
        }
        store.WaitForSaves(); // the last case's contacts are on disk before the file is replaced
        WriteAll(m_folder + "contact.dat", bytes);
        ASSERT_EQ(store.LoadContacts(m_folder + "contact.dat"), 0);
        ContactRecord a = Contact("a"), b = Contact("b");
        store.AddContact(a);
        store.AddContact(b);
        EXPECT_EQ(a.id, c.next) << ::testing::PrintToString(c.stored);
        std::vector<int32_t> ids;
        for (const ContactRecord &r : store.contacts)
            ids.push_back(r.id);
        // Sorting brings equal ids together, so one look at neighbours finds a repeat anywhere
        // among the stored contacts, the two new ones and the built-in one.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << ::testing::PrintToString(ids);
        EXPECT_GE(b.id, kFirstUserContactId);
    }
}

TEST_F(LocalStore, AMergeAddsEachNewNumberOnce)
{
    ContactRecord known = Contact("known", "13900000001", "075500000001");
    store.AddContact(known);
    // Of these eight, two repeat a number of the known contact, one has no number and two repeat a
    // number from earlier in the backup. That leaves 8 - 5 = 3 to add.
    std::vector<ContactRecord> backup = {
        Contact("same mobile", "13900000001"),
        Contact("same phone", "", "075500000001"),
        Contact("mobile as phone", "", "13900000001"), // fields are compared alike only
        Contact("no number"),
        Contact("张三", "13900000002"),
        Contact("twice", "13900000002"),
        Contact("phone only", "", "02000000003"),
        Contact("twice", "", "02000000003"),
    };
    // With the flag set from the start, the merge adds nothing and reports 0.
    std::atomic<bool> abandoned{true};
    EXPECT_EQ(store.MergeContacts(backup, abandoned), 0);
    EXPECT_EQ(store.contacts.size(), 2u);

    abandoned = false;
    EXPECT_EQ(store.MergeContacts(backup, abandoned), 3);
    ASSERT_EQ(store.contacts.size(), 5u);
    const char *names[] = {"mobile as phone", "\xd5\xc5\xc8\xfd", "phone only"};
    for (int i = 0; i < 3; ++i) {
        // Index 0 is the built-in contact and 1 the known one, so the additions begin at 2. They
        // keep the backup's order and get the ids 11, 12 and 13.
        const ContactRecord &c = store.contacts[2 + i];
        EXPECT_STREQ(c.name, names[i]);
        EXPECT_EQ(c.id, known.id + 1 + i);
    }
    // The backup record came without initials; the merge makes them just as AddContact does.
    EXPECT_STREQ(store.contacts[3].initials, "ZS");
    EXPECT_EQ(store.MergeContacts(backup, abandoned), 0); // the same backup again adds nothing
}

TEST_F(LocalStore, ACrashedSaveLeavesNoTemporaryBehind)
{
    namespace fs = std::filesystem;
    // What a save that died before its rename leaves, and files that only look alike.
    const char *stale[] = {"contact.dat.tmp.A1b2C3", "history.dat.tmp.zzzzzz"};
    // Each of these misses the pattern in one point: five characters, another ending, another base
    // name, seven characters. Deleting any of them would destroy a file that is not the store's
    // own.
    const char *kept[] = {"contact.dat.tmp.A1b2C", "contact.dat.backup", "other.dat.tmp.A1b2C3",
                          "contact.dat.tmp.A1b2C3x"};
    auto plant = [&] {
        for (const char *name : stale)
            WriteAll(m_folder + name, std::string(5000, 'x'));
        for (const char *name : kept)
            WriteAll(m_folder + name, "keep");
    };
    auto left = [&] {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(m_folder))
            names.push_back(e.path().filename().string());
        // Directory order is unspecified, so both lists are sorted before they are compared.
        std::sort(names.begin(), names.end());
        return names;
    };
    std::vector<std::string> expected = {"contact.dat", "history.dat"};
    expected.insert(expected.end(), std::begin(kept), std::end(kept));
    std::sort(expected.begin(), expected.end());

    plant();
    ASSERT_EQ(store.LoadContacts(m_folder + "contact.dat"), 0);
    ASSERT_EQ(store.LoadHistory(m_folder + "history.dat"), 0);
    EXPECT_EQ(left(), expected);

    // Planted a second time to show that a save clears the leftovers too, even though the lists
    // have not changed and there is nothing to write.
    plant();
    ASSERT_EQ(store.SaveContacts(), 0);
    ASSERT_EQ(store.SaveHistory(), 0);
    EXPECT_EQ(left(), expected);

    // The temporary of a save at work (another process's, say) is locked by it and stays.
    WriteAll(m_folder + "contact.dat.tmp.Live00", "saving");
    int live = ::open((m_folder + "contact.dat.tmp.Live00").c_str(), O_RDONLY);
    ASSERT_GE(live, 0);
    // A flock lock belongs to the open file description, not to the process. The store opens the
    // file for itself, so it meets this lock although the test runs in the same process.
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    ASSERT_EQ(store.SaveContacts(), 0);
    EXPECT_TRUE(Exists(m_folder + "contact.dat.tmp.Live00"));
    ::close(live);
    // Closing the descriptor dropped the lock, so the same file now counts as a leftover and is
    // removed.
    ASSERT_EQ(store.SaveContacts(), 0);
    EXPECT_FALSE(Exists(m_folder + "contact.dat.tmp.Live00"));
}

namespace {

// The lists of a fresh load of the two files.
bool DiskHolds(const std::string &folder, const CLocalStore &store)
{
    // A store of its own reads the files, so the answer cannot come from what the given store has
    // in memory.
    CLocalStore disk;
    // A load also clears leftover temporaries. One that the given store is writing at this moment
    // is locked, so this check can run beside a background save.
    if (disk.LoadContacts(folder + "contact.dat") != 0 || disk.LoadHistory(folder + "history.dat") != 0)
        return false;
    auto same = [](const auto &a, const auto &b) {
        // Empty lists are settled by their size, since data() of an empty vector may be null and
        // memcmp must not be given a null pointer.
        return a.size() == b.size() &&
               (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
    };
    std::vector<ContactRecord> contacts = store.Contacts();
    contacts.erase(contacts.begin()); // the built-in contact, which is never saved
    std::vector<ContactRecord> saved = disk.Contacts();
    saved.erase(saved.begin());
    return same(contacts, saved) && same(store.History(), disk.History());
}

} // namespace

TEST_F(LocalStore, EveryChangeReachesTheDiskWithoutASave)
{
    ContactRecord kept = Contact("kept", "13900000001");
    ContactRecord gone = Contact("gone", "13900000002");
    HistoryRecord call = Call(0, 0, "8801");
    std::atomic<bool> abandoned{false};
    // The order matters: "add" gives kept and gone the ids that the edit and the delete use, and
    // "another call" puts back a record so that the final clearing has something to remove.
    struct Change
    {
        const char *what;
        std::function<void()> make;
    } changes[] = {
        {"add", [&] { store.AddContact(kept), store.AddContact(gone); }},
        {"edit",
         [&] {
             SetTextField(kept.name, "edited");
             store.UpdateContact(kept);
         }},
        {"a call", [&] { store.AddHistory(call); }},
        {"a call edited",
         [&] {
             SetTextField(call.duration, "00:00:09");
             store.UpdateHistory(call);
         }},
        {"restore", [&] { store.MergeContacts({Contact("backup", "13800000001")}, abandoned); }},
        {"delete", [&] { store.DeleteContact(gone.id); }},
        {"history delete", [&] { store.DeleteHistory(call.id); }},
        {"another call", [&] { store.AddHistory(call); }},
        {"全部删除", [&] { store.ClearHistory(); }},
    };
    for (const Change &c : changes) {
        c.make();
        // Soon after, without a save: well within the generous limit of a loaded machine.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Each round loads both files afresh and the loop ends as soon as they agree, so the full
        // limit is spent only on a failure.
        while (!DiskHolds(m_folder, store) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        // Checked once more because the loop also ends at the deadline; the message then names the
        // change that did not arrive.
        EXPECT_TRUE(DiskHolds(m_folder, store)) << c.what;
    }
}

TEST_F(LocalStore, ASaveThatFindsNothingChangedWritesNothing)
{
    auto inode = [this] {
        struct stat st;
        return ::stat((m_folder + "contact.dat").c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const auto loaded = inode();
    ASSERT_EQ(store.SaveContacts(), 0);
    EXPECT_EQ(inode(), loaded); // every save is a new file renamed over the old one
    ContactRecord c = Contact("new", "13900000003");
    store.AddContact(c);
    store.WaitForSaves();
    const auto changed = inode();
    // The old file still exists while its successor is written, so the two cannot share an inode
    // number.
    EXPECT_NE(changed, loaded);
    // The background save has already written the new contact, which leaves this one nothing to
    // do.
    ASSERT_EQ(store.SaveContacts(), 0);
    EXPECT_EQ(inode(), changed);
}

// A folder cleaned, a sync tool or a restored backup changes the record files while the client runs: the
// log-out save still leaves them holding the client's records.
TEST_F(LocalStore, TheLogOutSavePutsBackFilesChangedUnderTheClient)
{
    const std::string contactFile = m_folder + "contact.dat";
    const std::string historyFile = m_folder + "history.dat";
    ContactRecord a = Contact("a", "13900000001");
    HistoryRecord call = Call(0, 0, "8801");
    store.AddContact(a);
    store.AddHistory(call);
    store.WaitForSaves();
    ASSERT_TRUE(DiskHolds(m_folder, store));
    // The rename swaps the file in one step, so the store meets either the old content or the
    // whole new one. ASSERT_EQ returns from the function it stands in, which is why the lambda
    // returns nothing.
    auto put = [](const std::string &path, const std::string &bytes) {
        WriteAll(path + ".restored", bytes);
        ASSERT_EQ(std::rename((path + ".restored").c_str(), path.c_str()), 0);
    };
    struct Case
    {
        const char *what;
        std::function<void()> change; // made while the client runs
        std::function<void()> meddle; // what happens to the files then
    };
    // Filled by backUp in the change step of a case and put back by restore in its meddle step, so
    // both lambdas share them by reference.
    std::string contactsBefore, historyBefore;
    auto backUp = [&] {
        contactsBefore = ReadAll(contactFile);
        historyBefore = ReadAll(historyFile);
    };
    auto restore = [&] {
        put(contactFile, contactsBefore);
        put(historyFile, historyBefore);
    };
    Case cases[] = {
        {"both deleted", [] {},
         [&] {
             ASSERT_EQ(::unlink(contactFile.c_str()), 0);
             ASSERT_EQ(::unlink(historyFile.c_str()), 0);
         }},
        {"an older backup restored",
         [&] {
             // Taken before the additions, so each restored file is one record short.
             backUp();
             ContactRecord b = Contact("b", "13900000002");
             store.AddContact(b);
             store.AddHistory(call);
         },
         restore},
        {"a backup of as many records restored",
         [&] {
             backUp();
             // An edit keeps the number of records. The restored contact.dat then has the same
             // size as the current one, and only a look beyond the size can tell them apart.
             SetTextField(a.name, "renamed");
             store.UpdateContact(a);
         },
         restore},
        {"one replaced by the other", [] {}, [&] { put(historyFile, ReadAll(contactFile)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        // A background save still pending here could run after the meddling and repair the files
        // before the log-out save is tried.
        store.WaitForSaves();
        ASSERT_TRUE(DiskHolds(m_folder, store));
        const std::string contacts = ReadAll(contactFile), history = ReadAll(historyFile);
        c.meddle();
        // Makes sure the meddling had an effect; otherwise the checks below would pass without any
        // repair.
        ASSERT_TRUE(ReadAll(contactFile) != contacts || ReadAll(historyFile) != history);
        // What the log-out does.
        ASSERT_EQ(store.SaveContacts(), 0);
        ASSERT_EQ(store.SaveHistory(), 0);
        EXPECT_TRUE(ReadAll(contactFile) == contacts);
        EXPECT_TRUE(ReadAll(historyFile) == history);
        EXPECT_TRUE(DiskHolds(m_folder, store));
    }
}

TEST(CoalescedSaver, ABurstOfChangesIsOneSave)
{
    // The callback refers to both of these. Declared before the saver, they are destroyed after
    // it.
    std::mutex lock;
    std::vector<unsigned> saves;
    // A delay no test waits out: only Wait lets the saves run.
    CoalescedSaver saver(
        [&](unsigned changed) {
            std::lock_guard lk(lock);
            saves.push_back(changed);
        },
        std::chrono::hours(1));
    // With no change pending the callback is not run, so no entry of 0 appears in the list.
    saver.Wait(); // nothing to save
    for (int i = 0; i < 10000; ++i)
        saver.Changed(i % 7 == 0 ? 2u : 1u);
    saver.Wait();
    {
        std::lock_guard lk(lock);
        // The bits of all pending changes are joined: 1 | 2 = 3, in a single call for 10000
        // changes.
        EXPECT_EQ(saves, std::vector<unsigned>{3u});
    }
    saver.Changed(1);
    saver.Wait();
    std::lock_guard lk(lock);
    // The joined bits start from zero after a save, so the next one reports 1 and not 3.
    EXPECT_EQ(saves, (std::vector<unsigned>{3u, 1u}));
}
