/*
 * Keeps contacts and call history as two in-memory lists and mirrors each to its own file. A load
 * empties the list, reads the records through ReadRecords and lets Loaded decide whether the file
 * must be written again. A change edits the list under the lock and flags it to m_saver, whose
 * callback ends in SaveRecords, as the direct saves do: copy and number a snapshot under the lock,
 * then encipher and write the copy. History records point at contacts by contactId, so changing or
 * deleting a contact touches both lists.
 */
#include "data/local_store.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_set>

#include "build_settings.h"
#include "data/damaged_file.h"
#include "data/file_cipher.h"
#include "data/file_store.h"
#include "data/gbk_text.h"
#include "data/pinyin.h"
#include "data/record_file.h"
#include "data/session_info.h"

CLocalStore g_localStore;

namespace {

// Records are saved as raw bytes, so whatever follows a terminator would reach the file. Zeroing
// it makes equal texts equal bytes, and half characters at the end of a field go too.
void Normalise(ContactRecord &c)
{
    TerminateTextField(c.initials);
    TerminateTextField(c.name);
    TerminateTextField(c.mobile);
    TerminateTextField(c.phone);
    TerminateTextField(c.qq);
    TerminateTextField(c.email);
    TerminateTextField(c.company);
    TerminateTextField(c.remark);
}

void Normalise(HistoryRecord &h)
{
    TerminateTextField(h.initials);
    TerminateTextField(h.name);
    TerminateTextField(h.number);
    TerminateTextField(h.callTime);
    TerminateTextField(h.duration);
}

// Whether every text field ends within itself.
template <std::size_t... N> bool Terminated(const char (&...fields)[N])
{
    // Searches the raw arrays, since FieldText would answer a missing terminator with the full
    // field size and hide it.
    return ((std::memchr(fields, 0, N) != nullptr) && ...);
}

// Why a deciphered record cannot be one the client wrote, or nullptr.
const char *Implausible(const ContactRecord &c)
{
    if (c.id < 1)
        return "a contact id below 1";
    // This has to run before Normalise, which puts a terminator into every text field and would
    // wipe out the sign of damage.
    if (!Terminated(c.initials, c.name, c.mobile, c.phone, c.qq, c.email, c.company, c.remark))
        return "a text without its end";
    return nullptr;
}

const char *Implausible(const HistoryRecord &h)
{
    if (h.id < 1)
        return "a history id below 1";
    if (!Terminated(h.initials, h.name, h.number, h.callTime, h.duration))
        return "a text without its end";
    return nullptr;
}

// Reads the file's records into `out` (record_file.h): a cut file appends its whole records, a damaged
// one nothing.
template <typename Record> FileRead ReadRecords(std::string_view path, std::vector<Record> &out)
{
    FileRead read;
    if (!ReadFileBytes(path, read.bytes, &read.stamp))
        return read;
    // The list may hold records already: LoadContacts puts the service contact in first, so the
    // loop below starts at index 1 there.
    std::size_t first = out.size();
    read.load = DecipherRecords(read.bytes, out, read.reason, [](const Record &r) { return Implausible(r); });
    for (std::size_t i = first; i < out.size(); ++i)
        Normalise(out[i]);
    return read;
}

// The kept records of the list, each enciphered alone: what the file holds. Only the copy is taken here
// (under the caller's lock); EncipherRecords does the rest.
template <typename Record, typename Keep> std::string CopyRecords(const std::vector<Record> &list, Keep keep)
{
    std::string bytes;
    bytes.reserve(list.size() * sizeof(Record));
    for (const Record &r : list) {
        if (keep(r))
            bytes.append(reinterpret_cast<const char *>(&r), sizeof(Record));
    }
    return bytes;
}

template <typename Record> void EncipherRecords(std::string &bytes)
{
    // The cipher starts afresh at each record and the length stays the same: three contacts are
    // 3756 bytes, enciphered at offsets 0, 1252 and 2504.
    for (std::size_t at = 0; at + sizeof(Record) <= bytes.size(); at += sizeof(Record))
        FileCipher(bytes.data() + at, sizeof(Record));
}

bool KeepContact(const ContactRecord &c)
{
    // Built-in contacts stay out of the file because LoadContacts puts the service contact in by
    // itself; a saved one would come back as a second copy.
    return c.id >= kFirstUserContactId;
}

bool KeepHistory(const HistoryRecord &)
{
    return true;
}

void SetInitials(char (&initials)[64], std::string_view name)
{
    std::string out;
    GetPinyinInitials(name, out);
    for (char &c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    SetTextField(initials, out);
}

// The smallest id from `from` up that no record of the list holds.
template <typename Record> int32_t FreeId(const std::vector<Record> &list, int32_t from)
{
    std::vector<int32_t> ids;
    ids.reserve(list.size());
    for (const Record &r : list)
        ids.push_back(r.id);
    std::sort(ids.begin(), ids.end());
    int32_t id = from;
    // With `from` 1 and ids 1, 1, 2, 4 the result is 3: the second 1 is below `id` by then and
    // changes nothing, and 4 ends the walk at the gap.
    for (int32_t used : ids) {
        if (used == id)
            ++id;
        else if (used > id)
            break;
    }
    return id;
}

// Hands out new contact ids: the last contact's id + 1 when that is a user id no contact holds (the
// usual case, since contacts are only appended), else one above the highest id, else the smallest free
// user id. A file written elsewhere may hold its ids in any order; a new id never repeats one.
class ContactIds
{
  public:
    explicit ContactIds(const std::vector<ContactRecord> &contacts)
    {
        m_used.reserve(contacts.size());
        for (const ContactRecord &c : contacts) {
            m_used.insert(c.id);
            m_highest = std::max(m_highest, static_cast<int64_t>(c.id));
        }
        // A list with just the service contact counts as having no last contact; otherwise its id
        // 1 would be taken as the id to continue from.
        if (contacts.size() > 1 || (contacts.size() == 1 && contacts[0].id != kServiceContactId))
            m_last = contacts.back().id;
    }

    int32_t Next()
    {
        int32_t id;
        // The sums are 64-bit, so a last id of INT32_MAX gives a value that fails the range test
        // instead of overflowing. With ids 1, 30, 29 the next after 29 is taken, so the highest id
        // decides and the result is 31.
        if (m_last && *m_last + 1 >= kFirstUserContactId && *m_last + 1 <= INT32_MAX &&
            !m_used.count(static_cast<int32_t>(*m_last + 1)))
            id = static_cast<int32_t>(*m_last + 1);
        else if (!m_last)
            id = kFirstUserContactId;
        else if (m_highest < INT32_MAX)
            id = static_cast<int32_t>(std::max<int64_t>(m_highest + 1, kFirstUserContactId));
        else {
            while (m_used.count(m_free))
                ++m_free; // ids only get used, so the search goes on from where it stopped
            id = m_free;
        }
        // Recording the id at once lets one object serve a whole merge without looking at the list
        // again.
        m_used.insert(id);
        m_highest = std::max(m_highest, static_cast<int64_t>(id));
        m_last = id;
        return id;
    }

  private:
    std::unordered_set<int32_t> m_used;
    int32_t m_free = kFirstUserContactId;
    int64_t m_highest = 0;
    std::optional<int64_t> m_last;
};

} // namespace

CLocalStore::CLocalStore()
    : m_saver([this](unsigned changed) {
          // A folder that is gone (the subscriber's, removed under the client) is not made again here.
          if (changed & kContactsChanged)
              SaveRecords(Lock(), contacts, contactPath, m_contactFile, KeepContact, false);
          // Both bits can be set in one call. Each save takes the lock for itself, so the lists
          // may change between the two.
          if (changed & kHistoryChanged)
              SaveRecords(Lock(), history, historyPath, m_historyFile, KeepHistory, false);
      })
{
}

void CLocalStore::WaitForSaves()
{
    // The save callback takes Lock() on the thread that runs it, so a caller that holds the lock
    // while waiting could keep a worker from finishing.
    m_saver.Wait();
}

ContactRecord ServiceContact()
{
    ContactRecord c;
    // Fields not set below, mobile and email, are thereby empty texts, and no stray bytes remain
    // in the record.
    std::memset(&c, 0, sizeof c);
    c.id = kServiceContactId;
    SetTextField(c.initials, "KFZX");
    SetTextField(c.name, Utf8ToGbk("客服中心"));
    SetTextField(c.phone, PL_SERVICE_PHONE);
    SetTextField(c.qq, PL_SERVICE_QQ);
    {
        auto lk = g_session.Lock();
        SetTextField(c.company, g_session.companyName);
    }
    SetTextField(c.remark, Utf8ToGbk("客服中心"));
    return c;
}

int CLocalStore::LoadContacts(std::string_view path)
{
    // Built before the store's lock is taken: ServiceContact locks the session and lets go of it,
    // so this function does not hold both locks together.
    ContactRecord service = ServiceContact();
    auto lk = Lock();
    contacts.clear();
    contactPath.assign(path);
    contacts.push_back(service);
    return Loaded(ReadRecords(path, contacts), contactPath, m_contactFile, [this] { return SaveContacts(); });
}

int CLocalStore::SaveContacts()
{
    return SaveRecords(Lock(), contacts, contactPath, m_contactFile, KeepContact, true);
}

int CLocalStore::AddContact(ContactRecord &record)
{
    auto lk = Lock();
    Normalise(record);
    // The usual case needs no index of the ids: the last id + 1, when no contact holds it.
    bool any = contacts.size() > 1 || (contacts.size() == 1 && contacts[0].id != kServiceContactId);
    // Computed in 64 bits so that the step past INT32_MAX can be tested. A last id of 41 gives 42
    // if no contact holds it; a last id of 3 gives 4, below the user range, and goes to
    // ContactIds.
    int64_t next = any ? static_cast<int64_t>(contacts.back().id) + 1 : kFirstUserContactId;
    bool free =
        next >= kFirstUserContactId && next <= INT32_MAX &&
        std::none_of(contacts.begin(), contacts.end(), [&](const ContactRecord &c) { return c.id == next; });
    record.id = free ? static_cast<int32_t>(next) : ContactIds(contacts).Next();
    SetInitials(record.initials, FieldText(record.name));
    contacts.push_back(record);
    m_saver.Changed(kContactsChanged);
    return 0;
}

int CLocalStore::MergeContacts(std::vector<ContactRecord> records, const std::atomic<bool> &abandoned)
{
    std::erase_if(records, [](ContactRecord &r) {
        Normalise(r);
        return r.mobile[0] == '\0' && r.phone[0] == '\0';
    });
    for (ContactRecord &r : records)
        SetInitials(r.initials, FieldText(r.name));

    auto lk = Lock();
    // Looked at once, with the lock held; setting it later does not stop a merge that has begun to
    // add.
    if (abandoned)
        return 0;
    // Views into the stored contacts stay valid: the list does not move while it grows by at most
    // records.size().
    contacts.reserve(contacts.size() + records.size());
    std::unordered_set<std::string_view> mobiles, phones;
    mobiles.reserve(contacts.size() + records.size());
    phones.reserve(contacts.size() + records.size());
    for (const ContactRecord &c : contacts) {
        if (c.mobile[0])
            mobiles.insert(FieldText(c.mobile));
        if (c.phone[0])
            phones.insert(FieldText(c.phone));
    }
    // One index serves the whole merge; a scan of the list for each record, as in AddContact,
    // would grow with the product of both sizes.
    ContactIds ids(contacts);
    int added = 0;
    for (ContactRecord &r : records) {
        std::string_view mobile = FieldText(r.mobile), phone = FieldText(r.phone);
        // Mobiles are compared with mobiles and phones with phones, so a mobile equal to some
        // contact's phone is no duplicate. Empty numbers are left out, or two contacts without a
        // phone would count as the same.
        if ((!mobile.empty() && mobiles.count(mobile)) || (!phone.empty() && phones.count(phone)))
            continue;
        r.id = ids.Next();
        contacts.push_back(r);
        const ContactRecord &stored = contacts.back();
        if (!mobile.empty())
            mobiles.insert(FieldText(stored.mobile));
        if (!phone.empty())
            phones.insert(FieldText(stored.phone));
        ++added;
    }
    if (added > 0)
        m_saver.Changed(kContactsChanged);
    return added;
}

int CLocalStore::UpdateContact(ContactRecord &record)
{
    auto lk = Lock();
    auto it = std::find_if(contacts.begin(), contacts.end(),
                           [&](const ContactRecord &c) { return c.id == record.id; });
    if (it == contacts.end())
        return -1;
    // Done after the search, so the caller's record is unchanged when the result is -1.
    Normalise(record);
    SetInitials(record.initials, FieldText(record.name));
    *it = record;
    for (HistoryRecord &h : history) {
        if (h.contactId != record.id)
            continue;
        std::memcpy(h.initials, record.initials, sizeof h.initials);
        SetTextField(h.name, FieldText(record.name));
        // A record of another number kind keeps the number it has.
        if (h.numberKind == NUMBER_KIND_MOBILE)
            SetTextField(h.number, FieldText(record.mobile));
        else if (h.numberKind == NUMBER_KIND_PHONE)
            SetTextField(h.number, FieldText(record.phone));
    }
    m_saver.Changed(kContactsChanged | kHistoryChanged);
    return 0;
}

int CLocalStore::DeleteContact(int32_t id)
{
    auto lk = Lock();
    auto it =
        std::find_if(contacts.begin(), contacts.end(), [&](const ContactRecord &c) { return c.id == id; });
    if (it == contacts.end())
        return -1;
    contacts.erase(it);
    // Ids can return: after the last contact, 12, is deleted and 11 is last, the next new contact
    // gets 12. History left behind would then belong to the wrong person.
    std::erase_if(history, [&](const HistoryRecord &h) { return h.contactId == id; });
    m_saver.Changed(kContactsChanged | kHistoryChanged);
    return 0;
}

int CLocalStore::LoadHistory(std::string_view path)
{
    auto lk = Lock();
    history.clear();
    historyPath.assign(path);
    return Loaded(ReadRecords(path, history), historyPath, m_historyFile, [this] { return SaveHistory(); });
}

int CLocalStore::SaveHistory()
{
    return SaveRecords(Lock(), history, historyPath, m_historyFile, KeepHistory, true);
}

template <typename Save>
int CLocalStore::Loaded(FileRead read, const std::string &path, SavedFile &file, Save save)
{
    if (read.load == FileLoad::Whole) {
        // The number is drawn under the lock, as for saves, which places this load in the same
        // order as the snapshots.
        file.Loaded(path, std::move(read.bytes), read.stamp, ++m_snapshots);
        return 0;
    }
    // Whatever loaded is written at once, so that the file is whole again.
    file.Loaded(std::string(), std::string(), FileStamp(), ++m_snapshots);
    // The loaders still hold the lock here. The save locks it a second time, which needs the
    // recursive mutex, and its unlock drops one level, so this write runs with the lists locked.
    return SettleLoad(read.load, path, read.reason, save);
}

template <typename Record, typename Keep>
int CLocalStore::SaveRecords(std::unique_lock<std::recursive_mutex> lk, const std::vector<Record> &list,
                             const std::string &listPath, SavedFile &file, Keep keep, bool makeFolders)
{
    // Path and list are references to members that another thread may change once the lock is
    // released, so both are copied first.
    std::string path = listPath;
    std::string bytes = CopyRecords(list, keep);
    // Drawn together with the copy: of two saves writing outside the lock, the higher number holds
    // the newer list, whichever reaches the file first.
    uint64_t order = ++m_snapshots;
    lk.unlock();
    // No load has set a path yet, so there is nowhere to write.
    if (path.empty())
        return -1;
    EncipherRecords<Record>(bytes);
    return file.Save(path, std::move(bytes), order, makeFolders);
}

int CLocalStore::AddHistory(HistoryRecord &record)
{
    auto lk = Lock();
    Normalise(record);
    int32_t id = 1;
    if (!history.empty()) {
        // The front record is the newest, so 57 there gives 58. At the largest int32_t the sum
        // would overflow, and the smallest unused id from 1 is taken instead.
        if (history.front().id == std::numeric_limits<int32_t>::max())
            id = FreeId(history, 1);
        else
            id = history.front().id + 1;
    }
    record.id = id;
    history.insert(history.begin(), record);
    m_saver.Changed(kHistoryChanged);
    return 0;
}

int CLocalStore::UpdateHistory(const HistoryRecord &record)
{
    auto lk = Lock();
    auto it = std::find_if(history.begin(), history.end(),
                           [&](const HistoryRecord &h) { return h.id == record.id; });
    if (it == history.end())
        return -1;
    *it = record;
    // The caller's record is const, so the stored copy is put in order; UpdateContact does this to
    // the caller's record.
    Normalise(*it);
    m_saver.Changed(kHistoryChanged);
    return 0;
}

int CLocalStore::DeleteHistory(int32_t id)
{
    auto lk = Lock();
    auto it =
        std::find_if(history.begin(), history.end(), [&](const HistoryRecord &h) { return h.id == id; });
    if (it == history.end())
        return -1;
    // erase keeps the order of the rest, so the front stays the newest record, on which AddHistory
    // bases its next id.
    history.erase(it);
    m_saver.Changed(kHistoryChanged);
    return 0;
}

int CLocalStore::ClearHistory()
{
    auto lk = Lock();
    history.clear();
    // An empty list is a change too: the file has to lose its records. The next AddHistory starts
    // again at id 1.
    m_saver.Changed(kHistoryChanged);
    return 0;
}

std::vector<ContactRecord> CLocalStore::Contacts() const
{
    auto lk = Lock();
    // The returned copy is made before `lk` is destroyed, so the list cannot change halfway
    // through.
    return contacts;
}

std::vector<HistoryRecord> CLocalStore::History() const
{
    auto lk = Lock();
    return history;
}
