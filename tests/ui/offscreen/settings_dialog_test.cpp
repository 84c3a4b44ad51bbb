// The settings dialog and its pages, offscreen, against the bundled local service.
#include <QKeyEvent>
#include <QWindow>

#include "data/folders.h"
#include "data/gbk_text.h"
#include "settings_fixture.h"
#include "ui/skin/ui_helpers.h"
#include "ui/dlg_main.h"
#include "ui/settings/dlg_set_main.h"
#include "ui/pan_main.h"
#include "ui/ui_messages.h"

namespace {

// sendEvent runs the handler before it returns and goes straight to this widget, so neither
// keyboard focus nor an active window is needed.
void QTest_KeyEsc(QWidget *w)
{
    QKeyEvent e(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}
} // namespace

// The main window is constructed with the fixture, but placed and shown only after the base SetUp
// has pointed the client at the local service and loaded the settings. Tests reach the dialog
// through Open, which goes through the main window's own command.
class SettingsDialog : public SettingsFixture
{
  protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        // A fixed place, so that a test can tell whether applying an option has moved the window.
        main.move(100, 100);
        main.show();
    }
    // The main window's settings command.
    CDlgSetMain &Open()
    {
        main.ShowSettings();
        // Deferred deletes wait for their own event type to be delivered, so they are flushed here
        // by name. A reference from an earlier Open must not be used after this if its dialog was
        // replaced.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // a replaced dialog goes
        return *static_cast<CDlgSetMain *>(main.m_pDlgSetMain);
    }

    CDlgMain main;
};

// One group is open at a time: its items are listed under its header, the items of the other group
// are hidden, and the headers below close up.
TEST_F(SettingsDialog, AccordionShowsTheSelectedItemsPage)
{
    CDlgSetMain &dlg = Open();
    // The expected state of one navigation button. Place and check mark are compared only for a
    // visible button, so hidden rows leave them at their defaults.
    struct Row
    {
        int id;
        bool visible;
        QPoint at;
        bool checked;
    };
    // ASSERT_NE returns from the lambda only: a missing button ends this comparison, while the
    // test itself goes on.
    auto expectLayout = [&](const std::vector<Row> &rows, int current, const char *title, CPanSetPage *page) {
        EXPECT_EQ(dlg.CurrentItem(), current);
        EXPECT_EQ(dlg.m_strTitle, U(title));
        for (const Row &r : rows) {
            ZButton *b = dlg.NavButton(r.id);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->isVisible(), r.visible) << r.id;
            if (r.visible) {
                EXPECT_EQ(b->pos(), r.at) << r.id;
                EXPECT_EQ(b->m_bChecked, r.checked) << r.id;
            }
        }
        // All seven pages are compared by address with the expected one, which also proves that
        // the other six are hidden.
        CPanSetPage *pages[] = {&dlg.m_panBasic,      &dlg.m_panBindMobile, &dlg.m_panBindEmail,
                                &dlg.m_panShowNumber, &dlg.m_panUnbind,     &dlg.m_panSafe,
                                &dlg.m_panVoice};
        for (CPanSetPage *p : pages)
            EXPECT_EQ(p->isVisible(), p == page);
    };
    EXPECT_EQ(dlg.size(), QSize(462, 329));
    EXPECT_EQ(dlg.windowTitle(), U("系统设置"));
    EXPECT_EQ(dlg.m_btnOK.pos(), QPoint(240, 295));
    EXPECT_EQ(dlg.m_btnApply.pos(), QPoint(380, 295));
    // A QRect made from two points includes both corners: 108 to 455 is 348 wide, 56 to 279 is 224
    // high.
    EXPECT_EQ(dlg.m_panBasic.geometry(), QRect(QPoint(108, 56), QPoint(455, 279)));
    EXPECT_FALSE(dlg.m_panBasic.isWindow()) << "pages sit inside the dialog";
    // Headers and items end at the same right edge: a header starts at x 1 and is 100 wide, an
    // item starts at 14 and is 87 wide, so both reach 101.
    EXPECT_EQ(dlg.NavButton(10000)->size(), QSize(100, 22));
    EXPECT_EQ(dlg.NavButton(10001)->size(), QSize(87, 22));

    // Rows are 25 pixels apart. The first header is at 53, its three items are at 78, 103 and 128,
    // and the second header follows at 153. With the first group closed, the second header moves
    // up to 78.
    const std::vector<Row> basicOpen = {{10000, true, {1, 53}, true},    {10001, true, {14, 78}, true},
                                        {10002, true, {14, 103}, false}, {10004, true, {14, 128}, false},
                                        {20000, true, {1, 153}, false},  {20001, false, {}, false}};
    expectLayout(basicOpen, 10001, "常用设置", &dlg.m_panBasic);

    Press(dlg.NavButton(20000)); // a group selects its first item
    const std::vector<Row> safeOpen = {{10000, true, {1, 53}, false}, {10001, false, {}, false},
                                       {10002, false, {}, false},     {10004, false, {}, false},
                                       {20000, true, {1, 78}, true},  {20001, true, {14, 103}, true}};
    expectLayout(safeOpen, 20001, "修改密码", &dlg.m_panSafe);

    Press(dlg.NavButton(20001)); // the current item: nothing changes
    // The id 30000 belongs to none of the rows above, and it must leave the layout alone just as a
    // press on the current item does.
    dlg.SendMessage(WM_LBUTTONDOWN, 30000);
    expectLayout(safeOpen, 20001, "修改密码", &dlg.m_panSafe);

    // Reopening the first group selects 10001 again, so the next press also has to take the check
    // mark away from it.
    Press(dlg.NavButton(10000));
    Press(dlg.NavButton(10004));
    EXPECT_EQ(dlg.CurrentItem(), 10004);
    EXPECT_TRUE(dlg.m_panShowNumber.isVisible());
    EXPECT_EQ(dlg.NavButton(10004)->pos(), QPoint(14, 128));
    EXPECT_TRUE(dlg.NavButton(10004)->m_bChecked);
    EXPECT_FALSE(dlg.NavButton(10001)->m_bChecked);
}

TEST_F(SettingsDialog, ApplyOkAndCancel)
{
    const std::string entry = AutoStartEntryPath();
    ASSERT_FALSE(entry.empty());
    // Reads both files into a separate record, so the result is what was saved and not what
    // g_settings holds in memory.
    auto savedFlag = [&](const char *flag) {
        CSettings fresh;
        fresh.LoadSystemConfig(g_settings.systemPath);
        fresh.LoadUserConfig(g_settings.userPath);
        return fresh.GetFlag(flag);
    };

    // The flags are set before Open because the check boxes take their state from them when the
    // dialog opens.
    g_settings.SetFlag(0, "forground");
    g_settings.SetFlag(0, "autoStart");
    // "应用" on the general options saves them at once.
    CDlgSetMain &dlg = Open();
    EXPECT_FALSE(dlg.m_panBasic.m_chkTopmost.m_bChecked) << "the boxes start from the flags";
    EXPECT_TRUE(dlg.m_panBasic.m_chkMsgQuit.m_bChecked);
    Press(&dlg.m_panBasic.m_chkTopmost);
    Press(&dlg.m_panBasic.m_chkAutoStart);
    EXPECT_TRUE(dlg.m_panBasic.m_chkTopmost.m_bChecked);
    // Ticking a box saves nothing by itself; the file keeps 0 until the press on Apply below.
    EXPECT_EQ(savedFlag("autoStart"), 0);
    Press(&dlg.m_btnApply);
    EXPECT_EQ(savedFlag("forground"), 1);
    EXPECT_EQ(savedFlag("autoStart"), 1);
    EXPECT_TRUE(main.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // Changing window flags can make Qt rebuild the native window, so the position is checked
    // right after the flag.
    EXPECT_EQ(main.pos(), QPoint(100, 100)) << "the main window stays where it is";
    const std::string desktop = ReadAll(FsName(entry));
    std::string name, folder;
    SplitModulePath(name, folder);
    EXPECT_NE(desktop.find("[Desktop Entry]"), std::string::npos);
    // The quotes around the program keep a path with spaces together as one argument.
    EXPECT_NE(desktop.find("Exec=\"" + FsName(folder + name) + "\""), std::string::npos) << desktop;
    EXPECT_NE(entry.find(g_session.productName + ".desktop"), std::string::npos);
    EXPECT_TRUE(dlg.IsWindow()) << "the dialog stays open";

    // "应用" on a page that acts through its own buttons does nothing.
    Press(dlg.NavButton(10002));
    Press(&dlg.m_btnApply);
    // Neither a message nor a request worker may result from the press.
    EXPECT_TRUE(NoNewMessage());
    EXPECT_EQ(RequestWorkersAlive(), 0);

    // "确定" applies the general options from any page, then the window goes.
    Press(dlg.NavButton(20000));
    // The password page is in front now, so the hidden page's boxes are set through their fields.
    // OK still has to save them.
    dlg.m_panBasic.m_chkAutoStart.m_bChecked = false;
    dlg.m_panBasic.m_chkTopmost.m_bChecked = false;
    Press(&dlg.m_btnOK);
    // The object can still be asked after its window has gone, but the next Open may delete it, so
    // dlg is not used beyond this block.
    EXPECT_FALSE(dlg.IsWindow());
    EXPECT_EQ(savedFlag("autoStart"), 0);
    EXPECT_FALSE(Exists(FsName(entry))) << "the autostart entry is deleted";
    EXPECT_FALSE(main.windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    // "取消", the close button and Esc apply nothing.
    for (int way = 0; way < 3; ++way) {
        CDlgSetMain &again = Open();
        // The flip makes the box differ from the flag, so a save by mistake would change the value
        // read back below.
        again.m_panBasic.m_chkMsgQuit.m_bChecked = !again.m_panBasic.m_chkMsgQuit.m_bChecked;
        const uint8_t before = savedFlag("msgQuit");
        if (way == 0)
            Press(&again.m_btnCancel);
        else if (way == 1)
            Press(&again.m_btnClose);
        else
            QTest_KeyEsc(&again);
        EXPECT_FALSE(again.IsWindow()) << way;
        EXPECT_EQ(savedFlag("msgQuit"), before) << way;
    }
}

TEST_F(SettingsDialog, OneInstanceReusedWhileItsWindowLives)
{
    CDlgSetMain *first = &Open();
    Press(first->NavButton(20000));
    // The two windows are moved apart, so the second Open has to centre the dialog again.
    main.move(300, 200);
    first->move(0, 0);
    CDlgSetMain *second = &Open();
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->CurrentItem(), 20001) << "with its current page";
    // Centres are whole pixels, so an odd difference in size can leave them one pixel apart.
    EXPECT_LE((second->frameGeometry().center() - main.frameGeometry().center()).manhattanLength(), 1)
        << "centred over the main window";
    Press(&second->m_btnClose);
    // The new dialog is told by its selected item and not by its address, since freed memory may
    // be handed out again.
    CDlgSetMain *third = &Open();
    EXPECT_TRUE(third->IsWindow());
    EXPECT_EQ(third->CurrentItem(), 10001) << "a new dialog starts on the general options";
}

TEST_F(SettingsDialog, BindingFromTheMainWindowsSettingsRefreshesTheAccountLine)
{
    ASSERT_TRUE(main.Create()); // the real window, with its main pane
    ASSERT_EQ(LogIn("uid", "10002", "abc&def"), 0);
    auto *pane = dynamic_cast<CPanMain *>(main.MainPane());
    ASSERT_NE(pane, nullptr);
    // The label is emptied first, so the text found at the end can only have been written later in
    // this test.
    pane->m_lblLoginName.SetWindowText(QString());
    CDlgSetMain &dlg = Open();
    Press(dlg.NavButton(10002));
    CPanSetBindMobile &page = dlg.m_panBindMobile;
    page.m_edtNumber.setText(U("13700000000"));
    // The code must be requested before binding, because the page binds the number of the last
    // request and not the one in the edit.
    Press(&page.m_btnSend);
    EXPECT_EQ(NextMessage(), U("短信已发送, 请耐心等待..."));
    page.m_edtCode.setText(U("5678"));
    Press(&page.m_btnBind);
    EXPECT_EQ(NextMessage(), U("绑定手机成功!"));
    // The log-in was by uid, so the refreshed line shows 10002 and not the mobile number just
    // bound.
    EXPECT_EQ(pane->m_lblLoginName.GetWindowText(), U("10002")) << "the main pane showed the account again";
    Press(&dlg.m_btnCancel);
}
