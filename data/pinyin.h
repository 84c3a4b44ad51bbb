// Pinyin initials of GBK names, for searching the contacts by initials.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// One row of the readings table: the characters (GBK, two bytes each) read as `syllable` in `tone`.
struct PinyinRow
{
    const char *syllable; // lower-case letters, at most 6
    int tone;             // 1-4, 5 the neutral tone
    const char *chars;
};

// The table, sorted by syllable, then tone.
const PinyinRow *PinyinTable(std::size_t &rows);

// The lower-case initial of the two-byte GBK character at `ch` into `out`: the first letter of the first
// row (in table order) that lists it, so a character with several readings takes the alphabetically
// first. False, `out` untouched, for a character the table does not list.
bool FindPinyin(const char *ch, char &out);

// The initials of `text` into `out` (at most 60 bytes): ASCII bytes copied lower-cased, each GBK
// character replaced by its initial (or nothing). False when the text ends in a lone lead byte; `out`
// then holds the initials before it.
bool GetPinyinInitials(std::string_view text, std::string &out);
