// The update dialog offscreen against the bundled local service: its states, the progress lines, closing
// during the download, the signature check, and the whole update: both programs downloaded, verified, the
// updater started at exit replacing a copy of the program in a temporary folder and starting it.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QKeyEvent>

#include "data/folders.h"
#include "settings_fixture.h"
#include "service/signature.h"
#include "ui/skin/ui_helpers.h"
#include "temp_folder.h"
#include "ui/dlg_update.h"
#include "ui/forced_update.h"

namespace {
int FreePort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

struct Offer
{
    TempFolder folder{"pl_update_offer."}; // where the served files are
    std::vector<std::string> args;
};

// The local service offering version 1.2.3.0 from an update folder: the updater and the new version are
// files the test writes there (their names are fixed, their content is each test's).
Offer MakeOffer()
{
    Offer o;
    std::ofstream(o.folder.File("offer.json"))
        << "{\"version\": \"1.2.3.0\", \"updater\": \"updater\", \"client\": \"client\", \"force\": 0, "
           "\"text\": \"修复了通话断开的问题\\n改进了界面\"}";
    o.args = {"--updates", o.folder.Path()};
    return o;
}

// The local service whose sign-on offers a download address of the test's choosing (no update folder).
Offer MakeTableOffer(const std::string &url)
{
    Offer o;
    std::ofstream(o.folder.File("table.json"))
        << "{\"version\": {\"ver\": \"1.2.3.0\", \"type\": \"0\", \"desc\": \"\", \"url\": \"" << url
        << "\"}}";
    o.args = {"--accounts", o.folder.File("table.json")};
    return o;
}

// The offer is a base of the fixtures, made before their local service, which reads it, and removed
// after it.
struct Offered
{
    explicit Offered(Offer o) : offer(std::move(o)) {}
    Offer offer;
};

// Runs the dialog modally while `script` drives it; a script that stops early still ends the dialog.
int RunModal(CDlgUpdate &dlg, const std::function<void()> &script)
{
    QTimer::singleShot(0, [&] {
        script();
        if (!PumpUntil([&] { return dlg.Ended(); }, 5000))
            dlg.EndDialog(-1);
    });
    return static_cast<int>(dlg.DoModal());
}
} // namespace

class UpdateDialog : protected Offered, public SettingsFixture
{
  protected:
    UpdateDialog() : Offered(MakeOffer()), SettingsFixture(offer.args) {}

    void SetUp() override
    {
        SettingsFixture::SetUp();
        ASSERT_TRUE(MakeSigningKey(priv, pub));
        SetUpdatePublicKey(pub);
        g_session.loginState = 0;
        probe = ReadAll(PL_UPDATE_PROBE);
        ASSERT_FALSE(probe.empty());
    }
    void TearDown() override
    {
        SettingsFixture::TearDown();
        unsetenv("PL_TEST_UPDATE_PUBKEY");
        unsetenv("PL_UPDATE_PROBE_FILE");
    }
    std::string Signed(const std::string &payload)
    {
        std::string out;
        EXPECT_EQ(SignData(payload, priv, out), SIGNATURE_OK);
        return out;
    }
    void Serve(const std::string &updater, const std::string &client)
    {
        WriteAll(offer.folder.File("updater"), updater);
        WriteAll(offer.folder.File("client"), client);
    }
    bool Visible(const CDlgUpdate &d, bool download, bool ok, bool cancel)
    {
        return d.m_btnDownload.isVisible() == download && d.m_btnOK.isVisible() == ok &&
               d.m_btnCancel.isVisible() == cancel;
    }

    std::string priv, pub, probe;
};

TEST_F(UpdateDialog, OfferDownloadProgressAndTheWholeUpdate)
{
    // The updater that the service offers is our own, signed; the new version a small program, signed.
    const std::string updater = Signed(ReadAll(PL_UPDATER_UNDER_TEST));
    const std::string client = Signed(probe + std::string(20000, 'n'));
    Serve(updater, client);
    const std::string appFolder = root + "/程序 目录/";
    std::filesystem::create_directories(appFolder);
    const std::string program = appFolder + "parlo";
    WriteAll(program, probe + "old");
    chmod(program.c_str(), 0755);
    const std::string marker = root + "/started.txt";
    setenv("PL_UPDATE_PROBE_FILE", marker.c_str(), 1);
    setenv("PL_TEST_UPDATE_PUBKEY", pub.c_str(), 1);

    CDlgUpdate dlg;
    dlg.m_strProgramPath = ToGbk(QString::fromStdString(program)); // GBK like every path of the program
    std::vector<QString> progress;
    QObject::connect(&dlg.m_edtNotes, &QPlainTextEdit::textChanged, [&] { progress.push_back(dlg.Notes()); });
    const int result = RunModal(dlg, [&] {
        EXPECT_EQ(dlg.State(), CDlgUpdate::STATE_CHECKING);
        EXPECT_EQ(dlg.Notes(), U("正在检查新版本信息..."));
        EXPECT_TRUE(Visible(dlg, false, false, true));
        ASSERT_TRUE(PumpUntil([&] { return dlg.State() != CDlgUpdate::STATE_CHECKING; }));
        ASSERT_EQ(dlg.State(), CDlgUpdate::STATE_FOUND);
        EXPECT_EQ(dlg.Notes(), U("发现新版本v1.2.3.0!\r\n修复了通话断开的问题\r\n改进了界面"));
        EXPECT_EQ(dlg.m_edtNotes.toPlainText(), U("发现新版本v1.2.3.0!\n修复了通话断开的问题\n改进了界面"));
        EXPECT_TRUE(Visible(dlg, true, false, true));

        Press(&dlg.m_btnDownload);
        Press(&dlg.m_btnDownload); // a second click queues nothing more
        EXPECT_EQ(dlg.State(), CDlgUpdate::STATE_DOWNLOADING);
        EXPECT_TRUE(Visible(dlg, false, false, true));
        ASSERT_TRUE(PumpUntil(
            [&] {
                if (dlg.Notes().contains(U("新版本程序(")) && dlg.State() == CDlgUpdate::STATE_DOWNLOADING &&
                    !Exists(root + "/shot-taken")) {
                    const QString dir = QString::fromUtf8(PL_TEST_BINARY_DIR) + "/test-output/settings";
                    QDir().mkpath(dir);
                    dlg.grab().save(dir + "/update-4-progress.png");
                    WriteAll(root + "/shot-taken", "1");
                }
                return dlg.State() != CDlgUpdate::STATE_DOWNLOADING;
            },
            30000));
        ASSERT_EQ(dlg.State(), CDlgUpdate::STATE_DONE) << dlg.Notes().toStdString();
        EXPECT_EQ(dlg.Notes(), U("更新已完成!\r\n请重新启动程序。"));
        EXPECT_TRUE(Visible(dlg, false, true, false));
        Press(&dlg.m_btnOK);
    });
    EXPECT_EQ(result, IDOK);

    // One line per task, rewritten in place with newer counts.
    const QString last = progress[progress.size() - 2];
    const QString expected = U("正在下载新版本...\r\n升级程序(%1KB/%1KB)\r\n新版本程序(%2KB/%2KB)")
                                 .arg(updater.size() / 1024)
                                 .arg(client.size() / 1024);
    EXPECT_EQ(last.toStdString(), expected.toStdString());
    for (const QString &p : progress) {
        EXPECT_LE(p.count(U("升级程序")), 1);
        EXPECT_LE(p.count(U("新版本程序")), 1);
    }

    // The updater waits for nothing (the copy does not run), replaces it and starts the new version.
    ASSERT_TRUE(
        PumpUntil([&] { return ReadAll(marker).find("started " + program) != std::string::npos; }, 20000))
        << ReadAll(docs + "My Parlo/Parlo/log/updater.log");
    EXPECT_EQ(ReadAll(program), client);
    // The updater logs the outcome after it has started the program, which may have run first.
    const std::string log = docs + "My Parlo/Parlo/log/updater.log";
    EXPECT_TRUE(
        PumpUntil([&] { return ReadAll(log).find("replaced and started") != std::string::npos; }, 20000))
        << ReadAll(log);
}

TEST_F(UpdateDialog, UnsignedNewVersionIsRefusedAndNothingReplaced)
{
    const std::string program = root + "/parlo";
    WriteAll(program, "old program");
    for (int round = 0; round < 2; ++round) {
        // Round 0: the new version is unsigned; round 1: signed by another key.
        std::string otherPriv, otherPub, byOther;
        ASSERT_TRUE(MakeSigningKey(otherPriv, otherPub));
        ASSERT_EQ(SignData(probe, otherPriv, byOther), SIGNATURE_OK);
        Serve(Signed(ReadAll(PL_UPDATER_UNDER_TEST)), round == 0 ? probe : byOther);
        CDlgUpdate dlg;
        dlg.m_strProgramPath = program;
        const int result = RunModal(dlg, [&] {
            ASSERT_TRUE(PumpUntil([&] { return dlg.State() == CDlgUpdate::STATE_FOUND; }));
            Press(&dlg.m_btnDownload);
            ASSERT_TRUE(PumpUntil([&] { return dlg.State() != CDlgUpdate::STATE_DOWNLOADING; }, 30000));
            EXPECT_EQ(dlg.State(), CDlgUpdate::STATE_FAILED);
            EXPECT_EQ(dlg.Notes(), U("连接服务器失败!\r\n请检查网络连接。"));
            EXPECT_TRUE(Visible(dlg, false, true, false));
            Press(&dlg.m_btnOK);
        });
        EXPECT_EQ(result, IDCANCEL) << round;
        EXPECT_FALSE(Exists(FsName(CDlgUpdate::NewVersionPath()))) << "a refused file is deleted";
        EXPECT_TRUE(Exists(FsName(CDlgUpdate::UpdaterPath()))) << "the updater itself was fine";
        EXPECT_EQ(ReadAll(program), "old program");
    }
}

TEST_F(UpdateDialog, FailedOrAbandonedDownloadsStartNothing)
{
    Serve(Signed(probe), Signed(probe + std::string(300000, 'x')));
    // The new version's download fails after the updater arrived: the failure text, no updater.
    peer.Control("mode?set=not-found&only=/minisvr/upload/client/");
    {
        CDlgUpdate dlg;
        const int result = RunModal(dlg, [&] {
            ASSERT_TRUE(PumpUntil([&] { return dlg.State() == CDlgUpdate::STATE_FOUND; }));
            Press(&dlg.m_btnDownload);
            ASSERT_TRUE(PumpUntil([&] { return dlg.State() != CDlgUpdate::STATE_DOWNLOADING; }, 30000));
            EXPECT_EQ(dlg.State(), CDlgUpdate::STATE_FAILED);
            EXPECT_NE(dlg.Notes().indexOf(U("连接服务器失败!")), -1);
            Press(&dlg.m_btnOK);
        });
        EXPECT_EQ(result, IDCANCEL);
    }
    // Closing during the download ends with cancel, abandons the queue and its partial file.
    peer.Control("mode?set=trickle&delay=50&only=/minisvr/upload/client/");
    {
        CDlgUpdate dlg;
        const int result = RunModal(dlg, [&] {
            ASSERT_TRUE(PumpUntil([&] { return dlg.State() == CDlgUpdate::STATE_FOUND; }));
            Press(&dlg.m_btnDownload);
            ASSERT_TRUE(PumpUntil([&] { return dlg.Notes().contains(U("新版本程序(")); }, 30000));
            EXPECT_EQ(dlg.State(), CDlgUpdate::STATE_DOWNLOADING);
            Press(&dlg.m_btnClose);
        });
        EXPECT_EQ(result, IDCANCEL);
        EXPECT_TRUE(PumpUntil([] { return DownloadThreadsAlive() == 0; }, 30000));
        EXPECT_FALSE(Exists(FsName(CDlgUpdate::NewVersionPath())));
    }
    // Esc is cancel in every state.
    {
        CDlgUpdate dlg;
        const int result = RunModal(dlg, [&] {
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(&dlg, &esc);
        });
        EXPECT_EQ(result, IDCANCEL);
    }
}

class UpdateDialogPlain : public SettingsFixture
{
};

TEST_F(UpdateDialogPlain, UpToDateOrNoAnswer)
{
    // The local service offers the client's own version: nothing newer.
    {
        CDlgUpdate dlg;
        const int result = RunModal(dlg, [&] {
            ASSERT_TRUE(PumpUntil([&] { return dlg.State() != CDlgUpdate::STATE_CHECKING; }));
            EXPECT_EQ(dlg.State(), CDlgUpdate::STATE_UP_TO_DATE);
            EXPECT_EQ(dlg.Notes(), U("当前已经是最新版本!"));
            EXPECT_TRUE(dlg.m_btnOK.isVisible() && !dlg.m_btnCancel.isVisible() &&
                        !dlg.m_btnDownload.isVisible());
            Press(&dlg.m_btnOK);
        });
        EXPECT_EQ(result, IDCANCEL) << "确定 of an up-to-date client closes with cancel";
    }
    // No service: the failure text.
    SetServiceEndpoints({"127.0.0.1", FreePort(), "127.0.0.1", FreePort()});
    {
        CDlgUpdate dlg;
        const int result = RunModal(dlg, [&] {
            ASSERT_TRUE(PumpUntil([&] { return dlg.State() != CDlgUpdate::STATE_CHECKING; }, 30000));
            EXPECT_EQ(dlg.State(), CDlgUpdate::STATE_FAILED);
            Press(&dlg.m_btnOK);
        });
        EXPECT_EQ(result, IDCANCEL);
    }
}

TEST(UpdateHandOff, TextAndDownloadAddresses)
{
    EXPECT_EQ(CDlgUpdate::HandOffText("/h/My Parlo/Parlo/temp/QVTelUpdate.exe", "/opt/a&b/parlo", "parlo"),
              "<info><src>/h/My Parlo/Parlo/temp/QVTelUpdate.exe</src><dst>/opt/a&b/parlo</dst>"
              "<processname>parlo</processname></info>");
    struct
    {
        const char *url;
        bool ok;
    } cases[] = {
        {"http://h/x", true}, {"HTTPS://h/x", true},   {"https://", false},    {"file:///etc/passwd", false},
        {"ftp://h/x", false}, {"javascript:x", false}, {"/local/path", false}, {"", false}};
    for (const auto &c : cases)
        EXPECT_EQ(CDlgUpdate::IsDownloadAddress(c.url), c.ok) << c.url;
}

class UpdateDialogBadAddress : protected Offered, public SettingsFixture
{
  protected:
    UpdateDialogBadAddress() : Offered(MakeTableOffer("file:///etc/passwd")), SettingsFixture(offer.args) {}
};

TEST_F(UpdateDialogBadAddress, OfferOfANonWebAddressIsAFailure)
{
    CDlgUpdate dlg;
    const int result = RunModal(dlg, [&] {
        ASSERT_TRUE(PumpUntil([&] { return dlg.State() != CDlgUpdate::STATE_CHECKING; }));
        EXPECT_EQ(dlg.State(), CDlgUpdate::STATE_FAILED);
        Press(&dlg.m_btnOK);
    });
    EXPECT_EQ(result, IDCANCEL);
}

TEST_F(UpdateDialogPlain, ForcedUpdateRunsWithoutParentAndCancelKeepsAsking)
{
    // The start-up's entry point: the update dialog alone, no parent; closed without updating it says no.
    bool sawDialog = false;
    QTimer::singleShot(0, [&] {
        CDlgUpdate *dlg = nullptr;
        PumpUntil([&] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (auto *d = qobject_cast<CDlgUpdate *>(w); d != nullptr && d->IsWindow())
                    dlg = d;
            }
            return dlg != nullptr;
        });
        if (dlg == nullptr)
            return;
        sawDialog = dlg->parentWidget() == nullptr;
        PumpUntil([&] { return dlg->State() != CDlgUpdate::STATE_CHECKING; });
        Press(&dlg->m_btnOK);
    });
    EXPECT_FALSE(RunForcedUpdate());
    EXPECT_TRUE(sawDialog);
}
