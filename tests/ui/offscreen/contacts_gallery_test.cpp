// Pictures of the contacts pane (scrolled, and with a search), the contact edit dialog, the download
// dialog and the history pane, as PNG files in test-output/contacts of the build tree, for review.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "contacts_fixture.h"
#include "service/service_endpoints.h"
#include "service/service_request.h"
#include "ui/dlg_contactor.h"
#include "ui/dlg_download.h"
#include "ui/pan_contact.h"
#include "ui/pan_history.h"

namespace {

// The temporary directory is used when PL_BINARY_DIR is not set. Making the path on each call does
// no harm, since mkpath also succeeds on a directory that exists.
QString OutDir()
{
    const QString dir = qEnvironmentVariable("PL_BINARY_DIR", QDir::tempPath()) + "/test-output/contacts";
    QDir().mkpath(dir);
    return dir;
}

// A failed ASSERT leaves only this function: the test is marked as failed but goes on to its next
// picture.
void Save(QWidget &w, const QString &name)
{
    const QString path = OutDir() + "/" + name;
    ASSERT_TRUE(Grab(&w).save(path, "PNG")) << path.toStdString();
    ASSERT_GT(QFileInfo(path).size(), 0);
}

class GalleryTest : public StoreFixture
{
  protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        const char *names[] = {
            "张三", "李四", "王五", "赵六", "欧阳明月", "Tom 张三", "一个名字很长很长的联系人",
            "钱七", "孙八", "周九", "吴十", "郑十一",   "冯十二",   "陈十三"};
        int i = 0;
        // The index decides which numbers a contact has: 0 and 2 have both, 1 has neither, 3 has a
        // mobile only, 4 a landline only.
        for (const char *n : names) {
            ContactRecord c = MakeContact(n, i % 3 == 1 ? "" : "1380000000", i % 2 == 0 ? "075588886666" : "",
                                          "同事，深圳分公司");
            // Each mobile is made unique, 13800001000 for index 0, which is the number of the
            // first call below.
            if (c.mobile[0] != '\0')
                SetTextField(c.mobile, "1380000" + std::to_string(1000 + i));
            contacts.push_back(Add(c));
            ++i;
        }
        AddCall(MakeCall("13800001000", &contacts[0], NUMBER_KIND_MOBILE, "11月30日09:00", "00:03:12"));
        AddCall(MakeCall("10086", nullptr, 0, "11月30日18:40", "00:00:00"));
        AddCall(MakeCall("075588886666", &contacts[2], NUMBER_KIND_PHONE, "12月01日08:30", "00:12:05"));
        AddCall(MakeCall("13912345678", nullptr, 0, "12月01日09:15", "00:00:42"));
        host.resize(282, 484);
        host.show();
        QApplication::processEvents();
    }
    std::vector<ContactRecord> contacts;
    QWidget host;
};

TEST_F(GalleryTest, ContactsPaneScrolledAndSearched)
{
    CPanContact pane;
    pane.m_rcPane = RECT{0, 109, 282, 484};
    pane.Create(&host);
    pane.RefreshList();
    ClickList(pane.m_list, QPoint(60, 2 * 35 + 15)); // selects 李四's row... then scroll one page
    Grab(&pane.m_list);
    pane.m_list.OnVScroll(SB_LINEDOWN, 0);
    PointAt(pane.m_list, QPoint(100, 60));
    // Fourteen contacts and the built-in one make 15 rows of 35 pixels, 525 in a pane 375 high, so
    // the list has room to scroll and must have moved.
    ASSERT_GT(pane.m_list.m_nOffset, 0);
    Save(pane, "contacts_scrolled.png");

    // The press is only posted, so Settle has to run before the click, which is meant for the
    // filtered rows.
    PostMessage(pane.GetSafeHwnd(), WM_LBUTTONDOWN, CPanContact::kIdLetterA + ('Z' - 'A'));
    Settle();
    ClickList(pane.m_list, QPoint(60, 35 + 15));
    PointAt(pane.m_list, QPoint(100, 100));
    Save(pane, "contacts_search.png");

    pane.m_search.setText(QString::fromUtf8("无此人"));
    Save(pane, "contacts_empty.png");
}

TEST_F(GalleryTest, ContactEditAndDownloadDialogs)
{
    CDlgContactor edit(nullptr, CDlgContactor::kModeEdit, contacts[4]);
    // The driver must exist before DoModal, which blocks until the callback cancels the dialog
    // from inside its loop.
    OnModal<CDlgContactor> driver([](CDlgContactor &d) {
        Save(d, "contact_edit.png");
        d.OnCancel();
    });
    edit.DoModal();
    ASSERT_TRUE(driver.seen);

    HistoryRecord call = MakeCall("13912345678");
    CDlgContactor add(nullptr, &call);
    OnModal<CDlgContactor> adder([](CDlgContactor &d) {
        Save(d, "contact_add_from_call.png");
        d.OnCancel();
    });
    add.DoModal();

    SetServiceEndpoints({"127.0.0.1", 1, "127.0.0.1", 1}); // its request goes nowhere
    CDlgDownload download;
    download.Create();
    // The state is set by hand, so the picture does not depend on an answer.
    download.SetState(CDlgDownload::kNoBackup);
    Save(download, "download_no_backup.png");
    download.OnCancel();
    // A request worker can outlive the dialog that started it, so the test ends only when none is
    // left.
    WaitFor([] { return RequestWorkersAlive() == 0; });
}

TEST_F(GalleryTest, HistoryPane)
{
    CPanHistory pane;
    pane.m_rcPane = RECT{0, 109, 282, 484};
    pane.Create(&host);
    pane.RefreshList();
    ClickList(pane.m_list, QPoint(80, 2 * 35 + 15));
    PointAt(pane.m_list, QPoint(100, 15));
    Save(pane, "history.png");
}

} // namespace
