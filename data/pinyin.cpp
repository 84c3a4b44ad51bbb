/*
 * Reduces GBK text to initials by direct lookup. The rows are scanned once, on first use, into an
 * array with one letter per two-byte code; GetPinyinInitials then walks the text and asks
 * FindPinyin about each two-byte character.
 */
#include "data/pinyin.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

const PinyinRow kRows[] = {
#include "data/pinyin_table.inc"
};

// Index of a two-byte GBK code: lead 0x80-0xFF, trail 0x00-0xFF.
constexpr std::size_t kLeads = 128;

// The answer of the first listing for every code, computed once from the table, so that a lookup does
// not scan the rows.
class InitialMap
{
  public:
    InitialMap()
    {
        m_letter.fill(0);
        for (const PinyinRow &row : kRows) {
            for (const char *p = row.chars; p[0] && p[1]; p += 2) {
                char &slot = m_letter[Index(p)];
                // Zero means not listed yet, so the earliest row wins and later readings are
                // ignored.
                if (!slot)
                    slot = row.syllable[0];
            }
        }
    }
    char Letter(const char *ch) const { return m_letter[Index(ch)]; }

  private:
    static std::size_t Index(const char *ch)
    {
        auto lead = static_cast<uint8_t>(ch[0]);
        auto trail = static_cast<uint8_t>(ch[1]);
        // Lead 0xB0 with trail 0xA1 gives 48 * 256 + 161 = 12449; the largest index is 32767.
        return (lead & 0x7F) * 256u + trail;
    }
    std::array<char, kLeads * 256> m_letter;
};

const InitialMap &Map()
{
    // A local static is built once, even when several threads arrive together.
    static const InitialMap map;
    return map;
}

} // namespace

const PinyinRow *PinyinTable(std::size_t &rows)
{
    rows = sizeof kRows / sizeof kRows[0];
    return kRows;
}

bool FindPinyin(const char *ch, char &out)
{
    // Index drops the top bit, so without this test 0x41 would share the slots of lead 0xC1.
    if (static_cast<uint8_t>(ch[0]) < 0x80)
        return false;
    char letter = Map().Letter(ch);
    if (!letter)
        return false;
    out = letter;
    return true;
}

bool GetPinyinInitials(std::string_view text, std::string &out)
{
    constexpr std::size_t kMax = 60;
    out.clear();
    std::size_t i = 0;
    while (i < text.size() && out.size() < kMax) {
        auto c = static_cast<uint8_t>(text[i]);
        if (c == 0)
            break;
        if (c < 0x80) {
            out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
            ++i;
            continue;
        }
        if (i + 1 >= text.size() || text[i + 1] == '\0')
            return false;
        char letter;
        if (FindPinyin(text.data() + i, letter))
            out.push_back(letter);
        // A character without a listing adds nothing but is still skipped as two bytes.
        i += 2;
    }
    return true;
}
