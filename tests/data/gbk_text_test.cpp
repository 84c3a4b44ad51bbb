/*
 * Checks the helpers that convert names between UTF-8 and GBK and fit them into fixed char fields.
 * Expected GBK text is spelled out in hex escapes, so no result is measured against the conversion
 * itself. The cutting and terminating cases rest on a Chinese character taking two bytes in GBK,
 * which must stay together or go together.
 */
#include <gtest/gtest.h>

#include "data/gbk_text.h"

TEST(GbkText, ConvertsBetweenUtf8AndGbk)
{
    EXPECT_EQ(Utf8ToGbk("张三"), "\xd5\xc5\xc8\xfd");
    EXPECT_EQ(Utf8ToGbk("帕洛网络电话"), "\xc5\xc1\xc2\xe5\xcd\xf8\xc2\xe7\xb5\xe7\xbb\xb0");
    EXPECT_EQ(GbkToUtf8("\xd5\xc5\xc8\xfd"), "张三");
    EXPECT_EQ(Utf8ToGbk("abc 123"), "abc 123");
    EXPECT_EQ(Utf8ToAnsi(nullptr), "");
}

TEST(GbkText, UnconvertibleCharactersBecomeQuestionMarks)
{
    // A character outside GBK, malformed UTF-8 and a cut-off sequence each give one '?', never an empty text.
    EXPECT_EQ(Utf8ToGbk("a\xF0\x9F\x98\x80z"), "a?z");
    EXPECT_EQ(Utf8ToGbk("a\xFFz"), "a?z");
    EXPECT_EQ(Utf8ToGbk("张\xE4\xB8"), "\xd5\xc5?");
    EXPECT_EQ(GbkToUtf8("a\xd5"), "a?");
    // A space is no valid trail byte, so the lead byte alone is replaced and the space survives.
    EXPECT_EQ(GbkToUtf8("\xd5\x20z"), "? z");
}

TEST(GbkText, CuttingNeverSplitsACharacter)
{
    const std::string name = "ab\xd5\xc5\xc8\xfd"; // ab张三
    EXPECT_EQ(CutGbk(name, 6), name);
    // Byte 5 would be half of the second character, so the cut falls back to 4 bytes.
    EXPECT_EQ(CutGbk(name, 5), "ab\xd5\xc5");
    EXPECT_EQ(CutGbk(name, 3), "ab");
    EXPECT_EQ(CutGbk(name, 0), "");

    char field[6];
    // The filler shows that the unused rest of the field is zeroed, not merely terminated.
    std::memset(field, 'x', sizeof field);
    SetTextField(field, name); // room for 5 bytes: "ab" and one character
    EXPECT_EQ(std::string(field, 6), std::string("ab\xd5\xc5\0\0", 6));
    SetTextField(field, "a");
    EXPECT_EQ(std::string(field, 6), std::string("a\0\0\0\0\0", 6));
}

TEST(GbkText, FieldsReadFromFilesAreTerminatedWithinThem)
{
    char full[4] = {'a', 'b', 'c', 'd'};
    TerminateTextField(full);
    EXPECT_EQ(std::string(full, 4), std::string("abc\0", 4));

    char half[4] = {'a', 'b', '\xd5', '\xc5'}; // the terminator would split the character
    TerminateTextField(half);
    EXPECT_EQ(std::string(half, 4), std::string("ab\0\0", 4));

    char junk[6] = {'a', '\0', 'x', 'y', 'z', 'w'};
    TerminateTextField(junk);
    EXPECT_EQ(std::string(junk, 6), std::string("a\0\0\0\0\0", 6));
    EXPECT_EQ(FieldText(junk), "a");
}
