/*
 * Runs the action log against a file in the fixture's documents folder and a clock that stands
 * still until a test moves it. Records go in through Record, come out through Records or
 * TakeForUpload, and reach the disk through Save, which takes no path and writes to the one given
 * to Load. Where the stored form matters, a second log loads the same file, so what it holds comes
 * from the disk alone.
 */
#include "temp_home.h"

#include <ctime>
#include <thread>

#include "data/action_log.h"
#include "data/damaged_file.h"
#include "data/file_cipher.h"

namespace {

std::string Hex(const std::string &bytes)
{
    std::string out;
    char b[4];
    // The bytes are walked as unsigned char: a negative char such as 0xcb would be widened to an
    // int and print as ffffffcb, which the four-byte buffer cuts to fff.
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

} // namespace

class ActionLog : public TempHome
{
  protected:
    void SetUp() override
    {
        TempHome::SetUp();
        // With the zone set to UTC, local time equals what timegm computes, so the expected time
        // texts hold on any machine.
        setenv("TZ", "UTC", 1);
        tzset();
        std::tm tm{};
        tm.tm_year = 2024 - 1900;
        tm.tm_mon = 0;
        tm.tm_mday = 2;
        tm.tm_hour = 3;
        tm.tm_min = 4;
        tm.tm_sec = 5;
        m_now = timegm(&tm);
        // The clock reads m_now at each call, so a test moves time by changing that member.
        m_log.SetClock([this] { return m_now; });
        m_path = m_docs + "My Parlo/Parlo/action.dat";
    }
    CActionLog m_log;
    int64_t m_now = 0;
    std::string m_path;
};

TEST_F(ActionLog, RecordsAreWrittenEnciphered)
{
    ASSERT_EQ(m_log.Load(m_path), 0);
    EXPECT_TRUE(Exists(m_path));
    EXPECT_EQ(ReadAll(m_path).size(), 0u);
    EXPECT_EQ(Mode(m_path), 0600u);

    m_log.Record(ACT_MAIN_TAB_DIAL);
    ASSERT_EQ(m_log.Save(), 0);
    std::string bytes = ReadAll(m_path);
    EXPECT_EQ(Hex(bytes), "0b67cbdd275eca70e674729a4998d8a383274dfef72c6849");
    FileCipher(bytes.data(), bytes.size());
    // The length of 24 keeps the zero bytes, at which a plain literal would end. The literal is
    // split after the first zeros because \0 followed by 20 would be read as one octal escape. The
    // first four bytes, e3 2e 00 00, are 12003 in little-endian order.
    EXPECT_EQ(bytes, std::string("\xe3\x2e\0\0"
                                 "20240102030405\0\0"
                                 "\0\0\0\0",
                                 24));

    CActionLog again;
    ASSERT_EQ(again.Load(m_path), 0);
    ASSERT_EQ(again.Records().size(), 1u);
    EXPECT_EQ(again.Records()[0].act, 12003);
    EXPECT_STREQ(again.Records()[0].happenTime, "20240102030405");
}

TEST_F(ActionLog, LoginDurationIsTimedFromTheLastStart)
{
    m_log.Record(ACT_LOGIN_SUCCESS); // no start: nothing
    EXPECT_TRUE(m_log.Records().empty());

    m_log.StartTimer();
    m_now += 30;
    m_log.StartTimer(); // measures from here
    m_now += 7;
    m_log.Record(ACT_LOGIN_SUCCESS);
    m_log.Record(ACT_LOGIN_SUCCESS); // the start was used up
    auto records = m_log.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].act, 11002);
    EXPECT_EQ(records[0].seconds, 7);
    // The start is 03:04:05; 30 and 7 seconds later it is 03:04:42.
    EXPECT_STREQ(records[0].happenTime, "20240102030442");

    // A clock set back during the log-in gives 0, not a negative duration.
    m_log.StartTimer();
    m_now -= 100;
    m_log.Record(ACT_LOGIN_SUCCESS);
    EXPECT_EQ(m_log.Records().back().seconds, 0);

    // Every other id is stored as given, with 0 seconds.
    m_log.Record(-123456);
    EXPECT_EQ(m_log.Records().back().act, -123456);
    EXPECT_EQ(m_log.Records().back().seconds, 0);
}

TEST_F(ActionLog, UploadsTakeTheOldestHundredAndFailedOnesComeBack)
{
    std::vector<ActionRecord> taken;
    m_log.TakeForUpload(taken);
    EXPECT_TRUE(taken.empty());

    for (int i = 0; i < 250; ++i)
        m_log.Record(20000 + i);
    m_log.TakeForUpload(taken);
    ASSERT_EQ(taken.size(), 100u);
    EXPECT_EQ(taken.front().act, 20000);
    EXPECT_EQ(taken.back().act, 20099);
    EXPECT_EQ(m_log.Records().size(), 150u);
    EXPECT_EQ(m_log.Records().front().act, 20100);

    m_log.Record(1); // recorded while the upload ran
    m_log.ReturnUnsent(taken);
    auto records = m_log.Records();
    // 150 left, 1 new and 100 returned make 251. The returned ones go back to the front, which
    // keeps the oldest first for the next upload.
    ASSERT_EQ(records.size(), 251u);
    for (int i = 0; i < 250; ++i)
        EXPECT_EQ(records[i].act, 20000 + i);
    EXPECT_EQ(records.back().act, 1);
}

TEST_F(ActionLog, AShortFileLoadsItsWholeRecords)
{
    for (int i = 0; i < 3; ++i)
        m_log.Record(ACT_CALL_DIAL + i);
    ASSERT_EQ(m_log.Load(m_path), 0); // empties the lists
    EXPECT_TRUE(m_log.Records().empty());
    for (int i = 0; i < 3; ++i)
        m_log.Record(ACT_CALL_DIAL + i);
    ASSERT_EQ(m_log.Save(), 0);
    // A record takes 24 bytes, so 50 bytes hold two whole ones and 2 bytes of a third.
    WriteAll(m_path, ReadAll(m_path).substr(0, 50));
    CActionLog again;
    ASSERT_EQ(again.Load(m_path), 0);
    ASSERT_EQ(again.Records().size(), 2u);
    EXPECT_EQ(again.Records()[1].act, ACT_CALL_HANGUP);
    // The short file is kept aside; the two records are written in its place.
    ASSERT_EQ(DamagedCopies(m_path).size(), 1u);
    EXPECT_EQ(ReadAll(DamagedCopies(m_path)[0]).size(), 50u);
    EXPECT_EQ(ReadAll(m_path).size(), 48u);
}

TEST_F(ActionLog, RecordingAndUploadingFromTwoThreads)
{
    std::thread ui([this] {
        for (int i = 0; i < 500; ++i)
            m_log.Record(i);
    });
    std::size_t uploaded = 0;
    std::vector<ActionRecord> taken;
    // The loop ends only once all 500 records were handed over, so a lost one would hang the test.
    // Adding taken.size() each time relies on TakeForUpload replacing the vector's old content.
    while (uploaded < 500) {
        m_log.TakeForUpload(taken);
        uploaded += taken.size();
        if (taken.empty())
            std::this_thread::yield();
    }
    ui.join();
    EXPECT_EQ(uploaded, 500u);
    EXPECT_TRUE(m_log.Records().empty());
}
