// What a person did reaches the disk at once: a contact added through the contact dialog, the demo
// account's backup restored and a call to 8801 are all there after a kill -9 and the next start; and with
// the subscriber's folder on a small full file system the files keep what they held, the person is told
// once, and the client goes on working.
#include "desktop_case.h"

#include <csignal>
#include <cstring>
#include <functional>

#include "data/local_store.h"
#include "data/small_disk.h"

namespace {
using namespace e2e;

struct Saved
{
    std::vector<ContactRecord> contacts;
    std::vector<HistoryRecord> history;
    bool Has(const char *name) const
    {
        return std::any_of(contacts.begin(), contacts.end(),
                           [&](const ContactRecord &c) { return std::strcmp(c.name, name) == 0; });
    }
    bool Called(const char *number) const
    {
        return std::any_of(history.begin(), history.end(),
                           [&](const HistoryRecord &h) { return std::strcmp(h.number, number) == 0; });
    }
};

Saved Load(const std::string &folder)
{
    CLocalStore store;
    store.LoadContacts(folder + "contact.dat");
    store.LoadHistory(folder + "history.dat");
    return {store.Contacts(), store.History()};
}

// Names of the folder that are neither the data files nor the disk's fill (no temporary, no copy).
std::vector<std::string> Strays(const std::string &folder)
{
    std::vector<std::string> strays;
    for (const auto &e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name != "contact.dat" && name != "history.dat" && name != "userinfo.cfg" && name != "fill")
            strays.push_back(name);
    }
    return strays;
}

class SavesFlow : public DesktopCase<>
{
  protected:
    void Begin(int salt, const char *shots)
    {
        StartDesktop(salt, shots);
        m_user = d.Home().DataFolder() + "10001/";
    }
    std::string StartAndLogIn()
    {
        client = d.Launch();
        std::string main;
        main = d.WaitMainWindow();
        EXPECT_FALSE(main.empty()) << d.Log();
        const std::size_t from = d.Log().size();
        d.TypeLogIn(main, "123456");
        EXPECT_TRUE(d.WaitLogAfter(from, "taskname=GetUserInfo", kSlowLimit)) << d.Log();
        return main;
    }
    // "添加联系人", the main menu's first command: the dialog takes the name, Enter adds it.
    void AddContact(const std::string &main, const std::string &name)
    {
        std::string dialog;
        ASSERT_TRUE(d.MenuCommand(main, Desktop::Downs(1),
                                  [&] { return !(dialog = d.X().FindWindow("添加联系人")).empty(); }));
        d.TypeIn(dialog, name);
        d.Shot("add_contact");
        ASSERT_TRUE(d.CloseBy(dialog));
    }
    // "下载通讯录", the second command: "导入", then "确定" in the same place (once in a test).
    // `imported` runs once the backup came, before "确定".
    void RestoreBackup(const std::string &main,
                       const std::function<void(const std::string &dialog)> &imported = {})
    {
        std::string dialog;
        ASSERT_TRUE(d.MenuCommand(main, Desktop::Downs(2),
                                  [&] { return !(dialog = d.X().FindWindow("下载通讯录")).empty(); }));
        ASSERT_TRUE(d.WaitLog("CDlgDownload state=3")) << d.Service().RequestLog(); // the offer
        d.Click(dialog, 209, 151);
        ASSERT_TRUE(d.WaitLog("CDlgDownload state=6")) << d.Service().RequestLog(); // imported
        if (imported)
            imported(dialog);
        d.Shot("restored");
        d.Click(dialog, 209, 151);
        ASSERT_TRUE(d.X().WaitGone(dialog));
    }
    // 8801 from the pad, answered, hung up with Esc (once in a test).
    void Call8801(const std::string &main)
    {
        d.Dial(main, "8801");
        ASSERT_TRUE(d.WaitService("to 8801 answered")) << d.Service().RequestLog();
        d.KeyIn(main, "Escape");
        ASSERT_TRUE(d.WaitService("to 8801 ended")) << d.Service().RequestLog();
        d.Shot("called_8801");
    }

    std::unique_ptr<ChildProcess> client;
    std::string m_user; // the demo subscriber's folder
};

TEST_F(SavesFlow, EveryChangeSurvivesAKill)
{
    Begin(5, "s");
    if (IsSkipped())
        return;
    const std::string main = StartAndLogIn();
    AddContact(main, "Saved One");
    RestoreBackup(main);
    Call8801(main);

    // On the disk soon after, with no log-out: then the kill.
    auto all = [&] {
        const Saved s = Load(m_user);
        return s.Has("Saved One") && s.contacts.size() == 1u + 1u + 6u && s.Called("8801");
    };
    EXPECT_TRUE(XvfbSession::WaitUntil(all, kStepLimit))
        << Load(m_user).contacts.size() << " contacts, " << Load(m_user).history.size() << " calls";
    client->Signal(SIGKILL);
    EXPECT_EQ(client->Wait(kStepLimit), 128 + SIGKILL);

    // The next start finds them all, as they were, and moves nothing aside.
    const std::string contacts = ReadFile(m_user + "contact.dat"), history = ReadFile(m_user + "history.dat");
    StartAndLogIn();
    d.Shot("after_kill");
    EXPECT_TRUE(all());
    EXPECT_EQ(ReadFile(m_user + "contact.dat"), contacts);
    EXPECT_EQ(ReadFile(m_user + "history.dat"), history);
    EXPECT_TRUE(Strays(m_user).empty()) << Strays(m_user)[0];
    client->Signal(SIGTERM);
    EXPECT_EQ(client->Wait(seconds(10)), 0);
}

TEST_F(SavesFlow, AFullDiskCostsNothingAndIsToldOnce)
{
    Begin(6, "f");
    if (IsSkipped())
        return;
    // The subscriber's folder is a small file system of its own (the log stays beside it).
    fs::create_directories(m_user);
    SmallDisk disk("512k");
    if (!disk.Mounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)";
    ASSERT_EQ(::mount(disk.Folder().c_str(), m_user.c_str(), nullptr, MS_BIND, nullptr), 0);
    struct Unbind
    {
        std::string at;
        ~Unbind() { ::umount2(at.c_str(), MNT_DETACH); }
    } unbind{m_user};

    std::string main = StartAndLogIn();
    AddContact(main, "Before Full");
    ASSERT_TRUE(XvfbSession::WaitUntil([&] { return Load(m_user).Has("Before Full"); }, kStepLimit));
    const std::string contacts = ReadFile(m_user + "contact.dat"), history = ReadFile(m_user + "history.dat");
    ASSERT_TRUE(disk.Fill());

    // The restore cannot be saved: the message, over the restore's dialog.
    const std::size_t from = d.Log().size();
    RestoreBackup(main, [&](const std::string &dialog) {
        const std::string box = d.WaitNewWindow({main, dialog}, kClientTitle);
        ASSERT_FALSE(box.empty()) << "the save failure is told";
        d.Shot("told_disk_full");
        EXPECT_TRUE(d.WaitLogAfter(from, "contact.dat (No space left on device)", kStepLimit)) << d.Log();
        EXPECT_TRUE(d.CloseBy(box));
    });
    // Only the main window takes input again (the server message's bubble may show beside it).
    EXPECT_TRUE(XvfbSession::WaitUntil(
        [&] {
            const std::vector<std::string> windows = d.Windows();
            return std::none_of(windows.begin(), windows.end(),
                                [&](const std::string &w) { return w != main && d.TakesInput(w); });
        },
        kStepLimit));

    // The client goes on: a call, whose record cannot be saved either, and no second message.
    Call8801(main);
    EXPECT_TRUE(d.WaitLogAfter(from, "history.dat (No space left on device)", kStepLimit)) << d.Log();
    EXPECT_EQ(d.WaitNewWindow({main}, kClientTitle, seconds(3)), "") << "told once";
    EXPECT_EQ(ReadFile(m_user + "contact.dat"), contacts);
    EXPECT_EQ(ReadFile(m_user + "history.dat"), history);
    EXPECT_TRUE(Strays(m_user).empty()) << Strays(m_user)[0];

    // Space again: the next change saves everything.
    disk.Unfill();
    AddContact(main, "After Full");
    EXPECT_TRUE(XvfbSession::WaitUntil(
        [&] {
            const Saved s = Load(m_user);
            return s.Has("After Full") && s.Has("Before Full") && s.contacts.size() == 1u + 2u + 6u;
        },
        kStepLimit));
    client->Signal(SIGTERM);
    EXPECT_EQ(client->Wait(seconds(10)), 0);
}

} // namespace
