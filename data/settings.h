// The settings files: system.cfg (machine-wide: saved log-in accounts, window position, start-up flags)
// and userinfo.cfg (one subscriber's options), each one unit enciphered with the file cipher. The layouts
// are byte-exact with the files the client has always written (little-endian, GBK texts zero-terminated
// within their fields). Only the user-interface thread uses the settings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct SavedAccount
{
    char account[128];  // uid, mobile number or e-mail as typed; empty marks an unused entry
    char password[128]; // empty unless remember is 1
    uint8_t remember;   // 1 = remember the password
    uint8_t autoLogin;  // 1 = log in automatically at start (implies remember)
    uint8_t padding[2];
};

struct SystemConfig
{
    SavedAccount accounts[10]; // most recently used first, entries in use first, no name twice
    int32_t posX;              // left edge of the main window; -1 = not yet placed
    int32_t posY;              // top edge; -1 = not yet placed
    uint8_t shortCut;          // 1 once the desktop shortcut has been made
    uint8_t autoStart;         // 1 = start with the desktop session
    uint8_t forceUpdate;       // 1 = the next start runs the update dialog
    uint8_t padding;
};

struct UserConfig
{
    uint8_t msgQuit;      // 1 = closing while logged in asks whether to exit or hide
    uint8_t forground;    // 1 = keep the main window above the others
    uint8_t quit;         // when not asking: 1 = closing exits, 0 = hides to the tray
    uint8_t autoRecord;   // 1 = record every answered call
    char pathRecord[260]; // folder of call recordings, ending in "/"
    uint8_t msgUpdate;    // the update-notice option of the settings page
};

static_assert(sizeof(SavedAccount) == 260 && sizeof(SystemConfig) == 2612 && sizeof(UserConfig) == 265,
              "settings layouts are fixed by the files");

// The keys of CSettings::SetPos/GetPos (system.cfg's window position) and SetFlag/GetFlag, named as
// the files' fields.
inline constexpr std::string_view kPosX = "posX";
inline constexpr std::string_view kPosY = "posY";
inline constexpr std::string_view kFlagShortCut = "shortCut";       // system.cfg
inline constexpr std::string_view kFlagAutoStart = "autoStart";     // system.cfg
inline constexpr std::string_view kFlagForceUpdate = "forceUpdate"; // system.cfg
inline constexpr std::string_view kFlagMsgQuit = "msgQuit";         // userinfo.cfg
inline constexpr std::string_view kFlagMsgUpdate = "msgUpdate";     // userinfo.cfg
inline constexpr std::string_view kFlagForground = "forground";     // userinfo.cfg
inline constexpr std::string_view kFlagQuit = "quit";               // userinfo.cfg
inline constexpr std::string_view kFlagAutoRecord = "autoRecord";   // userinfo.cfg

class CSettings
{
  public:
    CSettings();

    // Remembers the path and loads the file; a missing or empty file gets the defaults, written at once
    // (the result is then the save's). A file of another size is read as far as it goes, one holding what
    // the client never writes gets the defaults; either is moved aside first (damaged_file.h) and what
    // loaded is written at once. 0, or -1 when that could not be written or the file not moved aside.
    int LoadSystemConfig(std::string_view path);
    int SaveSystemConfig();
    int LoadUserConfig(std::string_view path);
    int SaveUserConfig();

    // Removes the first entry whose account equals `account` byte for byte; the entries after it move up
    // and the last becomes all zero.
    void RemoveAccount(std::string_view account);
    // Puts a log-in first: any entry of the same account is removed, the others move down one place (the
    // tenth is dropped). A password is kept only when it is remembered; automatic log-in implies that.
    // Does not save.
    void AddAccount(std::string_view account, std::string_view password, bool remember, bool autoLogin);
    // Appends copies of the entries in use, in order.
    void GetAccounts(std::vector<SavedAccount> &list) const;

    // kPosX or kPosY; an unknown key is ignored by SetPos and gives 0 from GetPos.
    void SetPos(std::string_view key, int32_t value);
    int32_t GetPos(std::string_view key) const;
    // One of the kFlag... keys above, compared exactly; an unknown key is ignored by SetFlag and gives 0
    // from GetFlag. Setting a flag does not save.
    void SetFlag(uint8_t value, std::string_view key);
    uint8_t GetFlag(std::string_view key) const;

    // The recording folder, after creating every missing folder of it. A folder that is not an absolute
    // path here (such as one written by a Windows client) gives the default recording folder.
    std::string GetRecordPath() const;

    SystemConfig system;
    std::string systemPath;
    UserConfig user;
    std::string userPath;
};

// The defaults of the two files (the recording folder of UserConfig is created).
SystemConfig DefaultSystemConfig();
UserConfig DefaultUserConfig();

extern CSettings g_settings;
