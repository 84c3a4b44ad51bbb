#include "data/settings.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "data/damaged_file.h"
#include "data/file_cipher.h"
#include "data/file_store.h"
#include "data/folders.h"
#include "data/gbk_text.h"

CSettings g_settings;

namespace {

enum class Kind
{
    Value,
    Flag, // 0 or 1
    Text,
    Padding
};

struct Field
{
    std::size_t offset;
    std::size_t size;
    Kind kind;
};

std::vector<Field> SystemFields()
{
    std::vector<Field> f;
    for (std::size_t i = 0; i < 10; ++i) {
        std::size_t base = i * sizeof(SavedAccount);
        f.push_back({base + offsetof(SavedAccount, account), 128, Kind::Text});
        f.push_back({base + offsetof(SavedAccount, password), 128, Kind::Text});
        f.push_back({base + offsetof(SavedAccount, remember), 1, Kind::Flag});
        f.push_back({base + offsetof(SavedAccount, autoLogin), 1, Kind::Flag});
        f.push_back({base + offsetof(SavedAccount, padding), 2, Kind::Padding});
    }
    f.push_back({offsetof(SystemConfig, posX), 4, Kind::Value});
    f.push_back({offsetof(SystemConfig, posY), 4, Kind::Value});
    f.push_back({offsetof(SystemConfig, shortCut), 1, Kind::Flag});
    f.push_back({offsetof(SystemConfig, autoStart), 1, Kind::Flag});
    f.push_back({offsetof(SystemConfig, forceUpdate), 1, Kind::Flag});
    f.push_back({offsetof(SystemConfig, padding), 1, Kind::Padding});
    return f;
}

std::vector<Field> UserFields()
{
    return {
        {offsetof(UserConfig, msgQuit), 1, Kind::Flag},
        {offsetof(UserConfig, forground), 1, Kind::Flag},
        {offsetof(UserConfig, quit), 1, Kind::Flag},
        {offsetof(UserConfig, autoRecord), 1, Kind::Flag},
        {offsetof(UserConfig, pathRecord), 260, Kind::Text},
        {offsetof(UserConfig, msgUpdate), 1, Kind::Flag},
    };
}

// Why the fields of a deciphered unit that lie wholly within its first `length` bytes cannot be what the
// client wrote, or nullptr.
const char *Implausible(const char *unit, std::size_t length, const std::vector<Field> &fields)
{
    for (const Field &f : fields) {
        const char *p = unit + f.offset;
        if (f.offset + f.size > length)
            continue;
        switch (f.kind) {
        case Kind::Flag:
            if (*p != 0 && *p != 1)
                return "a flag that is neither 0 nor 1";
            break;
        case Kind::Text:
            if (!std::memchr(p, 0, f.size))
                return "a text without its end";
            break;
        case Kind::Padding:
            for (std::size_t i = 0; i < f.size; ++i) {
                if (p[i] != 0)
                    return "padding that is not zero";
            }
            break;
        case Kind::Value:
            break;
        }
    }
    return nullptr;
}

// Reads one settings unit of `size` bytes over `record`, which holds the defaults. Missing for a missing
// or empty file. A file of another size is Cut: it is read as far as it goes (a field that lies wholly or
// partly beyond a short file's end keeps its default; bytes beyond `size` are ignored). Damaged, with
// `record` untouched, when what it holds is no unit the client writes.
FileLoad ReadUnit(std::string_view path, void *record, std::size_t size, const std::vector<Field> &fields,
                  std::string &reason)
{
    std::string bytes;
    if (!ReadFileBytes(path, bytes) || bytes.empty())
        return FileLoad::Missing;
    std::size_t n = std::min(bytes.size(), size);
    FileCipher(bytes.data(), n); // only the bytes the file holds
    if (const char *why = Implausible(bytes.data(), n, fields)) {
        reason = std::string("it holds ") + why;
        return FileLoad::Damaged;
    }
    auto *out = static_cast<char *>(record);
    for (const Field &f : fields) {
        if (f.offset + f.size <= n)
            std::memcpy(out + f.offset, bytes.data() + f.offset, f.size);
        if (f.kind == Kind::Text)
            TerminateTextField(out + f.offset, f.size); // whole characters only
    }
    if (bytes.size() == size)
        return FileLoad::Whole;
    reason = "length " + std::to_string(bytes.size()) + " instead of " + std::to_string(size);
    return FileLoad::Cut;
}

// Loads a settings unit over `record` (the defaults): 0 for a whole file, else what loaded is written at
// once (a cut or damaged file moved aside first) and the result is the save's.
template <typename Save>
int LoadUnit(std::string_view path, void *record, std::size_t size, const std::vector<Field> &fields,
             Save save)
{
    std::string reason;
    FileLoad load = ReadUnit(path, record, size, fields, reason);
    return SettleLoad(load, path, reason, save);
}

int WriteUnit(std::string_view path, const void *record, std::size_t size)
{
    if (path.empty())
        return -1;
    std::string bytes(static_cast<const char *>(record), size);
    FileCipher(bytes.data(), bytes.size());
    return WriteFileAtomic(path, bytes.data(), bytes.size());
}

// Restores the invariants of the account list after a load: entries in use first, in their order, no
// account twice.
void NormaliseAccounts(SystemConfig &cfg)
{
    SavedAccount kept[10];
    std::memset(kept, 0, sizeof kept);
    int n = 0;
    for (const SavedAccount &a : cfg.accounts) {
        if (!a.account[0])
            continue;
        bool seen = false;
        for (int i = 0; i < n && !seen; ++i)
            seen = std::strcmp(kept[i].account, a.account) == 0;
        if (seen)
            continue;
        kept[n++] = a;
    }
    std::memcpy(cfg.accounts, kept, sizeof kept);
}

std::string DefaultRecordPath()
{
    return GetDocumentsPath() + kRecordFolder;
}

} // namespace

SystemConfig DefaultSystemConfig()
{
    SystemConfig cfg;
    std::memset(&cfg, 0, sizeof cfg);
    cfg.posX = -1;
    cfg.posY = -1;
    return cfg;
}

UserConfig DefaultUserConfig()
{
    UserConfig cfg;
    std::memset(&cfg, 0, sizeof cfg);
    cfg.msgQuit = 1;
    cfg.forground = 1;
    cfg.quit = 0;
    cfg.autoRecord = 0;
    SetTextField(cfg.pathRecord, DefaultRecordPath());
    cfg.msgUpdate = 1;
    return cfg;
}

CSettings::CSettings() : system(DefaultSystemConfig())
{
    // The recording folder is known once a subscriber's file is loaded.
    std::memset(&user, 0, sizeof user);
    user.msgQuit = 1;
    user.forground = 1;
    user.msgUpdate = 1;
}

int CSettings::LoadSystemConfig(std::string_view path)
{
    systemPath.assign(path);
    system = DefaultSystemConfig();
    int result = LoadUnit(path, &system, sizeof system, SystemFields(), [this] {
        NormaliseAccounts(system); // before a cut file's accounts are written
        return SaveSystemConfig();
    });
    NormaliseAccounts(system);
    return result;
}

int CSettings::SaveSystemConfig()
{
    return WriteUnit(systemPath, &system, sizeof system);
}

int CSettings::LoadUserConfig(std::string_view path)
{
    userPath.assign(path);
    user = DefaultUserConfig();
    return LoadUnit(path, &user, sizeof user, UserFields(), [this] {
        GetRecordPath(); // makes the folders of the recording folder in use
        return SaveUserConfig();
    });
}

int CSettings::SaveUserConfig()
{
    return WriteUnit(userPath, &user, sizeof user);
}

void CSettings::RemoveAccount(std::string_view account)
{
    for (int i = 0; i < 10; ++i) {
        if (FieldText(system.accounts[i].account) != account)
            continue;
        std::memmove(&system.accounts[i], &system.accounts[i + 1], (9 - i) * sizeof(SavedAccount));
        std::memset(&system.accounts[9], 0, sizeof(SavedAccount));
        return;
    }
}

void CSettings::AddAccount(std::string_view account, std::string_view password, bool remember, bool autoLogin)
{
    SavedAccount entry;
    std::memset(&entry, 0, sizeof entry);
    SetTextField(entry.account, account);
    entry.autoLogin = autoLogin ? 1 : 0;
    entry.remember = (remember || autoLogin) ? 1 : 0;
    if (entry.remember)
        SetTextField(entry.password, password);
    if (!entry.account[0])
        return;
    RemoveAccount(FieldText(entry.account));
    std::memmove(&system.accounts[1], &system.accounts[0], 9 * sizeof(SavedAccount));
    system.accounts[0] = entry;
}

void CSettings::GetAccounts(std::vector<SavedAccount> &list) const
{
    for (const SavedAccount &a : system.accounts) {
        if (!a.account[0])
            break;
        list.push_back(a);
    }
}

void CSettings::SetPos(std::string_view key, int32_t value)
{
    if (key == kPosX)
        system.posX = value;
    else if (key == kPosY)
        system.posY = value;
}

int32_t CSettings::GetPos(std::string_view key) const
{
    if (key == kPosX)
        return system.posX;
    if (key == kPosY)
        return system.posY;
    return 0;
}

namespace {

template <typename Settings> auto FlagOf(Settings &s, std::string_view key) -> decltype(&s.system.shortCut)
{
    if (key == kFlagShortCut)
        return &s.system.shortCut;
    if (key == kFlagAutoStart)
        return &s.system.autoStart;
    if (key == kFlagForceUpdate)
        return &s.system.forceUpdate;
    if (key == kFlagMsgQuit)
        return &s.user.msgQuit;
    if (key == kFlagMsgUpdate)
        return &s.user.msgUpdate;
    if (key == kFlagForground)
        return &s.user.forground;
    if (key == kFlagQuit)
        return &s.user.quit;
    if (key == kFlagAutoRecord)
        return &s.user.autoRecord;
    return nullptr;
}

} // namespace

void CSettings::SetFlag(uint8_t value, std::string_view key)
{
    if (uint8_t *flag = FlagOf(*this, key))
        *flag = value;
}

uint8_t CSettings::GetFlag(std::string_view key) const
{
    const uint8_t *flag = FlagOf(*this, key);
    return flag ? *flag : 0;
}

std::string CSettings::GetRecordPath() const
{
    std::string path(FieldText(user.pathRecord));
    if (path.empty() || path.front() != '/')
        path = DefaultRecordPath();
    if (path.back() != '/')
        path.push_back('/');
    MakeDirectories(path);
    return path;
}
