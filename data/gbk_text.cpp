#include "data/gbk_text.h"

#include <cerrno>
#include <iconv.h>

namespace {

// One conversion descriptor per thread and direction; iconv descriptors are not shareable.
class Converter
{
  public:
    Converter(const char *to, const char *from) : m_cd(iconv_open(to, from)) {}
    ~Converter()
    {
        if (m_cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(m_cd);
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    // Converts `in`; `skip` gives the length of the unconvertible unit at its start, replaced by '?'.
    template <typename Skip> std::string Run(std::string_view in, Skip skip)
    {
        std::string out;
        if (m_cd == reinterpret_cast<iconv_t>(-1)) {
            out.assign(in);
            return out;
        }
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        out.reserve(in.size() * 3 / 2 + 4);
        char buf[1024];
        char *src = const_cast<char *>(in.data());
        std::size_t left = in.size();
        while (left > 0) {
            char *dst = buf;
            std::size_t room = sizeof buf;
            std::size_t rc = iconv(m_cd, &src, &left, &dst, &room);
            out.append(buf, dst - buf);
            if (rc != static_cast<std::size_t>(-1))
                break;
            if (errno == E2BIG)
                continue;
            // EILSEQ or EINVAL: one unit that cannot be converted (or is cut off at the end).
            std::size_t n = skip(reinterpret_cast<const unsigned char *>(src), left);
            src += n;
            left -= n;
            out.push_back('?');
            iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        }
        return out;
    }

  private:
    iconv_t m_cd;
};

std::size_t Utf8UnitLength(const unsigned char *p, std::size_t left)
{
    std::size_t n = 1;
    if (p[0] >= 0xF0)
        n = 4;
    else if (p[0] >= 0xE0)
        n = 3;
    else if (p[0] >= 0xC0)
        n = 2;
    // Only a well-formed continuation counts as part of the unit.
    std::size_t i = 1;
    while (i < n && i < left && (p[i] & 0xC0) == 0x80)
        ++i;
    return i;
}

std::size_t GbkUnitLength(const unsigned char *p, std::size_t left)
{
    return (IsGbkLead(p[0]) && left >= 2 && p[1] >= 0x40 && p[1] != 0x7F && p[1] != 0xFF) ? 2 : 1;
}

} // namespace

std::string Utf8ToGbk(std::string_view utf8)
{
    thread_local Converter conv("GBK", "UTF-8");
    return conv.Run(utf8, Utf8UnitLength);
}

std::string Utf8ToAnsi(const char *utf8)
{
    return utf8 ? Utf8ToGbk(utf8) : std::string();
}

std::string GbkToUtf8(std::string_view gbk)
{
    thread_local Converter conv("UTF-8", "GBK");
    return conv.Run(gbk, GbkUnitLength);
}

std::string_view CutGbk(std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    std::size_t i = 0;
    while (i < maxBytes) {
        std::size_t n = IsGbkLead(static_cast<unsigned char>(text[i])) ? 2 : 1;
        if (i + n > maxBytes)
            break;
        i += n;
    }
    return text.substr(0, i);
}

void SetTextField(char *field, std::size_t size, std::string_view text)
{
    if (size == 0)
        return;
    // A text never holds its own terminator inside a field.
    std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos)
        text = text.substr(0, nul);
    std::string_view cut = CutGbk(text, size - 1);
    std::memcpy(field, cut.data(), cut.size());
    std::memset(field + cut.size(), 0, size - cut.size());
}

void TerminateTextField(char *field, std::size_t size)
{
    if (size == 0)
        return;
    std::size_t len = FieldText(field, size - 1).size();
    // Walk the characters: a lead byte whose trail byte is the terminator is a half character.
    std::size_t i = 0;
    while (i < len) {
        std::size_t n = IsGbkLead(static_cast<unsigned char>(field[i])) ? 2 : 1;
        if (i + n > len)
            break;
        i += n;
    }
    std::memset(field + i, 0, size - i);
}
