// Small stateless routines shared by the service requests and the windows: classifying what the user
// typed, the client's identity and facts about the machine for the sign-on, and shortcut files. Texts
// are GBK unless said otherwise; every routine may run on any thread.
#pragma once

#include <string>
#include <string_view>

// "mobile", "uid" or "email": any non-digit gives "email"; an all-digit text (the empty one too) is
// "mobile" for 11 digits 1[3-9]... or 12 digits 01[3-9]..., otherwise "uid".
const char *GetAccountType(std::string_view text);
// "mobile", "fixphone" or "unknown": the same test, "unknown" where GetAccountType gives "email".
const char *GetNumberType(std::string_view text);
// "number", "kuaipin", "name" or "unknown". Upper-cases the ASCII letters of `buffer`, then cuts it to
// the leading run of its first byte's class (digits, letters A-Z, bytes of 0x80 and above).
const char *GetSearchType(std::string &buffer);

// The address of the first network adapter with a hardware address, "%02X-%02X-%02X-%02X-%02X-%02X";
// "UnKnown" when there is none.
std::string GetMacAddress();
// "%s-%d" of GetMacAddress and the process id.
std::string MakeClientId();

// The operating system's name (PRETTY_NAME of os-release, at most 99 characters), or empty.
std::string GetOsName();
// The default web browser's program name, lower-cased; "Unknown-Browser" when it cannot be found.
std::string GetBrowserName();
// The program name in a browser's start command: the command lower-cased, the text before its first
// ".exe" (or, for a command without ".exe", its first word), of that the part after the last folder
// separator ("\" or "/"); "Unknown-Browser" when no separator comes before it.
std::string ParseBrowserCommand(std::string_view command);

// Writes a start-menu entry file at `linkPath` (GBK) that starts `targetPath` (GBK); its shown name is
// the file name without its extension. False when the file cannot be written.
bool CreateShortcut(std::string_view linkPath, std::string_view targetPath);
