// GBK text helpers. Text inside the program, its records and files is 8-bit GBK; these routines convert
// it at the edges (UTF-8 answers of the service, UTF-8 file-system names, display) and cut it to the
// fixed-size fields of the records without leaving half a character.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

// UTF-8 to GBK. A character GBK cannot hold, or a malformed UTF-8 sequence, becomes '?'.
std::string Utf8ToGbk(std::string_view utf8);
// The name the service requests use: the same conversion; an empty text for a null input.
std::string Utf8ToAnsi(const char *utf8);
// GBK to UTF-8. A byte sequence that is not GBK becomes '?'.
std::string GbkToUtf8(std::string_view gbk);

// True when the byte opens a two-byte GBK character.
inline bool IsGbkLead(unsigned char c)
{
    return c >= 0x80;
}

// The longest prefix of `text` of at most `maxBytes` bytes that ends on a character boundary.
std::string_view CutGbk(std::string_view text, std::size_t maxBytes);

// Writes `text` into a fixed field of `size` bytes: cut to size - 1 bytes on a character boundary,
// zero-terminated, every unused byte zero.
void SetTextField(char *field, std::size_t size, std::string_view text);
template <std::size_t N> void SetTextField(char (&field)[N], std::string_view text)
{
    SetTextField(field, N, text);
}

// Makes a field read from a file a well-formed text: terminated within the field, no half character
// before the terminator, every byte after it zero.
void TerminateTextField(char *field, std::size_t size);
template <std::size_t N> void TerminateTextField(char (&field)[N])
{
    TerminateTextField(field, N);
}

// The text held in a field (up to its terminator, never beyond the field).
inline std::string_view FieldText(const char *field, std::size_t size)
{
    const void *end = std::memchr(field, 0, size);
    return {field, end ? static_cast<std::size_t>(static_cast<const char *>(end) - field) : size};
}
template <std::size_t N> std::string_view FieldText(const char (&field)[N])
{
    return FieldText(field, N);
}
