/*
 * Checks the helpers that sort typed text into accounts, numbers and searches, find the default
 * browser, write desktop shortcuts and describe the machine. The classifying tests are plain
 * tables of input and result; those that touch files run in a temporary home, with the XDG
 * variables pointed into it.
 */
#include "temp_home.h"

#include <regex>
#include <unistd.h>

#include "data/folders.h"
#include "data/gbk_text.h"
#include "data/shared_routines.h"

TEST(SharedRoutines, AccountAndNumberTypes)
{
    struct Case
    {
        const char *text, *account, *number;
    };
    // One leading 0 before a mobile number is accepted, so 013800000000 is still mobile, while ten
    // digits or a 12 prefix are not. Text with no character other than digits, even the empty
    // text, counts as uid and fixphone; the "+" of +8613800000000 is enough to make it an email.
    const Case cases[] = {
        {"13800000000", "mobile", "mobile"},    {"12000000000", "uid", "fixphone"},
        {"013800000000", "mobile", "mobile"},   {"10000", "uid", "fixphone"},
        {"a@b.cn", "email", "unknown"},         {"", "uid", "fixphone"},
        {"075512345678", "uid", "fixphone"},    {"008675512345678", "uid", "fixphone"},
        {"+8613800000000", "email", "unknown"}, {"19912345678", "mobile", "mobile"},
        {"1380000000", "uid", "fixphone"},      {"012800000000", "uid", "fixphone"},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(GetAccountType(c.text), c.account) << c.text;
        EXPECT_STREQ(GetNumberType(c.text), c.number) << c.text;
    }
}

TEST(SharedRoutines, SearchTypeCutsTheBuffer)
{
    const std::string zhangsan = Utf8ToGbk("张三");
    struct Case
    {
        std::string in;
        const char *type;
        std::string out;
    };
    // The buffer is changed as well as classified: "zs12" is cut at the first digit and raised to
    // "ZS", "139x" is cut at the first letter. Text of unknown type is not cut but still raised.
    const Case cases[] = {
        {"zs12", "kuaipin", "ZS"}, {"139x", "number", "139"}, {zhangsan + "12", "name", zhangsan},
        {"", "unknown", ""},       {"-1", "unknown", "-1"},   {"-ab", "unknown", "-AB"},
    };
    for (const Case &c : cases) {
        std::string buf = c.in;
        EXPECT_STREQ(GetSearchType(buf), c.type) << c.in;
        EXPECT_EQ(buf, c.out);
    }
}

TEST(SharedRoutines, BrowserProgramFromItsCommand)
{
    EXPECT_EQ(ParseBrowserCommand(R"("C:\Program Files\Internet Explorer\IEXPLORE.EXE" -nohome)"),
              "iexplore");
    // Without a folder before the program name the command is not recognised.
    EXPECT_EQ(ParseBrowserCommand("iexplore.exe -nohome"), "Unknown-Browser");
    EXPECT_EQ(ParseBrowserCommand("/usr/lib/firefox-esr/firefox-esr %u"), "firefox-esr");
    EXPECT_EQ(ParseBrowserCommand(R"("/opt/My Browser/browser" %U)"), "browser");
    EXPECT_EQ(ParseBrowserCommand(""), "Unknown-Browser");
}

using SharedRoutinesHome = TempHome;

TEST_F(SharedRoutinesHome, DefaultBrowserFromTheDesktopAssociations)
{
    setenv("XDG_CONFIG_HOME", (m_root + "/cfg").c_str(), 1);
    setenv("XDG_DATA_HOME", (m_root + "/share").c_str(), 1);
    // Points at a folder that does not exist, so that browsers installed on the machine cannot
    // answer.
    setenv("XDG_DATA_DIRS", (m_root + "/none").c_str(), 1);
    EXPECT_EQ(GetBrowserName(), "Unknown-Browser");
    MakeDirectories(m_root + "/cfg/");
    MakeDirectories(m_root + "/share/applications/");
    WriteAll(m_root + "/cfg/mimeapps.list", "[Default Applications]\nx-scheme-handler/http=web.desktop;\n");
    WriteAll(m_root + "/share/applications/web.desktop",
             "[Desktop Entry]\nName=Web\nExec=/usr/lib/Chromium/Chromium --flag %U\n");
    EXPECT_EQ(GetBrowserName(), "chromium");
    // TearDown resets XDG_CONFIG_HOME but not these two, which would leak into later tests.
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_DATA_DIRS");
}

TEST_F(SharedRoutinesHome, ShortcutStartsTheProgram)
{
    std::string link = m_root + "/Desktop/" + Utf8ToGbk("帕洛网络电话") + ".desktop";
    ASSERT_TRUE(CreateShortcut(link, "/opt/pl phone/pl"));
    // The path was passed in GBK and the file is found under its UTF-8 name, in a Desktop folder
    // that the call had to create.
    std::string text = ReadAll(m_root + "/Desktop/帕洛网络电话.desktop");
    EXPECT_EQ(text, "[Desktop Entry]\nType=Application\nName=帕洛网络电话\nExec=\"/opt/pl phone/pl\"\n");
    EXPECT_EQ(Mode(m_root + "/Desktop/帕洛网络电话.desktop"), 0700u);

    // Reserved characters of a quoted argument, escaped twice (string value, then argument).
    ASSERT_TRUE(CreateShortcut(m_root + "/s.desktop", R"(/opt/a$b "c"\d%/pl)"));
    // A "$" becomes \$ for the argument and then \\$ for the string value; a single backslash ends
    // up as four. The "%" is doubled, as it would otherwise start a field code.
    EXPECT_NE(ReadAll(m_root + "/s.desktop").find(R"(Exec="/opt/a\\$b \\"c\\"\\\\d%%/pl")"),
              std::string::npos)
        << ReadAll(m_root + "/s.desktop");
    EXPECT_FALSE(CreateShortcut(m_root + "/t.desktop", "/opt/a\nb"));
}

TEST(SharedRoutines, MachineFacts)
{
    std::regex mac("UnKnown|[0-9A-F]{2}(-[0-9A-F]{2}){5}");
    EXPECT_TRUE(std::regex_match(GetMacAddress(), mac)) << GetMacAddress();
    EXPECT_EQ(MakeClientId(), GetMacAddress() + "-" + std::to_string(getpid()));
    EXPECT_LE(GetOsName().size(), 99u);
}
