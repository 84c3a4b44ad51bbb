// Pictures of each settings page and of the update dialog in its states, under test-output/settings of
// the build tree, for review.
#include <QDir>

#include "settings_fixture.h"
#include "ui/settings/dlg_set_main.h"
#include "ui/dlg_update.h"

namespace {
// Creates the folder with any missing parents. mkpath also succeeds when the folder exists, so
// each picture can call this again.
QString ShotFolder()
{
    const QString dir = QString::fromUtf8(PL_TEST_BINARY_DIR) + "/test-output/settings";
    QDir().mkpath(dir);
    return dir;
}

// Pending events run first, so that posted updates are in the picture. grab renders the widget
// with its children and needs no real screen; a picture of the same name is overwritten.
void Shot(QWidget &w, const QString &name)
{
    QApplication::processEvents();
    const QImage image = w.grab().toImage();
    EXPECT_FALSE(image.isNull()) << name.toStdString();
    EXPECT_TRUE(image.save(ShotFolder() + "/" + name + ".png")) << name.toStdString();
}
} // namespace

class SettingsGallery : public SettingsFixture
{
};

TEST_F(SettingsGallery, EverySettingsPage)
{
    ASSERT_EQ(LogIn("mobile", "13800000000", "123456"), 0);
    CDlgSetMain dlg;
    dlg.Create();
    struct
    {
        int item;
        const char *name;
    } items[] = {
        {10001, "1-basic"}, {10002, "2-bind-mobile"}, {10004, "3-show-number"}, {20001, "4-password"}};
    for (const auto &i : items) {
        dlg.SelectNavItem(i.item);
        Shot(dlg, QString("settings-") + i.name);
    }
    // The pages without a navigation item, shown in the page rectangle by hand.
    dlg.m_panSafe.hide();
    // These pages share one rectangle, so each is hidden again before the next one is shown.
    CPanSetPage *hidden[] = {&dlg.m_panBindEmail, &dlg.m_panUnbind, &dlg.m_panVoice};
    const char *names[] = {"5-bind-email", "6-unbind", "7-voice"};
    for (int n = 0; n < 3; ++n) {
        hidden[n]->show();
        Shot(dlg, QString("settings-") + names[n]);
        hidden[n]->hide();
    }
    dlg.DestroyWindow();
}

TEST_F(SettingsGallery, UpdateDialogStates)
{
    CDlgUpdate dlg;
    dlg.Create();
    // A check still under way could replace a state set by hand, so the test waits for it to end.
    ASSERT_TRUE(PumpUntil([&] { return dlg.State() != CDlgUpdate::STATE_CHECKING; }));
    {
        // Filled in after the check, so its result cannot overwrite these texts. The description
        // is stored as GBK.
        auto lk = g_session.Lock();
        g_session.latestVersion = "1.2.3.0";
        g_session.upgradeDesc = ToGbk(QString::fromUtf8("修复了通话断开的问题\n改进了界面\n更快的登录"));
    }
    for (int state : {1, 2, 3, 4, 5, 6}) {
        dlg.SetState(state);
        Shot(dlg, QString("update-%1").arg(state));
    }
    dlg.DestroyWindow();
}
