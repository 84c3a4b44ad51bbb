#include "data/settings.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "data/file_cipher.h"
#include "data/file_store.h"
#include "data/folders.h"
#include "data/gbk_text.h"

CSettings g_settings;

namespace {

enum class Kind
{
    Value,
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
        f.push_back({base + offsetof(SavedAccount, remember), 1, Kind::Value});
        f.push_back({base + offsetof(SavedAccount, autoLogin), 1, Kind::Value});
        f.push_back({base + offsetof(SavedAccount, padding), 2, Kind::Padding});
    }
    f.push_back({offsetof(SystemConfig, posX), 4, Kind::Value});
    f.push_back({offsetof(SystemConfig, posY), 4, Kind::Value});
    f.push_back({offsetof(SystemConfig, shortCut), 1, Kind::Value});
    f.push_back({offsetof(SystemConfig, autoStart), 1, Kind::Value});
    f.push_back({offsetof(SystemConfig, forceUpdate), 1, Kind::Value});
    f.push_back({offsetof(SystemConfig, padding), 1, Kind::Padding});
    return f;
}

std::vector<Field> UserFields()
{
    return {
        {offsetof(UserConfig, msgQuit), 1, Kind::Value},
        {offsetof(UserConfig, forground), 1, Kind::Value},
        {offsetof(UserConfig, quit), 1, Kind::Value},
        {offsetof(UserConfig, autoRecord), 1, Kind::Value},
        {offsetof(UserConfig, pathRecord), 260, Kind::Text},
        {offsetof(UserConfig, msgUpdate), 1, Kind::Value},
    };
}

// Reads one settings unit of `size` bytes over `record`, which holds the defaults. Only the bytes the file
// holds are deciphered: a field that lies wholly or partly beyond the end of a short file keeps its
// default. Text fields are made well-formed, padding zero. False for a missing or empty file.
bool ReadUnit(std::string_view path, void *record, std::size_t size, const std::vector<Field> &fields)
{
    std::string bytes;
    if (!ReadFileBytes(path, bytes) || bytes.empty())
        return false;
    std::size_t n = std::min(bytes.size(), size);
    FileCipher(bytes.data(), n);
    auto *out = static_cast<char *>(record);
    for (const Field &f : fields) {
        if (f.kind == Kind::Padding) {
            std::memset(out + f.offset, 0, f.size);
            continue;
        }
        if (f.offset + f.size <= n)
            std::memcpy(out + f.offset, bytes.data() + f.offset, f.size);
        if (f.kind == Kind::Text)
            TerminateTextField(out + f.offset, f.size);
    }
    return true;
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
    SystemConfig cfg = DefaultSystemConfig();
    if (!ReadUnit(path, &cfg, sizeof cfg, SystemFields())) {
        system = cfg;
        return SaveSystemConfig();
    }
    NormaliseAccounts(cfg);
    system = cfg;
    return 0;
}

int CSettings::SaveSystemConfig()
{
    return WriteUnit(systemPath, &system, sizeof system);
}

int CSettings::LoadUserConfig(std::string_view path)
{
    userPath.assign(path);
    UserConfig cfg = DefaultUserConfig();
    if (!ReadUnit(path, &cfg, sizeof cfg, UserFields())) {
        MakeDirectories(FieldText(cfg.pathRecord));
        user = cfg;
        return SaveUserConfig();
    }
    user = cfg;
    return 0;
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
    if (key == "posX")
        system.posX = value;
    else if (key == "posY")
        system.posY = value;
}

int32_t CSettings::GetPos(std::string_view key) const
{
    if (key == "posX")
        return system.posX;
    if (key == "posY")
        return system.posY;
    return 0;
}

namespace {

template <typename Settings> auto FlagOf(Settings &s, std::string_view key) -> decltype(&s.system.shortCut)
{
    if (key == "shortCut")
        return &s.system.shortCut;
    if (key == "autoStart")
        return &s.system.autoStart;
    if (key == "forceUpdate")
        return &s.system.forceUpdate;
    if (key == "msgQuit")
        return &s.user.msgQuit;
    if (key == "msgUpdate")
        return &s.user.msgUpdate;
    if (key == "forground")
        return &s.user.forground;
    if (key == "quit")
        return &s.user.quit;
    if (key == "autoRecord")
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
