#include "temp_home.h"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "data/file_store.h"
#include "data/saved_file.h"

namespace {

ino_t Inode(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Puts `bytes` in place of the file as a sync tool or a restored backup would: a new file renamed over it.
void Replace(const std::string &path, const std::string &bytes)
{
    std::ofstream(path + ".new", std::ios::binary) << bytes;
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
}

// Overwrites the file's bytes in place and puts its modification and access times back, so that only
// its change time (and its bytes) tell.
void RewriteInPlace(const std::string &path, const std::string &bytes)
{
    struct stat before;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    EXPECT_EQ(::futimens(fd, times), 0);
    ::close(fd);
}

} // namespace

class SavedFileTest : public TempHome
{
  protected:
    void SetUp() override
    {
        TempHome::SetUp();
        m_path = m_root + "/contact.dat";
    }
    std::string m_path;
};

// The file the process knows is removed, replaced or rewritten behind it; the next save of the same
// bytes puts them back, whether the process knew the file from a load or from its own write.
TEST_F(SavedFileTest, AFileChangedUnderTheProcessIsWrittenAgain)
{
    const std::string held(1252 * 3, 'h');
    struct Change
    {
        const char *what;
        std::function<void(const std::string &)> make;
    } changes[] = {
        {"deleted", [](const std::string &p) { ASSERT_EQ(::unlink(p.c_str()), 0); }},
        {"replaced by other bytes", [](const std::string &p) { Replace(p, std::string(1252, 'o')); }},
        {"replaced by as many other bytes",
         [&](const std::string &p) { Replace(p, std::string(held.size(), 'o')); }},
        {"deleted and made anew, as long",
         [&](const std::string &p) {
             ASSERT_EQ(::unlink(p.c_str()), 0);
             WriteAll(p, std::string(held.size(), 'o'));
         }},
        {"rewritten in place, its times put back",
         [&](const std::string &p) { RewriteInPlace(p, std::string(held.size(), 'o')); }},
        {"cut to nothing", [](const std::string &p) { ASSERT_EQ(::truncate(p.c_str(), 0), 0); }},
    };
    for (bool fromLoad : {true, false}) {
        for (const Change &c : changes) {
            SCOPED_TRACE(std::string(c.what) + (fromLoad ? ", after a load" : ", after a save"));
            SavedFile file;
            uint64_t order = 1;
            if (fromLoad) {
                WriteAll(m_path, held);
                std::string bytes;
                FileStamp stamp;
                ASSERT_TRUE(ReadFileBytes(m_path, bytes, &stamp));
                ASSERT_TRUE(stamp.known);
                file.Loaded(m_path, bytes, stamp, order++);
            } else {
                std::remove(m_path.c_str());
                ASSERT_EQ(file.Save(m_path, held, order++, false), 0);
                ASSERT_EQ(ReadAll(m_path), held);
            }
            c.make(m_path);
            ASSERT_NE(ReadAll(m_path), held);
            ASSERT_EQ(file.Save(m_path, held, order++, false), 0);
            EXPECT_EQ(ReadAll(m_path), held);
            // And known again: nothing changed since, nothing is written.
            const ino_t written = Inode(m_path);
            ASSERT_EQ(file.Save(m_path, held, order++, false), 0);
            EXPECT_EQ(Inode(m_path), written);
        }
    }
}

TEST_F(SavedFileTest, AnUnchangedFileIsNotWrittenAgain)
{
    const std::string held(588 * 2, 'h');
    WriteAll(m_path, held);
    std::string bytes;
    FileStamp stamp;
    ASSERT_TRUE(ReadFileBytes(m_path, bytes, &stamp));
    SavedFile file;
    file.Loaded(m_path, bytes, stamp, 1);
    const ino_t loaded = Inode(m_path);
    // Every write is a new file renamed over the old one: the same inode is the same file.
    ASSERT_EQ(file.Save(m_path, held, 2, false), 0);
    EXPECT_EQ(Inode(m_path), loaded);
    ASSERT_EQ(file.Save(m_path, held + "x", 3, false), 0);
    const ino_t written = Inode(m_path);
    EXPECT_NE(written, loaded);
    ASSERT_EQ(file.Save(m_path, held + "x", 4, false), 0);
    EXPECT_EQ(Inode(m_path), written);
    // An older snapshot never replaces what a newer one wrote, whatever the disk holds.
    ASSERT_EQ(file.Save(m_path, held, 2, false), 0);
    EXPECT_TRUE(ReadAll(m_path) == held + "x");
}

TEST_F(SavedFileTest, AStampTellsTheFileAndItsState)
{
    WriteAll(m_path, "abc");
    FileStamp first = StampOf(m_path);
    ASSERT_TRUE(first.known);
    EXPECT_FALSE(first.settled); // just written: a change within the same tick would not show
    EXPECT_TRUE(SameFile(first, StampOf(m_path)));
    FileStamp held;
    EXPECT_TRUE(FileHolds(m_path, "abc", held));
    EXPECT_TRUE(SameFile(first, held));
    EXPECT_FALSE(FileHolds(m_path, "abd", held));
    Replace(m_path, "abd");
    EXPECT_FALSE(SameFile(first, StampOf(m_path)));
    ASSERT_EQ(::unlink(m_path.c_str()), 0);
    EXPECT_FALSE(StampOf(m_path).known);
    EXPECT_FALSE(SameFile(FileStamp(), FileStamp()));
    EXPECT_FALSE(FileHolds(m_path, "", held));
}
