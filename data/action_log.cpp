/*
 * Timestamps user actions into a list in memory and mirrors that list to an enciphered file. Load
 * comes first, because it sets the path that saves write to; until then records collect but a save
 * returns -1. Recording an action and moving records out or back for an upload change memory only,
 * so the file lags until the next save. Public methods take the lock; SaveLocked and Now rely on
 * it being held already.
 */
#include "data/action_log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "data/damaged_file.h"
#include "data/file_cipher.h"
#include "data/file_store.h"
#include "data/gbk_text.h"
#include "data/record_file.h"

CActionLog g_actionLog;

namespace {

// Why a deciphered record cannot be one the client wrote, or nullptr.
const char *Implausible(const ActionRecord &r)
{
    // Only the characters are checked, not the calendar: 20231399000000 passes.
    for (std::size_t i = 0; i < 14; ++i) {
        if (r.happenTime[i] < '0' || r.happenTime[i] > '9')
            return "a time that is not 14 digits";
    }
    if (r.happenTime[14] != '\0')
        return "a time that is not 14 digits";
    if (r.seconds < 0)
        return "a negative duration";
    return nullptr;
}

} // namespace

int CActionLog::Load(std::string_view path)
{
    std::lock_guard lk(m_lock);
    m_path.assign(path);
    m_records.clear();
    // A reload also forgets a log-in being timed, so its success adds no record unless StartTimer
    // runs again.
    m_starts.clear();
    std::string bytes;
    if (!ReadFileBytes(path, bytes))
        return SaveLocked();
    std::string reason;
    FileLoad load = DecipherRecords(bytes, m_records, reason, Implausible);
    for (ActionRecord &r : m_records)
        TerminateTextField(r.happenTime);
    // Save would lock m_lock a second time on this thread, which std::mutex does not allow.
    return SettleLoad(load, path, reason, [this] { return SaveLocked(); });
}

int CActionLog::Save()
{
    std::lock_guard lk(m_lock);
    return SaveLocked();
}

int CActionLog::SaveLocked()
{
    if (m_path.empty())
        return -1;
    // FileCipher works in place, so a copy is enciphered and m_records stays readable.
    std::string bytes(m_records.size() * sizeof(ActionRecord), '\0');
    for (std::size_t i = 0; i < m_records.size(); ++i) {
        char *unit = bytes.data() + i * sizeof(ActionRecord);
        std::memcpy(unit, &m_records[i], sizeof(ActionRecord));
        FileCipher(unit, sizeof(ActionRecord));
    }
    return WriteFileAtomic(m_path, bytes.data(), bytes.size());
}

int64_t CActionLog::Now() const
{
    return m_clock ? m_clock() : static_cast<int64_t>(std::time(nullptr));
}

void CActionLog::SetClock(std::function<int64_t()> clock)
{
    std::lock_guard lk(m_lock);
    m_clock = std::move(clock);
}

void CActionLog::StartTimer()
{
    std::lock_guard lk(m_lock);
    int64_t now = Now();
    auto it = std::find_if(m_starts.begin(), m_starts.end(),
                           [](const ActionStart &s) { return s.act == ACT_LOGIN_SUCCESS; });
    if (it != m_starts.end())
        it->start = now;
    else
        m_starts.push_back({ACT_LOGIN_SUCCESS, now});
}

void CActionLog::Record(int32_t act)
{
    std::lock_guard lk(m_lock);
    int64_t now = Now();
    ActionRecord r;
    // Clears the bytes after the text too, since SaveLocked writes the record's raw memory.
    std::memset(&r, 0, sizeof r);
    r.act = act;
    std::time_t t = static_cast<std::time_t>(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    SetTextField(r.happenTime, text);
    if (act == ACT_LOGIN_SUCCESS) {
        auto it = std::find_if(m_starts.begin(), m_starts.end(),
                               [](const ActionStart &s) { return s.act == ACT_LOGIN_SUCCESS; });
        if (it == m_starts.end())
            return;
        // A clock set back during the log-in must not give a negative duration.
        int64_t seconds = std::clamp<int64_t>(now - it->start, 0, INT32_MAX);
        r.seconds = static_cast<int32_t>(seconds);
        // The start is used up, so a second success without a new StartTimer adds no record.
        m_starts.erase(it);
    }
    m_records.push_back(r);
}

void CActionLog::TakeForUpload(std::vector<ActionRecord> &list)
{
    std::lock_guard lk(m_lock);
    list.clear();
    std::size_t n = std::min(kUploadBatch, m_records.size());
    list.assign(m_records.begin(), m_records.begin() + static_cast<std::ptrdiff_t>(n));
    // The caller now answers for these records: a save made before ReturnUnsent writes the file
    // without them.
    m_records.erase(m_records.begin(), m_records.begin() + static_cast<std::ptrdiff_t>(n));
}

void CActionLog::ReturnUnsent(const std::vector<ActionRecord> &list)
{
    std::lock_guard lk(m_lock);
    // Records added during the upload stay behind these: returning A, B to a log holding C gives
    // A, B, C.
    m_records.insert(m_records.begin(), list.begin(), list.end());
}

std::vector<ActionRecord> CActionLog::Records() const
{
    std::lock_guard lk(m_lock);
    return m_records;
}
