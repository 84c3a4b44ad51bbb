/*
 * Checks how GBK names become initials and how a single character is looked up. A character may
 * stand in several rows of the table, which is sorted by syllable and then by tone, and the first
 * row that lists it decides. The last test works out that rule by a plain scan and holds the
 * lookup to it for each two-byte value with a lead byte from 0x80.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "data/gbk_text.h"
#include "data/pinyin.h"

namespace {

std::string Initials(const std::string &utf8)
{
    std::string out;
    EXPECT_TRUE(GetPinyinInitials(Utf8ToGbk(utf8), out));
    return out;
}

// The lookup rule itself, walked once over the table: the first row (in table order) that lists a
// character gives its answer.
std::map<std::pair<char, char>, char> FirstListings()
{
    std::map<std::pair<char, char>, char> first;
    std::size_t rows = 0;
    const PinyinRow *table = PinyinTable(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        // The characters follow each other in pairs of bytes up to the terminator. emplace leaves
        // an existing entry alone, so the earliest row wins.
        for (const char *p = table[r].chars; p[0] && p[1]; p += 2)
            first.emplace(std::make_pair(p[0], p[1]), table[r].syllable[0]);
    }
    return first;
}

} // namespace

TEST(Pinyin, ACharacterWithSeveralReadingsTakesTheFirstSyllable)
{
    // Read as both "chang" and "zhang"; "chang" sorts first.
    EXPECT_EQ(Initials("长"), "c");
    EXPECT_EQ(Initials("曾"), "c");
    EXPECT_EQ(Initials("单"), "c");
    EXPECT_EQ(Initials("Tom 张三"), "tom zs");
    EXPECT_EQ(Initials("李四-2"), "ls-2");
    EXPECT_EQ(Initials("欧阳娜娜"), "oynn");
    EXPECT_EQ(Initials("★"), ""); // a symbol the table does not list adds nothing
}

TEST(Pinyin, InitialsStopAtSixtyBytesOrALoneLeadByte)
{
    std::string out;
    EXPECT_TRUE(GetPinyinInitials(std::string(70, 'A'), out));
    EXPECT_EQ(out, std::string(60, 'a'));

    EXPECT_FALSE(GetPinyinInitials(Utf8ToGbk("张三") + "\xd5", out));
    // The lone lead byte makes the call return false, but the initials found before it are kept.
    EXPECT_EQ(out, "zs");

    std::string many;
    for (int i = 0; i < 40; ++i)
        many += Utf8ToGbk("张");
    EXPECT_TRUE(GetPinyinInitials(many, out));
    // The input is 80 bytes long and still gives all 40 letters: the limit of 60 applies to the
    // output.
    EXPECT_EQ(out, std::string(40, 'z'));
}

TEST(Pinyin, TheMapGivesTheAnswersOfTheTableScan)
{
    std::size_t rows = 0;
    const PinyinRow *table = PinyinTable(rows);
    ASSERT_GT(rows, 1000u);
    for (std::size_t r = 1; r < rows; ++r) {
        std::string a = table[r - 1].syllable, b = table[r].syllable;
        // The first-row rule gives the alphabetically first syllable only while this order holds.
        ASSERT_TRUE(a < b || (a == b && table[r - 1].tone < table[r].tone)) << a << " " << b;
    }
    const auto first = FirstListings();
    std::set<char> letters;
    std::size_t listed = 0;
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
        for (int trail = 0; trail <= 0xFF; ++trail) {
            const char ch[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            char fromMap = 0;
            bool inMap = FindPinyin(ch, fromMap);
            auto it = first.find({ch[0], ch[1]});
            ASSERT_EQ(inMap, it != first.end()) << lead << " " << trail;
            if (inMap) {
                ASSERT_EQ(fromMap, it->second);
            }
            if (inMap) {
                letters.insert(fromMap);
                ++listed;
            }
        }
    }
    EXPECT_GT(listed, 7000u);
    // No pinyin syllable begins with i, u or v, so such a letter would point to a damaged row.
    EXPECT_EQ(letters.count('i') + letters.count('u') + letters.count('v'), 0u);
}
