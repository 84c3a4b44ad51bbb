// The character set the client runs with. Its texts are Chinese, and the X window titles that window
// managers, task bars and desktop tools read (WM_NAME) are written in the locale's encoding: a process
// started without a UTF-8 locale (C or POSIX, as from a bare shell or a service manager) would publish its
// title as unreadable bytes. Such a process takes C.UTF-8 for its character type before Qt starts.
#pragma once

#include <string>

// Called first thing, before the application object is made. Returns the locale taken, or empty where the
// process already had a UTF-8 one (or no UTF-8 locale is installed).
std::string EnsureUtf8Locale();
