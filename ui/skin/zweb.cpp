#include "ui/skin/zweb.h"

#include <string>

#include <QChildEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include "platform/window/dialog.h"
#include "ui/skin/skin_shell.h"

ZWebPage::ZWebPage(ZWeb *view, QObject *parent) : QWebEnginePage(parent), m_view(view) {}

bool ZWebPage::acceptNavigationRequest(const QUrl &url, NavigationType, bool)
{
    return m_view->OnBeforeNavigate2(url);
}

ZWeb::ZWeb(QWidget *parent) : QWebEngineView(parent)
{
    auto *page = new ZWebPage(this, this);
    // The browser host of a dialog: no scroll bars, no text selection.
    page->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    QWebEngineScript noSelect;
    noSelect.setName("pl-no-select");
    noSelect.setInjectionPoint(QWebEngineScript::DocumentReady);
    noSelect.setWorldId(QWebEngineScript::ApplicationWorld);
    noSelect.setSourceCode("(function(){var s=document.createElement('style');"
                           "s.textContent='*{-webkit-user-select:none;user-select:none}';"
                           "(document.head||document.documentElement).appendChild(s);})();");
    page->scripts().insert(noSelect);
    // Pages that open a window of their own go to the user's browser.
    connect(page, &QWebEnginePage::newWindowRequested, this,
            [](QWebEngineNewWindowRequest &request) { OpenUrlInBrowser(request.requestedUrl().toString()); });
    setPage(page);
}

bool ZWeb::Create(const QRect &rect, QWidget *parent, UINT id)
{
    setParent(parent);
    setGeometry(rect);
    SetDlgCtrlID(this, id);
    show();
    return true;
}

void ZWeb::Navigate2(const QString &address)
{
    load(QUrl(address));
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
    return QWebEngineView::eventFilter(watched, e);
}

void ZWeb::childEvent(QChildEvent *e)
{
    // The page's render widget comes and goes with the page: watch each one.
    if (e->added() && e->child()->isWidgetType())
        e->child()->installEventFilter(this);
    QWebEngineView::childEvent(e);
}
