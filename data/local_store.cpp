#include "data/local_store.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_set>

#include "build_settings.h"
#include "data/file_cipher.h"
#include "data/file_store.h"
#include "data/gbk_text.h"
#include "data/pinyin.h"
#include "data/session_info.h"

CLocalStore g_localStore;

namespace {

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

// Reads every whole record of the file; false when the file cannot be opened.
template <typename Record> bool ReadRecords(std::string_view path, std::vector<Record> &out)
{
    std::string bytes;
    if (!ReadFileBytes(path, bytes))
        return false;
    std::size_t count = bytes.size() / sizeof(Record);
    std::size_t first = out.size();
    out.resize(first + count);
    for (std::size_t i = 0; i < count; ++i) {
        Record &r = out[first + i];
        std::memcpy(&r, bytes.data() + i * sizeof(Record), sizeof(Record));
        FileCipher(&r, sizeof(Record));
        Normalise(r);
    }
    return true;
}

template <typename Record, typename Keep>
int WriteRecords(const std::string &path, const std::vector<Record> &list, Keep keep)
{
    if (path.empty())
        return -1;
    std::string bytes;
    bytes.reserve(list.size() * sizeof(Record));
    for (const Record &r : list) {
        if (!keep(r))
            continue;
        std::size_t at = bytes.size();
        bytes.append(reinterpret_cast<const char *>(&r), sizeof(Record));
        FileCipher(bytes.data() + at, sizeof(Record));
    }
    return WriteFileAtomic(path, bytes.data(), bytes.size());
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
        if (contacts.size() > 1 || (contacts.size() == 1 && contacts[0].id != kServiceContactId))
            m_last = contacts.back().id;
    }

    int32_t Next()
    {
        int32_t id;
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

ContactRecord ServiceContact()
{
    ContactRecord c;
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
    ContactRecord service = ServiceContact();
    auto lk = Lock();
    contacts.clear();
    contactPath.assign(path);
    contacts.push_back(service);
    if (!ReadRecords(path, contacts))
        return SaveContacts();
    return 0;
}

int CLocalStore::SaveContacts()
{
    auto lk = Lock();
    return WriteRecords(contactPath, contacts,
                        [](const ContactRecord &c) { return c.id >= kFirstUserContactId; });
}

int CLocalStore::AddContact(ContactRecord &record)
{
    auto lk = Lock();
    Normalise(record);
    // The usual case needs no index of the ids: the last id + 1, when no contact holds it.
    bool any = contacts.size() > 1 || (contacts.size() == 1 && contacts[0].id != kServiceContactId);
    int64_t next = any ? static_cast<int64_t>(contacts.back().id) + 1 : kFirstUserContactId;
    bool free =
        next >= kFirstUserContactId && next <= INT32_MAX &&
        std::none_of(contacts.begin(), contacts.end(), [&](const ContactRecord &c) { return c.id == next; });
    record.id = free ? static_cast<int32_t>(next) : ContactIds(contacts).Next();
    SetInitials(record.initials, FieldText(record.name));
    contacts.push_back(record);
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
    ContactIds ids(contacts);
    int added = 0;
    for (ContactRecord &r : records) {
        std::string_view mobile = FieldText(r.mobile), phone = FieldText(r.phone);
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
    return added;
}

int CLocalStore::UpdateContact(ContactRecord &record)
{
    auto lk = Lock();
    auto it = std::find_if(contacts.begin(), contacts.end(),
                           [&](const ContactRecord &c) { return c.id == record.id; });
    if (it == contacts.end())
        return -1;
    Normalise(record);
    SetInitials(record.initials, FieldText(record.name));
    *it = record;
    for (HistoryRecord &h : history) {
        if (h.contactId != record.id)
            continue;
        std::memcpy(h.initials, record.initials, sizeof h.initials);
        SetTextField(h.name, FieldText(record.name));
        if (h.numberKind == NUMBER_KIND_MOBILE)
            SetTextField(h.number, FieldText(record.mobile));
        else if (h.numberKind == NUMBER_KIND_PHONE)
            SetTextField(h.number, FieldText(record.phone));
    }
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
    std::erase_if(history, [&](const HistoryRecord &h) { return h.contactId == id; });
    return 0;
}

int CLocalStore::LoadHistory(std::string_view path)
{
    auto lk = Lock();
    history.clear();
    historyPath.assign(path);
    if (!ReadRecords(path, history))
        return SaveHistory();
    return 0;
}

int CLocalStore::SaveHistory()
{
    auto lk = Lock();
    return WriteRecords(historyPath, history, [](const HistoryRecord &) { return true; });
}

int CLocalStore::AddHistory(HistoryRecord &record)
{
    auto lk = Lock();
    Normalise(record);
    int32_t id = 1;
    if (!history.empty()) {
        if (history.front().id == std::numeric_limits<int32_t>::max())
            id = FreeId(history, 1);
        else
            id = history.front().id + 1;
    }
    record.id = id;
    history.insert(history.begin(), record);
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
    Normalise(*it);
    return 0;
}

int CLocalStore::DeleteHistory(int32_t id)
{
    auto lk = Lock();
    auto it =
        std::find_if(history.begin(), history.end(), [&](const HistoryRecord &h) { return h.id == id; });
    if (it == history.end())
        return -1;
    history.erase(it);
    return 0;
}

int CLocalStore::ClearHistory()
{
    auto lk = Lock();
    history.clear();
    return 0;
}

std::vector<ContactRecord> CLocalStore::Contacts() const
{
    auto lk = Lock();
    return contacts;
}

std::vector<HistoryRecord> CLocalStore::History() const
{
    auto lk = Lock();
    return history;
}
