// The contacts road against the bundled local service, with the real phone SDK: log in with the demo
// account, open "下载通讯录" from the contacts pane, import the backup the service keeps (one of its
// contacts is the built-in service contact again, so it is added once), see the new rows in the pane,
// call the voice-test contact from its row, and find that call in the history pane under the contact's
// name and linked to it; then a number that is no contact, saved after its call through "保存号码". The
// voice runs on a PulseAudio daemon of the test's own.
#include <QMouseEvent>

#include "support/bundled_service.h"
#include "client_fixture.h"
#include "contacts_fixture.h"
#include "talk_clock.h"
#include "data/gbk_text.h"
#include "data/local_store.h"
#include "peers/pulse/pulse_server.h"
#include "ui/dlg_contactor.h"
#include "ui/dlg_download.h"
#include "ui/pan_call.h"
#include "ui/pan_contact.h"
#include "ui/pan_history.h"
#include "ui/pan_main.h"

namespace {

using namespace std::chrono_literals;

// A press and release on a skinned control, as the mouse makes them.
void Press(QWidget *control)
{
    ASSERT_NE(control, nullptr);
    const QPointF at(control->width() / 2.0, control->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, control->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(control, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, control->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(control, &release);
}

std::string Utf8(const char *gbkField, std::size_t size)
{
    return GbkToUtf8(FieldText(gbkField, size));
}
template <std::size_t N> std::string Utf8(const char (&field)[N])
{
    return Utf8(field, N);
}

class ContactsService : public ClientFixture
{
  protected:
    void SetUp() override
    {
        if (!BundledService::Available())
            GTEST_SKIP() << "needs the bundled local service";
        if (const std::string why = pulse.StartWithToneMicrophone(home.Path() + "/pulse"); !why.empty())
            GTEST_SKIP() << why;
        ClientFixture::SetUp();
        service = std::make_unique<BundledService>("127.0.0.66", home.Path() + "/service.log");
        ASSERT_GT(service->Port(), 0);
        SetServiceEndpoints({service->Host(), service->Port(), service->Host(), service->Port()});
        OpenMain();
    }
    void TearDown() override
    {
        if (!service)
            return;
        ClientFixture::TearDown();
        PhoneDestroy();
        service.reset();
    }

    CPanMain *MainPane() const { return dynamic_cast<CPanMain *>(main->MainPane()); }

    pltest::PulseServer pulse;
    std::unique_ptr<BundledService> service;
};

TEST_F(ContactsService, RestoredContactIsCalledAndItsCallIsLinkedInTheHistory)
{
    main->m_panLogin.m_cmbAccount.setEditText("10001");
    main->m_panLogin.m_editPassword.setText("123456");
    main->m_panLogin.StartLogin();
    ASSERT_TRUE(WaitFor([] { return LoginState() != 1; }, 40s)) << Log();
    ASSERT_EQ(LoginState(), 2) << Log();
    ASSERT_TRUE(boxes.empty()) << boxes.front().toStdString();

    CPanMain *panMain = MainPane();
    ASSERT_NE(panMain, nullptr);
    panMain->SelectTab(1);
    auto *contacts = dynamic_cast<CPanContact *>(panMain->TabPane(1));
    ASSERT_NE(contacts, nullptr);
    ASSERT_EQ(contacts->m_rows.size(), 1u); // the built-in service contact
    const std::string builtIn = Name(contacts->m_rows[0].record);

    // "下载" opens the dialog, which asks the service what it keeps.
    Press(&contacts->m_actions[3]);
    ASSERT_TRUE(WaitFor([&] { return main->m_pDlgDownload != nullptr; }, 5s));
    auto *download = dynamic_cast<CDlgDownload *>(main->m_pDlgDownload);
    ASSERT_NE(download, nullptr);
    ASSERT_TRUE(WaitFor([&] { return download->GetState() != CDlgDownload::kChecking; }, 20s));
    ASSERT_EQ(download->GetState(), CDlgDownload::kOffer)
        << download->m_lblMessage.GetWindowText().toStdString();
    EXPECT_EQ(download->m_lblMessage.GetWindowText(),
              QString::fromUtf8("服务器上存在7个联系人信息。\n上次更新时间 2024-01-03 04:05:06"));

    Press(&download->m_btnImport);
    // The button's press reaches the dialog as a posted message: the import runs once it is handled.
    ASSERT_TRUE(WaitFor(
        [&] {
            return download->GetState() == CDlgDownload::kImported ||
                   download->GetState() == CDlgDownload::kFailed;
        },
        20s));
    ASSERT_EQ(download->GetState(), CDlgDownload::kImported);
    EXPECT_EQ(download->m_lblMessage.GetWindowText(),
              QString::fromUtf8("导入成功!\n已导入6位联系人，\n去重后有效联系人共7位!"));
    Press(&download->m_btnOK);
    EXPECT_TRUE(WaitFor([&] { return !download->IsWindow(); }, 5s));
    const std::string requests = service->RequestLog();
    EXPECT_NE(requests.find("txl_info"), std::string::npos) << requests;
    EXPECT_NE(requests.find("txl_download"), std::string::npos) << requests;

    // The pane was rebuilt by the dialog: the backup's contacts follow the built-in one, in its order (the
    // merge takes the spaces out of the names).
    std::vector<std::string> names;
    for (const ContactRow &row : contacts->m_rows)
        names.push_back(Name(row.record));
    EXPECT_EQ(names,
              (std::vector<std::string>{builtIn, "张三", "李四", "王小明", "赵敏", "LiSi", "语音测试"}));

    // A search by initials finds the voice-test contact; its row's phone icon calls it.
    contacts->m_search.setText("yy");
    ASSERT_EQ(contacts->m_rows.size(), 1u);
    const ContactRecord voice = contacts->m_rows[0].record;
    ASSERT_EQ(Name(voice), "语音测试");
    contacts->CallContact(voice);
    CPanCall &callPane = panMain->m_panCall;
    const auto status = [&] { return callPane.m_lblStatus.GetWindowText(); };
    ASSERT_TRUE(WaitFor([&] { return status().contains(QString::fromUtf8("电话已接通")); }, 20s))
        << status().toStdString() << Log();
    EXPECT_TRUE(status().startsWith(QString::fromUtf8("[语音测试] 8801"))) << status().toStdString();
    ASSERT_TRUE(WaitFor([&] { return TalkSeconds(status()) >= 2; }, 10s)) << status().toStdString();
    Press(&callPane.m_btnHangup);
    // The pane writes the call into the history when it shows the end.
    ASSERT_TRUE(WaitFor([&] { return status().contains(QString::fromUtf8("我方已挂机")); }, 20s))
        << status().toStdString();
    ASSERT_TRUE(WaitFor([] { return g_nCallState.load() == PHONE_IDLE; }, 20s));

    // The history tab: the call, newest first, under the contact's name and linked to it.
    panMain->SelectTab(2);
    auto *history = dynamic_cast<CPanHistory *>(panMain->TabPane(2));
    ASSERT_NE(history, nullptr);
    ASSERT_EQ(history->m_rows.size(), 1u);
    const HistoryRecord &call = history->m_rows[0].record;
    EXPECT_STREQ(call.number, "8801");
    EXPECT_EQ(call.contactId, voice.id);
    EXPECT_EQ(call.numberKind, NUMBER_KIND_PHONE);
    EXPECT_EQ(Utf8(call.name), "语音测试");
    EXPECT_GE(std::string(call.duration), "00:00:02");
    // The search by the contact's name keeps the call.
    history->m_search.setText(QString::fromUtf8("语音"));
    EXPECT_EQ(history->m_rows.size(), 1u);
    history->m_search.setText(QString::fromUtf8("张三"));
    EXPECT_TRUE(history->m_rows.empty());
    history->m_search.clear();
    contacts->m_search.clear();

    // A number that is not in the contacts: after its call, "保存号码" opens the contact dialog with the
    // number filled in, and saving links the call to the new contact.
    callPane.DialNumber("000486");
    ASSERT_TRUE(WaitFor([&] { return status().contains(QString::fromUtf8("对方忙")); }, 20s))
        << status().toStdString();
    ASSERT_TRUE(WaitFor([] { return g_nCallState.load() == PHONE_IDLE; }, 20s));
    ASSERT_EQ(callPane.m_btnAction.text(), QString::fromUtf8("保存号码"));
    std::string prefilled;
    OnModal<CDlgContactor> save([&](CDlgContactor &d) {
        prefilled = d.m_edPhone.text().toStdString() + "|" + d.m_edMobile.text().toStdString();
        d.m_edName.setText(QString::fromUtf8("忙号"));
        d.OnOK();
    });
    Press(&callPane.m_btnAction);
    ASSERT_TRUE(WaitFor([&] { return save.seen && !callPane.m_btnAction.isVisible(); }, 10s));
    EXPECT_EQ(prefilled, "000486|");
    ASSERT_EQ(contacts->m_rows.size(), 8u);
    const ContactRecord saved = contacts->m_rows.back().record;
    EXPECT_EQ(Name(saved), "忙号");
    panMain->SelectTab(2);
    ASSERT_EQ(history->m_rows.size(), 2u);
    EXPECT_STREQ(history->m_rows[0].record.number, "000486");
    EXPECT_EQ(history->m_rows[0].record.contactId, saved.id);
    EXPECT_EQ(Utf8(history->m_rows[0].record.name), "忙号");

    main->Logout();
    EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
}

} // namespace
