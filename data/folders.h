// The data folders under the user's documents folder, and the routines that find the desktop's special
// folders and create missing folders.
//
// Paths are GBK text like every other text of the program and end in "/" when they name a folder. Pass
// a path through FsName before handing it to the operating system, whose names are UTF-8.
#pragma once

#include <string>
#include <string_view>

// The data folder relative to the documents folder, and its sub-folders.
inline constexpr const char *kDataFolder = "My Parlo/Parlo/";
inline constexpr const char *kLogFolder = "My Parlo/Parlo/log/";
inline constexpr const char *kRecordFolder = "My Parlo/Parlo/record/";
inline constexpr const char *kTempFolder = "My Parlo/Parlo/temp/";

// The user's documents folder followed by "/": the environment's XDG_DOCUMENTS_DIR when it names an
// absolute folder (tests move every data file this way), else the documents entry of the user's
// user-dirs.dirs, else $HOME/Documents; a folder whose name GBK cannot hold is passed over. "/" alone
// when no home folder is known.
std::string GetDocumentsPath();
// The desktop folder (XDG_DESKTOP_DIR, else $HOME/Desktop) followed by "/"; empty without a home.
std::string GetDesktopPath();
// The folder of programs started with the session ($XDG_CONFIG_HOME/autostart/, else
// $HOME/.config/autostart/); empty without a home.
std::string GetStartupPath();
// The running program's file name into `name` and its folder, ending in "/", into `folder`; both
// untouched when the program's path cannot be had.
void SplitModulePath(std::string &name, std::string &folder);
// The documents folder + `relative`, after MakeDirectories on it.
std::string GetDataPath(std::string_view relative);
// The subscriber's folder, data folder + uid + "/", created. A uid that is not all digits (or empty)
// never becomes a folder name: the result is empty and the reason is logged.
std::string GetSubscriberPath(std::string_view uid);
// True for a uid that may name a folder: one or more decimal digits, nothing else.
bool IsFolderSafeUid(std::string_view uid);

// The path exists and is a folder.
bool IsDirectory(std::string_view path);
// Creates every missing folder of `path` up to its last "/" (mode 0700); the part after the last "/" is
// not created. Failures are ignored and the walk goes on.
void MakeDirectories(std::string_view path);

// The file-system (UTF-8) name of a GBK path.
std::string FsName(std::string_view gbkPath);
