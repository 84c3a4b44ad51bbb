/*
 * Copies text byte by byte and turns chosen bytes into a percent sign and two upper-case hex
 * digits. QueryEncode lists the bytes it keeps, while FormEscape lists the few it escapes.
 */
#include "service/url_encode.h"

namespace {
const char kHex[] = "0123456789ABCDEF";

void AppendEscaped(std::string &out, unsigned char c)
{
    out += '%';
    // The high half comes first: "+" is hex 2B and gives "%2B".
    out += kHex[c >> 4];
    out += kHex[c & 15];
}
} // namespace

std::string QueryEncode(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (char ch : value) {
        // Bytes from 0x80 up may be negative as char; unsigned, they stay valid indexes into kHex.
        unsigned char c = static_cast<unsigned char>(ch);
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~' || c == '@' || c == ':';
        if (keep)
            out += ch;
        else
            AppendEscaped(out, c);
    }
    return out;
}

std::string FormEscape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        if (ch == '%' || ch == '&' || ch == '+')
            AppendEscaped(out, static_cast<unsigned char>(ch));
        else
            out += ch;
    }
    return out;
}
