// The logged-in subscriber's contact book and call history, in memory and in contact.dat (1252-byte
// records) and history.dat (588-byte records) of the subscriber's folder, each record enciphered alone.
// One lock guards both lists: every operation takes it for its whole run, and code that walks a list
// directly holds Lock() while it walks (or works on a copy taken under it). Every change through the
// operations below reaches the disk on a worker soon after (changes that follow each other closely share
// one write); the log-out save writes what is still due.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "data/coalesced_saver.h"
#include "data/damaged_file.h"
#include "data/saved_file.h"

struct ContactRecord
{
    int32_t id;        // 1-9 built-in contacts, user contacts 10 and above
    char initials[64]; // upper-case pinyin initials of name
    char name[128];
    char mobile[128];
    char phone[128];
    char qq[32];
    char email[128];
    char company[128];
    char remark[512];
};

struct HistoryRecord
{
    int32_t id;
    int32_t contactId;  // the contact called; below 1 means none
    int32_t numberKind; // which of its numbers: 1 mobile, 2 phone
    char initials[64];
    char name[128];
    char number[128];   // the number dialled
    char callTime[128]; // "%m月%d日%H:%M"
    char duration[128]; // "%02d:%02d:%02d"
};

static_assert(sizeof(ContactRecord) == 1252 && sizeof(HistoryRecord) == 588,
              "record layouts are fixed by the files");

// Number kinds of a history record.
enum : int32_t
{
    NUMBER_KIND_MOBILE = 1,
    NUMBER_KIND_PHONE = 2,
};

// The id of the built-in service contact and the first id of a user contact.
inline constexpr int32_t kServiceContactId = 1;
inline constexpr int32_t kFirstUserContactId = 10;

class CLocalStore
{
  public:
    CLocalStore();

    // All return 0 on success, -1 when the record or id was not found or a file could not be written.

    // Empties the contacts, remembers the path, puts the built-in contact first and appends the file's
    // records; a missing file is created at once (empty). A file with bytes after its last whole record
    // loads its whole records, one holding a record the client never writes loads none; either is moved
    // aside first (damaged_file.h) and what loaded is saved at once.
    int LoadContacts(std::string_view path);
    // Writes every contact of id 10 or more, in list order, unless the file already holds exactly that
    // (stale temporaries are removed either way).
    // The list is copied under the lock; enciphering and writing run outside it.
    int SaveContacts();
    // Gives the record a new id and its initials and appends it; the caller's copy is updated.
    int AddContact(ContactRecord &record);
    // Adds, in order and each as AddContact would, every record that has a mobile or a phone number,
    // whose mobile is no contact's mobile and whose phone is no contact's phone (the contacts added
    // before it by the same merge included). The lock is held only while the list grows: names, initials
    // and checks of the records are prepared before. Nothing changes when `abandoned` is set by the time
    // the lock is taken. The number of contacts added.
    int MergeContacts(std::vector<ContactRecord> records, const std::atomic<bool> &abandoned);
    // Replaces the contact of the record's id (its initials set from its name); the history records that
    // call it take its name and initials, and the number of the kind they called.
    int UpdateContact(ContactRecord &record);
    // Removes the contact and every history record that calls it.
    int DeleteContact(int32_t id);

    // Empties the history, remembers the path and loads the file; a missing file is created at once, a
    // cut or damaged one is handled as by LoadContacts.
    int LoadHistory(std::string_view path);
    int SaveHistory();
    // The record gets the newest record's id + 1 (1 for an empty history) and goes first.
    int AddHistory(HistoryRecord &record);
    int UpdateHistory(const HistoryRecord &record);
    int DeleteHistory(int32_t id);
    int ClearHistory();

    [[nodiscard]] std::unique_lock<std::recursive_mutex> Lock() const
    {
        return std::unique_lock<std::recursive_mutex>(m_lock);
    }
    // Copies taken under the lock.
    std::vector<ContactRecord> Contacts() const;
    std::vector<HistoryRecord> History() const;

    // Runs the saves that changes made so far are due, and returns when they are done.
    void WaitForSaves();

    // The lists, in file order (history newest first). Hold Lock() while using them.
    std::vector<ContactRecord> contacts;
    std::vector<HistoryRecord> history;
    std::string contactPath;
    std::string historyPath;

  private:
    enum : unsigned
    {
        kContactsChanged = 1,
        kHistoryChanged = 2,
    };

    // What a load found: Whole keeps the bytes as what the file holds, anything else saves the list as
    // loaded (a cut or damaged file moved aside first).
    template <typename Save> int Loaded(FileRead read, const std::string &path, SavedFile &file, Save save);
    // Copies the list under the lock, then enciphers and writes it without.
    template <typename Record, typename Keep>
    int SaveRecords(std::unique_lock<std::recursive_mutex> lk, const std::vector<Record> &list,
                    const std::string &listPath, SavedFile &file, Keep keep, bool makeFolders);

    mutable std::recursive_mutex m_lock;
    uint64_t m_snapshots = 0; // under m_lock: orders the snapshots of the saves
    SavedFile m_contactFile;
    SavedFile m_historyFile;
    CoalescedSaver m_saver; // last: its worker stops before the rest goes
};

// The built-in service contact (its company is the session record's companyName).
ContactRecord ServiceContact();

extern CLocalStore g_localStore;
