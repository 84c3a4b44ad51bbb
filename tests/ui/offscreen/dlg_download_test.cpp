/*
 * Drives the download dialog against a small HTTP server inside the test, from the question about
 * the backup to the merge of its contacts into the local store. The server is given an answer for
 * each path, a worker makes the request, and the sink turns its notice into a window message, so
 * the dialog moves on only while the test runs the message loop. Tests therefore open the dialog,
 * post clicks and wait for a state before they read texts, buttons or contacts. Session, sink and
 * server have to be in place before the dialog opens.
 */
#include <gtest/gtest.h>

#include <QUrl>

#include "build_settings.h"
#include "contacts_fixture.h"
#include "data/session_info.h"
#include "path_http.h"
#include "service/notify_sink.h"
#include "service/service_request.h"
#include "ui/dlg_download.h"
#include "ui/pan_contact.h"
#include "ui/skin/skin_shell.h"

using namespace std::chrono_literals;

namespace {

const QByteArray kInfo = "/minisvr/service/txl_info";
const QByteArray kDownload = "/minisvr/service/txl_download";

// Service notices become window messages, as the client's own sink makes them.
class TestWindowSink : public INotifySink
{
  public:
    void Post(NotifyTarget target, Notice notice) override
    {
        // The plain fields are copied out first because the last argument moves the notice, and
        // the order in which arguments are evaluated is not fixed.
        const UINT msg = notice.msg;
        const WPARAM w = notice.wParam;
        const LPARAM l = notice.lParam;
        PostMessage(static_cast<HWND>(target), msg, w, l, MessageData(std::move(notice)));
    }
};

// The list is global because the hook is a plain function, which cannot capture a test; SetUp
// empties it each time.
std::vector<QUrl> g_opened;
bool RecordUrl(const QUrl &url)
{
    g_opened.push_back(url);
    return true;
}

class DownloadTest : public StoreFixture
{
  protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        SetNotifySink(std::make_shared<TestWindowSink>());
        server.UseAsService();
        {
            // The lock covers only the two session fields and is released before the rest of the
            // setup runs.
            auto lk = g_session.Lock();
            g_session.uid = "10001";
            g_session.password = "123456";
        }
        // With the built-in contact this makes two in the store, the base of the totals the tests
        // expect.
        local = Add(MakeContact("老朋友", "13800000001"));
        g_opened.clear();
        SetOpenUrlHook(&RecordUrl);
    }
    void TearDown() override
    {
        // The order matters: the dialog goes first, then the workers finish, and only then is the
        // sink they may still post to taken away.
        dlg.reset();
        WaitFor([] { return RequestWorkersAlive() == 0; });
        SetOpenUrlHook(nullptr);
        SetNotifySink(nullptr);
        StoreFixture::TearDown();
    }
    // Opens the dialog, linked to `contacts` as the main window links it to its contacts pane.
    void Open(CPanContact *contacts = nullptr)
    {
        // An existing dialog object is opened again and not replaced, so its links and its
        // progress counter carry over. A test that wants a fresh one resets the pointer first.
        if (!dlg)
            dlg = std::make_unique<CDlgDownload>();
        if (contacts != nullptr)
            dlg->SetLinks({[contacts] { contacts->RefreshList(); }});
        dlg->Create();
    }
    void Click(UINT id) { PostMessage(dlg->GetSafeHwnd(), WM_LBUTTONDOWN, id); }
    bool WaitState(int state)
    {
        return WaitFor([&] { return dlg->GetState() == state; });
    }
    QString Text() const { return dlg->m_lblMessage.GetWindowText(); }
    std::vector<bool> Buttons() const
    {
        // The order is import, OK, download, cancel. Visibility is asked relative to the dialog,
        // so the answer does not depend on whether the dialog itself is on the screen.
        return {dlg->m_btnImport.isVisibleTo(dlg.get()), dlg->m_btnOK.isVisibleTo(dlg.get()),
                dlg->m_btnDownload.isVisibleTo(dlg.get()), dlg->m_btnCancel.isVisibleTo(dlg.get())};
    }
    static QByteArray Info(int count)
    {
        return "{\"result\":0,\"lastbackup\":\"2026-11-30\",\"lastrenew\":\"2026-12-01 "
               "10:00\",\"contactnum\":\"" +
               QByteArray::number(count) + "\"}";
    }

    PathHttp server;
    std::unique_ptr<CDlgDownload> dlg;
    ContactRecord local;
};

TEST_F(DownloadTest, NoBackupExplainsAndOpensTheDownloadPage)
{
    server.Set(kInfo, Info(0));
    Open();
    EXPECT_EQ(dlg->windowTitle(), QString::fromUtf8("下载通讯录"));
    // The answer can arrive only as a message, and no loop has run since Create, so the checking
    // state is sure to be seen here.
    EXPECT_EQ(dlg->GetState(), CDlgDownload::kChecking);
    EXPECT_EQ(Text(), QString::fromUtf8("正在检查通讯录信息..."));
    EXPECT_EQ(Buttons(), (std::vector<bool>{false, false, false, false}));
    ASSERT_TRUE(WaitState(CDlgDownload::kNoBackup));
    EXPECT_EQ(Text(),
              QString::fromUtf8("您当前没有可下载的通讯录!\n您可以把手机上的联系人快速备份到服\n务器上, "
                                "安全方便。\n(备份手机通讯录请先下载手机客户端)"));
    EXPECT_EQ(Buttons(), (std::vector<bool>{false, false, true, true}));
    EXPECT_EQ(dlg->m_btnDownload.geometry(), QRect(124, 140, 58, 23));
    Click(CDlgDownload::kIdDownload);
    ASSERT_TRUE(WaitFor([&] { return !dlg->IsWindow(); }));
    ASSERT_EQ(g_opened.size(), 1u);
    EXPECT_TRUE(g_opened[0].path().endsWith("download.htm")) << g_opened[0].toString().toStdString();
}

TEST_F(DownloadTest, ImportMergesWithoutDuplicatesAndCountsWhatWasAdded)
{
    // The count offered comes from this answer, not from the list, which has six entries. Two are
    // added: 张三Li and 王五. 老朋友 has the local contact's mobile, 客服 the built-in contact's phone, 王五二
    // the mobile of 王五, and the last has no number. With the two already there the total is 4.
    server.Set(kInfo, Info(5));
    server.Set(kDownload, QByteArray(R"({"result":0,"contactlist":[
        {"nickname":"张 三,Li","mobileGeneral":["13900000001"],"remark":"同事"},
        {"nickname":"老朋友","mobileGeneral":["13800000001"]},
        {"nickname":"客服","phoneGeneral":[")") +
                              PL_SERVICE_PHONE + R"("]},
        {"nickname":"王五","mobileGeneral":["13700000002"]},
        {"nickname":"王五二","mobileGeneral":["13700000002"]},
        {"nickname":"无号码"}]})");
    QWidget host;
    const std::unique_ptr<CPanContact> placed = PlacePane<CPanContact>(host);
    CPanContact &pane = *placed;
    ASSERT_EQ(pane.m_rows.size(), 2u);

    Open(&pane);
    ASSERT_TRUE(WaitState(CDlgDownload::kOffer));
    EXPECT_EQ(Text(), QString::fromUtf8("服务器上存在5个联系人信息。\n上次更新时间 2026-12-01 10:00"));
    EXPECT_EQ(Buttons(), (std::vector<bool>{true, false, false, false}));
    Click(CDlgDownload::kIdImport);
    Click(CDlgDownload::kIdImport); // a second click on its way: the import starts once
    ASSERT_TRUE(WaitState(CDlgDownload::kImported));
    // The server's own count shows that the second click sent no request.
    EXPECT_EQ(server.Asked(kDownload), 1);
    EXPECT_EQ(Text(), QString::fromUtf8("导入成功!\n已导入2位联系人，\n去重后有效联系人共4位!"));
    EXPECT_EQ(Buttons(), (std::vector<bool>{false, true, false, false}));
    ASSERT_EQ(pane.m_rows.size(), 4u);
    EXPECT_EQ(Name(pane.m_rows[2].record), "张三Li");
    EXPECT_EQ(Name(pane.m_rows[3].record), "王五");

    // The same backup again adds nothing.
    dlg->OnCancel();
    // The dialog still has its link to the pane from the first opening.
    Open();
    ASSERT_TRUE(WaitState(CDlgDownload::kOffer));
    Click(CDlgDownload::kIdImport);
    ASSERT_TRUE(WaitState(CDlgDownload::kImported));
    EXPECT_EQ(Text(), QString::fromUtf8("导入成功!\n已导入0位联系人，\n去重后有效联系人共4位!"));
    Click(CDlgDownload::kIdOK);
    EXPECT_TRUE(WaitFor([&] { return !dlg->IsWindow(); }));
}

// The first two cases fail at the question about the backup, the third only at the import. An
// empty download answer marks the cases that never get as far as the offer.
TEST_F(DownloadTest, EveryFailureShowsTheSameTextAndLeavesTheStoreAlone)
{
    const QString failed = QString::fromUtf8("连接服务器失败!\n请检查网络连接，或重新下载。");
    struct Case
    {
        const char *what;
        QByteArray info;
        QByteArray download;
    } cases[] = {
        {"no backup of the user", R"({"result":-1})", ""},
        {"unreadable", "<html>", ""},
        {"import refused", Info(3), R"({"result":-1})"},
    };
    for (const Case &c : cases) {
        server.Set(kInfo, c.info);
        server.Set(kDownload, c.download);
        dlg.reset();
        Open();
        if (!c.download.isEmpty()) {
            ASSERT_TRUE(WaitState(CDlgDownload::kOffer)) << c.what;
            Click(CDlgDownload::kIdImport);
        }
        ASSERT_TRUE(WaitState(CDlgDownload::kFailed)) << c.what;
        EXPECT_EQ(Text(), failed);
        EXPECT_EQ(Buttons(), (std::vector<bool>{false, true, false, false}));
        EXPECT_EQ(g_localStore.Contacts().size(), 2u);
    }
    // With the server stopped there is no answer at all, and the dialog must end in the same state
    // as after a bad one.
    server.Stop();
    dlg.reset();
    Open();
    ASSERT_TRUE(WaitState(CDlgDownload::kFailed));
}

TEST_F(DownloadTest, ClosingAbandonsTheRequestAndOpeningAgainAsksAnew)
{
    // The delay keeps the answer back until the window has been closed.
    server.Set(kInfo, Info(4), 300);
    Open();
    ASSERT_TRUE(WaitFor([&] { return server.Asked(kInfo) == 1; }));
    PostMessage(dlg->GetSafeHwnd(), WM_CLOSE);
    ASSERT_TRUE(WaitFor([&] { return !dlg->IsWindow(); }));
    ASSERT_TRUE(WaitFor([&] { return server.Answered() == 1; }));
    // The server has answered, but the notice may still be on its way; this gives it time to do
    // harm before the state is checked.
    Pump(100ms);
    EXPECT_EQ(dlg->GetState(), CDlgDownload::kChecking); // the late answer was dropped

    server.Set(kInfo, Info(4));
    Open();
    EXPECT_EQ(dlg->GetState(), CDlgDownload::kChecking);
    ASSERT_TRUE(WaitState(CDlgDownload::kOffer));
    // The count runs over both openings: one request for the abandoned window and one for the new.
    EXPECT_EQ(server.Asked(kInfo), 2);
}

TEST_F(DownloadTest, ProgressDotsCycleThroughSixFramesAndGoOnAcrossImports)
{
    std::vector<QString> frames;
    // Seven frames show the wrap: frame 0 has one dot, frame 5 has six, and frame 6 has one again.
    for (unsigned i = 0; i < 7; ++i)
        frames.push_back(CDlgDownload::ProgressText(i));
    EXPECT_EQ(frames[0], QString::fromUtf8("正在导入通讯录."));
    EXPECT_EQ(frames[5], QString::fromUtf8("正在导入通讯录......"));
    EXPECT_EQ(frames[6], frames[0]);

    server.Set(kInfo, Info(1));
    // The slow answer keeps the import running long enough for the timer to be seen.
    server.Set(kDownload, R"({"result":0,"contactlist":[]})", 1500);
    Open();
    ASSERT_TRUE(WaitState(CDlgDownload::kOffer));
    Click(CDlgDownload::kIdImport);
    ASSERT_TRUE(WaitState(CDlgDownload::kImporting));
    const QString start = Text();
    EXPECT_EQ(start, QString::fromUtf8("正在导入通讯录..."));
    ASSERT_TRUE(WaitFor([&] { return Text() != start; }, 2s)); // the timer ticks every 200 ms
    // The tick is made by hand, and no loop runs between it and the cancel, so the dots counted
    // are those of the last frame shown.
    dlg->OnTimer(CDlgDownload::IDT_IMPORT_DOTS);
    const int dots = static_cast<int>(Text().count('.'));
    dlg->OnCancel();
    // The first frame of the next import follows the last one of this run.
    Open();
    ASSERT_TRUE(WaitState(CDlgDownload::kOffer));
    Click(CDlgDownload::kIdImport);
    ASSERT_TRUE(WaitState(CDlgDownload::kImporting));
    dlg->OnTimer(CDlgDownload::IDT_IMPORT_DOTS);
    // The next frame has one dot more, or one after six: 2 dots are followed by 3, and 6 by 1.
    EXPECT_EQ(Text().count('.'), dots % 6 + 1);
}

TEST_F(DownloadTest, NamesGbkCannotHoldAndOverlongFieldsArriveAsWholeCharacters)
{
    std::string longName;
    for (int i = 0; i < 80; ++i)
        longName += "长"; // 160 GBK bytes for a 128-byte field
    // The number has 201 digits, so it too is cut, to 127 and the terminator.
    const std::string longNumber = "1" + std::string(200, '3');
    server.Set(kInfo, Info(3));
    server.Set(kDownload, QByteArray::fromStdString(R"({"result":0,"contactlist":[
        {"nickname":"😀王","mobileGeneral":["13900000011"]},
        {"nickname":"𠀀李","mobileGeneral":["13900000012"]},
        {"nickname":")" + longName + R"(","mobileGeneral":[")" +
                                                    longNumber + R"("]}]})"));
    QWidget host;
    const std::unique_ptr<CPanContact> placed = PlacePane<CPanContact>(host);
    CPanContact &pane = *placed;
    Open(&pane);
    ASSERT_TRUE(WaitState(CDlgDownload::kOffer));
    Click(CDlgDownload::kIdImport);
    ASSERT_TRUE(WaitState(CDlgDownload::kImported));
    EXPECT_EQ(Text(), QString::fromUtf8("导入成功!\n已导入3位联系人，\n去重后有效联系人共5位!"));

    // The same checks run after the import and again after the restart.
    const auto check = [&] {
        ASSERT_EQ(pane.m_rows.size(), 5u);
        // A character that GBK lacks becomes a single question mark, although it takes two UTF-16
        // units and four UTF-8 bytes.
        EXPECT_EQ(Name(pane.m_rows[2].record), "?王");
        EXPECT_EQ(Name(pane.m_rows[3].record), "?李");
        // 63 whole characters: the 128-byte field with its terminator holds no half of the 64th.
        EXPECT_EQ(Name(pane.m_rows[4].record), longName.substr(0, 63 * 3));
        EXPECT_EQ(std::string(FieldText(pane.m_rows[4].record.mobile)), longNumber.substr(0, 127));
    };
    check();
    // Every row paints, each with its own name; what was imported reads back after a restart.
    pane.m_list.m_nSelected = 4;
    Grab(&pane.m_list);
    Restart();
    // The pane holds its own copy of the rows, so it must be filled again from the store that was
    // just reloaded.
    pane.RefreshList();
    check();
    Grab(&pane.m_list);
}

} // namespace
