/*
 * Tests the configuration store against real files in a temporary folder: parsing, typed getters,
 * counting of changes, saving, and the ways in which saving fails. Most tests write a small file,
 * load it with config_new and compare the result of config_dump, which shows sections and items in
 * list order. The count of modifications links setting and saving: setters raise it, a successful
 * config_sync clears it, and config_needs_commit reports it. Tests that expect log messages create
 * a LogCapture before the call that logs.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "config_store.h"
#include "temp_folder.h"
#include "telephony/core/config_dump.h"
#include "telephony/core/log_capture.h"

namespace {

class ConfigStoreTest : public testing::Test
{
  protected:
    // A fatal failure here keeps the test body from running; with an empty dir_ the files would be
    // written to the root folder.
    void SetUp() override { ASSERT_FALSE(dir_.empty()); }
    std::string write_file(const std::string &name, const std::string &content)
    {
        std::string path = dir_ + "/" + name;
        // The stream is a temporary, so the content is flushed and the file closed before the path
        // is returned. Binary mode keeps "\r" as written.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    static std::string read_file(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Must stay above dir_, which is initialised from it: members are initialised in the order of
    // their declaration.
    TempFolder folder_{"config_store_test"};
    std::string dir_ = folder_.Path();
};

} // namespace

TEST_F(ConfigStoreTest, ParsesSectionAndItemLines)
{
    // Each row gives a file and its expected dump. Spaces after a value are dropped and spaces
    // before it kept, and an item with an empty value is not stored. A repeated section is merged
    // into the first one: [a] with k=1, later [a] with l=3 and k=4, gives "[a]k=4;l=3;", so k
    // keeps its place and takes the new value.
    const struct
    {
        const char *file;
        const char *parsed;
    } cases[] = {
        {"  [net]\nk=v\n", "[net]k=v;"},
        {"x[net]\n[a]\nk=v\n", "[a]k=v;"},
        {"\t[net]\n", ""}, // only spaces may come before the '['
        {"[a b]\nk=v\n", "[a]k=v;"},
        {"[net\n[a]\nk=v\n", "[a]k=v;"},
        {"[a]\nk=v  \n", "[a]k=v;"},
        {"[a]\nk=  v\n", "[a]k=  v;"},
        {"[a]\nk=\nj=   \n", "[a]"},
        {"[a]\na b=v\n", "[a]a=v;"},
        {"[a]\n =v\n=w\n", "[a]"},
        {"[a]\nk=v\r\n", "[a]k=v;"},
        {"[a]\nk=v\rw\n", "[a]k=v;"},
        {"[a]\nk=v=w\n", "[a]k=v=w;"},
        {"[a]\nnot an item\n", "[a]"},
        {"[a]\nk=1\n[b]\nj=2\n[a]\nl=3\nk=4\n", "[a]k=4;l=3;[b]j=2;"},
        {"[a]\nk=v", "[a]k=v;"}, // no line end at the end of the file
        {"key=[x]\n[a]\n", "[a]"},
    };
    for (const auto &c : cases) {
        ConfigStore *store = config_new(write_file("c.cfg", c.file).c_str());
        EXPECT_EQ(config_dump(store), c.parsed) << c.file;
        // Items read from a file do not count as modifications, so a store that was just loaded
        // has nothing to save.
        EXPECT_FALSE(config_needs_commit(store)) << c.file;
        config_destroy(store);
    }
}

TEST_F(ConfigStoreTest, MalformedLinesAreLoggedAndSkipped)
{
    LogCapture log;
    // "k=v" comes before the first section and "[ ]" has no name. Each gives one message, and
    // parsing goes on with the next line.
    ConfigStore *store = config_new(write_file("c.cfg", "k=v\n[ ]\n[a]\nk=v\n").c_str());
    EXPECT_EQ(log.count("found key,item but no sections"), 1);
    EXPECT_EQ(log.count("parse error!"), 1);
    EXPECT_EQ(config_dump(store), "[a]k=v;");
    config_destroy(store);
}

TEST_F(ConfigStoreTest, LongLinesAreReadInPieces)
{
    // a line longer than the buffer: the first 16383 bytes are one line, the rest the next
    std::string value(16383 - 2, 'x');
    // "k=" takes 2 bytes and the value 16381, which fills the first piece exactly. "j=tail"
    // therefore starts the second piece and is parsed as an item of its own.
    std::string file = "[a]\nk=" + value + "j=tail\n";
    ConfigStore *store = config_new(write_file("c.cfg", file).c_str());
    EXPECT_STREQ(config_get_string(store, "a", "k", nullptr), value.c_str());
    EXPECT_STREQ(config_get_string(store, "a", "j", nullptr), "tail");
    config_destroy(store);
}

TEST_F(ConfigStoreTest, GettersConvertOrGiveTheDefault)
{
    ConfigStore *store = config_new(
        write_file("c.cfg", "[n]\ni=  12abc\nneg=-7\nword=abc\nf=2.5\nbadf=x1\nbig=99999999999\n").c_str());
    EXPECT_EQ(config_get_int(store, "n", "i", 5), 12);
    EXPECT_EQ(config_get_int(store, "n", "neg", 5), -7);
    // Text that is not a number gives 0 here, not the default, which the int getter keeps for a
    // missing key or section. The float getter differs: "x1" below gives the default.
    EXPECT_EQ(config_get_int(store, "n", "word", 5), 0);
    EXPECT_EQ(config_get_int(store, "n", "missing", 5), 5);
    EXPECT_EQ(config_get_int(store, "nosection", "i", 5), 5);
    EXPECT_FLOAT_EQ(config_get_float(store, "n", "f", 1.0f), 2.5f);
    EXPECT_FLOAT_EQ(config_get_float(store, "n", "badf", 1.0f), 1.0f);
    EXPECT_FLOAT_EQ(config_get_float(store, "n", "missing", 1.5f), 1.5f);
    EXPECT_STREQ(config_get_string(store, "n", "word", "d"), "abc");
    EXPECT_STREQ(config_get_string(store, "N", "word", "d"), "d"); // names are case-sensitive
    EXPECT_EQ(config_get_string(store, "n", "missing", nullptr), nullptr);
    config_destroy(store);
}

TEST_F(ConfigStoreTest, SettingCountsEveryCall)
{
    ConfigStore *store = config_new(nullptr);
    EXPECT_FALSE(config_needs_commit(store));
    config_set_string(store, "a", "missing", nullptr); // no change, still counted
    EXPECT_EQ(store->modifications, 1);
    EXPECT_FALSE(config_has_section(store, "a"));
    config_set_string(store, "a", "k", "v");
    config_set_int(store, "a", "n", -42);
    config_set_string(store, "a", "k", "w");
    config_set_string(store, "b", "x", "1");
    EXPECT_EQ(config_dump(store), "[a]k=w;n=-42;[b]x=1;");
    // A null value removes an existing item; for a missing one, as above, it does not even create
    // the section.
    config_set_string(store, "a", "k", nullptr);
    EXPECT_EQ(config_dump(store), "[a]n=-42;[b]x=1;");
    // Six calls so far: the null for "missing", k, n, k again, x, and the removal of k.
    EXPECT_EQ(store->modifications, 6);
    config_clean_section(store, "a");
    config_clean_section(store, "never");
    // Cleaning counts once per call, also for a section that does not exist, so 6 becomes 8.
    EXPECT_EQ(store->modifications, 8);
    EXPECT_EQ(config_dump(store), "[b]x=1;");
    EXPECT_TRUE(config_needs_commit(store));
    // without a file name nothing can be saved
    EXPECT_EQ(config_sync(store), -1);
    config_destroy(store);
}

TEST_F(ConfigStoreTest, SavesAndReadsBack)
{
    const std::string path = dir_ + "/saved.cfg";
    ConfigStore *store = config_new(path.c_str()); // a missing file: empty, with a file name
    EXPECT_EQ(store->sections, nullptr);
    config_set_string(store, "sip", "contact", "sip:a@b");
    config_set_int(store, "sip", "sip_port", 5060);
    config_set_string(store, "net", "nat", "  1.2.3.4");
    EXPECT_EQ(config_sync(store), 0);
    EXPECT_FALSE(config_needs_commit(store));
    // A blank line follows each section, the last one included, and the leading spaces of a value
    // are written as they are.
    EXPECT_EQ(read_file(path), "[sip]\ncontact=sip:a@b\nsip_port=5060\n\n[net]\nnat=  1.2.3.4\n\n");
    config_destroy(store);

    store = config_new(path.c_str());
    EXPECT_EQ(config_dump(store), "[sip]contact=sip:a@b;sip_port=5060;[net]nat=  1.2.3.4;");
    // Reading a second file into a filled store overwrites the item both have (5060 becomes 6000)
    // and adds the new section.
    EXPECT_EQ(config_read_file(store, write_file("more.cfg", "[sip]\nsip_port=6000\n[x]\ny=z\n").c_str()), 0);
    EXPECT_EQ(config_get_int(store, "sip", "sip_port", 0), 6000);
    EXPECT_TRUE(config_has_section(store, "x"));
    LogCapture log;
    EXPECT_EQ(config_read_file(store, (dir_ + "/nothere.cfg").c_str()), -1);
    EXPECT_TRUE(log.contains("Fail to open file " + dir_ + "/nothere.cfg"));
    config_destroy(store);
}

TEST_F(ConfigStoreTest, EmptyPathStoreTurnsReadOnlyAtTheFirstSave)
{
    LogCapture log;
    ConfigStore *store = config_new("");
    EXPECT_EQ(config_get_int(store, "sip", "sip_port", 5060), 5060);
    EXPECT_STREQ(config_get_string(store, "sip", "contact", "sip:x@y"), "sip:x@y");
    config_set_int(store, "sip", "sip_port", 1234);
    EXPECT_EQ(config_sync(store), -1);
    // The two spaces before the "!" enclose the empty file name.
    EXPECT_EQ(log.count("Could not write  ! Maybe it is read-only. Configuration will not be saved.",
                        UA_LOG_WARNING),
              1);
    EXPECT_TRUE(store->readonly);
    // Once the store is read-only, a save returns 0 without trying or logging again, so 0 does not
    // prove that the settings are on disk.
    EXPECT_EQ(config_sync(store), 0);
    EXPECT_EQ(config_sync(store), 0);
    EXPECT_EQ(log.count_containing("Could not write"), 1);
    // the settings stay in memory
    EXPECT_EQ(config_get_int(store, "sip", "sip_port", 0), 1234);
    config_destroy(store);
}

TEST_F(ConfigStoreTest, UnwritableFileMakesTheStoreReadOnly)
{
    const std::string blocker = dir_ + "/dir.cfg";
    ASSERT_EQ(mkdir(blocker.c_str(), 0700), 0); // a directory cannot be opened for writing, even by root
    ConfigStore *store = config_new(blocker.c_str());
    config_set_string(store, "a", "k", "w");
    LogCapture log;
    EXPECT_EQ(config_sync(store), -1);
    EXPECT_TRUE(log.contains("Could not write " + blocker +
                             " ! Maybe it is read-only. Configuration will not be saved."));
    EXPECT_EQ(config_sync(store), 0);
    EXPECT_STREQ(config_get_string(store, "a", "k", nullptr), "w");
    config_destroy(store);
}

TEST_F(ConfigStoreTest, FailedWriteIsReportedAndTriedAgain)
{
    // opening succeeds, writing fails (no space); reading /dev/full would never end, so it is not parsed
    ConfigStore *store = config_new(nullptr);
    store->filename = strdup("/dev/full");
    config_set_string(store, "a", "k", "v");
    LogCapture log;
    EXPECT_EQ(config_sync(store), -1);
    // Unlike a file that cannot be opened, a failed write leaves the store writable and its
    // changes pending, so that a later config_sync tries again.
    EXPECT_FALSE(store->readonly);
    EXPECT_TRUE(config_needs_commit(store));
    EXPECT_EQ(log.count_containing("Could not write /dev/full"), 1);
    config_destroy(store);
}
