// Every data file cut at every length: what the file still holds loads as it was, everything beyond the
// cut takes its default, and nothing else changes.
#include "temp_home.h"

#include <cstddef>
#include <cstring>

#include "data/action_log.h"
#include "data/folders.h"
#include "data/gbk_text.h"
#include "data/local_store.h"
#include "data/settings.h"

namespace {

struct Span
{
    std::size_t offset, size;
};

// The fields of each settings layout, as the files define them.
std::vector<Span> SystemSpans()
{
    std::vector<Span> f;
    for (std::size_t i = 0; i < 10; ++i) {
        std::size_t b = i * 260;
        f.insert(f.end(), {{b, 128}, {b + 128, 128}, {b + 256, 1}, {b + 257, 1}});
    }
    f.insert(f.end(), {{2600, 4}, {2604, 4}, {2608, 1}, {2609, 1}, {2610, 1}});
    return f;
}

std::vector<Span> UserSpans()
{
    return {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 260}, {264, 1}};
}

// The record expected after loading `full` cut at `length`: fields wholly within the cut from `full`,
// the others from `defaults`.
template <typename T>
T Expected(const T &full, const T &defaults, const std::vector<Span> &spans, std::size_t length)
{
    T out = defaults;
    for (const Span &s : spans) {
        if (s.offset + s.size <= length)
            std::memcpy(reinterpret_cast<char *>(&out) + s.offset,
                        reinterpret_cast<const char *>(&full) + s.offset, s.size);
    }
    return out;
}

} // namespace

class Truncation : public TempHome
{
  protected:
    std::string Path(const char *name) const { return m_docs + "My Parlo/Parlo/10086/" + name; }
};

TEST_F(Truncation, SystemConfig)
{
    CSettings full;
    const std::string path = Path("system.cfg");
    ASSERT_EQ(full.LoadSystemConfig(path), 0);
    for (int i = 9; i >= 0; --i)
        full.AddAccount("account" + std::to_string(i), "password" + std::to_string(i), true, i % 2);
    full.SetPos("posX", 100);
    full.SetPos("posY", 200);
    for (const char *flag : {"shortCut", "autoStart", "forceUpdate"})
        full.SetFlag(1, flag);
    ASSERT_EQ(full.SaveSystemConfig(), 0);
    const std::string bytes = ReadAll(path);
    ASSERT_EQ(bytes.size(), 2612u);

    const SystemConfig defaults = DefaultSystemConfig();
    for (std::size_t length = 0; length <= bytes.size(); ++length) {
        WriteAll(path, bytes.substr(0, length));
        CSettings s;
        ASSERT_EQ(s.LoadSystemConfig(path), 0);
        SystemConfig expected = Expected(full.system, defaults, SystemSpans(), length);
        ASSERT_EQ(std::memcmp(&s.system, &expected, sizeof expected), 0) << "cut at " << length;
    }
    // The empty file counted as missing and was replaced by the defaults.
    WriteAll(path, "");
    CSettings s;
    ASSERT_EQ(s.LoadSystemConfig(path), 0);
    EXPECT_EQ(ReadAll(path).size(), 2612u);
}

TEST_F(Truncation, UserConfig)
{
    CSettings full;
    const std::string path = Path("userinfo.cfg");
    ASSERT_EQ(full.LoadUserConfig(path), 0);
    full.SetFlag(0, "msgQuit");
    full.SetFlag(0, "forground");
    full.SetFlag(1, "quit");
    full.SetFlag(1, "autoRecord");
    full.SetFlag(0, "msgUpdate");
    SetTextField(full.user.pathRecord, m_root + "/recordings/");
    ASSERT_EQ(full.SaveUserConfig(), 0);
    const std::string bytes = ReadAll(path);
    ASSERT_EQ(bytes.size(), 265u);

    const UserConfig defaults = DefaultUserConfig();
    for (std::size_t length = 0; length <= bytes.size(); ++length) {
        WriteAll(path, bytes.substr(0, length));
        CSettings s;
        ASSERT_EQ(s.LoadUserConfig(path), 0);
        UserConfig expected = Expected(full.user, defaults, UserSpans(), length);
        ASSERT_EQ(std::memcmp(&s.user, &expected, sizeof expected), 0) << "cut at " << length;
    }
}

TEST_F(Truncation, RecordFilesLoadTheirWholeRecords)
{
    CLocalStore full;
    ASSERT_EQ(full.LoadContacts(Path("contact.dat")), 0);
    ASSERT_EQ(full.LoadHistory(Path("history.dat")), 0);
    CActionLog actions;
    ASSERT_EQ(actions.Load(Path("action.dat")), 0);
    for (int i = 0; i < 3; ++i) {
        ContactRecord c;
        std::memset(&c, 0, sizeof c);
        SetTextField(c.name, Utf8ToGbk("张三") + std::to_string(i));
        SetTextField(c.remark, std::string(511, 'r'));
        full.AddContact(c);
        HistoryRecord h;
        std::memset(&h, 0, sizeof h);
        h.contactId = c.id;
        h.numberKind = 1;
        SetTextField(h.duration, "00:01:0" + std::to_string(i));
        full.AddHistory(h);
        actions.Record(ACT_CALL_DIAL + i);
    }
    ASSERT_EQ(full.SaveContacts(), 0);
    ASSERT_EQ(full.SaveHistory(), 0);
    ASSERT_EQ(actions.Save(), 0);

    const std::string contacts = ReadAll(Path("contact.dat"));
    for (std::size_t length = 0; length <= contacts.size(); ++length) {
        WriteAll(Path("contact.dat"), contacts.substr(0, length));
        CLocalStore s;
        ASSERT_EQ(s.LoadContacts(Path("contact.dat")), 0);
        std::size_t whole = length / sizeof(ContactRecord);
        ASSERT_EQ(s.contacts.size(), 1 + whole) << length;
        for (std::size_t i = 0; i < whole; ++i)
            ASSERT_EQ(std::memcmp(&s.contacts[1 + i], &full.contacts[1 + i], sizeof(ContactRecord)), 0);
    }

    const std::string history = ReadAll(Path("history.dat"));
    for (std::size_t length = 0; length <= history.size(); ++length) {
        WriteAll(Path("history.dat"), history.substr(0, length));
        CLocalStore s;
        ASSERT_EQ(s.LoadHistory(Path("history.dat")), 0);
        std::size_t whole = length / sizeof(HistoryRecord);
        ASSERT_EQ(s.history.size(), whole) << length;
        for (std::size_t i = 0; i < whole; ++i)
            ASSERT_EQ(std::memcmp(&s.history[i], &full.history[i], sizeof(HistoryRecord)), 0);
    }

    const std::string records = ReadAll(Path("action.dat"));
    const auto all = actions.Records();
    for (std::size_t length = 0; length <= records.size(); ++length) {
        WriteAll(Path("action.dat"), records.substr(0, length));
        CActionLog s;
        ASSERT_EQ(s.Load(Path("action.dat")), 0);
        auto loaded = s.Records();
        ASSERT_EQ(loaded.size(), length / sizeof(ActionRecord)) << length;
        for (std::size_t i = 0; i < loaded.size(); ++i)
            ASSERT_EQ(std::memcmp(&loaded[i], &all[i], sizeof(ActionRecord)), 0);
    }
}
