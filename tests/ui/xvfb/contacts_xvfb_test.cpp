// The logged-in client under Xvfb with a window manager, used as a person would: the demo account, with
// a long contact book and call history already on disk, logs in through the login pane; the person goes
// through the contacts tab (the list scrolled with the wheel, a search by initials, the edit dialog from a
// row's person icon, the backup restored through "下载"), then the history tab (a row selected), and logs
// out. Screenshots under test-output/contacts_xvfb; the restored contacts are in the contact file after.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "data/gbk_text.h"
#include "data/local_store.h"
#include "support/bundled_service.h"
#include "support/client_launch.h"
#include "support/file_text.h"
#include "support/login_keys.h"
#include "support/temp_home.h"
#include "support/test_output.h"
#include "support/xvfb_session.h"

namespace {

namespace fs = std::filesystem;

// The demo account's contact and history files before its first log-in: enough contacts and calls to
// scroll, some names at the length a row cuts with an ellipsis, calls linked to their contacts.
void SeedStore(const std::string &folder)
{
    fs::create_directories(folder);
    static const char *family[] = {"张", "王", "李", "赵", "陈", "刘", "杨", "黄", "周", "吴"};
    static const char *given[] = {"伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋"};
    g_localStore.LoadContacts(folder + "contact.dat");
    g_localStore.LoadHistory(folder + "history.dat");
    std::vector<ContactRecord> added;
    for (int i = 0; i < 40; ++i) {
        ContactRecord c;
        std::memset(&c, 0, sizeof c);
        std::string name = std::string(family[i % 10]) + given[(i / 10 + i) % 10];
        if (i % 13 == 5)
            name += "国际贸易有限公司驻深圳办事处";
        SetTextField(c.name, Utf8ToGbk(name));
        SetTextField(c.mobile, "1370000" + std::to_string(1000 + i));
        if (i % 4 == 0)
            SetTextField(c.phone, "0755" + std::to_string(8800000 + i));
        SetTextField(c.remark, Utf8ToGbk(i % 2 ? "同事" : "朋友"));
        g_localStore.AddContact(c);
        added.push_back(c);
    }
    for (int i = 0; i < 30; ++i) {
        HistoryRecord h;
        std::memset(&h, 0, sizeof h);
        if (i % 3 != 2) {
            const ContactRecord &c = added[static_cast<std::size_t>(i)];
            h.contactId = c.id;
            h.numberKind = NUMBER_KIND_MOBILE;
            std::memcpy(h.name, c.name, sizeof h.name);
            std::memcpy(h.initials, c.initials, sizeof h.initials);
            std::memcpy(h.number, c.mobile, sizeof h.number);
        } else {
            SetTextField(h.number, "021" + std::to_string(66660000 + i));
        }
        SetTextField(h.callTime, "2026-12-" + std::to_string(10 + i % 5) + " 09:" + std::to_string(10 + i));
        SetTextField(h.duration, "00:0" + std::to_string(i % 10) + ":1" + std::to_string(i % 10));
        g_localStore.AddHistory(h);
    }
    g_localStore.SaveContacts();
    g_localStore.SaveHistory();
}

std::vector<std::string> StoredNames(const std::string &folder)
{
    g_localStore.LoadContacts(folder + "contact.dat");
    std::vector<std::string> names;
    for (const ContactRecord &c : g_localStore.Contacts())
        names.push_back(GbkToUtf8(FieldText(c.name)));
    return names;
}

bool Has(const std::vector<std::string> &names, const char *name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(ContactsXvfb, ContactsAndHistoryTabsAsAPersonUsesThem)
{
    if (const std::string why = XvfbSession::MissingTools(); !why.empty())
        GTEST_SKIP() << why;
    if (!BundledService::Available())
        GTEST_SKIP() << "needs the bundled local service";
    TempHome home;
    XvfbSession x;
    ASSERT_TRUE(x.Ready());
    BundledService service("127.0.0.67", home.Path() + "/service.log");
    ASSERT_GT(service.Port(), 0);
    const std::string user = home.DataFolder() + "10001/";
    SeedStore(user);

    const std::string port = std::to_string(service.Port());
    const std::string log = home.DataFolder() + "log/pl.log";
    const auto parlo = StartClient(ClientEnv(x.Display(), service.Host(), port), home.Path() + "/parlo.out");
    const std::string window = WaitMainWindow(x, XvfbSession::kSlowLimit);
    ASSERT_FALSE(window.empty());
    const std::string out = TestOutputFolder("contacts_xvfb", true);

    // The account field (combo at 70, 207 of the login pane, the pane at 1, 28 of the window), the
    // password, Enter.
    TypeLogIn(x, window, "13800000000", "123456");
    ASSERT_TRUE(XvfbSession::WaitUntil(
        [&] { return ReadFile(log).find("taskname=GetUserInfo") != std::string::npos; },
        XvfbSession::kSlowLimit))
        << ReadFile(log);
    EXPECT_TRUE(x.Screenshot(out + "3_logged_in.png"));

    // Window coordinates below: the main pane at (1, 28) of the window, its tabs 71 pixels apart at y 74,
    // the tab panes at (0, 109) of the main pane; the contacts list at (22, 76) of its pane, the history
    // list at (0, 50) of its own.
    const auto click = [&](int cx, int cy, int button = 1) {
        x.Run("xdotool mousemove --window " + window + " " + std::to_string(cx) + " " + std::to_string(cy) +
              " click " + std::to_string(button));
    };
    const auto changed = [&](const std::string &before, const std::string &path) {
        return XvfbSession::WaitUntil(
            [&] {
                x.Screenshot(path);
                return RunText("md5sum '" + path + "'").substr(0, 32) !=
                       RunText("md5sum '" + before + "'").substr(0, 32);
            },
            XvfbSession::kStepLimit);
    };
    click(1 + 71 + 35, 28 + 74 + 15); // the contacts tab
    ASSERT_TRUE(changed(out + "3_logged_in.png", out + "4_contacts.png"));
    click(1 + 22 + 100, 137 + 76 + 150, 5); // the wheel, one notch down: a page of rows further
    ASSERT_TRUE(changed(out + "4_contacts.png", out + "4_contacts_scrolled.png"));
    click(1 + 150, 137 + 42); // the search edit
    x.Settle();               // its click has reached the program before the keys go
    x.Run("xdotool type --delay 40 zw");
    ASSERT_TRUE(changed(out + "4_contacts_scrolled.png", out + "5_contacts_search.png"));
    // The first found row's person icon opens the edit dialog on that contact. The list knows the row
    // under the mouse from its last paint, so the pointer rests on it (the row lights up) before the press.
    x.Run("xdotool mousemove --window " + window + " " + std::to_string(1 + 22 + 18) + " " +
          std::to_string(137 + 76 + 15));
    ASSERT_TRUE(changed(out + "5_contacts_search.png", out + "5_contacts_hover.png"));
    x.Run("xdotool click 1");
    std::string edit;
    ASSERT_TRUE(XvfbSession::WaitUntil([&] { return !(edit = x.FindWindow("修改联系人")).empty(); },
                                       XvfbSession::kStepLimit));
    EXPECT_TRUE(x.Screenshot(out + "6_contact_edit.png"));
    x.KeyIn(edit, "Escape");
    ASSERT_TRUE(x.WaitGone(edit));

    // "下载" (the fourth action label at (202, 6) of the pane): the backup is offered and imported.
    click(1 + 216, 137 + 13);
    std::string download;
    ASSERT_TRUE(XvfbSession::WaitUntil([&] { return !(download = x.FindWindow("下载通讯录")).empty(); },
                                       XvfbSession::kStepLimit));
    // The dialog writes each state it shows: 3 is the offer, 6 the import done.
    const auto shown = [&](const char *state) {
        return XvfbSession::WaitUntil(
            [&] {
                return ReadFile(log).find(std::string("CDlgDownload state=") + state) != std::string::npos;
            },
            XvfbSession::kStepLimit);
    };
    ASSERT_TRUE(shown("3")) << service.RequestLog();
    EXPECT_TRUE(x.Screenshot(out + "7_download_offer.png"));
    // "导入" at (180, 140) of the dialog (its caption included).
    x.Run("xdotool mousemove --window " + download + " " + std::to_string(180 + 29) + " " +
          std::to_string(140 + 11) + " click 1");
    ASSERT_TRUE(shown("6")) << service.RequestLog();
    EXPECT_TRUE(changed(out + "7_download_offer.png", out + "7_download_done.png"));
    // "确定" stands where "导入" stood.
    x.Run("xdotool mousemove --window " + download + " " + std::to_string(180 + 29) + " " +
          std::to_string(140 + 11) + " click 1");
    ASSERT_TRUE(x.WaitGone(download));

    click(1 + 142 + 35, 28 + 74 + 15); // the history tab
    ASSERT_TRUE(changed(out + "5_contacts_search.png", out + "8_history.png"));
    // The second row, pointed at and pressed: selected, with its call time and duration.
    x.Run("xdotool mousemove --window " + window + " " + std::to_string(1 + 100) + " " +
          std::to_string(137 + 50 + 35 + 15));
    ASSERT_TRUE(changed(out + "8_history.png", out + "8_history_hover.png"));
    x.Run("xdotool click 1");
    EXPECT_TRUE(changed(out + "8_history_hover.png", out + "8_history_selected.png"));
    x.Run("montage -label '%f' -geometry +4+4 -tile 4x '" + out + "*.png' '" + out +
          "../contacts_xvfb_sheet.png'");

    parlo->Signal(SIGTERM);
    EXPECT_EQ(parlo->Wait(XvfbSession::kStepLimit), 0);
    EXPECT_NE(ReadFile(log).find("Logout!"), std::string::npos);

    // The log-out wrote the contacts: the seeded ones and the restored backup read back.
    const std::vector<std::string> names = StoredNames(user);
    EXPECT_EQ(names.size(), 1u + 40u + 6u);
    EXPECT_TRUE(Has(names, "语音测试"));
    EXPECT_TRUE(Has(names, "王小明"));
    EXPECT_TRUE(Has(names, "张伟"));
}

} // namespace
