/*
 * Runs the global logger in a temporary home and reads back the files it leaves. After Init has
 * fixed the folder and the name of the main log, Write appends stamped lines to that log, while
 * WriteFile and WriteRequestLog put one text into a named file beside it. Request logs have their
 * secrets masked, and the masking of query strings and XML is also checked by itself. The logger
 * object outlives a single test, so the fixture calls Init again for each one.
 */
#include "temp_home.h"

#include <regex>
#include <thread>
#include <vector>

#include "data/folders.h"
#include "data/log_mask.h"
#include "data/logger.h"

class Logger : public TempHome
{
  protected:
    void SetUp() override
    {
        TempHome::SetUp();
        g_logger.Init(kLogFolder, "pl");
        m_log = m_docs + "My Parlo/Parlo/log/pl.log";
    }
    std::string m_log;
};

TEST_F(Logger, LinesCarryTheTimePrefix)
{
    EXPECT_EQ(g_logger.MainLogPath(), m_log);
    EXPECT_TRUE(IsDirectory(m_docs + "My Parlo/Parlo/log"));
    g_logger.Write("QVPhone==>SP_register, ret=%d", -1);
    // The percent sign comes in through an argument, so it is printed and not read as a format.
    g_logger.Write("%s", "100% sure");
    std::string text = ReadAll(m_log);
    std::regex line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] QVPhone==>SP_register, ret=-1\n)"
                    R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] 100% sure\n)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    EXPECT_EQ(Mode(m_log), 0600u);
}

TEST_F(Logger, ALogPastOneMebibyteStartsAfresh)
{
    WriteAll(m_log, std::string(1048576, 'x'));
    g_logger.Write("kept");
    std::string text = ReadAll(m_log);
    // A log of exactly 1048576 bytes is not yet past the limit and is appended to. The prefix
    // takes 22 bytes (19 for date and time, two brackets, a space) and "kept" with its newline 5.
    EXPECT_EQ(text.size(), 1048576u + 22 + 5);
    EXPECT_EQ(text.substr(1048576 + 22), "kept\n");

    WriteAll(m_log, std::string(1048577, 'x'));
    g_logger.Write("fresh");
    text = ReadAll(m_log);
    // One byte more and the old text is dropped before the line is written, which leaves 22 + 6
    // bytes.
    EXPECT_EQ(text.size(), 22u + 6);
    EXPECT_EQ(text.substr(22), "fresh\n");
}

TEST_F(Logger, NothingIsWrittenBeforeInitOrIntoAMissingFolder)
{
    g_logger.Close();
    g_logger.Write("lost");
    g_logger.WriteFile("Balance.log", "lost");
    EXPECT_FALSE(Exists(m_log));
    EXPECT_FALSE(Exists(m_docs + "My Parlo/Parlo/log/Balance.log"));

    // An unwritable folder: the caller goes on.
    g_logger.Init(kLogFolder, "pl");
    // A plain file stands where the documents folder should be, so no log folder can be made below
    // it.
    WriteAll(m_root + "/blocker", "x");
    setenv("XDG_DOCUMENTS_DIR", (m_root + "/blocker").c_str(), 1);
    g_logger.Init(kLogFolder, "pl");
    g_logger.Write("nowhere");
    g_logger.WriteFile("x.log", "nowhere");
}

TEST_F(Logger, WriteFileReplacesTheFileWithTheTextAsGiven)
{
    const std::string path = m_docs + "My Parlo/Parlo/log/Balance.log";
    g_logger.WriteFile("Balance.log", "first %s %d");
    // The text is not a format string: %s and %d reach the file unchanged. The stamp has a line of
    // its own here, unlike in Write.
    g_logger.WriteFile("Balance.log", "second %s %d");
    std::string text = ReadAll(path);
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]\nsecond %s %d)")))
        << text;
    // A name that would leave the log folder is refused.
    g_logger.WriteFile("../escape.log", "x");
    EXPECT_FALSE(Exists(m_docs + "My Parlo/Parlo/escape.log"));
}

TEST_F(Logger, RequestLogsMaskEverySecret)
{
    g_logger.WriteRequestLog(
        "ChangePassword", 0,
        "http://127.0.0.1:8080/minisvr/service/"
        "changepwd.action?uid=10086&oldpassword=old%26pw&newpassword=new"
        "&Pwd=x&verifyCode=1234&password=&passwords=keep",
        "xml=<?xml version=\"1.0\"?><root><password>ABCDEF</password><passwords>keep</passwords></root>",
        "<root><work-key>0123456789ABCDEF</work-key><session-key "
        "a=\"1\">s3cr3t</session-key><key>k</key></root>");
    std::string text = ReadAll(m_docs + "My Parlo/Parlo/log/ChangePassword.log");
    // The first line holds the changing time stamp, so the comparison starts after it.
    std::size_t nl = text.find('\n');
    ASSERT_NE(nl, std::string::npos);
    // Names are matched whole and without regard to case: Pwd is masked, passwords is kept. The
    // escaped %26 does not end a value, so nothing of the old password is left over.
    EXPECT_EQ(text.substr(nl + 1),
              "nRet=0, http://127.0.0.1:8080/minisvr/service/changepwd.action?uid=10086&oldpassword=***"
              "&newpassword=***&Pwd=***&verifyCode=***&password=***&passwords=keep\n\n"
              "[SendData]\n"
              "xml=<?xml version=\"1.0\"?><root><password>***</password><passwords>keep</passwords></root>\n"
              "[RecvData]\n"
              "<root><work-key>***</work-key><session-key a=\"1\">***</session-key><key>k</key></root>");
}

TEST(LogMask, EdgeCases)
{
    EXPECT_EQ(MaskQuerySecrets("http://h/p"), "http://h/p");
    EXPECT_EQ(MaskQuerySecrets("http://h/p?pwd"), "http://h/p?pwd");
    // A masked value ends at the fragment, and the empty pair between the two ampersands is kept.
    EXPECT_EQ(MaskQuerySecrets("http://h/p?a=1&&pwd=2#frag"), "http://h/p?a=1&&pwd=***#frag");
    // An element closed in its own tag has nothing to mask; one that is never closed is masked to
    // the end of the text.
    EXPECT_EQ(MaskXmlSecrets("<password/><password>x"), "<password/><password>***");
    EXPECT_EQ(MaskXmlSecrets("<password>x<b>y</b></password>"), "<password>***</password>");
    EXPECT_EQ(MaskXmlSecrets("<password"), "<password");
}

TEST_F(Logger, ThreadsWriteWholeLines)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                g_logger.Write("thread %d line %d", t, i);
        });
    }
    for (auto &th : threads)
        th.join();
    std::string text = ReadAll(m_log);
    std::size_t lines = 0;
    std::regex line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] thread \d line \d+)");
    for (std::size_t pos = 0, nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1, ++lines)
        EXPECT_TRUE(std::regex_match(text.substr(pos, nl - pos), line));
    // Four threads with 50 lines each. Mixed lines would fail the pattern above, and lost ones
    // would lower this count.
    EXPECT_EQ(lines, 200u);
}
