#include "ui/skin/zweb.h"

#include <string>
#include <utility>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLibrary>
#include <QMouseEvent>
#include <QTimer>

#include <unistd.h>

#include "platform/window/dialog.h"
#include "ui/skin/skin_shell.h"
#include "ui/skin/web_sandbox.h"

namespace {

// The property a held pane carries.
constexpr char kHoldProperty[] = "plWebLoadsHeld";

// The web engine module's entry, loaded once: from the installed layout (lib/parlo beside the program's
// bin folder), or, for a program run from inside this build tree (the client and the tests), from the
// build's own output folder. Null (with the reason logged once) when none loads: the views stay empty.
ZWebMakeView *MakeViewEntry()
{
    static ZWebMakeView *entry = [] {
        ApplyWebSandboxChoice();
        const QString name = QStringLiteral(PL_WEB_MODULE_NAME);
        const QString programDir = QCoreApplication::applicationDirPath();
        QStringList places = {QDir(programDir).filePath(QStringLiteral("../lib/parlo/") + name)};
        const QString buildRoot = QStringLiteral(PL_BUILD_ROOT "/");
        if ((programDir + '/').startsWith(buildRoot))
            places << QStringLiteral(PL_WEB_MODULE_BUILD_DIR "/") + name;
        QStringList failures;
        for (const QString &place : places) {
            if (!QFile::exists(place))
                continue;
            QLibrary module(place);
            if (auto *found = reinterpret_cast<ZWebMakeView *>(module.resolve(kZWebMakeViewSymbol)))
                return found;
            failures << module.errorString();
        }
        SkinLog(QString("web view: the web engine module did not load (%1): no page is shown")
                    .arg(failures.isEmpty() ? QStringLiteral("not found") : failures.join("; ")));
        return static_cast<ZWebMakeView *>(nullptr);
    }();
    return entry;
}

} // namespace

void ApplyWebSandboxChoice()
{
    const WebSandboxChoice choice = ChooseWebSandbox(::geteuid(), qgetenv("QTWEBENGINE_DISABLE_SANDBOX"),
                                                     qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"));
    if (!choice.turnOff)
        return;
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    SkinLog(choice.why);
}

ZWeb::ZWeb(QWidget *parent) : QWidget(parent) {}

ZWeb::~ZWeb()
{
    // The browser goes first, while this host it calls back is still whole.
    if (m_view != nullptr)
        delete m_view->Widget();
    delete m_released.data();
}

bool ZWeb::Create(const QRect &rect, QWidget *parent, UINT id)
{
    setParent(parent);
    setGeometry(rect);
    SetDlgCtrlID(this, id);
    show();
    return true;
}

bool ZWeb::MakeBrowser()
{
    if (m_view != nullptr)
        return true;
    ZWebMakeView *make = MakeViewEntry();
    if (make == nullptr)
        return false;
    m_view = make(this, this);
    m_pageProcessEnds = 0; // a new browser gets its own one reload
    QWidget *browser = m_view->Widget();
    browser->setGeometry(rect());
    setFocusProxy(browser);
    browser->show();
    return true;
}

void ZWeb::Navigate2(const QString &address)
{
    m_releasedAddress.clear();
    if (IsHeld()) {
        m_heldAddress = address;
        return;
    }
    const QUrl url(address);
    if (!IsLoadAllowed(url)) {
        OnBeforeNavigate2(url); // logs the refusal; nothing is made for it
        return;
    }
    if (MakeBrowser())
        m_view->Load(url);
}

void ZWeb::ReleasePage()
{
    if (m_view == nullptr)
        return;
    m_releasedAddress = m_view->Url().toString();
    QWidget *browser = m_view->Widget();
    m_view = nullptr;
    setFocusProxy(nullptr);
    browser->hide();
    // Deferred: the release may come from inside the browser's own input (Esc closing the dialog).
    delete m_released.data();
    m_released = browser;
    browser->deleteLater();
}

void ZWeb::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    if (m_releasedAddress.isEmpty())
        return;
    QTimer::singleShot(0, this, [this] {
        if (m_view == nullptr && !m_releasedAddress.isEmpty() && isVisible())
            Navigate2(QString(m_releasedAddress)); // a copy: Navigate2 clears the kept address
    });
}

bool ZWeb::IsHeld() const
{
    for (const QWidget *w = parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (w->property(kHoldProperty).toBool())
            return true;
    }
    return false;
}

void ZWeb::HoldLoads(QWidget *pane)
{
    pane->setProperty(kHoldProperty, true);
}

void ZWeb::ReleaseLoads(QWidget *pane)
{
    if (!pane->property(kHoldProperty).toBool())
        return;
    pane->setProperty(kHoldProperty, false);
    for (ZWeb *view : pane->findChildren<ZWeb *>()) {
        if (view->m_heldAddress.isEmpty() || view->IsHeld())
            continue;
        view->Navigate2(std::exchange(view->m_heldAddress, QString()));
    }
}

QString ZWeb::title() const
{
    return m_view != nullptr ? m_view->Title() : QString();
}

QUrl ZWeb::url() const
{
    return m_view != nullptr ? m_view->Url() : QUrl();
}

QObject *ZWeb::page() const
{
    return m_view != nullptr ? m_view->Page() : nullptr;
}

void ZWeb::PageProcessEnded(const QString &why)
{
    if (m_view == nullptr)
        return; // a released page's browser, still waiting for its deletion
    const QUrl shown = url().adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment);
    if (++m_pageProcessEnds == 1) {
        SkinLog(QString("web view: the page process of \"%1\" ended (%2): the page is loaded once more")
                    .arg(shown.toString(), why));
        // Not inside the engine's own notice.
        QMetaObject::invokeMethod(
            this,
            [this, again = url()] {
                if (m_view != nullptr) // released meanwhile: the next showing loads the page afresh
                    m_view->Load(again);
            },
            Qt::QueuedConnection);
        return;
    }
    if (m_pageProcessEnds == 2) {
        SkinLog(QString("web view: the page process of \"%1\" ended again (%2): the view stays empty")
                    .arg(shown.toString(), why));
    }
    if (QWidget *browser = Browser())
        browser->hide();
}

void ZWeb::OpenWindow(const QUrl &url)
{
    // Pages that open a window of their own go to the user's browser.
    OpenUrlInBrowser(url.toString());
}

bool ZWeb::IsLoadAllowed(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == "http" || scheme == "https" || scheme == "qrc";
}

bool ZWeb::OnBeforeNavigate2(const QUrl &url)
{
    if (!IsLoadAllowed(url)) {
        SkinLog(QString("web view refused \"%1\": only http, https and the application's own pages load")
                    .arg(url.adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment)
                             .toString()));
        return false;
    }
    const QString address = url.toString();
    if (m_nNavigateMsg != 0 && (address.contains("http://") || address.contains("ftp://"))) {
        const std::string text = address.toStdString();
        const std::vector<HWND> targets = m_hwndNotify;
        for (HWND h : targets) {
            SendMessage(h, m_nNavigateMsg, reinterpret_cast<WPARAM>(text.c_str()),
                        reinterpret_cast<LPARAM>(this), text);
        }
    }
    return true;
}

bool ZWeb::ShouldDropInput(const QEvent *e, bool blockKeys)
{
    if (e->type() == QEvent::MouseButtonPress) {
        const auto *m = static_cast<const QMouseEvent *>(e);
        return m->button() == Qt::LeftButton && m->modifiers() == Qt::ShiftModifier;
    }
    if (e->type() == QEvent::KeyPress || e->type() == QEvent::ShortcutOverride)
        return blockKeys;
    return false;
}

bool ZWeb::eventFilter(QObject *watched, QEvent *e)
{
    if (ShouldDropInput(e, m_bBlockKeys))
        return true;
    // Esc inside the page is the dialog's, as in any dialog (Enter stays the page's: forms need it).
    if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(e)->key() == Qt::Key_Escape &&
        static_cast<QKeyEvent *>(e)->modifiers() == Qt::NoModifier) {
        for (QWidget *w = parentWidget(); w != nullptr; w = w->parentWidget()) {
            if (auto *dialog = qobject_cast<Dialog *>(w)) {
                dialog->OnCancel();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, e);
}

void ZWeb::resizeEvent(QResizeEvent *e)
{
    if (QWidget *browser = Browser())
        browser->setGeometry(rect());
    QWidget::resizeEvent(e);
}
