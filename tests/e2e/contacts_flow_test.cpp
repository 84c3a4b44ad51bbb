// Contacts as a person uses them in the installed client: the demo account's backup restored through
// "下载通讯录" of the main menu, a search by initials, a call from the found contact's call icon, and a
// contact added from the history entry of a number dialled on the pad; the log-out saves both files.
#include "desktop_case.h"

#include "data/local_store.h"

namespace {
using namespace e2e;

// Window coordinates: the tab panes lie at (1, 137) of the main window.
constexpr int kPaneX = 1, kPaneY = 137;

class ContactsFlow : public DesktopCase<>
{
};

TEST_F(ContactsFlow, RestoreSearchByInitialsCallAContactAndAddOneFromTheHistory)
{
    StartDesktop(2, "c");
    if (IsSkipped())
        return;
    auto client = d.Launch();
    std::string main = d.WaitMainWindow();
    ASSERT_FALSE(main.empty());
    d.TypeLogIn(main, "123456");
    ASSERT_TRUE(d.WaitLog("taskname=GetUserInfo", kSlowLimit)) << d.Log();

    // "下载通讯录", the menu's second command: the backup's count, "导入" at (180, 140), the result.
    std::string dialog;
    ASSERT_TRUE(d.MenuCommand(main, Desktop::Downs(2),
                              [&] { return !(dialog = d.X().FindWindow("下载通讯录")).empty(); }));
    ASSERT_TRUE(d.WaitLog("CDlgDownload state=3")) << d.Service().RequestLog(); // the offer
    d.Shot("restore_offered");
    d.Click(dialog, 209, 151);
    ASSERT_TRUE(d.WaitLog("CDlgDownload state=6")) << d.Service().RequestLog(); // imported
    d.Shot("restore_done");
    d.Click(dialog, 209, 151); // "确定" in the same place
    EXPECT_TRUE(d.X().WaitGone(dialog));

    // The contacts tab: "wxm" finds 王小明 by the initials of the name; a double click
    // on its row calls its one number, the mobile.
    d.Click(main, kPaneX + 71 + 35, 28 + 74 + 17);
    d.ClickToType(main, kPaneX + 150, kPaneY + 42); // search edit (75, 31)-(225, 53)
    d.Type("wxm");
    d.Shot("search_by_initials");
    d.PointAndClick(main, kPaneX + 22 + 218,
                    kPaneY + 76 + 16); // the first row's call icon (210, 7)-(228, 25)
    const bool called = d.WaitService("to 013900000003 answered");
    EXPECT_TRUE(called) << "no call from the contact's row";
    d.Shot("call_to_contact", false);
    d.KeyIn(main, "Escape");
    if (called) {
        EXPECT_TRUE(d.WaitService("to 013900000003 ended"));
    }

    // A number typed on the pad, then its history entry's contact icon: the add dialog with the number.
    d.Dial(main, "075587654321");
    ASSERT_TRUE(d.WaitService("to 075587654321 answered")) << d.Service().RequestLog();
    d.KeyIn(main, "Escape");
    ASSERT_TRUE(d.WaitService("to 075587654321 ended"));
    d.Click(main, kPaneX + 142 + 35, 28 + 74 + 17);
    d.Shot("history");
    d.PointAndClick(main, kPaneX + 29, kPaneY + 50 + 15); // the first row's contact icon (20, 5)-(40, 25)
    std::string add;
    const bool adding =
        XvfbSession::WaitUntil([&] { return !(add = d.X().FindWindow("添加联系人")).empty(); }, kStepLimit);
    EXPECT_TRUE(adding) << "no add-contact dialog from the history entry's contact icon";
    if (adding) {
        d.TypeIn(add, "Office");
        d.Shot("add_contact_from_history");
        EXPECT_TRUE(d.CloseBy(add));
        d.Shot("history_linked");
    }

    // "更改账号" logs out and saves: the restored contacts once each, the new one, the linked record.
    ASSERT_TRUE(d.MenuCommand(main, Desktop::Downs(10), [&] { return d.LogHas("Logout!"); }));
    CLocalStore store;
    store.LoadContacts(d.Home().DataFolder() + "10001/contact.dat");
    store.LoadHistory(d.Home().DataFolder() + "10001/history.dat");
    const auto contacts = store.Contacts();
    int xiaoming = 0, office = 0;
    for (const ContactRecord &c : contacts) {
        xiaoming += std::string(c.mobile) == "13900000003";
        office += std::string(c.phone) == "075587654321" && std::string(c.name) == "Office";
    }
    EXPECT_EQ(xiaoming, 1) << "the restored backup, once";
    EXPECT_EQ(office, 1);
    EXPECT_EQ(contacts.size(), 1u + 6u + 1u)
        << "built-in, six restored (one is the built-in's number), one added";
    const auto history = store.History();
    ASSERT_EQ(history.size(), called ? 2u : 1u);
    EXPECT_STREQ(history[0].number, "075587654321");
    EXPECT_STREQ(history[0].name, "Office");
    if (called) {
        EXPECT_GT(history[1].contactId, 0) << "the call from the contact is linked to it";
    }
    client->Signal(SIGTERM);
    EXPECT_EQ(client->Wait(kStepLimit), 0);
}

} // namespace
