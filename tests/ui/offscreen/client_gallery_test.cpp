// Renders the client's windows (login pane in both views, the small dialogs) into PNG files under
// test-output/ui of the build tree, for review by eye.
#include <filesystem>

#include "client_fixture.h"
#include "modal_helpers.h"
#include "ui/dlg_about.h"
#include "ui/dlg_quit.h"
#include "ui/dlg_select.h"
#include "ui/skin/ui_helpers.h"

namespace {

// Without PL_BINARY_DIR the pictures go below the working directory. The trailing slash matters,
// as Save appends the file name directly.
std::string OutFolder()
{
    const char *bin = std::getenv("PL_BINARY_DIR");
    const std::string folder = std::string(bin != nullptr ? bin : ".") + "/test-output/ui/";
    std::filesystem::create_directories(folder);
    return folder;
}

void Save(QWidget *w, const char *name)
{
    const QImage shot = Grab(w);
    EXPECT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QString::fromStdString(OutFolder() + name)));
}

class ClientGallery : public ClientFixture
{
};

TEST_F(ClientGallery, Windows)
{
    // Saved before the window opens, with automatic log-in off, as the first picture is of the
    // input view.
    SaveAccounts({Account("13800000000", "123456", true, false)});
    OpenMain();
    Save(main.get(), "main_login.png");
    main->m_panLogin.SetView(LOGIN_VIEW_BUSY);
    // More than three frames must have been shown, so the picture catches the animation running;
    // the result isn't checked, so a timeout still saves a picture.
    WaitFor([&] { return main->m_panLogin.m_picBusy.FramesShown() > 3; });
    Save(main.get(), "main_busy.png");
    main->m_panLogin.SetView(LOGIN_VIEW_INPUT);

    CDlgMsgBox box(MB_YESNO, QString::fromUtf8("正在通话中...\n是否退出?"));
    // The picture is taken while the dialog's modal loop runs, and EndDialog then lets RunModal
    // return.
    RunModal(box, [&] {
        Save(&box, "msgbox_yesno.png");
        box.EndDialog(IDOK);
    });
    CDlgQuit quit(main.get());
    RunModal(quit, [&] {
        Save(&quit, "quit.png");
        quit.EndDialog(IDOK);
    });
    CDlgAbout about(main.get());
    // Created without a modal loop, so it is drawn directly and needs no EndDialog.
    about.Create();
    Save(&about, "about.png");
    ContactRecord contact{};
    SetTextField(contact.mobile, "13900000001");
    SetTextField(contact.phone, "075512345678");
    CDlgSelect select(main.get(), contact);
    RunModal(select, [&] {
        Save(&select, "select.png");
        select.EndDialog(IDOK);
    });
}

} // namespace
