// MD5 digest (RFC 1321) as lower-case hexadecimal text, as the service and the SIP registration expect.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Writes the 32 lower-case hexadecimal digits of the digest and a terminating zero into `out`.
void Md5Hex(const void *bytes, std::size_t length, char out[33]);
std::string Md5Hex(std::string_view text);
