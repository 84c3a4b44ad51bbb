// Masking of secrets before a service exchange reaches a log file: the values of the query keys
// "password", "newpassword", "oldpassword", "pwd" and "verifyCode" (compared without regard to case)
// and the contents of the XML elements "password", "work-key" and "session-key" become "***".
#pragma once

#include <string>
#include <string_view>

// The address with the value of every secret query key masked.
std::string MaskQuerySecrets(std::string_view url);
// The text with the contents of every secret XML element masked.
std::string MaskXmlSecrets(std::string_view text);
